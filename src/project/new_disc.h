#pragma once
// A new source disc made from video files (MKV, MP4, MOV, TS ...): one clip and one playlist per
// file, its chapters as entry marks; one title per file in index.bdmv and MovieObject.bdmv, a
// first play that plays the first title and a top menu that does the same. Each file's streams
// are taken as they are where a disc carries them, converted otherwise (see media/container.h)
// and multiplexed under the decoder model. The disc opens as a source like any other: a project
// gives it menus with `vexilla build`.
//
// The destination is the BDMV folder to make or the folder to hold it; a folder that exists must
// be empty. The disc is built in a hidden folder beside it and renamed into place when whole,
// so that a failure or a cancel leaves nothing behind.
//
// The desktop application's "New Disc from Videos..." calls MakeDiscFromVideos with the
// destination chosen and the files picked, its progress window as the callback; the messages go
// through the message sink.

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "foundation/messages.h"
#include "media/container.h"
#include "media/disc_fit.h"
#include "project/menu_make.h"

namespace vx {

struct SNewDiscOptions {
    SContainerOptions Conversion;
    // The size the disc must fit (bytes, see ParseDiscSize), 0 for none: the converted video is
    // then encoded in two passes at the average rate that fills it, the audio, the multiplex
    // and the file system counted (video kept as it is counts at its own rate). When no rate
    // fits, nothing is converted or written.
    uint64_t FitBytes = 0;
    // The transport rate of an Ultra HD disc's clips (bit/s, 82, 108 or 128 Mbit/s by the
    // disc's size), 0 for 108 Mbit/s. The disc is Ultra HD when Conversion.UltraHd asks for
    // it or an input holds HEVC at 3840x2160.
    uint32_t UltraHdRate = 0;
};

// Plans every file (ProbeContainer) for the disc they make: an Ultra HD disc when
// conversion.UltraHd asks for it or a file holds HEVC at 3840x2160 (conversion.UltraHd is then
// set). False with the message shown when a file cannot go on the disc.
bool ProbeVideos(const std::vector<std::string>& inputs, SContainerOptions& conversion,
                 std::vector<SConvertedContainer>& probes);

// The rate --fit chooses for the videos of these files as ProbeContainer planned them.
SFitChoice ChooseFitRate(const std::vector<SConvertedContainer>& probes, uint64_t capacity);

// The BDMV folder a new disc goes to, from the folder the user named; false with a message
// naming the folder when it exists and is not empty (or is a file).
bool ResolveNewDiscDestination(const std::string& named, std::string& bdmv);

// A new disc with all that comes with it: its menus and its image.
struct SNewDiscJob {
    std::string Destination;  // the BDMV folder to make or the folder to hold it
    std::vector<std::string> Inputs;
    SNewDiscOptions Options;
    // The template (a name or a .json file) of the menus drawn for the disc and built onto it,
    // empty for none. The menus' PSD files and their project go into "<root>-menus" beside the
    // disc's root folder (see MenusForNewDisc), which must not exist yet or be empty.
    std::string MenuTemplate;
    std::string Font;              // the menus' font family, empty for the template's default
    KeyPictureReaders Thumbnails;  // how the menus' thumbnails are read (needed with menus)
    // The image of the disc to write, empty for none. With an image the disc's folder and its
    // menus' are kept only when KeepFolder says so.
    std::string Image;
    std::string Label;  // the image's volume label, empty for the name of the disc's root
    bool KeepFolder = false;
};

struct SNewDiscResult {
    std::string Bdmv;   // the disc's BDMV folder, "" when only its image was kept
    std::string Menus;  // the menus' folder, "" when none was kept
    std::string Image;  // the image written, "" when none
    uint64_t ImageBytes = 0;
    std::string Label;
    // What was left out or changed without failing (conversions, the menus' build), one
    // sentence each.
    std::vector<std::string> Warnings;
};

// Makes the disc, its menus and its image as one: everything is made in a hidden folder beside
// the destination (".NAME.new-XXXXXX") and put in place at the end, so that a failure or a
// cancel at any step leaves none of them, and a run killed at any step leaves only what the
// next run into the same destination removes. The menus' report (the PSD files made) goes to
// report. 0, 1 when cancelled, 2 with the message shown.
int MakeNewDisc(const SNewDiscJob& job, const ProgressCallback& progress, SNewDiscResult& made,
                std::ostream& report);

// Makes the disc alone (MakeNewDisc without menus or image): 0, 1 when cancelled, 2 with the
// message shown. On success bdmv (when given) receives the BDMV folder made; warnings (when
// given) receive what the conversions left out without failing, one sentence each.
int MakeDiscFromVideos(const std::string& destination, const std::vector<std::string>& inputs,
                       const SNewDiscOptions& options, const ProgressCallback& progress = {},
                       std::string* bdmv = nullptr, std::vector<std::string>* warnings = nullptr);

}  // namespace vx
