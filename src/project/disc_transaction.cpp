#include "project/disc_transaction.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "bdmv/index_bdmv.h"
#include "bdmv/movie_object.h"
#include "bdmv/mpls.h"
#include "foundation/file.h"
#include "foundation/paths.h"
#include "project/build_record.h"
#include "project/safe_files.h"

namespace vx {

namespace {

namespace fs = std::filesystem;

std::string WithoutTrailingSeparator(const std::string& folder) {
    std::string path = folder;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::string SystemText(int error) {
    return std::strerror(error);
}

// Fails a step with the path and the system's description, as every file failure is shown.
bool FailStep(const std::string& path, int error) {
    ShowMessage(path + ":\n" + SystemText(error));
    return false;
}

// The names a build gives the folders it works in, beside the BDMV folder.
std::string WorkPrefix(const std::string& bdmvName) {
    return "." + bdmvName + ".vexilla-";
}
std::string ReadyName(const std::string& bdmvName) {
    return WorkPrefix(bdmvName) + "next";
}

// Makes to a copy of the folder from (to exists and is empty): folders made anew, files
// hard-linked when link is true and the file system allows it, copied otherwise (a stream file
// of a disc is linked whenever it can be: it is never written once made). Symbolic links to
// files are copied as links; a symbolic link to a folder is refused, as a build would write
// through it into a folder that is not the disc's.
bool CopyFolderTree(const std::string& from, const std::string& to, bool linkAll,
                    const ProgressCallback& progress) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(from, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        const std::string relative = fs::relative(it->path(), from, ec).string();
        if (ec)
            break;
        const std::string source = it->path().string();
        const std::string target = WithTrailingSeparator(to) + relative;
        const fs::file_status status = it->symlink_status(ec);
        if (ec)
            break;
        if (fs::is_symlink(status)) {
            if (fs::is_directory(fs::status(source, ec))) {
                ShowMessage(source +
                            ":\nThis folder of the disc is a symbolic link, which a build does "
                            "not write through: nothing was written. ");
                return false;
            }
            const fs::path pointee = fs::read_symlink(source, ec);
            if (ec || (fs::create_symlink(pointee, target, ec), ec))
                return FailStep(ec ? target : source, ec.value());
            continue;
        }
        if (fs::is_directory(status)) {
            if (!fs::create_directory(target, ec) && ec)
                return FailStep(target, ec.value());
            continue;
        }
        if (!fs::is_regular_file(status)) {
            // A device, FIFO or socket: a new disc would go without it, the old one with it.
            ShowMessage(source + ":\nThis is " + FileKindText(status.type()) +
                        ", which a disc does not hold and a build does not carry into the new "
                        "disc: nothing was written. Move it out of the disc's folder. ");
            return false;
        }
        const bool stream = EqualsNoCase(PathExtension(source), "m2ts");
        if (linkAll || stream) {
            if (int fault = InjectedFileFault(FileStep::link, target))
                return FailStep(target, fault);
            if (::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), 0) == 0)
                continue;
            if (errno != EXDEV && errno != EPERM && errno != EMLINK && errno != ENOTSUP &&
                errno != EOPNOTSUPP)
                return FailStep(target, errno);
        }
        if (int fault = InjectedFileFault(FileStep::copy, target))
            return FailStep(target, fault);
        if (CopyFileSafely(source, target, progress) != resultSuccess)
            return false;
    }
    if (ec)
        return FailStep(from, ec.value());
    return true;
}

bool RemoveTree(const std::string& path) {
    if (int fault = InjectedFileFault(FileStep::remove, path))
        return FailStep(path, fault);
    std::error_code ec;
    fs::remove_all(path, ec);
    return !ec || FailStep(path, ec.value());
}

std::string HolderText() {
    std::string program = "vexilla";
    std::ifstream comm("/proc/self/comm");
    std::getline(comm, program);
    char when[64] = "";
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local))
        std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
    return "process " + std::to_string(::getpid()) + " (" + program + "), since " + when;
}

// What the holder of a lock wrote into it ("process 4242 (vexilla), since ..."), "" when nothing.
std::string HolderOf(int fd) {
    char holder[256] = "";
    const ssize_t got = ::pread(fd, holder, sizeof holder - 1, 0);
    std::string who(holder, size_t(got > 0 ? got : 0));
    while (!who.empty() && (who.back() == '\n' || who.back() == '\0')) who.pop_back();
    return who;
}

void ShowAnotherBuild(const std::string& lockPath, const std::string& who) {
    ShowMessage(lockPath + ":\nAnother build is writing this disc" +
                (who.empty() ? std::string() : " (" + who + ")") +
                ": nothing was written. Build again when it has ended. ");
}

}  // namespace

bool ShowIfAnotherBuildWrites(const std::string& destBdmv) {
    std::string root = PathFolder(WithoutTrailingSeparator(destBdmv));
    if (root.empty())
        root = ".";
    const std::string path = WithTrailingSeparator(root) + kBuildLockName;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    if (held)
        ShowAnotherBuild(path, HolderOf(fd));
    ::close(fd);  // a shared lock taken goes with it
    return held;
}

CDiscTransaction::SBeside::~SBeside() {
    std::error_code ignored;
    if (!committed)
        for (const std::string& folder : folders) fs::remove_all(folder, ignored);
}

CDiscTransaction::~CDiscTransaction() {
    if (lockFd_ < 0)
        return;
    // The lock file goes while it is held: a build that opened it meanwhile finds, once it
    // holds it, that the name no longer leads to it, and takes the lock anew.
    ::unlink(lockPath_.c_str());
    ::close(lockFd_);
}

bool CDiscTransaction::Lock(const std::string& root) {
    lockPath_ = WithTrailingSeparator(root) + kBuildLockName;
    const std::string& path = lockPath_;
    for (;;) {
        lockFd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (lockFd_ < 0)
            return FailStep(path, errno);
        if (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            if (error != EWOULDBLOCK) {
                ::close(lockFd_);
                lockFd_ = -1;
                return FailStep(path, error);
            }
            ShowAnotherBuild(path, HolderOf(lockFd_));
            ::close(lockFd_);
            lockFd_ = -1;
            return false;
        }
        struct stat held, named;
        if (::fstat(lockFd_, &held) == 0 && ::stat(path.c_str(), &named) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino)
            break;
        ::close(lockFd_);  // removed by the build that held it: take the new one
        lockFd_ = -1;
    }
    const std::string holder = HolderText() + "\n";
    if (::ftruncate(lockFd_, 0) != 0 ||
        ::pwrite(lockFd_, holder.data(), holder.size(), 0) != ssize_t(holder.size()))
        return FailStep(path, errno);
    return true;
}

// What killed builds left in the root folder, with the lock held: a whole disc that was about
// to take the BDMV folder's place goes there when the BDMV folder is missing (the build was
// killed between the two renames of a file system without folder exchange) and away otherwise;
// work folders and old discs go; a build record that was written for the disc now in place
// takes the record's place, one written for a disc that never came is removed.
bool CDiscTransaction::TidyUp() {
    const std::string name = PathFileName(dest_);
    const std::string ready = WithTrailingSeparator(root_) + ReadyName(name);
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(ready, ec))) {
        if (!fs::exists(fs::symlink_status(dest_, ec))) {
            if (!RenameSafely(ready, dest_))
                return false;
        } else if (!RemoveTree(ready)) {
            return false;
        }
    }
    const std::string prefix = WorkPrefix(name);
    for (const FolderEntry& entry : EnumerateFolder(WithTrailingSeparator(root_) + "*"))
        if (entry.isFolder && entry.name.compare(0, prefix.size(), prefix) == 0 &&
            !RemoveTree(WithTrailingSeparator(root_) + entry.name))
            return false;
    return SettleBuildRecord(dest_);
}

bool CDiscTransaction::Begin(const std::string& destBdmv, const std::string& sourceBdmv,
                             const ProgressCallback& progress) {
    dest_ = WithoutTrailingSeparator(destBdmv);
    source_ = WithoutTrailingSeparator(sourceBdmv);
    root_ = PathFolder(dest_);
    if (root_.empty())
        root_ = ".";
    std::error_code ec;
    // A destination inside the source would be copied into itself.
    const fs::path source = fs::weakly_canonical(source_, ec);
    const fs::path dest = fs::weakly_canonical(dest_, ec);
    if (!ec && dest != source) {
        const std::string inside = source.string() + "/";
        if (dest.string().compare(0, inside.size(), inside) == 0) {
            ShowMessage(dest_ +
                        ":\nThe destination lies inside the source disc: nothing was written. "
                        "Choose a folder outside it. ");
            return false;
        }
    }
    if (!madeFolders_.Make(root_) || !Lock(root_) || !TidyUp())
        return false;
    const fs::file_status status = fs::symlink_status(dest_, ec);
    if (fs::is_symlink(status)) {
        ShowMessage(dest_ +
                    ":\nThis folder of the disc is a symbolic link, which a build does not write "
                    "through: nothing was written. ");
        return false;
    }
    copiesSource_ = !fs::exists(status);
    if (!work_.MakeIn(root_, WorkPrefix(PathFileName(dest_))) || !work_.SetModeAsMade())
        return false;
    if (copiesSource_) {
        progress.Title("Copying the source disc");
        return CopyFolderTree(source_, work_.Path(), false, progress) &&
               CopyBesideFolders(progress);
    }
    return CopyFolderTree(dest_, work_.Path(), true, progress);
}

// A new disc also takes the folders a disc holds beside BDMV (CERTIFICATE, AACS); each is
// copied under a work name and renamed when whole.
bool CDiscTransaction::CopyBesideFolders(const ProgressCallback& progress) {
    const std::string sourceRoot = PathFolder(source_);
    for (const char* name : {"CERTIFICATE", "AACS"}) {
        const std::string from = FindInFolderNoCase(sourceRoot, name, true);
        if (from.empty())
            continue;
        const std::string to = WithTrailingSeparator(root_) + PathFileName(from);
        if (FolderExists(to))
            continue;
        CTemporaryFolder copy;
        if (!copy.MakeIn(root_, WorkPrefix(PathFileName(dest_)) + PathFileName(from) + "-") ||
            !CopyFolderTree(from, copy.Path(), false, progress) || !RenameSafely(copy.Path(), to))
            return false;
        copy.Keep();
        beside_.folders.push_back(to);
    }
    return true;
}

bool CDiscTransaction::Commit(const std::vector<uint8_t>& recordImage, std::string& warning) {
    const std::string work = work_.Path();
    const std::string record = BuildRecordPath(dest_);
    const std::string recordNext = record + kNextRecordSuffix;
    if (!WriteImageSafely(recordNext, recordImage))
        return false;
    auto fail = [&](int error) {
        DeleteFile(recordNext);
        return FailStep(dest_, error);
    };
    if (int fault = InjectedFileFault(FileStep::exchange, dest_))
        return fail(fault);
    std::string old;  // where the old disc went
    if (copiesSource_) {
        // Nothing to exchange with: the folder appears, unless something took the name since.
        int moved = ::renameat2(AT_FDCWD, work.c_str(), AT_FDCWD, dest_.c_str(), RENAME_NOREPLACE);
        if (moved != 0 && errno == EINVAL && !fs::exists(fs::symlink_status(dest_)))
            moved = ::rename(work.c_str(), dest_.c_str());  // no RENAME_NOREPLACE here
        if (moved != 0)
            return fail(errno);
        work_.Keep();
    } else if (::renameat2(AT_FDCWD, work.c_str(), AT_FDCWD, dest_.c_str(), RENAME_EXCHANGE) == 0) {
        work_.Keep();
        old = work;  // the work folder's name now holds the old disc
    } else if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP || errno == EOPNOTSUPP) {
        // A file system without folder exchange: the whole new disc is first given the name
        // that says so, then the old disc steps aside and the new one takes its name. A kill
        // between the two leaves no BDMV folder but the whole new disc, which the next build
        // puts in place.
        const std::string ready = WithTrailingSeparator(root_) + ReadyName(PathFileName(dest_));
        old = work + "-old";
        if (!RenameSafely(work, ready)) {
            DeleteFile(recordNext);
            return false;
        }
        work_.Keep();
        if (!RenameSafely(dest_, old)) {
            // The old disc stays; the whole new one waits beside it for the next build, which
            // removes it.
            DeleteFile(recordNext);
            return false;
        }
        if (!RenameSafely(ready, dest_)) {
            beside_.committed = true;
            madeFolders_.Keep();
            warning = "The new disc is whole in " + ready + " and the old one in " + old +
                      "; the next build puts the new one in place.";
            return true;
        }
    } else {
        return fail(errno);
    }
    // The new disc is in place. What follows is tidying that the next build finishes.
    beside_.committed = true;
    madeFolders_.Keep();
    MessageCapture reasons;
    if (!RenameSafely(recordNext, record))
        warning = "The build record could not take its place (" + reasons.Texts().back() +
                  "); the next build puts it there.";
    else if (!old.empty() && !RemoveTree(old))
        warning = "The disc before this build could not be removed (" + reasons.Texts().back() +
                  "); the next build removes it.";
    return true;
}

namespace {

bool IsNumberedFile(const std::string& name, const char* extension) {
    return name.size() == 6 + std::strlen(extension) && name[5] == '.' &&
           EqualsNoCase(name.substr(6), extension) &&
           std::all_of(name.begin(), name.begin() + 5, [](char c) { return c >= '0' && c <= '9'; });
}

// Whether a file, by its path relative to BDMV, is one a disc holds.
bool IsDiscFile(const std::string& relative) {
    using namespace bdmv_names;
    std::vector<std::string> parts;
    for (size_t start = 0, slash;; start = slash + 1) {
        slash = relative.find('/', start);
        parts.push_back(relative.substr(start, slash - start));
        if (slash == std::string::npos)
            break;
    }
    if (parts.size() > 1 && EqualsNoCase(parts[0], kBackup))
        parts.erase(parts.begin());
    const std::string& name = parts.back();
    if (parts.size() == 1)
        return EqualsNoCase(name, "index.bdmv") || EqualsNoCase(name, "MovieObject.bdmv");
    const std::string& folder = parts[0];
    if (EqualsNoCase(folder, kPlaylist))
        return parts.size() == 2 && IsNumberedFile(name, kExtMpls);
    if (EqualsNoCase(folder, kClipInf))
        return parts.size() == 2 && IsNumberedFile(name, kExtClpi);
    if (EqualsNoCase(folder, kStream))
        return (parts.size() == 2 && IsNumberedFile(name, kExtM2ts)) ||
               (parts.size() == 3 && EqualsNoCase(parts[1], "SSIF") &&
                IsNumberedFile(name, "ssif"));
    // AUXDATA, META, BDJO, JAR and what else a disc's players read: the disc's own.
    return true;
}

}  // namespace

std::vector<std::string> ForeignDiscFiles(const std::string& bdmv) {
    std::vector<std::string> foreign;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(bdmv, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        if (it->is_directory(ec))
            continue;
        const std::string relative = fs::relative(it->path(), bdmv, ec).generic_string();
        if (!ec && !IsDiscFile(relative))
            foreign.push_back(relative);
    }
    std::sort(foreign.begin(), foreign.end());
    return foreign;
}

bool IsWholeDisc(const std::string& bdmv, std::string& why) {
    const std::string folder = WithTrailingSeparator(bdmv);
    auto readRecord = [&](const std::string& in, const std::string& name, auto& record) {
        const std::string path = FindInFolderNoCase(in, name);
        if (path.empty()) {
            why = "it has no " + name + ".";
            return false;
        }
        try {
            const std::vector<uint8_t> data = ReadWholeFile(path);
            if (record.Parse(data.data(), data.size()) > 0)
                return true;
        } catch (const FileError&) {
        }
        why = "its " + name + " does not read.";
        return false;
    };
    INDEX_BDMV index;
    MOVIE_OBJECT_BDMV objects;
    if (!readRecord(folder, "index.bdmv", index) ||
        !readRecord(folder, "MovieObject.bdmv", objects))
        return false;
    const std::string playlists = FindInFolderNoCase(folder, "PLAYLIST", true);
    const std::string clips = FindInFolderNoCase(folder, "CLIPINF", true);
    const std::string streams = FindInFolderNoCase(folder, "STREAM", true);
    const std::vector<FolderEntry> entries =
        playlists.empty() ? std::vector<FolderEntry>{}
                          : EnumerateFolder(WithTrailingSeparator(playlists) + "*.mpls");
    if (entries.empty()) {
        why = "it has no playlist.";
        return false;
    }
    for (const FolderEntry& entry : entries) {
        MPLS playlist;
        if (!readRecord(playlists, entry.name, playlist))
            return false;
        for (int i = 0; i < playlist.PlayItems.GetCount(); ++i) {
            const std::string clip(playlist.PlayItems.GetAt(i)->ClipInformationFileName.data(), 5);
            for (const auto& [sub, extension] : {std::pair{clips, ".clpi"}, {streams, ".m2ts"}}) {
                if (sub.empty() || FindInFolderNoCase(sub, clip + extension).empty()) {
                    why = "its playlist " + entry.name + " plays " + clip + extension +
                          ", which it lacks.";
                    return false;
                }
            }
        }
    }
    return true;
}

}  // namespace vx
