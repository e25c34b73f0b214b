/*
 * Reads and writes the index file: a fixed header, the indexes block with the first playback, top
 * menu and title records, and an optional extension data block. Parse records the bytes before,
 * between and after these blocks in Gaps. Build writes those bytes back but recomputes every
 * address and length from the current titles and gap sizes, not from the stored values. Copy and
 * ToJson mirror the same members. SetUltraHdIndex edits the version, two flag bytes and one
 * extension entry, and IsUltraHdIndex looks only at the version.
 */
#include "bdmv/index_bdmv.h"

#include <algorithm>
#include <cstring>

namespace vx {

namespace {

// Each title record is 12 bytes: a flags byte, three zero bytes, a playback type byte, a zero byte
// and a 6-byte tail.
constexpr size_t kTiSize = 12;
// Indexes bytes behind its length field besides the titles: two entries and the title count.
constexpr uint32_t kIndexesFixedLength = 2 * kTiSize + 2;
// The count field is 16 bits wide.
constexpr int kMaxTitleCount = 0xFFFF;

TI ReadTi(ByteReader& r) {
    TI ti;
    // Bits 7-6 of the first byte are the object type and bits 5-4 the access type; the playback
    // type is bits 7-6 of byte 4.
    uint8_t b0 = r.U8();
    ti.ObjectType = b0 >> 6;
    ti.TitleAccessType = (b0 >> 4) & 3;
    r.Skip(3);
    ti.TitlePlaybackType = r.U8() >> 6;
    r.Skip(1);
    // IsHdmv picks the tail: a 16-bit movie object id and 4 zero bytes, or five name characters
    // and one zero byte. Both are 6 bytes, so every record stays 12.
    if (ti.IsHdmv()) {
        ti.MovieObjectId = r.U16();
        r.Skip(4);
    } else {
        r.Bytes(ti.BDJO_FileName.data(), 5);
        r.Skip(1);
    }
    return ti;
}

void WriteTi(ByteWriter& w, const TI& ti) {
    // Fields are masked to their bit widths, so out-of-range values lose high bits rather than
    // spill into neighbouring fields.
    w.U8(uint8_t(((ti.ObjectType & 3) << 6) | ((ti.TitleAccessType & 3) << 4)));
    w.Zeros(3);
    w.U8(uint8_t((ti.TitlePlaybackType & 3) << 6));
    w.U8(0);
    if (ti.IsHdmv()) {
        w.U16(ti.MovieObjectId);
        w.Zeros(4);
    } else {
        w.Bytes(ti.BDJO_FileName.data(), 5);
        w.U8(0);
    }
}

}  // namespace

void TI::SetBdjoName(const std::string& name) {
    for (size_t i = 0; i < BDJO_FileName.size(); ++i) {
        // The name is cut, or filled with '0' characters, to the array's length; for a
        // five-character array, "12" becomes "12000".
        BDJO_FileName[i] = i < name.size() ? name[i] : '0';
    }
}

Json TI::ToJson() const {
    Json j;
    j["ObjectType"] = ObjectType;
    j["TitleAccessType"] = TitleAccessType;
    j[IsHdmv() ? "HDMV_TitlePlaybackType" : "BDJ_TitlePlaybackType"] = TitlePlaybackType;
    if (IsHdmv()) {
        j["MovieObjectId"] = MovieObjectId;
    } else {
        j["BDJO_FileName"] = JsonFileText(BdjoName());
    }
    return j;
}

void INDEX_BDMV::Reset() {
    // Clears everything Parse adds to, so a second Parse neither appends titles nor keeps old
    // gaps; header fields are simply overwritten.
    Titles.RemoveAll();
    ExtensionData.reset();
    NumberOfTitles = 0;
    for (auto& gap : Gaps) gap.clear();
}

int32_t INDEX_BDMV::Parse(const uint8_t* data, size_t size) {
    Reset();
    try {
        ByteReader r(data, size);
        // Header order: type (4), version (4), indexes address (4), extension address (4), 24
        // reserved bytes, app info length, flags, then content provider data. headerEnd marks
        // where it ends.
        TypeIndicator = r.Text(4);
        VersionNumber = r.Text(4);
        IndexesStartAddress = r.U32();
        ExtensionDataStartAddress = r.U32();
        r.Skip(24);
        AppInfoBDMVLength = r.U32();
        r.Bytes(AppInfoBDMVFlags.data(), AppInfoBDMVFlags.size());
        r.Bytes(ContentProviderUserData.data(), ContentProviderUserData.size());
        const size_t headerEnd = r.Position();

        // Indexes may stand anywhere behind the header, not only at 78; each block starts at or
        // behind the end of the one before it, and what lies between them is kept.
        if (IndexesStartAddress < headerEnd)
            return 0;
        // Gaps[0] keeps the bytes from headerEnd to the indexes; a start past size throws and
        // Parse returns 0.
        Gaps[0] = BytesBetweenBlocks(data, size, headerEnd, IndexesStartAddress);
        r.Seek(IndexesStartAddress);
        IndexesLength = r.U32();
        // Records are read through a reader limited to IndexesLength bytes, so titles beyond that
        // length fail. r's position after Sub is taken as the end of the indexes.
        ByteReader indexes = r.Sub(IndexesLength);
        FirstPlayback = ReadTi(indexes);
        TopMenu = ReadTi(indexes);
        NumberOfTitles = indexes.U16();
        // All title records must be present before any is added.
        indexes.Need(kTiSize * NumberOfTitles);
        for (uint16_t i = 0; i < NumberOfTitles; ++i) Titles.Add(ReadTi(indexes));
        const size_t indexesEnd = r.Position();

        if (ExtensionDataStartAddress != 0) {
            // The extension block must start at or after indexesEnd, or BytesBetweenBlocks throws;
            // ParseTrailingExtData also keeps it out of the indexes range.
            Gaps[1] = BytesBetweenBlocks(data, size, indexesEnd, ExtensionDataStartAddress);
            const size_t extEnd =
                ParseTrailingExtData(data, size, ExtensionDataStartAddress, headerEnd,
                                     IndexesStartAddress, indexesEnd, ExtensionData);
            if (extEnd == 0)
                return 0;
            Gaps[2] = BytesBetweenBlocks(data, size, extEnd, size);
        } else {
            // Without extension data, everything after the indexes lands in Gaps[1], and Build
            // writes it back after the titles.
            Gaps[1] = BytesBetweenBlocks(data, size, indexesEnd, size);
        }
        // The consumed size must fit the int32_t return.
        if (size > size_t(INT32_MAX))
            return 0;
        return int32_t(size);
    } catch (const ParseError&) {
        return 0;
    }
}

uint32_t INDEX_BDMV::Build(std::vector<uint8_t>* out) {
    // Titles past the 16-bit count are not written.
    const int titleCount = std::min(Titles.GetCount(), kMaxTitleCount);
    // Example: two titles give 26 + 24 = 50.
    const uint32_t indexesLength = kIndexesFixedLength + uint32_t(kTiSize * size_t(titleCount));
    const uint32_t indexesStart = kIndexesStart + uint32_t(Gaps[0].size());
    // With empty gaps and two titles, the extension block starts 54 bytes after indexesStart.
    const uint32_t extStart = indexesStart + 4 + indexesLength + uint32_t(Gaps[1].size());
    const uint32_t total =
        extStart + (ExtensionData ? ExtensionData->Size() + uint32_t(Gaps[2].size()) : 0);
    // Measuring returns before anything is changed, including the top menu type set below.
    if (out == nullptr)
        return total;

    ByteWriter w;
    w.Text(TypeIndicator, 4);
    w.Text(VersionNumber, 4);
    w.U32(indexesStart);
    w.U32(0);  // extension data start address, patched below
    w.Zeros(24);
    // The app info length is always written as kAppInfoLength, whatever Parse read.
    w.U32(kAppInfoLength);
    w.Bytes(AppInfoBDMVFlags.data(), AppInfoBDMVFlags.size());
    w.Bytes(ContentProviderUserData.data(), ContentProviderUserData.size());
    w.Bytes(Gaps[0]);

    // The top menu is always an interactive title.
    TopMenu.TitlePlaybackType = TopMenu.IsHdmv() ? 1 : 3;
    w.U32(indexesLength);
    WriteTi(w, FirstPlayback);
    WriteTi(w, TopMenu);
    w.U16(uint16_t(titleCount));
    for (int i = 0; i < titleCount; ++i) WriteTi(w, *Titles.GetAt(i));
    w.Bytes(Gaps[1]);

    if (ExtensionData) {
        ExtensionDataStartAddress = uint32_t(w.Position());
        // Offset 12 is the extension address field, after the two 4-byte texts and the indexes
        // address.
        w.PatchU32(12, ExtensionDataStartAddress);
        ExtensionData->BuildInto(w);
        w.Bytes(Gaps[2]);
    } else {
        ExtensionDataStartAddress = 0;
    }
    // The stored header fields are updated to match what was just written.
    IndexesStartAddress = indexesStart;
    AppInfoBDMVLength = kAppInfoLength;
    IndexesLength = indexesLength;
    NumberOfTitles = uint16_t(titleCount);
    *out = w.Take();
    return uint32_t(out->size());
}

void INDEX_BDMV::Write(CFile& file) {
    std::vector<uint8_t> image;
    // The whole image is built first and then written in one call.
    Build(&image);
    file.Write(image.data(), image.size());
}

void INDEX_BDMV::Copy(const INDEX_BDMV& source, INDEX_BDMV& destination) {
    if (&source == &destination)
        return;
    // Reset empties titles, extension data and gaps first, so a source without extension data
    // leaves none in the destination.
    destination.Reset();
    destination.TypeIndicator = source.TypeIndicator;
    destination.VersionNumber = source.VersionNumber;
    destination.IndexesStartAddress = source.IndexesStartAddress;
    destination.ExtensionDataStartAddress = source.ExtensionDataStartAddress;
    destination.AppInfoBDMVLength = source.AppInfoBDMVLength;
    destination.AppInfoBDMVFlags = source.AppInfoBDMVFlags;
    destination.ContentProviderUserData = source.ContentProviderUserData;
    destination.IndexesLength = source.IndexesLength;
    destination.FirstPlayback = source.FirstPlayback;
    destination.TopMenu = source.TopMenu;
    destination.NumberOfTitles = source.NumberOfTitles;
    destination.Titles.CopyFrom(source.Titles);
    if (source.ExtensionData)
        destination.ExtensionData = source.ExtensionData->Clone();
    destination.Gaps = source.Gaps;
}

Json INDEX_BDMV::ToJson() const {
    Json j;
    j["TypeIndicator"] = JsonFileText(TypeIndicator);
    j["VersionNumber"] = JsonFileText(VersionNumber);
    j["IndexesStartAddress"] = IndexesStartAddress;
    j["ExtensionDataStartAddress"] = ExtensionDataStartAddress;
    j["AppInfoBDMV"] = {{"Length", AppInfoBDMVLength},
                        {"Flags", HexString(AppInfoBDMVFlags.data(), AppInfoBDMVFlags.size())}};
    j["ContentProviderUserData"] =
        HexString(ContentProviderUserData.data(), ContentProviderUserData.size());
    j["IndexesLength"] = IndexesLength;
    j["FirstPlayback"] = FirstPlayback.ToJson();
    j["TopMenu"] = TopMenu.ToJson();
    j["NumberOfTitles"] = NumberOfTitles;
    Json titles = Json::array();
    for (const TI* ti : Titles.Records()) titles.push_back(ti->ToJson());
    j["Titles"] = std::move(titles);
    if (ExtensionData)
        j["ExtensionData"] = ExtensionData->ToJson();
    return j;
}

void SetUltraHdIndex(INDEX_BDMV& index, const SUltraHdIndex& disc) {
    // Sets the version to "0300", the only thing IsUltraHdIndex tests.
    index.VersionNumber = "0300";
    // Only the low nibble of the first flags byte changes. The second byte is replaced whole, with
    // VideoFormat in the high nibble and the frame rate's low four bits in the low nibble.
    index.AppInfoBDMVFlags[0] =
        uint8_t((index.AppInfoBDMVFlags[0] & 0xF0) | (disc.InitialDynamicRange & 0x0F));
    index.AppInfoBDMVFlags[1] = uint8_t(disc.VideoFormat << 4 | (disc.FrameRate & 0x0F));
    if (!index.ExtensionData)
        index.ExtensionData = std::make_unique<CExtData>();
    SExtDataEntry* entry = nullptr;
    // Unlike FindEntry, this loop runs to the end, so the last (kExtIdUltraHd, 1) entry is the one
    // reused; a new entry is appended when none exists.
    for (SExtDataEntry* e : index.ExtensionData->entries.Children())
        if (e->ExtDataEntry_ID1 == kExtIdUltraHd && e->ExtDataEntry_ID2 == 1)
            entry = e;
    if (entry == nullptr)
        entry = index.ExtensionData->entries.Add(std::make_unique<SExtDataEntry>());
    entry->ExtDataEntry_ID1 = kExtIdUltraHd;
    entry->ExtDataEntry_ID2 = 1;
    // 12 bytes of data: the size class in the high nibble of byte 4 with the 4K flag in bit 0,
    // VideoKinds in byte 6, and the other bytes fixed as shown.
    entry->data = {
        0, 0, 0, 8, uint8_t(disc.SizeClass << 4 | (disc.Has4k ? 1 : 0)), 0, disc.VideoKinds, 0,
        0, 0, 0, 0};
    // Only the length is set here; the start address is assigned when the block is built.
    entry->ExtDataLength = uint32_t(entry->data.size());
}

bool IsUltraHdIndex(const INDEX_BDMV& index) {
    return index.VersionNumber == "0300";
}

}  // namespace vx
