// The movie object file: layout, flags, extension data, copies and damaged files.

#include "bdmv/movie_object.h"

#include <gtest/gtest.h>

#include "foundation/bytes.h"
#include "foundation/file.h"
#include "support.h"

namespace vx {
namespace {

using test::Fixture;
using test::Hex;
using test::ToHex;

// Checks that MOVIE_OBJECT_BDMV builds, parses and rebuilds the movie object file: the empty
// record, the flag byte and commands of one object, fixture round trips, an unknown extension
// entry kept and moved when objects change, deep copies, the version kept as read, Write, and
// damaged input refused with 0. Built asks Build for its size with a null buffer before writing
// and checks that both agree. The first fixture holds three objects with 5, 9 and 5 commands, 64 +
// 112 + 64 = 240 bytes behind the 50-byte head. The extension block that
// MovieObjectsWithUnknownExtension appends therefore starts at 290.
const char* const kMovieObjectFixtures[] = {
    "disc-avc1080p24-ac3/BDMV/MovieObject.bdmv",
    "disc-avc1080p24-ac3/BDMV/BACKUP/MovieObject.bdmv",
    "third-party/bdmv/bigbuckbunny-tsmuxer/BDMV/MovieObject.bdmv",
    "third-party/bdmv/bigbuckbunny-tsmuxer/BDMV/BACKUP/MovieObject.bdmv",
};

// Each call reads the file again, so tests can patch the returned copy.
std::vector<uint8_t> FixtureMovieObjects() {
    return ReadWholeFile(Fixture(kMovieObjectFixtures[0]));
}

// Build(nullptr) only measures, and the second call writes. Both must report the same size as the
// bytes written.
std::vector<uint8_t> Built(MOVIE_OBJECT_BDMV& mobj) {
    std::vector<uint8_t> out;
    uint32_t size = mobj.Build(nullptr);
    EXPECT_EQ(mobj.Build(&out), size);
    EXPECT_EQ(out.size(), size);
    return out;
}

std::vector<uint8_t> Slice(const std::vector<uint8_t>& v, size_t at, size_t count) {
    return std::vector<uint8_t>(v.begin() + long(at), v.begin() + long(at + count));
}

// Builds a 12-byte navigation command with only its first and last bytes set, so a test can see
// where each command starts and ends in the output.
CNavCmd Command(uint8_t first, uint8_t last) {
    CNavCmd cmd;
    cmd.bytes[0] = first;
    cmd.bytes[11] = last;
    return cmd;
}

// 40 bytes of header, then a length of 6 that covers 4 reserved bytes and a 2-byte object count of
// zero: 40 + 4 + 6 = 50.
TEST(MovieObjectBdmv, EmptyRecordIs50Bytes) {
    MOVIE_OBJECT_BDMV mobj;
    std::vector<uint8_t> out = Built(mobj);
    ASSERT_EQ(out.size(), 50u);
    // Type and version, then a zero extension address at 8, because nothing is appended.
    EXPECT_EQ(ToHex(Slice(out, 0, 12)), "4D 4F 42 4A 30 32 30 30 00 00 00 00");
    EXPECT_EQ(ToHex(Slice(out, 40, 10)), "00 00 00 06 00 00 00 00 00 00");
    EXPECT_EQ(mobj.MovieObjects.length, 6u);
}

// One object: its three flags, how many commands it gets, the flag byte expected at its start, and
// its size, which is 4 bytes of head plus 12 per command.
struct ObjectCase {
    const char* name;
    uint8_t resume, menuCallMask, titleSearchMask;
    int commands;
    uint8_t firstByte;
    size_t size;
};

class MovieObjectLayout : public testing::TestWithParam<ObjectCase> {};

// The flags share the object's first byte: resume 0x80, menu call mask 0x40, title search mask
// 0x20, so 1, 0, 1 gives 0xA0. A zero byte and the 16-bit command count follow, and the commands
// begin at 54, 12 bytes apart.
TEST_P(MovieObjectLayout, FlagsAndCommands) {
    const ObjectCase& c = GetParam();
    MOVIE_OBJECT_BDMV mobj;
    MOVIE_OBJECT* object = mobj.MovieObjects.Add();
    object->ResumeIntentionFlag = c.resume;
    object->MenuCallMask = c.menuCallMask;
    object->TitleSearchMask = c.titleSearchMask;
    for (int i = 0; i < c.commands; ++i)
        object->Commands.Add(Command(uint8_t(0x50 + i), uint8_t(i)));

    std::vector<uint8_t> out = Built(mobj);
    ASSERT_EQ(out.size(), 50u + c.size);
    EXPECT_EQ(object->Size(), c.size);
    EXPECT_EQ(out[50], c.firstByte);
    EXPECT_EQ(out[51], 0);
    EXPECT_EQ(ReadBE16(out.data() + 52), c.commands);
    // The block length at 40 counts the 6 bytes of reserved field and object count, plus the
    // object.
    EXPECT_EQ(ReadBE32(out.data() + 40), 6u + c.size);
    // The object count sits at 48, behind the 4 reserved bytes.
    EXPECT_EQ(ReadBE16(out.data() + 48), 1);
    for (int i = 0; i < c.commands; ++i) {
        EXPECT_EQ(out[54 + 12 * size_t(i)], 0x50 + i);
        EXPECT_EQ(out[54 + 12 * size_t(i) + 11], i);
    }

    MOVIE_OBJECT_BDMV back;
    ASSERT_EQ(back.Parse(out.data(), out.size()), int32_t(out.size()));
    ASSERT_EQ(back.MovieObjects.GetCount(), 1);
    const MOVIE_OBJECT& read = *back.MovieObjects.GetAt(0);
    EXPECT_EQ(read.ResumeIntentionFlag, c.resume);
    EXPECT_EQ(read.MenuCallMask, c.menuCallMask);
    EXPECT_EQ(read.TitleSearchMask, c.titleSearchMask);
    // Parse fills the stored command count from the file, next to the list of commands it reads.
    EXPECT_EQ(read.NumberOfNavigationCommands, c.commands);
    EXPECT_EQ(read.Commands.GetCount(), c.commands);
}

INSTANTIATE_TEST_SUITE_P(Cases, MovieObjectLayout,
                         testing::Values(ObjectCase{"ResumeAndTitleSearch", 1, 0, 1, 2, 0xA0, 28},
                                         ObjectCase{"NoCommands", 0, 0, 0, 0, 0x00, 4},
                                         ObjectCase{"MenuCallOnly", 0, 1, 0, 1, 0x40, 16},
                                         ObjectCase{"AllFlags", 1, 1, 1, 3, 0xE0, 40}),
                         [](const auto& info) { return std::string(info.param.name); });

class MovieObjectFixture : public testing::TestWithParam<const char*> {};

// Each fixture, both the main file and its backup copy, must parse whole and rebuild to the same
// bytes.
TEST_P(MovieObjectFixture, RebuildsByteIdentical) {
    std::vector<uint8_t> file = ReadWholeFile(Fixture(GetParam()));
    MOVIE_OBJECT_BDMV mobj;
    ASSERT_EQ(mobj.Parse(file.data(), file.size()), int32_t(file.size()));
    EXPECT_EQ(ToHex(Built(mobj)), ToHex(file));
}

INSTANTIATE_TEST_SUITE_P(Files, MovieObjectFixture, testing::ValuesIn(kMovieObjectFixtures));

// All three objects of the first fixture carry the resume flag; they hold 5, 9 and 5 commands.
TEST(MovieObjectBdmv, FixtureObjects) {
    std::vector<uint8_t> file = FixtureMovieObjects();
    MOVIE_OBJECT_BDMV mobj;
    ASSERT_GT(mobj.Parse(file.data(), file.size()), 0);
    ASSERT_EQ(mobj.MovieObjects.GetCount(), 3);
    const int commandCounts[] = {5, 9, 5};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(mobj.MovieObjects.GetAt(i)->ResumeIntentionFlag, 1);
        EXPECT_EQ(mobj.MovieObjects.GetAt(i)->Commands.GetCount(), commandCounts[i]);
    }
    Json j = mobj.ToJson();
    // ToJson gives each command as its 12 bytes in lower-case hex.
    EXPECT_EQ(j["MovieObjects"][0]["Commands"][0], "500000010000000a00000000");
}

// The fixture with an extension data block behind the movie objects: one entry of a kind we do
// not know.
std::vector<uint8_t> MovieObjectsWithUnknownExtension() {
    std::vector<uint8_t> file = FixtureMovieObjects();
    // The fixture is 290 bytes, so the address at 8 points at its end, where the block is
    // appended.
    WriteBE32(file.data() + 8, uint32_t(file.size()));
    // A 28-byte block. Its first word counts the 24 bytes behind it. The second word and the
    // entry's third word both hold 24, the block offset where the data begins. The single entry
    // has identifiers ABCD and 7 and 4 data bytes, so it needs no padding. The file grows to 318
    // bytes.
    std::vector<uint8_t> ext =
        Hex("00 00 00 18  00 00 00 18  00 00 00 01"
            "AB CD 00 07  00 00 00 18  00 00 00 04"
            "DE AD BE EF");
    file.insert(file.end(), ext.begin(), ext.end());
    return file;
}

TEST(MovieObjectBdmv, UnknownExtensionEntryIsKept) {
    std::vector<uint8_t> file = MovieObjectsWithUnknownExtension();
    MOVIE_OBJECT_BDMV mobj;
    ASSERT_EQ(mobj.Parse(file.data(), file.size()), int32_t(file.size()));
    ASSERT_NE(mobj.ExtensionData, nullptr);
    EXPECT_EQ(ToHex(mobj.ExtensionData->entries.GetAt(0)->data), "DE AD BE EF");
    EXPECT_EQ(ToHex(Built(mobj)), ToHex(file));
    // The block stays where it was read, behind the 240 bytes of objects.
    EXPECT_EQ(mobj.ExtensionDataStartAddress, 290u);

    // Removing an object moves the block up behind the last one.
    mobj.MovieObjects.Objects.pop_back();
    std::vector<uint8_t> out = Built(mobj);
    // The last object has 5 commands, 4 + 5 × 12 = 64 bytes, so the address drops from 290 to 226.
    EXPECT_EQ(ReadBE32(out.data() + 8), 290u - 64u);
    EXPECT_EQ(ToHex(Slice(out, 226, out.size() - 226)), ToHex(Slice(file, 290, file.size() - 290)));
}

// Alignment before the extension data and bytes behind it stay where they were, also when the
// movie objects before them change.
TEST(MovieObjectBdmv, BytesAroundTheExtensionDataAreKept) {
    // Four zero bytes go in front of the block at 290, and the address at 8 follows them to 294.
    // Two more bytes are then appended behind the block.
    std::vector<uint8_t> file =
        test::InsertBytes(MovieObjectsWithUnknownExtension(), 290, {0, 0, 0, 0}, {}, {8});
    file.insert(file.end(), {0xAA, 0xBB});
    MOVIE_OBJECT_BDMV mobj;
    ASSERT_EQ(mobj.Parse(file.data(), file.size()), int32_t(file.size()));
    EXPECT_EQ(mobj.ExtensionDataStartAddress, 294u);
    EXPECT_EQ(ToHex(Built(mobj)), ToHex(file));

    mobj.MovieObjects.Objects.pop_back();
    std::vector<uint8_t> out = Built(mobj);
    // The alignment bytes stay in front of the block. Once the 64-byte object is gone the address
    // reads 226 + 4 = 230, and everything from 226 on equals what stood from 290.
    EXPECT_EQ(ReadBE32(out.data() + 8), 294u - 64u);
    EXPECT_EQ(ToHex(Slice(out, 226, out.size() - 226)), ToHex(Slice(file, 290, file.size() - 290)));
}

// The destination starts with an object and a command of its own, which Copy must replace. The
// source's command and extension bytes are then changed and the source destroyed. The destination
// must still hold DE AD BE EF and build the original file.
TEST(MovieObjectBdmv, CopySharesNothing) {
    std::vector<uint8_t> file = MovieObjectsWithUnknownExtension();
    auto source = std::make_unique<MOVIE_OBJECT_BDMV>();
    ASSERT_GT(source->Parse(file.data(), file.size()), 0);

    MOVIE_OBJECT_BDMV destination;
    destination.MovieObjects.Add()->Commands.Add(Command(1, 1));
    MOVIE_OBJECT_BDMV::Copy(*source, destination);

    source->MovieObjects.GetAt(0)->Commands.GetAt(0)->bytes[0] = 0xFF;
    source->ExtensionData->entries.GetAt(0)->data[0] = 0xFF;
    source.reset();
    ASSERT_NE(destination.ExtensionData, nullptr);
    EXPECT_EQ(ToHex(destination.ExtensionData->entries.GetAt(0)->data), "DE AD BE EF");
    EXPECT_EQ(ToHex(Built(destination)), ToHex(file));
}

// A lower-case type and the version 0100 are kept and written back as read.
TEST(MovieObjectBdmv, TypeAndVersionAreKeptAsRead) {
    std::vector<uint8_t> file = FixtureMovieObjects();
    std::memcpy(file.data(), "mobj0100", 8);
    MOVIE_OBJECT_BDMV mobj;
    ASSERT_GT(mobj.Parse(file.data(), file.size()), 0);
    EXPECT_EQ(mobj.VersionNumber, "0100");
    EXPECT_EQ(ToHex(Built(mobj)), ToHex(file));
}

// Write produces the bytes Build would produce. The inner scope ends the CFile's life before the
// file is read back.
TEST(MovieObjectBdmv, WriteWritesTheBuiltImage) {
    std::vector<uint8_t> file = MovieObjectsWithUnknownExtension();
    MOVIE_OBJECT_BDMV mobj;
    ASSERT_GT(mobj.Parse(file.data(), file.size()), 0);
    test::TempDir dir;
    {
        CFile out;
        ASSERT_TRUE(out.Open(dir / "MovieObject.bdmv", CFile::modeWrite));
        mobj.Write(out);
    }
    EXPECT_EQ(ToHex(ReadWholeFile(dir / "MovieObject.bdmv")), ToHex(file));
}

// ---- damaged files ------------------------------------------------------------------------

struct DamageCase {
    // Zero means neither truncation nor patch, and a patchBytes of 2 writes only the low 16 bits
    // of value.
    const char* name;
    size_t truncateTo;  // 0: keep the whole file
    size_t patchAt;     // 0: no patch
    uint32_t value;
    int patchBytes = 4;
};

class MovieObjectDamaged : public testing::TestWithParam<DamageCase> {};

TEST_P(MovieObjectDamaged, ParseFails) {
    const DamageCase& c = GetParam();
    std::vector<uint8_t> file = MovieObjectsWithUnknownExtension();  // 318 bytes, extension at 290
    // The patch goes in before the truncation; no case uses both.
    if (c.patchAt != 0) {
        if (c.patchBytes == 2) {
            WriteBE16(file.data() + c.patchAt, uint16_t(c.value));
        } else {
            WriteBE32(file.data() + c.patchAt, c.value);
        }
    }
    if (c.truncateTo != 0)
        file.resize(c.truncateTo);
    MOVIE_OBJECT_BDMV mobj;
    // Parse must refuse with 0 rather than return a partial count.
    EXPECT_EQ(mobj.Parse(file.data(), file.size()), 0);
}

// Truncations cut the header (39), the length field at 40–43 (42), the first object at 50–113
// (60), the last object at 226–289 (289) and the extension block at 290–317 (300). Patches set the
// block length at 40 past the file, near 2^32, or to 4, which is too short for reserved field and
// count. They set the object count at 48 to 4 where three exist, and the first object's command
// count at 52 to 48 or 65535. They move the extension address past the file, into the objects or
// into the header, and set the extension length past the file.
INSTANTIATE_TEST_SUITE_P(Cases, MovieObjectDamaged,
                         testing::Values(DamageCase{"TruncatedInHeader", 39, 0, 0},
                                         DamageCase{"TruncatedInLength", 42, 0, 0},
                                         DamageCase{"TruncatedInFirstObject", 60, 0, 0},
                                         DamageCase{"TruncatedInLastObject", 289, 0, 0},
                                         DamageCase{"TruncatedInExtension", 300, 0, 0},
                                         DamageCase{"LengthBeyondFile", 0, 40, 0x200},
                                         DamageCase{"LengthHuge", 0, 40, 0xFFFFFFFC},
                                         DamageCase{"LengthTooShortForCount", 0, 40, 4},
                                         DamageCase{"ObjectCountBeyondBlock", 0, 48, 4, 2},
                                         DamageCase{"CommandCountBeyondBlock", 0, 52, 0x30, 2},
                                         DamageCase{"CommandCountHuge", 0, 52, 0xFFFF, 2},
                                         DamageCase{"ExtensionBeyondFile", 0, 8, 0x1000},
                                         DamageCase{"ExtensionInsideObjects", 0, 8, 100},
                                         DamageCase{"ExtensionInsideHeader", 0, 8, 12},
                                         DamageCase{"ExtensionLengthBeyondFile", 0, 290, 0x40}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vx
