// An Ultra HD disc made from HEVC files (tools/make_uhd_inputs.sh: a 3840x2160 HDR10 MKV with
// E-AC-3, a 1080p HLG MP4 with AAC, an H.264 MKV with B-pictures), judged from outside: libbluray
// opens and plays it and names its video HEVC 2160p, ffmpeg decodes the pictures of the files,
// the HDR metadata reaches the decoder, our checker passes every stream, every database file
// reads back byte for byte; a menu built over it keeps it Ultra HD; HEVC no disc carries is
// refused by name with nothing left behind.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "bdmv/clpi.h"
#include "bdmv/index_bdmv.h"
#include "bdmv/json.h"
#include "bdmv/movie_object.h"
#include "bdmv/mpls.h"
#include "conformance/bluray_harness.h"
#include "conformance/command.h"
#include "foundation/file.h"
#include "graphics/bitmap.h"
#include "player/video_frame.h"
#include "support.h"

namespace vx {
namespace {

namespace fs = std::filesystem;

std::string UltraHdInputs() {
    static const std::string folder =
        test::ScriptInputs("make_uhd_inputs.sh", "uhd-inputs", "dv-nobase.mp4");
    return folder;
}

// The MD5 of every decoded picture of a file's first video stream, in order.
std::string PictureDigests(const std::string& path) {
    return test::CommandOutput("ffmpeg -nostdin -v error -i " + test::ShellQuote(path) +
                               " -map 0:v:0 -f framemd5 - | grep -v '^#' | cut -d, -f6");
}

class UltraHdDisc : public ::testing::Test {
public:
    static void SetUpTestSuite() {
        dir_ = new test::TempDir;
        const std::string in = UltraHdInputs();
        run_ = new test::CommandResult(test::RunVexilla(
            {"disc", "new", *dir_ / "disc", in + "/hdr10.mkv", in + "/hlg.mp4", in + "/h264.mkv"}));
        ASSERT_EQ(run_->exitCode, 0) << run_->err;
    }
    static void TearDownTestSuite() {
        delete run_;
        delete dir_;
        run_ = nullptr;
        dir_ = nullptr;
    }
    static std::string Disc() { return *dir_ / "disc"; }
    static std::string File(const std::string& name) { return Disc() + "/BDMV/" + name; }
    static std::string Stream(int n) { return File("STREAM/0000" + std::to_string(n) + ".m2ts"); }
    static std::string ClipInfo(int n) {
        return File("CLIPINF/0000" + std::to_string(n) + ".clpi");
    }
    static inline test::TempDir* dir_ = nullptr;
    static inline test::CommandResult* run_ = nullptr;
};

TEST_F(UltraHdDisc, TheListingSaysWhatIsKeptAndTheDiscKind) {
    const std::string& out = run_->out;
    EXPECT_NE(out.find("an Ultra HD disc, read at 108 Mbit/s"), std::string::npos) << out;
    EXPECT_NE(out.find("video: HEVC 3840x2160 23.976, 10-bit HDR (PQ): kept"), std::string::npos)
        << out;
    EXPECT_NE(out.find("video: HEVC 1920x1080 25, 10-bit HDR (HLG): kept"), std::string::npos)
        << out;
    EXPECT_NE(out.find("video: H.264 1920x1080 23.976: kept"), std::string::npos) << out;
    const auto info = test::RunVexilla({"info", Disc(), "--json"});
    ASSERT_EQ(info.exitCode, 0) << info.err;
    EXPECT_EQ(Json::parse(info.out)["kind"], "Ultra HD Blu-ray");
}

TEST_F(UltraHdDisc, LibblurayPlaysEveryTitleAndNamesTheVideoHevc2160p) {
    test::Bluray bd = test::OpenDisc(Disc());
    ASSERT_TRUE(bd);
    ASSERT_EQ(bd_get_titles(bd.get(), TITLES_ALL, 0), 3u);
    const BLURAY_DISC_INFO* info = bd_get_disc_info(bd.get());
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->video_format, BLURAY_VIDEO_FORMAT_2160P);
    EXPECT_EQ(info->frame_rate, BLURAY_VIDEO_RATE_24000_1001);
    EXPECT_EQ(info->initial_dynamic_range_type, BLURAY_DYNAMIC_RANGE_HDR10);
    struct Expected {
        uint8_t coding, format, rate;
    };
    const Expected expected[] = {
        {BLURAY_STREAM_TYPE_VIDEO_HEVC, BLURAY_VIDEO_FORMAT_2160P, BLURAY_VIDEO_RATE_24000_1001},
        {BLURAY_STREAM_TYPE_VIDEO_HEVC, BLURAY_VIDEO_FORMAT_1080P, BLURAY_VIDEO_RATE_25},
        {BLURAY_STREAM_TYPE_VIDEO_H264, BLURAY_VIDEO_FORMAT_1080P, BLURAY_VIDEO_RATE_24000_1001}};
    for (uint32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        test::TitleInfo title(bd_get_playlist_info(bd.get(), i + 1, 0));
        ASSERT_TRUE(title);
        ASSERT_EQ(title->clip_count, 1u);
        ASSERT_EQ(title->clips[0].video_stream_count, 1);
        const BLURAY_STREAM_INFO& video = title->clips[0].video_streams[0];
        EXPECT_EQ(video.coding_type, expected[i].coding);
        EXPECT_EQ(video.format, expected[i].format);
        EXPECT_EQ(video.rate, expected[i].rate);
        EXPECT_EQ(title->clips[0].audio_stream_count, 1);
        EXPECT_NEAR(double(title->duration) / 90000, 1.0, 0.05);
        EXPECT_GT(test::ReadPlaylistToEnd(bd.get(), int(i + 1)), 0);
    }
    // From first play, title after title.
    const auto run = test::RunVexilla({"play", Disc(), "--max-reads", "3000"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::vector<std::string> titles;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("PLAYLIST ", 0) == 0 && (titles.empty() || titles.back() != line))
            titles.push_back(line);
    EXPECT_EQ(titles, (std::vector<std::string>{"PLAYLIST 1", "PLAYLIST 2", "PLAYLIST 3"}))
        << run.out;
}

TEST_F(UltraHdDisc, TheDecoderGetsThePicturesOfTheFilesAndTheirHdrMetadata) {
    const char* inputs[] = {"hdr10.mkv", "hlg.mp4", "h264.mkv"};
    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE(inputs[n - 1]);
        const std::string source = PictureDigests(UltraHdInputs() + "/" + inputs[n - 1]);
        EXPECT_EQ(std::count(source.begin(), source.end(), '\n'), n == 2 ? 25 : 24);
        EXPECT_EQ(PictureDigests(Stream(n)), source);
    }
    const Json stream = test::Ffprobe(Stream(1),
                                      "-select_streams v:0 -show_entries "
                                      "stream=profile,color_transfer,color_primaries");
    EXPECT_EQ(stream["streams"][0]["profile"], "Main 10");
    EXPECT_EQ(stream["streams"][0]["color_transfer"], "smpte2084");
    EXPECT_EQ(stream["streams"][0]["color_primaries"], "bt2020");
    // The first picture (and every random access point) carries the mastering display and the
    // content light level.
    const Json frames =
        test::Ffprobe(Stream(1), "-select_streams v:0 -read_intervals %+#1 -show_frames");
    ASSERT_FALSE(frames["frames"].empty());
    bool mastering = false, light = false;
    for (const Json& side : frames["frames"][0]["side_data_list"]) {
        const std::string type = side.value("side_data_type", "");
        if (type == "Mastering display metadata") {
            mastering = true;
            EXPECT_EQ(side.value("max_luminance", ""), "10000000/10000");
            EXPECT_EQ(side.value("red_x", ""), "34000/50000");
        } else if (type == "Content light level metadata") {
            light = true;
            EXPECT_EQ(side.value("max_content", 0), 1000);
            EXPECT_EQ(side.value("max_average", 0), 400);
        }
    }
    EXPECT_TRUE(mastering && light) << frames.dump(1);
}

// The desktop preview's pictures of a 2160p title: the whole picture, decoded from the disc's
// stream, as it is shown scaled into the window.
TEST_F(UltraHdDisc, ThePreviewDecodesThe2160pPicture) {
    CVideoFrames frames;
    const CBitmap picture = frames.FrameAt(Stream(1), 126000 + 45000);
    ASSERT_EQ(picture.Width(), 3840) << frames.Error();
    ASSERT_EQ(picture.Height(), 2160);
    // testsrc2's picture is not one colour: a quarter of the picture has many colours.
    std::set<uint32_t> colours;
    for (int y = 0; y < 1080; y += 37)
        for (int x = 0; x < 1920; x += 41) colours.insert(picture.ArgbAt(x, y));
    EXPECT_GT(colours.size(), 8u);
}

TEST_F(UltraHdDisc, EveryStreamKeepsTheRulesAndEveryFileReadsBackByteForByte) {
    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        const auto verify = test::RunVexilla({"verify", Stream(n), "--clpi", ClipInfo(n)});
        EXPECT_EQ(verify.exitCode, 0) << verify.out;
    }
    auto roundTrip = [](auto& record, const std::string& path) {
        SCOPED_TRACE(path);
        const std::vector<uint8_t> bytes = ReadWholeFile(path);
        ASSERT_EQ(record.Parse(bytes.data(), bytes.size()), int32_t(bytes.size()));
        std::vector<uint8_t> again;
        record.Build(&again);
        EXPECT_EQ(again, bytes);
        EXPECT_EQ(record.VersionNumber, "0300");
    };
    INDEX_BDMV index;
    roundTrip(index, File("index.bdmv"));
    EXPECT_TRUE(IsUltraHdIndex(index));
    ASSERT_TRUE(index.ExtensionData);
    const SExtDataEntry* entry = index.ExtensionData->entries.GetAt(0);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->ExtDataEntry_ID1, kExtIdUltraHd);
    // 66/100 GB class with 4K video; SDR (the HLG and H.264 titles) and HDR10 video.
    EXPECT_EQ(entry->data, (std::vector<uint8_t>{0, 0, 0, 8, 0x51, 0, 3, 0, 0, 0, 0, 0}));
    MOVIE_OBJECT_BDMV objects;
    roundTrip(objects, File("MovieObject.bdmv"));
    for (int n = 1; n <= 3; ++n) {
        MPLS playlist;
        roundTrip(playlist, File("PLAYLIST/0000" + std::to_string(n) + ".mpls"));
        CLPI clip;
        roundTrip(clip, ClipInfo(n));
        // HEVC clips at the Ultra HD rate, the H.264 clip at an HD disc's.
        EXPECT_EQ(clip.ClipInfo.TsRecordingRate, (n < 3 ? 108000000u : 48000000u) / 8);
    }
    // The clips' HEVC attributes: HDR10 in BT.2020; HLG counted as SDR, in BT.2020.
    CLPI hdr10, hlg;
    const std::vector<uint8_t> a = ReadWholeFile(ClipInfo(1)), b = ReadWholeFile(ClipInfo(2));
    ASSERT_GT(hdr10.Parse(a.data(), a.size()), 0);
    ASSERT_GT(hlg.Parse(b.data(), b.size()), 0);
    const STREAM_INFO* video = hdr10.ProgramInfo.Streams.GetAt(0);
    ASSERT_TRUE(video && video->StreamCodingType == STREAM_INFO::kHevc);
    EXPECT_EQ(video->DynamicRangeType(), 1);
    EXPECT_EQ(video->ColorSpace(), 2);
    video = hlg.ProgramInfo.Streams.GetAt(0);
    ASSERT_TRUE(video && video->StreamCodingType == STREAM_INFO::kHevc);
    EXPECT_EQ(video->DynamicRangeType(), 0);
    EXPECT_EQ(video->ColorSpace(), 2);
}

// The example's 1080 menus over the Ultra HD disc: the top menu (over a 1080p background) plays
// the film, whose popup menu's graphics are 1920x1080 over 2160p; everything built is an Ultra
// HD disc's.
TEST_F(UltraHdDisc, AMenuBuiltOverItKeepsItUltraHdAndPlaysTheFilm) {
    test::TempDir dir;
    fs::create_directories(dir / "inputs");
    fs::copy(Disc(), dir / "disc", fs::copy_options::recursive);
    for (const auto& [from, to] :
         {std::pair{"psd/menus/top-menu-1080.psd", "top-menu-1080.psd"},
          std::pair{"psd/menus/popup-menu-1080.psd", "popup-menu-1080.psd"},
          std::pair{"mux/avc_ac3.m2ts", "background.m2ts"}})
        fs::copy_file(test::Fixture(from), dir / (std::string("inputs/") + to));
    fs::copy_file(UltraHdInputs() + "/hlg.mp4", dir / "inputs/episode.mp4");
    std::ofstream(dir / "project.json") << R"({
  "version": 1, "source": "disc/BDMV", "main_playlist": 1,
  "top_menu": {
    "psd": "inputs/top-menu-1080.psd", "language": "eng",
    "background": {"files": ["inputs/background.m2ts"],
                   "tracks": [{"file": "inputs/background.m2ts", "pid": 4352, "checked": false}]},
    "buttons": [
      {"page": 0, "id": 2, "name": "Episode", "type": "New Version"},
      {"page": 0, "id": 3, "name": "Page", "type": "Page", "parameter": 1},
      {"page": 1, "id": 0, "name": "Page", "type": "Page", "parameter": 0}]},
  "popup_menu": {
    "psd": "inputs/popup-menu-1080.psd", "language": "eng",
    "interface": {"model": "pop-up", "timeout": 8},
    "buttons": [
      {"page": 0, "id": 0, "name": "Audio", "type": "Audio", "parameter": 0},
      {"page": 0, "id": 1, "name": "Audio", "type": "Image Only"},
      {"page": 0, "id": 2, "name": "Subtitle", "type": "Image Only"},
      {"page": 0, "id": 3, "name": "Subtitle", "type": "Image Only"}]},
  "episodes": [{"name": "Extra", "files": ["inputs/episode.mp4"]}]
})";
    const auto build =
        test::RunVexilla({"build", dir / "project.json", "--dest", dir / "out/BDMV"});
    ASSERT_EQ(build.exitCode, 0) << build.err << build.out;
    // Every database file of the disc built, the menus' own among them, is version 0300.
    int files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(dir / "out/BDMV")) {
        const std::string ext = entry.path().extension().string();
        if (ext != ".bdmv" && ext != ".mpls" && ext != ".clpi")
            continue;
        SCOPED_TRACE(entry.path().string());
        const std::vector<uint8_t> bytes = ReadWholeFile(entry.path().string());
        ASSERT_GE(bytes.size(), 8u);
        EXPECT_EQ(std::string(bytes.begin() + 4, bytes.begin() + 8), "0300");
        ++files;
    }
    EXPECT_GE(files, 2 * (2 + 6 + 7));  // index, movie objects, 6 playlists, 7 clips; backups
    test::Bluray bd = test::OpenDisc(dir / "out");
    ASSERT_TRUE(bd);
    EXPECT_EQ(bd_get_disc_info(bd.get())->video_format, BLURAY_VIDEO_FORMAT_2160P);
    // The top menu shows, Enter on its first button plays the film with its popup menu.
    const auto play =
        test::RunVexilla({"play", dir / "out", "--keys", "Enter", "--max-reads", "3000"});
    ASSERT_EQ(play.exitCode, 0) << play.err;
    std::vector<std::string> seen;
    std::istringstream lines(play.out);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("PLAYLIST ", 0) == 0 || line.rfind("MENU ", 0) == 0 ||
            line.rfind("KEY ", 0) == 0)
            seen.push_back(line);
    EXPECT_EQ(seen, (std::vector<std::string>{"PLAYLIST 4", "MENU 1", "KEY Enter", "PLAYLIST 5",
                                              "MENU 0"}))
        << play.out;
    test::TitleInfo film(bd_get_playlist_info(bd.get(), 5, 0));
    ASSERT_TRUE(film);
    ASSERT_EQ(film->clips[0].video_stream_count, 1);
    EXPECT_EQ(film->clips[0].video_streams[0].coding_type, BLURAY_STREAM_TYPE_VIDEO_HEVC);
    EXPECT_EQ(film->clips[0].ig_stream_count, 1);
    // The episode made from an HEVC file keeps its HEVC.
    test::TitleInfo extra(bd_get_playlist_info(bd.get(), 6, 0));
    ASSERT_TRUE(extra);
    ASSERT_EQ(extra->clips[0].video_stream_count, 1);
    EXPECT_EQ(extra->clips[0].video_streams[0].coding_type, BLURAY_STREAM_TYPE_VIDEO_HEVC);
    EXPECT_EQ(extra->clips[0].video_streams[0].format, BLURAY_VIDEO_FORMAT_1080P);
}

// HEVC a disc cannot carry, each refused with its reason before anything is written.
TEST(UltraHdRefusals, NamedWithTheirReasonAndNothingIsLeft) {
    struct Case {
        const char* file;
        const char* why;
    };
    const Case cases[] = {
        {"422.mkv", "4:2:2 (an Ultra HD disc carries HEVC in 4:2:0)"},
        {"444.mkv", "8-bit 4:4:4 (an Ultra HD disc carries HEVC in 4:2:0)"},
        {"4320p.mkv", "7680x4320 (an Ultra HD disc carries at most 3840x2160)"},
        {"dv-dual.mp4", "dual-layer Dolby Vision (a disc's HEVC is a single layer)"},
        {"dv-nobase.mp4",
         "Dolby Vision without an HDR10 base layer (what other displays show would be wrong)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        test::TempDir dir;
        const auto run =
            test::RunVexilla({"disc", "new", dir / "disc", UltraHdInputs() + "/hdr10.mkv",
                              UltraHdInputs() + "/" + c.file});
        EXPECT_NE(run.exitCode, 0);
        EXPECT_NE(run.err.find(std::string("which cannot go on a disc: ") + c.why),
                  std::string::npos)
            << run.err;
        EXPECT_TRUE(fs::is_empty(dir.Path()));
    }
}

// The NAL unit types of an HEVC stream's video, in order, read from its Annex B form.
std::vector<int> NalTypes(const std::string& path) {
    const std::string raw =
        test::CommandOutput("ffmpeg -nostdin -v error -i " + test::ShellQuote(path) +
                            " -map 0:v:0 -c copy -f hevc - | od -An -v -tx1");
    std::vector<uint8_t> bytes;
    std::istringstream in(raw);
    for (unsigned value = 0; in >> std::hex >> value;) bytes.push_back(uint8_t(value));
    std::vector<int> types;
    for (size_t k = 0; k + 3 < bytes.size(); ++k)
        if (bytes[k] == 0 && bytes[k + 1] == 0 && bytes[k + 2] == 1)
            types.push_back((bytes[k + 3] >> 1) & 0x3F);
    return types;
}

// Dolby Vision over an HDR10 base, told by its configuration record or only by its metadata: the
// disc keeps the base's pictures, with a warning, and leaves out the reference processing units
// (NAL type 62) that a disc's HEVC does not carry.
TEST(UltraHdDolbyVision, OverHdr10TheBaseIsKeptWithoutItsRpus) {
    struct Case {
        const char* file;
        const char* warning;
    };
    const Case cases[] = {
        {"dv-hdr10.mp4",
         "track 1 is Dolby Vision over an HDR10 base: the disc keeps the HDR10 picture and leaves "
         "out the Dolby Vision metadata."},
        {"dv-hdr10.mkv",
         "track 1 is Dolby Vision over an HDR10 base: the disc keeps the HDR10 picture and leaves "
         "out the Dolby Vision metadata."},
        {"dv-rpu.mp4",
         "track 1 carries Dolby Vision metadata that its description does not name: the disc "
         "keeps the HEVC picture and leaves the metadata out."},
    };
    const std::string in = UltraHdInputs();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::vector<int> source = NalTypes(in + "/" + c.file);
        EXPECT_EQ(std::count(source.begin(), source.end(), 62), 24);
        test::TempDir dir;
        const auto run =
            test::RunVexilla({"disc", "new", dir / "disc", "--uhd", in + "/" + c.file});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE((run.out + run.err).find(c.warning), std::string::npos) << run.out << run.err;
        const std::string stream = dir / "disc/BDMV/STREAM/00001.m2ts";
        const std::vector<int> kept = NalTypes(stream);
        EXPECT_FALSE(kept.empty());
        EXPECT_EQ(std::count(kept.begin(), kept.end(), 62), 0);
        EXPECT_EQ(PictureDigests(stream), PictureDigests(in + "/dv-base.hevc"));
        const auto verify =
            test::RunVexilla({"verify", stream, "--clpi", dir / "disc/BDMV/CLIPINF/00001.clpi"});
        EXPECT_EQ(verify.exitCode, 0) << verify.out << verify.err;
    }
}

}  // namespace
}  // namespace vx
