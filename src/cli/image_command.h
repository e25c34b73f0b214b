#pragma once
// vexilla image: a disc's folder written as a UDF 2.50 image to burn or to play; and the image
// that build and disc new write after the folder when asked to (--iso).

#include <cstdint>
#include <ostream>
#include <string>

namespace vx::cli {

// source: a BDMV folder or the folder that holds one; label: empty for the root folder's name.
// Prints the image's size and the discs it fits. 0, 1 when cancelled, 2 on an error.
int RunImage(const std::string& source, const std::string& destination, const std::string& label,
             std::ostream& out);

// What an image written is: its path, label, size and the discs it fits, a line each.
void PrintImage(std::ostream& out, const std::string& path, const std::string& label,
                uint64_t bytes);

// What --iso asks of a command that makes a disc folder.
struct IsoOptions {
    std::string image;  // empty: no image
    std::string label;  // empty: the name of the disc's root folder
    bool keepFolder = false;
};

// Whether the image may be written for a disc made in folder: not inside it, where the image
// would hold itself. Prints why not.
bool ImageLiesOutside(const std::string& image, const std::string& folder);

// The folders a command is about to make a disc in, noted before it makes them, so that when
// the image is all that is wanted, what the command made can go again and nothing else.
class CFolderToMake {
public:
    // folder: where the disc's root (or its BDMV folder) will be.
    explicit CFolderToMake(const std::string& folder);
    // Writes the image of the disc in disc, a BDMV folder or its root (printing as RunImage
    // does), then,
    // unless the folder is to be kept, removes what the command made: the outermost folder that
    // did not exist, or the content of a folder that was empty. A folder that held something
    // before is the user's disc and stays. 0, 1 when cancelled, 2 on an error.
    int WriteImage(const std::string& disc, const IsoOptions& iso, std::ostream& out) const;

private:
    std::string made_;     // the outermost folder that did not exist, "" when none
    std::string emptied_;  // a folder that existed and was empty
};

}  // namespace vx::cli
