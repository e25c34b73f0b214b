#pragma once
// Reading UDF disc images (the .iso files of Blu-ray discs) through libudfread, the reader
// libbluray itself uses, with bounds of our own around it: an image is a file from anywhere, so
// its names are checked before they become paths, its tree is limited in depth and size, and
// every extent a file claims must lie inside the image.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "foundation/messages.h"

struct udfread;

namespace vx {

// Whether path names a regular file (or a link to one): what a disc source names when it is an
// image rather than a folder.
bool IsDiscImageFile(const std::string& path);

class CDiscImageReader {
public:
    // Limits on what an image may hold: real discs hold a few thousand files, a few folders
    // deep.
    static constexpr size_t kMaxEntries = 200000;
    static constexpr int kMaxDepth = 32;

    struct SEntry {
        std::string path;  // relative to the image's root, '/'-separated: "BDMV/index.bdmv"
        uint64_t size = 0;
        bool folder = false;
    };

    CDiscImageReader() = default;
    ~CDiscImageReader();
    CDiscImageReader(const CDiscImageReader&) = delete;
    CDiscImageReader& operator=(const CDiscImageReader&) = delete;

    // Opens the image and lists its tree; false with the reason in *error when the file is not a
    // UDF image or its tree breaks a bound.
    bool Open(const std::string& path, std::string* error);
    // The volume label, "" when the image has none.
    const std::string& Label() const { return label_; }
    // Every folder and file, each folder before what it holds.
    const std::vector<SEntry>& Entries() const { return entries_; }
    // The entry with this path (letter case kept), or null.
    const SEntry* Find(const std::string& path) const;

    // Reads a whole file of at most limit bytes; false with the reason in *error.
    bool ReadFile(const SEntry& entry, uint64_t limit, std::vector<uint8_t>& data,
                  std::string* error) const;
    // Copies the folders and the files keep accepts (all when keep is empty) into folder, which
    // must exist. Returns resultSuccess, resultCancelled when progress said stop, or
    // resultError with the reason shown. What was copied stays; the caller owns the folder.
    int Unpack(const std::string& folder, const std::function<bool(const SEntry&)>& keep,
               const ProgressCallback& progress) const;

private:
    bool List(const std::string& folder, int depth, std::string* error);
    // Copies one file's bytes from the image into the file at path.
    bool CopyOut(const SEntry& entry, const std::string& path, const ProgressCallback& progress,
                 uint64_t& done, uint64_t total, bool& cancelled) const;

    udfread* udf_ = nullptr;
    std::string path_;
    uint64_t imageSize_ = 0;
    std::string label_;
    std::vector<SEntry> entries_;
    uint64_t listedBytes_ = 0;  // the sizes of the files listed so far
};

}  // namespace vx
