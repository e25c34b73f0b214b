/*
 * Reads, rebuilds and describes the movie object file. Parse walks the fixed header, the movie
 * objects block and the optional extension data, and keeps the bytes found between and behind
 * blocks in Gaps. Build lays the same blocks out again, working the block length, the counts and
 * the extension start address out from the objects held, and with an output buffer writes those
 * values back into the record. Counts above 0xFFFF are cut to what the 16-bit fields hold, both in
 * sizing and in writing, so Size and Build agree. Copy makes a deep copy and clones the extension
 * data.
 */
#include "bdmv/movie_object.h"

#include <algorithm>

namespace vx {

namespace {

constexpr size_t kCommandSize = 12;
constexpr size_t kHeaderEnd = 40;  // type, version, extension data start address, reserved
// Movie object and command counts are 16-bit fields.
constexpr int kMaxCount = 0xFFFF;

// Build writes only this many commands, and Size counts the same number, so both agree on the
// image size. Example: an object holding 70000 commands writes 65535 of them and reports 4 + 12 x
// 65535 = 786424 bytes.
int WrittenCommands(const MOVIE_OBJECT& object) {
    return std::min(object.Commands.GetCount(), kMaxCount);
}
int WrittenObjects(const MOVIE_OBJECTS& objects) {
    return std::min(objects.GetCount(), kMaxCount);
}

}  // namespace

// The 4 bytes are the flags byte, the zero byte and the 16-bit command count. Example: 3 commands
// give 4 + 36 = 40 bytes.
uint32_t MOVIE_OBJECT::Size() const {
    return uint32_t(4 + kCommandSize * WrittenCommands(*this));
}

void MOVIE_OBJECT::Copy(const MOVIE_OBJECT& source, MOVIE_OBJECT& destination) {
    if (&source == &destination)
        return;
    destination.ResumeIntentionFlag = source.ResumeIntentionFlag;
    destination.MenuCallMask = source.MenuCallMask;
    destination.TitleSearchMask = source.TitleSearchMask;
    // The count is copied as stored, not worked out from Commands; Build resets it to the number
    // it writes.
    destination.NumberOfNavigationCommands = source.NumberOfNavigationCommands;
    destination.Commands.CopyFrom(source.Commands);
}

Json MOVIE_OBJECT::ToJson() const {
    Json j;
    j["ResumeIntentionFlag"] = ResumeIntentionFlag;
    j["MenuCallMask"] = MenuCallMask;
    j["TitleSearchMask"] = TitleSearchMask;
    j["NumberOfNavigationCommands"] = NumberOfNavigationCommands;
    Json commands = Json::array();
    // Each command appears as the hex string of its raw bytes, so the JSON shows the program
    // without decoding it.
    for (const CNavCmd* cmd : Commands.Records()) {
        commands.push_back(HexString(cmd->bytes.data(), cmd->bytes.size()));
    }
    j["Commands"] = std::move(commands);
    return j;
}

// Only the parsed content is cleared; TypeIndicator, VersionNumber and ExtensionDataStartAddress
// stay as they were until Parse or Copy overwrites them.
void MOVIE_OBJECT_BDMV::Reset() {
    MovieObjects.Objects.clear();
    MovieObjects.NumberOfMobjs = 0;
    ExtensionData.reset();
    for (auto& gap : Gaps) gap.clear();
}

int32_t MOVIE_OBJECT_BDMV::Parse(const uint8_t* data, size_t size) {
    // Clearing first keeps objects, extension data and gaps from an earlier parse out of this
    // one's result.
    Reset();
    try {
        ByteReader r(data, size);
        TypeIndicator = r.Text(4);
        VersionNumber = r.Text(4);
        ExtensionDataStartAddress = r.U32();
        // Reading jumps to offset 40 whatever the reserved bytes hold; they are not kept, and
        // Build writes zeros there.
        r.Seek(kMovieObjectsStart);
        MovieObjects.length = r.U32();
        // The sub-reader confines object reads to the declared length, and r then stands behind
        // the whole block, which objectsEnd below relies on.
        ByteReader block = r.Sub(MovieObjects.length);
        block.Skip(4);
        MovieObjects.NumberOfMobjs = block.U16();
        for (uint16_t i = 0; i < MovieObjects.NumberOfMobjs; ++i) {
            // Each object is checked against the block before it is created, so a count larger
            // than the block can hold fails without allocating for it.
            const uint8_t flags = block.U8();
            block.Skip(1);
            const uint16_t count = block.U16();
            // Example: a count of 1000 needs 12000 bytes left in the block, or the parse fails
            // here before the object is added.
            block.Need(kCommandSize * count);
            MOVIE_OBJECT* object = MovieObjects.Add();
            object->ResumeIntentionFlag = (flags >> 7) & 1;
            object->MenuCallMask = (flags >> 6) & 1;
            object->TitleSearchMask = (flags >> 5) & 1;
            object->NumberOfNavigationCommands = count;
            // Load takes the commands from the current position without moving the reader, hence
            // the Skip over the same 12 x count bytes that follows.
            object->Commands.Load(block.Here(), count);
            block.Skip(kCommandSize * count);
        }
        const size_t objectsEnd = r.Position();

        // The extension data starts at or behind the end of the movie objects; what lies
        // between them and behind the last block is kept.
        if (ExtensionDataStartAddress != 0) {
            Gaps[0] = BytesBetweenBlocks(data, size, objectsEnd, ExtensionDataStartAddress);
            const size_t extEnd =
                ParseTrailingExtData(data, size, ExtensionDataStartAddress, kHeaderEnd,
                                     kMovieObjectsStart, objectsEnd, ExtensionData);
            // ParseTrailingExtData returns 0 when the extension data cannot be read, and the whole
            // parse then fails.
            if (extEnd == 0)
                return 0;
            Gaps[1] = BytesBetweenBlocks(data, size, extEnd, size);
        } else {
            Gaps[0] = BytesBetweenBlocks(data, size, objectsEnd, size);
        }
        // The size is returned as int32_t, so a file larger than INT32_MAX is reported as a
        // failure.
        if (size > size_t(INT32_MAX))
            return 0;
        return int32_t(size);
    } catch (const ParseError&) {
        return 0;
    }
}

uint32_t MOVIE_OBJECT_BDMV::Build(std::vector<uint8_t>* out) {
    // Sizes are worked out before anything is written, so a null out can return the total without
    // building the image.
    const int objectCount = WrittenObjects(MovieObjects);
    size_t objectsSize = 0;
    for (int i = 0; i < objectCount; ++i) objectsSize += MovieObjects.GetAt(i)->Size();
    // The length counts the 4 zero bytes, the 2-byte count and the objects. Example: objects of 1
    // and 3 commands give 16 + 40 = 56 bytes and a length of 62; with no gap the extension data
    // would start at 40 + 4 + 62 = 106.
    const uint32_t objectsLength = uint32_t(4 + 2 + objectsSize);
    const uint32_t extStart = kMovieObjectsStart + 4 + objectsLength + uint32_t(Gaps[0].size());
    const uint32_t total =
        extStart + (ExtensionData ? ExtensionData->Size() + uint32_t(Gaps[1].size()) : 0);
    if (out == nullptr)
        return total;

    ByteWriter w;
    w.Text(TypeIndicator, 4);
    w.Text(VersionNumber, 4);
    w.U32(ExtensionData ? extStart : 0);
    // 28 zero bytes bring the header up to offset 40, where the length field stands.
    w.Zeros(28);
    w.U32(objectsLength);
    w.Zeros(4);
    w.U16(uint16_t(objectCount));
    for (int i = 0; i < objectCount; ++i) {
        MOVIE_OBJECT& object = *MovieObjects.GetAt(i);
        const int commandCount = WrittenCommands(object);
        // Only the low bit of each flag field is used, placed in bits 7, 6 and 5 as Parse reads
        // them.
        w.U8(uint8_t(((object.ResumeIntentionFlag & 1) << 7) | ((object.MenuCallMask & 1) << 6) |
                     ((object.TitleSearchMask & 1) << 5)));
        w.U8(0);
        w.U16(uint16_t(commandCount));
        for (int k = 0; k < commandCount; ++k) {
            const CNavCmd* cmd = object.Commands.GetAt(k);
            w.Bytes(cmd->bytes.data(), cmd->bytes.size());
        }
        // Counts are written back only when an image is built, since a null out returned above.
        object.NumberOfNavigationCommands = uint16_t(commandCount);
    }
    w.Bytes(Gaps[0]);
    if (ExtensionData) {
        ExtensionData->BuildInto(w);
        w.Bytes(Gaps[1]);
    }
    // These updates make the record match the image just built, so ToJson reports the written
    // values.
    ExtensionDataStartAddress = ExtensionData ? extStart : 0;
    MovieObjects.length = objectsLength;
    MovieObjects.NumberOfMobjs = uint16_t(objectCount);
    *out = w.Take();
    return uint32_t(out->size());
}

void MOVIE_OBJECT_BDMV::Write(CFile& file) {
    std::vector<uint8_t> image;
    // The size Build returns is not checked; the image it filled is written as it is.
    Build(&image);
    file.Write(image.data(), image.size());
}

void MOVIE_OBJECT_BDMV::Copy(const MOVIE_OBJECT_BDMV& source, MOVIE_OBJECT_BDMV& destination) {
    if (&source == &destination)
        return;
    // Reset drops the destination's own objects, extension data and gaps before the source's are
    // added, so the copy does not mix in what the destination held.
    destination.Reset();
    destination.TypeIndicator = source.TypeIndicator;
    destination.VersionNumber = source.VersionNumber;
    destination.ExtensionDataStartAddress = source.ExtensionDataStartAddress;
    destination.MovieObjects.length = source.MovieObjects.length;
    destination.MovieObjects.NumberOfMobjs = source.MovieObjects.NumberOfMobjs;
    for (const auto& object : source.MovieObjects.Objects) {
        // Each object is copied into a new one, so the two records share no objects.
        MOVIE_OBJECT::Copy(*object, *destination.MovieObjects.Add());
    }
    if (source.ExtensionData)
        destination.ExtensionData = source.ExtensionData->Clone();
    destination.Gaps = source.Gaps;
}

Json MOVIE_OBJECT_BDMV::ToJson() const {
    Json j;
    j["TypeIndicator"] = JsonFileText(TypeIndicator);
    j["VersionNumber"] = JsonFileText(VersionNumber);
    // Addresses, lengths and counts appear as last read or written, not worked out from the
    // objects held.
    j["ExtensionDataStartAddress"] = ExtensionDataStartAddress;
    j["MovieObjectsLength"] = MovieObjects.length;
    j["NumberOfMobjs"] = MovieObjects.NumberOfMobjs;
    Json objects = Json::array();
    for (const auto& object : MovieObjects.Objects) objects.push_back(object->ToJson());
    j["MovieObjects"] = std::move(objects);
    if (ExtensionData)
        j["ExtensionData"] = ExtensionData->ToJson();
    return j;
}

}  // namespace vx
