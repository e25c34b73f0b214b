/*
 * Reads a UDF disc image through libudfread. Open checks the file, opens the volume, keeps its
 * label and lists every entry into entries_, checking names, count, depth and sizes against the
 * image size. After that, Find looks entries up by path, ReadFile loads one bounded file into
 * memory, and Unpack recreates the folders and copies the files out. CopyOut takes recorded
 * extents straight from the image file and everything else through the library. Listing errors
 * come back as text; unpacking errors are shown with ShowMessage.
 */
#include "image/udf_reader.h"

#include <sys/stat.h>
#include <udfread/udfread.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "foundation/file.h"
#include "foundation/utf8.h"

namespace vx {

namespace {

constexpr uint64_t kBlock = UDF_BLOCK_SIZE;
// Blocks copied in one piece at most: 32 MiB.
constexpr uint32_t kMaxRun = 16384;

// The deleters close library handles on every return path.
struct DirCloser {
    void operator()(UDFDIR* dir) const { udfread_closedir(dir); }
};
struct FileCloser {
    void operator()(UDFFILE* file) const { udfread_file_close(file); }
};
using DirHandle = std::unique_ptr<UDFDIR, DirCloser>;
using FileHandle = std::unique_ptr<UDFFILE, FileCloser>;

// The characters no name of a file should hold: the C0 controls (NUL among them) and DEL, which
// a terminal that shows the name may take for commands.
bool IsControl(char32_t c) {
    return c < 0x20 || c == 0x7F;
}

// A name from the image that may become a path: not empty, not "." or "..", without separators
// (libudfread takes '\' as one too) or control characters, and not longer than a Linux name.
// libudfread gives names in modified UTF-8, whose NUL is the overlong C0 80, and a name recorded
// in 16 bits a character has its controls as any other: the name is judged by its characters,
// decoded (overlong forms as the characters they encode), not by its bytes.
bool UsableName(const std::string& name) {
    const std::u32string chars = DecodeUtf8(name);
    // The 255 limit applies to the encoded bytes, not to the characters.
    if (name.empty() || chars == U"." || chars == U".." || name.size() > 255)
        return false;
    return std::none_of(chars.begin(), chars.end(),
                        [](char32_t c) { return c == '/' || c == '\\' || IsControl(c); });
}

// The name as a message shows it: control characters as \xNN.
std::string Readable(const std::string& name) {
    std::string shown;
    for (char32_t c : DecodeUtf8(name)) {
        if (!IsControl(c)) {
            shown += EncodeUtf8(std::u32string(1, c));
            continue;
        }
        char escape[8];
        // Only characters below 0x80 get here, so two hex digits suffice: 0x7F shows as \x7f. The
        // buffer holds the four characters and the terminator.
        std::snprintf(escape, sizeof escape, "\\x%02x", unsigned(c));
        shown += escape;
    }
    return shown;
}

}  // namespace

bool IsDiscImageFile(const std::string& path) {
    struct stat status {};
    // True only for an existing regular file.
    return !path.empty() && ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

CDiscImageReader::~CDiscImageReader() {
    // Closed only when udfread_init succeeded.
    if (udf_ != nullptr)
        udfread_close(udf_);
}

bool CDiscImageReader::Open(const std::string& path, std::string* error) {
    path_ = path;
    entries_.clear();
    listedBytes_ = 0;
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
        *error = "This is not a file that can hold a disc image.";
        return false;
    }
    // The image's byte size is the bound for every file size and extent checked later.
    imageSize_ = uint64_t(status.st_size);
    udf_ = udfread_init();
    if (udf_ == nullptr || udfread_open(udf_, path.c_str()) < 0) {
        *error = "This file is not a UDF disc image: no volume a UDF reader can open was found.";
        return false;
    }
    if (const char* label = udfread_get_volume_id(udf_))
        label_ = label;
    // The root is listed as the empty path at depth 0, so the paths in entries_ have no leading
    // slash.
    return List("", 0, error);
}

bool CDiscImageReader::List(const std::string& folder, int depth, std::string* error) {
    if (depth > kMaxDepth) {
        *error = "The image's folders nest more than " + std::to_string(kMaxDepth) + " deep.";
        return false;
    }
    // The library takes absolute paths.
    DirHandle dir(udfread_opendir(udf_, ("/" + folder).c_str()));
    if (!dir) {
        *error = "The folder \"" + folder + "\" of the image cannot be read.";
        return false;
    }
    std::vector<std::string> folders;
    udfread_dirent entry{};
    while (udfread_readdir(dir.get(), &entry) != nullptr) {
        const std::string name = entry.d_name != nullptr ? entry.d_name : "";
        // "." is left to UsableName, which rejects it.
        if (name == "..")  // the parent folder's entry
            continue;
        if (!UsableName(name)) {
            *error = "The image names a file \"" + Readable(name) + "\" in \"" + folder +
                     "\", which cannot be a file name.";
            return false;
        }
        // The count is checked before adding, so entries_ never exceeds kMaxEntries.
        if (entries_.size() >= kMaxEntries) {
            *error = "The image holds more than " + std::to_string(kMaxEntries) + " files.";
            return false;
        }
        SEntry item;
        item.path = folder.empty() ? name : folder + "/" + name;
        item.folder = entry.d_type == UDF_DT_DIR;
        if (!item.folder) {
            // The file is opened only to learn its size; the handle closes at the end of this
            // block.
            FileHandle file(udfread_file_openat(dir.get(), name.c_str()));
            const int64_t size = file ? udfread_file_size(file.get()) : -1;
            if (size < 0) {
                *error = "The file \"" + item.path + "\" of the image cannot be read.";
                return false;
            }
            item.size = uint64_t(size);
            // The files of a disc never share their bytes: together they fit in the image.
            listedBytes_ += item.size;
            // For example, in a 100-byte image, files of 60 and 50 bytes pass the first test, but
            // their running total of 110 fails the second.
            if (item.size > imageSize_ || listedBytes_ > imageSize_) {
                *error = "The file \"" + item.path + "\" claims more bytes than the image holds.";
                return false;
            }
        } else {
            folders.push_back(item.path);
        }
        entries_.push_back(std::move(item));
    }
    // Each folder is listed whole before its subfolders, so a folder's entry precedes everything
    // inside it, which lets Unpack create folders before copying files into them. Closing here
    // keeps only one directory handle open at a time.
    dir.reset();
    for (const std::string& sub : folders)
        if (!List(sub, depth + 1, error))
            return false;
    return true;
}

const CDiscImageReader::SEntry* CDiscImageReader::Find(const std::string& path) const {
    for (const SEntry& entry : entries_)
        if (entry.path == path)
            return &entry;
    return nullptr;
}

bool CDiscImageReader::ReadFile(const SEntry& entry, uint64_t limit, std::vector<uint8_t>& data,
                                std::string* error) const {
    // limit caps the memory taken; entry.size comes from the listing.
    if (entry.folder || entry.size > limit) {
        *error = "\"" + entry.path + "\" of the image is not a file of at most " +
                 std::to_string(limit) + " bytes.";
        return false;
    }
    FileHandle file(udfread_file_open(udf_, ("/" + entry.path).c_str()));
    data.resize(entry.size);
    size_t done = 0;
    // Reads may return less than asked, so the loop goes on until the whole size is read or a read
    // returns nothing.
    while (file && done < data.size()) {
        const ssize_t got = udfread_file_read(file.get(), data.data() + done, data.size() - done);
        if (got <= 0)
            break;
        done += size_t(got);
    }
    if (!file || done != data.size()) {
        *error = "\"" + entry.path + "\" of the image cannot be read whole.";
        return false;
    }
    return true;
}

bool CDiscImageReader::CopyOut(const SEntry& entry, const std::string& path,
                               const ProgressCallback& progress, uint64_t& done, uint64_t total,
                               bool& cancelled) const {
    FileHandle file(udfread_file_open(udf_, ("/" + entry.path).c_str()));
    if (!file) {
        ShowMessage(path_ + ":\nThe file \"" + entry.path + "\" of the image cannot be read.");
        return false;
    }
    int lastPercent = -1;
    // done accumulates across files, so the percentage covers the whole unpack. The callback is
    // asked only when the whole percent changes, and a false answer sets cancelled for the caller.
    // For example, 150 of 400 bytes gives 37.
    auto report = [&](uint64_t bytes) {
        done += bytes;
        const int percent = total != 0 ? int(done * 100 / total) : 100;
        if (percent != lastPercent) {
            lastPercent = percent;
            if (!progress.Percent(percent))
                cancelled = true;
        }
        return !cancelled;
    };
    try {
        CFile image;
        // The image is opened again as a plain file for the direct copies. Commit is reached only
        // after every block is written.
        image.OpenOrRaise(path_, CFile::modeRead);
        CAtomicFile out;
        out.Open(path);
        std::vector<uint8_t> buffer;
        // Rounds up: a 5000-byte file has 3 blocks of 2048.
        const uint64_t blocks = (entry.size + kBlock - 1) / kBlock;
        uint64_t block = 0;
        // Recorded extents are copied straight from the image, in runs of consecutive blocks;
        // what has no block address (data kept inside the file's entry, or unrecorded extents)
        // is read through the reader.
        while (block < blocks) {
            const uint32_t lba = udfread_file_lba(file.get(), uint32_t(block));
            uint64_t bytes = 0;
            if (lba != 0) {
                uint32_t run = 1;
                // A run grows while the next logical block lies at the next physical block, up to
                // kMaxRun blocks.
                while (block + run < blocks && run < kMaxRun &&
                       udfread_file_lba(file.get(), uint32_t(block + run)) == lba + run)
                    ++run;
                // The last run is trimmed to the file's end. For example, 3 blocks of a 5000-byte
                // file copy 5000 bytes, not 6144.
                bytes = std::min<uint64_t>(uint64_t(run) * kBlock, entry.size - block * kBlock);
                // The extent is checked against the image's size before seeking.
                if (uint64_t(lba) * kBlock + bytes > imageSize_) {
                    ShowMessage(path_ + ":\nThe file \"" + entry.path +
                                "\" of the image lies beyond the image's end.");
                    return false;
                }
                image.Seek(int64_t(uint64_t(lba) * kBlock), CFile::begin);
                if (out.WriteFrom(image, bytes, buffer) != bytes) {
                    ShowMessage(path_ + ":\nThe image ends inside \"" + entry.path + "\".");
                    return false;
                }
                block += run;
            } else {
                // One block is read through the library, the last one trimmed to the file's end.
                bytes = std::min<uint64_t>(kBlock, entry.size - block * kBlock);
                buffer.resize(kBlock);
                if (udfread_file_seek(file.get(), int64_t(block * kBlock), UDF_SEEK_SET) < 0 ||
                    udfread_file_read(file.get(), buffer.data(), bytes) != ssize_t(bytes)) {
                    ShowMessage(path_ + ":\nThe file \"" + entry.path +
                                "\" of the image cannot be read whole.");
                    return false;
                }
                out.Write(buffer.data(), bytes);
                ++block;
            }
            // On cancellation, the copy stops before Commit.
            if (!report(bytes))
                return false;
        }
        out.Commit();
    } catch (const FileError& e) {
        ShowMessage(e.Path() + ":\n" + e.Description());
        return false;
    }
    return true;
}

int CDiscImageReader::Unpack(const std::string& folder,
                             const std::function<bool(const SEntry&)>& keep,
                             const ProgressCallback& progress) const {
    // The total counts only the files that keep selects (all when keep is empty), so the
    // percentage reaches 100 on the kept files alone. Folders are always created.
    uint64_t total = 0, done = 0;
    for (const SEntry& entry : entries_)
        if (!entry.folder && (!keep || keep(entry)))
            total += entry.size;
    const std::string base = WithTrailingSeparator(folder);
    bool cancelled = false;
    for (const SEntry& entry : entries_) {
        const std::string path = base + entry.path;
        if (entry.folder) {
            if (!CreateFolder(path)) {
                ShowMessage(path + ":\nThis folder cannot be made.");
                return resultError;
            }
        } else if (!keep || keep(entry)) {
            if (!CopyOut(entry, path, progress, done, total, cancelled))
                return cancelled ? resultCancelled : resultError;
        }
    }
    return resultSuccess;
}

}  // namespace vx
