// The videos people have, made here by ffmpeg and put on one disc by `disc new`: a phone's
// portrait HEVC at a variable rate, an action camera's 1080p59.94 H.264 at level 4.2, a VP9 WebM
// with Opus, an old MPEG-4 AVI with MP3, a 10-bit HDR10 film in HEVC, a 1080p24 download with a
// key picture every 10 s, and 10-bit interlaced 1080i25 (which stays interlaced). Each title is
// judged from its stream as ffprobe and ffmpeg's header trace read it (profile, level, size, rate,
// interlace flag and picture structure, slices and delimiters of each picture, key pictures,
// colours), by `vexilla verify` and by libbluray; the pictures themselves are measured for their
// proportions, brightness and fidelity.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <set>
#include <sstream>

#include "bdmv/json.h"
#include "conformance/bluray_harness.h"
#include "conformance/command.h"
#include "foundation/messages.h"
#include "project/new_disc.h"
#include "support.h"

namespace vx {
namespace {

namespace fs = std::filesystem;

// The H.264 stream of a file as ffmpeg's trace_headers filter reads it: each picture (its key
// flag, presentation time in 90 kHz, whether an access unit delimiter opens it, its slices) and
// the values of the header fields that a disc's rules are about.
struct SVideoTrace {
    struct Picture {
        bool key = false;
        int64_t pts = 0;
        bool delimiterFirst = false;
        int slices = 0;
    };
    std::vector<Picture> pictures;
    std::set<std::string> frameMbsOnly, picStruct, nalHrd;
};

SVideoTrace TraceVideo(const std::string& path) {
    const std::string text =
        test::CommandOutput("ffmpeg -nostdin -nostats -i " + test::ShellQuote(path) +
                                " -map 0:v -c copy -bsf:v trace_headers -f null - 2>&1",
                            false);
    SVideoTrace trace;
    bool sectionSeen = false;  // of the picture read
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const size_t tag = line.find("[trace_headers @ ");
        if (tag == std::string::npos)
            continue;
        const std::string body = line.substr(line.find("] ", tag) + 2);
        if (body.rfind("Packet: ", 0) == 0) {
            SVideoTrace::Picture picture;
            picture.key = body.find("key frame") != std::string::npos;
            const size_t pts = body.find(", pts ");
            if (pts != std::string::npos)
                picture.pts = std::stoll(body.substr(pts + 6));
            trace.pictures.push_back(picture);
            sectionSeen = false;
            continue;
        }
        if (trace.pictures.empty() || body.empty())
            continue;  // the extradata's headers
        SVideoTrace::Picture& picture = trace.pictures.back();
        if (!std::isdigit(static_cast<unsigned char>(body[0]))) {
            // A section: the NAL unit or SEI message whose fields follow.
            if (!sectionSeen)
                picture.delimiterFirst = body == "Access Unit Delimiter";
            sectionSeen = true;
            picture.slices += body == "Slice Header";
            continue;
        }
        const std::string value = body.substr(body.rfind("= ") + 2);
        if (body.find(" frame_mbs_only_flag ") != std::string::npos)
            trace.frameMbsOnly.insert(value);
        else if (body.find(" pic_struct ") != std::string::npos)
            trace.picStruct.insert(value);
        else if (body.find(" nal_hrd_parameters_present_flag ") != std::string::npos)
            trace.nalHrd.insert(value);
    }
    return trace;
}

// One statistic of ffmpeg's signalstats (YAVG: mean brightness, SATAVG: mean colourfulness)
// of the first picture of an input given as ffmpeg's arguments.
double PictureStat(const std::string& input, const std::string& stat) {
    const std::string text =
        test::CommandOutput("ffmpeg -nostdin -hide_banner " + input +
                            " -frames:v 1 -vf signalstats,metadata=print:key=lavfi.signalstats." +
                            stat + " -f null - 2>&1");
    const std::string key = "lavfi.signalstats." + stat + "=";
    const size_t at = text.find(key);
    return at == std::string::npos ? -1 : std::stod(text.substr(at + key.size()));
}

// The inputs: what ffmpeg makes (the file's name stands for OUT), and how each title must come
// out.
struct SInput {
    const char* file;
    const char* make;
    const char* line;  // what disc new prints of its video
    int width, height;
    const char* rate;  // ffprobe's r_frame_rate
    const char* sar;
    // How each picture is coded: "" progressive; "0" flagged interlaced, each picture a whole
    // frame (its pic_struct); "3" interlaced, top field first.
    const char* picStruct;
    const char* colours;  // primaries, transfer and matrix
};

const SInput kInputs[] = {
    {"portrait.mp4",
     "-f lavfi -i \"color=c=0x808080:s=640x360:r=30000/1001:d=3,drawbox=x=0:y=0:w=160:h=90:"
     "color=white:t=fill,select='not(eq(mod(n\\,7)\\,3))'\" -f lavfi -i sine=f=1000:d=3 "
     "-vsync vfr -c:v libx265 -preset ultrafast -x265-params log-level=error -pix_fmt yuv420p "
     "-tag:v hvc1 -c:a aac -shortest raw.mp4 && ffmpeg -nostdin -v error -y -i raw.mp4 -c copy "
     "-metadata:s:v:0 rotate=90 OUT",
     "HEVC 360x640 29.97 (variable) -> H.264 1920x1080i29.97, pillarboxed: not a disc format", 1920,
     1080, "30000/1001", "1:1", "0", "bt709"},
    {"action.mp4",
     "-f lavfi -i testsrc2=s=1920x1080:r=60000/1001:d=1.5 -f lavfi -i sine=f=500:d=1.5 -c:v "
     "libx264 -preset ultrafast -crf 30 -level 4.2 -pix_fmt yuv420p -c:a aac OUT",
     "H.264 1920x1080 59.94 -> H.264 1280x720p59.94: above level 4.1, not a disc frame rate, "
     "key pictures 1.5 s apart",
     1280, 720, "60000/1001", "1:1", "", "bt709"},
    {"clip.webm",
     "-f lavfi -i testsrc2=s=1280x720:r=30:d=2 -f lavfi -i sine=f=500:sample_rate=48000:d=2 "
     "-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -b:v 1M -c:a libopus OUT",
     "VP9 1280x720 30 -> H.264 1920x1080i29.97: not a disc format", 1920, 1080, "30000/1001", "1:1",
     "0", "bt709"},
    {"old.avi",
     "-f lavfi -i testsrc2=s=640x480:r=30000/1001:d=2 -f lavfi -i "
     "sine=f=500:sample_rate=44100:d=2 -c:v mpeg4 -q:v 5 -c:a libmp3lame OUT",
     "MPEG-4 Part 2 640x480 29.97 -> H.264 720x480i29.97: not a disc format", 720, 480,
     "30000/1001", "8:9", "0", "smpte170m"},
    {"hdr.mkv",
     "-f lavfi -i testsrc2=s=1920x1080:r=24000/1001:d=1 -vf "
     "zscale=tin=bt709:min=bt709:pin=bt709:rin=tv:t=smpte2084:m=bt2020nc:p=bt2020:r=tv:npl=100,"
     "format=yuv420p10le -c:v libx265 -preset ultrafast -pix_fmt yuv420p10le -x265-params "
     "'log-level=error:colorprim=bt2020:transfer=smpte2084:colormatrix=bt2020nc:hdr10=1:"
     "master-display=G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(10000000,1):"
     "max-cll=1000,400' OUT",
     "HEVC 1920x1080 23.976, 10-bit HDR (PQ) -> H.264 1920x1080p23.976, tone-mapped to SDR: not "
     "a disc format",
     1920, 1080, "24000/1001", "1:1", "", "bt709"},
    {"gop.mkv",
     "-f lavfi -i testsrc2=s=1920x1080:r=24:d=2 -c:v libx264 -preset ultrafast -crf 16 -g 240 "
     "-pix_fmt yuv420p OUT",
     "H.264 1920x1080 24 -> H.264 1920x1080p24: key pictures 2 s apart", 1920, 1080, "24/1", "1:1",
     "", "bt709"},
    {"interlaced.mkv",
     "-f lavfi -i testsrc2=s=1920x1080:r=25:d=1 -c:v libx264 -preset ultrafast -flags "
     "+ildct+ilme -top 1 -pix_fmt yuv420p10le OUT",
     "H.264 1920x1080 25 interlaced, 10-bit -> H.264 1920x1080i25: 10-bit", 1920, 1080, "25/1",
     "1:1", "3", "bt709"},
};

// Makes an input into folder: "made\n", else what ffmpeg said.
std::string MakeInput(const std::string& folder, const SInput& input) {
    std::string make = input.make;
    make.replace(make.find("OUT"), 3, test::ShellQuote(folder + "/" + input.file));
    return test::CommandOutput("cd " + test::ShellQuote(folder) +
                                   " && ffmpeg -nostdin -v error -y " + make + " && echo made",
                               true);
}

class ConvertedDisc : public ::testing::Test {
public:
    static void SetUpTestSuite() {
        dir_ = new test::TempDir;
        std::vector<std::string> args = {"disc", "new", *dir_ / "disc", "--video-preset",
                                         "ultrafast"};
        for (const SInput& input : kInputs) {
            ASSERT_EQ(MakeInput(dir_->Path(), input), "made\n") << input.file;
            args.push_back(Input(input.file));
        }
        run_ = new test::CommandResult(test::RunVexilla(args));
        ASSERT_EQ(run_->exitCode, 0) << run_->err;
    }
    static void TearDownTestSuite() {
        delete run_;
        delete dir_;
        run_ = nullptr;
        dir_ = nullptr;
    }
    static std::string Input(const std::string& name) { return *dir_ / name; }
    static std::string Stream(size_t k) {
        return *dir_ / ("disc/BDMV/STREAM/0000" + std::to_string(k + 1) + ".m2ts");
    }
    static std::string ClipInfo(size_t k) {
        return *dir_ / ("disc/BDMV/CLIPINF/0000" + std::to_string(k + 1) + ".clpi");
    }
    static inline test::TempDir* dir_ = nullptr;
    static inline test::CommandResult* run_ = nullptr;

    void CheckListing();
    void CheckStreams();
    void CheckPlayback();
    void CheckFirstTimeStamps();
    void CheckPortrait();
    void CheckToneMapping();
    void CheckQuality();
};

void ConvertedDisc::CheckListing() {
    for (size_t k = 0; k < std::size(kInputs); ++k) {
        SCOPED_TRACE(kInputs[k].file);
        const std::string title = "title " + std::to_string(k + 1) + ": " + Input(kInputs[k].file);
        const size_t at = run_->out.find(title);
        ASSERT_NE(at, std::string::npos) << run_->out;
        EXPECT_NE(run_->out.find("  track 1: video: " + std::string(kInputs[k].line) + "\n", at),
                  std::string::npos)
            << run_->out;
    }
    // The listing comes first, the disc last.
    EXPECT_LT(run_->out.find("title 7: "), run_->out.find("disc: "));
}

void ConvertedDisc::CheckStreams() {
    for (size_t k = 0; k < std::size(kInputs); ++k) {
        const SInput& c = kInputs[k];
        SCOPED_TRACE(c.file);
        const Json video =
            test::Ffprobe(Stream(k),
                          "-select_streams v:0 -show_entries stream=codec_name,profile,"
                          "level,width,height,r_frame_rate,sample_aspect_ratio,pix_fmt,field_order,"
                          "color_primaries,color_transfer,color_space")["streams"][0];
        EXPECT_EQ(video["codec_name"], "h264");
        EXPECT_EQ(video["profile"], "High");
        EXPECT_EQ(video["level"], 41);
        EXPECT_EQ(video["width"], c.width);
        EXPECT_EQ(video["height"], c.height);
        EXPECT_EQ(video["r_frame_rate"], c.rate);
        EXPECT_EQ(video["sample_aspect_ratio"], c.sar);
        EXPECT_EQ(video["pix_fmt"], "yuv420p");
        EXPECT_EQ(video["field_order"], std::string(c.picStruct) == "3" ? "tt" : "progressive");
        EXPECT_EQ(video["color_primaries"], c.colours);
        EXPECT_EQ(video["color_transfer"], c.colours);
        EXPECT_EQ(video["color_space"], c.colours);

        const SVideoTrace trace = TraceVideo(Stream(k));
        ASSERT_GT(trace.pictures.size(), 10u);
        // 25 and 29.97 frames/s are flagged interlaced (1080i, 480i) with every picture a whole
        // frame; the others are progressive.
        EXPECT_EQ(trace.frameMbsOnly, (std::set<std::string>{*c.picStruct ? "0" : "1"}));
        if (*c.picStruct) {
            EXPECT_EQ(trace.picStruct, (std::set<std::string>{c.picStruct}));
        }
        EXPECT_EQ(trace.nalHrd, (std::set<std::string>{"1"}));
        const int slices = c.height == 1080 ? 4 : 1;
        const std::string rate = c.rate;
        const double frame = 90000.0 * std::stod(rate.substr(rate.find('/') + 1)) / std::stod(rate);
        int64_t lastKey = -1, longest = 0, lastPts = 0;
        for (size_t p = 0; p < trace.pictures.size(); ++p) {
            const SVideoTrace::Picture& picture = trace.pictures[p];
            EXPECT_TRUE(picture.delimiterFirst) << "picture " << p;
            EXPECT_EQ(picture.slices, slices) << "picture " << p;
            lastPts = std::max(lastPts, picture.pts);
            if (!picture.key)
                continue;
            if (lastKey >= 0)
                longest = std::max(longest, picture.pts - lastKey);
            lastKey = picture.pts;
        }
        ASSERT_TRUE(trace.pictures.front().key);
        // A key picture at least every second: as many frames as a second holds, rounded up.
        longest = std::max<int64_t>(longest, lastPts + std::llround(frame) - lastKey);
        EXPECT_LE(double(longest), std::ceil(90000 / frame) * frame + 1);

        const auto verify = test::RunVexilla({"verify", Stream(k), "--clpi", ClipInfo(k)});
        EXPECT_EQ(verify.exitCode, 0) << verify.out;
    }
}

// As long as the file: its longest track, within a frame (and the AC-3 frame of 32 ms that
// converted sound ends on).
void ConvertedDisc::CheckPlayback() {
    test::Bluray bd = test::OpenDisc(*dir_ / "disc");
    ASSERT_TRUE(bd);
    ASSERT_EQ(bd_get_titles(bd.get(), TITLES_ALL, 0), std::size(kInputs));
    for (size_t k = 0; k < std::size(kInputs); ++k) {
        SCOPED_TRACE(kInputs[k].file);
        test::TitleInfo title(bd_get_playlist_info(bd.get(), uint32_t(k + 1), 0));
        ASSERT_TRUE(title);
        const Json format = test::Ffprobe(Input(kInputs[k].file), "-show_entries format=duration");
        EXPECT_NEAR(double(title->duration) / 90000,
                    std::stod(format["format"]["duration"].get<std::string>()), 0.035);
        ASSERT_EQ(title->clip_count, 1u);
        EXPECT_EQ(title->clips[0].video_stream_count, 1);
        EXPECT_EQ(title->clips[0].video_streams[0].coding_type, 0x1B);  // H.264
    }
    const auto run = test::RunVexilla({"play", *dir_ / "disc", "--max-reads", "10000"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::vector<std::string> titles;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("PLAYLIST ", 0) == 0 && (titles.empty() || titles.back() != line))
            titles.push_back(line);
    EXPECT_EQ(titles,
              (std::vector<std::string>{"PLAYLIST 1", "PLAYLIST 2", "PLAYLIST 3", "PLAYLIST 4",
                                        "PLAYLIST 5", "PLAYLIST 6", "PLAYLIST 7"}))
        << run.out;
}

// Sound and picture start as they do in the file: the difference of their first time stamps
// is kept within a frame.
void ConvertedDisc::CheckFirstTimeStamps() {
    for (size_t k = 0; k < std::size(kInputs); ++k) {
        auto starts = [](const std::string& path) {
            const Json streams =
                test::Ffprobe(path, "-show_entries stream=codec_type,start_time")["streams"];
            double video = NAN, audio = NAN;
            for (const Json& s : streams) {
                const double at = std::stod(s.value("start_time", "nan"));
                if (s["codec_type"] == "video" && std::isnan(video))
                    video = at;
                if (s["codec_type"] == "audio" && std::isnan(audio))
                    audio = at;
            }
            return audio - video;
        };
        const double before = starts(Input(kInputs[k].file));
        if (std::isnan(before))
            continue;  // no sound
        SCOPED_TRACE(kInputs[k].file);
        EXPECT_NEAR(starts(Stream(k)), before, 1 / 59.94);
    }
}

// The portrait picture is turned upright as ffmpeg turns it, and pillarboxed to its own
// proportions: 1080 lines of a 9:16 picture are 607.5 columns wide.
void ConvertedDisc::CheckPortrait() {
    auto gray = [](const std::string& path, int width, int height) {
        const std::string pixels = test::CommandOutput(
            "ffmpeg -nostdin -v error -i " + test::ShellQuote(path) +
            " -frames:v 1 -vf scale=" + std::to_string(width) + ":" + std::to_string(height) +
            ":flags=neighbor -f rawvideo -pix_fmt gray -");
        EXPECT_EQ(pixels.size(), size_t(width) * size_t(height));
        return pixels;
    };
    const std::string disc = gray(Stream(0), 1920, 1080);
    ASSERT_EQ(disc.size(), 1920u * 1080u);
    auto at = [&](int x, int y) { return uint8_t(disc[size_t(y) * 1920 + size_t(x)]); };
    int left = -1, right = -1;
    for (int x = 0; x < 1920; ++x)
        if (at(x, 540) > 40) {
            if (left < 0)
                left = x;
            right = x;
        }
    EXPECT_NEAR(right - left + 1, 607.5, 3);
    EXPECT_NEAR((left + right) / 2.0, 959.5, 3);
    // Where the white corner is: the source as ffmpeg shows it (turned by its display matrix)
    // at the picture's size, against the picture inside the bars.
    const std::string shown = gray(Input("portrait.mp4"), 608, 1080);
    ASSERT_EQ(shown.size(), 608u * 1080u);
    for (int y : {20, 540, 1060})
        for (int x : {20, 304, 588}) {
            const bool white = uint8_t(shown[size_t(y) * 608 + size_t(x)]) > 200;
            EXPECT_EQ(at(left + x, y) > 200, white) << x << "," << y;
        }
}

// HDR10 tone-mapped to SDR: as bright as the same picture made in SDR, and as colourful (a PQ
// picture shown as SDR would be dull and grey).
void ConvertedDisc::CheckToneMapping() {
    const std::string sdr = "-f lavfi -i testsrc2=s=1920x1080:r=24000/1001:d=1";
    const std::string disc = "-i " + test::ShellQuote(Stream(4));
    const double brightness = PictureStat(sdr, "YAVG"), colour = PictureStat(sdr, "SATAVG");
    ASSERT_GT(brightness, 50);
    ASSERT_GT(colour, 50);
    EXPECT_NEAR(PictureStat(disc, "YAVG"), brightness, brightness * 0.1);
    EXPECT_GT(PictureStat(disc, "SATAVG"), colour * 0.8);
}

// At the default quality (a faster preset than the default only makes the stream larger), the
// 1080p24 film keeps its detail: PSNR of at least 38 dB against the file's pictures, picture
// by picture (24 frames/s stay 24: none is repeated or left out).
void ConvertedDisc::CheckQuality() {
    const std::string text = test::CommandOutput(
        "ffmpeg -nostdin -hide_banner -i " + test::ShellQuote(Stream(5)) + " -i " +
        test::ShellQuote(Input("gop.mkv")) +
        " -lavfi '[0:v]setpts=N/24/TB[a];[1:v]setpts=N/24/TB[b];[a][b]psnr' -f null - 2>&1");
    const size_t at = text.find("average:");
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_GE(std::stod(text.substr(at + 8)), 38.0) << text.substr(at, 80);
}

// The disc is made once for all these checks (its six conversions take a while).
TEST_F(ConvertedDisc, EveryTitleIsListedBeforehandKeepsTheRulesAndPlays) {
    ASSERT_TRUE(run_ && run_->exitCode == 0);
    CheckListing();
    CheckStreams();
    CheckPlayback();
}

TEST_F(ConvertedDisc, PicturesAndSoundKeepTheirTimesProportionsBrightnessAndDetail) {
    ASSERT_TRUE(run_ && run_->exitCode == 0);
    CheckFirstTimeStamps();
    CheckPortrait();
    CheckToneMapping();
    CheckQuality();
}

// --video copy refuses what would need converting, with the reason. While video is encoded the
// progress names the pictures made a second and the time left; a cancel then leaves nothing.
TEST(VideoConversionRun, CopyRefusesAndACancelWhileEncodingLeavesNothing) {
    test::TempDir dir, inputs;
    const SInput& portrait = kInputs[0];
    const SInput& gop = kInputs[5];
    ASSERT_EQ(MakeInput(inputs.Path(), portrait), "made\n");
    ASSERT_EQ(MakeInput(inputs.Path(), gop), "made\n");
    const auto copy =
        test::RunVexilla({"disc", "new", dir / "disc", "--video", "copy", inputs / gop.file});
    EXPECT_EQ(copy.exitCode, 2);
    EXPECT_NE(copy.err.find("track 1 is H.264 1920x1080 at 24 frames/s, level 4.0 (key pictures "
                            "2 s apart); a disc carries H.264 (up to level 4.1)"),
              std::string::npos)
        << copy.err;
    EXPECT_TRUE(fs::is_empty(dir.Path()));

    SNewDiscOptions options;
    options.Conversion.VideoEncoding.Preset = "ultrafast";
    // Cancelled at the first report of the speed.
    struct Watch {
        std::vector<std::string> status;
        static bool Report(void* context, const ProgressRecord& record) {
            auto* self = static_cast<Watch*>(context);
            if (record.status != ProgressRecord::statusText)
                return true;
            self->status.push_back(record.text);
            int pictures = 0, minutes = 0, seconds = 0;
            return std::sscanf(record.text.c_str(), "portrait.mp4: %d pictures/s, %d:%d left",
                               &pictures, &minutes, &seconds) != 3;
        }
    } watch;
    MessageCapture messages;
    EXPECT_EQ(MakeDiscFromVideos(dir / "disc", {inputs / portrait.file}, options,
                                 {&Watch::Report, &watch}),
              resultCancelled)
        << ::testing::PrintToString(watch.status);
    EXPECT_TRUE(fs::is_empty(dir.Path()));
    EXPECT_TRUE(messages.Texts().empty()) << test::Joined(messages.Texts());
}

// Seconds from the start of a file (as ffmpeg reads it: its earliest time stamp is 0) at which
// its pictures turn bright after dark ones.
std::vector<double> FlashOnsets(const std::string& path) {
    const std::string text = test::CommandOutput(
        "ffmpeg -nostdin -nostats -hide_banner -i " + test::ShellQuote(path) +
        " -an -vf signalstats,metadata=print:key=lavfi.signalstats.YAVG -f null - 2>&1");
    std::vector<double> onsets;
    double at = 0;
    bool bright = false;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const size_t time = line.find("pts_time:");
        const size_t level = line.find("lavfi.signalstats.YAVG=");
        if (time != std::string::npos) {
            at = std::stod(line.substr(time + 9));
        } else if (level != std::string::npos) {
            const bool now = std::stod(line.substr(level + 23)) > 150;
            if (now && !bright)
                onsets.push_back(at);
            bright = now;
        }
    }
    return onsets;
}

// Seconds from the start of a file at which its sound turns loud after half a second of
// silence.
std::vector<double> BeepOnsets(const std::string& path) {
    const Json streams =
        test::Ffprobe(path, "-show_entries stream=codec_type,start_time")["streams"];
    double first = 1e9, audio = 0;
    for (const Json& s : streams) {
        const double at = std::stod(s.value("start_time", "0"));
        first = std::min(first, at);
        if (s["codec_type"] == "audio")
            audio = at;
    }
    const std::string samples =
        test::CommandOutput("ffmpeg -nostdin -v error -i " + test::ShellQuote(path) +
                            " -map 0:a:0 -ac 1 -ar 48000 -f s16le -");
    std::vector<double> onsets;
    size_t quiet = 48000;
    for (size_t k = 0; k + 1 < samples.size(); k += 2) {
        const int16_t sample =
            int16_t(uint16_t(uint8_t(samples[k])) | uint16_t(uint8_t(samples[k + 1]) << 8));
        if (std::abs(sample) < 3000) {
            ++quiet;
            continue;
        }
        if (quiet >= 24000)
            onsets.push_back(audio - first + double(k / 2) / 48000);
        quiet = 0;
    }
    return onsets;
}

// A white picture and a 1 kHz beep at the same instants, every two seconds, in MP4 files (whose
// edit list hides the AAC encoder's delay): at a variable rate (pictures left out) and at 59.94
// frames/s, each flash and its beep are within a frame of each other on the disc.
TEST(VideoConversionSync, EachFlashAndItsBeepStayWithinAFrame) {
    test::TempDir dir;
    const std::string flash =
        "drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:enable='gte(mod(t\\,2)\\,0.5)*"
        "lt(mod(t\\,2)\\,0.6)'";
    const std::string beep =
        " -f lavfi -i \"aevalsrc='if(gte(mod(t\\,2)\\,0.5)*lt(mod(t\\,2)\\,0.6)\\,0.5*sin(2*PI*"
        "1000*t)\\,0)':s=48000:d=5\"";
    struct Case {
        const char* file;
        std::string make;
        double frame;  // seconds of a picture on the disc
    };
    const Case cases[] = {
        {"variable.mp4",
         "-f lavfi -i \"color=c=0x404040:s=320x240:r=30000/1001:d=5," + flash +
             ",select='not(eq(mod(n\\,7)\\,3))'\"" + beep +
             " -vsync vfr -c:v libx264 -preset ultrafast -c:a aac",
         1001.0 / 30000},
        {"fast.mp4",
         "-f lavfi -i \"color=c=0x404040:s=960x540:r=60000/1001:d=5," + flash + "\"" + beep +
             " -c:v libx264 -preset ultrafast -c:a aac",
         1001.0 / 60000},
    };
    std::vector<std::string> args = {"disc", "new", dir / "disc", "--video-preset", "ultrafast"};
    for (const Case& c : cases) {
        const std::string made =
            test::CommandOutput("ffmpeg -nostdin -v error -y " + c.make + " " +
                                    test::ShellQuote(dir / c.file) + " && echo made",
                                true);
        ASSERT_EQ(made, "made\n") << c.file;
        args.push_back(dir / c.file);
    }
    const auto run = test::RunVexilla(args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    for (size_t k = 0; k < std::size(cases); ++k) {
        SCOPED_TRACE(cases[k].file);
        const std::string stream =
            dir / ("disc/BDMV/STREAM/0000" + std::to_string(k + 1) + ".m2ts");
        // The input itself keeps them together.
        const std::vector<double> flashes = FlashOnsets(dir / cases[k].file);
        ASSERT_EQ(flashes.size(), 3u);
        const std::vector<double> onDisc = FlashOnsets(stream);
        const std::vector<double> beeps = BeepOnsets(stream);
        ASSERT_EQ(onDisc.size(), 3u) << ::testing::PrintToString(onDisc);
        ASSERT_EQ(beeps.size(), 3u) << ::testing::PrintToString(beeps);
        for (size_t n = 0; n < 3; ++n) {
            EXPECT_NEAR(onDisc[n], beeps[n], cases[k].frame) << n;
            // Two seconds apart on the disc as in the file.
            if (n > 0) {
                EXPECT_NEAR(onDisc[n] - onDisc[n - 1], flashes[n] - flashes[n - 1], cases[k].frame);
            }
        }
    }
}

}  // namespace
}  // namespace vx
