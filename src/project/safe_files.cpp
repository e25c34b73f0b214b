/*
 * Turns file failures into a message that names the path, plus a plain result the build can act
 * on. Single writes and copies catch FileError, and the folder copy checks std::filesystem error
 * codes. CopyFileSafely reports progress only when the whole percentage changes. CopyDiscFolder
 * builds a new folder from a source tree, hard-linking stream files where it can and copying
 * everything else, and removes the folder again unless every entry got through. The overwrite
 * check compares file identity, so an output and an input count as the same file even when their
 * paths are spelled differently.
 */
#include "project/safe_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "foundation/file.h"

namespace vx {

namespace {

// Every failure caught in this file is shown the same way: the path, a line break, then the
// description.
void ShowFailure(const FileError& error) {
    ShowMessage(error.Path() + ":\n" + error.Description());
}

}  // namespace

// Only FileError is caught here, so the caller sees false with the message already shown; any
// other exception passes through.
bool WriteImageSafely(const std::string& path, const std::vector<uint8_t>& image) {
    try {
        WriteWholeFileAtomic(path, image);
        return true;
    } catch (const FileError& error) {
        ShowFailure(error);
        return false;
    }
}

int CopyFileSafely(const std::string& from, const std::string& to,
                   const ProgressCallback& progress) {
    // Copying a file onto itself succeeds at once, without a status line or any percentages.
    if (IsSameFile(from, to))
        return resultSuccess;
    try {
        if (progress.function)
            progress.Status(PathFileName(to));
        // Percentages are passed on only when they change: with total 200, done 50 and then 51
        // both give 25, so the second call returns true without reaching progress.
        int lastPercent = -1;
        const int result = CopyFileAtomic(from, to, [&](uint64_t done, uint64_t total) {
            const int percent = total == 0 ? 100 : int(done * 100 / total);
            if (percent == lastPercent)
                return true;
            lastPercent = percent;
            return progress.Percent(percent);
        });
        // Any nonzero result from CopyFileAtomic is reported as a cancel, with no message shown.
        return result == 0 ? resultSuccess : resultCancelled;
    } catch (const FileError& error) {
        ShowFailure(error);
        return resultError;
    }
}

// Empty inputs are skipped, and the first match ends the loop with one message.
bool WouldOverwriteInput(const std::string& output, const std::vector<std::string>& inputs) {
    for (const std::string& input : inputs) {
        if (!input.empty() && IsSameFile(output, input)) {
            ShowMessage(output +
                        ":\nThis file is an input of the build and would be "
                        "overwritten: nothing was written. ");
            return true;
        }
    }
    return false;
}

bool CopyDiscFolder(const std::string& from, const std::string& to,
                    const ProgressCallback& progress) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // An existing destination is refused outright, so nothing is ever merged into an existing
    // folder.
    if (fs::exists(to, ec)) {
        ShowMessage(to + ":\nThe folder exists already: nothing was copied into it. ");
        return false;
    }
    if (!fs::create_directories(to, ec)) {
        ShowMessage(to + ":\n" + ec.message());
        return false;
    }
    // A copy that stops part-way goes again: a later build must not take it for a whole disc.
    struct PartialCopy {
        const std::string& folder;
        bool whole = false;
        ~PartialCopy() {
            std::error_code ignored;
            if (!whole)
                fs::remove_all(folder, ignored);
        }
    } copy{to};
    progress.Title("Copying the source disc");
    for (auto it = fs::recursive_directory_iterator(from, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        const fs::path target = fs::path(to) / fs::relative(it->path(), from);
        if (it->is_directory()) {
            // A false result with no error code means the folder exists already, which is not a
            // failure.
            if (!fs::create_directory(target, ec) && ec) {
                ShowMessage(target.string() + ":\n" + ec.message());
                return false;
            }
            continue;
        }
        // Entries that are neither folders nor regular files, such as links, are not copied.
        if (!it->is_regular_file())
            continue;
        std::error_code link;
        // When hard-linking an m2ts file fails (for example across file systems), the error stays
        // in link and the file is copied instead.
        if (EqualsNoCase(PathExtension(it->path().string()), "m2ts") &&
            (fs::create_hard_link(it->path(), target, link), !link))
            continue;
        // A cancelled or failed copy returns false at once, and the guard then removes the partial
        // folder.
        if (int result = CopyFileSafely(it->path().string(), target.string(), progress);
            result != resultSuccess)
            return false;
    }
    // An error while iterating ends the loop above without a message, so it is reported here
    // against the source folder.
    if (ec) {
        ShowMessage(from + ":\n" + ec.message());
        return false;
    }
    copy.whole = true;
    return true;
}

void RemoveWrittenFiles(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) DeleteFile(path);
}

bool RenameSafely(const std::string& from, const std::string& to) {
    // When InjectedFileFault returns nonzero, no rename is attempted and that number is what
    // strerror describes; otherwise errno from the failed rename is used.
    const int fault = InjectedFileFault(FileStep::rename, to);
    if (fault == 0 && std::rename(from.c_str(), to.c_str()) == 0)
        return true;
    ShowMessage(to + ":\n" + std::strerror(fault != 0 ? fault : errno));
    return false;
}

}  // namespace vx
