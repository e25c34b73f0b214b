/*
 * Reads, rebuilds and describes playlist files: a header with three block addresses,
 * AppInfoPlaylist, the playlist block of play items and sub paths, the mark block and optional
 * extension data. Play items carry an optional angle block and a stream number table of seven
 * entry lists. Parsing reads each variable-length record through a sub-reader confined to its
 * declared length, keeps bytes it does not understand in Extra fields and the bytes between blocks
 * in Gaps, so Build writes them back. Writing puts a zero length, the body, then patches the
 * length; the store flag decides whether worked-out lengths, counts and addresses go back into the
 * record.
 */
#include "bdmv/mpls.h"

#include <cstring>
#include <limits>
#include <stdexcept>

#include "foundation/file.h"

namespace vx {

namespace {

// The header (40 bytes) and AppInfoPlaylist (18 bytes) come first; no block may start inside.
constexpr uint32_t kHeaderAndAppInfoSize = 58;
// The length of an AppInfoPlaylist holding the fields we know.
constexpr uint32_t kAppInfoLength = 14;

// A record that the file's fields cannot express (a count or length too large for its field).
[[noreturn]] void TooLarge(const char* what) {
    // The std::length_error is caught by MPLS::Build and PRIMARY_STREAM_ENTRY::Build, which then
    // return 0.
    throw std::length_error(std::string(what) + " too large for the playlist format");
}

template <class T>
T Checked(size_t value, const char* what) {
    // Example: 255 entries fit a uint8_t field; 256 raise the error through TooLarge instead of
    // wrapping to 0.
    if (value > std::numeric_limits<T>::max())
        TooLarge(what);
    return T(value);
}

template <size_t N>
void ReadText(ByteReader& reader, std::array<char, N>& text) {
    // Exactly N bytes are copied; no terminator is added or looked for, in either direction.
    reader.Bytes(text.data(), N);
}

template <size_t N>
void WriteText(ByteWriter& writer, const std::array<char, N>& text) {
    writer.Bytes(text.data(), N);
}

// A count read from the file, each element needing at least minSize bytes of what remains.
void CheckCount(const ByteReader& reader, size_t count, size_t minSize) {
    // Rejects a count before anything is allocated for it. Example: 100 marks of 14 bytes need
    // 1400 bytes left in the block.
    if (count * minSize > reader.Remaining())
        ByteReader::Fail("count exceeds the block");
}

// The bytes of a block behind the fields read from it.
std::vector<uint8_t> Rest(ByteReader& block) {
    // The bytes are consumed, so the block reader ends at its end.
    return block.Vector(block.Remaining());
}

// Describes bytes kept without being understood, when there are any.
void ExtraToJson(Json& j, const std::vector<uint8_t>& extra) {
    if (!extra.empty())
        j["Extra"] = HexString(extra);
}

// Printable characters of a stored text, for descriptions.
std::string Printable(const std::string& text) {
    // Drops control and non-ASCII bytes, so a zero-padded code such as 'e', 'n', 0 shows as "en".
    std::string out;
    for (char c : text)
        if (c >= 0x20 && c < 0x7F)
            out.push_back(c);
    return out;
}

void ReadClipEntries(ByteReader& reader, uint8_t count, CAceFolder& entries) {
    // Each clip entry is 10 bytes: the clip file name, the codec identifier and RefToSTC_ID.
    CheckCount(reader, count, 10);
    for (int i = 0; i < count; ++i) {
        ANGLE_CLIP_ENTRY entry;
        ReadText(reader, entry.ClipInformationFileName);
        ReadText(reader, entry.ClipCodecIdentifier);
        entry.RefToSTC_ID = reader.U8();
        entries.Add(entry);
    }
}

void WriteClipEntries(ByteWriter& writer, const CAceFolder& entries) {
    for (const ANGLE_CLIP_ENTRY* entry : entries.Records()) {
        WriteText(writer, entry->ClipInformationFileName);
        WriteText(writer, entry->ClipCodecIdentifier);
        writer.U8(entry->RefToSTC_ID);
    }
}

Json ClipEntriesToJson(const CAceFolder& entries) {
    Json list = Json::array();
    for (const ANGLE_CLIP_ENTRY* entry : entries.Records())
        list.push_back(
            {{"ClipInformationFileName",
              JsonFileText(FixedTextString(entry->ClipInformationFileName))},
             {"ClipCodecIdentifier", JsonFileText(FixedTextString(entry->ClipCodecIdentifier))},
             {"RefToSTC_ID", entry->RefToSTC_ID}});
    return list;
}

void ReadCombInfo(ByteReader& reader, STREAM_COMB_INFO& info) {
    // Layout: count byte, reserved byte, count reference ids, and one pad byte when the count is
    // odd so what follows starts on a 16-bit boundary. Example: 3 ids take 2 + 3 + 1 = 6 bytes.
    info.NumberOfRefEntries = reader.U8();
    info.reserved = reader.U8();
    info.RefID = reader.Vector(info.NumberOfRefEntries);
    if (info.NumberOfRefEntries % 2 != 0)
        reader.Skip(1);  // alignment to 16 bits
}

void WriteCombInfo(ByteWriter& writer, STREAM_COMB_INFO& info, bool store) {
    // The count comes from RefID's size, not from NumberOfRefEntries, which is updated only when
    // store is set.
    uint8_t count = Checked<uint8_t>(info.RefID.size(), "reference list");
    writer.U8(count);
    writer.U8(info.reserved);
    writer.Bytes(info.RefID);
    if (count % 2 != 0)
        writer.U8(0);
    if (store)
        info.NumberOfRefEntries = count;
}

Json CombInfoToJson(const STREAM_COMB_INFO& info) {
    Json ids = Json::array();
    // Only the referenced ids appear; the count and the reserved byte are left out of the JSON.
    for (uint8_t id : info.RefID) ids.push_back(id);
    return ids;
}

void ReadStreamEntry(ByteReader& reader, STREAM_ENTRY& entry) {
    // The entry is reset first, so fields a type does not use read as zero.
    entry = STREAM_ENTRY{};
    entry.length = reader.U8();
    // The length byte counts the bytes behind it; the sub-reader keeps the entry from reading past
    // them.
    ByteReader body = reader.Sub(entry.length);
    // The type byte and the 8 bytes behind it; what a short entry lacks reads as zero.
    std::array<uint8_t, 9> b{};
    body.Bytes(b.data(), std::min<size_t>(body.Size(), b.size()));
    entry.StreamType = b[0];
    // Types 1 to 3 take the type byte and 8 bytes of fields; any other type takes only its type
    // byte and keeps the rest in Extra. Example: type 1 with length 12 gives a PID, 6 preserved
    // bytes and 3 Extra bytes; type 5 with length 9 keeps 8 Extra bytes.
    const bool known = entry.StreamType >= 1 && entry.StreamType <= 3;
    // The position moves past what b took, capped at the entry's length, so Extra holds only the
    // bytes behind those fields.
    body.Seek(std::min<size_t>(body.Size(), known ? b.size() : 1));
    entry.Extra = Rest(body);
    switch (entry.StreamType) {
        case 1:
            entry.RefToStreamPID_OfMainClip = ReadBE16(&b[1]);
            // Bytes of the 8 that type 1 does not name are kept in preserved and written back as
            // they were.
            std::memcpy(entry.preserved.data(), &b[3], 6);
            break;
        case 2:
            entry.RefToSubPathID = b[1];
            entry.RefToSubClipEntryID = b[2];
            entry.RefToStreamPID_OfSubClip = ReadBE16(&b[3]);
            std::memcpy(entry.preserved.data(), &b[5], 4);
            break;
        case 3:
            entry.RefToSubPathID = b[1];
            entry.RefToStreamPID_OfSubClip = ReadBE16(&b[2]);
            std::memcpy(entry.preserved.data(), &b[4], 5);
            break;
        default:
            break;
    }
}

void WriteStreamEntry(ByteWriter& writer, STREAM_ENTRY& entry, bool store) {
    // Length placeholder, fields of the type, Extra, then the length patched in. Example: type 2
    // without Extra writes 1 + 2 + 2 + 4 = 9 bytes behind the length byte.
    size_t start = writer.Position();
    writer.U8(0);
    writer.U8(entry.StreamType);
    switch (entry.StreamType) {
        case 1:
            writer.U16(entry.RefToStreamPID_OfMainClip);
            writer.Bytes(entry.preserved.data(), 6);
            break;
        case 2:
            writer.U8(entry.RefToSubPathID);
            writer.U8(entry.RefToSubClipEntryID);
            writer.U16(entry.RefToStreamPID_OfSubClip);
            writer.Bytes(entry.preserved.data(), 4);
            break;
        case 3:
            writer.U8(entry.RefToSubPathID);
            writer.U16(entry.RefToStreamPID_OfSubClip);
            writer.Bytes(entry.preserved.data(), 5);
            break;
        default:
            break;
    }
    writer.Bytes(entry.Extra);
    // The 1 leaves the length byte itself out; more than 255 bytes raises length_error.
    uint8_t length = Checked<uint8_t>(writer.Position() - start - 1, "stream entry");
    writer.PatchU8(start, length);
    if (store)
        entry.length = length;
}

void ReadStreamAttributes(ByteReader& reader, STREAM_ATTRIBUTES& attributes) {
    // Layout: length byte, coding type, then 4 attribute bytes for coding types of a known kind;
    // what follows stays in Extra.
    attributes = STREAM_ATTRIBUTES{};
    attributes.length = reader.U8();
    ByteReader body = reader.Sub(attributes.length);
    std::array<uint8_t, 5> b{};
    body.Bytes(b.data(), std::min<size_t>(body.Size(), b.size()));
    attributes.StreamCodingType = b[0];
    // Attribute bytes of an unknown kind are not split out; they stay in Extra and are written
    // back unchanged.
    const bool known = attributes.GetKind() != STREAM_ATTRIBUTES::kindOther;
    if (known)
        std::memcpy(attributes.bytes.data(), &b[1], 4);
    body.Seek(std::min<size_t>(body.Size(), known ? b.size() : 1));
    attributes.Extra = Rest(body);
}

void WriteStreamAttributes(ByteWriter& writer, STREAM_ATTRIBUTES& attributes, bool store) {
    size_t start = writer.Position();
    writer.U8(0);
    // Example: an audio attribute without Extra writes the coding type and 4 bytes, giving a
    // length of 5.
    writer.U8(attributes.StreamCodingType);
    if (attributes.GetKind() != STREAM_ATTRIBUTES::kindOther)
        writer.Bytes(attributes.bytes.data(), 4);
    writer.Bytes(attributes.Extra);
    uint8_t length = Checked<uint8_t>(writer.Position() - start - 1, "stream attributes");
    writer.PatchU8(start, length);
    if (store)
        attributes.length = length;
}

// Calls f on each of the seven lists, in the order their entries stand in the file.
template <class Table, class F>
void ForEachList(Table& table, F&& f) {
    // This is also the order WriteTo writes entries in; the counts array in the table holds the
    // PiP PG count last, not fourth.
    f(table.PrimaryVideo);
    f(table.PrimaryAudio);
    f(table.PG);
    f(table.PiPPG);
    f(table.IG);
    f(table.SecondaryAudio);
    f(table.SecondaryVideo);
}

template <class Folder>
void ReadEntries(ByteReader& reader, int count, Folder& folder) {
    // Entries already added stay in the folder when a later one fails to read.
    for (int i = 0; i < count; ++i) folder.AddNew()->ReadFrom(reader);
}

template <class Folder>
Json EntriesToJson(const Folder& folder) {
    Json list = Json::array();
    for (const auto* entry : folder.Children()) list.push_back(entry->ToJson());
    return list;
}

void ReadAngleBlock(ByteReader& reader, std::unique_ptr<ANGLE_BLOCK>& block, bool withFlags) {
    // Layout: number of angles, a flags byte, then one 10-byte entry per angle beyond the first.
    // Sub play items share the layout and pass withFlags false, so their flags byte is read but
    // ignored.
    block = std::make_unique<ANGLE_BLOCK>();
    block->NumberOfAngles = reader.U8();
    uint8_t flags = reader.U8();
    if (withFlags) {
        block->IsDifferentAudios = (flags >> 1) & 1;
        block->IsSeamlessAngleChange = flags & 1;
    }
    // The count includes the item's own clip, which the entries do not repeat.
    if (block->NumberOfAngles == 0)
        ByteReader::Fail("angle block without angles");
    // Example: 3 angles mean 2 entries; a count of 0 would have wrapped to 255 here, hence the
    // check above.
    ReadClipEntries(reader, uint8_t(block->NumberOfAngles - 1), block->Angles);
}

void WriteAngleBlock(ByteWriter& writer, ANGLE_BLOCK& block, bool withFlags, bool store) {
    // At most 254 entries, so the count of entries plus the item's own clip still fits its byte.
    if (block.Angles.GetCount() > 254)
        TooLarge("angle block");
    uint8_t count = uint8_t(block.Angles.GetCount() + 1);
    writer.U8(count);
    // Bit 1 marks different audios, bit 0 seamless angle change; sub play items write a zero byte.
    writer.U8(withFlags ? uint8_t((block.IsDifferentAudios ? 2 : 0) |
                                  (block.IsSeamlessAngleChange ? 1 : 0))
                        : 0);
    WriteClipEntries(writer, block.Angles);
    if (store)
        block.NumberOfAngles = count;
}

void CopyAngleBlock(const std::unique_ptr<ANGLE_BLOCK>& source,
                    std::unique_ptr<ANGLE_BLOCK>& destination) {
    // A null source clears the destination; an existing destination block is reused rather than
    // replaced.
    if (source == nullptr) {
        destination.reset();
        return;
    }
    if (destination == nullptr)
        destination = std::make_unique<ANGLE_BLOCK>();
    ANGLE_BLOCK::Copy(*source, *destination);
}

void AddClipNumber(std::vector<int>& out, const ClipNameText& name) {
    // Numbers are kept once each in first-seen order, including numbers out already held when the
    // call began.
    int number = ClipNumberFromName(name);
    for (int seen : out)
        if (seen == number)
            return;
    out.push_back(number);
}

void WriteUoMask(ByteWriter& writer, const UoMaskTable& mask) {
    // The 8 mask bytes are copied raw; bit access goes through UoMaskBit and SetUoMaskBit.
    writer.Bytes(mask.data(), 8);
}

void ReadUoMask(ByteReader& reader, UoMaskTable& mask) {
    reader.Bytes(mask.data(), 8);
}

}  // namespace

// ---------------------------------------------------------------------------------------------

ClipNameText ClipNameFromNumber(int number) {
    ClipNameText name{};
    // The number is brought into 0 to 99999, negatives too. Example: 123 gives "00123", 100123
    // gives "00123", and -1 gives (-1 + 100000) % 100000 = 99999, "99999".
    int value = ((number % 100000) + 100000) % 100000;
    // Digits are filled from the last place to the first, which zero-pads short numbers.
    for (int i = 4; i >= 0; --i) {
        name[size_t(i)] = char('0' + value % 10);
        value /= 10;
    }
    return name;
}

int ClipNumberFromName(const ClipNameText& name) {
    // Reads leading decimal digits and stops at the first other character. Example: "00123" gives
    // 123, "12a45" gives 12, and a name starting with a non-digit gives 0.
    int value = 0;
    for (char c : name) {
        if (c < '0' || c > '9')
            break;
        value = value * 10 + (c - '0');
    }
    return value;
}

const char* UoMaskBitName(int bit) {
    // Index is the bit number; bits 22 and 32 carry no name of their own.
    static const char* const names[kUoMaskNamedBits] = {
        "MenuCall",
        "TitleSearch",
        "ChapterSearch",
        "TimeSearch",
        "SkipToNextPoint",
        "SkipBackToPreviousPoint",
        "PlayFirstPlay",
        "Stop",
        "PauseOn",
        "PauseOff",
        "StillOff",
        "ForwardPlay",
        "BackwardPlay",
        "Resume",
        "MoveUpSelectedButton",
        "MoveDownSelectedButton",
        "MoveLeftSelectedButton",
        "MoveRightSelectedButton",
        "SelectButton",
        "ActivateButton",
        "SelectButtonAndActivate",
        "PrimaryAudioStreamNumberChange",
        "Reserved",
        "AngleNumberChange",
        "PopupOn",
        "PopupOff",
        "PG_TextST_EnableDisable",
        "PG_TextST_StreamNumberChange",
        "SecondaryVideoEnableDisable",
        "SecondaryVideoStreamNumberChange",
        "SecondaryAudioEnableDisable",
        "SecondaryAudioStreamNumberChange",
        "Reserved",
        "PiP_PG_TextST_StreamNumberChange",
    };
    // Numbers outside the table are reported as reserved rather than read past its end.
    if (bit < 0 || bit >= kUoMaskNamedBits)
        return "Reserved";
    return names[bit];
}

bool UoMaskBit(const UoMaskTable& mask, int bit) {
    if (bit < 0 || bit >= kUoMaskBits)
        return false;
    // Bit 0 is the top bit of byte 0. Example: bit 10 is byte 1 shifted right by 7 - 2 = 5, so
    // mask value 0x20 there.
    return (mask[size_t(bit / 8)] >> (7 - bit % 8)) & 1;
}

void SetUoMaskBit(UoMaskTable& mask, int bit, bool forbidden) {
    // Numbers outside the mask are ignored rather than written past it.
    if (bit < 0 || bit >= kUoMaskBits)
        return;
    uint8_t m = uint8_t(0x80 >> (bit % 8));
    if (forbidden) {
        mask[size_t(bit / 8)] |= m;
    } else {
        mask[size_t(bit / 8)] &= uint8_t(~m);
    }
}

Json UoMaskToJson(const UoMaskTable& mask) {
    Json names = Json::array();
    for (int bit = 0; bit < kUoMaskBits; ++bit) {
        if (!UoMaskBit(mask, bit))
            continue;
        std::string name = UoMaskBitName(bit);
        // Reserved bits get their number appended, such as "Reserved22", so several of them stay
        // apart in the list.
        if (name == "Reserved")
            name += std::to_string(bit);
        names.push_back(name);
    }
    return names;
}

// ---------------------------------------------------------------------------------------------

Json STREAM_ENTRY::ToJson() const {
    Json j{{"StreamType", StreamType}};
    // The preserved count per type matches the bytes ReadStreamEntry fills for it, so only
    // meaningful preserved bytes are shown.
    size_t preservedCount = 0;
    switch (StreamType) {
        case 1:
            j["RefToStreamPID_OfMainClip"] = RefToStreamPID_OfMainClip;
            preservedCount = 6;
            break;
        case 2:
            j["RefToSubPathID"] = RefToSubPathID;
            j["RefToSubClipEntryID"] = RefToSubClipEntryID;
            j["RefToStreamPID_OfSubClip"] = RefToStreamPID_OfSubClip;
            preservedCount = 4;
            break;
        case 3:
            j["RefToSubPathID"] = RefToSubPathID;
            j["RefToStreamPID_OfSubClip"] = RefToStreamPID_OfSubClip;
            preservedCount = 5;
            break;
        default:
            break;
    }
    if (preservedCount > 0)
        j["Preserved"] = HexString(preserved.data(), preservedCount);
    ExtraToJson(j, Extra);
    return j;
}

STREAM_ATTRIBUTES::Kind STREAM_ATTRIBUTES::KindOf(uint8_t codingType) {
    // Coding types not listed here are treated as kindOther, which carries no attribute bytes when
    // read or written.
    switch (codingType) {
        case 0x02:
        case 0x1B:
        case 0xEA:
        case kHevc:
            return kindVideo;
        case 0x80:
        case 0x81:
        case 0x82:
        case 0x83:
        case 0x84:
        case 0x85:
        case 0x86:
        case 0xA1:
        case 0xA2:
            return kindAudio;
        case 0x90:
        case 0x91:
            return kindGraphics;
        case 0x92:
            return kindText;
        default:
            return kindOther;
    }
}

std::string STREAM_ATTRIBUTES::LanguageCode() const {
    // Audio and text attributes keep the three-character code in bytes 1 to 3, graphics in bytes 0
    // to 2; other kinds have none and return an empty string.
    switch (GetKind()) {
        case kindAudio:
        case kindText:
            return std::string(reinterpret_cast<const char*>(&bytes[1]), 3);
        case kindGraphics:
            return std::string(reinterpret_cast<const char*>(&bytes[0]), 3);
        default:
            return {};
    }
}

void STREAM_ATTRIBUTES::SetLanguageCode(std::string_view code) {
    size_t at;
    switch (GetKind()) {
        case kindAudio:
        case kindText:
            at = 1;
            break;
        case kindGraphics:
            at = 0;
            break;
        default:
            return;
    }
    // A shorter code is zero-padded and a longer one cut to three characters. Example: "en" stores
    // 'e', 'n', 0. Kinds without a code are left unchanged.
    for (size_t i = 0; i < 3; ++i) bytes[at + i] = i < code.size() ? uint8_t(code[i]) : 0;
}

Json STREAM_ATTRIBUTES::ToJson() const {
    Json j{{"StreamCodingType", StreamCodingType}};
    switch (GetKind()) {
        case kindVideo:
            j["VideoFormat"] = VideoFormat();
            j["FrameRate"] = FrameRate();
            // The dynamic range, colour space and flag fields are shown only for video whose
            // coding type IsHevc accepts.
            if (IsHevc()) {
                j["DynamicRangeType"] = DynamicRangeType();
                j["ColorSpace"] = ColorSpace();
                j["CrFlag"] = CrFlag();
                j["HdrPlusFlag"] = HdrPlusFlag();
            }
            break;
        case kindAudio:
            j["PresentationType"] = PresentationType();
            j["SamplingFrequency"] = SamplingFrequency();
            j["LanguageCode"] = Printable(LanguageCode());
            break;
        case kindGraphics:
            j["LanguageCode"] = Printable(LanguageCode());
            break;
        case kindText:
            j["CharacterCode"] = CharacterCode();
            j["LanguageCode"] = Printable(LanguageCode());
            break;
        default:
            break;
    }
    ExtraToJson(j, Extra);
    return j;
}

void RemapSubPathIds(STREAM_ENTRY& entry, const std::vector<int>& oldIds,
                     const std::vector<int>& newIds) {
    // Entries that do not refer to a sub path keep their fields unchanged.
    if (!entry.RefersToSubPath())
        return;
    uint8_t remapped = 0;
    // The two lists are read as pairs up to the shorter one. Example: old {2, 5} and new {0, 1}
    // turn 5 into 1; an id found in neither, such as 3, becomes 0.
    for (size_t i = 0; i < oldIds.size() && i < newIds.size(); ++i) {
        if (oldIds[i] == entry.RefToSubPathID) {
            remapped = uint8_t(newIds[i]);
            break;
        }
    }
    entry.RefToSubPathID = remapped;
}

// ---------------------------------------------------------------------------------------------

void PRIMARY_STREAM_ENTRY::Copy(const CNamedObject& source) {
    CNamedObject::Copy(source);
    // The base part is always copied; the stream fields only when source is also a stream entry.
    if (auto* s = dynamic_cast<const PRIMARY_STREAM_ENTRY*>(&source)) {
        orderingKey = s->orderingKey;
        StreamEntry = s->StreamEntry;
        StreamAttributes = s->StreamAttributes;
    }
}

// The third argument is ignored; the result is the bytes consumed, or 0 when the entry does not
// fit the data.
int32_t PRIMARY_STREAM_ENTRY::Parse(const uint8_t* data, size_t size, int32_t) {
    try {
        ByteReader reader(data, size);
        ReadFrom(reader);
        return int32_t(reader.Position());
    } catch (const ParseError&) {
        return 0;
    }
}

int32_t PRIMARY_STREAM_ENTRY::Build(uint8_t* out, int32_t) {
    try {
        // The dry run without store finds the size and raises length_error before any field
        // changes; out must have room for that size.
        ByteWriter dry;
        WriteTo(dry, false);
        if (out == nullptr)
            return int32_t(dry.Position());
        ByteWriter writer;
        WriteTo(writer, true);
        std::memcpy(out, writer.Buffer().data(), writer.Position());
        return int32_t(writer.Position());
    } catch (const std::length_error&) {
        return 0;
    }
}

// Entry and attributes stand back to back; the secondary entry types append their combination info
// behind them.
void PRIMARY_STREAM_ENTRY::ReadFrom(ByteReader& reader) {
    ReadStreamEntry(reader, StreamEntry);
    ReadStreamAttributes(reader, StreamAttributes);
}

void PRIMARY_STREAM_ENTRY::WriteTo(ByteWriter& writer, bool store) {
    WriteStreamEntry(writer, StreamEntry, store);
    WriteStreamAttributes(writer, StreamAttributes, store);
}

Json PRIMARY_STREAM_ENTRY::ToJson() const {
    return Json{{"StreamEntry", StreamEntry.ToJson()},
                {"StreamAttributes", StreamAttributes.ToJson()}};
}

void SECONDARD_AUDIO_STREAM_ENTRY::Copy(const CNamedObject& source) {
    // The base copy runs first; the combination info is taken only when source is the same entry
    // type.
    PRIMARY_STREAM_ENTRY::Copy(source);
    if (auto* s = dynamic_cast<const SECONDARD_AUDIO_STREAM_ENTRY*>(&source))
        SecondardAudioStreamCombInfo = s->SecondardAudioStreamCombInfo;
}

void SECONDARD_AUDIO_STREAM_ENTRY::ReadFrom(ByteReader& reader) {
    PRIMARY_STREAM_ENTRY::ReadFrom(reader);
    ReadCombInfo(reader, SecondardAudioStreamCombInfo);
}

void SECONDARD_AUDIO_STREAM_ENTRY::WriteTo(ByteWriter& writer, bool store) {
    PRIMARY_STREAM_ENTRY::WriteTo(writer, store);
    WriteCombInfo(writer, SecondardAudioStreamCombInfo, store);
}

Json SECONDARD_AUDIO_STREAM_ENTRY::ToJson() const {
    Json j = PRIMARY_STREAM_ENTRY::ToJson();
    j["SecondardAudioStreamCombInfo"] = CombInfoToJson(SecondardAudioStreamCombInfo);
    return j;
}

void SECONDARD_VIDEO_STREAM_ENTRY::Copy(const CNamedObject& source) {
    PRIMARY_STREAM_ENTRY::Copy(source);
    if (auto* s = dynamic_cast<const SECONDARD_VIDEO_STREAM_ENTRY*>(&source)) {
        SecondardVideoSecondardAudioStreamCombInfo = s->SecondardVideoSecondardAudioStreamCombInfo;
        SecondardVideoPiP_PG_TextST_StreamCombInfo = s->SecondardVideoPiP_PG_TextST_StreamCombInfo;
    }
}

void SECONDARD_VIDEO_STREAM_ENTRY::ReadFrom(ByteReader& reader) {
    // Two combination lists follow the attributes: secondary audio first, then PiP PG and text.
    PRIMARY_STREAM_ENTRY::ReadFrom(reader);
    ReadCombInfo(reader, SecondardVideoSecondardAudioStreamCombInfo);
    ReadCombInfo(reader, SecondardVideoPiP_PG_TextST_StreamCombInfo);
}

void SECONDARD_VIDEO_STREAM_ENTRY::WriteTo(ByteWriter& writer, bool store) {
    PRIMARY_STREAM_ENTRY::WriteTo(writer, store);
    WriteCombInfo(writer, SecondardVideoSecondardAudioStreamCombInfo, store);
    WriteCombInfo(writer, SecondardVideoPiP_PG_TextST_StreamCombInfo, store);
}

Json SECONDARD_VIDEO_STREAM_ENTRY::ToJson() const {
    Json j = PRIMARY_STREAM_ENTRY::ToJson();
    j["SecondardVideoSecondardAudioStreamCombInfo"] =
        CombInfoToJson(SecondardVideoSecondardAudioStreamCombInfo);
    j["SecondardVideoPiP_PG_TextST_StreamCombInfo"] =
        CombInfoToJson(SecondardVideoPiP_PG_TextST_StreamCombInfo);
    return j;
}

// ---------------------------------------------------------------------------------------------

void StnTable::Copy(const StnTable& source, StnTable& destination) {
    if (&source == &destination)
        return;
    destination.length = source.length;
    destination.reserved = source.reserved;
    // Counts and length are copied as stored; WriteTo recomputes them from the lists.
    destination.counts = source.counts;
    destination.reserved2 = source.reserved2;
    destination.PrimaryVideo.CopyFrom(source.PrimaryVideo);
    destination.PrimaryAudio.CopyFrom(source.PrimaryAudio);
    destination.PG.CopyFrom(source.PG);
    destination.IG.CopyFrom(source.IG);
    destination.SecondaryAudio.CopyFrom(source.SecondaryAudio);
    destination.SecondaryVideo.CopyFrom(source.SecondaryVideo);
    destination.PiPPG.CopyFrom(source.PiPPG);
    destination.Extra = source.Extra;
}

void StnTable::Clear() {
    length = 0;
    reserved = 0;
    counts = {};
    reserved2 = {};
    ForEachList(*this, [](auto& list) { list.RemoveAll(); });
    Extra.clear();
}

StnTable::List StnTable::ListOfPid(uint16_t pid) {
    // Each PID range maps to one list. Example: 0x1101 gives primary audio and 0x1800 gives PG. No
    // range gives PiPPG, so AddStream never fills that list.
    if (pid == 0x1011)
        return listPrimaryVideo;
    if (pid >= 0x1100 && pid <= 0x111F)
        return listPrimaryAudio;
    if ((pid >= 0x1200 && pid <= 0x12FF) || pid == 0x1800)
        return listPG;
    if (pid >= 0x1400 && pid <= 0x141F)
        return listIG;
    if (pid >= 0x1A00 && pid <= 0x1A1F)
        return listSecondaryAudio;
    if (pid >= 0x1B00 && pid <= 0x1B1F)
        return listSecondaryVideo;
    return listNone;
}

PRIMARY_STREAM_ENTRY* StnTable::AddStream(const SStreamDesc& stream) {
    // New entries are appended at the end of their list; SortStreams orders them.
    PRIMARY_STREAM_ENTRY* entry = nullptr;
    switch (ListOfPid(stream.pid)) {
        case listPrimaryVideo:
            entry = PrimaryVideo.AddNew();
            break;
        case listPrimaryAudio:
            entry = PrimaryAudio.AddNew();
            break;
        case listPG:
            entry = PG.AddNew();
            break;
        case listIG:
            entry = IG.AddNew();
            break;
        case listSecondaryAudio:
            entry = SecondaryAudio.AddNew();
            break;
        case listSecondaryVideo:
            entry = SecondaryVideo.AddNew();
            break;
        case listNone:
            return nullptr;
    }
    // Type 1 makes the entry refer to the PID in the main clip, and the attribute bytes are copied
    // from the description.
    entry->StreamEntry.StreamType = 1;
    entry->StreamEntry.RefToStreamPID_OfMainClip = stream.pid;
    entry->StreamAttributes.StreamCodingType = stream.codingType;
    entry->StreamAttributes.bytes = stream.attributes;
    return entry;
}

PRIMARY_STREAM_ENTRY* StnTable::FindInAnyList(const STREAM_ENTRY& entry) const {
    PRIMARY_STREAM_ENTRY* hit = nullptr;
    // Lists are searched in file order and the first match wins; later lists are skipped once hit
    // is set.
    ForEachList(*this, [&](const auto& list) {
        if (hit != nullptr)
            return;
        int index = list.FindStream(entry);
        if (index >= 0)
            hit = list.GetAt(index);
    });
    return hit;
}

bool StnTable::RemoveStream(const STREAM_ENTRY& entry) {
    auto removeFrom = [&entry](auto& list) { return list.RemoveAt(list.FindStream(entry)); };
    switch (ListOfPid(entry.Pid())) {
        case listPrimaryVideo:
            return removeFrom(PrimaryVideo);
        case listPrimaryAudio:
            return removeFrom(PrimaryAudio);
        case listPG:
            // A PG-range PID is looked for in PG first and then in PiPPG, since ListOfPid never
            // names PiPPG.
            return removeFrom(PG) || removeFrom(PiPPG);
        case listIG:
            return removeFrom(IG);
        case listSecondaryAudio:
            return removeFrom(SecondaryAudio);
        case listSecondaryVideo:
            return removeFrom(SecondaryVideo);
        case listNone:
            break;
    }
    return false;
}

void StnTable::SortStreams() {
    ForEachList(*this, [](auto& list) { list.SortStreams(); });
}

void StnTable::ExportStreams(std::vector<SStreamDesc>& out) const {
    ForEachList(*this, [&out](const auto& list) {
        for (const PRIMARY_STREAM_ENTRY* entry : list.Children()) {
            // Entries of type 2 are skipped; the others are appended to out in file order, after
            // what out already holds.
            if (entry->StreamEntry.StreamType == 2)
                continue;
            SStreamDesc stream;
            stream.pid = entry->StreamEntry.Pid();
            stream.codingType = entry->StreamAttributes.StreamCodingType;
            stream.attributes = entry->StreamAttributes.bytes;
            out.push_back(stream);
        }
    });
}

void StnTable::RemapSubPathIds(const std::vector<int>& oldIds, const std::vector<int>& newIds) {
    ForEachList(*this, [&](auto& list) {
        // Each entry of every list is remapped with the same pairs of ids.
        for (PRIMARY_STREAM_ENTRY* entry : list.Children())
            vx::RemapSubPathIds(entry->StreamEntry, oldIds, newIds);
    });
}

int StnTable::TotalEntries() const {
    int total = 0;
    ForEachList(*this, [&total](const auto& list) { total += list.GetCount(); });
    return total;
}

void StnTable::ReadFrom(ByteReader& reader) {
    // Layout: 2-byte length, 2 reserved bytes, seven count bytes, reserved bytes, then the
    // entries.
    Clear();
    length = reader.U16();
    ByteReader table = reader.Sub(length);
    reserved = table.U16();
    table.Bytes(counts.data(), counts.size());
    table.Bytes(reserved2.data(), reserved2.size());
    size_t total = 0;
    for (uint8_t count : counts) total += count;
    // The sum of seven byte counts is at most 1785, and each entry needs its length bytes.
    CheckCount(table, total, 2);  // an entry is at least its two length bytes
    ReadEntries(table, counts[0], PrimaryVideo);
    ReadEntries(table, counts[1], PrimaryAudio);
    ReadEntries(table, counts[2], PG);
    // The seventh count belongs to PiPPG, whose entries stand between PG and IG. Example: counts
    // {1, 2, 0, 0, 0, 0, 1} read one video, two audio, then one PiP PG entry.
    ReadEntries(table, counts[6], PiPPG);
    ReadEntries(table, counts[3], IG);
    ReadEntries(table, counts[4], SecondaryAudio);
    ReadEntries(table, counts[5], SecondaryVideo);
    // Bytes inside the declared length behind the last entry are kept and written back.
    Extra = Rest(table);
}

void StnTable::WriteTo(ByteWriter& writer, bool store) {
    size_t start = writer.Position();
    writer.U16(0);
    writer.U16(reserved);
    // Counts go in the same array order ReadFrom indexes, with PiPPG last, while ForEachList below
    // writes the entries in file order.
    const std::array<uint8_t, 7> written{
        Checked<uint8_t>(size_t(PrimaryVideo.GetCount()), "primary video list"),
        Checked<uint8_t>(size_t(PrimaryAudio.GetCount()), "primary audio list"),
        Checked<uint8_t>(size_t(PG.GetCount()), "PG list"),
        Checked<uint8_t>(size_t(IG.GetCount()), "IG list"),
        Checked<uint8_t>(size_t(SecondaryAudio.GetCount()), "secondary audio list"),
        Checked<uint8_t>(size_t(SecondaryVideo.GetCount()), "secondary video list"),
        Checked<uint8_t>(size_t(PiPPG.GetCount()), "PiP PG list")};
    writer.Bytes(written.data(), written.size());
    writer.Bytes(reserved2.data(), reserved2.size());
    ForEachList(*this, [&](auto& list) {
        for (PRIMARY_STREAM_ENTRY* entry : list.Children()) entry->WriteTo(writer, store);
    });
    writer.Bytes(Extra);
    // The 2 leaves the length field out; a table over 65535 bytes raises length_error.
    uint16_t size = Checked<uint16_t>(writer.Position() - start - 2, "stream number table");
    writer.PatchU16(start, size);
    if (store) {
        // With store, length and counts match the table just written.
        length = size;
        counts = written;
    }
}

Json StnTable::ToJson() const {
    // Counts and length are not shown; each list's own entries give them.
    Json j{{"PrimaryVideo", EntriesToJson(PrimaryVideo)},
           {"PrimaryAudio", EntriesToJson(PrimaryAudio)},
           {"PG", EntriesToJson(PG)},
           {"IG", EntriesToJson(IG)},
           {"SecondaryAudio", EntriesToJson(SecondaryAudio)},
           {"SecondaryVideo", EntriesToJson(SecondaryVideo)},
           {"PiPPG", EntriesToJson(PiPPG)}};
    ExtraToJson(j, Extra);
    return j;
}

// ---------------------------------------------------------------------------------------------

void ANGLE_BLOCK::Copy(const ANGLE_BLOCK& source, ANGLE_BLOCK& destination) {
    if (&source == &destination)
        return;
    destination.NumberOfAngles = source.NumberOfAngles;
    destination.IsDifferentAudios = source.IsDifferentAudios;
    destination.IsSeamlessAngleChange = source.IsSeamlessAngleChange;
    destination.Angles.CopyFrom(source.Angles);
}

void PLAY_ITEM::Copy(const CNamedObject& source) {
    // Copying into itself returns at once; a source of another type copies only the base part.
    if (&source == this)
        return;
    CNamedObject::Copy(source);
    auto* s = dynamic_cast<const PLAY_ITEM*>(&source);
    if (s == nullptr)
        return;
    length = s->length;
    ClipInformationFileName = s->ClipInformationFileName;
    ClipCodecIdentifier = s->ClipCodecIdentifier;
    ConnectionCondition = s->ConnectionCondition;
    RefToSTC_ID = s->RefToSTC_ID;
    InTime = s->InTime;
    OutTime = s->OutTime;
    UoMask = s->UoMask;
    PlayItemRandomAccessFlag = s->PlayItemRandomAccessFlag;
    StillMode = s->StillMode;
    StillTime = s->StillTime;
    CopyAngleBlock(s->angles, angles);
    StnTable::Copy(s->Stn, Stn);
    Extra = s->Extra;
}

void PLAY_ITEM::ReadFrom(ByteReader& reader) {
    // Layout: 2-byte length, clip name, codec, a reserved byte, a flags byte with bit 4 for
    // multi-angle and bits 3-0 for the connection condition, RefToSTC_ID, in and out times, the
    // 8-byte mask, flag byte, still mode and still time.
    length = reader.U16();
    ByteReader item = reader.Sub(length);
    ReadText(item, ClipInformationFileName);
    ReadText(item, ClipCodecIdentifier);
    item.Skip(1);
    uint8_t flags = item.U8();
    ConnectionCondition = flags & 0x0F;
    RefToSTC_ID = item.U8();
    InTime = item.U32();
    OutTime = item.U32();
    ReadUoMask(item, UoMask);
    // Only bit 7 of the byte is kept.
    PlayItemRandomAccessFlag = item.U8() >> 7;
    StillMode = item.U8();
    StillTime = item.U16();
    // The old block is dropped first, so an item read without bit 4 has none.
    angles.reset();
    if (flags & 0x10)
        ReadAngleBlock(item, angles, true);
    Stn.ReadFrom(item);
    Extra = Rest(item);
}

void PLAY_ITEM::WriteTo(ByteWriter& writer, bool store) {
    size_t start = writer.Position();
    writer.U16(0);
    WriteText(writer, ClipInformationFileName);
    WriteText(writer, ClipCodecIdentifier);
    writer.U8(0);
    // The flags byte is rebuilt from IsMultiAngle and the low four bits of ConnectionCondition.
    writer.U8(uint8_t((IsMultiAngle() ? 0x10 : 0) | (ConnectionCondition & 0x0F)));
    writer.U8(RefToSTC_ID);
    writer.U32(InTime);
    writer.U32(OutTime);
    WriteUoMask(writer, UoMask);
    writer.U8(PlayItemRandomAccessFlag ? 0x80 : 0);
    writer.U8(StillMode);
    // Still time is written only with still mode 1; any other mode writes 0 whatever StillTime
    // holds.
    writer.U16(StillMode == 1 ? StillTime : 0);
    if (angles)
        WriteAngleBlock(writer, *angles, true, store);
    Stn.WriteTo(writer, store);
    writer.Bytes(Extra);
    // The 2 leaves the length field out; an item over 65535 bytes raises length_error.
    uint16_t size = Checked<uint16_t>(writer.Position() - start - 2, "play item");
    writer.PatchU16(start, size);
    if (store)
        length = size;
}

Json PLAY_ITEM::ToJson() const {
    Json j{{"ClipInformationFileName", JsonFileText(FixedTextString(ClipInformationFileName))},
           {"ClipCodecIdentifier", JsonFileText(FixedTextString(ClipCodecIdentifier))},
           {"IsMultiAngle", IsMultiAngle() ? 1 : 0},
           {"ConnectionCondition", ConnectionCondition},
           {"RefToSTC_ID", RefToSTC_ID},
           {"InTime", InTime},
           {"OutTime", OutTime},
           {"UoMaskTable", UoMaskToJson(UoMask)},
           {"PlayItemRandomAccessFlag", PlayItemRandomAccessFlag},
           {"StillMode", StillMode},
           {"StillTime", StillTime}};
    // Angle fields are shown only when the item has an angle block.
    if (angles) {
        j["NumberOfAngles"] = angles->NumberOfAngles;
        j["IsDifferentAudios"] = angles->IsDifferentAudios;
        j["IsSeamlessAngleChange"] = angles->IsSeamlessAngleChange;
        j["Angles"] = ClipEntriesToJson(angles->Angles);
    }
    j["StnTable"] = Stn.ToJson();
    ExtraToJson(j, Extra);
    return j;
}

void SUB_PLAY_ITEM::Copy(const CNamedObject& source) {
    if (&source == this)
        return;
    CNamedObject::Copy(source);
    auto* s = dynamic_cast<const SUB_PLAY_ITEM*>(&source);
    if (s == nullptr)
        return;
    length = s->length;
    ClipInformationFileName = s->ClipInformationFileName;
    ClipCodecIdentifier = s->ClipCodecIdentifier;
    ConnectionCondition = s->ConnectionCondition;
    RefToSTC_ID = s->RefToSTC_ID;
    InTime = s->InTime;
    OutTime = s->OutTime;
    SyncPlayItemID = s->SyncPlayItemID;
    SyncStartPTS_OfPlayItem = s->SyncStartPTS_OfPlayItem;
    CopyAngleBlock(s->clipEntries, clipEntries);
    Extra = s->Extra;
}

void SUB_PLAY_ITEM::ReadFrom(ByteReader& reader) {
    // Layout: 2-byte length, clip name, codec, 3 reserved bytes, a flags byte with bits 4-1 for
    // the connection condition and bit 0 for multiple clip entries, then RefToSTC_ID, times and
    // sync fields.
    length = reader.U16();
    ByteReader item = reader.Sub(length);
    ReadText(item, ClipInformationFileName);
    ReadText(item, ClipCodecIdentifier);
    item.Skip(3);
    uint8_t flags = item.U8();
    ConnectionCondition = (flags >> 1) & 0x0F;
    RefToSTC_ID = item.U8();
    InTime = item.U32();
    OutTime = item.U32();
    SyncPlayItemID = item.U16();
    SyncStartPTS_OfPlayItem = item.U32();
    clipEntries.reset();
    if (flags & 1)
        ReadAngleBlock(item, clipEntries, false);
    Extra = Rest(item);
}

void SUB_PLAY_ITEM::WriteTo(ByteWriter& writer, bool store) {
    size_t start = writer.Position();
    writer.U16(0);
    WriteText(writer, ClipInformationFileName);
    WriteText(writer, ClipCodecIdentifier);
    writer.Zeros(3);
    // Example: connection condition 5 with multiple clip entries gives (5 << 1) | 1 = 0x0B.
    writer.U8(uint8_t(((ConnectionCondition & 0x0F) << 1) | (IsMultiClipEntries() ? 1 : 0)));
    writer.U8(RefToSTC_ID);
    writer.U32(InTime);
    writer.U32(OutTime);
    writer.U16(SyncPlayItemID);
    writer.U32(SyncStartPTS_OfPlayItem);
    if (clipEntries)
        WriteAngleBlock(writer, *clipEntries, false, store);
    writer.Bytes(Extra);
    uint16_t size = Checked<uint16_t>(writer.Position() - start - 2, "sub play item");
    writer.PatchU16(start, size);
    if (store)
        length = size;
}

Json SUB_PLAY_ITEM::ToJson() const {
    Json j{{"ClipInformationFileName", JsonFileText(FixedTextString(ClipInformationFileName))},
           {"ClipCodecIdentifier", JsonFileText(FixedTextString(ClipCodecIdentifier))},
           {"ConnectionCondition", ConnectionCondition},
           {"IsMultiClipEntries", IsMultiClipEntries() ? 1 : 0},
           {"RefToSTC_ID", RefToSTC_ID},
           {"InTime", InTime},
           {"OutTime", OutTime},
           {"SyncPlayItemID", SyncPlayItemID},
           {"SyncStartPTS_OfPlayItem", SyncStartPTS_OfPlayItem}};
    if (clipEntries) {
        j["NumberOfMultiClipEntries"] = clipEntries->NumberOfAngles;
        j["ClipEntries"] = ClipEntriesToJson(clipEntries->Angles);
    }
    ExtraToJson(j, Extra);
    return j;
}

void SUB_PATH::Copy(const CNamedObject& source) {
    if (&source == this)
        return;
    CNamedObject::Copy(source);
    auto* s = dynamic_cast<const SUB_PATH*>(&source);
    if (s == nullptr)
        return;
    length = s->length;
    SubPathType = s->SubPathType;
    IsRepeatSubPath = s->IsRepeatSubPath;
    NumberOfSubPlayItems = s->NumberOfSubPlayItems;
    SubPlayItems.CopyFrom(s->SubPlayItems);
    Extra = s->Extra;
}

void SUB_PATH::ReadFrom(ByteReader& reader) {
    // Layout: 4-byte length, a reserved byte, the type, a 16-bit field whose bit 0 is the repeat
    // flag, a reserved byte and the item count.
    length = reader.U32();
    ByteReader path = reader.Sub(length);
    path.Skip(1);
    SubPathType = path.U8();
    IsRepeatSubPath = path.U16() & 1;
    path.Skip(1);
    NumberOfSubPlayItems = path.U8();
    // Each sub play item needs at least its 2-byte length.
    CheckCount(path, NumberOfSubPlayItems, 2);
    // Items from an earlier read are dropped before this path's are added.
    SubPlayItems.RemoveAll();
    for (int i = 0; i < NumberOfSubPlayItems; ++i)
        SubPlayItems.Add(std::make_unique<SUB_PLAY_ITEM>())->ReadFrom(path);
    Extra = Rest(path);
}

void SUB_PATH::WriteTo(ByteWriter& writer, bool store) {
    size_t start = writer.Position();
    writer.U32(0);
    writer.U8(0);
    writer.U8(SubPathType);
    writer.U8(0);
    writer.U8(IsRepeatSubPath ? 1 : 0);
    writer.U8(0);
    uint8_t count = Checked<uint8_t>(size_t(SubPlayItems.GetCount()), "sub play item list");
    writer.U8(count);
    for (SUB_PLAY_ITEM* item : SubPlayItems.Children()) item->WriteTo(writer, store);
    writer.Bytes(Extra);
    // The 4 leaves the length field out of the size.
    uint32_t size = Checked<uint32_t>(writer.Position() - start - 4, "sub path");
    writer.PatchU32(start, size);
    if (store) {
        length = size;
        NumberOfSubPlayItems = count;
    }
}

Json SUB_PATH::ToJson() const {
    Json items = Json::array();
    for (const SUB_PLAY_ITEM* item : SubPlayItems.Children()) items.push_back(item->ToJson());
    Json j{{"SubPathType", SubPathType},
           {"IsRepeatSubPath", IsRepeatSubPath},
           {"SubPlayItems", items}};
    ExtraToJson(j, Extra);
    return j;
}

void CPlayMarks::CopyFrom(const CTypeArray<PLAY_MARK>& source) {
    if (&source == this)
        return;
    CTypeArray<PLAY_MARK>::CopyFrom(source);
    // Marks come through the base copy; length, count and Extra only when source is also a mark
    // list.
    if (auto* s = dynamic_cast<const CPlayMarks*>(&source)) {
        length = s->length;
        NumberOfPlayListMarks = s->NumberOfPlayListMarks;
        Extra = s->Extra;
    }
}

Json APP_INFO_PLAYLIST::ToJson() const {
    Json j{{"PlaylistPlaybackType", PlaylistPlaybackType},
           {"PlaybackCount", PlaybackCount},
           {"UoMaskTable", UoMaskToJson(UoMask)},
           {"PlaylistRandomAccessFlag", PlaylistRandomAccessFlag},
           {"AudioMixAppFlag", AudioMixAppFlag},
           {"LosslessMayBypassMixerFlag", LosslessMayBypassMixerFlag}};
    ExtraToJson(j, Extra);
    return j;
}

// ---------------------------------------------------------------------------------------------

void MPLS::Clear() {
    // Resets to an empty playlist with the default type and version, as a new record holds.
    TypeIndicator = "MPLS";
    VersionNumber = "0200";
    PlayListStartAddress = 0;
    PlayListMarkStartAddress = 0;
    ExtensionDataStartAddress = 0;
    AppInfoPlaylist = APP_INFO_PLAYLIST{};
    PlayListLength = 0;
    NumberOfPlayItems = 0;
    NumberOfSubPaths = 0;
    PlayItems.RemoveAll();
    SubPaths.RemoveAll();
    PlayListExtra.clear();
    PlayListMarks.RemoveAll();
    PlayListMarks.length = 0;
    PlayListMarks.NumberOfPlayListMarks = 0;
    PlayListMarks.Extra.clear();
    ExtensionData.reset();
    for (auto& gap : Gaps) gap.clear();
}

int32_t MPLS::Parse(const uint8_t* data, size_t size) {
    Clear();
    // Parse returns the size as int32_t, so larger inputs fail here, as does null data.
    if (data == nullptr || size > size_t(std::numeric_limits<int32_t>::max()))
        return 0;
    try {
        ByteReader reader(data, size);
        TypeIndicator = reader.Text(4);
        VersionNumber = reader.Text(4);
        PlayListStartAddress = reader.U32();
        PlayListMarkStartAddress = reader.U32();
        ExtensionDataStartAddress = reader.U32();
        // No block may start inside the header or AppInfoPlaylist; an extension address of 0 means
        // there is none.
        if (PlayListStartAddress < kHeaderAndAppInfoSize ||
            PlayListMarkStartAddress < kHeaderAndAppInfoSize ||
            (ExtensionDataStartAddress != 0 && ExtensionDataStartAddress < kHeaderAndAppInfoSize))
            return 0;

        // The 20 reserved bytes behind the addresses are skipped and not kept; WriteTo writes
        // zeros there.
        reader.Seek(40);
        APP_INFO_PLAYLIST& app = AppInfoPlaylist;
        app.length = reader.U32();
        app.reserved = reader.U8();
        app.PlaylistPlaybackType = reader.U8();
        app.PlaybackCount = reader.U16();
        ReadUoMask(reader, app.UoMask);
        uint8_t flags = reader.U8();
        app.PlaylistRandomAccessFlag = (flags >> 7) & 1;
        app.AudioMixAppFlag = (flags >> 6) & 1;
        app.LosslessMayBypassMixerFlag = (flags >> 5) & 1;
        reader.Skip(1);
        // The length counts bytes behind its own field: 14 are the known fields, and anything
        // further is kept. Example: length 18 keeps 4 bytes in Extra. A shorter length still reads
        // all 14.
        if (app.length > kAppInfoLength)
            app.Extra = reader.Vector(app.length - kAppInfoLength);

        // Each block starts at or behind the end of the one before it; what lies between them
        // and behind the last is kept.
        size_t end = reader.Position();
        // Gaps[0] takes the bytes from the end of AppInfoPlaylist to the playlist start.
        Gaps[0] = BytesBetweenBlocks(data, size, end, PlayListStartAddress);
        reader.Seek(PlayListStartAddress);
        PlayListLength = reader.U32();
        ByteReader list = reader.Sub(PlayListLength);
        // end is the declared end of the playlist block, from which the next gap is measured.
        end = reader.Position();
        list.Skip(2);
        NumberOfPlayItems = list.U16();
        NumberOfSubPaths = list.U16();
        // A play item starts with a 2-byte length, a sub path with a 4-byte one.
        CheckCount(list, size_t(NumberOfPlayItems) * 2 + size_t(NumberOfSubPaths) * 4, 1);
        for (int i = 0; i < NumberOfPlayItems; ++i)
            PlayItems.Add(std::make_unique<PLAY_ITEM>())->ReadFrom(list);
        for (int i = 0; i < NumberOfSubPaths; ++i)
            SubPaths.Add(std::make_unique<SUB_PATH>())->ReadFrom(list);
        // Bytes inside the block behind the last sub path are kept.
        PlayListExtra = Rest(list);

        Gaps[1] = BytesBetweenBlocks(data, size, end, PlayListMarkStartAddress);
        reader.Seek(PlayListMarkStartAddress);
        PlayListMarks.length = reader.U32();
        ByteReader marks = reader.Sub(PlayListMarks.length);
        end = reader.Position();
        PlayListMarks.NumberOfPlayListMarks = marks.U16();
        // Each mark is 14 bytes: a reserved byte, type, play item id, time stamp, PID and
        // duration.
        CheckCount(marks, PlayListMarks.NumberOfPlayListMarks, 14);
        for (int i = 0; i < PlayListMarks.NumberOfPlayListMarks; ++i) {
            PLAY_MARK mark;
            marks.Skip(1);
            mark.MarkType = marks.U8();
            mark.RefToPlayItemID = marks.U16();
            mark.MarkTimeStamp = marks.U32();
            mark.EntryES_PID = marks.U16();
            mark.Duration = marks.U32();
            PlayListMarks.Add(mark);
        }
        PlayListMarks.Extra = Rest(marks);

        if (ExtensionDataStartAddress != 0) {
            // An address at or past the end of the data fails before any extension data is read.
            if (ExtensionDataStartAddress >= size)
                return 0;
            Gaps[2] = BytesBetweenBlocks(data, size, end, ExtensionDataStartAddress);
            ExtensionData = std::make_unique<CExtData>();
            int32_t used = ExtensionData->Parse(data + ExtensionDataStartAddress,
                                                size - ExtensionDataStartAddress);
            // CExtData::Parse returns the bytes it used; 0 or less fails the whole parse.
            if (used <= 0)
                return 0;
            end = size_t(ExtensionDataStartAddress) + size_t(used);
            // Bytes behind the extension data up to the end of the file go in Gaps[3].
            Gaps[3] = BytesBetweenBlocks(data, size, end, size);
        } else {
            Gaps[2] = BytesBetweenBlocks(data, size, end, size);
        }
        return int32_t(size);
    } catch (const ParseError&) {
        return 0;
    }
}

void MPLS::WriteTo(ByteWriter& writer, bool store) {
    writer.Text(TypeIndicator, 4);
    writer.Text(VersionNumber, 4);
    // Addresses are patched at offsets 8, 12 and 16 once each block's position is known.
    writer.Zeros(12);  // the three start addresses, patched below
    // 20 zero bytes bring the header to 40, where AppInfoPlaylist starts.
    writer.Zeros(20);

    const APP_INFO_PLAYLIST& app = AppInfoPlaylist;
    // Example: 4 Extra bytes give a length of 18.
    uint32_t appLength = Checked<uint32_t>(kAppInfoLength + app.Extra.size(), "AppInfoPlaylist");
    writer.U32(appLength);
    writer.U8(app.reserved);
    writer.U8(app.PlaylistPlaybackType);
    writer.U16(app.PlaybackCount);
    WriteUoMask(writer, app.UoMask);
    writer.U8(uint8_t((app.PlaylistRandomAccessFlag ? 0x80 : 0) | (app.AudioMixAppFlag ? 0x40 : 0) |
                      (app.LosslessMayBypassMixerFlag ? 0x20 : 0)));
    writer.U8(0);
    writer.Bytes(app.Extra);
    writer.Bytes(Gaps[0]);

    // With no Extra and no gap, the playlist starts at 58.
    uint32_t listStart = Checked<uint32_t>(writer.Position(), "playlist file");
    writer.PatchU32(8, listStart);
    // Length placeholder, patched once the block is written, then 2 reserved bytes.
    writer.U32(0);
    writer.U16(0);
    uint16_t itemCount = Checked<uint16_t>(size_t(PlayItems.GetCount()), "play item list");
    uint16_t pathCount = Checked<uint16_t>(size_t(SubPaths.GetCount()), "sub path list");
    writer.U16(itemCount);
    writer.U16(pathCount);
    for (PLAY_ITEM* item : PlayItems.Children()) item->WriteTo(writer, store);
    for (SUB_PATH* path : SubPaths.Children()) path->WriteTo(writer, store);
    writer.Bytes(PlayListExtra);
    // The 4 leaves the length field out of the block length.
    uint32_t listLength = Checked<uint32_t>(writer.Position() - listStart - 4, "playlist");
    writer.PatchU32(listStart, listLength);
    writer.Bytes(Gaps[1]);

    uint32_t markStart = Checked<uint32_t>(writer.Position(), "playlist file");
    writer.PatchU32(12, markStart);
    uint16_t markCount = Checked<uint16_t>(size_t(PlayListMarks.GetCount()), "mark list");
    // Mark length is worked out directly: 2 for the count, 14 per mark and Extra. Example: 3 marks
    // and no Extra give 44.
    uint32_t markLength =
        Checked<uint32_t>(2 + 14 * size_t(markCount) + PlayListMarks.Extra.size(), "mark block");
    writer.U32(markLength);
    writer.U16(markCount);
    for (const PLAY_MARK* mark : PlayListMarks.Records()) {
        writer.U8(0);
        writer.U8(mark->MarkType);
        writer.U16(mark->RefToPlayItemID);
        writer.U32(mark->MarkTimeStamp);
        writer.U16(mark->EntryES_PID);
        writer.U32(mark->Duration);
    }
    writer.Bytes(PlayListMarks.Extra);
    writer.Bytes(Gaps[2]);

    uint32_t extStart = 0;
    if (ExtensionData) {
        extStart = Checked<uint32_t>(writer.Position(), "playlist file");
        writer.PatchU32(16, extStart);
        if (store) {
            ExtensionData->BuildInto(writer);
        } else {
            // The dry run needs only positions and the total, so zeros of the extension data's
            // size stand in its place.
            writer.Zeros(ExtensionData->Size());  // only the size matters here
        }
        writer.Bytes(Gaps[3]);
    }
    // The total must fit 32 bits, since Build returns it as uint32_t.
    Checked<uint32_t>(writer.Position(), "playlist file");

    if (store) {
        // With store, the record's addresses, lengths and counts match the image just written.
        PlayListStartAddress = listStart;
        PlayListMarkStartAddress = markStart;
        ExtensionDataStartAddress = extStart;
        AppInfoPlaylist.length = appLength;
        PlayListLength = listLength;
        NumberOfPlayItems = itemCount;
        NumberOfSubPaths = pathCount;
        PlayListMarks.length = markLength;
        PlayListMarks.NumberOfPlayListMarks = markCount;
    }
}

uint32_t MPLS::Build(std::vector<uint8_t>* out) {
    try {
        // A dry run first, so that a record the format cannot hold changes nothing.
        ByteWriter dry;
        WriteTo(dry, false);
        if (out == nullptr)
            return uint32_t(dry.Position());
        ByteWriter writer;
        // The second pass stores the worked-out values; it cannot fail once the dry run passed on
        // the same record.
        WriteTo(writer, true);
        *out = writer.Take();
        return uint32_t(out->size());
    } catch (const std::length_error&) {
        return 0;
    }
}

void MPLS::Write(CFile& file) {
    std::vector<uint8_t> image;
    // A record that does not fit the format raises length_error and nothing is written to the
    // file.
    if (Build(&image) == 0)
        throw std::length_error("playlist too large for the playlist format");
    file.Write(image.data(), image.size());
}

void MPLS::Copy(const MPLS& source, MPLS& destination) {
    if (&source == &destination)
        return;
    destination.TypeIndicator = source.TypeIndicator;
    destination.VersionNumber = source.VersionNumber;
    destination.PlayListStartAddress = source.PlayListStartAddress;
    destination.PlayListMarkStartAddress = source.PlayListMarkStartAddress;
    destination.ExtensionDataStartAddress = source.ExtensionDataStartAddress;
    destination.AppInfoPlaylist = source.AppInfoPlaylist;
    destination.PlayListLength = source.PlayListLength;
    destination.NumberOfPlayItems = source.NumberOfPlayItems;
    destination.NumberOfSubPaths = source.NumberOfSubPaths;
    // Lists are copied element by element and the extension data cloned, so the two records share
    // no parts.
    destination.PlayItems.CopyFrom(source.PlayItems);
    destination.SubPaths.CopyFrom(source.SubPaths);
    destination.PlayListExtra = source.PlayListExtra;
    destination.PlayListMarks.CopyFrom(source.PlayListMarks);
    destination.ExtensionData = source.ExtensionData ? source.ExtensionData->Clone() : nullptr;
    destination.Gaps = source.Gaps;
}

void MPLS::ClearUoMaskBit(int bit) {
    // The bit is cleared in the playlist-wide mask and in each play item's mask.
    SetUoMaskBit(AppInfoPlaylist.UoMask, bit, false);
    for (PLAY_ITEM* item : PlayItems.Children()) SetUoMaskBit(item->UoMask, bit, false);
}

void MPLS::CollectClipNumbers(std::vector<int>& out) const {
    // Clip numbers come from play items, their angle entries, sub play items and their clip
    // entries, each appended once.
    for (const PLAY_ITEM* item : PlayItems.Children()) {
        AddClipNumber(out, item->ClipInformationFileName);
        if (item->angles)
            for (const ANGLE_CLIP_ENTRY* angle : item->angles->Angles.Records())
                AddClipNumber(out, angle->ClipInformationFileName);
    }
    for (const SUB_PATH* path : SubPaths.Children()) {
        for (const SUB_PLAY_ITEM* item : path->SubPlayItems.Children()) {
            AddClipNumber(out, item->ClipInformationFileName);
            if (item->clipEntries)
                for (const ANGLE_CLIP_ENTRY* clip : item->clipEntries->Angles.Records())
                    AddClipNumber(out, clip->ClipInformationFileName);
        }
    }
}

std::vector<SUB_PATH*> MPLS::CollectSubPaths(uint8_t type) const {
    // The pointers stay owned by SubPaths and come in file order.
    std::vector<SUB_PATH*> paths;
    for (SUB_PATH* path : SubPaths.Children())
        if (path->SubPathType == type)
            paths.push_back(path);
    return paths;
}

std::unique_ptr<SPipMetaData> MPLS::PipMetadata() const {
    if (!ExtensionData)
        return nullptr;
    const SExtDataEntry* entry = ExtensionData->FindEntry(kExtIdPipMetadata);
    if (entry == nullptr)
        return nullptr;
    // Ownership passes to the result only when the created object is PiP metadata; any other
    // object is freed on return.
    std::unique_ptr<SExtDataBase> object = CExtData::CreateObject(*entry);
    if (auto* pip = dynamic_cast<SPipMetaData*>(object.get())) {
        object.release();
        return std::unique_ptr<SPipMetaData>(pip);
    }
    return nullptr;
}

Json MPLS::ToJson() const {
    Json items = Json::array();
    for (const PLAY_ITEM* item : PlayItems.Children()) items.push_back(item->ToJson());
    Json paths = Json::array();
    for (const SUB_PATH* path : SubPaths.Children()) paths.push_back(path->ToJson());
    Json marks = Json::array();
    for (const PLAY_MARK* mark : PlayListMarks.Records())
        marks.push_back({{"MarkType", mark->MarkType},
                         {"RefToPlayItemID", mark->RefToPlayItemID},
                         {"MarkTimeStamp", mark->MarkTimeStamp},
                         {"EntryES_PID", mark->EntryES_PID},
                         {"Duration", mark->Duration}});
    Json j{{"TypeIndicator", JsonFileText(TypeIndicator)},
           {"VersionNumber", JsonFileText(VersionNumber)},
           {"AppInfoPlaylist", AppInfoPlaylist.ToJson()},
           {"PlayItems", items},
           {"SubPaths", paths},
           {"PlayListMarks", marks},
           {"ExtensionData", ExtensionData ? ExtensionData->ToJson() : Json(nullptr)}};
    if (!PlayListExtra.empty())
        j["PlayListExtra"] = HexString(PlayListExtra);
    if (!PlayListMarks.Extra.empty())
        j["PlayListMarksExtra"] = HexString(PlayListMarks.Extra);
    return j;
}

}  // namespace vx
