/*
 * Tests of ParseStreamFile and OpenStreamInfo, run against fake parsers that recognise a stream by
 * its leading magic and log each attempt, plus one run with the real LPCM and AC-3 parsers. Each
 * test builds a Driver, which points TMPDIR and XDG_CACHE_HOME at folders of its own so that every
 * stream information file lands where the test can inspect it. The tests check which parsers were
 * tried and in what order, which messages and progress reports came out, where the information
 * file was written, and when an existing one is reused instead of parsed again.
 */
#include "streams/parse_driver.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fake_parser.h"
#include "foundation/file.h"
#include "streams/ac3_parser.h"
#include "streams/lpcm_parser.h"
#include "support.h"

namespace vx {
namespace {

using test::CFakeParser;
using test::CTestSif;
using Log = std::vector<std::string>;

// Collects every progress report it is given and returns answer to the driver for each one.
struct ProgressLog {
    std::vector<ProgressRecord> records;
    bool answer = true;
    // Static trampoline in the ProgressCallback shape: the context is the ProgressLog that
    // Callback() passed, so the log must outlive any parse it is handed to.
    static bool Record(void* context, const ProgressRecord& record) {
        auto* self = static_cast<ProgressLog*>(context);
        self->records.push_back(record);
        return self->answer;
    }
    ProgressCallback Callback() { return {&ProgressLog::Record, this}; }
};

// Three fake parsers in the order of the standard list: "WAV" files, "AC3" files, graphics
// files ("GS", an AU per byte after the magic).
struct Driver {
    // dir holds the streams, while temp and cache replace the system temporary and cache folders
    // through the environment until the Driver is destroyed. Each ScopedEnv is declared after the
    // TempDir whose path it reads, because members are built in declaration order.
    test::TempDir dir;
    test::TempDir temp;
    test::ScopedEnv tempFolder{"TMPDIR", temp.Path()};
    test::TempDir cache;
    test::ScopedEnv cacheFolder{"XDG_CACHE_HOME", cache.Path()};
    Log log;
    // Each fake is given a name for the log, the coding type it reports, its extension, the magic
    // it accepts and the result it returns; all three write to the same log.
    CFakeParser wav{"wav", 0x80, ".wav", "WAV", kParseOk, &log};
    CFakeParser ac3{"ac3", 0x81, ".ac3", "AC3", kParseOk, &log};
    CFakeParser gs{"gs", 0x90, ".sup", "GS", kParseOk, &log};
    // Fallback order once the parser matching the extension has been tried.
    std::vector<CParserBase*> parsers{&wav, &ac3, &gs};

    // Writes the content under dir and returns the full path, which is what the driver is given.
    std::string Stream(const std::string& name, const std::string& content) {
        std::string path = dir / name;
        test::WriteFile(path, std::vector<uint8_t>(content.begin(), content.end()));
        return path;
    }
};

TEST(ParseDriver, TriesTheParserOfTheExtensionFirstThenTheOthersInOrder) {
    struct Case {
        const char* name;
        const char* content;
        Log tried;
        int result;
        uint8_t codingType;
    };
    // tried is the expected log. The parser of the extension goes first, matched regardless of
    // case (a.SUP starts with gs), then the others in list order, skipping it. a.ac3 holding
    // "WAVxx" tries ac3 and then wav, which accepts it, so gs never runs. When no parser accepts,
    // each is tried once and the result is kUnknownFormat.
    const Case cases[] = {
        {"a.wav", "WAVxx", {"wav"}, kParseOk, 0x80},
        {"a.ac3", "WAVxx", {"ac3", "wav"}, kParseOk, 0x80},
        {"a.SUP", "AC3xx", {"gs", "wav", "ac3"}, kParseOk, 0x81},
        {"a.bin", "GSxxx", {"wav", "ac3", "gs"}, kParseOk, 0x90},
        {"a.ac3", "none!", {"ac3", "wav", "gs"}, kUnknownFormat, 0},
        {"noext", "none!", {"wav", "ac3", "gs"}, kUnknownFormat, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " " << c.content);
        Driver d;
        std::string path = d.Stream(c.name, c.content);
        MessageCapture messages;
        CStreamInfo info;
        std::string message;
        int result = ParseStreamFile(path, d.parsers, {}, &info, &message);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(d.log, c.tried);
        if (c.result == kParseOk) {
            EXPECT_TRUE(messages.Texts().empty());
            EXPECT_EQ(message, "");
            EXPECT_EQ(info.CodingType(), c.codingType);
            // On success the information file is named by SifPathOf, lies under the cache folder's
            // vexilla/streams, and nothing is written beside the stream itself.
            EXPECT_EQ(info.SifPath, SifPathOf(path));
            EXPECT_EQ(info.SifPath.rfind(d.cache / "vexilla/streams/", 0), 0u) << info.SifPath;
            EXPECT_TRUE(FileExists(info.SifPath));
            EXPECT_FALSE(std::filesystem::exists(path + ".dsi"));
            ASSERT_NE(info.Data, nullptr);
            EXPECT_EQ(static_cast<CTestSif*>(info.Data.get())->Value, 0x1234);
        } else {
            EXPECT_EQ(messages.Texts(), std::vector<std::string>{"Unknown file format! "});
            EXPECT_EQ(message, "Unknown file format! ");
            // A failed search leaves no stream information file behind.
            EXPECT_TRUE(std::filesystem::is_empty(StreamInfoFolder()));
        }
    }
}

TEST(ParseDriver, AResultOtherThanUnknownFormatEndsTheSearch) {
    struct Case {
        int result;
        const char* message;  // shown
    };
    // Cancellation is the one result shown with no message; each other failure is shown once, with
    // the text the case gives.
    const Case cases[] = {
        {kParseCancelled, nullptr},
        {kIncompatibleFile, "Incompatible file! "},
        {kSyntaxIllegal, "Syntax illegal! "},
        {kWrongSampleRate, "Wrong sample rate! "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result);
        Driver d;
        // The failing parser takes ac3's place at index 1 and keeps the .ac3 extension, so it is
        // tried first for x.ac3. A log that holds only its name shows the search stopped there,
        // with no fallback to wav or gs.
        CFakeParser failing{"failing", 0x81, ".ac3", "AC3", c.result, &d.log};
        d.parsers[1] = &failing;
        std::string path = d.Stream("x.ac3", "AC3 and more");
        MessageCapture messages;
        EXPECT_EQ(ParseStreamFile(path, d.parsers, {}), c.result);
        EXPECT_EQ(d.log, Log{"failing"});
        if (c.message)
            EXPECT_EQ(messages.Texts(), std::vector<std::string>{c.message});
        else
            EXPECT_TRUE(messages.Texts().empty());
        EXPECT_TRUE(std::filesystem::is_empty(StreamInfoFolder()));
    }
}

TEST(ParseDriver, ReportsPathTitleAndCompletion) {
    Driver d;
    std::string path = d.Stream("p.sup", "GSabc");
    ProgressLog progress;
    // The first report names the stream path, the second sets the title and the last reaches 100
    // percent; reports in between are not checked, hence only a lower bound of 3 on the count.
    ASSERT_EQ(ParseStreamFile(path, d.parsers, progress.Callback()), kParseOk);
    ASSERT_GE(progress.records.size(), 3u);
    EXPECT_EQ(progress.records[0].status, ProgressRecord::statusText);
    EXPECT_EQ(progress.records[0].text, path);
    EXPECT_EQ(progress.records[1].status, ProgressRecord::title);
    EXPECT_EQ(progress.records[1].titleText, "Parsing");
    EXPECT_EQ(progress.records.back().status, ProgressRecord::percent);
    EXPECT_EQ(progress.records.back().percentDone, 100);
}

TEST(ParseDriver, MissingStreamIsAnOpenError) {
    Driver d;
    MessageCapture messages;
    // The message puts the path, a colon and a newline before the error text, and nothing is
    // created in the cache folder.
    EXPECT_EQ(ParseStreamFile(d.dir / "missing.wav", d.parsers, {}), kOpenFileError);
    EXPECT_EQ(messages.Texts(),
              std::vector<std::string>{d.dir / "missing.wav" + ":\nOpen file error! "});
    EXPECT_TRUE(std::filesystem::is_empty(d.cache.Path()));
}

// The cache folder must be the user's own: one that is a symbolic link (to a folder others
// can write into) is passed over for the next, and one that cannot be made either.
TEST(ParseDriver, TheCacheFolderIsTheUsersOwn) {
    Driver d;
    test::TempDir home, others;
    test::ScopedEnv homeFolder{"HOME", home.Path()};
    std::filesystem::create_directories(d.cache / "vexilla");
    // The preferred folder under XDG_CACHE_HOME is a symbolic link, so the driver falls back to
    // HOME/.cache; others staying empty shows that nothing was written through the link.
    std::filesystem::create_directory_symlink(others.Path(), d.cache / "vexilla/streams");
    std::string path = d.Stream("t.sup", "GSabc");
    CStreamInfo info;
    ASSERT_EQ(ParseStreamFile(path, d.parsers, {}, &info), kParseOk);
    EXPECT_EQ(info.SifPath.rfind(home / ".cache/vexilla/streams/", 0), 0u) << info.SifPath;
    EXPECT_TRUE(std::filesystem::is_empty(others.Path()));

    std::filesystem::remove_all(home / ".cache");
    // With a plain file in the way of HOME/.cache, the third choice is
    // TMPDIR/vexilla-<uid>/streams, and its folder must carry owner permissions only.
    test::WriteFile(home / ".cache", {1});  // a file where the folder would be made
    ASSERT_EQ(ParseStreamFile(path, d.parsers, {}, &info), kParseOk);
    EXPECT_EQ(
        info.SifPath.rfind(d.temp / ("vexilla-" + std::to_string(::getuid()) + "/streams/"), 0), 0u)
        << info.SifPath;
    EXPECT_EQ(std::filesystem::status(PathFolder(info.SifPath)).permissions() &
                  std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
}

// A WAV file named as AC-3, with the real parsers: AC-3 is tried first and refuses it, LPCM
// recognises it.
TEST(ParseDriver, WavNamedAc3IsRecognisedByLpcmAfterAc3) {
    test::TempDir dir;
    std::vector<uint8_t> wav = test::Hex(
        "52 49 46 46 00 00 00 00 57 41 56 45"                          // RIFF, WAVE
        "66 6d 74 20 10 00 00 00 01 00 02 00 80 bb 00 00 00 ee 02 00"  // fmt: PCM 2 ch 48 kHz
        "04 00 10 00"                                                  // 4 bytes, 16 bits
        "64 61 74 61 80 25 00 00");                                    // data, 9600 bytes
    wav.resize(wav.size() + 9600, 0);
    std::string path = dir / "music.ac3";
    test::WriteFile(path, wav);

    CLPCMParser lpcm;
    CAC3Parser ac3;
    Log log;
    test::CLoggingParser loggedLpcm("lpcm", lpcm, &log);
    test::CLoggingParser loggedAc3("ac3", ac3, &log);
    // lpcm is listed first, yet the log must begin with ac3, because the .ac3 extension puts the
    // AC-3 parser ahead of the list order.
    std::vector<CParserBase*> parsers{&loggedLpcm, &loggedAc3};
    MessageCapture messages;
    CStreamInfo info;
    ASSERT_EQ(ParseStreamFile(path, parsers, {}, &info), kParseOk);
    EXPECT_EQ(log, (Log{"ac3", "lpcm"}));
    EXPECT_TRUE(messages.Texts().empty());
    EXPECT_EQ(info.CodingType(), 0x80);
    // 10 AUs follow from the 9600 data bytes at 960 bytes each, and the first one begins at byte
    // 44, where the header ends.
    EXPECT_EQ(info.AuCount(), 10u);
    EXPECT_EQ(info.Header.FirstAuOffset, 44u);
}

TEST(OpenStreamInfo, ReusesAValidFileAndRebuildsAStaleOne) {
    Driver d;
    // "GS" is the magic and each later byte is one AU, so GSabcd gives 4 AUs and the 4th starts at
    // offset 2 + 3 = 5.
    std::string path = d.Stream("m.sup", "GSabcd");
    CStreamInfo info;
    ASSERT_EQ(OpenStreamInfo(path, d.parsers, {}, info), kParseOk);
    EXPECT_EQ(d.log, Log{"gs"});
    ASSERT_EQ(info.AuTable.size(), 4u);
    EXPECT_EQ(info.AuTable[3].Offset, 5u);

    CStreamInfo again;
    ASSERT_EQ(OpenStreamInfo(path, d.parsers, {}, again), kParseOk);
    // The second open reads the existing information file, which the unchanged log proves.
    EXPECT_EQ(d.log, Log{"gs"});  // not parsed again
    EXPECT_EQ(again.AuTable, info.AuTable);
    EXPECT_EQ(again.Header.ModificationTime, info.Header.ModificationTime);

    // The stream changes: a newer modification time makes the file stale.
    test::WriteFile(path, {'G', 'S', 'a'});
    // Moving the time 5 s ahead makes sure it differs from the time stored in the information
    // file.
    std::filesystem::last_write_time(
        path, std::filesystem::last_write_time(path) + std::chrono::seconds(5));
    CStreamInfo rebuilt;
    ASSERT_EQ(OpenStreamInfo(path, d.parsers, {}, rebuilt), kParseOk);
    EXPECT_EQ(d.log, (Log{"gs", "gs"}));
    EXPECT_EQ(rebuilt.AuCount(), 1u);
    EXPECT_NE(rebuilt.Header.ModificationTime, info.Header.ModificationTime);
}

TEST(OpenStreamInfo, ADamagedFileIsParsedAgain) {
    Driver d;
    std::string path = d.Stream("m.sup", "GSabcd");
    CStreamInfo info;
    ASSERT_EQ(OpenStreamInfo(path, d.parsers, {}, info), kParseOk);
    std::vector<uint8_t> bytes = ReadWholeFile(SifPathOf(path));
    // 40 bytes is less than the 57-byte header, so the file is read as damaged and the stream is
    // parsed again, which the second log entry shows.
    bytes.resize(40);
    test::WriteFile(SifPathOf(path), bytes);
    ASSERT_EQ(OpenStreamInfo(path, d.parsers, {}, info), kParseOk);
    EXPECT_EQ(d.log, (Log{"gs", "gs"}));
    EXPECT_EQ(info.AuTable.size(), 4u);
}

// The analysis is found again by the file's identity, whatever path names it.
TEST(OpenStreamInfo, FindsTheFileByTheStreamsIdentity) {
    Driver d;
    std::string path = d.Stream("m.sup", "GSab");
    std::filesystem::create_symlink(path, d.dir / "other-name.sup");
    CStreamInfo info;
    ASSERT_EQ(OpenStreamInfo(path, d.parsers, {}, info), kParseOk);
    // Opening through the link finds the file made for the original path: there is no second
    // parse, and SifPath stays the one for the original name.
    ASSERT_EQ(OpenStreamInfo(d.dir / "other-name.sup", d.parsers, {}, info), kParseOk);
    EXPECT_EQ(d.log, Log{"gs"});
    EXPECT_EQ(info.SifPath, SifPathOf(path));
}

TEST(OpenStreamInfo, FailureOfTheAnalysisIsItsResult) {
    Driver d;
    std::string path = d.Stream("m.sup", "nothing");
    MessageCapture messages;
    CStreamInfo info;
    // OpenStreamInfo passes the parse failure through with its message; a missing stream gives
    // kOpenFileError.
    EXPECT_EQ(OpenStreamInfo(path, d.parsers, {}, info), kUnknownFormat);
    EXPECT_EQ(messages.Texts(), std::vector<std::string>{"Unknown file format! "});
    EXPECT_EQ(OpenStreamInfo(d.dir / "gone.sup", d.parsers, {}, info), kOpenFileError);
}

}  // namespace
}  // namespace vx
