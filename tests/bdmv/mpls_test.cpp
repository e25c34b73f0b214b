// Playlist files: byte layouts, the stream number table and its list operations, damaged files
// and the round trip of playlists written by other tools.

#include "bdmv/mpls.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>

#include "foundation/bytes.h"
#include "foundation/file.h"
#include "support.h"

namespace vx {
namespace {

using test::Fixture;
using test::Hex;
using test::ToHex;

// Checks MPLS and its parts: the byte layout of each block built from hand-filled records, the
// user-operation mask bit numbering, single stream entries with their preserved, extra and
// alignment bytes, and how the stream number table places, finds, removes, sorts, exports and
// renumbers entries. It also covers playlist-wide helpers, JSON for unprintable text, builds the
// format cannot hold, extension data, deep copies, truncated and damaged files, unknown bytes kept
// inside every block, and round trips of files from other tools. Built runs a size query before
// the real build and checks they agree. FillRichPlaylist fills one playlist with every kind of
// block so the truncation, damage and extra-byte tests reach each one.
const char* const kPlaylistFixtures[] = {
    "disc-avc1080p24-ac3/BDMV/PLAYLIST/00000.mpls",
    "disc-avc1080p24-ac3/BDMV/BACKUP/PLAYLIST/00000.mpls",
    "third-party/bdmv/bigbuckbunny-tsmuxer/BDMV/PLAYLIST/00000.mpls",
};

// Build(nullptr) measures without writing and stores nothing in the record. The second call
// writes, and both sizes must match the bytes written.
std::vector<uint8_t> Built(MPLS& mpls) {
    std::vector<uint8_t> out;
    uint32_t size = mpls.Build(nullptr);
    EXPECT_EQ(mpls.Build(&out), size);
    EXPECT_EQ(out.size(), size);
    return out;
}

// An out-of-range request returns an empty vector, so comparing against too short an output fails
// instead of reading past its end.
std::vector<uint8_t> Slice(const std::vector<uint8_t>& v, size_t at, size_t count) {
    if (at + count > v.size())
        return {};
    return std::vector<uint8_t>(v.begin() + long(at), v.begin() + long(at + count));
}

// Runs hand-written hex through Hex and then ToHex, so its spacing and case match what ToHex
// prints for built bytes.
std::string HexOf(const std::string& text) {
    return ToHex(Hex(text));
}

// An empty stream number table as written: length 14, reserved, seven zero counts, 5 reserved.
const char* const kEmptyStn = "00 0E 00 00 00 00 00 00 00 00 00 00 00 00 00 00";

// ---- file layout --------------------------------------------------------------------------

TEST(MplsLayout, EmptyPlaylistIs74Bytes) {
    MPLS mpls;
    // 74 bytes: a 40-byte header, 18 bytes of application info, a 10-byte playlist block and a
    // 6-byte marks block.
    EXPECT_EQ(mpls.Build(nullptr), 74u);
    EXPECT_EQ(mpls.PlayListStartAddress, 0u) << "a size query stores nothing";
    std::vector<uint8_t> out = Built(mpls);
    ASSERT_EQ(out.size(), 74u);
    // Type and version, then three addresses: the playlist block at 0x3A = 58, the marks at 0x44 =
    // 68, and zero for the absent extension data.
    EXPECT_EQ(ToHex(Slice(out, 0, 20)),
              HexOf("4D 50 4C 53 30 32 30 30 00 00 00 3A 00 00 00 44 00 00 00 00"));
    EXPECT_EQ(ToHex(Slice(out, 20, 20)), ToHex(std::vector<uint8_t>(20, 0)));
    // The application info length of 14 covers a reserved byte, the playback type (1 by default),
    // a 16-bit playback count, the 8-byte mask and two flag bytes. It ends at 40 + 4 + 14 = 58.
    EXPECT_EQ(ToHex(Slice(out, 40, 18)),
              HexOf("00 00 00 0E 00 01 00 00 00 00 00 00 00 00 00 00 00 00"));
    // Playlist length 6 covers 2 reserved bytes and two 16-bit counts, for play items and sub
    // paths, both 0; 58 + 4 + 6 = 68.
    EXPECT_EQ(ToHex(Slice(out, 58, 10)), HexOf("00 00 00 06 00 00 00 00 00 00"));
    // A marks length of 2 holds only the mark count; 68 + 4 + 2 = 74.
    EXPECT_EQ(ToHex(Slice(out, 68, 6)), HexOf("00 00 00 02 00 00"));
    EXPECT_EQ(mpls.PlayListStartAddress, 58u);
    EXPECT_EQ(mpls.PlayListMarkStartAddress, 68u);
    EXPECT_EQ(mpls.ExtensionDataStartAddress, 0u);
    EXPECT_EQ(mpls.AppInfoPlaylist.length, 14u);
    EXPECT_EQ(mpls.PlayListLength, 6u);
    EXPECT_EQ(mpls.PlayListMarks.length, 2u);

    MPLS back;
    EXPECT_EQ(back.Parse(out.data(), out.size()), 74);
    EXPECT_EQ(back.PlayItems.GetCount(), 0);
    EXPECT_EQ(back.ExtensionData, nullptr);
}

// The reserved byte 0x5A is written and read back as set. The two set flags give 0x60 in byte 56,
// and the random access flag reads back clear.
TEST(MplsLayout, AppInfoFlagsAndPreservedByte) {
    MPLS mpls;
    APP_INFO_PLAYLIST& app = mpls.AppInfoPlaylist;
    app.reserved = 0x5A;
    app.PlaylistPlaybackType = 3;
    app.PlaybackCount = 0x0102;
    app.UoMask = {1, 2, 3, 4, 5, 6, 7, 8};
    app.AudioMixAppFlag = 1;
    app.LosslessMayBypassMixerFlag = 1;
    std::vector<uint8_t> out = Built(mpls);
    EXPECT_EQ(ToHex(Slice(out, 40, 18)),
              HexOf("00 00 00 0E 5A 03 01 02 01 02 03 04 05 06 07 08 60 00"));
    MPLS back;
    ASSERT_GT(back.Parse(out.data(), out.size()), 0);
    EXPECT_EQ(back.AppInfoPlaylist.reserved, 0x5A);
    EXPECT_EQ(back.AppInfoPlaylist.PlaylistRandomAccessFlag, 0);
    EXPECT_EQ(back.AppInfoPlaylist.AudioMixAppFlag, 1);
    EXPECT_EQ(back.AppInfoPlaylist.LosslessMayBypassMixerFlag, 1);
    EXPECT_EQ(back.AppInfoPlaylist.UoMask, app.UoMask);
}

// One play item case: how to fill it, and the bytes expected from its length field up to its
// stream number table.
struct PlayItemCase {
    const char* name;
    std::function<void(PLAY_ITEM&)> setup;
    const char* expected;  // the play item from its length field on, stream table excluded
};

class MplsPlayItemLayout : public testing::TestWithParam<PlayItemCase> {};

// The expected bytes get the empty 16-byte table appended, because the item's bytes end with its
// table.
TEST_P(MplsPlayItemLayout, WritesAndReadsBack) {
    MPLS mpls;
    PLAY_ITEM* item = mpls.PlayItems.Add(std::make_unique<PLAY_ITEM>());
    GetParam().setup(*item);
    std::vector<uint8_t> out = Built(mpls);
    std::vector<uint8_t> expected = Hex(GetParam().expected);
    std::vector<uint8_t> stn = Hex(kEmptyStn);
    expected.insert(expected.end(), stn.begin(), stn.end());
    // The play item starts behind the playlist block's 10-byte head.
    EXPECT_EQ(ToHex(Slice(out, 68, expected.size())), ToHex(expected));
    // An item's length leaves out its own 2-byte length field: a default item of 50 bytes gives
    // 48.
    EXPECT_EQ(item->length, expected.size() - 2);
    // The marks start right behind the single item, so for a default item they start at 68 + 50 =
    // 118.
    EXPECT_EQ(mpls.PlayListMarkStartAddress, 68 + expected.size());

    MPLS back;
    ASSERT_EQ(back.Parse(out.data(), out.size()), int32_t(out.size()));
    ASSERT_EQ(back.PlayItems.GetCount(), 1);
    const PLAY_ITEM* read = back.PlayItems.GetAt(0);
    EXPECT_EQ(read->ClipInformationFileName, item->ClipInformationFileName);
    EXPECT_EQ(read->ConnectionCondition, item->ConnectionCondition);
    EXPECT_EQ(read->InTime, item->InTime);
    EXPECT_EQ(read->OutTime, item->OutTime);
    EXPECT_EQ(read->IsMultiAngle(), item->IsMultiAngle());
    if (item->IsMultiAngle()) {
        ASSERT_EQ(read->angles->Angles.GetCount(), item->angles->Angles.GetCount());
        EXPECT_EQ(read->angles->IsDifferentAudios, item->angles->IsDifferentAudios);
        EXPECT_EQ(read->angles->Angles.GetAt(0)->ClipInformationFileName,
                  item->angles->Angles.GetAt(0)->ClipInformationFileName);
    }
    // The parsed copy must rebuild exactly the bytes it was parsed from.
    EXPECT_EQ(ToHex(Built(back)), ToHex(out));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MplsPlayItemLayout,
    testing::Values(
        // 34 bytes of fields and a 16-byte table: 50 bytes, length field 48.
        PlayItemCase{"Default", [](PLAY_ITEM&) {},
                     "00 30 30 30 30 30 30 4D 32 54 53 00 01 00 00 00 00 00 00 00 00 00"
                     " 00 00 00 00 00 00 00 00 00 00 00 00"},
        PlayItemCase{"StillMode2WritesNoStillTime",
                     [](PLAY_ITEM& item) {
                         item.ClipInformationFileName = ClipNameFromNumber(12);
                         // The connection condition is written in byte 12 and the STC id in byte
                         // 13, here 06 and 01.
                         item.ConnectionCondition = 6;
                         item.RefToSTC_ID = 1;
                         item.InTime = 0x1000;
                         item.OutTime = 0x20000;
                         // The random access flag is the top bit of byte 30 and is written as
                         // 0x80.
                         item.PlayItemRandomAccessFlag = 1;
                         // With still mode 2, bytes 32 and 33 stay 0 although StillTime is 30; the
                         // next case, with still mode 1, writes 00 1E there.
                         item.StillMode = 2;
                         item.StillTime = 30;
                     },
                     "00 30 30 30 30 31 32 4D 32 54 53 00 06 01 00 00 10 00 00 02 00 00"
                     " 00 00 00 00 00 00 00 00 80 02 00 00"},
        PlayItemCase{"StillMode1WritesStillTime",
                     [](PLAY_ITEM& item) {
                         item.StillMode = 1;
                         item.StillTime = 30;
                     },
                     "00 30 30 30 30 30 30 4D 32 54 53 00 01 00 00 00 00 00 00 00 00 00"
                     " 00 00 00 00 00 00 00 00 00 01 00 1E"},
        PlayItemCase{"MultiAngle",
                     [](PLAY_ITEM& item) {
                         // The multi-angle flag turns byte 12 from 01 into 11. A 12-byte angle
                         // block goes in front of the table, giving a length of 0x3C = 60. The
                         // block holds an angle count of 2, which counts the item's own clip, a
                         // flag byte of 02 for IsDifferentAudios, and a 10-byte entry of name,
                         // codec and STC id.
                         item.angles = std::make_unique<ANGLE_BLOCK>();
                         item.angles->IsDifferentAudios = 1;
                         ANGLE_CLIP_ENTRY angle;
                         angle.ClipInformationFileName = ClipNameFromNumber(7);
                         angle.RefToSTC_ID = 2;
                         item.angles->Angles.Add(angle);
                     },
                     "00 3C 30 30 30 30 30 4D 32 54 53 00 11 00 00 00 00 00 00 00 00 00"
                     " 00 00 00 00 00 00 00 00 00 00 00 00"
                     " 02 02 30 30 30 30 37 4D 32 54 53 02"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MplsLayout, SubPlayItemWithTwoClipEntries) {
    MPLS mpls;
    SUB_PATH* path = mpls.SubPaths.Add(std::make_unique<SUB_PATH>());
    path->SubPathType = subPathIgMenu;
    path->IsRepeatSubPath = 1;
    SUB_PLAY_ITEM* item = path->SubPlayItems.Add(std::make_unique<SUB_PLAY_ITEM>());
    item->ClipInformationFileName = ClipNameFromNumber(2);
    item->InTime = 0x100;
    item->SyncPlayItemID = 1;
    item->clipEntries = std::make_unique<ANGLE_BLOCK>();
    ANGLE_CLIP_ENTRY second;
    second.ClipInformationFileName = ClipNameFromNumber(3);
    item->clipEntries->Angles.Add(second);
    std::vector<uint8_t> out = Built(mpls);
    // Behind the 10-byte playlist head comes the sub path head: length 48, a reserved byte, type
    // 03, a 16-bit field holding the repeat flag, a reserved byte and one sub play item. Then the
    // item: length 40, name and codec, four bytes ending in 03 that carry both the connection
    // condition (read back as 1) and the multi-clip flag, the STC id, in time 0x100, out time,
    // sync play item 1, sync start time, a clip entry count of 2, and the added entry.
    EXPECT_EQ(ToHex(Slice(out, 68, 52)),
              HexOf("00 00 00 30 00 03 00 01 00 01"
                    " 00 28 30 30 30 30 32 4D 32 54 53 00 00 00 03 00 00 00 01 00"
                    " 00 00 00 00 00 01 00 00 00 00"
                    " 02 00 30 30 30 30 33 4D 32 54 53 00"));
    // The path's 48 is its 6 head bytes behind the length field plus the 42-byte item. The item's
    // 40 leaves out its own length field.
    EXPECT_EQ(path->length, 48u);
    EXPECT_EQ(item->length, 40u);
    // Build sets the count, counting the item's main clip together with the one added entry.
    EXPECT_EQ(item->clipEntries->NumberOfAngles, 2);

    MPLS back;
    ASSERT_EQ(back.Parse(out.data(), out.size()), int32_t(out.size()));
    ASSERT_EQ(back.SubPaths.GetCount(), 1);
    const SUB_PATH* readPath = back.SubPaths.GetAt(0);
    EXPECT_EQ(readPath->SubPathType, subPathIgMenu);
    EXPECT_EQ(readPath->IsRepeatSubPath, 1);
    const SUB_PLAY_ITEM* read = readPath->SubPlayItems.GetAt(0);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->ConnectionCondition, 1);
    EXPECT_EQ(read->SyncPlayItemID, 1);
    ASSERT_TRUE(read->IsMultiClipEntries());
    ASSERT_EQ(read->clipEntries->Angles.GetCount(), 1);
    EXPECT_EQ(read->clipEntries->Angles.GetAt(0)->ClipInformationFileName, ClipNameFromNumber(3));
    EXPECT_EQ(ToHex(Built(back)), ToHex(out));
}

// ---- user-operation mask ------------------------------------------------------------------

TEST(MplsUoMask, BitNamesAndPositions) {
    struct Case {
        int bit;
        const char* name;
        int byte;
        uint8_t mask;
    };
    const Case cases[] = {
        {0, "MenuCall", 0, 0x80},
        {7, "Stop", 0, 0x01},
        {13, "Resume", 1, 0x04},
        {21, "PrimaryAudioStreamNumberChange", 2, 0x04},
        {22, "Reserved", 2, 0x02},
        {24, "PopupOn", 3, 0x80},
        {25, "PopupOff", 3, 0x40},
        {32, "Reserved", 4, 0x80},
        {33, "PiP_PG_TextST_StreamNumberChange", 4, 0x40},
        {34, "Reserved", 4, 0x20},
        {63, "Reserved", 7, 0x01},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(UoMaskBitName(c.bit), c.name) << c.bit;
        UoMaskTable mask{};
        SetUoMaskBit(mask, c.bit, true);
        UoMaskTable expected{};
        expected[size_t(c.byte)] = c.mask;
        EXPECT_EQ(mask, expected) << c.bit;
        EXPECT_TRUE(UoMaskBit(mask, c.bit));
    }
    // The JSON lists the set bits by name in bit order, and a reserved bit gets its number
    // appended. 0xC0 in byte 3 is bits 24 and 25, and 0x80 in byte 4 is bit 32.
    EXPECT_EQ(UoMaskToJson(UoMaskTable{0, 0, 0, 0xC0, 0x80, 0, 0, 0}).dump(),
              R"(["PopupOn","PopupOff","Reserved32"])");
}

// ClearUoMaskBit clears the bit in the application info mask and in every play item's mask. Bit 24
// is the top bit of byte 3, so 0xFF becomes 0x7F there.
TEST(MplsUoMask, ClearUoMaskBit24ClearsBit7OfByte3OfEveryMask) {
    MPLS mpls;
    mpls.AppInfoPlaylist.UoMask.fill(0xFF);
    for (int i = 0; i < 2; ++i)
        mpls.PlayItems.Add(std::make_unique<PLAY_ITEM>())->UoMask.fill(0xFF);
    mpls.ClearUoMaskBit(kUoPopupOn);
    const UoMaskTable expected{0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(mpls.AppInfoPlaylist.UoMask, expected);
    std::vector<uint8_t> out = Built(mpls);
    // The application info mask sits at 48, behind the length, the reserved byte, the playback
    // type and the count.
    EXPECT_EQ(ToHex(Slice(out, 48, 8)), ToHex({expected.begin(), expected.end()}));
    // The masks of the two play items, at bytes 22-29 of each 50-byte item.
    EXPECT_EQ(ToHex(Slice(out, 68 + 22, 8)), ToHex({expected.begin(), expected.end()}));
    EXPECT_EQ(ToHex(Slice(out, 68 + 50 + 22, 8)), ToHex({expected.begin(), expected.end()}));
}

// ---- stream entries -----------------------------------------------------------------------

struct EntryCase {
    const char* name;
    const char* input;  // stream entry and attributes as they stand in a table
    // The bytes Parse must report consumed: 1 + entry length + 1 + attributes length, for example
    // 1 + 9 + 1 + 5 = 16.
    int32_t consumed;
    const char* entryJson;
    const char* attributesJson;
    const char* rebuilt;  // nullptr: the input itself
};

class MplsStreamEntry : public testing::TestWithParam<EntryCase> {};

// Each input is a length byte and the entry, then a length byte and the attributes. A 9-byte entry
// keeps the bytes behind its known fields as Preserved. Unknown types, longer entries and longer
// attributes keep their surplus bytes as Extra.
TEST_P(MplsStreamEntry, StepsOverItsLengthsAndRebuilds) {
    const EntryCase& c = GetParam();
    std::vector<uint8_t> input = Hex(c.input);
    PRIMARY_STREAM_ENTRY entry;
    ASSERT_EQ(entry.Parse(input.data(), input.size(), 0), c.consumed);
    EXPECT_EQ(entry.StreamEntry.ToJson().dump(), c.entryJson);
    EXPECT_EQ(entry.StreamAttributes.ToJson().dump(), c.attributesJson);
    int32_t size = entry.Build(nullptr, 0);
    // The buffer is pre-filled with 0xEE, so any byte Build skips shows up in the comparison.
    std::vector<uint8_t> out(size_t(size), 0xEE);
    EXPECT_EQ(entry.Build(out.data(), 0), size);
    // A case with its own rebuilt image is one whose entry Build writes in the standard 9-byte
    // form with zero preserved bytes.
    EXPECT_EQ(ToHex(out), ToHex(Hex(c.rebuilt ? c.rebuilt : c.input)));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MplsStreamEntry,
    testing::Values(
        EntryCase{"MainClipVideoKeepsPreservedBytes",
                  "09 01 10 11 AA BB CC DD EE FF 05 1B 61 01 02 03", 16,
                  R"({"StreamType":1,"RefToStreamPID_OfMainClip":4113,"Preserved":"aabbccddeeff"})",
                  R"({"StreamCodingType":27,"VideoFormat":6,"FrameRate":1})", nullptr},
        EntryCase{
            "MainClipAudio", "09 01 11 00 00 00 00 00 00 00 05 81 31 65 6E 67", 16,
            R"({"StreamType":1,"RefToStreamPID_OfMainClip":4352,"Preserved":"000000000000"})",
            R"({"StreamCodingType":129,"PresentationType":3,"SamplingFrequency":1,"LanguageCode":"eng"})",
            nullptr},
        EntryCase{
            "SubPathAndClipEntryIg", "09 02 01 00 14 00 00 00 00 00 05 91 66 72 61 AA", 16,
            R"({"StreamType":2,"RefToSubPathID":1,"RefToSubClipEntryID":0,"RefToStreamPID_OfSubClip":5120,"Preserved":"00000000"})",
            R"({"StreamCodingType":145,"LanguageCode":"fra"})", nullptr},
        EntryCase{
            "SubPathTextSubtitle", "09 03 02 18 00 01 02 03 04 05 05 92 01 6A 70 6E", 16,
            R"({"StreamType":3,"RefToSubPathID":2,"RefToStreamPID_OfSubClip":6144,"Preserved":"0102030405"})",
            R"({"StreamCodingType":146,"CharacterCode":1,"LanguageCode":"jpn"})", nullptr},
        EntryCase{"UnknownEntryTypeKeptWhole", "05 07 01 02 03 04 05 1B 61 00 00 00", 12,
                  R"({"StreamType":7,"Extra":"01020304"})",
                  R"({"StreamCodingType":27,"VideoFormat":6,"FrameRate":1})", nullptr},
        EntryCase{"UnknownCodingTypeKeptWhole", "09 01 10 11 00 00 00 00 00 00 03 20 01 02", 14,
                  R"({"StreamType":1,"RefToStreamPID_OfMainClip":4113,"Preserved":"000000000000"})",
                  R"({"StreamCodingType":32,"Extra":"0102"})", nullptr},
        EntryCase{
            "LongMainClipEntryKeepsItsExtraBytes",
            "0B 01 10 11 00 00 00 00 00 00 AA BB 05 1B 61 00 00 00", 18,
            R"({"StreamType":1,"RefToStreamPID_OfMainClip":4113,"Preserved":"000000000000","Extra":"aabb"})",
            R"({"StreamCodingType":27,"VideoFormat":6,"FrameRate":1})", nullptr},
        // HEVC: dynamic range type and colour space in byte 3, the CR flag in bit 7 and the
        // HDR10+ flag in bit 6 of byte 4.
        EntryCase{
            "HevcHdr10PlusInBt2020", "09 01 10 11 00 00 00 00 00 00 05 24 81 12 40 00", 16,
            R"({"StreamType":1,"RefToStreamPID_OfMainClip":4113,"Preserved":"000000000000"})",
            R"({"StreamCodingType":36,"VideoFormat":8,"FrameRate":1,"DynamicRangeType":1,"ColorSpace":2,"CrFlag":0,"HdrPlusFlag":1})",
            nullptr},
        EntryCase{
            "HevcDolbyVisionWithCrFlag", "09 01 10 11 00 00 00 00 00 00 05 24 86 21 80 00", 16,
            R"({"StreamType":1,"RefToStreamPID_OfMainClip":4113,"Preserved":"000000000000"})",
            R"({"StreamCodingType":36,"VideoFormat":8,"FrameRate":6,"DynamicRangeType":2,"ColorSpace":1,"CrFlag":1,"HdrPlusFlag":0})",
            nullptr},
        EntryCase{
            "LongHevcAttributesKeepTheirExtraBytes",
            "09 01 10 11 00 00 00 00 00 00 07 24 81 01 00 00 AA BB", 18,
            R"({"StreamType":1,"RefToStreamPID_OfMainClip":4113,"Preserved":"000000000000"})",
            R"({"StreamCodingType":36,"VideoFormat":8,"FrameRate":1,"DynamicRangeType":0,"ColorSpace":1,"CrFlag":0,"HdrPlusFlag":0,"Extra":"aabb"})",
            nullptr},
        EntryCase{"ShortEntryReadsWhatItHolds", "03 01 10 11 05 1B 61 00 00 00", 10,
                  R"({"StreamType":1,"RefToStreamPID_OfMainClip":4113,"Preserved":"000000000000"})",
                  R"({"StreamCodingType":27,"VideoFormat":6,"FrameRate":1})",
                  "09 01 10 11 00 00 00 00 00 00 05 1B 61 00 00 00"},
        EntryCase{
            "LongAttributesKeepTheirExtraBytes",
            "09 01 11 00 00 00 00 00 00 00 07 81 31 65 6E 67 EE EE", 18,
            R"({"StreamType":1,"RefToStreamPID_OfMainClip":4352,"Preserved":"000000000000"})",
            R"({"StreamCodingType":129,"PresentationType":3,"SamplingFrequency":1,"LanguageCode":"eng","Extra":"eeee"})",
            nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// Each input is either empty or stops one byte short of what its lengths promise. Parse must
// return 0 rather than read further.
TEST(MplsStreamEntry, RefusesLengthsBeyondTheData) {
    const char* const inputs[] = {
        "",
        "09 01 10 11 00 00 00 00 00",                          // entry one byte short
        "09 01 10 11 00 00 00 00 00 00",                       // no attributes
        "09 01 10 11 00 00 00 00 00 00 05 1B 61 00 00",        // attributes one byte short
        "09 01 10 11 00 00 00 00 00 00 07 24 81 01 00 00 AA",  // HEVC attributes one byte short
        "0B 01 10 11 00 00 00 00 00 00 AA",                    // long entry one byte short
    };
    for (const char* input : inputs) {
        std::vector<uint8_t> bytes = Hex(input);
        PRIMARY_STREAM_ENTRY entry;
        EXPECT_EQ(entry.Parse(bytes.data(), bytes.size(), 0), 0) << input;
    }
}

TEST(MplsStreamEntry, AttributeLayoutPerCodingType) {
    struct Case {
        uint8_t codingType;
        const char* written;  // after byte 2 = 0x31 and SetLanguageCode("abc")
    };
    const Case cases[] = {
        {0x02, "05 02 31 00 00 00"},
        {0x1B, "05 1B 31 00 00 00"},
        {0xEA, "05 EA 31 00 00 00"},
        {0x24, "05 24 31 00 00 00"},
        {0x80, "05 80 31 61 62 63"},
        {0x83, "05 83 31 61 62 63"},
        {0x86, "05 86 31 61 62 63"},
        {0xA1, "05 A1 31 61 62 63"},
        {0xA2, "05 A2 31 61 62 63"},
        {0x90, "05 90 61 62 63 00"},
        {0x91, "05 91 61 62 63 00"},
        {0x92, "05 92 31 61 62 63"},
        {0x87, "01 87"},
        {0xA3, "01 A3"},
        {0x00, "01 00"},
        {0xFF, "01 FF"},
    };
    // Video types, HEVC included, write the byte behind the coding type and then three zero bytes.
    // Audio types write that byte and the three-letter language. 0x90 and 0x91 write the language
    // alone, followed by a zero byte. 0x92 writes the byte and the language. Any other type writes
    // only the coding type, with length 1.
    for (const Case& c : cases) {
        PRIMARY_STREAM_ENTRY entry;
        entry.StreamAttributes.StreamCodingType = c.codingType;
        entry.StreamAttributes.bytes[0] = 0x31;
        entry.StreamAttributes.SetLanguageCode("abc");
        std::vector<uint8_t> out(size_t(entry.Build(nullptr, 0)));
        entry.Build(out.data(), 0);
        EXPECT_EQ(ToHex(Slice(out, 10, out.size() - 10)), HexOf(c.written)) << int(c.codingType);
    }
}

struct RefListCase {
    const char* name;
    bool video;
    const char* lists;  // the reference lists behind a 16-byte entry
    // The reference ids parsed from the first list and, for a video entry, from the second.
    std::vector<uint8_t> first, second;
};

class MplsReferenceLists : public testing::TestWithParam<RefListCase> {};

// Each list is a count byte, a reserved byte and one byte per reference, padded to an even length:
// three references take 6 bytes, two take 4. A video entry carries two lists and an audio entry
// one. Reserved bytes, 7F included, come back on build.
TEST_P(MplsReferenceLists, AlignOddCountsToTwoBytes) {
    const RefListCase& c = GetParam();
    // A 16-byte entry with coding type 0xA1 attributes, in front of the lists.
    std::vector<uint8_t> input = Hex("09 01 1A 00 00 00 00 00 00 00 05 A1 31 65 6E 67");
    std::vector<uint8_t> lists = Hex(c.lists);
    input.insert(input.end(), lists.begin(), lists.end());
    std::unique_ptr<PRIMARY_STREAM_ENTRY> entry;
    if (c.video) {
        entry = std::make_unique<SECONDARD_VIDEO_STREAM_ENTRY>();
    } else {
        entry = std::make_unique<SECONDARD_AUDIO_STREAM_ENTRY>();
    }
    ASSERT_EQ(entry->Parse(input.data(), input.size(), 0), int32_t(input.size()));
    if (auto* video = dynamic_cast<SECONDARD_VIDEO_STREAM_ENTRY*>(entry.get())) {
        EXPECT_EQ(video->SecondardVideoSecondardAudioStreamCombInfo.RefID, c.first);
        EXPECT_EQ(video->SecondardVideoPiP_PG_TextST_StreamCombInfo.RefID, c.second);
    } else {
        auto* audio = dynamic_cast<SECONDARD_AUDIO_STREAM_ENTRY*>(entry.get());
        EXPECT_EQ(audio->SecondardAudioStreamCombInfo.RefID, c.first);
    }
    std::vector<uint8_t> out(size_t(entry->Build(nullptr, 0)));
    entry->Build(out.data(), 0);
    EXPECT_EQ(ToHex(out), ToHex(input));
    // Without its alignment byte an odd list runs past the data.
    if (!c.video && c.first.size() % 2 == 1) {
        EXPECT_EQ(entry->Parse(input.data(), input.size() - 1, 0), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MplsReferenceLists,
    testing::Values(RefListCase{"AudioThreeRefs", false, "03 00 00 01 02 00", {0, 1, 2}, {}},
                    RefListCase{"AudioTwoRefs", false, "02 00 04 05", {4, 5}, {}},
                    RefListCase{"AudioNone", false, "00 00", {}, {}},
                    RefListCase{"VideoOddThenEven", true, "01 00 05 00 02 00 00 01", {5}, {0, 1}},
                    RefListCase{"VideoReservedKept", true, "00 7F 01 7F 03 00", {}, {3}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- stream number table ------------------------------------------------------------------

SStreamDesc Stream(uint16_t pid, uint8_t codingType = 0x81) {
    SStreamDesc s;
    s.pid = pid;
    s.codingType = codingType;
    s.attributes = {0x31, 'e', 'n', 'g'};
    s.extraAttribute = 7;
    return s;
}

// Type 2 and type 3 entries refer to a sub clip, so the PID goes into the sub clip field; other
// types use the main clip field. Every entry gets coding type 0x90, whose attributes hold only a
// language.
PRIMARY_STREAM_ENTRY* AddEntry(CPseFolder& list, uint8_t type, uint16_t pid, uint8_t subPath = 0) {
    PRIMARY_STREAM_ENTRY* e = list.AddNew();
    e->StreamEntry.StreamType = type;
    e->StreamEntry.RefToSubPathID = subPath;
    if (type == 2 || type == 3) {
        e->StreamEntry.RefToStreamPID_OfSubClip = pid;
    } else {
        e->StreamEntry.RefToStreamPID_OfMainClip = pid;
    }
    e->StreamAttributes.StreamCodingType = 0x90;
    return e;
}

TEST(MplsStnTable, ListsAreWrittenWithPiPPGBehindPG) {
    MPLS mpls;
    StnTable& stn = mpls.PlayItems.Add(std::make_unique<PLAY_ITEM>())->Stn;
    // Each PID lands in its own list by range; 0x1011 goes in as video with coding type 0x1B.
    for (uint16_t pid : {0x1B00, 0x1A00, 0x1400, 0x1200, 0x1100, 0x1011})
        ASSERT_NE(stn.AddStream(Stream(pid, pid == 0x1011 ? 0x1B : 0x81)), nullptr);
    // AddStream never picks the PiP PG list, so its entry is added by hand.
    AddEntry(stn.PiPPG, 1, 0x1201);
    std::vector<uint8_t> out = Built(mpls);

    auto entry = [](const char* pid, const char* attributes) {
        return std::string("09 01 ") + pid + " 00 00 00 00 00 00 " + attributes + " ";
    };
    // Length 0x84 = 132 in a 134-byte table, a count of one in each of the seven lists, and 5
    // reserved bytes. The entries follow in this order: video, audio, PG, the PiP PG entry right
    // behind PG, IG, secondary audio with its one empty reference list (00 00), and secondary
    // video with its two empty lists.
    std::string expected =
        std::string("00 84 00 00 01 01 01 01 01 01 01 00 00 00 00 00 ") +
        entry("10 11", "05 1B 31 65 6E 67") + entry("11 00", "05 81 31 65 6E 67") +
        entry("12 00", "05 81 31 65 6E 67") + entry("12 01", "05 90 00 00 00 00") +
        entry("14 00", "05 81 31 65 6E 67") + entry("1A 00", "05 81 31 65 6E 67") + "00 00 " +
        entry("1B 00", "05 81 31 65 6E 67") + "00 00 00 00";
    // The single play item's table starts at 68 + 34, behind the item's fixed fields.
    EXPECT_EQ(ToHex(Slice(out, 68 + 34, 134)), HexOf(expected));

    MPLS back;
    ASSERT_EQ(back.Parse(out.data(), out.size()), int32_t(out.size()));
    const StnTable& read = back.PlayItems.GetAt(0)->Stn;
    EXPECT_EQ(read.PG.GetAt(0)->StreamEntry.Pid(), 0x1200);
    EXPECT_EQ(read.PiPPG.GetAt(0)->StreamEntry.Pid(), 0x1201);
    EXPECT_EQ(read.IG.GetAt(0)->StreamEntry.Pid(), 0x1400);
    EXPECT_EQ(read.SecondaryVideo.GetAt(0)->StreamEntry.Pid(), 0x1B00);
    EXPECT_EQ(ToHex(Built(back)), ToHex(out));
}

TEST(MplsStnTable, AddStreamChoosesTheListByPid) {
    using L = StnTable::List;
    struct Case {
        uint16_t pid;
        L list;
    };
    const Case cases[] = {
        {0x1011, StnTable::listPrimaryVideo},
        {0x1012, StnTable::listNone},
        {0x1001, StnTable::listNone},
        {0x10FF, StnTable::listNone},
        {0x1100, StnTable::listPrimaryAudio},
        {0x111F, StnTable::listPrimaryAudio},
        {0x1120, StnTable::listNone},
        {0x1200, StnTable::listPG},
        {0x12FF, StnTable::listPG},
        {0x1800, StnTable::listPG},
        {0x1801, StnTable::listNone},
        {0x1400, StnTable::listIG},
        {0x141F, StnTable::listIG},
        {0x1420, StnTable::listNone},
        {0x1A00, StnTable::listSecondaryAudio},
        {0x1A1F, StnTable::listSecondaryAudio},
        {0x1A20, StnTable::listNone},
        {0x1B00, StnTable::listSecondaryVideo},
        {0x1B1F, StnTable::listSecondaryVideo},
        {0x1B20, StnTable::listNone},
    };
    // One count per list, in the order of List values 1 to 6, so list + 1 names the list the PID
    // should reach. The accepted ranges are 0x1011 alone, 0x1100–0x111F, 0x1200–0x12FF plus
    // 0x1800, 0x1400–0x141F, 0x1A00–0x1A1F and 0x1B00–0x1B1F. Each PID just outside a range gets
    // nullptr and no entry.
    for (const Case& c : cases) {
        StnTable stn;
        PRIMARY_STREAM_ENTRY* entry = stn.AddStream(Stream(c.pid));
        const int counts[] = {stn.PrimaryVideo.GetCount(),
                              stn.PrimaryAudio.GetCount(),
                              stn.PG.GetCount(),
                              stn.IG.GetCount(),
                              stn.SecondaryAudio.GetCount(),
                              stn.SecondaryVideo.GetCount()};
        for (int list = 0; list < 6; ++list)
            EXPECT_EQ(counts[list], c.list == L(list + 1) ? 1 : 0) << std::hex << c.pid;
        EXPECT_EQ(stn.PiPPG.GetCount(), 0);
        if (c.list == StnTable::listNone) {
            EXPECT_EQ(entry, nullptr) << std::hex << c.pid;
            continue;
        }
        ASSERT_NE(entry, nullptr);
        // A new entry is type 1 on the main clip and takes its coding type and language from the
        // description.
        EXPECT_EQ(entry->StreamEntry.StreamType, 1);
        EXPECT_EQ(entry->StreamEntry.RefToStreamPID_OfMainClip, c.pid);
        EXPECT_EQ(entry->StreamAttributes.StreamCodingType, 0x81);
        EXPECT_EQ(entry->StreamAttributes.LanguageCode(), "eng");
    }
    // Secondary streams get entries that carry their reference lists.
    StnTable stn;
    EXPECT_TRUE(stn.AddStream(Stream(0x1A00))->IsKindOf(&SECONDARD_AUDIO_STREAM_ENTRY::classInfo));
    EXPECT_TRUE(stn.AddStream(Stream(0x1B00))->IsKindOf(&SECONDARD_VIDEO_STREAM_ENTRY::classInfo));
}

// FindStream returns the matching entry's index or -1. Type 1 matches on the main clip PID
// whatever the sub path id, so 0x1200 with sub path 9 still finds entry 0. Types 2 and 3 need both
// the sub path id and the sub clip PID. Type 4 matches nothing here.
TEST(MplsStnTable, FindStreamMatchesTypeAndReference) {
    CPseFolder pg;
    AddEntry(pg, 1, 0x1200);
    AddEntry(pg, 2, 0x1200, 1);
    AddEntry(pg, 3, 0x1800, 2);
    struct Case {
        uint8_t type;
        uint16_t pid;
        uint8_t subPath;
        int index;
    };
    const Case cases[] = {
        {1, 0x1200, 0, 0},  {1, 0x1200, 9, 0},  {1, 0x1201, 0, -1}, {2, 0x1200, 1, 1},
        {2, 0x1200, 0, -1}, {2, 0x1201, 1, -1}, {3, 0x1800, 2, 2},  {3, 0x1800, 1, -1},
        {3, 0x1200, 1, -1}, {4, 0x1200, 0, -1},
    };
    for (const Case& c : cases) {
        STREAM_ENTRY e;
        e.StreamType = c.type;
        e.RefToSubPathID = c.subPath;
        e.RefToStreamPID_OfMainClip = c.type == 1 ? c.pid : 0x0FFF;
        e.RefToStreamPID_OfSubClip = c.type == 1 ? 0x0FFF : c.pid;
        EXPECT_EQ(pg.FindStream(e), c.index) << int(c.type) << " " << std::hex << c.pid;
    }
    // FindStreamById looks at the PID each entry uses: the main clip PID for type 1 and the sub
    // clip PID for type 3.
    EXPECT_EQ(pg.FindStreamById(0x1200), 0);
    EXPECT_EQ(pg.FindStreamById(0x1800), 2) << "the sub clip PID of a type-3 entry";
    EXPECT_EQ(pg.FindStreamById(0x0000), -1) << "a type-2 entry's unused main clip PID";
    EXPECT_EQ(pg.FindStreamById(0x1300), -1);
}

// PID 0x1205 sits in both PiP PG and IG, and 0x1206 in both PG and PiP PG, so the entry that comes
// back shows the search order.
TEST(MplsStnTable, FindInAnyListAndRemoveStream) {
    StnTable stn;
    PRIMARY_STREAM_ENTRY* inPiP = AddEntry(stn.PiPPG, 1, 0x1205);
    AddEntry(stn.IG, 1, 0x1205);
    PRIMARY_STREAM_ENTRY* inPg = AddEntry(stn.PG, 1, 0x1206);
    AddEntry(stn.PiPPG, 1, 0x1206);
    AddEntry(stn.PrimaryVideo, 1, 0x1001);
    EXPECT_EQ(stn.FindInAnyList(inPiP->StreamEntry), inPiP) << "PiP PG is searched before IG";
    EXPECT_EQ(stn.FindInAnyList(inPg->StreamEntry), inPg) << "PG is searched before PiP PG";
    STREAM_ENTRY missing;
    missing.RefToStreamPID_OfMainClip = 0x1100;
    EXPECT_EQ(stn.FindInAnyList(missing), nullptr);

    // RemoveStream takes away one entry per call, trying PG first and then PiP PG, and returns
    // false once neither list holds it.
    STREAM_ENTRY pid1206 = inPg->StreamEntry;
    EXPECT_TRUE(stn.RemoveStream(pid1206));
    EXPECT_EQ(stn.PG.GetCount(), 0) << "the PG list is tried first";
    EXPECT_EQ(stn.PiPPG.GetCount(), 2);
    EXPECT_TRUE(stn.RemoveStream(pid1206));
    EXPECT_EQ(stn.PiPPG.GetCount(), 1) << "then the PiP PG list";
    EXPECT_FALSE(stn.RemoveStream(pid1206));
    STREAM_ENTRY pid1205 = inPiP->StreamEntry;
    EXPECT_TRUE(stn.RemoveStream(pid1205));
    EXPECT_EQ(stn.IG.GetCount(), 1) << "a PG PID is never looked for in the IG list";
    STREAM_ENTRY pid1001;
    pid1001.RefToStreamPID_OfMainClip = 0x1001;
    EXPECT_FALSE(stn.RemoveStream(pid1001)) << "a PID of no list removes nothing";
    EXPECT_EQ(stn.PrimaryVideo.GetCount(), 1);
}

// SortStreams orders each list by ascending orderingKey, and equal keys keep their insertion
// order. Audio keys 3, 1, 2, 1 give 0x1101, 0x1103, 0x1102, 0x1100. Video keys −3, −1, −2, −1 give
// 0x1B00, 0x1B02, 0x1B01, 0x1B03.
TEST(MplsStnTable, SortStreamsOrdersEveryListByKey) {
    StnTable stn;
    const int keys[] = {3, 1, 2, 1};
    for (int i = 0; i < 4; ++i) {
        stn.AddStream(Stream(uint16_t(0x1100 + i)))->orderingKey = keys[i];
        stn.AddStream(Stream(uint16_t(0x1B00 + i)))->orderingKey = -keys[i];
    }
    stn.SortStreams();
    std::vector<uint16_t> audio, video;
    for (auto* e : stn.PrimaryAudio.Children()) audio.push_back(e->StreamEntry.Pid());
    for (auto* e : stn.SecondaryVideo.Children()) video.push_back(e->StreamEntry.Pid());
    EXPECT_EQ(audio, (std::vector<uint16_t>{0x1101, 0x1103, 0x1102, 0x1100}));
    EXPECT_EQ(video, (std::vector<uint16_t>{0x1B00, 0x1B02, 0x1B01, 0x1B03}));
}

// The type 2 IG entry is left out. The video entry comes first, and the type 3 PG entry is
// reported under its sub clip PID with its own attribute bytes.
TEST(MplsStnTable, ExportStreamsSkipsType2Entries) {
    StnTable stn;
    stn.AddStream(Stream(0x1011, 0x1B));
    AddEntry(stn.IG, 2, 0x1400, 1);
    AddEntry(stn.PG, 3, 0x1800, 2)->StreamAttributes.bytes = {0x01, 'j', 'p', 'n'};
    std::vector<SStreamDesc> out;
    stn.ExportStreams(out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].pid, 0x1011);
    EXPECT_EQ(out[0].codingType, 0x1B);
    EXPECT_EQ(out[0].attributes, (std::array<uint8_t, 4>{0x31, 'e', 'n', 'g'}));
    EXPECT_EQ(out[1].pid, 0x1800) << "the sub clip PID of a type-3 entry";
    EXPECT_EQ(out[1].attributes, (std::array<uint8_t, 4>{0x01, 'j', 'p', 'n'}));
}

// A type 2 or type 3 entry whose sub path id is in oldIds takes the id at the same position in
// newIds, so 2 becomes 1 and 3 becomes 2. An id not listed becomes 0, as 1 and 5 do. Types 1 and 4
// keep their ids. The StnTable call does the same to the entries in its lists, here IG and PiP PG.
TEST(MplsStnTable, RemapSubPathIds) {
    const std::vector<int> oldIds{0, 2, 3}, newIds{0, 1, 2};
    struct Case {
        uint8_t type, id, expected;
    };
    const Case cases[] = {{2, 2, 1}, {3, 3, 2}, {2, 0, 0}, {2, 1, 0},
                          {3, 5, 0}, {1, 5, 5}, {4, 2, 2}};
    for (const Case& c : cases) {
        STREAM_ENTRY e;
        e.StreamType = c.type;
        e.RefToSubPathID = c.id;
        RemapSubPathIds(e, oldIds, newIds);
        EXPECT_EQ(e.RefToSubPathID, c.expected) << int(c.type) << " " << int(c.id);
    }
    StnTable stn;
    AddEntry(stn.IG, 2, 0x1400, 3);
    AddEntry(stn.PiPPG, 3, 0x1200, 2);
    stn.RemapSubPathIds(oldIds, newIds);
    EXPECT_EQ(stn.IG.GetAt(0)->StreamEntry.RefToSubPathID, 2);
    EXPECT_EQ(stn.PiPPG.GetAt(0)->StreamEntry.RefToSubPathID, 1);
}

// ---- playlist-wide operations -------------------------------------------------------------

TEST(MplsPlaylist, CollectClipNumbersAndSubPaths) {
    MPLS mpls;
    auto addItem = [&](int clip) {
        PLAY_ITEM* item = mpls.PlayItems.Add(std::make_unique<PLAY_ITEM>());
        item->ClipInformationFileName = ClipNameFromNumber(clip);
        return item;
    };
    addItem(20);
    PLAY_ITEM* multi = addItem(3);
    multi->angles = std::make_unique<ANGLE_BLOCK>();
    ANGLE_CLIP_ENTRY angle;
    angle.ClipInformationFileName = ClipNameFromNumber(7);
    multi->angles->Angles.Add(angle);
    addItem(20);
    for (uint8_t type : {3, 7, 7}) {
        SUB_PATH* path = mpls.SubPaths.Add(std::make_unique<SUB_PATH>());
        path->SubPathType = type;
        SUB_PLAY_ITEM* item = path->SubPlayItems.Add(std::make_unique<SUB_PLAY_ITEM>());
        item->ClipInformationFileName = ClipNameFromNumber(type == 3 ? 99999 : 3);
        if (type == 3) {
            item->clipEntries = std::make_unique<ANGLE_BLOCK>();
            angle.ClipInformationFileName = ToFixedText<5>("12abc");
            item->clipEntries->Angles.Add(angle);
        }
    }
    std::vector<int> clips;
    // Each clip number is appended once, in order of first use: play item clips and their angles,
    // then sub play items and their clip entries. 20 appears twice and 3 is reused by the type 7
    // paths, yet each is listed once, and "12abc" yields 12.
    mpls.CollectClipNumbers(clips);
    EXPECT_EQ(clips, (std::vector<int>{20, 3, 7, 99999, 12}));

    // Without an argument, CollectSubPaths returns the two type 7 paths in order; with
    // subPathIgMenu it returns the one type 3 path.
    std::vector<SUB_PATH*> pip = mpls.CollectSubPaths();
    ASSERT_EQ(pip.size(), 2u);
    EXPECT_EQ(pip[0], mpls.SubPaths.GetAt(1));
    EXPECT_EQ(pip[1], mpls.SubPaths.GetAt(2));
    EXPECT_EQ(mpls.CollectSubPaths(subPathIgMenu).size(), 1u);
}

// JSON strings must be UTF-8: texts of a damaged file are shown as their bytes in hex.
TEST(MplsPlaylist, DescribesTextsThatAreNotPrintable) {
    MPLS mpls;
    mpls.TypeIndicator = "\xCF\x01PL";
    PLAY_ITEM* item = mpls.PlayItems.Add(std::make_unique<PLAY_ITEM>());
    item->ClipInformationFileName = ToFixedText<5>(
        "0\xFF"
        "001");
    SUB_PATH* path = mpls.SubPaths.Add(std::make_unique<SUB_PATH>());
    path->SubPlayItems.Add(std::make_unique<SUB_PLAY_ITEM>())->ClipCodecIdentifier =
        ToFixedText<4>("M2\xE9S");
    std::vector<uint8_t> out = Built(mpls);
    MPLS back;
    ASSERT_EQ(back.Parse(out.data(), out.size()), int32_t(out.size()));
    Json j = back.ToJson();
    EXPECT_NO_THROW((void)j.dump());
    // Such a text comes out as lower-case hex of all its bytes, while the untouched version stays
    // plain text.
    EXPECT_EQ(j["TypeIndicator"], "cf01504c");
    EXPECT_EQ(j["VersionNumber"], "0200");
    EXPECT_EQ(j["PlayItems"][0]["ClipInformationFileName"], "30ff303031");
    EXPECT_EQ(j["SubPaths"][0]["SubPlayItems"][0]["ClipCodecIdentifier"], "4d32e953");
}

TEST(MplsPlaylist, RefusesWhatTheFormatCannotHold) {
    MPLS mpls;
    PLAY_ITEM* item = mpls.PlayItems.Add(std::make_unique<PLAY_ITEM>());
    // All 256 entries land in PG through 0x1200, one more than its 8-bit count can hold.
    for (int i = 0; i < 256; ++i) item->Stn.AddStream(Stream(0x1200));
    std::vector<uint8_t> out{1, 2, 3};
    EXPECT_EQ(mpls.Build(nullptr), 0u) << "256 entries do not fit an 8-bit count";
    EXPECT_EQ(mpls.Build(&out), 0u);
    // A refused build returns 0 and leaves the caller's buffer as it was.
    EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(mpls.PlayListStartAddress, 0u) << "nothing stored from a refused build";
    EXPECT_EQ(item->length, 0u);
    test::TempDir dir;
    CFile file;
    ASSERT_TRUE(file.Open(dir / "big.mpls", CFile::modeWrite));
    // Write has no size to return, so it throws instead.
    EXPECT_THROW(mpls.Write(file), std::length_error);
    item->Stn.PG.RemoveAt(0);
    // At 255 entries the count fits and the build succeeds again.
    EXPECT_GT(mpls.Build(&out), 0u);
}

TEST(MplsPlaylist, ExtensionDataIsKeptAndRewritten) {
    MPLS mpls;
    mpls.PlayItems.Add(std::make_unique<PLAY_ITEM>());
    mpls.PlayListMarks.Add(PLAY_MARK{});
    mpls.ExtensionData = std::make_unique<CExtData>();
    SPipMetaData pip;
    pip.headers.push_back(MetadataBlockHeader{});
    pip.headers[0].RefSvStreamId = 1;
    pip.blocks.resize(1);
    pip.blocks[0].entries = {PipMetadataEntry{0, 100, 200, 1}, PipMetadataEntry{4500, 110, 210, 2}};
    // SetEntry encodes the PiP metadata as an extension entry under kExtIdPipMetadata, and the
    // unknown entry is kept as raw bytes beside it.
    ASSERT_NE(mpls.ExtensionData->SetEntry(pip, kExtIdPipMetadata), nullptr);
    auto unknown = std::make_unique<SExtDataEntry>();
    unknown->ExtDataEntry_ID1 = 0x2000;
    unknown->ExtDataEntry_ID2 = 5;
    unknown->data = {1, 2, 3, 4, 5};
    mpls.ExtensionData->entries.Add(std::move(unknown));

    std::vector<uint8_t> out = Built(mpls);
    // Marks at 118: length 16, then the extension data directly behind.
    EXPECT_EQ(mpls.PlayListMarkStartAddress, 118u);
    // One 14-byte mark plus its 2-byte count gives a marks length of 16, so the extension data
    // starts at 118 + 4 + 16 = 138 = 0x8A.
    EXPECT_EQ(mpls.ExtensionDataStartAddress, 118u + 20u);
    EXPECT_EQ(ToHex(Slice(out, 16, 4)), "00 00 00 8A");

    MPLS back;
    ASSERT_EQ(back.Parse(out.data(), out.size()), int32_t(out.size()));
    ASSERT_NE(back.ExtensionData, nullptr);
    ASSERT_EQ(back.ExtensionData->entries.GetCount(), 2);
    EXPECT_EQ(back.ExtensionData->entries.GetAt(1)->data, (std::vector<uint8_t>{1, 2, 3, 4, 5}));
    // PipMetadata decodes the entry again from the parsed extension data, giving back the second
    // entry's vertical position of 210.
    std::unique_ptr<SPipMetaData> readPip = back.PipMetadata();
    ASSERT_NE(readPip, nullptr);
    ASSERT_EQ(readPip->blocks.size(), 1u);
    ASSERT_EQ(readPip->blocks[0].entries.size(), 2u);
    EXPECT_EQ(readPip->blocks[0].entries[1].PipVerPos, 210);
    EXPECT_EQ(ToHex(Built(back)), ToHex(out));

    // A copy owns its own extension data and builds the same file.
    MPLS copy;
    MPLS::Copy(back, copy);
    ASSERT_NE(copy.ExtensionData, nullptr);
    EXPECT_NE(copy.ExtensionData.get(), back.ExtensionData.get());
    // Removing the PiP metadata from the parsed record must leave the copy's entry in place.
    back.ExtensionData->RemovePipMetadata();
    EXPECT_NE(copy.PipMetadata(), nullptr);
    EXPECT_EQ(ToHex(Built(copy)), ToHex(out));
    EXPECT_EQ(back.PipMetadata(), nullptr);
}

// ---- a playlist using every block ----------------------------------------------------------

// Two play items (the first multi-angle with two further angles, the second with an entry in
// each of the seven lists), a sub path whose second sub play item has clip entries, marks and
// extension data.
void FillRichPlaylist(MPLS& mpls) {
    // Bit 0, the top bit of byte 0.
    mpls.AppInfoPlaylist.UoMask[0] = 0x80;
    PLAY_ITEM* angled = mpls.PlayItems.Add(std::make_unique<PLAY_ITEM>());
    angled->ClipInformationFileName = ClipNameFromNumber(1);
    angled->OutTime = 90000;
    angled->angles = std::make_unique<ANGLE_BLOCK>();
    angled->angles->IsSeamlessAngleChange = 1;
    // Two further angles, so the written angle count is 3, counting the item's own clip.
    for (int clip : {2, 3}) {
        ANGLE_CLIP_ENTRY angle;
        angle.ClipInformationFileName = ClipNameFromNumber(clip);
        angled->angles->Angles.Add(angle);
    }
    angled->Stn.AddStream(Stream(0x1011, 0x1B));

    PLAY_ITEM* full = mpls.PlayItems.Add(std::make_unique<PLAY_ITEM>());
    full->ClipInformationFileName = ClipNameFromNumber(4);
    full->StillMode = 1;
    full->StillTime = 5;
    StnTable& stn = full->Stn;
    // The table's reserved fields get nonzero values, so the round trips below must keep them.
    stn.reserved = 0x0102;
    stn.reserved2 = {1, 2, 3, 4, 5};
    // Primary video, primary audio, PG and IG, each placed by its PID range.
    for (uint16_t pid : {0x1011, 0x1100, 0x1200, 0x1400}) stn.AddStream(Stream(pid));
    // The PiP PG entry is type 3 on sub path 0.
    AddEntry(stn.PiPPG, 3, 0x1201, 0);
    // AddStream makes a secondary audio entry for 0x1A00, so the cast holds. Three references make
    // an odd count, which is written with an alignment byte.
    auto* audio = static_cast<SECONDARD_AUDIO_STREAM_ENTRY*>(stn.AddStream(Stream(0x1A00, 0xA1)));
    audio->SecondardAudioStreamCombInfo.RefID = {0, 1, 2};
    auto* video = static_cast<SECONDARD_VIDEO_STREAM_ENTRY*>(stn.AddStream(Stream(0x1B00, 0x1B)));
    // The secondary video entry becomes type 2 on sub path 0, with one odd and one even reference
    // list.
    video->StreamEntry.StreamType = 2;
    video->StreamEntry.RefToSubPathID = 0;
    video->StreamEntry.RefToStreamPID_OfSubClip = 0x1B00;
    video->SecondardVideoSecondardAudioStreamCombInfo.RefID = {0};
    video->SecondardVideoPiP_PG_TextST_StreamCombInfo.RefID = {0, 1};

    SUB_PATH* path = mpls.SubPaths.Add(std::make_unique<SUB_PATH>());
    path->SubPathType = subPathOutOfMuxAsyncPip;
    path->SubPlayItems.Add(std::make_unique<SUB_PLAY_ITEM>())->ClipInformationFileName =
        ClipNameFromNumber(5);
    SUB_PLAY_ITEM* multi = path->SubPlayItems.Add(std::make_unique<SUB_PLAY_ITEM>());
    multi->ClipInformationFileName = ClipNameFromNumber(6);
    // Only the second sub play item carries clip entries.
    multi->clipEntries = std::make_unique<ANGLE_BLOCK>();
    ANGLE_CLIP_ENTRY clip;
    clip.ClipInformationFileName = ClipNameFromNumber(7);
    multi->clipEntries->Angles.Add(clip);

    mpls.PlayListMarks.Add(PLAY_MARK{});
    // A second mark, of type 2, on play item 1.
    PLAY_MARK link;
    link.MarkType = 2;
    link.RefToPlayItemID = 1;
    mpls.PlayListMarks.Add(link);

    mpls.ExtensionData = std::make_unique<CExtData>();
    auto unknown = std::make_unique<SExtDataEntry>();
    unknown->ExtDataEntry_ID1 = 0x2000;
    unknown->ExtDataEntry_ID2 = 5;
    unknown->data = {1, 2, 3, 4, 5};
    mpls.ExtensionData->entries.Add(std::move(unknown));
}

std::vector<uint8_t> RichPlaylist() {
    MPLS mpls;
    FillRichPlaylist(mpls);
    return Built(mpls);
}

TEST(MplsCopy, IsDeepAndReplacesTheDestination) {
    MPLS source;
    FillRichPlaylist(source);
    const std::vector<uint8_t> image = Built(source);

    MPLS copy;
    // The destination starts with items of its own, which Copy must replace rather than add to.
    copy.PlayItems.Add(std::make_unique<PLAY_ITEM>());
    copy.SubPaths.Add(std::make_unique<SUB_PATH>());
    copy.PlayListMarks.Add(PLAY_MARK{});
    MPLS::Copy(source, copy);
    ASSERT_EQ(ToHex(Built(copy)), ToHex(image));
    // The copy keeps the entry's derived class, not only its base part.
    ASSERT_TRUE(copy.PlayItems.GetAt(1)->Stn.SecondaryVideo.GetAt(0)->IsKindOf(
        &SECONDARD_VIDEO_STREAM_ENTRY::classInfo));

    // Change every nested part of the source; the copy must not follow.
    source.AppInfoPlaylist.UoMask[0] = 0;
    PLAY_ITEM* angled = source.PlayItems.GetAt(0);
    angled->angles->Angles.GetAt(0)->ClipInformationFileName = ClipNameFromNumber(99);
    angled->Stn.PrimaryVideo.GetAt(0)->StreamEntry.RefToStreamPID_OfMainClip = 0x1012;
    StnTable& stn = source.PlayItems.GetAt(1)->Stn;
    stn.SecondaryAudio.GetAt(0)->SecondardAudioStreamCombInfo.RefID.push_back(3);
    stn.SecondaryVideo.GetAt(0)->SecondardVideoPiP_PG_TextST_StreamCombInfo.RefID.clear();
    stn.PiPPG.RemoveAt(0);
    source.SubPaths.GetAt(0)->SubPlayItems.GetAt(1)->clipEntries->Angles.RemoveAll();
    source.PlayListMarks.GetAt(1)->MarkTimeStamp = 1;
    source.ExtensionData->entries.GetAt(0)->data.clear();
    source.PlayItems.Add(std::make_unique<PLAY_ITEM>());
    EXPECT_NE(ToHex(Built(source)), ToHex(image));
    EXPECT_EQ(ToHex(Built(copy)), ToHex(image));

    MPLS back;
    ASSERT_EQ(back.Parse(image.data(), image.size()), int32_t(image.size()));
    EXPECT_EQ(ToHex(Built(back)), ToHex(image));
    std::vector<int> clips;
    back.CollectClipNumbers(clips);
    // The parsed image names clips 1 to 7 in order: the angled item and its two angles, the full
    // item, then the two sub play items and the clip entry.
    EXPECT_EQ(clips, (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
}

// ---- damaged files ------------------------------------------------------------------------

std::vector<uint8_t> FixturePlaylist() {
    return ReadWholeFile(Fixture(kPlaylistFixtures[0]));
}

// Every length from 0 to one byte short of the whole file must make Parse return 0, whichever
// block the cut falls in.
TEST(MplsDamaged, EveryTruncationIsRefused) {
    std::vector<uint8_t> file = FixturePlaylist();
    for (size_t size = 0; size < file.size(); ++size) {
        MPLS mpls;
        EXPECT_EQ(mpls.Parse(file.data(), size), 0) << "truncated to " << size;
    }
}

TEST(MplsDamaged, EveryTruncationOfAPlaylistUsingEveryBlockIsRefused) {
    std::vector<uint8_t> file = RichPlaylist();
    {
        MPLS mpls;
        ASSERT_EQ(mpls.Parse(file.data(), file.size()), int32_t(file.size()));
    }
    for (size_t size = 0; size < file.size(); ++size) {
        MPLS mpls;
        EXPECT_EQ(mpls.Parse(file.data(), size), 0) << "truncated to " << size;
    }
}

// Counts inside nested blocks of the rich playlist, each raised past what its block holds.
TEST(MplsDamaged, NestedCountsBeyondTheirBlockAreRefused) {
    const std::vector<uint8_t> file = RichPlaylist();
    MPLS mpls;
    ASSERT_GT(mpls.Parse(file.data(), file.size()), 0);
    // The first play item starts behind the 10-byte head of the playlist block at 58.
    const size_t angled = 68;
    // The next block starts behind the previous item's 2-byte length field and its length.
    const size_t full = angled + 2 + mpls.PlayItems.GetAt(0)->length;
    const size_t path = full + 2 + mpls.PlayItems.GetAt(1)->length;
    // The 12 is the 10-byte sub path head plus the first sub play item's length field.
    const size_t secondSubItem =
        path + 10 + 2 + mpls.SubPaths.GetAt(0)->SubPlayItems.GetAt(0)->length;
    // The secondary audio entry follows the 16-byte table head and five 16-byte entries.
    const size_t audioRefs = full + 34 + 16 + 5 * 16 + 16;
    ASSERT_EQ(file[audioRefs], 3) << "the secondary audio reference count";
    // The angle count sits at offset 34 of the item, right behind its fixed fields.
    ASSERT_EQ(file[angled + 34], 3) << "the number of angles";
    // The sub play item count is the last byte of the sub path head.
    ASSERT_EQ(file[path + 9], 2) << "the sub play item count";
    // The clip entry count is at offset 30 of a sub play item, behind its fixed fields.
    ASSERT_EQ(file[secondSubItem + 30], 2) << "the number of clip entries";
    struct Case {
        const char* name;
        size_t offset;
        uint8_t value;
    };
    // Each count is raised past what its block holds, or set to 0 angles in an item flagged
    // multi-angle. Writing 0x10 into byte 2 of the sub path's 32-bit length raises that length by
    // 0x1000.
    const Case cases[] = {
        {"NumberOfAnglesBeyondItem", angled + 34, 0xFF},
        {"NoAnglesInAngleBlock", angled + 34, 0x00},
        {"SubPlayItemCountBeyondPath", path + 9, 0xFF},
        {"SubPathLengthBeyondPlaylist", path + 2, 0x10},
        {"ClipEntryCountBeyondItem", secondSubItem + 30, 0x30},
        {"ReferenceCountBeyondTable", audioRefs, 0xF0},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> damaged = file;
        damaged[c.offset] = c.value;
        MPLS parsed;
        EXPECT_EQ(parsed.Parse(damaged.data(), damaged.size()), 0) << c.name;
    }
}

// ---- bytes the record does not understand -------------------------------------------------

// Two bytes a newer writer puts behind the fields of each kind of block of the rich playlist
// (the lengths of the block and of those around it grown to hold them) are kept where they
// stand, also when a mark before or behind them changes.
TEST(MplsExtraBytes, BehindTheFieldsOfEveryBlockAreKept) {
    const std::vector<uint8_t> rich = RichPlaylist();
    MPLS mpls;
    ASSERT_EQ(mpls.Parse(rich.data(), rich.size()), int32_t(rich.size()));
    const size_t angled = 68;
    const size_t full = angled + 2 + mpls.PlayItems.GetAt(0)->length;
    // The first item's table closes the item, so the table's length field lies its length plus 2
    // before the item's end.
    const size_t firstTable = full - 2 - mpls.PlayItems.GetAt(0)->Stn.length;
    const size_t secondTable = full + 34;
    // The secondary audio entry follows the table head and five 16-byte entries.
    const size_t audioEntry = secondTable + 16 + 5 * 16;
    const size_t audioRefs = audioEntry + 16;
    const size_t path = full + 2 + mpls.PlayItems.GetAt(1)->length;
    const size_t secondSubItem =
        path + 10 + 2 + mpls.SubPaths.GetAt(0)->SubPlayItems.GetAt(0)->length;
    // The end of the playlist block is 58 + 4 + its length; the marks follow directly, as the
    // assertion checks.
    const size_t listEnd = 62 + mpls.PlayListLength;
    const size_t marks = mpls.PlayListMarkStartAddress;
    const size_t marksEnd = marks + 4 + mpls.PlayListMarks.length;
    ASSERT_EQ(rich[audioRefs], 3) << "the secondary audio reference count";
    ASSERT_EQ(rich[audioEntry], 9) << "the secondary audio entry's length";
    ASSERT_EQ(listEnd, marks);
    struct Case {
        const char* name;
        size_t at;
        // The length fields, by offset and width, that grow by 2 to hold the inserted bytes. They
        // decide which record owns the bytes: at the same offset, growing the table's length gives
        // them to the table, and leaving it out gives them to the play item.
        std::vector<test::LengthField> enclosing;
        const char* where;  // the JSON pointer of the record's Extra
    };
    const Case cases[] = {
        {"AppInfoPlaylist", 58, {{40, 4}}, "/AppInfoPlaylist/Extra"},
        {"StreamNumberTable",
         full,
         {{58, 4}, {angled, 2}, {firstTable, 2}},
         "/PlayItems/0/StnTable/Extra"},
        {"PlayItem", full, {{58, 4}, {angled, 2}}, "/PlayItems/0/Extra"},
        {"StreamEntry",
         audioEntry + 10,
         {{58, 4}, {full, 2}, {secondTable, 2}, {audioEntry, 1}},
         "/PlayItems/1/StnTable/SecondaryAudio/0/StreamEntry/Extra"},
        {"StreamAttributesBeforeReferences",
         audioRefs,
         {{58, 4}, {full, 2}, {secondTable, 2}, {audioEntry + 10, 1}},
         "/PlayItems/1/StnTable/SecondaryAudio/0/StreamAttributes/Extra"},
        {"SubPlayItem",
         listEnd,
         {{58, 4}, {path, 4}, {secondSubItem, 2}},
         "/SubPaths/0/SubPlayItems/1/Extra"},
        {"SubPath", listEnd, {{58, 4}, {path, 4}}, "/SubPaths/0/Extra"},
        {"PlayList", listEnd, {{58, 4}}, "/PlayListExtra"},
        {"Marks", marksEnd, {{marks, 4}}, "/PlayListMarksExtra"},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> file =
            test::InsertBytes(rich, c.at, {0xEE, 0xEE}, c.enclosing, {8, 12, 16});
        MPLS parsed;
        ASSERT_EQ(parsed.Parse(file.data(), file.size()), int32_t(file.size())) << c.name;
        // The two bytes must appear as the Extra of the record whose length was grown.
        EXPECT_EQ(parsed.ToJson().value(Json::json_pointer(c.where), std::string()), "eeee")
            << c.name;
        EXPECT_EQ(ToHex(Built(parsed)), ToHex(file)) << c.name;

        // The second mark one tick later changes its time field and nothing else.
        parsed.PlayListMarks.GetAt(1)->MarkTimeStamp += 1;
        std::vector<uint8_t> moved = file;
        // The marks address at 12, then 4 bytes of length, 2 of count, the first 14-byte mark, and
        // 4 bytes into the second mark, where its time stamp sits.
        const size_t time = ReadBE32(file.data() + 12) + 6 + 14 + 4;
        WriteBE32(moved.data() + time, ReadBE32(file.data() + time) + 1);
        // Build writes the inserted bytes back where they stood, so only the time field differs.
        EXPECT_EQ(ToHex(Built(parsed)), ToHex(moved)) << c.name;
    }
}

// The Ultra HD playlist: the playlist block at 0x3A holds one play item (at 0x44) whose stream
// number table (at 0x66) lists one HEVC stream, its attributes at 0x80 (length 5); the marks
// follow at 0x86, the extension data at 0x9A.
const char* const kUhdPlaylist = "third-party/bdmv/uhd-bdpl/PLAYLIST/00100.mpls";

// The HEVC attributes as the file has them and with two bytes more than we know survive an edit
// elsewhere: a mark added behind them moves the extension data.
TEST(MplsUltraHd, HevcAttributesSurviveAnEditOfTheMarks) {
    const std::vector<uint8_t> uhd = ReadWholeFile(Fixture(kUhdPlaylist));
    // Two bytes go in at 0x86, right behind the 5-byte attributes at 0x80. The lengths of the
    // playlist block, the play item, the table and the attributes each grow to hold them.
    const std::vector<uint8_t> longer = test::InsertBytes(
        uhd, 0x86, {0xAA, 0xBB}, {{0x3A, 4}, {0x44, 2}, {0x66, 2}, {0x80, 1}}, {8, 12, 16});
    // The original file and the longer one go through the same edit.
    const std::pair<std::vector<uint8_t>, std::string> cases[] = {{uhd, ""}, {longer, "AA BB"}};
    for (const auto& [file, extra] : cases) {
        MPLS mpls;
        ASSERT_EQ(mpls.Parse(file.data(), file.size()), int32_t(file.size())) << extra;
        PLAY_MARK chapter = *mpls.PlayListMarks.GetAt(0);
        // A copy of the first mark, 45000 ticks (one second at 45 kHz) later.
        chapter.MarkTimeStamp += 45000;
        mpls.PlayListMarks.Add(chapter);
        const std::vector<uint8_t> edited = Built(mpls);
        // The added mark is 14 bytes.
        ASSERT_EQ(edited.size(), file.size() + 14);

        MPLS back;
        ASSERT_EQ(back.Parse(edited.data(), edited.size()), int32_t(edited.size())) << extra;
        EXPECT_EQ(back.PlayListMarks.GetCount(), 2);
        const STREAM_ATTRIBUTES& hevc =
            back.PlayItems.GetAt(0)->Stn.PrimaryVideo.GetAt(0)->StreamAttributes;
        EXPECT_EQ(hevc.StreamCodingType, 0x24);
        // The four known HEVC attribute bytes; in the longer file the two further bytes stay in
        // Extra.
        EXPECT_EQ(ToHex({hevc.bytes.begin(), hevc.bytes.end()}), "81 01 00 00");
        EXPECT_EQ(ToHex(hevc.Extra), extra);
        // Application info and playlist block as they were; the extension data closes the file.
        const size_t marks = back.PlayListMarkStartAddress;
        EXPECT_EQ(ToHex(Slice(edited, 40, marks - 40)), ToHex(Slice(file, 40, marks - 40)));
        // The new mark pushes the extension data back: the marks address, 4 length bytes, 2 count
        // bytes and two 14-byte marks.
        EXPECT_EQ(back.ExtensionDataStartAddress, marks + 4 + 2 + 2 * 14);
        EXPECT_EQ(ToHex(Slice(edited, back.ExtensionDataStartAddress, 60)),
                  ToHex(Slice(file, file.size() - 60, 60)));
    }
}

// A length that runs past the table holding the block is refused, not read beyond.
TEST(MplsUltraHd, HevcAttributesLongerThanTheirTableAreRefused) {
    const std::vector<uint8_t> uhd = ReadWholeFile(Fixture(kUhdPlaylist));
    ASSERT_EQ(uhd[0x80], 5);
    // Lengths 6 and 255 both reach past the table that holds the attributes.
    for (uint8_t length : {uint8_t(6), uint8_t(0xFF)}) {
        std::vector<uint8_t> file = uhd;
        file[0x80] = length;
        MPLS mpls;
        EXPECT_EQ(mpls.Parse(file.data(), file.size()), 0) << int(length);
    }
}

struct DamageCase {
    const char* name;
    size_t offset;
    const char* bytes;  // written over the fixture at offset
};

class MplsDamaged : public testing::TestWithParam<DamageCase> {};

// Offsets into the fixture: playlist block at 58 (play item at 68, its stream table at 102 with
// the counts at 106, the entries at 118 and 134, their attributes at 128 and 144), marks at 150.
TEST_P(MplsDamaged, IsRefused) {
    std::vector<uint8_t> file = FixturePlaylist();
    // The offsets in the comment above hold only for this exact 184-byte file.
    ASSERT_EQ(file.size(), 184u);
    std::vector<uint8_t> patch = Hex(GetParam().bytes);
    std::copy(patch.begin(), patch.end(), file.begin() + long(GetParam().offset));
    MPLS mpls;
    EXPECT_EQ(mpls.Parse(file.data(), file.size()), 0);
}

// 0xB8 = 184 puts the marks start at the end of the file, and 0x1000 in an address or length
// exceeds the file. The byte 0x11 at 80 sets the multi-angle flag in an item with no angle block.
// At 68, 0x60 runs past the block and 0x10 is below the item's 34 bytes of fields. The counts at
// 106 and 110 and the lengths at 102, 118 and 144 ask for more than the table holds. At 150 and
// 154 the marks length and count exceed what the marks block holds.
INSTANTIATE_TEST_SUITE_P(Cases, MplsDamaged,
                         testing::Values(DamageCase{"PlaylistStartBeyondFile", 8, "00 00 10 00"},
                                         DamageCase{"PlaylistStartInsideHeader", 8, "00 00 00 20"},
                                         DamageCase{"MarkStartAtEndOfFile", 12, "00 00 00 B8"},
                                         DamageCase{"ExtensionDataBeyondFile", 16, "00 00 01 00"},
                                         DamageCase{"AppInfoLongerThanFile", 40, "00 00 10 00"},
                                         DamageCase{"PlaylistLengthBeyondFile", 58, "00 00 10 00"},
                                         DamageCase{"PlayItemCountBeyondBlock", 64, "FF FF"},
                                         DamageCase{"SubPathCountWithoutSubPaths", 66, "00 01"},
                                         DamageCase{"PlayItemLengthBeyondBlock", 68, "00 60"},
                                         DamageCase{"PlayItemTooShortForItsFields", 68, "00 10"},
                                         DamageCase{"MultiAngleWithoutAngles", 80, "11"},
                                         DamageCase{"StreamTableBeyondPlayItem", 102, "00 40"},
                                         DamageCase{"StreamCountBeyondTable", 106, "20"},
                                         DamageCase{"SecondaryAudioCountBeyondTable", 110, "03"},
                                         DamageCase{"StreamEntryBeyondTable", 118, "F0"},
                                         DamageCase{"AttributesBeyondTable", 144, "20"},
                                         DamageCase{"MarkLengthBeyondFile", 150, "00 00 00 30"},
                                         DamageCase{"MarkCountBeyondBlock", 154, "00 03"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- files made by other tools ------------------------------------------------------------

class MplsFixture : public testing::TestWithParam<const char*> {};

TEST_P(MplsFixture, RebuildsByteIdentical) {
    std::vector<uint8_t> file = ReadWholeFile(Fixture(GetParam()));
    MPLS mpls;
    ASSERT_EQ(mpls.Parse(file.data(), file.size()), int32_t(file.size()));
    EXPECT_EQ(ToHex(Built(mpls)), ToHex(file));

    MPLS copy;
    // Copy, then Write below, must each give the same bytes as the parsed record.
    MPLS::Copy(mpls, copy);
    EXPECT_EQ(ToHex(Built(copy)), ToHex(file));

    test::TempDir dir;
    {
        CFile out;
        ASSERT_TRUE(out.Open(dir / "00000.mpls", CFile::modeWrite));
        mpls.Write(out);
    }
    EXPECT_EQ(ReadWholeFile(dir / "00000.mpls"), file);
}

INSTANTIATE_TEST_SUITE_P(Files, MplsFixture, testing::ValuesIn(kPlaylistFixtures));

TEST(MplsFixture, ReadsTheTsMuxerPlaylist) {
    std::vector<uint8_t> file = FixturePlaylist();
    MPLS mpls;
    ASSERT_GT(mpls.Parse(file.data(), file.size()), 0);
    EXPECT_EQ(mpls.AppInfoPlaylist.AudioMixAppFlag, 1);
    ASSERT_EQ(mpls.PlayItems.GetCount(), 1);
    const PLAY_ITEM* item = mpls.PlayItems.GetAt(0);
    EXPECT_EQ(item->InTime, 0x019BFCC0u);
    EXPECT_EQ(item->OutTime, 0x019EBC94u);
    ASSERT_EQ(item->Stn.PrimaryVideo.GetCount(), 1);
    EXPECT_EQ(item->Stn.PrimaryVideo.GetAt(0)->StreamAttributes.VideoFormat(), 6);  // 1080p
    EXPECT_EQ(item->Stn.PrimaryVideo.GetAt(0)->StreamAttributes.FrameRate(), 1);    // 23.976
    ASSERT_EQ(item->Stn.PrimaryAudio.GetCount(), 1);
    EXPECT_EQ(item->Stn.PrimaryAudio.GetAt(0)->StreamEntry.Pid(), 0x1100);
    EXPECT_EQ(item->Stn.PrimaryAudio.GetAt(0)->StreamAttributes.LanguageCode(), "eng");
    ASSERT_EQ(mpls.PlayListMarks.GetCount(), 2);
    // Chapter marks at 0 s and 2 s of the item (45 kHz).
    EXPECT_EQ(mpls.PlayListMarks.GetAt(1)->MarkTimeStamp - item->InTime, 90000u);
    std::vector<int> clips;
    mpls.CollectClipNumbers(clips);
    // The fixture's single play item uses clip 0.
    EXPECT_EQ(clips, std::vector<int>{0});

    Json j = mpls.ToJson();
    EXPECT_EQ(j["PlayItems"][0]["StnTable"]["PrimaryAudio"][0]["StreamAttributes"]["LanguageCode"],
              "eng");
    EXPECT_EQ(j["PlayListMarks"][1]["MarkType"], 1);
}

}  // namespace
}  // namespace vx
