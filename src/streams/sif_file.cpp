/*
 * Writes and reads the stream information files that cache a stream's analysis: a fixed
 * little-endian header, the parser's record, then a table of AU records for PG, IG and TrueHD
 * streams. CSifWriter creates a temporary file beside the final name, which comes from the
 * stream's device and inode inside a private cache folder. Begin writes a provisional head,
 * AppendAu buffers records that Flush writes, and Finish rewrites the head with the final counts
 * and renames the file into place. ReadSifFile checks the header, the stream's modification time,
 * the offsets and the AU bounds before trusting a file. For streams without a table, GetAu works
 * out each AU from the header alone.
 */
#include "streams/sif_file.h"

#include <sys/stat.h>

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "streams/coding_types.h"

namespace vx {

namespace {

// Appended AU records are written in blocks of about this size.
constexpr size_t kAuFlushSize = 64 * 1024;
// An AU duration beyond this (ms) cannot come from an analysed stream.
constexpr double kMaxAuDuration = 1.0e6;

// Converts units of unitMs milliseconds to 90 kHz ticks after the stream start: 3 units of 32 ms
// give 3 * 32 * 90 = 8640 ticks plus kStreamStartTicks.
uint32_t Ticks(uint64_t units, double unitMs) {
    return uint32_t(uint64_t(double(units) * unitMs * 90.0) + kStreamStartTicks);
}

}  // namespace

// The field order and widths must match Read exactly, since the head size is measured from these
// bytes.
void SIF_HEADER::Write(LeWriter& out) const {
    out.Bytes(Magic, 4);
    out.U32(Reserved1);
    out.U8(StreamCodingType);
    out.U32(NumberOfAus);
    out.F64(AuDuration);
    out.U32(BitRate);
    out.U32(ExtBitRate);
    out.U32(Reserved2);
    out.U32(FirstAuOffset);
    out.U32(AuTableOffset);
    out.U64(DataLength);
    out.U64(uint64_t(ModificationTime));
}

void SIF_HEADER::Read(LeReader& in) {
    // Checks that a whole header remains before any field is read.
    in.Need(kSize);
    in.Bytes(Magic, 4);
    Reserved1 = in.U32();
    StreamCodingType = in.U8();
    NumberOfAus = in.U32();
    AuDuration = in.F64();
    BitRate = in.U32();
    ExtBitRate = in.U32();
    Reserved2 = in.U32();
    FirstAuOffset = in.U32();
    AuTableOffset = in.U32();
    DataLength = in.U64();
    ModificationTime = int64_t(in.U64());
}

bool SIF_HEADER::HasMagic() const {
    return std::memcmp(Magic, kMagic, 4) == 0;
}

// A header without AUs or without data bytes is never usable, so a parse that finds no whole AU
// must fail rather than write one.
bool SIF_HEADER::IsUsable() const {
    return HasMagic() && NumberOfAus != 0 && DataLength != 0;
}

Json SIF_HEADER::ToJson() const {
    Json j;
    j["Magic"] = std::string(Magic, 4);
    j["StreamCodingType"] = StreamCodingType;
    j["NumberOfAus"] = NumberOfAus;
    j["AuDuration"] = AuDuration;
    j["BitRate"] = BitRate;
    j["ExtBitRate"] = ExtBitRate;
    j["FirstAuOffset"] = FirstAuOffset;
    j["AuTableOffset"] = AuTableOffset;
    j["DataLength"] = DataLength;
    j["ModificationTime"] = ModificationTime;
    return j;
}

void SIF_AU::Write(LeWriter& out) const {
    out.U32(Size);
    out.U64(Offset);
    out.U32(Flags);
    out.U32(Dts);
    out.U32(Pts);
    out.U32(Reserved);
}

void SIF_AU::Read(LeReader& in) {
    in.Need(kSize);
    Size = in.U32();
    Offset = in.U64();
    Flags = in.U32();
    Dts = in.U32();
    Pts = in.U32();
    Reserved = in.U32();
}

bool ReadStreamFileStatus(const std::string& path, StreamFileStatus& status) {
    struct stat st;
    // Only a regular file qualifies, so a FIFO or device is refused here as well.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    // Kept in nanoseconds, so any rewrite of the stream after its analysis makes the cached file
    // stale.
    status.ModificationTime = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    status.Length = uint64_t(st.st_size);
    return true;
}

namespace {

// A folder of the user's own: made when missing, not a symbolic link, not open to others.
bool PrivateFolder(const std::string& path) {
    std::error_code ec;
    // Errors are ignored here; the lstat below decides whether the folder can be used.
    std::filesystem::create_directories(path, ec);
    struct stat st;
    // lstat does not follow a symbolic link, so a link to a folder fails S_ISDIR; the folder must
    // also belong to the current user.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return false;
    // Group and other permission bits are removed when present; a chmod that fails rejects the
    // folder.
    return (st.st_mode & 077) == 0 || ::chmod(path.c_str(), 0700) == 0;
}

}  // namespace

std::string StreamInfoFolder() {
    std::vector<std::string> candidates;
    const char* cache = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    if (cache && cache[0] == '/')
        candidates.push_back(std::string(cache) + "/vexilla/streams");
    if (home && home[0] == '/')
        candidates.push_back(std::string(home) + "/.cache/vexilla/streams");
    candidates.push_back(WithTrailingSeparator(TempFolder()) + "vexilla-" +
                         std::to_string(::getuid()) + "/streams");
    // Both the parent folder and the streams folder must pass, and the first candidate that does
    // is used; none leaves the name empty, which makes SifPathOf and Create fail.
    for (const std::string& folder : candidates)
        if (PrivateFolder(PathFolder(folder)) && PrivateFolder(folder))
            return folder;
    return {};
}

// The name comes from device and inode, so hard links to one stream share one file; device 0x803
// and inode 0x1a2b give "803-1a2b.dsi".
std::string SifPathOf(const std::string& streamPath) {
    struct stat st;
    if (::stat(streamPath.c_str(), &st) != 0)
        return {};
    const std::string folder = StreamInfoFolder();
    if (folder.empty())
        return {};
    char name[64];
    std::snprintf(name, sizeof name, "%llx-%llx.dsi", static_cast<unsigned long long>(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    return WithTrailingSeparator(folder) + name;
}

CSifWriter::~CSifWriter() {
    file_.Close();
    // After a successful Finish path_ equals finalPath_, and the finished file is kept.
    if (!path_.empty() && path_ != finalPath_)
        ::unlink(path_.c_str());  // a file that was never finished
}

bool CSifWriter::Create(const std::string& streamPath) {
    Close();
    path_.clear();
    finalPath_ = SifPathOf(streamPath);
    if (finalPath_.empty())
        return false;
    // A name of the writer's own beside the final one, in a folder of the user's own.
    std::string temporary = finalPath_ + ".XXXXXX";
    // mkstemp fills in the X's with a unique suffix and creates the file exclusively; the
    // descriptor is closed because CFile opens the file by name.
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        return false;
    ::close(fd);
    if (!file_.Open(temporary, CFile::modeWrite)) {
        ::unlink(temporary.c_str());
        return false;
    }
    path_ = temporary;
    return true;
}

// AuTableOffset is set to the combined size of header and record, which is where the AU table
// starts.
std::vector<uint8_t> CSifWriter::HeadBytes() const {
    LeWriter record;
    if (data_)
        data_->Write(record);
    SIF_HEADER header = header_;
    header.AuTableOffset = uint32_t(SIF_HEADER::kSize + record.Position());
    LeWriter out;
    header.Write(out);
    out.Bytes(record.Buffer().data(), record.Position());
    return out.Take();
}

void CSifWriter::Begin(std::unique_ptr<CSifData> data, int64_t modificationTime) {
    if (path_.empty())
        throw FileError("", EINVAL);
    // Reopening truncates whatever an earlier attempt wrote.
    file_.OpenOrRaise(path_, CFile::modeWrite);
    header_ = SIF_HEADER{};
    header_.ModificationTime = modificationTime;
    data_ = std::move(data);
    pending_.Clear();
    // Writing the head now, with zero counts, reserves its room; appended AU records follow it,
    // and Finish overwrites it in place.
    std::vector<uint8_t> head = HeadBytes();
    headSize_ = head.size();
    header_.AuTableOffset = uint32_t(headSize_);
    file_.Write(head.data(), head.size());
}

// Call only between Begin and Finish; the count and data length grow with each record, and the
// records reach the file in blocks of about 64 KiB.
void CSifWriter::AppendAu(const SIF_AU& au) {
    au.Write(pending_);
    ++header_.NumberOfAus;
    header_.DataLength += au.Size;
    if (pending_.Position() >= kAuFlushSize)
        Flush();
}

void CSifWriter::Flush() {
    if (pending_.Position() == 0)
        return;
    file_.Write(pending_.Buffer().data(), pending_.Position());
    pending_.Clear();
}

void CSifWriter::Finish() {
    if (!file_.IsOpen())
        throw FileError(path_, EBADF);
    Flush();
    std::vector<uint8_t> head = HeadBytes();
    // The bytes of AU records that follow the head.
    uint64_t tableBytes = file_.GetPosition() - headSize_;
    if (head.size() != headSize_) {
        // The record grew or shrank: the AU table would have to move. Only a stream without a
        // table may change its record's size.
        if (tableBytes != 0)
            throw FileError(path_, EINVAL);
        // Reopening truncates the file, so the head of the new size is written alone.
        file_.OpenOrRaise(path_, CFile::modeWrite);
        headSize_ = head.size();
    } else {
        // With an unchanged size the head is overwritten in place at byte 0, keeping the AU table
        // behind it.
        file_.Seek(0, CFile::begin);
    }
    header_.AuTableOffset = uint32_t(headSize_);
    file_.Write(head.data(), head.size());
    file_.Close();
    // rename replaces any earlier file under the final name in one step.
    if (path_ != finalPath_) {
        if (::rename(path_.c_str(), finalPath_.c_str()) != 0)
            throw FileError(finalPath_, errno);
        path_ = finalPath_;
    }
}

// Deletes whichever file path_ names: the temporary one, or the final one once Finish has renamed
// it.
void CSifWriter::Discard() {
    file_.Close();
    pending_.Clear();
    if (!path_.empty())
        DeleteFile(path_);
}

void CSifWriter::Close() {
    file_.Close();
    pending_.Clear();
}

// Only these types keep a table; GetAu computes the AUs of all other types.
bool HasAuTable(uint8_t codingType) {
    return IsGraphicsType(codingType) || codingType == coding::kTrueHd;
}

bool CStreamInfo::GetAu(uint32_t n, SIF_AU& au) const {
    if (n >= Header.NumberOfAus)
        return false;
    au = SIF_AU{};
    switch (Header.StreamCodingType) {
        case coding::kLpcm: {
            // 5 ms of samples per AU.
            uint32_t size = Header.BitRate / 8 / 200;
            if (size == 0)
                return false;
            au.Size = size;
            au.Offset = Header.FirstAuOffset + uint64_t(n) * size;
            // 5 ms is 450 ticks at 90 kHz.
            au.Pts = au.Dts = uint32_t(uint64_t(n) * 5 * 90 + kStreamStartTicks);
            return true;
        }
        case coding::kAc3:
        case coding::kEac3Secondary: {
            // Every AU has the same size: the data length divided by the AU count.
            uint64_t size = Header.DataLength / Header.NumberOfAus;
            if (size == 0 || size > UINT32_MAX)
                return false;
            au.Size = uint32_t(size);
            au.Offset = Header.FirstAuOffset + uint64_t(n) * size;
            au.Pts = au.Dts = Ticks(n, Header.AuDuration);
            return true;
        }
        case coding::kEac3: {
            // AC-3 and E-AC-3 frames alternate; both frame sizes follow from their bit rates
            // (a 32 ms frame of r bit/s holds r / 250 bytes).
            uint32_t ac3Size = Header.BitRate / 250;
            uint32_t eac3Size = Header.ExtBitRate / 250;
            if (ac3Size == 0 || eac3Size == 0)
                return false;
            uint64_t pairStart = Header.FirstAuOffset + uint64_t(n / 2) * (ac3Size + eac3Size);
            bool extension = (n & 1) != 0;
            au.Size = extension ? eac3Size : ac3Size;
            au.Offset = extension ? pairStart + ac3Size : pairStart;
            au.Flags = extension ? 1 : 0;
            au.Pts = au.Dts = Ticks(n / 2, Header.AuDuration);
            return true;
        }
        case coding::kPg:
        case coding::kIg:
        case coding::kTrueHd:
            // A table shorter than the header's count fails instead of reading past its end.
            if (n >= AuTable.size())
                return false;
            au = AuTable[n];
            return true;
        default:
            return false;
    }
}

namespace {

// Every table record is checked; for computed AUs only the last one, since their offsets grow with
// n.
bool AusInsideStream(const CStreamInfo& info, uint64_t streamLength) {
    if (HasAuTable(info.CodingType())) {
        for (const SIF_AU& au : info.AuTable)
            if (au.Offset > streamLength || au.Size > streamLength - au.Offset)
                return false;
        return true;
    }
    SIF_AU first, last;
    if (!info.GetAu(0, first) || !info.GetAu(info.AuCount() - 1, last))
        return false;
    return last.Offset <= streamLength && last.Size <= streamLength - last.Offset;
}

}  // namespace

SifReadStatus ReadSifFile(const std::string& sifPath, const StreamFileStatus& stream,
                          const SifDataFactory& factory, CStreamInfo& info) {
    std::vector<uint8_t> bytes;
    try {
        bytes = ReadWholeFile(sifPath);
    } catch (const FileError&) {
        return SifReadStatus::cannotOpen;
    }
    // Reset first, so a failed read leaves no data of an earlier stream.
    info = CStreamInfo{};
    info.SifPath = sifPath;
    SIF_HEADER& header = info.Header;
    try {
        LeReader in(bytes.data(), bytes.size());
        header.Read(in);
        if (!header.IsUsable())
            return SifReadStatus::invalid;
        // A stale file is valid but outdated: the stream changed after its analysis.
        if (header.ModificationTime != stream.ModificationTime)
            return SifReadStatus::stale;
        // The record fills the bytes between the header's end and AuTableOffset, so the offset
        // must lie between them.
        if (header.AuTableOffset < SIF_HEADER::kSize || header.AuTableOffset > bytes.size())
            return SifReadStatus::invalid;
        if (!std::isfinite(header.AuDuration) || header.AuDuration < 0 ||
            header.AuDuration > kMaxAuDuration)
            return SifReadStatus::invalid;
        // The factory picks the record type from the coding type; a type that no parser produces
        // makes the file invalid.
        info.Data = factory ? factory(header.StreamCodingType) : nullptr;
        if (!info.Data)
            return SifReadStatus::invalid;
        LeReader record(bytes.data() + SIF_HEADER::kSize, header.AuTableOffset - SIF_HEADER::kSize);
        info.Data->Read(record);
        if (HasAuTable(header.StreamCodingType)) {
            size_t tableSize = bytes.size() - header.AuTableOffset;
            // Records may be wider than SIF_AU::kSize (28 bytes); 100 AUs in 3200 bytes give a
            // stride of 32, and the last 4 bytes of each record are skipped.
            size_t stride = tableSize / header.NumberOfAus;
            if (stride < SIF_AU::kSize)
                return SifReadStatus::invalid;
            info.AuTable.resize(header.NumberOfAus);
            for (uint32_t n = 0; n < header.NumberOfAus; ++n) {
                LeReader at(bytes.data() + header.AuTableOffset + size_t(n) * stride, stride);
                info.AuTable[n].Read(at);
            }
        }
    } catch (const ParseError&) {
        return SifReadStatus::invalid;
    }
    // AUs that reach past the stream's current length make the file invalid.
    if (!AusInsideStream(info, stream.Length))
        return SifReadStatus::invalid;
    return SifReadStatus::ok;
}

}  // namespace vx
