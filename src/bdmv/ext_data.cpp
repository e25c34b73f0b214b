/*
 * Reads and writes the extension data block that may close a navigation file, plus the two entry
 * kinds it decodes. CExtData::Parse walks the directory and copies each entry's bytes into an
 * SExtDataEntry. CreateObject turns an entry with ID2 = 1 and a known ID1 into an SPipMetaData or
 * SCrvnToolData through that object's own Parse. Edits go the other way: SetEntry stores an
 * object's Build output as entry data, and BuildInto lays the entries out again, recomputing
 * addresses, lengths and padding, so the stored address fields reflect only the last parse or
 * build. Every Build given a null out only measures. ParseTrailingExtData and BytesBetweenBlocks
 * let whole-file parsers place the block and keep the bytes lying between blocks.
 */
#include "bdmv/ext_data.h"

#include <algorithm>

namespace vx {

namespace {

// Fixed part of a block before the directory: length, data block start address, three zero bytes
// and the count (4 + 4 + 3 + 1).
constexpr size_t kBlockHeaderSize = 12;
constexpr size_t kDirectoryEntrySize = 12;
// Per header: play item (2), stream (1), zero (1), flags (1), zero (2), luma key limit (1), zero
// (2), block address (4).
constexpr size_t kPipHeaderSize = 14;
// Per entry: a 4-byte time stamp, then 12-bit horizontal and vertical positions, a 4-bit scale and
// four zero bits packed into 4 bytes.
constexpr size_t kPipEntrySize = 8;
// Scramble cycles through the first four characters only, so the terminating zero never takes
// part.
constexpr char kToolKey[] = "QWKT";

size_t PadTo4(size_t n) {
    // Rounds up to the next multiple of 4 for entry data padding: 0 stays 0, 5 gives 8, 8 stays 8.
    return (n + 3) & ~size_t(3);
}

// A reader over a length-prefixed block: the 4-byte length and the bytes it announces. Throws
// ParseError when the span holds fewer.
ByteReader LengthPrefixed(const uint8_t* data, size_t size, uint32_t* length) {
    ByteReader r(data, size);
    *length = r.U32();
    // The announced bytes are checked against size before the narrower reader is built, so the
    // returned reader never reaches past the span.
    r.Need(*length);
    // The new reader spans the length field plus the announced bytes; skipping 4 leaves it on the
    // first byte after the length, and reads past the block fail.
    ByteReader block(data, size_t(*length) + 4);
    block.Skip(4);
    return block;
}

}  // namespace

std::string JsonFileText(const std::string& text) {
    for (char c : text) {
        // With a signed char, bytes 0x80 and up are negative and fail the first test; with an
        // unsigned char they fail the second. Either way, any non-ASCII byte switches the whole
        // text to hex.
        if (c < 0x20 || c > 0x7E) {
            return HexString(reinterpret_cast<const uint8_t*>(text.data()), text.size());
        }
    }
    return text;
}

// ---- SExtDataEntry ------------------------------------------------------------------------

void SExtDataEntry::Copy(const CNamedObject& source) {
    CNamedObject::Copy(source);
    // When source is some other kind of CNamedObject, only the base part is copied and the entry
    // fields keep their values.
    if (auto* entry = dynamic_cast<const SExtDataEntry*>(&source)) {
        ExtDataEntry_ID1 = entry->ExtDataEntry_ID1;
        ExtDataEntry_ID2 = entry->ExtDataEntry_ID2;
        ExtDataStartAddress = entry->ExtDataStartAddress;
        ExtDataLength = entry->ExtDataLength;
        data = entry->data;
    }
}

Json SExtDataEntry::ToJson() const {
    Json j;
    j["ExtDataEntry_ID1"] = ExtDataEntry_ID1;
    j["ExtDataEntry_ID2"] = ExtDataEntry_ID2;
    j["ExtDataStartAddress"] = ExtDataStartAddress;
    j["ExtDataLength"] = ExtDataLength;
    j["Data"] = HexString(data);
    // The decoded object is added only when CreateObject accepts the entry (ID2 = 1, a known ID1,
    // data that parses). Since only two ID1 values are accepted, any match other than the
    // picture-in-picture one is the tool entry.
    if (auto object = CExtData::CreateObject(*this)) {
        j[ExtDataEntry_ID1 == kExtIdPipMetadata ? "PipMetadata" : "ToolData"] = object->ToJson();
    }
    return j;
}

// ---- SPipMetaData -------------------------------------------------------------------------

int32_t SPipMetaData::Parse(const uint8_t* data, size_t size) {
    // Both vectors are emptied first. If parsing fails partway they hold what was read so far,
    // while length and NumberOfMetadataBlockEntries change only on success.
    headers.clear();
    blocks.clear();
    try {
        uint32_t len = 0;
        ByteReader r = LengthPrefixed(data, size, &len);
        // Keeps len + 4 within int32_t for the return value.
        if (len > uint32_t(INT32_MAX) - 4)
            return 0;
        uint16_t count = r.U16();
        // The whole header table must be present before the loop starts, so a short entry fails
        // here rather than midway.
        r.Need(kPipHeaderSize * count);
        // Data blocks may begin only after the length (4), the count (2) and the header table;
        // with 2 headers that is offset 34.
        const size_t dataAreaStart = 6 + kPipHeaderSize * count;
        for (uint16_t i = 0; i < count; ++i) {
            MetadataBlockHeader h;
            h.RefPlayItemId = r.U16();
            h.RefSvStreamId = r.U8();
            r.Skip(1);
            // Bits 7-4 are the timeline type, bit 3 the luma key flag and bit 2 the trick playing
            // flag; the low two bits are dropped.
            uint8_t flags = r.U8();
            h.TimelineType = flags >> 4;
            h.IsLumaKey = (flags >> 3) & 1;
            h.TrickPlayingFlag = (flags >> 2) & 1;
            r.Skip(2);
            h.UpperLimitLumaKey = r.U8();
            r.Skip(2);
            h.MetadataBlockStartAddress = r.U32();
            // A data block inside the header table would make the entry contradict itself.
            if (h.MetadataBlockStartAddress < dataAreaStart)
                return 0;
            headers.push_back(h);
        }
        for (const MetadataBlockHeader& h : headers) {
            // Each header gets a fresh reader over the whole entry, length field included, because
            // block addresses count from the entry's first byte and need not follow one another.
            ByteReader b(data, size_t(len) + 4);
            b.Seek(h.MetadataBlockStartAddress);
            MetadataBlockData block;
            block.NumberOfPipMetadataEntries = b.U16();
            // All entries of the block must be present before any is read.
            b.Need(kPipEntrySize * block.NumberOfPipMetadataEntries);
            block.entries.reserve(block.NumberOfPipMetadataEntries);
            for (uint16_t k = 0; k < block.NumberOfPipMetadataEntries; ++k) {
                PipMetadataEntry e;
                e.PipTimeStamp = b.U32();
                uint8_t b4 = b.U8(), b5 = b.U8(), b6 = b.U8(), b7 = b.U8();
                // The 12-bit positions straddle byte 5: bytes 12 34 56 give PipHorPos 0x123 and
                // PipVerPos 0x456. The scale is the high nibble of byte 7.
                e.PipHorPos = uint16_t((b4 << 4) | (b5 >> 4));
                e.PipVerPos = uint16_t(((b5 & 0x0F) << 8) | b6);
                e.PipScale = b7 >> 4;
                block.entries.push_back(e);
            }
            blocks.push_back(std::move(block));
        }
        length = len;
        NumberOfMetadataBlockEntries = count;
        // Consumed bytes include the 4-byte length field.
        return int32_t(len + 4);
    } catch (const ParseError&) {
        return 0;
    }
}

// One data block is written per header, directly behind the header table in header order; a
// header without a data block gets an empty one.
uint32_t SPipMetaData::Build(std::vector<uint8_t>* out) {
    // The block and entry counts are 16-bit fields.
    const size_t count = std::min<size_t>(headers.size(), 0xFFFF);
    // A header past blocks.size() has no block: entriesOf yields null and entryCount 0, so it gets
    // an empty data block holding only a zero count.
    auto entriesOf = [&](size_t i) -> const std::vector<PipMetadataEntry>* {
        return i < blocks.size() ? &blocks[i].entries : nullptr;
    };
    auto entryCount = [&](size_t i) -> size_t {
        auto* e = entriesOf(i);
        return e ? std::min<size_t>(e->size(), 0xFFFF) : 0;
    };
    // Size is length (4) + count (2) + 14 per header, plus a 2-byte count and 8 per entry for each
    // block; one header with 3 entries gives 6 + 14 + 2 + 24 = 46.
    size_t total = 6 + kPipHeaderSize * count;
    for (size_t i = 0; i < count; ++i) {
        total += 2 + kPipEntrySize * entryCount(i);
    }
    // Measuring returns before any member changes.
    if (out == nullptr)
        return uint32_t(total);

    ByteWriter w;
    // The length field excludes itself: 42 for the 46-byte example.
    w.U32(uint32_t(total - 4));
    w.U16(uint16_t(count));
    // Addresses are assigned in header order and stored back into the headers, replacing what
    // Parse read; with one header the first block is at 20.
    uint32_t address = uint32_t(6 + kPipHeaderSize * count);
    for (size_t i = 0; i < count; ++i) {
        MetadataBlockHeader& h = headers[i];
        h.MetadataBlockStartAddress = address;
        address += uint32_t(2 + kPipEntrySize * entryCount(i));
        w.U16(h.RefPlayItemId);
        w.U8(h.RefSvStreamId);
        w.U8(0);
        w.U8(uint8_t(((h.TimelineType & 0x0F) << 4) | ((h.IsLumaKey & 1) << 3) |
                     ((h.TrickPlayingFlag & 1) << 2)));
        w.Zeros(2);
        // The limit byte is written as zero unless IsLumaKey is set.
        w.U8(h.IsLumaKey & 1 ? h.UpperLimitLumaKey : 0);
        w.Zeros(2);
        w.U32(h.MetadataBlockStartAddress);
    }
    for (size_t i = 0; i < count; ++i) {
        auto* e = entriesOf(i);
        uint16_t n = uint16_t(entryCount(i));
        // Blocks past count keep their old counts. e is null only when n is 0, so the loop never
        // dereferences it.
        if (i < blocks.size())
            blocks[i].NumberOfPipMetadataEntries = n;
        w.U16(n);
        for (uint16_t k = 0; k < n; ++k) {
            const PipMetadataEntry& p = (*e)[k];
            w.U32(p.PipTimeStamp);
            // Positions are masked to 12 bits and the scale to 4 before packing, the inverse of
            // the split in Parse.
            uint16_t hor = p.PipHorPos & 0x0FFF, ver = p.PipVerPos & 0x0FFF;
            w.U8(uint8_t(hor >> 4));
            w.U8(uint8_t(((hor & 0x0F) << 4) | (ver >> 8)));
            w.U8(uint8_t(ver));
            w.U8(uint8_t((p.PipScale & 0x0F) << 4));
        }
    }
    length = uint32_t(total - 4);
    NumberOfMetadataBlockEntries = uint16_t(count);
    *out = w.Take();
    return uint32_t(total);
}

std::unique_ptr<SExtDataBase> SPipMetaData::Clone() const {
    // A member-wise copy; the vectors hold plain values, so the clone shares nothing with this
    // object.
    return std::make_unique<SPipMetaData>(*this);
}

Json SPipMetaData::ToJson() const {
    Json j;
    j["Length"] = length;
    j["NumberOfMetadataBlockEntries"] = NumberOfMetadataBlockEntries;
    Json list = Json::array();
    // Header i is paired with blocks[i] when that exists, so a header without a block shows an
    // empty entry list.
    for (size_t i = 0; i < headers.size(); ++i) {
        const MetadataBlockHeader& h = headers[i];
        Json b;
        b["RefPlayItemId"] = h.RefPlayItemId;
        b["RefSvStreamId"] = h.RefSvStreamId;
        b["TimelineType"] = h.TimelineType;
        b["IsLumaKey"] = h.IsLumaKey;
        b["TrickPlayingFlag"] = h.TrickPlayingFlag;
        b["UpperLimitLumaKey"] = h.UpperLimitLumaKey;
        b["MetadataBlockStartAddress"] = h.MetadataBlockStartAddress;
        Json entries = Json::array();
        if (i < blocks.size()) {
            for (const PipMetadataEntry& e : blocks[i].entries) {
                entries.push_back({{"PipTimeStamp", e.PipTimeStamp},
                                   {"PipHorPos", e.PipHorPos},
                                   {"PipVerPos", e.PipVerPos},
                                   {"PipScale", e.PipScale}});
            }
        }
        b["PipMetadataEntries"] = std::move(entries);
        list.push_back(std::move(b));
    }
    j["MetadataBlocks"] = std::move(list);
    return j;
}

// ---- SCrvnToolData ------------------------------------------------------------------------

std::string SCrvnToolData::Scramble(const std::string& text) {
    std::string out(text);
    // Exclusive-or with the same key byte undoes itself, so the same call serves both reading and
    // writing.
    for (size_t i = 0; i < out.size(); ++i) out[i] = char(out[i] ^ kToolKey[i % 4]);
    return out;
}

int32_t SCrvnToolData::Parse(const uint8_t* data, size_t size) {
    try {
        ByteReader r(data, size);
        // Each text is a one-byte length followed by that many scrambled bytes. The stored length
        // is the field value, which can exceed the kept text when a zero byte cuts it.
        auto readText = [&r](uint8_t* lengthOut) {
            *lengthOut = r.U8();
            std::string text = Scramble(r.Text(*lengthOut));
            // The text ends at its first zero byte.
            size_t zero = text.find('\0');
            if (zero != std::string::npos)
                text.resize(zero);
            return text;
        };
        // Company is assigned before Descriptor is read, so a failure on the second text leaves
        // the new Company in place.
        Company = readText(&CompanyLength);
        Descriptor = readText(&DescriptorLength);
        // Consumed bytes are 2 plus both lengths; anything after the second text is not read.
        return int32_t(r.Position());
    } catch (const ParseError&) {
        return 0;
    }
}

uint32_t SCrvnToolData::Build(std::vector<uint8_t>* out) {
    // The cast keeps the low 8 bits of the size: a 300-byte text gets length 44, and only its
    // first 44 bytes are written.
    const uint8_t companyLength = uint8_t(Company.size());
    const uint8_t descriptorLength = uint8_t(Descriptor.size());
    const uint32_t total = 2u + companyLength + descriptorLength;
    // Measuring changes nothing; the stored lengths are updated only when bytes are produced.
    if (out == nullptr)
        return total;
    ByteWriter w;
    w.U8(companyLength);
    w.Text(Scramble(Company.substr(0, companyLength)), companyLength);
    w.U8(descriptorLength);
    w.Text(Scramble(Descriptor.substr(0, descriptorLength)), descriptorLength);
    CompanyLength = companyLength;
    DescriptorLength = descriptorLength;
    *out = w.Take();
    return total;
}

std::unique_ptr<SExtDataBase> SCrvnToolData::Clone() const {
    return std::make_unique<SCrvnToolData>(*this);
}

Json SCrvnToolData::ToJson() const {
    Json j;
    j["Company"] = JsonFileText(Company);
    j["Descriptor"] = JsonFileText(Descriptor);
    return j;
}

// ---- CExtData -----------------------------------------------------------------------------

int32_t CExtData::Parse(const uint8_t* data, size_t size) {
    // All state is cleared first; on failure, members may hold what was read before the error.
    entries.RemoveAll();
    length = 0;
    DataBlockStartAddress = 0;
    NumberOfExtDataEntries = 0;
    try {
        uint32_t len = 0;
        ByteReader r = LengthPrefixed(data, size, &len);
        // Keeps the returned blockSize within int32_t.
        if (len > uint32_t(INT32_MAX) - 4)
            return 0;
        const size_t blockSize = size_t(len) + 4;
        length = len;
        // A zero length is the empty block: 4 bytes and no directory.
        if (len == 0)
            return 4;
        // The data block start address is stored as read and not checked against the entries.
        DataBlockStartAddress = r.U32();
        r.Skip(3);
        const uint8_t count = r.U8();
        // All 12-byte directory entries must lie inside the block before any is read.
        r.Need(kDirectoryEntrySize * count);
        const size_t dataAreaStart = kBlockHeaderSize + kDirectoryEntrySize * count;
        for (uint8_t i = 0; i < count; ++i) {
            auto entry = std::make_unique<SExtDataEntry>();
            entry->ExtDataEntry_ID1 = r.U16();
            entry->ExtDataEntry_ID2 = r.U16();
            entry->ExtDataStartAddress = r.U32();
            entry->ExtDataLength = r.U32();
            // Example: length 40 gives blockSize 44, and one entry puts the data area at 24. Start
            // 24 with length 20 ends exactly at 44 and passes, while length 21 fails. Comparing
            // against blockSize - start avoids overflow in start + length.
            const size_t start = entry->ExtDataStartAddress;
            // Data must lie behind the directory and inside the block.
            if (start < dataAreaStart || start > blockSize ||
                entry->ExtDataLength > blockSize - start) {
                return 0;
            }
            // In bounds because LengthPrefixed checked blockSize against size; only ExtDataLength
            // bytes are copied, not any padding after them.
            entry->data.assign(data + start, data + start + entry->ExtDataLength);
            entries.Add(std::move(entry));
        }
        // The count is stored only after every entry has passed.
        NumberOfExtDataEntries = count;
        return int32_t(blockSize);
    } catch (const ParseError&) {
        return 0;
    }
}

uint32_t CExtData::Size() const {
    // Uses the same layout as BuildInto without writing: two entries of 5 and 8 bytes give 12 + 24
    // + 8 + 8 = 52. Entries past kMaxEntries are left out.
    const int count = std::min(entries.GetCount(), kMaxEntries);
    if (count == 0)
        return 4;
    size_t total = kBlockHeaderSize + kDirectoryEntrySize * size_t(count);
    for (int i = 0; i < count; ++i) total += PadTo4(entries.GetAt(i)->data.size());
    return uint32_t(total);
}

void CExtData::BuildInto(ByteWriter& writer) {
    const int count = std::min(entries.GetCount(), kMaxEntries);
    // Remembering the start lets the block sit inside a larger file image while its addresses stay
    // relative to the block.
    const size_t base = writer.Position();
    // An empty folder becomes the 4-byte zero length, and the stored fields are reset to match.
    if (count == 0) {
        writer.U32(0);
        length = 0;
        DataBlockStartAddress = 0;
        NumberOfExtDataEntries = 0;
        return;
    }
    // Data starts right after the directory: 12 + 12 per entry, so 36 for two entries.
    const uint32_t dataStart = uint32_t(kBlockHeaderSize + kDirectoryEntrySize * size_t(count));
    writer.U32(0);  // patched below
    writer.U32(dataStart);
    writer.Zeros(3);
    writer.U8(uint8_t(count));
    uint32_t address = dataStart;
    for (int i = 0; i < count; ++i) {
        SExtDataEntry* e = entries.GetAt(i);
        // Address and length are recomputed from the data, overwriting what Parse read. Each next
        // address advances by the padded size, so in the example the second entry starts at 44.
        e->ExtDataStartAddress = address;
        e->ExtDataLength = uint32_t(e->data.size());
        address += uint32_t(PadTo4(e->data.size()));
        writer.U16(e->ExtDataEntry_ID1);
        writer.U16(e->ExtDataEntry_ID2);
        writer.U32(e->ExtDataStartAddress);
        writer.U32(e->ExtDataLength);
    }
    // Data follows in directory order with zero padding, matching the addresses just written.
    for (int i = 0; i < count; ++i) {
        const SExtDataEntry* e = entries.GetAt(i);
        writer.Bytes(e->data);
        writer.Zeros(PadTo4(e->data.size()) - e->data.size());
    }
    // The length excludes its own field: 48 for the 52-byte example. Patching at base overwrites
    // the placeholder.
    length = uint32_t(writer.Position() - base - 4);
    writer.PatchU32(base, length);
    DataBlockStartAddress = dataStart;
    NumberOfExtDataEntries = uint8_t(count);
}

uint32_t CExtData::Build(std::vector<uint8_t>* out) {
    // A null out only measures through Size and changes nothing.
    if (out == nullptr)
        return Size();
    ByteWriter w;
    BuildInto(w);
    *out = w.Take();
    // Equals Size() for the same entries.
    return uint32_t(out->size());
}

void CExtData::Copy(const CExtData& source, CExtData& destination) {
    if (&source == &destination)
        return;
    destination.length = source.length;
    destination.DataBlockStartAddress = source.DataBlockStartAddress;
    destination.NumberOfExtDataEntries = source.NumberOfExtDataEntries;
    // The entry folder is copied with the folder's own CopyFrom.
    destination.entries.CopyFrom(source.entries);
}

std::unique_ptr<CExtData> CExtData::Clone() const {
    auto copy = std::make_unique<CExtData>();
    Copy(*this, *copy);
    return copy;
}

SExtDataEntry* CExtData::FindEntry(uint16_t id1) const {
    for (SExtDataEntry* e : entries.Children()) {
        // ID2 must be 1, and the first match wins, so later entries with the same IDs are never
        // returned here.
        if (e->ExtDataEntry_ID1 == id1 && e->ExtDataEntry_ID2 == 1)
            return e;
    }
    return nullptr;
}

SExtDataEntry* CExtData::SetEntry(SExtDataBase& object, uint16_t id1) {
    SExtDataEntry* entry = FindEntry(id1);
    if (entry == nullptr) {
        // Reusing an existing entry needs no room; only a new entry is refused when the folder
        // already holds kMaxEntries.
        if (entries.GetCount() >= kMaxEntries)
            return nullptr;
        entry = entries.Add(std::make_unique<SExtDataEntry>());
    }
    entry->ExtDataEntry_ID1 = id1;
    entry->ExtDataEntry_ID2 = 1;
    // Build replaces the entry data and updates the object's stored lengths; the entry's start
    // address stays as it was until the block is built.
    object.Build(&entry->data);
    entry->ExtDataLength = uint32_t(entry->data.size());
    return entry;
}

bool CExtData::RemovePipMetadata() {
    SExtDataEntry* entry = FindEntry(kExtIdPipMetadata);
    if (entry == nullptr)
        return false;
    // Only the first match is removed; later entries with the same IDs stay.
    entries.Detach(entries.IndexOf(entry));
    return true;
}

std::unique_ptr<SExtDataBase> CExtData::CreateObject(const SExtDataEntry& entry) {
    if (entry.ExtDataEntry_ID2 != 1)
        return nullptr;
    std::unique_ptr<SExtDataBase> object;
    if (entry.ExtDataEntry_ID1 == kExtIdPipMetadata) {
        object = std::make_unique<SPipMetaData>();
    } else if (entry.ExtDataEntry_ID1 == kExtIdToolData) {
        object = std::make_unique<SCrvnToolData>();
    } else {
        return nullptr;
    }
    // The data counts as parsed when Parse reports at least one consumed byte; any bytes it leaves
    // unread are not checked.
    if (object->Parse(entry.data.data(), entry.data.size()) <= 0)
        return nullptr;
    return object;
}

Json CExtData::ToJson() const {
    Json j;
    j["Length"] = length;
    j["DataBlockStartAddress"] = DataBlockStartAddress;
    j["NumberOfExtDataEntries"] = NumberOfExtDataEntries;
    Json list = Json::array();
    for (const SExtDataEntry* e : entries.Children()) list.push_back(e->ToJson());
    j["Entries"] = std::move(list);
    return j;
}

size_t ParseTrailingExtData(const uint8_t* data, size_t size, size_t start, size_t headerEnd,
                            size_t bodyStart, size_t bodyEnd, std::unique_ptr<CExtData>& out) {
    // The block may not begin inside the file header or past the end. start == size passes this
    // test but then fails to parse, because no length field fits.
    if (start < headerEnd || start > size)
        return 0;
    // out is replaced before parsing, so it holds a new object even when 0 is returned.
    out = std::make_unique<CExtData>();
    const int32_t used = out->Parse(data + start, size - start);
    if (used <= 0)
        return 0;
    const size_t end = start + size_t(used);
    // The ranges are half-open: with a body of [78, 120), a block starting at 100 overlaps and is
    // rejected, while one starting at 120 does not.
    const bool overlapsBody = start < bodyEnd && bodyStart < end;
    return overlapsBody ? 0 : end;
}

std::vector<uint8_t> BytesBetweenBlocks(const uint8_t* data, size_t size, size_t end,
                                        size_t start) {
    // Both checks throw, so no copy is made for bad positions. end 78 and start 82 keep 4 bytes,
    // and start == end yields an empty vector.
    if (start < end)
        ByteReader::Fail("blocks overlap");
    if (start > size)
        ByteReader::Fail("block beyond the data");
    return std::vector<uint8_t>(data + end, data + start);
}

}  // namespace vx
