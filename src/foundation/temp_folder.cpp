#include "foundation/temp_folder.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "foundation/file.h"
#include "foundation/messages.h"

namespace vx {

namespace fs = std::filesystem;

namespace {

std::string SystemText(int error) {
    return std::error_code(error, std::generic_category()).message();
}

// The process's umask, as the kernel reports it (reading it with umask() would change it for a
// moment under every other thread).
mode_t CurrentUmask() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Umask:", 0) == 0)
            return mode_t(std::stoul(line.substr(6), nullptr, 8));
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

// A folder of ours opened for its lock, or -1.
int OpenFolder(const std::string& path) {
    return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

}  // namespace

CTemporaryFolder::~CTemporaryFolder() {
    std::error_code ignored;
    if (!path_.empty() && !keep_)
        fs::remove_all(path_, ignored);
    // The lock goes last: until the folder is gone (or renamed into place) it is ours.
    if (lock_ >= 0)
        ::close(lock_);
}

bool CTemporaryFolder::MakeIn(const std::string& parent, const std::string& prefix) {
    std::error_code error;
    fs::create_directories(parent, error);
    if (error) {
        ShowMessage(parent + ":\n" + error.message());
        return false;
    }
    std::string pattern = WithTrailingSeparator(parent) + prefix + "XXXXXX";
    if (!mkdtemp(pattern.data())) {
        ShowMessage(pattern + ":\n" + SystemText(errno));
        return false;
    }
    path_ = pattern;
    keep_ = false;
    return true;
}

bool CTemporaryFolder::Lock() {
    if (lock_ >= 0)
        return true;
    lock_ = OpenFolder(path_);
    if (lock_ < 0 || ::flock(lock_, LOCK_EX | LOCK_NB) != 0) {
        ShowMessage(path_ + ":\nThe folder could not be locked: " + SystemText(errno));
        return false;
    }
    return true;
}

bool CTemporaryFolder::MakeLockedIn(const std::string& parent, const std::string& prefix) {
    // RemoveStale removes an empty folder whose lock it can take: one made here may go before
    // it is locked. It is ours once locked and still under its name; else it is made anew.
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (!MakeIn(parent, prefix))
            return false;
        const int folder = OpenFolder(path_);
        struct stat held, named;
        if (folder >= 0 && ::flock(folder, LOCK_EX | LOCK_NB) == 0 && ::fstat(folder, &held) == 0 &&
            ::stat(path_.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino) {
            lock_ = folder;
            return true;
        }
        if (folder >= 0)
            ::close(folder);
        path_.clear();
    }
    ShowMessage(WithTrailingSeparator(parent) + prefix +
                "XXXXXX:\nNo folder of this name stayed long enough to be locked. ");
    return false;
}

bool CTemporaryFolder::SetModeAsMade() {
    if (::chmod(path_.c_str(), 0777 & ~CurrentUmask()) != 0) {
        ShowMessage(path_ + ":\n" + SystemText(errno));
        return false;
    }
    return true;
}

int CTemporaryFolder::RemoveStale(const std::string& parent, const std::string& prefix,
                                  const std::function<void(const std::string&)>& beforeRemoving) {
    int removed = 0;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(parent, error)) {
        const std::string name = entry.path().filename().string();
        if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0 ||
            !entry.is_directory(error) || entry.is_symlink(error) || error)
            continue;
        const int folder = OpenFolder(entry.path().string());
        if (folder < 0)
            continue;
        // Held while the folder is removed, so that no other run takes it meanwhile. An empty
        // folder may be one that another run has just made and not yet locked: it goes all the
        // same (that run then makes another, see MakeLockedIn).
        if (::flock(folder, LOCK_EX | LOCK_NB) == 0) {
            if (beforeRemoving)
                beforeRemoving(entry.path().string());
            std::error_code ignored;
            if (fs::remove_all(entry.path(), ignored) > 0)
                ++removed;
        }
        ::close(folder);
    }
    return removed;
}

}  // namespace vx
