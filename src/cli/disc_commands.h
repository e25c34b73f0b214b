#pragma once
// vexilla info, vexilla story and vexilla disc new: a source disc opened as the program opens it,
// one story (an episode) built into a destination folder, a new disc made from video files.

#include <ostream>
#include <string>
#include <vector>

#include "cli/image_command.h"

#include "bdmv/json.h"

namespace vx {
class CBDDisc;
}

namespace vx::cli {

// What the playlist view lists of an opened disc: playlists (number, duration, play items,
// clips, streams by kind, marks), titles with their movie objects and commands, clips with
// their streams and times.
Json DescribeDisc(const CBDDisc& disc);

// Opens DIR (a BDMV folder, or the folder holding one) and prints it: 0, or 2 when the open
// fails (its message on stderr).
int RunInfo(const std::string& folder, bool json, std::ostream& out);

struct StoryOptions {
    std::string destination;  // a BDMV folder
    std::string source;       // the source disc's BDMV folder; empty: the destination
    int clip = -1;
    int playlist = -1;
    std::vector<int> pids;  // source PIDs of the stream file to keep; empty: all tracks
    std::vector<std::string> files;
};

// Builds one story: its clip and its playlist. 0, 1 when cancelled, 2 on an error.
int RunStory(const StoryOptions& options, std::ostream& out);

struct DiscNewOptions {
    std::string destination;
    std::vector<std::string> inputs;
    int ac3RateStereo = 256;  // kbit/s
    int ac3RateMultichannel = 640;
    std::string video = "auto";  // auto, copy or convert
    double videoQuality = 18;    // x264's CRF
    std::string videoPreset = "medium";
    std::string fit;  // bd25, bd50, a size; empty for none
    bool ultraHd = false;
    uint32_t rate = 0;  // an Ultra HD disc's transport rate, bit/s; 0 for 108 Mbit/s
    IsoOptions iso;
    std::string menu;  // a template's name: menus drawn from it and built; empty for none
};

// Makes a new disc from video files (vexilla disc new): prints what becomes of each file's
// tracks and the disc made. 0, 1 when cancelled, 2 on an error.
int RunDiscNew(const DiscNewOptions& options, std::ostream& out);

}  // namespace vx::cli
