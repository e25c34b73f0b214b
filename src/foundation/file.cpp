/*
 * Wraps POSIX file work. CFile reads and writes through a descriptor and throws FileError on
 * failure. CMappedFile maps a whole file read-only. CAtomicFile writes into a temporary or work
 * file and renames it over the target on Commit, unlinking it on Discard or destruction.
 * COutputLock guards one output path across processes with an flock-held file beside it; the
 * lock's record names the current work file, so a later run can remove a leftover. Take must run
 * before MakeWorkFile. A replaceable fault hook can fail the write, close, rename and remove steps
 * on demand.
 */
#include "foundation/file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <strings.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>

namespace vx {

FileError::FileError(std::string path, int error)
    : std::runtime_error(std::strerror(error)), path_(std::move(path)), error_(error) {}

FileError::FileError(std::string path, int error, const std::string& description)
    : std::runtime_error(description), path_(std::move(path)), error_(error) {}

CFile::~CFile() {
    Close();
}

bool CFile::Open(const std::string& path, Mode mode, FileError* error) {
    Close();
    // A file read is opened without waiting: opening a FIFO for reading would wait for a
    // writer that may never come. Only regular files are read.
    int flags = mode == modeRead ? O_RDONLY | O_NONBLOCK : (O_WRONLY | O_CREAT | O_TRUNC);
    // O_CLOEXEC keeps the descriptor out of child processes. The 0644 mode applies only when the
    // write mode creates the file.
    int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (error)
            *error = FileError(path, errno);
        return false;
    }
    struct stat st {};
    // F_SETFL with O_RDONLY clears O_NONBLOCK again, so later reads on the regular file block as
    // usual.
    if (mode == modeRead &&
        (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::fcntl(fd, F_SETFL, O_RDONLY) != 0)) {
        // st starts zeroed, so when fstat itself fails the file is not reported as a folder.
        const bool folder = S_ISDIR(st.st_mode);
        ::close(fd);
        if (error)
            *error = folder ? FileError(path, EISDIR)
                            : FileError(path, EINVAL, "This is not a regular file.");
        return false;
    }
    fd_ = fd;
    path_ = path;
    return true;
}

void CFile::OpenOrRaise(const std::string& path, Mode mode) {
    // The error is pre-filled with the path so the throw carries it whatever Open stores.
    FileError error(path, 0);
    if (!Open(path, mode, &error))
        throw error;
}

void CFile::Raise() const {
    throw FileError(path_, errno);
}

uint64_t CFile::GetLength() const {
    struct stat st;
    if (::fstat(fd_, &st) != 0)
        Raise();
    return uint64_t(st.st_size);
}

uint64_t CFile::GetPosition() const {
    off_t pos = ::lseek(fd_, 0, SEEK_CUR);
    if (pos < 0)
        Raise();
    return uint64_t(pos);
}

uint64_t CFile::Seek(int64_t offset, Origin origin) {
    static const int whence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    off_t pos = ::lseek(fd_, off_t(offset), whence[origin]);
    if (pos < 0)
        Raise();
    return uint64_t(pos);
}

// Loops until count bytes arrive or the file ends, retrying interrupted calls. A short result
// therefore means end of file, never a partial read.
size_t CFile::Read(void* buffer, size_t count) {
    auto* p = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < count) {
        ssize_t n = ::read(fd_, p + done, count - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            Raise();
        }
        if (n == 0)
            break;
        done += size_t(n);
    }
    return done;
}

void CFile::Write(const void* buffer, size_t count) {
    const auto* p = static_cast<const uint8_t*>(buffer);
    // A write may take fewer bytes than asked, so the loop continues from where it stopped until
    // all are written.
    while (count > 0) {
        ssize_t n = ::write(fd_, p, count);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            Raise();
        }
        p += n;
        count -= size_t(n);
    }
}

void CFile::Close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

CMappedFile::~CMappedFile() {
    Unmap();
}

bool CMappedFile::Map(const CFile& file) {
    Unmap();
    if (!file.IsOpen())
        return false;
    const uint64_t size = file.GetLength();
    // An empty file is refused, since mmap does not accept a zero length.
    if (size == 0)
        return false;
    void* data = ::mmap(nullptr, size_t(size), PROT_READ, MAP_PRIVATE, file.Descriptor(), 0);
    if (data == MAP_FAILED)
        return false;
    ::madvise(data, size_t(size), MADV_SEQUENTIAL);
    data_ = static_cast<const uint8_t*>(data);
    size_ = size;
    return true;
}

// Asks the kernel to drop pages already read. The start is rounded down to a page boundary: with
// 4096-byte pages, an address 5000 bytes into the map starts the release at 4096. Dropped pages of
// this private read-only map are read from the file again if touched.
void CMappedFile::Release(const uint8_t* from, uint64_t size) {
    const uintptr_t page = uintptr_t(::sysconf(_SC_PAGESIZE));
    const uintptr_t start = uintptr_t(from) & ~(page - 1);
    const uintptr_t end = uintptr_t(from) + size;
    if (data_ != nullptr && end > start)
        ::madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
}

void CMappedFile::Unmap() {
    if (data_ != nullptr)
        ::munmap(const_cast<uint8_t*>(data_), size_t(size_));
    data_ = nullptr;
    size_ = 0;
}

namespace {

// A function-local static gives one hook for the process, created on first use.
FileFaultHook& FaultHook() {
    static FileFaultHook hook;
    return hook;
}

}  // namespace

// Returns the hook's error number for this step and path, or 0 when no hook is set or it lets the
// step through.
int InjectedFileFault(FileStep step, const std::string& path) {
    const FileFaultHook& hook = FaultHook();
    return hook ? hook(step, path) : 0;
}

// Swaps the new hook in and returns the one it replaced, so a caller can restore it afterwards.
FileFaultHook SetFileFaultHook(FileFaultHook hook) {
    std::swap(FaultHook(), hook);
    return hook;
}

// Returns "" for a missing path, any lookup error, or a regular file. status follows links, so a
// link to a regular file also gives "".
std::string SpecialFileKind(const std::string& path) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (error || !std::filesystem::exists(status) || std::filesystem::is_regular_file(status))
        return "";
    return FileKindText(status.type());
}

namespace {

// The lock's record: "PID WORK\n", the process that holds (or held) the lock and the name of its
// work file in the folder of the file written, empty while it has none.
struct LockRecord {
    std::string process;
    std::string work;
};

// The record needs a space before its first newline: "4242 .a.vexilla-part-Xy12Zq\n" gives process
// "4242" and that work name. "4242 \n" gives an empty work name, and an unfinished line gives both
// fields empty. pread leaves the file offset alone.
LockRecord ReadRecord(int fd) {
    char text[512];
    const ssize_t n = ::pread(fd, text, sizeof text, 0);
    const std::string line(text, n > 0 ? size_t(n) : 0);
    const size_t space = line.find(' '), end = line.find('\n');
    if (space == std::string::npos || end == std::string::npos || space > end)
        return {};
    return {line.substr(0, space), line.substr(space + 1, end - space - 1)};
}

// Six characters of the kind mkstemp picks.
std::string RandomSuffix() {
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    std::string suffix;
    // The modulus is 62, the letter count without the string's terminating zero.
    for (int i = 0; i < 6; ++i) suffix += kLetters[random() % (sizeof kLetters - 1)];
    return suffix;
}

}  // namespace

COutputLock::~COutputLock() {
    if (fd_ < 0)
        return;
    // Removed while it is held (see Take).
    ::unlink(lock_.c_str());
    ::close(fd_);
}

// For the output "/out/menu.bin" the prefix is ".menu.bin.vexilla-part-", and a work file is that
// prefix plus six characters, in the same folder.
std::string COutputLock::WorkPrefix() const {
    return "." + PathFileName(path_) + ".vexilla-part-";
}

void COutputLock::Take(const std::string& path) {
    path_ = path;
    const std::string folder = PathFolder(path);
    // For "/out/menu.bin" the lock is "/out/.menu.bin.vexilla-lock". With no folder in the path,
    // both names are relative.
    lock_ = WithTrailingSeparator(folder) + "." + PathFileName(path) + ".vexilla-lock";
    // Each pass opens whatever the name currently points to and locks it without waiting. A busy
    // lock throws at once, naming the holder's process from its record.
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
        // O_NOFOLLOW refuses a symbolic link placed at the lock's name.
        const int fd = ::open(lock_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0)
            throw FileError(lock_, errno);
        struct stat held {};
        struct stat named {};
        if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
            ::close(fd);
            throw FileError(lock_, EINVAL, "This is not a regular file.");
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            const std::string holder = ReadRecord(fd).process;
            ::close(fd);
            if (error == EWOULDBLOCK)
                throw FileError(
                    lock_, error,
                    "another run (process " + (holder.empty() ? "?" : holder) + ") is writing it");
            throw FileError(lock_, error);
        }
        // A run that finished removes its lock file while it holds it: the file opened may be
        // one the name no longer names, and then the name's new file is the lock.
        if (::stat(lock_.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
            named.st_ino == held.st_ino)
            fd_ = fd;
        else
            ::close(fd);
    }
    // A hundred passes that each locked a file no longer under the name end in EAGAIN.
    if (fd_ < 0)
        throw FileError(lock_, EAGAIN);
    // Only a name of the form this lock gives is taken from the record, and only a regular file
    // under it removed.
    const std::string left = ReadRecord(fd_).work;
    const std::string prefix = WorkPrefix();
    // Besides the prefix, the name must be exactly six characters longer and must hold no
    // separator. Otherwise the record is ignored and nothing is removed.
    if (left.size() != prefix.size() + 6 || left.compare(0, prefix.size(), prefix) != 0 ||
        left.find('/') != std::string::npos)
        return;
    const std::string work = WithTrailingSeparator(folder) + left;
    struct stat st {};
    if (::lstat(work.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return;
    // An unlink that finds the file already gone still counts as done.
    const int fault = InjectedFileFault(FileStep::remove, work);
    if (fault != 0 || (::unlink(work.c_str()) != 0 && errno != ENOENT)) {
        const int error = fault != 0 ? fault : errno;
        // Let go, the lock file kept: its record still names the leftover for a later run.
        ::close(fd_);
        fd_ = -1;
        throw FileError(work, error);
    }
}

void COutputLock::Record(const std::string& work) {
    const std::string line = std::to_string(::getpid()) + " " + work + "\n";
    // Written over the old record, then cut to its length: a kill in between leaves the new
    // record's line first.
    const ssize_t written = ::pwrite(fd_, line.data(), line.size(), 0);
    // A short pwrite has no errno of its own, so it is reported as EIO.
    if (written != ssize_t(line.size()))
        throw FileError(lock_, written < 0 ? errno : EIO);
    if (::ftruncate(fd_, off_t(line.size())) != 0)
        throw FileError(lock_, errno);
}

int COutputLock::MakeWorkFile(std::string* work) {
    const std::string folder = WithTrailingSeparator(PathFolder(path_));
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = WorkPrefix() + RandomSuffix();
        struct stat st {};
        // Names already in use are skipped without touching the record.
        if (::lstat((folder + name).c_str(), &st) == 0)
            continue;
        // The name is recorded before the file is made, so a kill between the two leaves no
        // unrecorded work file behind.
        Record(name);
        const int fd = ::open((folder + name).c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) {
            *work = folder + name;
            return fd;
        }
        const int error = errno;
        // Not made by this run: the name leaves the record before it could pass for a leftover.
        Record("");
        if (error != EEXIST)
            throw FileError(folder + name, error);
    }
    // A hundred taken names in a row end in EEXIST against the output path.
    throw FileError(path_, EEXIST);
}

CAtomicFile::~CAtomicFile() {
    Discard();
}

void CAtomicFile::Open(const std::string& path, bool direct) {
    Discard();
    // mkstemp turns the six X's into a unique name beside the target and opens it. It creates
    // files with mode 0600, hence the fchmod to 0644.
    std::string pattern = path + ".XXXXXX";
    int fd = ::mkstemp(pattern.data());
    if (fd < 0)
        throw FileError(path, errno);
    ::fchmod(fd, 0644);
    Adopt(fd, path, pattern, direct);
}

void CAtomicFile::Open(const std::string& path, COutputLock& lock, bool direct) {
    Discard();
    std::string work;
    const int fd = lock.MakeWorkFile(&work);
    // The work file's name is recorded in the lock, so a run that dies before Commit leaves a file
    // the next Take can remove.
    Adopt(fd, path, work, direct);
}

void CAtomicFile::Adopt(int fd, const std::string& path, const std::string& temporary,
                        bool direct) {
    fd_ = fd;
    path_ = path;
    temporary_ = temporary;
    written_ = 0;
    // A file system without direct writes (tmpfs) refuses the flag: the page cache it is.
    direct_ = direct && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_DIRECT) == 0;
}

bool CAtomicFile::EndDirect() {
    // Returns true when direct writes are already off; otherwise it clears O_DIRECT and reports
    // whether that succeeded.
    if (!direct_)
        return true;
    direct_ = false;
    return ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_DIRECT) == 0;
}

void CAtomicFile::Write(const void* buffer, size_t count) {
    if (int fault = InjectedFileFault(FileStep::write, path_))
        throw FileError(path_, fault);
    const auto* p = static_cast<const uint8_t*>(buffer);
    // O_DIRECT needs the buffer address, the count and the file offset all to be multiples of
    // kDirectAlignment. The first write breaking any of these ends direct writing for the rest of
    // the file.
    if (direct_ &&
        (uintptr_t(p) % kDirectAlignment != 0 || count % kDirectAlignment != 0 ||
         written_ % kDirectAlignment != 0) &&
        !EndDirect())
        throw FileError(path_, errno);
    while (count > 0) {
        ssize_t n = ::write(fd_, p, count);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // A device whose blocks are larger than the alignment refuses the direct write.
            if (errno == EINVAL && direct_) {
                if (!EndDirect())
                    throw FileError(path_, errno);
                continue;
            }
            throw FileError(path_, errno);
        }
        p += n;
        count -= size_t(n);
        // written_ tracks the file offset for the alignment check above.
        written_ += uint64_t(n);
    }
}

uint64_t CAtomicFile::WriteFrom(CFile& input, uint64_t count, std::vector<uint8_t>& buffer) {
    if (int fault = InjectedFileFault(FileStep::write, path_))
        throw FileError(path_, fault);
    uint64_t done = 0;
    while (done < count) {
        // Copies inside the kernel, at most 1 GiB per call. The null offsets make both
        // descriptors' positions advance.
        const ssize_t n = ::copy_file_range(input.Descriptor(), nullptr, fd_, nullptr,
                                            size_t(std::min<uint64_t>(count - done, 1u << 30)), 0);
        if (n > 0) {
            done += uint64_t(n);
            written_ += uint64_t(n);
            continue;
        }
        // A zero return means the input ended, so fewer than count bytes come back.
        if (n == 0)
            return done;
        if (errno == EINTR)
            continue;
        // Files the kernel cannot copy between (other file systems on older kernels, special
        // files) go through the buffer; other errors are the write's.
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
            throw FileError(path_, errno);
        // The buffer belongs to the caller and is grown once to 1 MiB, so later calls reuse it.
        // Copying continues from the point reached, and Write also runs its fault check.
        if (buffer.empty())
            buffer.resize(1 << 20);
        while (done < count) {
            const size_t got =
                input.Read(buffer.data(), size_t(std::min<uint64_t>(count - done, buffer.size())));
            if (got == 0)
                return done;
            Write(buffer.data(), got);
            done += got;
        }
    }
    return done;
}

void CAtomicFile::Commit() {
    int fault = InjectedFileFault(FileStep::close, path_);
    // The close result is checked because a failing close can mean written data was not stored.
    // The temporary file is then removed.
    if (::close(fd_) != 0 || fault != 0) {
        int error = fault != 0 ? fault : errno;
        // fd_ is cleared first so that Discard does not close the descriptor a second time.
        fd_ = -1;
        Discard();
        throw FileError(path_, error);
    }
    fd_ = -1;
    fault = InjectedFileFault(FileStep::rename, path_);
    // rename replaces the target in one step, so readers see either the old file or the whole new
    // one.
    if (fault != 0 || ::rename(temporary_.c_str(), path_.c_str()) != 0) {
        int error = fault != 0 ? fault : errno;
        Discard();
        throw FileError(path_, error);
    }
    // With the name cleared, the destructor's Discard unlinks nothing.
    temporary_.clear();
}

void CAtomicFile::Discard() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    if (!temporary_.empty())
        ::unlink(temporary_.c_str());
    temporary_.clear();
}

void WriteWholeFileAtomic(const std::string& path, const std::vector<uint8_t>& data) {
    CAtomicFile file;
    // If Write throws, file's destructor discards the temporary file and the target is left as it
    // was.
    file.Open(path);
    file.Write(data.data(), data.size());
    file.Commit();
}

int CopyFileAtomic(const std::string& from, const std::string& to,
                   const std::function<bool(uint64_t done, uint64_t total)>& progress) {
    // 192 × 32 × 256 = 1572864 bytes per read.
    constexpr size_t kBlock = size_t(192) * 32 * 256;  // 256 aligned units of a stream file
    CFile source;
    source.OpenOrRaise(from, CFile::modeRead);
    const uint64_t total = source.GetLength();
    CAtomicFile target;
    target.Open(to);
    // The buffer is never larger than the file. An empty file skips the loop and commits an empty
    // target.
    std::vector<uint8_t> buffer(size_t(std::min<uint64_t>(total, kBlock)));
    uint64_t done = 0;
    while (done < total) {
        const size_t count = source.Read(buffer.data(), buffer.size());
        if (count == 0)
            throw FileError(from, EIO);  // the file ended before its length
        target.Write(buffer.data(), count);
        done += count;
        // A false return from progress stops the copy and returns 1.
        if (progress && !progress(done, total))
            return 1;  // target discards its temporary file
    }
    target.Commit();
    return 0;
}

bool IsSameFile(const std::string& a, const std::string& b) {
    struct stat first, second;
    // stat follows links, so a link and its target count as the same file.
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

std::vector<uint8_t> ReadWholeFile(const std::string& path) {
    CFile file;
    file.OpenOrRaise(path, CFile::modeRead);
    // The vector is sized to the length, then cut to what Read returned, in case the file shrank
    // meanwhile.
    std::vector<uint8_t> data(file.GetLength());
    data.resize(file.Read(data.data(), data.size()));
    return data;
}

void WriteWholeFile(const std::string& path, const std::vector<uint8_t>& data) {
    CFile file;
    // The target is truncated first and written in place; a failure partway leaves it partly
    // written.
    file.OpenOrRaise(path, CFile::modeWrite);
    file.Write(data.data(), data.size());
}

bool CopyFileOverwrite(const std::string& from, const std::string& to, FileError* error) {
    std::error_code ec;
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec && error)
        *error = FileError(ec.value() == ENOENT ? from : to, ec.value());
    return !ec;
}

std::string FileKindText(std::filesystem::file_type type) {
    using std::filesystem::file_type;
    switch (type) {
        case file_type::regular:
            return "a regular file";
        case file_type::directory:
            return "a folder";
        case file_type::symlink:
            return "a symbolic link";
        case file_type::block:
            return "a block device";
        case file_type::character:
            return "a character device";
        case file_type::fifo:
            return "a FIFO (named pipe)";
        case file_type::socket:
            return "a socket";
        default:
            return "a special file";
    }
}

bool DeleteFile(const std::string& path) {
    struct stat st;
    // lstat is used so that a link is removed itself, not its target. Folders are refused.
    if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
        return false;
    return ::unlink(path.c_str()) == 0;
}

bool CreateFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0755) == 0)
        return true;
    // An existing folder counts as success, while an existing file with that name does not.
    return errno == EEXIST && FolderExists(path);
}

bool FolderExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool FileExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Matching ignores ASCII case. '?' matches any single character and '*' matches any run of
// characters, including none; for example, "*.m2ts" matches "00001.M2TS".
bool WildcardMatch(const std::string& pattern, const std::string& name) {
    // Iterative matcher with single-star backtracking.
    size_t p = 0, n = 0, star = std::string::npos, mark = 0;
    auto same = [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) ==
               std::tolower(static_cast<unsigned char>(b));
    };
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || same(pattern[p], name[n]))) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = n;
        } else if (star != std::string::npos) {
            // On a mismatch after a '*', that star is made to cover one more name character and
            // matching resumes just after it.
            p = star + 1;
            n = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

std::vector<FolderEntry> EnumerateFolder(const std::string& pattern) {
    std::string folder = PathFolder(pattern);
    std::string namePattern = PathFileName(pattern);
    // "*.*" is the traditional spelling of "every entry", with or without an extension.
    if (namePattern == "*.*")
        namePattern = "*";
    std::vector<FolderEntry> entries;
    std::error_code ec;
    // With error_code, a folder that cannot be opened yields no entries rather than throwing.
    for (const auto& e : std::filesystem::directory_iterator(folder.empty() ? "." : folder, ec)) {
        std::string name = e.path().filename().string();
        if (!WildcardMatch(namePattern, name))
            continue;
        std::error_code typeError;
        // An entry whose type cannot be read counts as not a folder.
        entries.push_back({name, e.is_directory(typeError)});
    }
    // Sorting compares bytes, so "B" comes before "a".
    std::sort(entries.begin(), entries.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    return entries;
}

std::string TempFolder() {
    std::error_code ec;
    auto p = std::filesystem::temp_directory_path(ec);
    // Falls back to "/tmp" when no temporary folder can be found.
    return ec ? std::string("/tmp") : p.string();
}

std::string PathFileName(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string PathTitle(const std::string& path) {
    const std::string name = PathFileName(path);
    // Only the last dot is cut: "x/menu.tar.gz" gives "menu.tar".
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string FindInFolderNoCase(const std::string& folder, const std::string& name,
                               bool wantFolder) {
    // An exact match is tried first. Otherwise the first case-insensitive match in sorted order is
    // returned, or "" when there is none.
    const std::string exact = WithTrailingSeparator(folder) + name;
    if (wantFolder ? FolderExists(exact) : FileExists(exact))
        return exact;
    for (const FolderEntry& entry : EnumerateFolder(WithTrailingSeparator(folder) + "*"))
        if (entry.isFolder == wantFolder && EqualsNoCase(entry.name, name))
            return WithTrailingSeparator(folder) + entry.name;
    return {};
}

std::string PathFolder(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return std::string();
    // "/a" gives "/", "a/b" gives "a", and "a" gives "".
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string PathExtension(const std::string& path) {
    std::string name = PathFileName(path);
    // The extension comes from the file name only, so "a.b/c" gives "".
    size_t dot = name.find_last_of('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

std::string WithTrailingSeparator(const std::string& folder) {
    if (folder.empty() || folder.back() == '/')
        return folder;
    return folder + '/';
}

bool EqualsNoCase(const std::string& a, const std::string& b) {
    // The lengths are compared first, since strncasecmp compares only the given number of
    // characters.
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace vx
