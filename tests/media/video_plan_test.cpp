// Which video goes onto a disc as it is and which is converted, to what frame, rate and
// picture inside it: the lines `disc new` prints for the videos people have.

#include <gtest/gtest.h>

#include "media/video_plan.h"

namespace vx {
namespace {

// Builds a source that is already H.264 at level 41 with key pictures half a second apart, so a
// case's outcome turns on its size, rate or the one field it changes. Per the table, 1.001 s
// between key pictures is kept and 1.04 s is not, so 0.5 s never raises that reason.
SVideoSource H264(int width, int height, double fps) {
    SVideoSource s;
    s.Codec = "H.264";
    // Both flags are set together, and Other clears both together, so a source never claims a disc
    // codec without also being H.264.
    s.DiscCodec = s.H264 = true;
    s.Level = 41;
    s.Width = width;
    s.Height = height;
    s.FrameRate = fps;
    s.KeyInterval = 0.5;
    return s;
}

// Starts from an H.264 source so that every other field matches, then clears the codec flags and
// the level. For a source like this, the table's lines give "not a disc format" as the reason.
SVideoSource Other(const char* codec, int width, int height, double fps) {
    SVideoSource s = H264(width, height, fps);
    s.Codec = codec;
    s.DiscCodec = s.H264 = false;
    // The Ultra HD test's hevc helper sets its own level over this zero.
    s.Level = 0;
    return s;
}

// Takes the source by value, applies the change to that copy and returns it. A case can therefore
// alter one field of a helper's result inline, without naming a variable.
template <typename Change>
SVideoSource With(SVideoSource s, Change change) {
    change(s);
    return s;
}

// Each case plans in automatic mode and compares the whole printed line. The line is the source,
// then either ": kept", or "->" followed by the target frame with i or p and its rate, any note on
// the picture, and the reasons after the colon.
TEST(VideoPlan, EachVideoIsKeptOrConvertedWithItsReasonToTheNearestDiscFormat) {
    struct Case {
        const char* what;
        SVideoSource source;
        const char* line;
    };
    // The exact rates are fractions over 1001; the lines describe them as 29.97, 23.976 and 59.94.
    constexpr double ntsc = 30000.0 / 1001, film = 24000.0 / 1001, fast = 60000.0 / 1001;
    const Case cases[] = {
        {"a phone's portrait video at a variable rate",
         With(Other("HEVC", 1920, 1080, ntsc),
              [](SVideoSource& s) {
                  // A quarter turn swaps the shown size, so the 1920x1080 coded picture is
                  // described as 1080x1920 and pillarboxed in a 16:9 frame.
                  s.Rotation = 90;
                  // Adds "(variable)" to the description. Here the only reason given is the codec,
                  // whereas the Ultra HD table names the variable rate itself.
                  s.Variable = true;
              }),
         "HEVC 1080x1920 29.97 (variable) -> H.264 1920x1080i29.97, pillarboxed: not a disc "
         "format"},
        {"a disc's own format", H264(1920, 1080, film), "H.264 1920x1080 23.976: kept"},
        {"720p at 59.94", H264(1280, 720, fast), "H.264 1280x720 59.94: kept"},
        {"an action camera's 1080p59.94 at level 4.2",
         With(H264(1920, 1080, fast), [](SVideoSource& s) { s.Level = 42; }),
         "H.264 1920x1080 59.94 -> H.264 1280x720p59.94: above level 4.1, not a disc frame rate"},
        {"1080p at 25 frames/s", H264(1920, 1080, 25), "H.264 1920x1080 25: kept"},
        {"720p at 29.97: 720 lines carry no 30 frames/s", H264(1280, 720, ntsc),
         "H.264 1280x720 29.97 -> H.264 1920x1080i29.97: not a disc frame rate"},
        {"VP9 720p30", Other("VP9", 1280, 720, 30),
         "VP9 1280x720 30 -> H.264 1920x1080i29.97: not a disc format"},
        {"an old AVI at 640x480", Other("MPEG-4 Part 2", 640, 480, ntsc),
         "MPEG-4 Part 2 640x480 29.97 -> H.264 720x480i29.97: not a disc format"},
        {"PAL widescreen", Other("MPEG-4 Part 2", 1024, 576, 25),
         "MPEG-4 Part 2 1024x576 25 -> H.264 720x576i25: not a disc format"},
        {"HDR10",
         With(Other("HEVC", 1920, 1080, film),
              [](SVideoSource& s) {
                  // Ten bits with PQ transfer add "10-bit HDR (PQ)" to the description and make
                  // the target tone-mapped to SDR.
                  s.BitDepth = 10;
                  s.Hdr = SVideoSource::pq;
              }),
         "HEVC 1920x1080 23.976, 10-bit HDR (PQ) -> H.264 1920x1080p23.976, tone-mapped to SDR: "
         "not a disc format"},
        {"10-bit H.264 in HLG",
         With(H264(1920, 1080, 24),
              [](SVideoSource& s) {
                  // The codec is already a disc codec, so the reasons name the bit depth and HDR
                  // instead of the format.
                  s.BitDepth = 10;
                  s.Hdr = SVideoSource::hlg;
              }),
         "H.264 1920x1080 24, 10-bit HDR (HLG) -> H.264 1920x1080p24, tone-mapped to SDR: "
         "10-bit, HDR"},
        {"a download with a key picture every 10 s",
         With(H264(1920, 1080, 24), [](SVideoSource& s) { s.KeyInterval = 10; }),
         "H.264 1920x1080 24 -> H.264 1920x1080p24: key pictures 10 s apart"},
        {"24 pictures between key pictures at 23.976 is a second's worth",
         With(H264(1920, 1080, film), [](SVideoSource& s) { s.KeyInterval = 24 / film; }),
         "H.264 1920x1080 23.976: kept"},
        {"25 at 23.976 is not",
         With(H264(1920, 1080, film), [](SVideoSource& s) { s.KeyInterval = 25 / film; }),
         "H.264 1920x1080 23.976 -> H.264 1920x1080p23.976: key pictures 1.04 s apart"},
        {"a cinema scope film", Other("AV1", 1920, 800, 24),
         "AV1 1920x800 24 -> H.264 1920x1080p24, letterboxed: not a disc format"},
        {"4:3 HD", Other("VP9", 1440, 1080, film),
         "VP9 1440x1080 23.976 -> H.264 1920x1080p23.976, pillarboxed: not a disc format"},
        {"anamorphic 1440x1080 is shown 16:9",
         With(Other("VP9", 1440, 1080, film),
              [](SVideoSource& s) {
                  // A 4:3 sample aspect shows 1440 columns as 1440 * 4/3 = 1920. The picture then
                  // fills the 16:9 frame with no pillarbox, unlike the square-pixel 4:3 case just
                  // above.
                  s.SarNum = 4;
                  s.SarDen = 3;
              }),
         "VP9 1440x1080 23.976 -> H.264 1920x1080p23.976: not a disc format"},
        {"a small 720p24 picture stays 720 lines", Other("VP8", 640, 360, 24),
         "VP8 640x360 24 -> H.264 1280x720p24: not a disc format"},
        {"interlaced 1080i stays interlaced",
         With(Other("MPEG-4 Part 2", 1920, 1080, 25), [](SVideoSource& s) { s.Interlaced = true; }),
         "MPEG-4 Part 2 1920x1080 25 interlaced -> H.264 1920x1080i25: not a disc format"},
        {"interlaced at another size is deinterlaced",
         With(Other("MPEG-4 Part 2", 1280, 720, 25), [](SVideoSource& s) { s.Interlaced = true; }),
         "MPEG-4 Part 2 1280x720 25 interlaced -> H.264 1920x1080i25, deinterlaced: not a disc "
         "format"},
        {"15 frames/s goes to the nearest disc rate", Other("MJPEG", 1280, 720, 15),
         "MJPEG 1280x720 15 -> H.264 1280x720p23.976: not a disc format"},
        {"120 frames/s", Other("HEVC", 1920, 1080, 120),
         "HEVC 1920x1080 120 -> H.264 1280x720p59.94: not a disc format"},
        {"H.264 shown turned",
         With(H264(1920, 1080, 24), [](SVideoSource& s) { s.Rotation = 180; }),
         "H.264 1920x1080 24 -> H.264 1920x1080p24: shown turned"},
        {"4:2:2", With(H264(1920, 1080, 24), [](SVideoSource& s) { s.Chroma420 = false; }),
         "H.264 1920x1080 24 -> H.264 1920x1080p24: not 4:2:0"},
    };
    for (const Case& c : cases) {
        // Names the case in any failure; EXPECT_EQ lets the remaining cases run.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(DescribeVideoPlan(c.source, PlanVideo(c.source, VideoMode::automatic)), c.line);
    }
}

// Checks the chosen frame, its sample aspect and the part of the frame the picture fills. The rest
// of the frame is left to the bars.
TEST(VideoPlan, ThePictureKeepsItsProportionsInsideTheFrame) {
    struct Case {
        SVideoSource source;
        int width, height, sarNum, sarDen, pictureWidth, pictureHeight;
    };
    const Case cases[] = {
        // Portrait 9:16 in 16:9: 1080 * 9/16 = 607.5 columns.
        {With(Other("HEVC", 1920, 1080, 30), [](SVideoSource& s) { s.Rotation = 270; }), 1920, 1080,
         1, 1, 608, 1080},
        // 2.4:1 in 16:9: 1920 / 2.4 = 800 lines.
        {Other("AV1", 1920, 800, 24), 1920, 1080, 1, 1, 1920, 800},
        // 4:3 square pixels into NTSC 4:3 (8:9 pixels): the whole frame.
        {Other("MPEG-4 Part 2", 640, 480, 30000.0 / 1001), 720, 480, 8, 9, 720, 480},
        // 16:9 into PAL 16:9 (64:45 pixels).
        {Other("MPEG-4 Part 2", 1024, 576, 25), 720, 576, 64, 45, 720, 576},
        // 1.85:1 into NTSC 16:9: 480 * (16/9) / 1.85 = 461.3 lines.
        {Other("MPEG-4 Part 2", 888, 480, 30000.0 / 1001), 720, 480, 32, 27, 720, 462},
    };
    for (const Case& c : cases) {
        // Plans in automatic mode. The traced description identifies a failing case, since these
        // cases carry no name.
        const SVideoPlan plan = PlanVideo(c.source, VideoMode::automatic);
        SCOPED_TRACE(DescribeVideoPlan(c.source, plan));
        EXPECT_EQ(plan.Width, c.width);
        EXPECT_EQ(plan.Height, c.height);
        EXPECT_EQ(plan.SarNum, c.sarNum);
        EXPECT_EQ(plan.SarDen, c.sarDen);
        EXPECT_EQ(plan.PictureWidth, c.pictureWidth);
        EXPECT_EQ(plan.PictureHeight, c.pictureHeight);
    }
}

// Copy mode keeps even a non-disc codec but still reports why it would convert. Convert mode
// re-encodes a disc-ready source and gives no reasons, so its line has no colon part.
TEST(VideoPlan, CopyConvertsNothingAndConvertEverything) {
    const SVideoSource hevc = Other("HEVC", 1920, 1080, 24);
    const SVideoSource disc = H264(1920, 1080, 24);
    const SVideoPlan copied = PlanVideo(hevc, VideoMode::copy);
    EXPECT_FALSE(copied.Convert);
    EXPECT_EQ(copied.Reasons, std::vector<std::string>{"not a disc format"});
    const SVideoPlan forced = PlanVideo(disc, VideoMode::convert);
    EXPECT_TRUE(forced.Convert);
    EXPECT_TRUE(forced.Reasons.empty());
    EXPECT_EQ(DescribeVideoPlan(disc, forced), "H.264 1920x1080 24 -> H.264 1920x1080p24");
}

// HEVC on an Ultra HD disc: kept within the disc's rules, converted like any video outside them
// (to H.264 at an HD format), refused by name where a conversion would flatten what the file is.
TEST(VideoPlan, UltraHdKeepsHevcWithinItsRulesAndRefusesWhatNoDiscCarries) {
    // Builds 10-bit PQ HEVC with profile 2 and level 153. At 3840x2160 the Ultra HD table keeps
    // it; level 156 is described as above level 5.1.
    auto hevc = [](int width, int height, double fps) {
        SVideoSource s = Other("HEVC", width, height, fps);
        s.Hevc = true;
        s.HevcProfile = 2;
        s.Level = 153;
        s.BitDepth = 10;
        s.Hdr = SVideoSource::pq;
        return s;
    };
    struct Case {
        const char* what;
        SVideoSource source;
        const char* line;     // on an Ultra HD disc
        const char* refusal;  // "" when it may go on a disc
    };
    constexpr double film = 24000.0 / 1001;
    const Case cases[] = {
        {"2160p HDR10", hevc(3840, 2160, film), "HEVC 3840x2160 23.976, 10-bit HDR (PQ): kept", ""},
        {"1080p HLG at 50",
         With(hevc(1920, 1080, 50), [](SVideoSource& s) { s.Hdr = SVideoSource::hlg; }),
         "HEVC 1920x1080 50, 10-bit HDR (HLG): kept", ""},
        {"Dolby Vision over HDR10 keeps its base",
         With(hevc(3840, 2160, 24), [](SVideoSource& s) { s.Dovi = SVideoSource::overHdr10; }),
         "HEVC 3840x2160 24, 10-bit HDR (PQ), Dolby Vision: kept", ""},
        {"above level 5.1",
         With(hevc(3840, 2160, 60000.0 / 1001), [](SVideoSource& s) { s.Level = 156; }),
         "HEVC 3840x2160 59.94, 10-bit HDR (PQ) -> H.264 1280x720p59.94, tone-mapped to SDR: "
         "above level 5.1",
         ""},
        {"a phone's variable rate",
         With(hevc(3840, 2160, 30000.0 / 1001), [](SVideoSource& s) { s.Variable = true; }),
         "HEVC 3840x2160 29.97 (variable), 10-bit HDR (PQ) -> H.264 1920x1080i29.97, tone-mapped "
         "to SDR: variable frame rate",
         ""},
        {"1440p", hevc(2560, 1440, 24),
         "HEVC 2560x1440 24, 10-bit HDR (PQ) -> H.264 1920x1080p24, tone-mapped to SDR: not an "
         "Ultra HD size",
         ""},
        {"4:2:2", With(hevc(1920, 1080, 24), [](SVideoSource& s) { s.Chroma = "4:2:2"; }), nullptr,
         "4:2:2 (an Ultra HD disc carries HEVC in 4:2:0)"},
        {"8-bit 4:4:4",
         With(hevc(1920, 1080, 24),
              [](SVideoSource& s) {
                  s.Chroma = "4:4:4";
                  s.BitDepth = 8;
              }),
         nullptr, "8-bit 4:4:4 (an Ultra HD disc carries HEVC in 4:2:0)"},
        {"4320p", hevc(7680, 4320, 24), nullptr,
         "7680x4320 (an Ultra HD disc carries at most 3840x2160)"},
        {"dual-layer Dolby Vision",
         With(hevc(3840, 2160, 24), [](SVideoSource& s) { s.Dovi = SVideoSource::dualLayer; }),
         nullptr, "dual-layer Dolby Vision (a disc's HEVC is a single layer)"},
        {"Dolby Vision without a base",
         With(hevc(3840, 2160, 24), [](SVideoSource& s) { s.Dovi = SVideoSource::withoutBase; }),
         nullptr,
         "Dolby Vision without an HDR10 base layer (what other displays show would be wrong)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The third argument plans for an Ultra HD disc, matching the comment on the line field.
        const SVideoPlan plan = PlanVideo(c.source, VideoMode::automatic, true);
        // Accepted sources expect an empty refusal; refused ones expect the refusal text naming
        // what no disc carries.
        EXPECT_EQ(plan.Refusal, c.refusal);
        // A null line marks a refused source, whose description is not checked.
        if (c.line)
            EXPECT_EQ(DescribeVideoPlan(c.source, plan), c.line);
    }
    // An HD disc converts HEVC that needs nothing but converting; 2160p HEVC is what makes a
    // disc Ultra HD.
    const SVideoSource film4k = hevc(3840, 2160, film);
    // Planned without the Ultra HD flag, the same 2160p HDR10 source is converted, as for an HD
    // disc.
    EXPECT_TRUE(PlanVideo(film4k, VideoMode::automatic).Convert);
    // Only HEVC at 3840x2160 counts: HEVC at 1080p and VP9 at 2160p do not.
    EXPECT_TRUE(IsUltraHdVideo(film4k));
    EXPECT_FALSE(IsUltraHdVideo(hevc(1920, 1080, film)));
    EXPECT_FALSE(IsUltraHdVideo(Other("VP9", 3840, 2160, film)));
}

}  // namespace
}  // namespace vx
