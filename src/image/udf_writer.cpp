#include "image/udf_writer.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>

#include "foundation/file.h"
#include "foundation/utf8.h"

namespace vx {

namespace {

// The layout of an image. Sectors 0-15 are the system area; the volume recognition sequence
// follows at 16; the main and reserve volume descriptor sequences at 32 and 48, the integrity
// sequence at 64; the first anchor at 256. The one physical partition starts at sector 288, a
// multiple both of 3 (the 6144-byte aligned units of stream files) and of 32 (the 64 KiB
// blocks a Blu-ray disc records). The last sector of the image holds the second anchor.
constexpr uint32_t kSector = 2048;
constexpr uint32_t kRecognition = 16;
constexpr uint32_t kMainSequence = 32;
constexpr uint32_t kReserveSequence = 48;
constexpr uint32_t kIntegritySequence = 64;
constexpr uint32_t kAnchor = 256;
constexpr uint32_t kPartitionStart = 288;
// In the physical partition: the metadata file's entry, its mirror's, then the metadata itself
// from the first allocation unit on.
constexpr uint32_t kMetadataFileEntry = 0;
constexpr uint32_t kMirrorFileEntry = 1;
constexpr uint32_t kAllocationUnit = 32;
constexpr uint32_t kAlignedUnit = 3;
// An extent's length field has 30 bits; every extent but a file's last is a whole number of
// sectors.
constexpr uint32_t kMaxExtent = (1u << 30) - kSector;
constexpr uint16_t kDescriptorVersion = 3;
constexpr const char* kBuildRecordFile = "vexilla-build.json";
constexpr uint16_t kUdfRevision = 0x0250;
// Operating system class UNIX, identifier Linux.
constexpr uint8_t kOsClass = 4, kOsIdentifier = 5;

enum TagId : uint16_t {
    tagPrimaryVolume = 1,
    tagAnchor = 2,
    tagImplementationUse = 4,
    tagPartition = 5,
    tagLogicalVolume = 6,
    tagUnallocatedSpace = 7,
    tagTerminating = 8,
    tagIntegrity = 9,
    tagFileSet = 256,
    tagFileIdentifier = 257,
    tagExtendedFileEntry = 266,
};
enum FileType : uint8_t {
    typeDirectory = 4,
    typeFile = 5,
    typeMetadata = 250,
    typeMetadataMirror = 251
};

class Block {
public:
    explicit Block(size_t size) : bytes_(size, 0) {}
    uint8_t* At(size_t offset) { return bytes_.data() + offset; }
    void U8(size_t offset, uint8_t value) { bytes_.at(offset) = value; }
    void U16(size_t offset, uint16_t value) {
        for (int i = 0; i < 2; ++i) bytes_.at(offset + i) = uint8_t(value >> (8 * i));
    }
    void U32(size_t offset, uint32_t value) {
        for (int i = 0; i < 4; ++i) bytes_.at(offset + i) = uint8_t(value >> (8 * i));
    }
    void U64(size_t offset, uint64_t value) {
        for (int i = 0; i < 8; ++i) bytes_.at(offset + i) = uint8_t(value >> (8 * i));
    }
    void Bytes(size_t offset, const std::vector<uint8_t>& value) {
        std::copy(value.begin(), value.end(), bytes_.begin() + ptrdiff_t(offset));
    }
    void Text(size_t offset, const char* text) {
        std::memcpy(bytes_.data() + offset, text, std::strlen(text));
    }
    // A regid: flags, an identifier of 23 bytes and its suffix.
    void EntityId(size_t offset, const char* identifier, const std::vector<uint8_t>& suffix) {
        Text(offset + 1, identifier);
        Bytes(offset + 24, suffix);
    }
    // OSTA Compressed Unicode, the one character set of UDF.
    void CharSpec(size_t offset) { Text(offset + 1, "OSTA Compressed Unicode"); }
    void Timestamp(size_t offset, int64_t seconds);
    // A long_ad: a length, a block and its partition reference number.
    void LongAd(size_t offset, uint32_t length, uint32_t block, uint16_t partition) {
        U32(offset, length);
        U32(offset + 4, block);
        U16(offset + 8, partition);
    }
    // Fills in the tag of a descriptor of size bytes recorded at block location.
    void Tag(size_t offset, uint16_t id, uint32_t location, size_t size);
    const std::vector<uint8_t>& Data() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

void Block::Timestamp(size_t offset, int64_t seconds) {
    std::tm tm{};
    const time_t t = time_t(seconds);
    gmtime_r(&t, &tm);
    // Type 1 (local time) with an offset of zero minutes from UTC.
    U16(offset, 0x1000);
    U16(offset + 2, uint16_t(tm.tm_year + 1900));
    U8(offset + 4, uint8_t(tm.tm_mon + 1));
    U8(offset + 5, uint8_t(tm.tm_mday));
    U8(offset + 6, uint8_t(tm.tm_hour));
    U8(offset + 7, uint8_t(tm.tm_min));
    U8(offset + 8, uint8_t(tm.tm_sec));
}

void Block::Tag(size_t offset, uint16_t id, uint32_t location, size_t size) {
    U16(offset, id);
    U16(offset + 2, kDescriptorVersion);
    U16(offset + 6, 1);  // tag serial number
    U16(offset + 8, UdfCrc(At(offset + 16), size - 16));
    U16(offset + 10, uint16_t(size - 16));
    U32(offset + 12, location);
    uint8_t sum = 0;
    for (size_t i = 0; i < 16; ++i)
        if (i != 4)
            sum = uint8_t(sum + bytes_[offset + i]);
    U8(offset + 4, sum);
}

std::vector<uint8_t> UdfSuffix() {
    return {uint8_t(kUdfRevision & 0xFF), uint8_t(kUdfRevision >> 8), kOsClass, kOsIdentifier};
}
std::vector<uint8_t> DomainSuffix() {
    // The revision, then the domain flags: hard and soft write protection (a pressed or
    // finalised disc is read only).
    return {uint8_t(kUdfRevision & 0xFF), uint8_t(kUdfRevision >> 8), 3};
}
std::vector<uint8_t> ImplementationSuffix() {
    return {kOsClass, kOsIdentifier};
}
constexpr const char* kImplementation = "*Vexilla";

// OSTA compressed Unicode of at most maxBytes bytes (the compression id included): 8 bits a
// character when all fit, else 16 bits (UTF-16, big-endian), cut at a character boundary.
std::vector<uint8_t> CompressedUnicode(const std::string& text, size_t maxBytes) {
    const std::u32string chars = DecodeUtf8(text);
    const bool wide = std::any_of(chars.begin(), chars.end(), [](char32_t c) { return c > 0xFF; });
    std::vector<uint8_t> out{uint8_t(wide ? 16 : 8)};
    for (char32_t c : chars) {
        std::vector<uint8_t> unit;
        if (!wide) {
            unit = {uint8_t(c)};
        } else if (c < 0x10000) {
            unit = {uint8_t(c >> 8), uint8_t(c)};
        } else {
            const char32_t v = c - 0x10000;
            const uint16_t high = uint16_t(0xD800 + (v >> 10)),
                           low = uint16_t(0xDC00 + (v & 0x3FF));
            unit = {uint8_t(high >> 8), uint8_t(high), uint8_t(low >> 8), uint8_t(low)};
        }
        if (out.size() + unit.size() > maxBytes)
            break;
        out.insert(out.end(), unit.begin(), unit.end());
    }
    return out;
}

// What the image holds: folders and files with their times and where they go.
struct Node {
    std::string name;
    std::string path;
    bool isFolder = false;
    uint64_t size = 0;
    int64_t time = 0;  // every time recorded of it (see ImageTimes)
    std::vector<std::unique_ptr<Node>> children;
    // Where it is: the block of its file entry in the metadata partition; a folder's
    // identifiers follow its entry; a file's bytes start at dataBlock of the physical
    // partition.
    uint32_t entryBlock = 0;
    uint32_t dataBlock = 0;
    uint64_t folderBytes = 0;
    uint64_t uniqueId = 0;
};

bool IsStreamFile(const std::string& name) {
    const std::string extension = PathExtension(name);
    return EqualsNoCase(extension, "m2ts") || EqualsNoCase(extension, "ssif");
}

bool Fail(const std::string& text) {
    ShowMessage(text);
    return false;
}

// The times an image records, so that a folder images the same bytes as long as its files are
// the same. Each entry's access, modification, creation and attribute times are all its
// modification time: reading a folder changes the access times of what it holds, and anything
// done to a file (a change of its mode, a link) its change time. SOURCE_DATE_EPOCH, when set
// (reproducible-builds.org), is the latest time recorded and the volume's recording time.
struct ImageTimes {
    std::optional<int64_t> epoch;

    int64_t Of(const struct stat& info) const {
        return epoch ? std::min<int64_t>(info.st_mtime, *epoch) : int64_t(info.st_mtime);
    }
};

// SOURCE_DATE_EPOCH, a count of seconds since 1970-01-01 00:00 UTC; unset or empty, none.
bool ReadSourceDateEpoch(const std::string& source, ImageTimes* times) {
    const char* text = std::getenv("SOURCE_DATE_EPOCH");
    if (text == nullptr || *text == '\0')
        return true;
    // The last second a timestamp's year (at most 9999) holds.
    constexpr int64_t kLatest = 253402300799;
    const char* end = text + std::strlen(text);
    int64_t seconds = 0;
    const auto [stop, error] = std::from_chars(text, end, seconds);
    if (error != std::errc() || stop != end || *text == '-' || seconds > kLatest)
        return Fail("Cannot image " + source + ": SOURCE_DATE_EPOCH is \"" + text +
                    "\", not a count of seconds.");
    times->epoch = seconds;
    return true;
}

// Reads the folder tree under path (folders and regular files; links to files are followed,
// links to folders and other kinds of file refused).
bool ReadTree(Node& node, const ImageTimes& times, int depth) {
    if (depth > 32)
        return Fail("Cannot image " + node.path + ": folders nested too deep.");
    std::error_code error;
    std::vector<std::filesystem::directory_entry> entries;
    for (std::filesystem::directory_iterator it(node.path, error), end; !error && it != end;
         it.increment(error))
        entries.push_back(*it);
    if (error)
        return Fail("Cannot read the folder " + node.path + ": " + error.message() + ".");
    for (const auto& entry : entries) {
        auto child = std::make_unique<Node>();
        child->name = entry.path().filename().string();
        child->path = entry.path().string();
        struct stat linkInfo {};
        struct stat info {};
        if (lstat(child->path.c_str(), &linkInfo) != 0 || stat(child->path.c_str(), &info) != 0)
            return Fail("Cannot read " + child->path + ": " + std::strerror(errno) + ".");
        if (S_ISDIR(info.st_mode) && S_ISLNK(linkInfo.st_mode))
            return Fail("Cannot image " + child->path + ": links to folders are not followed.");
        if (!S_ISDIR(info.st_mode) && !S_ISREG(info.st_mode))
            return Fail("Cannot image " + child->path + ": not a file or a folder.");
        child->isFolder = S_ISDIR(info.st_mode);
        child->size = child->isFolder ? 0 : uint64_t(info.st_size);
        child->time = times.Of(info);
        if (CompressedUnicode(child->name, 256).size() > 255 || child->name.size() > 255)
            return Fail("Cannot image " + child->path + ": the name is too long for UDF.");
        if (child->isFolder && !ReadTree(*child, times, depth + 1))
            return false;
        node.children.push_back(std::move(child));
    }
    std::sort(node.children.begin(), node.children.end(),
              [](const auto& a, const auto& b) { return a->name < b->name; });
    return true;
}

constexpr size_t kFidFixed = 38;
size_t FidSize(size_t nameBytes) {
    return (kFidFixed + nameBytes + 3) & ~size_t(3);
}

uint64_t Blocks(uint64_t bytes) {
    return (bytes + kSector - 1) / kSector;
}
uint64_t RoundUp(uint64_t value, uint64_t unit) {
    return (value + unit - 1) / unit * unit;
}

// The image as planned: every block placed before a byte is written.
class ImagePlan {
public:
    std::unique_ptr<Node> root;
    std::string label;
    ImageTimes times;
    int64_t recordingTime = 0;
    uint32_t metadataBlocks = 0;  // the metadata partition's size, whole allocation units
    uint32_t mirrorStart = 0;     // in the physical partition, after the metadata
    uint32_t partitionLength = 0;
    uint64_t totalSectors = 0;
    uint64_t nextUniqueId = 16;
    uint32_t files = 0, folders = 0;
    uint64_t dataBytes = 0;

    // Places the metadata (entries and identifiers) and the file data.
    bool Place();
    std::vector<uint8_t> Metadata() const;
    Block SystemArea() const;  // sectors 0 to kPartitionStart - 1
    Block MetadataEntry(bool mirror) const;
    Block Anchor(uint32_t location) const;

private:
    uint32_t metadataUsed_ = 0;
    uint64_t dataEnd_ = 0;  // next free block of the physical partition

    void PlaceMetadata(Node& node);
    bool PlaceData(Node& node);
    void WriteFolder(const Node& node, const Node& parent, std::vector<uint8_t>& metadata) const;
    void WriteFileEntry(const Node& node, const Node* parent, std::vector<uint8_t>& metadata) const;
    void VolumeDescriptors(Block& area, uint32_t first) const;
    void IntegrityDescriptor(Block& area) const;
    void MaxTime(const Node& node);
};

void ImagePlan::MaxTime(const Node& node) {
    recordingTime = std::max(recordingTime, node.time);
    for (const auto& child : node.children) MaxTime(*child);
}

void ImagePlan::PlaceMetadata(Node& node) {
    node.entryBlock = metadataUsed_++;
    if (!node.isFolder) {
        node.uniqueId = nextUniqueId++;
        ++files;
        return;
    }
    ++folders;
    node.uniqueId = &node == root.get() ? 0 : nextUniqueId++;
    node.folderBytes = FidSize(0);
    for (const auto& child : node.children)
        node.folderBytes += FidSize(CompressedUnicode(child->name, 256).size());
    metadataUsed_ += uint32_t(Blocks(node.folderBytes));
    for (const auto& child : node.children) PlaceMetadata(*child);
}

bool ImagePlan::PlaceData(Node& node) {
    for (const auto& child : node.children) {
        if (child->isFolder) {
            if (!PlaceData(*child))
                return false;
            continue;
        }
        if (IsStreamFile(child->name))
            dataEnd_ = RoundUp(kPartitionStart + dataEnd_, kAlignedUnit) - kPartitionStart;
        child->dataBlock = uint32_t(dataEnd_);
        dataEnd_ += Blocks(child->size);
        dataBytes += child->size;
        // An extended file entry holds 114 long allocation descriptors.
        if (child->size / kMaxExtent + 1 > (kSector - 216) / 16)
            return Fail("Cannot image " + child->path + ": the file is too large.");
        if (dataEnd_ > 0xFFFF0000u)
            return Fail("The disc is too large for an image.");
    }
    return true;
}

bool ImagePlan::Place() {
    if (times.epoch)
        recordingTime = *times.epoch;
    else
        MaxTime(*root);
    metadataUsed_ = 1;  // the file set descriptor
    PlaceMetadata(*root);
    metadataBlocks = uint32_t(RoundUp(metadataUsed_, kAllocationUnit));
    // The mirror follows the metadata, before the files: readers that find the image's extent
    // from its files' extents then see only zeros between the last file and the closing anchor.
    mirrorStart = kAllocationUnit + metadataBlocks;
    dataEnd_ = mirrorStart + metadataBlocks;
    if (!PlaceData(*root))
        return false;
    // The partition ends where the image, with its last sector for the anchor, is a whole number
    // of 64 KiB blocks.
    totalSectors = RoundUp(kPartitionStart + dataEnd_ + 1, 32);
    partitionLength = uint32_t(totalSectors - 1 - kPartitionStart);
    return true;
}

// A file entry: an extended file entry whose allocation descriptors are long_ads (files in the
// physical partition, folders' identifiers in the metadata partition).
void ImagePlan::WriteFileEntry(const Node& node, const Node* parent,
                               std::vector<uint8_t>& metadata) const {
    Block entry(kSector);
    const uint64_t length = node.isFolder ? node.folderBytes : node.size;
    entry.U16(16 + 4, 4);  // strategy 4: one direct entry
    entry.U16(16 + 8, 1);
    entry.U8(16 + 11, node.isFolder ? typeDirectory : typeFile);
    if (parent) {
        entry.U32(16 + 12, parent->entryBlock);
        entry.U16(16 + 16, 1);  // in the metadata partition
    }
    entry.U16(16 + 18, 1);  // long_ad
    entry.U32(36, 0xFFFFFFFF);
    entry.U32(40, 0xFFFFFFFF);
    // Read (and for folders search) for owner, group and others; nothing may change a disc.
    entry.U32(44, node.isFolder ? 0x14A5 : 0x1084);
    uint16_t links = 1;
    for (const auto& child : node.children) links += child->isFolder ? 1 : 0;
    entry.U16(48, links);
    entry.U64(56, length);
    entry.U64(64, length);
    entry.U64(72, Blocks(length));
    // Access, modification, creation and attribute times.
    for (size_t field : {80, 92, 104, 116}) entry.Timestamp(field, node.time);
    entry.U32(128, 1);  // checkpoint
    entry.EntityId(168, kImplementation, ImplementationSuffix());
    entry.U64(200, node.uniqueId);
    size_t ads = 0;
    const uint32_t start = node.isFolder ? node.entryBlock + 1 : node.dataBlock;
    const uint16_t partition = node.isFolder ? 1 : 0;
    for (uint64_t done = 0; done < length;) {
        const uint32_t extent = uint32_t(std::min<uint64_t>(length - done, kMaxExtent));
        entry.LongAd(216 + ads * 16, extent, uint32_t(start + done / kSector), partition);
        done += extent;
        ++ads;
    }
    entry.U32(212, uint32_t(ads * 16));
    const size_t size = 216 + ads * 16;
    entry.Tag(0, tagExtendedFileEntry, node.entryBlock, size);
    std::copy(entry.Data().begin(), entry.Data().begin() + ptrdiff_t(size),
              metadata.begin() + ptrdiff_t(node.entryBlock) * kSector);
}

void ImagePlan::WriteFolder(const Node& node, const Node& parent,
                            std::vector<uint8_t>& metadata) const {
    WriteFileEntry(node, &node == &parent ? nullptr : &parent, metadata);
    const size_t base = size_t(node.entryBlock + 1) * kSector;
    size_t offset = 0;
    auto identifier = [&](const Node& target, uint8_t characteristics, const std::string& name) {
        const std::vector<uint8_t> bytes =
            name.empty() ? std::vector<uint8_t>{} : CompressedUnicode(name, 256);
        const size_t size = FidSize(bytes.size());
        Block fid(size);
        fid.U16(16, 1);  // file version
        fid.U8(18, characteristics);
        fid.U8(19, uint8_t(bytes.size()));
        fid.LongAd(20, kSector, target.entryBlock, 1);
        // The long_ad's implementation use: flags, then the low 32 bits of the unique ID.
        fid.U32(20 + 12, uint32_t(target.uniqueId));
        fid.Bytes(kFidFixed, bytes);
        fid.Tag(0, tagFileIdentifier, uint32_t(node.entryBlock + 1 + offset / kSector), size);
        std::copy(fid.Data().begin(), fid.Data().end(),
                  metadata.begin() + ptrdiff_t(base + offset));
        offset += size;
    };
    identifier(parent, 0x0A, "");  // the parent folder: a folder, the parent
    for (const auto& child : node.children)
        identifier(*child, child->isFolder ? 0x02 : 0x00, child->name);
    for (const auto& child : node.children) {
        if (child->isFolder)
            WriteFolder(*child, node, metadata);
        else
            WriteFileEntry(*child, nullptr, metadata);
    }
}

std::vector<uint8_t> ImagePlan::Metadata() const {
    std::vector<uint8_t> metadata(size_t(metadataBlocks) * kSector, 0);
    Block set(512);
    set.Timestamp(16, recordingTime);
    set.U16(28, 3);
    set.U16(30, 3);
    set.U32(32, 1);
    set.U32(36, 1);
    set.CharSpec(48);
    set.Bytes(112, MakeDString(label, 128));
    set.CharSpec(240);
    set.Bytes(304, MakeDString(label, 32));
    set.LongAd(400, kSector, root->entryBlock, 1);
    set.EntityId(416, "*OSTA UDF Compliant", DomainSuffix());
    set.Tag(0, tagFileSet, 0, 512);
    std::copy(set.Data().begin(), set.Data().end(), metadata.begin());
    WriteFolder(*root, *root, metadata);
    return metadata;
}

// The metadata file (or its mirror): an entry in the physical partition whose extents hold
// the metadata partition's blocks.
Block ImagePlan::MetadataEntry(bool mirror) const {
    Block entry(kSector);
    const uint64_t length = uint64_t(metadataBlocks) * kSector;
    entry.U16(16 + 4, 4);
    entry.U16(16 + 8, 1);
    entry.U8(16 + 11, mirror ? typeMetadataMirror : typeMetadata);
    entry.U16(16 + 18, 0);  // short_ad
    entry.U32(36, 0xFFFFFFFF);
    entry.U32(40, 0xFFFFFFFF);
    entry.U16(48, 1);
    entry.U64(56, length);
    entry.U64(64, length);
    entry.U64(72, metadataBlocks);
    for (size_t t = 80; t <= 116; t += 12) entry.Timestamp(t, recordingTime);
    entry.U32(128, 1);
    entry.EntityId(168, kImplementation, ImplementationSuffix());
    const uint32_t start = mirror ? mirrorStart : kAllocationUnit;
    size_t ads = 0;
    for (uint64_t done = 0; done < length; ++ads) {
        const uint32_t extent = uint32_t(std::min<uint64_t>(length - done, kMaxExtent));
        entry.U32(216 + ads * 8, extent);
        entry.U32(216 + ads * 8 + 4, uint32_t(start + done / kSector));
        done += extent;
    }
    entry.U32(212, uint32_t(ads * 8));
    entry.Tag(0, tagExtendedFileEntry, mirror ? kMirrorFileEntry : kMetadataFileEntry,
              216 + ads * 8);
    return entry;
}

Block ImagePlan::Anchor(uint32_t location) const {
    Block anchor(kSector);
    anchor.U32(16, 16 * kSector);  // main volume descriptor sequence: 16 sectors
    anchor.U32(20, kMainSequence);
    anchor.U32(24, 16 * kSector);
    anchor.U32(28, kReserveSequence);
    anchor.Tag(0, tagAnchor, location, 512);
    return anchor;
}

void ImagePlan::VolumeDescriptors(Block& area, uint32_t first) const {
    const std::vector<uint8_t> implementation = ImplementationSuffix();
    uint32_t sequence = 0;
    auto at = [&](uint32_t index) { return size_t(first + index) * kSector; };

    size_t o = at(0);
    area.U32(o + 16, sequence++);
    area.Bytes(o + 24, MakeDString(label, 32));
    area.U16(o + 56, 1);
    area.U16(o + 58, 1);
    area.U16(o + 60, 2);  // interchange level 2: one volume
    area.U16(o + 62, 3);
    area.U32(o + 64, 1);
    area.U32(o + 68, 1);
    // The volume set identifier starts with 16 characters that tell this disc from others.
    char unique[17];
    std::snprintf(unique, sizeof unique, "%016llX",
                  static_cast<unsigned long long>(recordingTime) ^ (uint64_t(dataBytes) << 20));
    area.Bytes(o + 72, MakeDString(std::string(unique) + " " + label, 128));
    area.CharSpec(o + 200);
    area.CharSpec(o + 264);
    area.Timestamp(o + 376, recordingTime);
    area.EntityId(o + 388, kImplementation, implementation);
    area.Tag(o, tagPrimaryVolume, first + 0, 512);

    o = at(1);
    area.U32(o + 16, sequence++);
    area.EntityId(o + 20, "*UDF LV Info", UdfSuffix());
    area.CharSpec(o + 52);
    area.Bytes(o + 116, MakeDString(label, 128));
    area.EntityId(o + 352, kImplementation, implementation);
    area.Tag(o, tagImplementationUse, first + 1, 512);

    o = at(2);
    area.U32(o + 16, sequence++);
    area.U16(o + 20, 1);  // allocated
    area.U16(o + 22, 0);  // partition number
    area.EntityId(o + 24, "+NSR03", {});
    area.U32(o + 184, 1);  // read only
    area.U32(o + 188, kPartitionStart);
    area.U32(o + 192, partitionLength);
    area.EntityId(o + 196, kImplementation, implementation);
    area.Tag(o, tagPartition, first + 2, 512);

    o = at(3);
    area.U32(o + 16, sequence++);
    area.CharSpec(o + 20);
    area.Bytes(o + 84, MakeDString(label, 128));
    area.U32(o + 212, kSector);
    area.EntityId(o + 216, "*OSTA UDF Compliant", DomainSuffix());
    area.LongAd(o + 248, kSector, 0, 1);  // the file set descriptor
    area.U32(o + 264, 6 + 64);
    area.U32(o + 268, 2);
    area.EntityId(o + 272, kImplementation, implementation);
    area.U32(o + 432, 2 * kSector);
    area.U32(o + 436, kIntegritySequence);
    // Map 0: the physical partition. Map 1: the metadata partition over it.
    size_t m = o + 440;
    area.U8(m, 1);
    area.U8(m + 1, 6);
    area.U16(m + 2, 1);
    area.U16(m + 4, 0);
    m += 6;
    area.U8(m, 2);
    area.U8(m + 1, 64);
    area.EntityId(m + 4, "*UDF Metadata Partition", UdfSuffix());
    area.U16(m + 36, 1);
    area.U16(m + 38, 0);
    area.U32(m + 40, kMetadataFileEntry);
    area.U32(m + 44, kMirrorFileEntry);
    area.U32(m + 48, 0xFFFFFFFF);  // no bitmap: the partition is read only
    area.U32(m + 52, kAllocationUnit);
    area.U16(m + 56, kAllocationUnit);
    area.U8(m + 58, 1);  // the mirror is a copy of its own
    area.Tag(o, tagLogicalVolume, first + 3, 440 + 70);

    o = at(4);
    area.U32(o + 16, sequence++);
    area.Tag(o, tagUnallocatedSpace, first + 4, 24);

    o = at(5);
    area.Tag(o, tagTerminating, first + 5, 512);
}

void ImagePlan::IntegrityDescriptor(Block& area) const {
    const size_t o = size_t(kIntegritySequence) * kSector;
    area.Timestamp(o + 16, recordingTime);
    area.U32(o + 28, 1);  // closed
    area.U64(o + 40, nextUniqueId);
    area.U32(o + 72, 2);
    area.U32(o + 76, 46);
    area.U32(o + 80, 0);  // free space of each partition
    area.U32(o + 84, 0);
    area.U32(o + 88, partitionLength);
    area.U32(o + 92, metadataBlocks);
    const size_t use = o + 96;
    area.EntityId(use, kImplementation, ImplementationSuffix());
    area.U32(use + 32, files);
    area.U32(use + 36, folders);
    area.U16(use + 40, kUdfRevision);
    area.U16(use + 42, kUdfRevision);
    area.U16(use + 44, kUdfRevision);
    area.Tag(o, tagIntegrity, kIntegritySequence, 96 + 46);
    area.Tag(o + kSector, tagTerminating, kIntegritySequence + 1, 512);
}

Block ImagePlan::SystemArea() const {
    Block area(size_t(kPartitionStart) * kSector);
    const char* recognition[] = {"BEA01", "NSR03", "TEA01"};
    for (uint32_t i = 0; i < 3; ++i) {
        const size_t o = size_t(kRecognition + i) * kSector;
        area.Text(o + 1, recognition[i]);
        area.U8(o + 6, 1);
    }
    VolumeDescriptors(area, kMainSequence);
    VolumeDescriptors(area, kReserveSequence);
    IntegrityDescriptor(area);
    const Block anchor = Anchor(kAnchor);
    std::copy(anchor.Data().begin(), anchor.Data().end(), area.At(size_t(kAnchor) * kSector));
    return area;
}

// The root folder of the disc and the folders of it that go onto the image.
bool FindDiscRoot(const std::string& source, std::string* root) {
    std::error_code error;
    std::filesystem::path path = std::filesystem::absolute(source, error).lexically_normal();
    if (path.has_filename() == false)
        path = path.parent_path();
    if (!FolderExists(path.string()))
        return Fail("Cannot image " + source + ": no such folder.");
    if (EqualsNoCase(path.filename().string(), "BDMV"))
        path = path.parent_path();
    if (FindInFolderNoCase(path.string(), "BDMV", true).empty())
        return Fail("Cannot image " + source + ": neither a BDMV folder nor a folder holding one.");
    *root = path.string();
    return true;
}

// Writes zeros up to the byte position target.
void Pad(CAtomicFile& file, uint64_t target) {
    static const std::vector<uint8_t> zeros(1 << 16, 0);
    while (file.GetLength() < target)
        file.Write(zeros.data(),
                   size_t(std::min<uint64_t>(zeros.size(), target - file.GetLength())));
}

class ImageWriter {
public:
    ImageWriter(const ImagePlan& plan, const ProgressCallback& progress)
        : plan_(plan), progress_(progress), buffer_(4 << 20) {}
    // Returns false when cancelled; raises FileError.
    bool Write(CAtomicFile& file);

private:
    bool WriteFiles(CAtomicFile& file, const Node& node);
    bool Report(CAtomicFile& file);

    const ImagePlan& plan_;
    const ProgressCallback& progress_;
    std::vector<uint8_t> buffer_;
    int percent_ = -1;
};

bool ImageWriter::Report(CAtomicFile& file) {
    const int percent = int(file.GetLength() * 100 / (plan_.totalSectors * kSector));
    if (percent == percent_)
        return true;
    percent_ = percent;
    return progress_.Percent(percent);
}

bool ImageWriter::WriteFiles(CAtomicFile& file, const Node& node) {
    for (const auto& child : node.children) {
        if (child->isFolder) {
            if (!WriteFiles(file, *child))
                return false;
            continue;
        }
        Pad(file, (uint64_t(kPartitionStart) + child->dataBlock) * kSector);
        CFile input;
        input.OpenOrRaise(child->path, CFile::modeRead);
        // In steps, so that progress is told and a cancel is heard.
        constexpr uint64_t kStep = 64 << 20;
        for (uint64_t done = 0; done < child->size;) {
            const uint64_t step = std::min(kStep, child->size - done);
            const uint64_t copied = file.WriteFrom(input, step, buffer_);
            done += copied;
            if (copied < step)
                throw FileError(child->path, EIO, "the file shrank while it was imaged");
            if (!Report(file))
                return false;
        }
        uint8_t more;
        if (input.Read(&more, 1) != 0)
            throw FileError(child->path, EIO, "the file grew while it was imaged");
    }
    return true;
}

bool ImageWriter::Write(CAtomicFile& file) {
    const Block area = plan_.SystemArea();
    file.Write(area.Data().data(), area.Data().size());
    const uint64_t partition = uint64_t(kPartitionStart) * kSector;
    const Block entry = plan_.MetadataEntry(false), mirror = plan_.MetadataEntry(true);
    file.Write(entry.Data().data(), kSector);
    file.Write(mirror.Data().data(), kSector);
    const std::vector<uint8_t> metadata = plan_.Metadata();
    Pad(file, partition + uint64_t(kAllocationUnit) * kSector);
    file.Write(metadata.data(), metadata.size());
    file.Write(metadata.data(), metadata.size());
    if (!Report(file) || !WriteFiles(file, *plan_.root))
        return false;
    Pad(file, (plan_.totalSectors - 1) * kSector);
    const Block anchor = plan_.Anchor(uint32_t(plan_.totalSectors - 1));
    file.Write(anchor.Data().data(), anchor.Data().size());
    return Report(file);
}

}  // namespace

uint16_t UdfCrc(const uint8_t* data, size_t size) {
    uint16_t crc = 0;
    for (size_t i = 0; i < size; ++i) {
        crc ^= uint16_t(data[i]) << 8;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? uint16_t((crc << 1) ^ 0x1021) : uint16_t(crc << 1);
    }
    return crc;
}

std::vector<uint8_t> MakeDString(const std::string& text, size_t fieldSize) {
    std::vector<uint8_t> field(fieldSize, 0);
    if (text.empty() || fieldSize < 2)
        return field;
    const std::vector<uint8_t> chars = CompressedUnicode(text, fieldSize - 1);
    std::copy(chars.begin(), chars.end(), field.begin());
    field.back() = uint8_t(chars.size());
    return field;
}

std::vector<std::string> DiscsThatHold(uint64_t bytes) {
    std::vector<std::string> names;
    for (const DiscCapacity& disc : kDiscCapacities)
        if (bytes <= disc.bytes)
            names.push_back(disc.name);
    return names;
}

bool CheckImageDestination(const std::string& image) {
    const std::string kind = SpecialFileKind(image);
    return kind.empty() || Fail("Cannot write the image " + image + ": this is " + kind +
                                ", not a regular file: nothing was written.");
}

bool MakeFolderBesideImage(const std::string& image, CTemporaryFolder& folder) {
    const std::string parent = PathFolder(std::filesystem::absolute(image).string());
    const std::string prefix = "." + PathFileName(image) + ".vexilla-";
    if (!CheckImageDestination(image))
        return false;
    CTemporaryFolder::RemoveStale(parent, prefix);
    return folder.MakeLockedIn(parent, prefix);
}

int WriteDiscImage(const DiscImageOptions& options, const ProgressCallback& progress,
                   DiscImageResult* result) {
    ImagePlan plan;
    plan.root = std::make_unique<Node>();
    if (!FindDiscRoot(options.source, &plan.root->path))
        return resultError;
    const std::string destination =
        std::filesystem::absolute(options.destination).lexically_normal().string();
    if (destination.rfind(plan.root->path + "/", 0) == 0) {
        ShowMessage("Cannot image " + options.source + " into " + options.destination +
                    ": the image may not lie inside the disc.");
        return resultError;
    }
    if (!CheckImageDestination(options.destination) ||
        !ReadSourceDateEpoch(options.source, &plan.times))
        return resultError;
    plan.label = options.label.empty() ? PathFileName(plan.root->path) : options.label;
    struct stat info {};
    if (stat(plan.root->path.c_str(), &info) != 0) {
        ShowMessage("Cannot read " + plan.root->path + ": " + std::strerror(errno) + ".");
        return resultError;
    }
    plan.root->isFolder = true;
    plan.root->time = plan.times.Of(info);
    // A disc carries its BDMV folder and, beside it, its certificates and copy protection; and
    // the record of the build that wrote it (vexilla-build.json, which players ignore), so that
    // a build from the image knows which files its earlier build wrote.
    Node all;
    all.path = plan.root->path;
    if (!ReadTree(all, plan.times, 0))
        return resultError;
    for (auto& child : all.children)
        if ((child->isFolder &&
             (EqualsNoCase(child->name, "BDMV") || EqualsNoCase(child->name, "CERTIFICATE") ||
              EqualsNoCase(child->name, "AACS"))) ||
            (!child->isFolder && child->name == kBuildRecordFile))
            plan.root->children.push_back(std::move(child));
    if (!plan.Place())
        return resultError;
    const uint64_t bytes = plan.totalSectors * kSector;
    const DiscCapacity& largest = kDiscCapacities[std::size(kDiscCapacities) - 1];
    if (bytes > largest.bytes) {
        ShowMessage("Cannot image " + options.source + ": the image would take " +
                    std::to_string(bytes) + " bytes, more than a " + largest.name + " holds (" +
                    std::to_string(largest.bytes) + ").");
        return resultError;
    }
    try {
        // Taking the lock removes what a run killed while it wrote this image left; it is held
        // until the image is in place or gone.
        COutputLock lock;
        lock.Take(options.destination);
        CAtomicFile file;
        file.Open(options.destination, lock);
        if (!ImageWriter(plan, progress).Write(file)) {
            file.Discard();
            return resultCancelled;
        }
        file.Commit();
    } catch (const FileError& error) {
        ShowMessage("Cannot write the image " + options.destination + ": " + error.Path() + ": " +
                    error.Description() + ".");
        return resultError;
    }
    if (result) {
        result->bytes = bytes;
        result->label = plan.label;
    }
    return resultSuccess;
}

}  // namespace vx
