#pragma once
// vexilla psd: imports a layered PSD into a menu and shows the model (and renders its pages);
// vexilla encode: imports a layered PSD and writes the menu's graphics stream file.

#include <ostream>
#include <string>

#include "graphics/ig_encode.h"

namespace vx::cli {

// Prints the imported menu as JSON or readable text; with renderFolder, writes per page the
// pictures of its three states and of what a player first shows. 0, or 2 on a failure (as
// {"error": text} with json).
int RunPsd(const std::string& psdPath, bool json, const std::string& renderFolder,
           std::ostream& out);

struct EncodeOptions {
    std::string input;
    std::string output;
    int frameRate = -1;       // -1: by the document's height
    double popupSeconds = -1;  // < 0: always on
    SButtonAnimation animation;
};

// Imports, sets the interface model and frame rate, encodes and writes the output whole.
int RunEncode(const EncodeOptions& options, std::ostream& out);

}  // namespace vx::cli
