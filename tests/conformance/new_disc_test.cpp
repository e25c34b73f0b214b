// A disc made from video files as users have them (tools/make_video_inputs.sh: an MKV with
// H.264, AAC, SubRip subtitles and chapters, an MP4 with AC-3 5.1, an MKV with FLAC, an MKV
// with HEVC): judged by our checker, demultiplexed by ffprobe, played by libbluray title by
// title with its chapters and subtitles, given a menu by `vexilla build`; what cannot go on a
// disc refused with its reason, and a cancelled or refused run leaves nothing behind.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "bdmv/json.h"
#include "conformance/bluray_harness.h"
#include "conformance/command.h"
#include "foundation/file.h"
#include "foundation/messages.h"
#include "foundation/temp_folder.h"
#include "graphics/bitmap.h"
#include "media/container.h"
#include "mux/muxer.h"
#include "mux/verify.h"
#include "player/video_frame.h"
#include "project/new_disc.h"
#include "psd/psd_document.h"
#include "psd/psd_import.h"
#include "support.h"
#include "templates/thumbnail.h"

namespace vx {
namespace {

namespace fs = std::filesystem;

// Seconds from the first audio packet's start to the last one's end.
double AudioLength(const std::string& path) {
    const Json packets =
        test::Ffprobe(path, "-select_streams a:0 -show_entries packet=pts_time,duration_time");
    double first = 1e9, end = 0;
    for (const Json& p : packets["packets"]) {
        const double at = std::stod(p.value("pts_time", "0"));
        first = std::min(first, at);
        end = std::max(end, at + std::stod(p.value("duration_time", "0")));
    }
    return end - first;
}

double VideoStart(const std::string& path) {
    const Json streams = test::Ffprobe(path, "-select_streams v:0 -show_entries stream=start_time");
    return std::stod(streams["streams"][0].value("start_time", "0"));
}

class NewDisc : public ::testing::Test {
public:
    static void SetUpTestSuite() {
        inputs_ = test::VideoInputs();
        dir_ = new test::TempDir;
        const auto run = test::RunVexilla({"disc", "new", *dir_ / "disc", inputs_ + "/movie.mkv",
                                           inputs_ + "/surround.mp4", inputs_ + "/lossless.mkv"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static std::string Disc() { return *dir_ / "disc"; }
    static std::string Stream(int n) {
        return Disc() + "/BDMV/STREAM/0000" + std::to_string(n) + ".m2ts";
    }
    static std::string Input(const char* name) { return inputs_ + "/" + name; }

    static inline std::string inputs_;
    static inline test::TempDir* dir_ = nullptr;
};

TEST_F(NewDisc, EveryStreamKeepsTheRulesAndCarriesWhatADiscCarries) {
    struct Case {
        int clip;
        const char* input;
        const char* audio;  // as ffprobe names the codec on the disc
        int channels;
        bool subtitles;
    };
    const Case cases[] = {{1, "movie.mkv", "ac3", 2, true},              // AAC converted
                          {2, "surround.mp4", "ac3", 6, false},          // AC-3 kept
                          {3, "lossless.mkv", "pcm_bluray", 2, false}};  // FLAC 44.1 kHz converted
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        const std::string stream = Stream(c.clip);
        const std::string clip = Disc() + "/BDMV/CLIPINF/0000" + std::to_string(c.clip) + ".clpi";
        const auto verify = test::RunVexilla({"verify", stream, "--clpi", clip});
        EXPECT_EQ(verify.exitCode, 0) << verify.out;

        const Json streams =
            test::Ffprobe(stream, "-show_entries stream=codec_name,channels,sample_rate");
        ASSERT_EQ(streams["streams"].size(), c.subtitles ? 3u : 2u);
        EXPECT_EQ(streams["streams"][0]["codec_name"], "h264");
        EXPECT_EQ(streams["streams"][1]["codec_name"], c.audio);
        EXPECT_EQ(streams["streams"][1]["channels"], c.channels);
        EXPECT_EQ(streams["streams"][1]["sample_rate"], "48000");
        if (c.subtitles) {
            EXPECT_EQ(streams["streams"][2]["codec_name"], "hdmv_pgs_subtitle");
        }
        // As long as the file's audio (AC-3 ends on a whole frame of 32 ms).
        EXPECT_NEAR(AudioLength(stream), AudioLength(Input(c.input)), 0.033);
    }
    // Every access unit of the converted H.264 starts with a delimiter; the first one carries
    // its parameter sets before anything else (the MP4 and Matroska forms keep them apart).
    const Json video = test::Ffprobe(Stream(1), "-select_streams v:0 -show_packets -show_data");
    ASSERT_FALSE(video["packets"].empty());
    for (size_t k = 0; k < video["packets"].size(); ++k) {
        const std::string dump = video["packets"][k]["data"].get<std::string>();
        std::string hex;
        for (size_t at = dump.find(": ") + 2;
             at < dump.size() && dump[at] != '\n' && hex.size() < 32; ++at)
            if (std::isxdigit(static_cast<unsigned char>(dump[at])))
                hex += dump[at];
        EXPECT_EQ(hex.substr(0, 12), "0000000109f0") << "access unit " << k;
        if (k == 0) {
            EXPECT_EQ(hex.substr(12, 10), "0000000167") << "the SPS first";
        }
    }
    // The video bytes are the file's own: the same pictures, frame by frame.
    const std::string original = test::CommandOutput(
        "ffmpeg -v error -i " + test::ShellQuote(Input("movie.mkv")) + " -map 0:v -f framemd5 -");
    const std::string onDisc = test::CommandOutput(
        "ffmpeg -v error -i " + test::ShellQuote(Stream(1)) + " -map 0:v -f framemd5 -");
    auto hashes = [](const std::string& text) {
        std::vector<std::string> out;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            if (!line.empty() && line[0] != '#')
                out.push_back(line.substr(line.rfind(',') + 1));
        return out;
    };
    EXPECT_FALSE(hashes(original).empty());
    EXPECT_EQ(hashes(original), hashes(onDisc));
}

TEST_F(NewDisc, LibblurayPlaysEachTitleWithItsChaptersAndLanguages) {
    test::Bluray bd = test::OpenDisc(Disc());
    ASSERT_TRUE(bd);
    ASSERT_EQ(bd_get_titles(bd.get(), TITLES_ALL, 0), 3u);
    const BLURAY_DISC_INFO* info = bd_get_disc_info(bd.get());
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->num_hdmv_titles, 3u);
    EXPECT_TRUE(info->first_play_supported);
    EXPECT_TRUE(info->top_menu_supported);
    const uint32_t chapters[] = {2, 1, 1};
    for (uint32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        test::TitleInfo title(bd_get_playlist_info(bd.get(), i + 1, 0));
        ASSERT_TRUE(title);
        EXPECT_EQ(title->chapter_count, chapters[i]);
        EXPECT_NEAR(double(title->duration) / 90000, 2.0, 0.05);
    }
    // The second chapter at the key picture of the disc's video nearest where the file puts it
    // (counted from the first picture), at the time the EP map holds for it (its low 9 bits
    // dropped): where a player enters the video.
    test::TitleInfo movie(bd_get_playlist_info(bd.get(), 1, 0));
    ASSERT_TRUE(movie && movie->chapter_count == 2);
    const Json chapterList = test::Ffprobe(Input("movie.mkv"), "-show_chapters");
    const double second = std::stod(chapterList["chapters"][1]["start_time"].get<std::string>()) -
                          VideoStart(Input("movie.mkv"));
    const Json packets =
        test::Ffprobe(Stream(1), "-select_streams v:0 -show_entries packet=pts_time,flags");
    ASSERT_FALSE(packets["packets"].empty());
    const double first = std::stod(packets["packets"][0]["pts_time"].get<std::string>());
    double nearest = 1e9;
    for (const Json& p : packets["packets"])
        if (p.value("flags", "").find('K') != std::string::npos) {
            const double key = std::stod(p["pts_time"].get<std::string>()) - first;
            if (std::abs(key - second) < std::abs(nearest - second))
                nearest = key;
        }
    EXPECT_GT(std::abs(nearest - second), 1.0 / 90);  // the file's chapter is no key picture
    EXPECT_NEAR(double(movie->chapters[1].start) / 90000, nearest - 256.0 / 90000, 256.0 / 90000);
    // Languages from the container.
    ASSERT_EQ(movie->clips[0].audio_stream_count, 1);
    EXPECT_STREQ(reinterpret_cast<const char*>(movie->clips[0].audio_streams[0].lang), "fre");
    ASSERT_EQ(movie->clips[0].pg_stream_count, 1);
    EXPECT_STREQ(reinterpret_cast<const char*>(movie->clips[0].pg_streams[0].lang), "eng");

    // From first play, title by title.
    const auto run = test::RunVexilla({"play", Disc(), "--max-reads", "3000"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::vector<std::string> seen;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("TITLE ", 0) == 0 || line.rfind("PLAYLIST ", 0) == 0 ||
            line.rfind("CHAPTER ", 0) == 0)
            seen.push_back(line);
    const std::vector<std::string> expected = {"TITLE 1",    "PLAYLIST 1", "CHAPTER 1", "CHAPTER 2",
                                               "TITLE 2",    "PLAYLIST 2", "CHAPTER 1", "TITLE 3",
                                               "PLAYLIST 3", "CHAPTER 1"};
    std::vector<std::string> filtered;
    for (const std::string& s : seen)
        if (filtered.empty() || filtered.back() != s)
            filtered.push_back(s);
    // First play runs as title 65535 before title 1.
    filtered.erase(std::remove(filtered.begin(), filtered.end(), "TITLE 65535"), filtered.end());
    EXPECT_EQ(filtered, expected) << run.out;
}

TEST_F(NewDisc, TextSubtitlesShowWhileTheirCuesRunAndNeverOtherwise) {
    // The cues as the file times them, from the first picture.
    const Json cues = test::Ffprobe(
        Input("movie.mkv"), "-select_streams s:0 -show_entries packet=pts_time,duration_time");
    const double videoStart = VideoStart(Input("movie.mkv"));
    std::vector<std::pair<int64_t, int64_t>> shown;  // 90 kHz
    for (const Json& p : cues["packets"]) {
        const double at = std::stod(p["pts_time"].get<std::string>()) - videoStart;
        const double end = at + std::stod(p["duration_time"].get<std::string>());
        shown.emplace_back(std::llround(at * 90000), std::llround(end * 90000));
    }
    ASSERT_EQ(shown.size(), 2u);

    test::TempDir planes;
    const char* options = std::getenv("ASAN_OPTIONS");
    test::CommandResult run;
    {
        // libbluray 1.3.4 loses a few bytes of each PG display set it decodes.
        test::ScopedEnv noLeakCheck("ASAN_OPTIONS",
                                    (options ? std::string(options) + ":" : "") + "detect_leaks=0");
        run = test::RunVexilla(
            {"play", Disc(), "--json", "--png", planes.Path(), "--max-reads", "3000"});
    }
    ASSERT_EQ(run.exitCode, 0) << run.err;

    test::Bluray bd = test::OpenDisc(Disc());
    ASSERT_TRUE(bd);
    bd_get_titles(bd.get(), TITLES_ALL, 0);
    test::TitleInfo movie(bd_get_playlist_info(bd.get(), 1, 0));
    ASSERT_TRUE(movie);
    const int64_t in = int64_t(movie->clips[0].in_time);

    struct Flush {
        int64_t at;
        int pixels;
        int top, bottom, left, right;
    };
    std::vector<Flush> flushes;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        const Json event = Json::parse(line);
        if (event.value("event", "") != "FLUSH" || event.value("plane", "") != "PG")
            continue;
        CBitmap plane;
        ASSERT_TRUE(LoadImageFile(event["png"].get<std::string>(), plane));
        Flush f{event["pts"].get<int64_t>() - in, 0, plane.Height(), 0, plane.Width(), 0};
        for (int y = 0; y < plane.Height(); ++y)
            for (int x = 0; x < plane.Width(); ++x)
                if (plane.ArgbAt(x, y) >> 24) {
                    ++f.pixels;
                    f.top = std::min(f.top, y);
                    f.bottom = std::max(f.bottom, y);
                    f.left = std::min(f.left, x);
                    f.right = std::max(f.right, x);
                }
        flushes.push_back(f);
    }
    // Each cue drawn at its start and gone at its end, one frame of rounding either way.
    ASSERT_EQ(flushes.size(), 4u) << run.out;
    for (size_t k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        const Flush& on = flushes[2 * k];
        const Flush& off = flushes[2 * k + 1];
        EXPECT_NEAR(on.at, shown[k].first, 90);
        EXPECT_NEAR(off.at, shown[k].second, 90);
        EXPECT_GT(on.pixels, 200);
        EXPECT_EQ(off.pixels, 0);
        // At the bottom of the 1920 x 1080 picture, centred.
        EXPECT_GT(on.top, 1080 * 3 / 4);
        EXPECT_LT(on.bottom, 1080);
        EXPECT_NEAR((on.left + on.right) / 2, 960, 40);
    }
}

// A project over the new disc with the fixtures' two menus: the top menu over background, its
// Episode button playing the episode made of file.
Json MenuProject(const std::string& background, const std::string& episode,
                 const std::string& file) {
    const std::string menus = test::Fixture("psd/menus");
    return {{"version", 1},
            {"source", NewDisc::Disc() + "/BDMV"},
            {"main_playlist", 1},
            {"top_menu",
             {{"psd", menus + "/top-menu-1080.psd"},
              {"language", "eng"},
              {"background", {{"files", Json::array({background})}}},
              {"buttons", Json::array({{{"page", 0},
                                        {"id", 2},
                                        {"name", "Episode"},
                                        {"type", "Episode"},
                                        {"episode", episode}}})}}},
            {"popup_menu",
             {{"psd", menus + "/popup-menu-1080.psd"},
              {"language", "eng"},
              {"interface", {{"model", "pop-up"}, {"timeout", 8}}}}},
            {"episodes", Json::array({{{"name", episode}, {"files", Json::array({file})}}})}};
}

TEST_F(NewDisc, AMenuOverTheNewDiscReachesEveryTitle) {
    test::TempDir dir;
    Json project = MenuProject(Stream(3), "Second", Stream(2));
    project["top_menu"]["buttons"].push_back(
        {{"page", 0}, {"id", 3}, {"name", "Page"}, {"type", "Page"}, {"parameter", 1}});
    project["top_menu"]["buttons"].push_back(
        {{"page", 1}, {"id", 0}, {"name", "Page"}, {"type", "Page"}, {"parameter", 0}});
    std::ofstream(dir / "project.json") << project.dump(2);
    const auto build = test::RunVexilla({"build", dir / "project.json", "--dest", dir / "out"});
    ASSERT_EQ(build.exitCode, 0) << build.err;

    auto play = [&](const std::string& keys) {
        const auto run =
            test::RunVexilla({"play", dir / "out", "--keys", keys, "--max-reads", "6000"});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        std::vector<std::string> events;
        std::istringstream lines(run.out);
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("PLAYLIST ", 0) == 0 || line.rfind("TITLE ", 0) == 0 ||
                line.rfind("KEY ", 0) == 0 || line.rfind("POPUP ", 0) == 0)
                events.push_back(line);
        return events;
    };
    auto after = [](const std::vector<std::string>& events, const std::string& key) {
        const auto at = std::find(events.begin(), events.end(), key);
        return std::vector<std::string>(at, events.end());
    };
    auto contains = [](const std::vector<std::string>& events, const std::string& line) {
        return std::find(events.begin(), events.end(), line) != events.end();
    };
    // "New Version": the first title's film with the popup menu.
    std::vector<std::string> events = after(play("until MENU Enter until POPUP"), "KEY Enter");
    ASSERT_FALSE(events.empty());
    EXPECT_TRUE(contains(events, "POPUP 1")) << ::testing::PrintToString(events);
    // "Original Version": the new disc's own program, title after title (2 s each).
    events = after(play("until MENU Down Enter wait 7s"), "KEY Enter");
    for (const char* line :
         {"TITLE 1", "PLAYLIST 1", "TITLE 2", "PLAYLIST 2", "TITLE 3", "PLAYLIST 3"})
        EXPECT_TRUE(contains(events, line)) << line << ": " << ::testing::PrintToString(events);
    // The episode button: the second file's clip as a title of its own.
    events = after(play("until MENU Down Down Enter until PLAYLIST"), "KEY Enter");
    EXPECT_TRUE(contains(events, "TITLE 4")) << ::testing::PrintToString(events);
}

// disc new --menu: the disc, its menus drawn from the grid template and the build in one run.
// Each file's button bears its container's title tag, else its cleaned-up file name; the top menu
// plays each title and comes back when it ends.
TEST_F(NewDisc, WithMenusEveryTitleIsReachedFromTheTopMenu) {
    test::TempDir dir;
    const std::string titled = dir / "titled.mkv", named = dir / "my_holiday.2019.mkv";
    ASSERT_EQ(
        std::system(("ffmpeg -v error -i " + test::ShellQuote(Input("movie.mkv")) +
                     " -map 0 -c copy -metadata title=\"Война и мир\" " + test::ShellQuote(titled))
                        .c_str()),
        0);
    std::filesystem::copy_file(Input("surround.mp4"), dir / "surround.mp4");
    std::filesystem::rename(dir / "surround.mp4", named);
    const auto made = test::RunVexilla(
        {"disc", "new", dir / "disc", titled, named, Input("lossless.mkv"), "--menu"});
    ASSERT_EQ(made.exitCode, 0) << made.err;

    CPsdDocument psd;
    ASSERT_TRUE(psd.Parse(ReadWholeFile(dir / "disc-menus/top-menu.psd")));
    CIgObject ig;
    std::string error;
    ASSERT_TRUE(BuildMenuFromPsd(ig, psd, error)) << error;
    std::vector<std::string> names;
    for (const CBog* bog : ig.GetAt(0)->GetAt(0)->GetAt(0)->Children())
        if (bog->GetAt(0)->GetType() == 9)
            names.push_back(bog->GetAt(0)->GetName());
    EXPECT_EQ(names, (std::vector<std::string>{"Война и мир", "my holiday 2019", "lossless"}));

    const auto played = test::RunVexilla({"play", dir / "disc", "--keys",
                                          "until MENU Right Enter until PLAYLIST until MENU "
                                          "Right Enter until PLAYLIST until MENU",
                                          "--max-reads", "8000"});
    ASSERT_EQ(played.exitCode, 0) << played.err;
    std::vector<std::string> events;
    std::istringstream lines(played.out);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("PLAYLIST ", 0) == 0 || line.rfind("KEY ", 0) == 0)
            events.push_back(line);
    // The top menu is the first playlist; the second and third titles play, each followed by
    // the top menu again.
    ASSERT_FALSE(events.empty());
    const std::string top = events[0];
    EXPECT_TRUE(test::InOrder(
        events, {top, "KEY Enter", "PLAYLIST 2", top, "KEY Enter", "PLAYLIST 3", top}))
        << test::Joined(events);
}

// A project takes video files where it takes stream files: an MP4 as the top menu's
// background, an MKV as an episode, converted as `disc new` converts them.
TEST_F(NewDisc, AProjectTakesVideoFilesAsBackgroundAndEpisode) {
    test::TempDir dir;
    const Json project = MenuProject(Input("surround.mp4"), "Movie", Input("movie.mkv"));
    std::ofstream(dir / "project.json") << project.dump(2);
    const auto build = test::RunVexilla({"build", dir / "project.json", "--dest", dir / "out"});
    ASSERT_EQ(build.exitCode, 0) << build.err;
    const std::string before =
        test::CommandOutput("ls " + test::ShellQuote(Disc() + "/BDMV/STREAM"));
    for (const auto& entry : fs::directory_iterator(dir / "out/BDMV/STREAM")) {
        const std::string name = entry.path().stem().string();
        if (before.find(name) != std::string::npos)
            continue;  // a clip of the new disc, judged above
        const auto verify = test::RunVexilla({"verify", entry.path().string(), "--clpi",
                                              dir / "out/BDMV/CLIPINF/" + name + ".clpi"});
        EXPECT_EQ(verify.exitCode, 0) << name << "\n" << verify.out;
    }
    // The episode's playlist ("Movie: clip N, playlist M" in what the build prints) plays the
    // MKV's film with its converted audio and drawn subtitles.
    const size_t at = build.out.find("Movie: clip ");
    ASSERT_NE(at, std::string::npos) << build.out;
    const size_t number = build.out.find("playlist ", at) + 9;
    const uint32_t playlist = uint32_t(std::stoul(build.out.substr(number, 5)));
    test::Bluray bd = test::OpenDisc(dir / "out");
    ASSERT_TRUE(bd);
    EXPECT_EQ(bd_get_disc_info(bd.get())->num_hdmv_titles, 4u);
    bd_get_titles(bd.get(), TITLES_ALL, 0);
    test::TitleInfo episode(bd_get_playlist_info(bd.get(), playlist, 0));
    ASSERT_TRUE(episode && episode->clip_count == 1);
    EXPECT_EQ(episode->clips[0].audio_stream_count, 1);
    EXPECT_EQ(episode->clips[0].audio_streams[0].coding_type, 0x81);  // AC-3
    EXPECT_EQ(episode->clips[0].pg_stream_count, 1);
    EXPECT_NEAR(double(episode->duration) / 90000, 2.0, 0.05);
}

// A story (an episode, a logo, a menu's background) takes a video file too: built into a copy
// of the fixture disc, its clip keeps the rules and carries the converted audio and the drawn
// subtitles.
TEST(StoryFromVideoFile, BuildsAClipThatKeepsTheRules) {
    const std::string inputs = test::VideoInputs();
    test::TempDir dir;
    const std::string bdmv = test::CopyFixtureDisc(dir.Path(), true);
    for (const char* sub : {"/BACKUP/CLIPINF", "/BACKUP/PLAYLIST"})
        fs::create_directories(bdmv + sub);
    // The conversion's work folder goes to a temporary folder of this test's own, where nothing
    // else runs, so that it can be seen to be gone afterwards.
    const std::string temp = dir / "temp";
    fs::create_directory(temp);
    test::CommandResult story;
    {
        test::ScopedEnv tempFolder("TMPDIR", temp);
        story = test::RunVexilla(
            {"story", "-o", bdmv, "--clip", "7", "--playlist", "7", inputs + "/movie.mkv"});
    }
    ASSERT_EQ(story.exitCode, 0) << story.err;
    const auto verify = test::RunVexilla(
        {"verify", bdmv + "/STREAM/00007.m2ts", "--clpi", bdmv + "/CLIPINF/00007.clpi"});
    EXPECT_EQ(verify.exitCode, 0) << verify.out;
    const Json streams =
        test::Ffprobe(bdmv + "/STREAM/00007.m2ts", "-show_entries stream=codec_name");
    std::vector<std::string> codecs;
    for (const Json& s : streams["streams"]) codecs.push_back(s["codec_name"]);
    EXPECT_EQ(codecs, (std::vector<std::string>{"h264", "ac3", "hdmv_pgs_subtitle"}));
    test::Bluray bd = test::OpenDisc(dir.Path());
    ASSERT_TRUE(bd);
    bd_get_titles(bd.get(), TITLES_ALL, 0);
    test::TitleInfo info(bd_get_playlist_info(bd.get(), 7, 0));
    ASSERT_TRUE(info);
    EXPECT_NEAR(double(info->duration) / 90000, 2.0, 0.05);
    // Nothing of the conversion is left in the temporary folder.
    EXPECT_TRUE(fs::is_empty(temp));
}

// Lossless audio of every depth and rate a disc's LPCM carries: the samples on the disc are the
// file's own, bit for bit, followed by at most one encoder frame of silence (the last frame is
// whole).
TEST(NewDiscLpcm, TwentyFourBitAndHighRateFlacKeepTheirSamples) {
    struct Case {
        int rate;
        const char* format;  // FLAC's sample format, and the raw samples compared
        const char* bits;    // bits_per_raw_sample as ffprobe reads the disc's LPCM
    };
    const Case cases[] = {{48000, "s32", "24"}, {96000, "s32", "24"}, {192000, "s16", "N/A"}};
    test::TempDir dir;
    std::vector<std::string> args = {"disc", "new", dir / "disc"};
    for (const Case& c : cases) {
        // Two channels that differ, with noise in the low bits a 16-bit copy would lose.
        const std::string input = dir / ("flac-" + std::to_string(c.rate) + ".mkv");
        const std::string made = test::CommandOutput(
            "ffmpeg -nostdin -v error -f lavfi -i color=c=gray:size=720x576:rate=25:d=1 -f lavfi "
            "-i 'aevalsrc=0.5*sin(2*PI*440*t)+0.01*random(0)|0.3*sin(2*PI*660*t):s=" +
                std::to_string(c.rate) +
                ":d=1' -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a flac -sample_fmt " +
                c.format + " " + test::ShellQuote(input) + " && echo made",
            true);
        ASSERT_EQ(made, "made\n");
        args.push_back(input);
    }
    const auto run = test::RunVexilla(args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    for (size_t k = 0; k < std::size(cases); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(c.rate);
        const std::string stream =
            dir / ("disc/BDMV/STREAM/0000" + std::to_string(k + 1) + ".m2ts");
        const Json audio = test::Ffprobe(stream,
                                         "-select_streams a:0 -show_entries "
                                         "stream=codec_name,sample_rate,sample_fmt,"
                                         "bits_per_raw_sample,channels")["streams"][0];
        EXPECT_EQ(audio["codec_name"], "pcm_bluray");
        EXPECT_EQ(audio["sample_rate"], std::to_string(c.rate));
        EXPECT_EQ(audio["sample_fmt"], c.format);
        EXPECT_EQ(audio.value("bits_per_raw_sample", "N/A"), c.bits);
        EXPECT_EQ(audio["channels"], 2);
        const auto verify =
            test::RunVexilla({"verify", stream, "--clpi",
                              dir / ("disc/BDMV/CLIPINF/0000" + std::to_string(k + 1) + ".clpi")});
        EXPECT_EQ(verify.exitCode, 0) << verify.out;

        auto samples = [&](const std::string& file) {
            return test::CommandOutput("ffmpeg -nostdin -v error -i " + test::ShellQuote(file) +
                                       " -map 0:a -f " + c.format + "le -");
        };
        const std::string source = samples(args[3 + k]);
        const std::string onDisc = samples(stream);
        ASSERT_EQ(source.size(), size_t(c.rate) * 2 * (c.format[1] == '3' ? 4 : 2));
        ASSERT_GE(onDisc.size(), source.size());
        EXPECT_TRUE(onDisc.compare(0, source.size(), source) == 0);
        const std::string tail = onDisc.substr(source.size());
        EXPECT_LT(tail.size(), size_t(360 * 2 * 4));
        EXPECT_EQ(tail, std::string(tail.size(), '\0'));
    }
}

// What a disc cannot carry (with --video copy, video that would need converting), and
// destinations that are not free, are refused before anything is written; a cancel part-way
// leaves nothing either.
TEST(NewDiscRefusals, NothingIsWrittenAndTheMessageSaysWhy) {
    const std::string inputs = test::VideoInputs();
    test::TempDir dir;
    fs::create_directory(dir / "full");
    std::ofstream(dir / "full/keep.txt") << "mine";
    std::ofstream(dir / "notes.txt") << "not a video";
    struct Case {
        std::string dest;
        std::vector<std::string> inputs;   // and options
        std::vector<std::string> message;  // parts of the message
    };
    const Case cases[] = {
        {dir / "a",
         {"--video", "copy", inputs + "/hevc.mkv"},
         {inputs + "/hevc.mkv", "track 1 is HEVC 1920x1080 at 23.976 frames/s",
          "a disc carries H.264 (up to level 4.1)",
          "--video copy takes video only as it is: without it (or with --video convert) the "
          "video is converted to such a format."}},
        {dir / "b",
         {inputs + "/movie.mkv", dir / "notes.txt"},
         {dir / "notes.txt", "could not be read as a video file"}},
        {dir / "full",
         {inputs + "/movie.mkv"},
         {dir / "full", "This folder holds something already: nothing was written"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dest);
        const test::Snapshot before = test::TakeSnapshot(dir.Path());
        std::vector<std::string> args = {"disc", "new", c.dest};
        args.insert(args.end(), c.inputs.begin(), c.inputs.end());
        const auto run = test::RunVexilla(args);
        EXPECT_EQ(run.exitCode, 2);
        for (const std::string& part : c.message)
            EXPECT_NE(run.err.find(part), std::string::npos) << part << "\n" << run.err;
        EXPECT_TRUE(test::Changed(before, test::TakeSnapshot(dir.Path())).empty());
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 2);
    }
}

TEST(NewDiscRefusals, ACancelLeavesNothingBehind) {
    const std::string inputs = test::VideoInputs();
    // Cancelled at each of the first reports in turn, and at the last.
    for (int cancelAt : {1, 5, 40, 1000000}) {
        SCOPED_TRACE(cancelAt);
        test::TempDir dir;
        struct Counter {
            int left;
            int reports = 0;
            static bool Report(void* context, const ProgressRecord&) {
                auto* self = static_cast<Counter*>(context);
                ++self->reports;
                return --self->left > 0;
            }
        } counter{cancelAt};
        MessageCapture messages;
        const int result =
            MakeDiscFromVideos(dir / "disc", {inputs + "/movie.mkv", inputs + "/lossless.mkv"}, {},
                               {&Counter::Report, &counter});
        if (counter.left > 0) {
            // More reports than the run gives: it ends whole.
            EXPECT_EQ(result, resultSuccess);
            EXPECT_TRUE(fs::exists(dir / "disc/BDMV/index.bdmv"));
            EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()),
                      1);
            continue;
        }
        EXPECT_EQ(result, resultCancelled);
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 0);
    }
}

// A small video file with text subtitles (a tool's seed: 0.8 s of 720x576), quick to convert.
std::string SmallMovie() {
    return std::string(VX_FIXTURES) + "/../../fuzz/corpus/conversion/movie.mkv";
}

// The video packets ffprobe reads in a file.
int VideoPackets(const std::string& path) {
    const Json streams = test::Ffprobe(
        path, "-select_streams v:0 -count_packets -show_entries stream=nb_read_packets");
    return std::stoi(streams["streams"][0].value("nb_read_packets", "0"));
}

size_t Entries(const std::string& folder) {
    return size_t(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// The tracks of a video file go from its demultiplexer straight into the multiplexer: the work
// folder receives the subtitles' graphics stream files and no stream file in between. Every
// picture of the file is on the disc once. A second pass of the multiplexer over the same tracks
// (a story built again) reads the file from its start again and writes the same stream file,
// byte for byte; each keeps the rules and has its entry points, at the video's key pictures.
TEST(NewDiscStraight, EveryPassReadsTheFileFromItsStartAndNoStreamFileIsBetween) {
    test::TempDir dir;
    const std::string work = dir / "work";
    fs::create_directory(work);
    SConvertedContainer out;
    std::vector<std::unique_ptr<SMuxTrack>> tracks;
    MessageCapture messages;
    ASSERT_EQ(OpenContainerTracks(SmallMovie(), work, {}, out, tracks), resultSuccess)
        << test::Joined(messages.Texts());
    ASSERT_EQ(tracks.size(), 2u);  // the video and the audio; the subtitles are a file
    for (const auto& entry : fs::directory_iterator(work))
        EXPECT_EQ(entry.path().extension(), ".sup") << entry.path();
    MuxTrackList all, ordered;
    for (const auto& track : tracks) all.push_back(track.get());
    ASSERT_TRUE(AssignPids(all, &ordered));
    std::vector<std::vector<uint8_t>> written;
    for (const char* name : {"first.m2ts", "second.m2ts"}) {
        SCOPED_TRACE(name);
        const std::string stream = dir / name;
        CMuxer muxer;
        muxer.SetOutput(stream, stream + ".clpi");
        ASSERT_TRUE(muxer.Init(48000000, ordered, 1, 0)) << test::Joined(messages.Texts());
        ASSERT_EQ(muxer.Mux(), resultSuccess) << test::Joined(messages.Texts());
        written.push_back(ReadWholeFile(stream));
        EXPECT_EQ(VideoPackets(stream), VideoPackets(SmallMovie()));
        CFile file;
        file.OpenOrRaise(stream, CFile::modeRead);
        const VerifyReport report = VerifyStreamFile(file, &muxer.ClipInfo());
        for (const VerifyRule& rule : report.rules) EXPECT_TRUE(rule.ok) << rule.rule;
        int entries = 0, points = 0;
        for (const STREAM_PID_ENTRY* entry : muxer.ClipInfo().Cpi.EpMap.Children()) {
            ++entries;
            points += entry->KeyPoints.GetCount();
        }
        EXPECT_EQ(entries, 1);  // the video's
        EXPECT_GT(points, 0);
    }
    EXPECT_GT(written[0].size(), 40000u);  // 0.8 s of video and sound
    EXPECT_TRUE(written[0] == written[1]);
}

// How many of this process's open files are the file at path.
int TimesOpen(const std::string& path) {
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (fs::equivalent(fs::read_symlink(entry.path(), error), path, error))
            ++count;
    }
    return count;
}

// A file's streams found at its first opening serve its next ones, in a file kept open; once the
// disc is made or refused (or the file planned for the desktop's list) the file is closed, so
// that the user may delete it and have its space back.
TEST(NewDiscStraight, NoInputIsHeldOpenOnceTheDiscIsMade) {
    test::TempDir dir;
    const std::string movie = dir / "movie.mkv";
    fs::copy_file(SmallMovie(), movie);
    MessageCapture messages;
    SConvertedContainer plan;
    ASSERT_TRUE(ProbeContainer(movie, plan)) << test::Joined(messages.Texts());
    EXPECT_EQ(TimesOpen(movie), 1);  // kept for the next opening
    ForgetAnalysedFiles();
    EXPECT_EQ(TimesOpen(movie), 0);
    const std::string notAVideo = dir / "notes.mkv";
    test::WriteFile(notAVideo, std::vector<uint8_t>(1000, 'x'));
    EXPECT_EQ(MakeDiscFromVideos(dir / "refused", {movie, notAVideo}, {}), resultError);
    EXPECT_EQ(TimesOpen(movie), 0);
    ASSERT_EQ(MakeDiscFromVideos(dir / "disc", {movie}, {}), resultSuccess)
        << test::Joined(messages.Texts());
    EXPECT_EQ(TimesOpen(movie), 0);
}

// --fit: six seconds of 720p video converted in two passes at the rate chosen for the size land
// on that rate, and the disc's files stay inside the size (the file system's share, which a
// folder does not take, counted); a size that no rate fits is refused before anything is
// converted, and nothing is written.
TEST(NewDiscFit, TwoPassesLandOnTheRateChosenForTheSize) {
    test::TempDir dir;
    const std::string input = dir / "clip.mkv";
    test::CommandOutput(
        "ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=1280x720:rate=24000/1001 -f lavfi "
        "-i sine=frequency=1000:sample_rate=48000 -t 6 -c:v libx264 -preset ultrafast -c:a aac "
        "-ac 2 " +
        test::ShellQuote(input));
    // About 4 Mbit/s of video beside 256 kbit/s of AC-3 and the 8 MiB the file system is given.
    const uint64_t size = 12000000;
    const auto run =
        test::RunVexilla({"disc", "new", dir / "fits", "--video", "convert", "--video-preset",
                          "ultrafast", "--fit", std::to_string(size), input});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const size_t at = run.out.find("converted video at ");
    ASSERT_NE(at, std::string::npos) << run.out;
    const double chosen = std::stod(run.out.substr(at + 19)) * 1000;
    EXPECT_GT(chosen, 3000000);
    EXPECT_LT(chosen, 5000000);
    const Json packets = test::Ffprobe(dir / "fits/BDMV/STREAM/00001.m2ts",
                                       "-select_streams v:0 -show_entries packet=size");
    double bits = 0;
    for (const Json& p : packets["packets"]) bits += 8 * std::stod(p.value("size", "0"));
    EXPECT_NEAR(bits / 6, chosen, chosen * 0.08);
    uint64_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(dir / "fits"))
        if (entry.is_regular_file())
            files += entry.file_size();
    EXPECT_LE(files + 8 * 1024 * 1024, size);

    const auto refused =
        test::RunVexilla({"disc", "new", dir / "tiny", "--video", "convert", "--fit", "2M", input});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_NE(refused.err.find("do not fit 2000000 bytes"), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(dir / "tiny"));
}

// A cancel at any report, kept from then on as Ctrl-C keeps it, cancels the run (never fails
// it) and leaves nothing: among the reports are the last one of the conversion and those of the
// analysis of its subtitles, where the cancel was once lost.
TEST(NewDiscCancel, AtEveryReportTheRunIsCancelledAndLeavesNothing) {
    test::TempDir dir;
    const test::SRecordedRun whole = test::RecordRun(dir.Path(), [&](const ProgressCallback& p) {
        ASSERT_EQ(MakeDiscFromVideos(dir / "disc", {SmallMovie()}, {}, p), resultSuccess);
    });
    fs::remove_all(dir / "disc");
    ASSERT_GT(whole.progress.size(), 10u);
    struct Sticky {
        size_t left;
        static bool Report(void* context, const ProgressRecord&) {
            auto* self = static_cast<Sticky*>(context);
            if (self->left > 0)
                --self->left;
            return self->left > 0;
        }
    };
    for (size_t stop = 1; stop <= whole.progress.size(); ++stop) {
        SCOPED_TRACE(stop);
        Sticky sticky{stop};
        MessageCapture messages;
        EXPECT_EQ(MakeDiscFromVideos(dir / "disc", {SmallMovie()}, {}, {&Sticky::Report, &sticky}),
                  resultCancelled);
        EXPECT_TRUE(messages.Texts().empty()) << messages.Texts().front();
        EXPECT_EQ(Entries(dir.Path()), 0u);
    }
}

// A run that does not end in a disc removes the folders it made on the way to it, and only
// those; the new disc's folders have the mode mkdir gives (0777 less the umask).
TEST(NewDiscFolders, MadeOnTheWayAndRemovedWithAFailureModeFromTheUmask) {
    struct Case {
        const char* made;  // folder made before the run, "" for none
        const char* dest;
        bool fail;                       // a write fails (else the run ends whole)
        std::vector<std::string> after;  // the entries of the test's folder afterwards
    };
    const Case cases[] = {
        {"", "x/BDMV", true, {}},       {"", "x/y/BDMV", true, {}},
        {"x", "x/BDMV", true, {"x"}},   {"x", "x/y/disc", true, {"x"}},
        {"", "x/y/BDMV", false, {"x"}},
    };
    const mode_t saved = ::umask(027);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dest);
        test::TempDir dir;
        if (*c.made)
            fs::create_directory(dir / c.made);
        int result;
        {
            MessageCapture messages;
            test::FailingStep failing(c.fail ? 0 : SIZE_MAX, ENOSPC);
            result = MakeDiscFromVideos(dir / c.dest, {SmallMovie()}, {});
        }
        EXPECT_EQ(result, c.fail ? resultError : resultSuccess);
        std::vector<std::string> after;
        for (const auto& entry : fs::directory_iterator(dir.Path()))
            after.push_back(entry.path().filename().string());
        EXPECT_EQ(after, c.after);
        if (!c.fail) {
            for (const char* folder : {"x", "x/y", "x/y/BDMV", "x/y/BDMV/STREAM"})
                EXPECT_EQ(fs::status(dir / folder).permissions(), fs::perms(0750)) << folder;
        }
    }
    ::umask(saved);
}

// Folders that killed runs left beside the destination go with the next run, empty or not; one
// that a run still holds stays.
TEST(NewDiscFolders, TheNextRunRemovesLeftoversOfKilledRunsOnly) {
    test::TempDir dir;
    auto leftover = [&](const std::string& name) {
        fs::create_directories(dir / (name + "/BDMV/STREAM"));
        std::ofstream(dir / (name + "/BDMV/STREAM/00001.m2ts")) << "half a stream";
    };
    leftover(".disc.new-Killed");
    leftover(".disc.new-Kill2d");
    leftover(".other.new-Killed");  // beside another destination
    leftover(".disc.new-toolong");  // not a name of ours
    // A run killed before it locked its folder leaves it empty.
    fs::create_directory(dir / ".disc.new-Empty1");
    CTemporaryFolder running;
    ASSERT_TRUE(running.MakeLockedIn(dir.Path(), ".disc.new-"));
    std::ofstream(running.Path() + "/index.bdmv") << "in the making";

    ASSERT_EQ(MakeDiscFromVideos(dir / "disc", {SmallMovie()}, {}), resultSuccess);
    std::set<std::string> after;
    for (const auto& entry : fs::directory_iterator(dir.Path()))
        after.insert(entry.path().filename().string());
    EXPECT_EQ(after, (std::set<std::string>{"disc", ".other.new-Killed", ".disc.new-toolong",
                                            fs::path(running.Path()).filename().string()}));
    EXPECT_TRUE(fs::exists(running.Path() + "/index.bdmv"));
}

// A disc has at most 999 titles: more files are refused before anything is read or written.
// disc new killed at any step: just before each rename, link, copy, removal or exchange (each
// one system call, nothing buffered between them), what lies beside the destination is what a
// process killed there leaves. There is no disc or the whole one; a run into a copy of that
// folder then makes the disc a clean run makes, byte for byte, and leaves no hidden folder.
TEST(NewDiscKilled, AtAnyStepThereIsNoDiscOrTheWholeOne) {
    test::TempDir dir;
    const std::vector<std::string> inputs = {SmallMovie(), SmallMovie()};
    const std::string named = dir / "out/disc";
    struct Kill {
        std::string what;
        bool discThere = false;
        test::Snapshot disc;
        std::string copy;  // the folder as the kill left it, or empty
    };
    std::vector<Kill> kills;
    test::TempDir scratch;
    size_t calls = 0;
    FileFaultHook previous = SetFileFaultHook([&](FileStep kind, const std::string& path) {
        const size_t step = calls++;
        if (kind == FileStep::write || kind == FileStep::close)
            return 0;
        Kill kill{
            "killed at step " + std::to_string(step) + ": " + path, fs::exists(named), {}, {}};
        if (kill.discThere)
            kill.disc = test::TakeSnapshot(named);
        if (kills.size() % 4 == 0 || path == named) {
            kill.copy = scratch / std::to_string(step);
            fs::copy(dir / "out", kill.copy, fs::copy_options::recursive);
        }
        kills.push_back(std::move(kill));
        return 0;
    });
    int result = resultError;
    {
        MessageCapture quiet;
        result = MakeDiscFromVideos(named, inputs, {});
    }
    SetFileFaultHook(previous);
    ASSERT_EQ(result, resultSuccess);
    const test::Snapshot clean = test::TakeSnapshot(named);
    ASSERT_GT(kills.size(), 10u);
    EXPECT_EQ(kills.back().what, "killed at step " + std::to_string(calls - 1) + ": " + named);

    size_t rerun = 0;
    for (const Kill& kill : kills) {
        EXPECT_TRUE(!kill.discThere || kill.disc == clean) << kill.what;
        if (kill.copy.empty())
            continue;
        MessageCapture messages;
        ASSERT_EQ(MakeDiscFromVideos(kill.copy + "/disc", inputs, {}), resultSuccess)
            << kill.what << ": " << test::Joined(messages.Texts());
        EXPECT_TRUE(test::TakeSnapshot(kill.copy + "/disc") == clean) << kill.what;
        EXPECT_EQ(Entries(kill.copy), 1u) << kill.what << ": a hidden folder is left";
        ++rerun;
    }
    EXPECT_GT(rerun, 3u);
}

// disc new with its menus and its image is one transaction. A failure at a step (every
// rename, link, copy, removal and exchange: a sample of those before the image is written, all
// from there on) leaves nothing: no disc, no menus, no image, no hidden folder, none of the
// folders made on the way. A process killed at such a step (a child that ends there with
// _exit, as SIGKILL ends it: no destructor runs, its locks go) leaves only what the next run
// into that folder removes: it makes the disc, the menus and the image whole. A cancel leaves
// nothing either.
TEST(NewDiscWhole, WithMenusAndImageAFailureOrAKillLeavesNothingOrTheWhole) {
    test::TempDir dir;
    const std::vector<std::string> inputs = {SmallMovie(), SmallMovie()};
    auto run = [&](const std::string& root, const ProgressCallback& progress = {}) {
        SNewDiscJob job;
        job.Destination = root + "/disc";
        job.Inputs = inputs;
        job.MenuTemplate = "grid";
        job.Thumbnails = [] {
            return NewKeyPictureReader(kThumbnailSourceWidth, kThumbnailSourceHeight);
        };
        job.Image = root + "/disc.iso";
        job.KeepFolder = true;
        SNewDiscResult made;
        std::ostringstream report;
        MessageCapture messages;
        return MakeNewDisc(job, progress, made, report);
    };
    auto entries = [](const std::string& folder) {
        std::string names;
        if (fs::exists(folder))
            for (const auto& entry : fs::directory_iterator(folder))
                names += " " + entry.path().filename().string();
        return names;
    };
    auto expectWhole = [&](const std::string& root, const std::string& what) {
        const std::set<std::string> whole = {"disc", "disc-menus", "disc.iso"};
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(root))
            names.insert(entry.path().filename().string());
        EXPECT_EQ(names, whole) << what;
        EXPECT_TRUE(FileExists(root + "/disc/BDMV/index.bdmv")) << what;
        EXPECT_TRUE(FileExists(root + "/disc/vexilla-build.json")) << what;
        const Json project = Json::parse(ReadWholeFile(root + "/disc-menus/project.json"));
        EXPECT_EQ(project["source"], fs::absolute(root + "/disc/BDMV").lexically_normal().string())
            << what;
        EXPECT_GT(fs::file_size(root + "/disc.iso"), 0u) << what;
    };

    // The steps of a whole run; the image's writes (one a buffer) are sampled, its renames
    // and what follows all taken.
    std::vector<FileStep> steps;
    size_t imageStep = 0;
    test::CancelAt counter(-1);  // counts the reports, cancels none
    {
        FileFaultHook previous = SetFileFaultHook([&](FileStep kind, const std::string& path) {
            if (imageStep == 0 && path.find("disc.iso") != std::string::npos)
                imageStep = steps.size();
            steps.push_back(kind);
            return 0;
        });
        ASSERT_EQ(run(dir / "clean", counter.Callback()), resultSuccess);
        SetFileFaultHook(previous);
    }
    expectWhole(dir / "clean", "a run that nothing stopped");
    ASSERT_GT(imageStep, 0u);
    std::vector<size_t> sample;
    for (size_t step = 0; step < steps.size(); ++step)
        if (step % (imageStep / 4 + 1) == 0 ||
            (step >= imageStep && steps[step] != FileStep::write && steps[step] != FileStep::close))
            sample.push_back(step);

    for (size_t step : sample) {
        const std::string what = "failed at step " + std::to_string(step);
        const std::string root = dir / ("failed-" + std::to_string(step));
        int result;
        {
            test::FailingStep fails(step, ENOSPC);
            result = run(root);
        }
        if (result == resultSuccess)  // a step after the disc is in place, whose failure is told
            expectWhole(root, what);
        else
            EXPECT_FALSE(fs::exists(root)) << what << ":" << entries(root);
    }
    for (size_t step : sample) {
        const std::string what = "killed at step " + std::to_string(step);
        const std::string root = dir / ("killed-" + std::to_string(step));
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            size_t calls = 0;
            SetFileFaultHook([&](FileStep, const std::string&) {
                if (calls++ == step)
                    ::_exit(0);
                return 0;
            });
            run(root);
            ::_exit(1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << what;
        ASSERT_EQ(run(root), resultSuccess) << what << ":" << entries(root);
        expectWhole(root, what);
    }
    const int reports = counter.Reports();
    ASSERT_GT(reports, 4);
    for (int stop : {1, reports / 2, reports - 1}) {
        const std::string root = dir / ("cancelled-" + std::to_string(stop));
        test::CancelAt cancel(stop);
        EXPECT_EQ(run(root, cancel.FromThenOn().Callback()), resultCancelled);
        EXPECT_FALSE(fs::exists(root)) << stop;
    }
}

// What is not a file to read a video from (a FIFO would keep the run waiting for a writer) is
// refused at once, its kind named.
TEST(NewDiscRefusals, AFifoIsNoVideoFile) {
    test::TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "pipe.mkv").c_str(), 0644), 0);
    MessageCapture messages;
    EXPECT_EQ(MakeDiscFromVideos(dir / "disc", {dir / "pipe.mkv"}, {}), resultError);
    EXPECT_EQ(messages.Texts(),
              std::vector<std::string>{dir / "pipe.mkv" +
                                       ":\nThis is a FIFO (named pipe), not a video file: nothing "
                                       "was written. "});
    EXPECT_EQ(Entries(dir.Path()), 1u);
}

TEST(NewDiscRefusals, MoreFilesThanADiscHasTitles) {
    test::TempDir dir;
    MessageCapture messages;
    const std::vector<std::string> inputs(1000, dir / "missing.mkv");
    EXPECT_EQ(MakeDiscFromVideos(dir / "disc", inputs, {}), resultError);
    EXPECT_EQ(messages.Texts(),
              std::vector<std::string>{"1000 video files were given: a disc holds at most 999 "
                                       "titles, one per file. Nothing was written. "});
    EXPECT_EQ(Entries(dir.Path()), 0u);
}

}  // namespace
}  // namespace vx
