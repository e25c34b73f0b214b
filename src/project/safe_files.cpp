#include "project/safe_files.h"

#include "foundation/file.h"

namespace vx {

namespace {

void ShowFailure(const FileError& error) {
    ShowMessage(error.Path() + ":\n" + error.Description());
}

}  // namespace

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
    if (IsSameFile(from, to))
        return resultSuccess;
    try {
        if (progress.function)
            progress.Status(PathFileName(to));
        int lastPercent = -1;
        const int result = CopyFileAtomic(from, to, [&](uint64_t done, uint64_t total) {
            const int percent = total == 0 ? 100 : int(done * 100 / total);
            if (percent == lastPercent)
                return true;
            lastPercent = percent;
            return progress.Percent(percent);
        });
        return result == 0 ? resultSuccess : resultCancelled;
    } catch (const FileError& error) {
        ShowFailure(error);
        return resultError;
    }
}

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

void RemoveWrittenFiles(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) DeleteFile(path);
}

}  // namespace vx
