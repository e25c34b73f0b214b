/*
 * Writes a disc folder as an image and prints a summary of it. Guards against an image path inside
 * the disc's own folder, and cleans up after an image-only run. CFolderToMake must be constructed
 * before the command creates anything, because it records whether the target folder was missing,
 * empty or already in use. WriteImage then removes only the folder it found missing, or the
 * content of the folder it found empty.
 */
#include "cli/image_command.h"

#include <filesystem>
#include <iostream>

#include "cli/progress_bar.h"
#include "foundation/file.h"
#include "foundation/messages.h"
#include "image/udf_writer.h"

namespace vx::cli {

namespace fs = std::filesystem;

int RunImage(const std::string& source, const std::string& destination, const std::string& label,
             std::ostream& out) {
    DiscImageOptions options;
    options.source = source;
    options.destination = destination;
    options.label = label;
    DiscImageResult image;
    ProgressBar bar;
    const int result = WriteDiscImage(options, bar.Callback(), &image);
    // The bar is hidden before anything is printed, and also when the write failed.
    bar.Callback().HideBar();
    if (result != resultSuccess)
        return result;
    PrintImage(out, destination, image.label, image.bytes);
    return resultSuccess;
}

void PrintImage(std::ostream& out, const std::string& path, const std::string& label,
                uint64_t bytes) {
    out << "image: " << path << "\n";
    out << "label: " << label << "\n";
    out << "size: " << bytes << " bytes\n";
    out << "fits:";
    // One name for each disc size the image fits; nothing follows "fits:" when none does.
    for (const std::string& disc : DiscsThatHold(bytes)) out << " " << disc;
    out << "\n";
}

bool ImageLiesOutside(const std::string& image, const std::string& folder) {
    std::error_code ec;
    // Both paths are made absolute and normalised, and the folder gets a trailing separator, so
    // the prefix test also refuses an image inside a subfolder. For example, image /w/disc/out.iso
    // with folder /w/disc matches the prefix /w/disc/ and is refused, while /w/disc2.iso is
    // allowed.
    const std::string inside = fs::absolute(image, ec).lexically_normal().string();
    const std::string disc =
        WithTrailingSeparator(fs::absolute(folder, ec).lexically_normal().string());
    if (inside.rfind(disc, 0) != 0)
        return true;
    std::cerr << "vexilla: " << image << ": the image may not lie inside the disc's folder "
              << folder << "\n";
    return false;
}

CFolderToMake::CFolderToMake(const std::string& folder) {
    std::error_code ec;
    fs::path path = fs::absolute(folder, ec).lexically_normal();
    // A path that ends in a separator has an empty filename, so "/a/b/" is taken as "/a/b".
    if (!path.has_filename())
        path = path.parent_path();
    if (fs::is_directory(path, ec)) {
        // A folder that already holds something sets neither field, so WriteImage leaves it
        // untouched.
        if (fs::is_empty(path, ec) && !ec)
            emptied_ = path.string();
        return;
    }
    // The outermost of the missing folders on the way to folder.
    while (path.has_parent_path() && path.parent_path() != path &&
           !fs::exists(fs::symlink_status(path.parent_path(), ec)))
        path = path.parent_path();
    made_ = path.string();
}

int CFolderToMake::WriteImage(const std::string& disc, const IsoOptions& iso,
                              std::ostream& out) const {
    const int result = RunImage(disc, iso.image, iso.label, out);
    // A failed write or --keep-folder returns before anything is removed.
    if (result != resultSuccess || iso.keepFolder)
        return result;
    std::error_code ec;
    if (!made_.empty()) {
        fs::remove_all(made_, ec);
    } else if (!emptied_.empty()) {
        for (const fs::directory_entry& entry : fs::directory_iterator(emptied_, ec))
            if (fs::remove_all(entry.path(), ec), ec)
                break;
    } else {
        // An existing folder that held something is left alone, with nothing to report.
        return result;
    }
    if (ec)
        std::cerr << "warning: " << (made_.empty() ? emptied_ : made_)
                  << ": the disc folder made for the image could not be removed: " << ec.message()
                  << '\n';
    else
        out << "folder removed: " << (made_.empty() ? emptied_ : made_) << "\n";
    return result;
}

}  // namespace vx::cli
