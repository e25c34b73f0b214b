/*
 * Makes the missing part of a folder path one level at a time and records each folder its own
 * mkdir created, so that the destructor can remove them again unless Keep was called.
 */
#include "foundation/made_folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "foundation/messages.h"

namespace vx {

namespace fs = std::filesystem;

CMadeFolders::~CMadeFolders() {
    if (keep_)
        return;
    // Walks backwards, deepest first, because made_ holds the outermost folder first and rmdir
    // only removes empty folders.
    for (auto at = made_.rbegin(); at != made_.rend(); ++at)
        if (::rmdir(at->c_str()) != 0)
            break;  // what another put there keeps it, and the folders that hold it
}

bool CMadeFolders::Make(const std::string& folder) {
    std::vector<fs::path> missing;
    std::error_code error;
    for (fs::path at = fs::path(folder).lexically_normal();
         !at.empty() && !fs::exists(fs::symlink_status(at, error)); at = at.parent_path()) {
        if (at.filename().empty()) {  // "X/" stands for X
            at = at.parent_path();
            if (at.empty())
                break;
        }
        missing.push_back(at);
        if (at == at.parent_path())
            break;
    }
    for (auto at = missing.rbegin(); at != missing.rend(); ++at) {
        if (::mkdir(at->c_str(), 0777) == 0) {
            made_.push_back(at->string());
        } else if (errno != EEXIST) {
            ShowMessage(at->string() + ":\n" +
                        std::error_code(errno, std::generic_category()).message());
            return false;
        }
    }
    return true;
}

}  // namespace vx
