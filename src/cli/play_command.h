#pragma once
// vexilla play: a disc run through libbluray headless, its events printed line by line, keys
// taken from a script and the graphics planes written as pictures at every flush.

#include <ostream>
#include <string>

#include "player/player.h"

namespace vx::cli {

struct PlayOptions {
    std::string folder;     // a BDMV folder or the folder that holds one
    std::string keys;       // a key script file, or the script itself when no such file exists
    std::string pngFolder;  // where the planes go at each flush; empty: nowhere
    bool json = false;
    int maxReads = CDiscPlayer::kDefaultMaxReads;
};

// The key script and when a run ends, as --help shows them.
extern const char* const kPlayHelp;

// Plays the disc and prints one line per event (one JSON object per line with json). Returns 0,
// or 2 when the disc does not open or play, the script does not parse or a picture is not
// written (the reason on stderr).
int RunPlay(const PlayOptions& options, std::ostream& out);

}  // namespace vx::cli
