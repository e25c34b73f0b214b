// The index table file: layout, title entries, extension data and damaged files.

#include "bdmv/index_bdmv.h"

#include <gtest/gtest.h>

#include "foundation/bytes.h"
#include "foundation/file.h"
#include "support.h"

namespace vx {
namespace {

using test::Fixture;
using test::Hex;
using test::ToHex;

// Checks that INDEX_BDMV builds, parses and rebuilds the index table byte for byte: the empty
// record, how first playback, top menu and title entries are encoded, unknown bytes kept between
// and around blocks, deep copies, and damaged input that Parse must refuse with 0. Every build
// goes through Built, which asks Build for its size with a null buffer before writing and checks
// that the two agree. Many variants start from the first fixture, either patched at its header
// addresses or grown by the extension block that IndexWithUnknownExtension appends at offset 120.
// Build also stores the addresses and lengths it wrote back into the record, and several tests
// read them afterwards.
const char* const kIndexFixtures[] = {
    "disc-avc1080p24-ac3/BDMV/index.bdmv",
    "disc-avc1080p24-ac3/BDMV/BACKUP/index.bdmv",
    "third-party/bdmv/bigbuckbunny-tsmuxer/BDMV/index.bdmv",
    "third-party/bdmv/bigbuckbunny-tsmuxer/BDMV/BACKUP/index.bdmv",
};

// Each call reads the file again, so a caller may patch the returned copy freely; this first
// fixture holds one title and no extension block.
std::vector<uint8_t> FixtureIndex() {
    return ReadWholeFile(Fixture(kIndexFixtures[0]));
}

// Build(nullptr) is a size query that writes nothing, and the second call fills out. The two
// checks catch the size query and the real build drifting apart, and a returned size that differs
// from the bytes actually written.
std::vector<uint8_t> Built(INDEX_BDMV& index) {
    std::vector<uint8_t> out;
    uint32_t size = index.Build(nullptr);
    EXPECT_EQ(index.Build(&out), size);
    EXPECT_EQ(out.size(), size);
    return out;
}

// Callers must keep at + count within v; this helper does not check the range.
std::vector<uint8_t> Slice(const std::vector<uint8_t>& v, size_t at, size_t count) {
    return std::vector<uint8_t>(v.begin() + long(at), v.begin() + long(at + count));
}

// A default record is 78 bytes of header and application info, a 4-byte indexes length, then 26
// bytes of indexes: a 12-byte first playback entry, a 12-byte top menu entry and a 2-byte title
// count of zero.
TEST(IndexBdmv, EmptyRecordIs108Bytes) {
    INDEX_BDMV index;
    std::vector<uint8_t> out = Built(index);
    ASSERT_EQ(out.size(), 108u);
    // Type and version come first, then the indexes start address 0x4E = 78 at offset 8 and a zero
    // extension data address at offset 12, because a default record has no extension block.
    EXPECT_EQ(ToHex(Slice(out, 0, 16)), "49 4E 44 58 30 32 30 30 00 00 00 4E 00 00 00 00");
    // The application info length at 40 is 0x22 = 34, so the application info ends at 40 + 4 + 34
    // = 78, where the indexes begin.
    EXPECT_EQ(ToHex(Slice(out, 40, 4)), "00 00 00 22");
    // The indexes length at 78 is 0x1A = 26, and 82 + 26 = 108 is the whole record.
    EXPECT_EQ(ToHex(Slice(out, 78, 4)), "00 00 00 1A");
    // Default entries: HDMV, no movie object; the top menu written as an interactive title.
    EXPECT_EQ(ToHex(Slice(out, 82, 26)),
              "40 00 00 00 00 00 FF FF 00 00 00 00 "
              "40 00 00 00 40 00 FF FF 00 00 00 00 00 00");
    // Build writes its own layout back into the record, so these fields hold what was just
    // written.
    EXPECT_EQ(index.IndexesStartAddress, 78u);
    EXPECT_EQ(index.IndexesLength, 26u);
}

// One top-menu setup: the object type and playback type put into the record, the byte expected at
// offset 4 of the written entry, and the playback type the record holds after Build.
struct TopMenuCase {
    uint8_t objectType, playbackType;
    uint8_t writtenByte4, recordPlaybackType;
};

class IndexTopMenu : public testing::TestWithParam<TopMenuCase> {};

// Build rewrites the top menu's playback type to the interactive value for its object type,
// whatever was set: 1 for object type 1 and 3 for object type 2. That value is written in the top
// two bits of byte 4, so 1 gives 0x40 and 3 gives 0xC0. The first playback entry keeps the type it
// was given.
TEST_P(IndexTopMenu, IsAlwaysWrittenInteractive) {
    INDEX_BDMV index;
    index.TopMenu.ObjectType = GetParam().objectType;
    index.TopMenu.TitlePlaybackType = GetParam().playbackType;
    index.FirstPlayback.TitlePlaybackType = 0;
    std::vector<uint8_t> out = Built(index);
    // The top menu entry begins at 94, right behind the 12-byte first playback entry at 82.
    EXPECT_EQ(out[94 + 4], GetParam().writtenByte4);
    EXPECT_EQ(index.TopMenu.TitlePlaybackType, GetParam().recordPlaybackType);
    EXPECT_EQ(out[82 + 4], 0x00);  // first playback keeps its type
}

// Each object type is tried with both of its playback types, so a value that is already
// interactive and one that is not must both come out the same.
INSTANTIATE_TEST_SUITE_P(Cases, IndexTopMenu,
                         testing::Values(TopMenuCase{1, 0, 0x40, 1}, TopMenuCase{1, 1, 0x40, 1},
                                         TopMenuCase{2, 2, 0xC0, 3}, TopMenuCase{2, 3, 0xC0, 3}));

// A title entry is 12 bytes. Byte 0 holds the object type in its top two bits and the access type
// in the next two: type 1 with access 2 gives 0x60, type 2 with access 1 gives 0x90. Byte 4 holds
// the playback type shifted by 6. From byte 6 comes either the 16-bit movie object id or the
// five-character object name, never both.
TEST(IndexBdmv, TitleEntriesCarryMovieObjectIdOrBdjName) {
    INDEX_BDMV index;
    TI hdmv;
    hdmv.TitleAccessType = 2;
    hdmv.TitlePlaybackType = 1;
    hdmv.MovieObjectId = 0x0304;
    hdmv.SetBdjoName("99999");  // not written for an HDMV title
    TI bdj;
    bdj.ObjectType = TI::kBdj;
    bdj.TitleAccessType = 1;
    bdj.TitlePlaybackType = 2;
    bdj.MovieObjectId = 7;  // not written for a BD-J title
    bdj.SetBdjoName("12345");
    index.Titles.Add(hdmv);
    index.Titles.Add(bdj);

    std::vector<uint8_t> out = Built(index);
    // Two titles of 12 bytes each are added on top of the 108-byte default record.
    ASSERT_EQ(out.size(), 108u + 24u);
    // From offset 106 come the 16-bit title count and then both entries. The id 0x0304 and the
    // name digits each show up only in the entry of their own object type.
    EXPECT_EQ(ToHex(Slice(out, 106, 26)),
              "00 02 "
              "60 00 00 00 40 00 03 04 00 00 00 00 "
              "90 00 00 00 80 00 31 32 33 34 35 00");
    // Build counts the titles into NumberOfTitles and adds 2 × 12 to the default indexes length of
    // 26.
    EXPECT_EQ(index.NumberOfTitles, 2);
    EXPECT_EQ(index.IndexesLength, 50u);

    INDEX_BDMV back;
    // On success Parse returns the number of bytes it consumed, which here is the whole image.
    ASSERT_EQ(back.Parse(out.data(), out.size()), int32_t(out.size()));
    ASSERT_EQ(back.Titles.GetCount(), 2);
    const TI& t1 = *back.Titles.GetAt(0);
    EXPECT_EQ(t1.ObjectType, 1);
    EXPECT_EQ(t1.TitleAccessType, 2);
    EXPECT_EQ(t1.TitlePlaybackType, 1);
    EXPECT_EQ(t1.MovieObjectId, 0x0304);
    const TI& t2 = *back.Titles.GetAt(1);
    EXPECT_EQ(t2.ObjectType, 2);
    EXPECT_EQ(t2.TitleAccessType, 1);
    EXPECT_EQ(t2.TitlePlaybackType, 2);
    EXPECT_EQ(t2.BdjoName(), "12345");
}

class IndexFixture : public testing::TestWithParam<const char*> {};

// Each fixture, both the main file and its backup copy, must parse whole and rebuild to the same
// bytes, so every field and reserved byte of a real file survives.
TEST_P(IndexFixture, RebuildsByteIdentical) {
    std::vector<uint8_t> file = ReadWholeFile(Fixture(GetParam()));
    INDEX_BDMV index;
    ASSERT_EQ(index.Parse(file.data(), file.size()), int32_t(file.size()));
    EXPECT_EQ(ToHex(Built(index)), ToHex(file));
}

INSTANTIATE_TEST_SUITE_P(Files, IndexFixture, testing::ValuesIn(kIndexFixtures));

// The first fixture's values: first playback and top menu refer to movie objects 2 and 1, its one
// title refers to object 0, and there is no extension block. ToJson reports the type as text.
TEST(IndexBdmv, FixtureEntries) {
    std::vector<uint8_t> file = FixtureIndex();
    INDEX_BDMV index;
    ASSERT_GT(index.Parse(file.data(), file.size()), 0);
    EXPECT_EQ(index.FirstPlayback.MovieObjectId, 2);
    EXPECT_EQ(index.FirstPlayback.TitlePlaybackType, 1);
    EXPECT_EQ(index.TopMenu.MovieObjectId, 1);
    ASSERT_EQ(index.Titles.GetCount(), 1);
    EXPECT_EQ(index.Titles.GetAt(0)->MovieObjectId, 0);
    EXPECT_EQ(index.Titles.GetAt(0)->TitlePlaybackType, 0);
    EXPECT_EQ(index.ExtensionData, nullptr);
    Json j = index.ToJson();
    EXPECT_EQ(j["TypeIndicator"], "INDX");
    EXPECT_EQ(j["Titles"][0]["MovieObjectId"], 0);
}

// The bytes between header and indexes are kept; without them the indexes are written at 78.
TEST(IndexBdmv, IndexesAnywhereAreReadAndWrittenBackInPlace) {
    std::vector<uint8_t> original = FixtureIndex();
    std::vector<uint8_t> moved = original;
    // The start address at 8 becomes 90, and twelve 0xEE bytes fill offsets 78 to 89 in front of
    // the moved indexes.
    WriteBE32(moved.data() + 8, 90);
    moved.insert(moved.begin() + 78, 12, 0xEE);

    INDEX_BDMV index;
    ASSERT_EQ(index.Parse(moved.data(), moved.size()), int32_t(moved.size()));
    EXPECT_EQ(index.IndexesStartAddress, 90u);
    EXPECT_EQ(index.FirstPlayback.MovieObjectId, 2);
    ASSERT_EQ(index.Titles.GetCount(), 1);
    // The twelve gap bytes are kept and written back, so the rebuilt start address stays 90.
    EXPECT_EQ(ToHex(Built(index)), ToHex(moved));
    EXPECT_EQ(index.IndexesStartAddress, 90u);

    // Gaps[0] holds the bytes read between the application info and the indexes. Emptying it lets
    // Build place the indexes right behind the application info at 78 again.
    index.Gaps[0].clear();
    EXPECT_EQ(ToHex(Built(index)), ToHex(original));
    EXPECT_EQ(index.IndexesStartAddress, 78u);
}

// A lower-case type and the version 0100 are read as they stand and written back, not replaced by
// the values of a default record.
TEST(IndexBdmv, TypeAndVersionAreKeptAsRead) {
    std::vector<uint8_t> file = FixtureIndex();
    std::memcpy(file.data(), "indx0100", 8);
    INDEX_BDMV index;
    ASSERT_GT(index.Parse(file.data(), file.size()), 0);
    EXPECT_EQ(index.VersionNumber, "0100");
    EXPECT_EQ(ToHex(Built(index)), ToHex(file));
}

// Bytes 44 and 45 and the 32 bytes from 46 to 77 fill the application info between its length
// field and the indexes. Whatever they hold, they must come back unchanged.
TEST(IndexBdmv, AppInfoAndUserDataAreKept) {
    std::vector<uint8_t> file = FixtureIndex();
    file[44] = 0x51;
    file[45] = 0x60;
    for (int i = 0; i < 32; ++i) file[46 + i] = uint8_t(i + 1);
    INDEX_BDMV index;
    ASSERT_GT(index.Parse(file.data(), file.size()), 0);
    EXPECT_EQ(ToHex(Built(index)), ToHex(file));
}

// The fixture with an extension data block behind the titles: one entry of a kind we do not
// know, 7 bytes padded to 8.
std::vector<uint8_t> IndexWithUnknownExtension() {
    std::vector<uint8_t> file = FixtureIndex();
    // The fixture is 120 bytes, so the block begins right at its end and the extension address at
    // 12 becomes 120.
    WriteBE32(file.data() + 12, uint32_t(file.size()));
    // A 32-byte block. Its first word counts the 28 bytes behind it. The second word and the
    // entry's third word both hold 24, the block offset where the data begins. The single entry
    // has identifiers ABCD and 7 and a data length of 7. The file grows to 152 bytes.
    std::vector<uint8_t> ext =
        Hex("00 00 00 1C  00 00 00 18  00 00 00 01"
            "AB CD 00 07  00 00 00 18  00 00 00 07"
            "01 02 03 04 05 06 07 00");
    file.insert(file.end(), ext.begin(), ext.end());
    return file;
}

// The entry's identifiers match no kind the record decodes, so its data is kept as raw bytes at
// its stated length of 7. The padding byte is not part of the data, yet it comes back on build.
TEST(IndexBdmv, UnknownExtensionEntryIsKept) {
    std::vector<uint8_t> file = IndexWithUnknownExtension();
    INDEX_BDMV index;
    ASSERT_EQ(index.Parse(file.data(), file.size()), int32_t(file.size()));
    ASSERT_NE(index.ExtensionData, nullptr);
    ASSERT_EQ(index.ExtensionData->entries.GetCount(), 1);
    EXPECT_EQ(ToHex(index.ExtensionData->entries.GetAt(0)->data), "01 02 03 04 05 06 07");
    EXPECT_EQ(ToHex(Built(index)), ToHex(file));
    // Build leaves the block where it was read, at 120, because nothing in front of it changed.
    EXPECT_EQ(index.ExtensionDataStartAddress, 120u);
}

// Adding a title grows the indexes by 12, so the block moves from 120 to 132 with its bytes
// unchanged. Without the block the file ends at 132 and the address at 12 reads 0.
TEST(IndexBdmv, ExtensionDataFollowsTheTitlesOfAnEditedRecord) {
    std::vector<uint8_t> file = IndexWithUnknownExtension();
    INDEX_BDMV index;
    ASSERT_GT(index.Parse(file.data(), file.size()), 0);
    index.Titles.Add(TI{});
    std::vector<uint8_t> out = Built(index);
    EXPECT_EQ(ReadBE32(out.data() + 12), 132u);
    EXPECT_EQ(ToHex(Slice(out, 132, out.size() - 132)), ToHex(Slice(file, 120, file.size() - 120)));

    index.ExtensionData.reset();
    out = Built(index);
    EXPECT_EQ(out.size(), 132u);
    EXPECT_EQ(ReadBE32(out.data() + 12), 0u);
    EXPECT_EQ(index.ExtensionDataStartAddress, 0u);
}

// Alignment before the extension data and bytes behind it stay where they were, also when the
// titles before them change.
TEST(IndexBdmv, BytesAroundTheExtensionDataAreKept) {
    // Four zero bytes go in front of the block at 120, and the header address at 12 follows them
    // to 124. Two more bytes are then appended behind the block.
    std::vector<uint8_t> file =
        test::InsertBytes(IndexWithUnknownExtension(), 120, {0, 0, 0, 0}, {}, {8, 12});
    file.insert(file.end(), {0xAA, 0xBB});
    INDEX_BDMV index;
    ASSERT_EQ(index.Parse(file.data(), file.size()), int32_t(file.size()));
    // The extension address points behind the alignment bytes, and Parse keeps those bytes as part
    // of the record.
    EXPECT_EQ(index.ExtensionDataStartAddress, 124u);
    EXPECT_EQ(ToHex(Built(index)), ToHex(file));

    index.Titles.Add(TI{});
    std::vector<uint8_t> out = Built(index);
    // Everything from 120 on moves by 12. The four alignment bytes stay in front of the block, so
    // the block lies at 132 + 4 = 136 and the two trailing bytes still close the file.
    EXPECT_EQ(ReadBE32(out.data() + 12), 136u);
    EXPECT_EQ(ToHex(Slice(out, 132, out.size() - 132)), ToHex(Slice(file, 120, file.size() - 120)));
}

// The destination starts with two titles and an empty extension block, which Copy must replace.
// The source is then changed and destroyed, and the destination must still build the source's
// original file, so the two share nothing.
TEST(IndexBdmv, CopySharesNothing) {
    std::vector<uint8_t> file = IndexWithUnknownExtension();
    auto source = std::make_unique<INDEX_BDMV>();
    ASSERT_GT(source->Parse(file.data(), file.size()), 0);

    INDEX_BDMV destination;
    destination.Titles.Add(TI{});
    destination.Titles.Add(TI{});
    destination.ExtensionData = std::make_unique<CExtData>();
    INDEX_BDMV::Copy(*source, destination);

    source->Titles.GetAt(0)->MovieObjectId = 9;
    source->ExtensionData->entries.GetAt(0)->data[0] = 0xFF;
    source.reset();
    EXPECT_EQ(ToHex(Built(destination)), ToHex(file));
}

// A second Parse on the same record must drop the earlier titles, the added title and the
// extension block, leaving only the plain fixture's one title.
TEST(IndexBdmv, ParseReleasesPreviousContent) {
    std::vector<uint8_t> withExt = IndexWithUnknownExtension();
    std::vector<uint8_t> plain = FixtureIndex();
    INDEX_BDMV index;
    ASSERT_GT(index.Parse(withExt.data(), withExt.size()), 0);
    index.Titles.Add(TI{});
    ASSERT_GT(index.Parse(plain.data(), plain.size()), 0);
    EXPECT_EQ(index.Titles.GetCount(), 1);
    EXPECT_EQ(index.ExtensionData, nullptr);
}

// Write must produce the same bytes as Build, extension block included. The inner scope ends the
// CFile's life before the file is read back.
TEST(IndexBdmv, WriteWritesTheBuiltImage) {
    std::vector<uint8_t> file = IndexWithUnknownExtension();
    INDEX_BDMV index;
    ASSERT_GT(index.Parse(file.data(), file.size()), 0);
    test::TempDir dir;
    {
        CFile out;
        ASSERT_TRUE(out.Open(dir / "index.bdmv", CFile::modeWrite));
        index.Write(out);
    }
    EXPECT_EQ(ToHex(ReadWholeFile(dir / "index.bdmv")), ToHex(file));
}

// ---- damaged files ------------------------------------------------------------------------

struct DamageCase {
    // One kind of damage: an optional truncation and an optional big-endian patch. Zero means "not
    // applied" for both, so neither can target offset 0.
    const char* name;
    size_t truncateTo;  // 0: keep the whole file
    size_t patchAt;     // 0: no patch
    uint32_t value;     // written as 32 bits at patchAt
    // A value of 2 writes only the low 16 bits of value instead of 32.
    int patchBytes = 4;
};

class IndexDamaged : public testing::TestWithParam<DamageCase> {};

TEST_P(IndexDamaged, ParseFails) {
    const DamageCase& c = GetParam();
    std::vector<uint8_t> file = IndexWithUnknownExtension();  // 152 bytes, extension at 120
    // The patch is applied before the truncation; no case uses both.
    if (c.patchAt != 0) {
        if (c.patchBytes == 2) {
            WriteBE16(file.data() + c.patchAt, uint16_t(c.value));
        } else {
            WriteBE32(file.data() + c.patchAt, c.value);
        }
    }
    if (c.truncateTo != 0)
        file.resize(c.truncateTo);
    INDEX_BDMV index;
    // Parse must refuse with 0 rather than return a partial count.
    EXPECT_EQ(index.Parse(file.data(), file.size()), 0);
}

// Truncations fall in the header (7), in the application info (60), right at the indexes start
// (78), in the top menu at 94–105, in the one title at 108–119, in the extension block head (130)
// and in its data at 144–151. Patches move the indexes start past the file or into the header.
// They set the indexes length past the file, near 2^32, or below the 26 fixed bytes. They set the
// title count to 2 where one entry fits, and move the extension address past the file, into the
// indexes or into the header.
INSTANTIATE_TEST_SUITE_P(Cases, IndexDamaged,
                         testing::Values(DamageCase{"TruncatedInHeader", 7, 0, 0},
                                         DamageCase{"TruncatedInAppInfo", 60, 0, 0},
                                         DamageCase{"TruncatedBeforeIndexes", 78, 0, 0},
                                         DamageCase{"TruncatedInTopMenu", 100, 0, 0},
                                         DamageCase{"TruncatedInTitles", 119, 0, 0},
                                         DamageCase{"TruncatedInExtensionDirectory", 130, 0, 0},
                                         DamageCase{"TruncatedInExtensionData", 150, 0, 0},
                                         DamageCase{"IndexesBeyondFile", 0, 8, 0x1000},
                                         DamageCase{"IndexesInsideHeader", 0, 8, 40},
                                         DamageCase{"IndexesLengthBeyondFile", 0, 78, 0x100},
                                         DamageCase{"IndexesLengthHuge", 0, 78, 0xFFFFFFF0},
                                         DamageCase{"IndexesTooShortForEntries", 0, 78, 20},
                                         DamageCase{"TitleCountBeyondIndexes", 0, 106, 2, 2},
                                         DamageCase{"ExtensionBeyondFile", 0, 12, 0x1000},
                                         DamageCase{"ExtensionInsideIndexes", 0, 12, 90},
                                         DamageCase{"ExtensionInsideHeader", 0, 12, 4},
                                         DamageCase{"ExtensionLengthBeyondFile", 0, 120, 0x40}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vx
