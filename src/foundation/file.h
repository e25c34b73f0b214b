#pragma once
// The seekable file through which every database and stream file is read and written, and the
// few file-system operations the system needs beyond it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vx {

// A failed file operation: the path and the system's description of the cause (strerror).
class FileError : public std::runtime_error {
public:
    FileError(std::string path, int error);
    // A failure the system has no errno of its own for, with its own description.
    FileError(std::string path, int error, const std::string& description);
    const std::string& Path() const { return path_; }
    int Error() const { return error_; }
    // The system's description of the failure, as shown to the user.
    std::string Description() const { return what(); }

private:
    std::string path_;
    int error_;
};

class CFile {
public:
    enum Mode { modeRead, modeWrite };
    enum Origin { begin = 0, current = 1, end = 2 };

    CFile() = default;
    ~CFile();
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;

    // Reading opens an existing file (other readers and writers may share it); writing creates
    // or truncates. On failure returns false and, when error is given, stores the cause there.
    bool Open(const std::string& path, Mode mode, FileError* error = nullptr);
    // The same, raising FileError on failure.
    void OpenOrRaise(const std::string& path, Mode mode);
    bool IsOpen() const { return fd_ >= 0; }
    uint64_t GetLength() const;
    uint64_t GetPosition() const;
    uint64_t Seek(int64_t offset, Origin origin);
    // Returns the count read, short at end of file. Raises FileError on a read failure.
    size_t Read(void* buffer, size_t count);
    // Writes everything or raises FileError.
    void Write(const void* buffer, size_t count);
    const std::string& GetFilePath() const { return path_; }
    void Close();
    // The open file's descriptor (-1 when closed), for mapping it into memory.
    int Descriptor() const { return fd_; }

private:
    [[noreturn]] void Raise() const;

    int fd_ = -1;
    std::string path_;
};

// A whole file mapped read-only into memory: reading it then costs no copy. Map fails (and the
// caller reads the file instead) when the file is empty or cannot be mapped.
class CMappedFile {
public:
    CMappedFile() = default;
    ~CMappedFile();
    CMappedFile(const CMappedFile&) = delete;
    CMappedFile& operator=(const CMappedFile&) = delete;

    bool Map(const CFile& file);
    void Unmap();
    // Lets go of the pages of a part already read: they leave the process's memory and are
    // read again from the file if touched.
    void Release(const uint8_t* from, uint64_t size);
    bool IsMapped() const { return data_ != nullptr; }
    const uint8_t* Data() const { return data_; }
    uint64_t Size() const { return size_; }

private:
    const uint8_t* data_ = nullptr;
    uint64_t size_ = 0;
};

// What path names when that is something other than a regular file (or a link to one): "a
// folder", "a FIFO (named pipe)", "a character device", "a block device", "a socket"; empty
// when it is a regular file or nothing. Writing a file in its place would replace what is there.
std::string SpecialFileKind(const std::string& path);

// The lock of a file that a run writes whole under a work name beside it and renames into place:
// ".NAME.vexilla-lock" beside NAME, held (flock) while the run lasts. The run records in it the
// name of its work file before it makes that file. A run that is killed leaves both behind, and
// the lock's record says which file is the leftover: the next run into NAME removes that file
// and no other, so that a file of the user's that merely looks like one of ours stays.
class COutputLock {
public:
    COutputLock() = default;
    // Removes the lock file: the work file is renamed into place or gone.
    ~COutputLock();
    COutputLock(const COutputLock&) = delete;
    COutputLock& operator=(const COutputLock&) = delete;

    // Takes the lock of writing path and removes the work file that a killed run recorded.
    // Raises FileError: the description names the process that holds the lock when another run
    // does.
    void Take(const std::string& path);
    // Records a new work name beside the path and makes the file (no file had the name);
    // returns its descriptor, open for writing, and its path in *work. Raises FileError.
    int MakeWorkFile(std::string* work);

private:
    void Record(const std::string& work);
    std::string WorkPrefix() const;

    int fd_ = -1;
    std::string path_;  // the file written
    std::string lock_;  // the lock file's path
};

// A file written under a temporary name in its final folder and renamed to its final name only
// when Commit succeeds, so that the final name never shows a partial file. Destroyed without a
// Commit, it removes the temporary file. Write and Commit raise FileError.
class CAtomicFile {
public:
    CAtomicFile() = default;
    ~CAtomicFile();
    CAtomicFile(const CAtomicFile&) = delete;
    CAtomicFile& operator=(const CAtomicFile&) = delete;

    // Whole blocks of this many bytes, from memory aligned alike, can go to the disk directly.
    static constexpr size_t kDirectAlignment = 4096;

    // Creates the temporary file beside path; raises FileError when it cannot be. With direct,
    // writes of whole aligned blocks at aligned offsets go from the caller's memory straight to
    // the disk, past the page cache (O_DIRECT): a large file written once then takes no new
    // pages of memory, whose first touch may cost more than the copy itself (in a virtual
    // machine whose host takes freed pages back, most of all). The first write that is not
    // aligned, and every one after it, goes through the page cache; so does every write where
    // the file system does not take direct writes.
    void Open(const std::string& path, bool direct = false);
    // The same, with the temporary file named and recorded by lock, which the caller has taken
    // for path and keeps until this file is committed or discarded.
    void Open(const std::string& path, COutputLock& lock, bool direct = false);
    bool IsOpen() const { return fd_ >= 0; }
    void Write(const void* buffer, size_t count);
    // Appends up to count bytes of input from its position on, inside the kernel where the file
    // systems allow it (no copy through the process), else through buffer. Returns the count
    // copied, short at the end of input. Raises FileError (with input's path when reading
    // failed).
    uint64_t WriteFrom(CFile& input, uint64_t count, std::vector<uint8_t>& buffer);
    uint64_t GetLength() const { return written_; }
    // Closes the temporary file and renames it to the final path.
    void Commit();
    // Removes the temporary file (nothing appears under the final name).
    void Discard();
    const std::string& GetFilePath() const { return path_; }

private:
    void Adopt(int fd, const std::string& path, const std::string& temporary, bool direct);
    // Leaves direct writing; false when the file cannot.
    bool EndDirect();

    int fd_ = -1;
    std::string path_;
    std::string temporary_;
    uint64_t written_ = 0;
    bool direct_ = false;
};

// Writes data to path through a CAtomicFile; raises FileError.
void WriteWholeFileAtomic(const std::string& path, const std::vector<uint8_t>& data);

// Copies a file through a CAtomicFile in blocks, reporting each block done to progress (the
// bytes copied so far and the total); a false return cancels and leaves nothing behind.
// Returns 0, 1 when cancelled; raises FileError.
int CopyFileAtomic(const std::string& from, const std::string& to,
                   const std::function<bool(uint64_t done, uint64_t total)>& progress = {});

// Whether two paths name the same file (the same device and inode), whatever their spelling:
// a hard link, a symbolic link or another letter case on a case-folding file system included.
// False when either does not exist.
bool IsSameFile(const std::string& a, const std::string& b);

// The operations that change what lies on a disk, each of which can fail (a full or failing
// disk) or be the last one a killed process made: writes, closes and renames of a CAtomicFile,
// and the links, copies, removals and folder exchanges with which a disc is put together.
enum class FileStep { write, close, rename, link, copy, remove, exchange };
// A test seam: called before every such step; a non-zero return is taken as the errno of a
// failure of that step. Returns the previous hook.
using FileFaultHook = std::function<int(FileStep step, const std::string& path)>;
FileFaultHook SetFileFaultHook(FileFaultHook hook);
// What the installed hook says of a step about to be made on path: 0 (go on) or an errno.
int InjectedFileFault(FileStep step, const std::string& path);

// Reads a whole file; raises FileError when it cannot be opened or read.
std::vector<uint8_t> ReadWholeFile(const std::string& path);
// Creates or truncates path and writes data with one write; raises FileError.
void WriteWholeFile(const std::string& path, const std::vector<uint8_t>& data);

// What a file of this type is, for a message: "a FIFO (named pipe)", "a character device" ...
std::string FileKindText(std::filesystem::file_type type);

bool CopyFileOverwrite(const std::string& from, const std::string& to, FileError* error = nullptr);
bool DeleteFile(const std::string& path);
// Creates one folder; true when it exists afterwards.
bool CreateFolder(const std::string& path);
bool FolderExists(const std::string& path);
bool FileExists(const std::string& path);

struct FolderEntry {
    std::string name;
    bool isFolder = false;
};
// Entries of a folder whose names match a wildcard pattern ('*' and '?'); the pattern is the
// folder path followed by the name pattern, for example "/disc/BDMV/PLAYLIST/*.mpls". Name
// matching ignores letter case, as on the disc's native file system. "." and ".." are left out.
std::vector<FolderEntry> EnumerateFolder(const std::string& pattern);
bool WildcardMatch(const std::string& pattern, const std::string& name);

std::string TempFolder();
// The extension without its dot ("mpls"), empty when there is none.
std::string PathExtension(const std::string& path);
// The last component of the path.
std::string PathFileName(const std::string& path);
// The last component without its extension ("00001.m2ts" -> "00001").
std::string PathTitle(const std::string& path);
// The file (or, with wantFolder, the sub-folder) of folder whose name equals name without regard
// to letter case, an exact match first, as a path; empty when there is none. Disc folders are
// named without regard to case by the players that read them.
std::string FindInFolderNoCase(const std::string& folder, const std::string& name,
                               bool wantFolder = false);
// The path without its last component and separator.
std::string PathFolder(const std::string& path);
// The folder path completed with a trailing '/' when it lacks one (empty stays empty).
std::string WithTrailingSeparator(const std::string& folder);
bool EqualsNoCase(const std::string& a, const std::string& b);

}  // namespace vx
