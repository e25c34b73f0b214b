/*
 * Runs the whole analysis, AnalyzeStreamFile, on files written to temporary folders and checks the
 * JSON it returns. The checks cover the result code, message, coding type and its name,
 * access-unit count, duration, rates, offsets and stream attributes. They also check whether a
 * stream information file is left beside the input. The parsers decide a file's type from its
 * content and not its extension, as the WAV named .ac3 shows.
 */
#include "graphics/analyze.h"

#include <gtest/gtest.h>

#include "foundation/file.h"
#include "graphics/standard_parsers.h"
#include "streams/sif_file.h"
#include "support.h"

namespace vx {
namespace {

TEST(StandardParsers, LpcmThenAc3ThenGraphicsThenTrueHd) {
    CStandardParsers parsers;
    // The parsers are checked by position: LPCM 0x80, AC-3 0x81, graphics 0x90, TrueHD 0x83.
    ASSERT_EQ(parsers.List().size(), 4u);
    EXPECT_EQ(parsers.List()[0]->CodingType(), 0x80);
    EXPECT_EQ(parsers.List()[1]->CodingType(), 0x81);
    EXPECT_EQ(parsers.List()[2]->CodingType(), 0x90);
    // Upper-case extensions are matched here: .IG for graphics and .MLP for TrueHD.
    EXPECT_TRUE(parsers.List()[2]->MatchesExtension("/a/b.IG"));
    EXPECT_EQ(parsers.List()[3]->CodingType(), 0x83);
    EXPECT_TRUE(parsers.List()[3]->MatchesExtension("/a/b.MLP"));
}

TEST(Analyze, GraphicsStream) {
    test::TempDir dir;
    std::string path = dir / "test.sup";
    CopyFileOverwrite(test::Fixture("third-party/sup/test.sup"), path);
    Json j = AnalyzeStreamFile(path);
    EXPECT_EQ(j["path"], path);
    EXPECT_EQ(j["result"], 0);
    EXPECT_EQ(j["message"], "Parse sucessfully! ");
    EXPECT_EQ(j["CodingType"], 0x90);
    EXPECT_EQ(j["CodingTypeName"], "PG/Subtitle");
    EXPECT_EQ(j["AuCount"], 16);
    // This graphics stream reports 0 for AU duration and both rates.
    EXPECT_EQ(j["AuDurationMs"], 0.0);
    EXPECT_EQ(j["BitRate"], 0);
    EXPECT_EQ(j["ExtBitRate"], 0);
    EXPECT_EQ(j["FirstAuOffset"], 0);
    // 4589 is the file's 4749 bytes less the 10-byte unit header of each of its 16 AUs.
    EXPECT_EQ(j["DataLength"], 4589);
    EXPECT_EQ(j["Attributes"], (Json{{"Version", 0},
                                     {"StreamCodingType", 0x90},
                                     {"StreamModel", 0},
                                     {"Width", 128},
                                     {"Height", 64},
                                     {"FrameRate", 2}}));
    // A successful analysis leaves the stream information file at SifPathOf(path) and no .dsi
    // file.
    EXPECT_TRUE(FileExists(SifPathOf(path)));
    EXPECT_FALSE(FileExists(path + ".dsi"));
}

TEST(Analyze, WavNamedAc3) {
    test::TempDir dir;
    std::vector<uint8_t> wav = test::Hex(
        "52 49 46 46 00 00 00 00 57 41 56 45"
        "66 6d 74 20 10 00 00 00 01 00 02 00 80 bb 00 00 00 ee 02 00 04 00 10 00"
        "64 61 74 61 c0 12 00 00");  // 4800 bytes: 5 AUs of 5 ms
    // Appends 4800 zero bytes of sample data after the header.
    wav.resize(wav.size() + 4800, 0);
    std::string path = dir / "music.ac3";
    test::WriteFile(path, wav);
    MessageCapture messages;
    Json j = AnalyzeStreamFile(path);
    // The wrong extension must raise no message.
    EXPECT_TRUE(messages.Texts().empty());
    EXPECT_EQ(j["result"], 0);
    EXPECT_EQ(j["CodingType"], 0x80);
    EXPECT_EQ(j["CodingTypeName"], "LPCM (WAV)");
    EXPECT_EQ(j["AuCount"], 5);
    EXPECT_EQ(j["AuDurationMs"], 5.0);
    // 4800 bytes over 5 AUs is 960 bytes per 5 ms AU: 960 x 8 / 0.005 = 1,536,000 bits a second.
    EXPECT_EQ(j["BitRate"], 1536000);
    // The first AU starts right after the 44 header bytes.
    EXPECT_EQ(j["FirstAuOffset"], 44);
    EXPECT_EQ(j["DataLength"], 4800);
    EXPECT_TRUE(j["Attributes"].is_object());
}

TEST(Analyze, UnknownFile) {
    test::TempDir dir;
    test::TempDir cache;  // of the test's own: no other test's file under a reused inode
    test::ScopedEnv cacheFolder{"XDG_CACHE_HOME", cache.Path()};
    std::string path = dir / "notes.txt";
    test::WriteFile(path, {'h', 'e', 'l', 'l', 'o'});
    MessageCapture messages;
    Json j = AnalyzeStreamFile(path);
    // An unknown file yields result 2 with only path, result and message, and the same message is
    // posted once.
    EXPECT_EQ(j, (Json{{"path", path}, {"result", 2}, {"message", "Unknown file format! "}}));
    EXPECT_EQ(messages.Texts(), std::vector<std::string>{"Unknown file format! "});
    EXPECT_FALSE(FileExists(SifPathOf(path)));
}

}  // namespace
}  // namespace vx
