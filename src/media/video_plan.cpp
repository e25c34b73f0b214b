/*
 * Decides how a video track goes onto a disc. PlanVideo sets the refusal and the list of reasons
 * (from Refusal, then UltraHdReasons or Reasons), picks the disc rate nearest the source's, and
 * then either keeps an interlaced source's own frame or picks an SD, 720-line or 1080-line frame.
 * In that frame it fits the picture with its display aspect kept. kRates and the r23976…r5994 enum
 * share one order, so the index NearestRate returns reads the rate straight from the table.
 * DescribeVideoPlan joins DescribeSource, DescribeTarget and the reasons into one line.
 */
#include "media/video_plan.h"

#include <cmath>
#include <cstdio>
#include <utility>

namespace vx {

namespace {

bool Near(double a, double b) {
    // Rates count as equal within 0.01 frames/s: 29.97003 matches 30000/1001, while 23.976 and 24,
    // which are 0.024 apart, stay distinct.
    return std::fabs(a - b) < 0.01;
}

struct SDiscRate {
    int num, den;
    double Fps() const { return double(num) / den; }
};

// A disc's frame rates, in the order of their graphics frame-rate codes.
constexpr SDiscRate kRates[] = {{24000, 1001}, {24, 1}, {25, 1},
                                {30000, 1001}, {50, 1}, {60000, 1001}};
// These index kRates, so the two must keep the same order; NearestRate returns one of them.
enum { r23976, r24, r25, r2997, r50, r5994 };

// The disc rate nearest to fps, by ratio (12 frames/s is as far from 24 as 48 is); an unknown
// rate counts as 23.976.
int NearestRate(double fps) {
    // The negated test also sends zero, negative and NaN rates to 23.976.
    if (!(fps > 0))
        return r23976;
    int best = 0;
    // Distance is the absolute log of the ratio, so it is symmetric by factor, and the strict
    // less-than keeps the earlier rate on a tie. Example: 48 frames/s is |log 0.96| = 0.04 from 50
    // but 0.22 from 59.94, so it plans as 50.
    for (int k = 1; k < int(std::size(kRates)); ++k)
        if (std::fabs(std::log(fps / kRates[k].Fps())) <
            std::fabs(std::log(fps / kRates[best].Fps())))
            best = k;
    return best;
}

bool DiscSize(int width, int height) {
    return ((width == 1920 || width == 1440) && height == 1080) ||
           (width == 1280 && height == 720) || (width == 720 && (height == 480 || height == 576));
}

int Even(double value) {
    // Rounds to the nearest even number: 803.3 becomes lround(401.65) = 402, times 2 = 804.
    return 2 * int(std::lround(value / 2));
}

// "10", "2.5", "1.04": seconds to a hundredth.
std::string Seconds(double value) {
    char text[32];
    // Two decimals, then trailing zeros and a bare point are cut: 2.50 gives "2.5" and 10.00 gives
    // "10".
    std::snprintf(text, sizeof text, "%.2f", value);
    std::string shown = text;
    while (shown.back() == '0') shown.pop_back();
    if (shown.back() == '.')
        shown.pop_back();
    return shown;
}

// The size the picture is shown at, turned as the file says.
std::pair<int, int> ShownSize(const SVideoSource& s) {
    // Only a quarter turn swaps the sides; 180 degrees keeps the coded width and height.
    const bool turned = s.Rotation == 90 || s.Rotation == 270;
    return turned ? std::pair{s.Height, s.Width} : std::pair{s.Width, s.Height};
}

// Width over height of the picture as shown.
double DisplayAspect(const SVideoSource& s) {
    // The coded width is scaled by the sample aspect ratio: 720x576 at 64:45 is 1024 wide, and
    // 1024/576 = 1.78. A zero size falls back to 16:9.
    const double width = double(s.Width) * s.SarNum / s.SarDen;
    const double height = s.Height;
    if (!(width > 0) || !(height > 0))
        return 16.0 / 9;
    const bool turned = s.Rotation == 90 || s.Rotation == 270;
    return turned ? height / width : width / height;
}

// Why HEVC cannot go onto an Ultra HD disc as it is (its refusals apart).
std::vector<std::string> UltraHdReasons(const SVideoSource& s) {
    std::vector<std::string> reasons;
    if (s.HevcProfile != 1 && s.HevcProfile != 2)
        reasons.push_back("not Main or Main 10 profile");
    // HEVC's level_idc is 30 times the level, so 153 is level 5.1.
    if (s.Level > 153)
        reasons.push_back("above level 5.1");
    if (s.BitDepth > 10)
        reasons.push_back(std::to_string(s.BitDepth) + "-bit");
    if (s.Rotation != 0)
        reasons.push_back("shown turned");
    const bool size =
        (s.Width == 3840 && s.Height == 2160) || (s.Width == 1920 && s.Height == 1080);
    const bool rate = Near(s.FrameRate, 24000.0 / 1001) || Near(s.FrameRate, 24) ||
                      Near(s.FrameRate, 25) || Near(s.FrameRate, 30000.0 / 1001) ||
                      Near(s.FrameRate, 50) || Near(s.FrameRate, 60000.0 / 1001);
    // A wrong size hides the rate test, so at most one of these two reasons is given.
    if (!size)
        reasons.push_back("not an Ultra HD size");
    else if (!rate)
        reasons.push_back("not a disc frame rate");
    if (s.Interlaced)
        reasons.push_back("interlaced");
    if (s.Variable)
        reasons.push_back("variable frame rate");
    return reasons;
}

std::string Refusal(const SVideoSource& s) {
    if (!s.Hevc)
        return "";
    // The checks run in order and the first match is the only refusal; a source that is not HEVC
    // is never refused.
    if (s.Dovi == SVideoSource::dualLayer)
        return "dual-layer Dolby Vision (a disc's HEVC is a single layer)";
    if (s.Dovi == SVideoSource::withoutBase)
        return "Dolby Vision without an HDR10 base layer (what other displays show would be "
               "wrong)";
    if (s.Width > 3840 || s.Height > 2160)
        return std::to_string(s.Width) + "x" + std::to_string(s.Height) +
               " (an Ultra HD disc carries at most 3840x2160)";
    if (s.Chroma != "4:2:0")
        return (s.BitDepth == 8 ? "8-bit " : "") + s.Chroma +
               " (an Ultra HD disc carries HEVC in 4:2:0)";
    return "";
}

// Gives the reasons an HD disc's decoder would refuse the track; a codec it cannot take returns
// that single reason. The key test compares the frames between key pictures with the rounded rate
// plus a half: at 25 frames/s, 1.04 s is 26 frames, above 25.5, so it reads "key pictures 1.04 s
// apart".
std::vector<std::string> Reasons(const SVideoSource& s) {
    if (!s.DiscCodec)
        return {"not a disc format"};
    std::vector<std::string> reasons;
    // Level 0 means unknown and passes; no other codec's level is checked.
    if (s.H264 && s.Level > 41)
        reasons.push_back("above level 4.1");
    if (s.BitDepth > 8)
        reasons.push_back(std::to_string(s.BitDepth) + "-bit");
    if (s.Hdr != SVideoSource::sdr)
        reasons.push_back("HDR");
    if (!s.Chroma420)
        reasons.push_back("not 4:2:0");
    if (s.Rotation != 0)
        reasons.push_back("shown turned");
    if (!DiscSize(s.Width, s.Height))
        reasons.push_back("not a disc size");
    else if (!DiscPictureFormat(s.Width, s.Height, s.FrameRate))
        reasons.push_back("not a disc frame rate");
    if (s.Variable)
        reasons.push_back("variable frame rate");
    // A disc's rule counts frames: 24 at 23.976 frames/s (1.001 s) is a second's worth.
    if (s.KeyInterval * s.FrameRate > std::lround(s.FrameRate) + 0.5)
        reasons.push_back("key pictures " + Seconds(s.KeyInterval) + " s apart");
    return reasons;
}

}  // namespace

bool DiscPictureFormat(int width, int height, double fps) {
    auto is = [&](int rate) { return Near(fps, kRates[rate].Fps()); };
    // Each disc size has its own rates: 1080 lines never take 50 or 59.94, and 720 lines never
    // take 25 or 29.97.
    if ((width == 1920 || width == 1440) && height == 1080)
        return is(r23976) || is(r24) || is(r25) || is(r2997);
    if (width == 1280 && height == 720)
        return is(r23976) || is(r24) || is(r50) || is(r5994);
    if (width == 720 && height == 480)
        return is(r23976) || is(r2997);
    if (width == 720 && height == 576)
        return is(r25);
    return false;
}

std::string RateText(double fps) {
    char text[32];
    // Three decimals, trimmed as in Seconds: 30000/1001 prints 29.970 and is shown as 29.97, and
    // 25.000 as 25.
    std::snprintf(text, sizeof text, "%.3f", fps);
    std::string shown = text;
    while (shown.back() == '0') shown.pop_back();
    if (shown.back() == '.')
        shown.pop_back();
    return shown;
}

bool IsUltraHdVideo(const SVideoSource& s) {
    return s.Hevc && s.Width == 3840 && s.Height == 2160;
}

SVideoPlan PlanVideo(const SVideoSource& s, VideoMode mode, bool ultraHd) {
    SVideoPlan plan;
    plan.Refusal = Refusal(s);
    // A non-HEVC track bound for an Ultra HD disc is judged by the HD rules.
    plan.Reasons = ultraHd && s.Hevc ? UltraHdReasons(s) : Reasons(s);
    // Copy mode never converts, and automatic converts only when a reason was found; a refusal
    // leaves Convert unchanged.
    plan.Convert =
        mode == VideoMode::convert || (mode == VideoMode::automatic && !plan.Reasons.empty());
    const int rate = NearestRate(s.FrameRate);
    plan.RateNum = kRates[rate].num;
    plan.RateDen = kRates[rate].den;
    const auto [shownWidth, shownHeight] = ShownSize(s);
    const double aspect = DisplayAspect(s);

    const bool interlacedRate = rate == r25 || rate == r2997;
    const bool interlacedFrame = ((s.Width == 1920 || s.Width == 1440) && s.Height == 1080) ||
                                 (s.Width == 720 && s.Height == (rate == r25 ? 576 : 480));
    // Fields stay fields only at 25 or 29.97 frames/s, in a 1080-line frame or a 720-wide frame of
    // the matching SD height (576 at 25, 480 at 29.97), and only when unrotated. The plan then
    // returns early with the source's frame and sample aspect ratio, no bars and no deinterlacing.
    if (s.Interlaced && interlacedRate && interlacedFrame && s.Rotation == 0) {
        // The fields stay fields: the same frame, the same sample aspect ratio.
        plan.TrueInterlaced = plan.FieldCoded = true;
        plan.Width = plan.PictureWidth = s.Width;
        plan.Height = plan.PictureHeight = s.Height;
        plan.SarNum = s.SarNum;
        plan.SarDen = s.SarDen;
        plan.ToneMap = s.Hdr != SVideoSource::sdr;
        return plan;
    }
    // Any other interlaced source is deinterlaced before scaling.
    plan.Deinterlace = s.Interlaced;
    // Small pictures stay SD only at rates a 720-wide disc frame carries; at 24 frames/s they go
    // to HD.
    const bool standard = shownWidth <= 1024 && shownHeight <= 576 &&
                          (rate == r23976 || rate == r25 || rate == r2997);
    if (standard) {
        plan.Width = 720;
        plan.Height = rate == r25 ? 576 : 480;
        plan.FieldCoded = interlacedRate;
        // The threshold is the midpoint of 4:3 and 16:9, about 1.56.
        const bool wide = aspect >= (4.0 / 3 + 16.0 / 9) / 2;
        if (plan.Height == 480) {
            // These sample aspect ratios make the 720-wide frame show as 16:9 or 4:3: 720 x 32/27
            // / 480 = 1.78 and 720 x 8/9 / 480 = 1.33, with 64:45 and 16:15 doing the same for 576
            // lines.
            plan.SarNum = wide ? 32 : 8;
            plan.SarDen = wide ? 27 : 9;
        } else {
            plan.SarNum = wide ? 64 : 16;
            plan.SarDen = wide ? 45 : 15;
        }
    } else if (rate == r50 || rate == r5994 ||
               ((rate == r23976 || rate == r24) && shownWidth <= 1280 && shownHeight <= 720)) {
        // 50 and 59.94 frames/s always use 720 lines, whatever the source's size.
        plan.Width = 1280;
        plan.Height = 720;
    } else {
        plan.Width = 1920;
        plan.Height = 1080;
        // Large pictures at 25 or 29.97 frames/s are coded as interlaced 1080 lines.
        plan.FieldCoded = interlacedRate;
    }
    // The picture as large as the frame lets it be with its own proportions.
    const double frameAspect = double(plan.Width) * plan.SarNum / plan.SarDen / plan.Height;
    // A wider picture fills the width and is letterboxed; a narrower one fills the height and is
    // pillarboxed. Example: 2.39:1 in 1920x1080 (frame aspect 1.78) gives Even(1080 x 1.78 / 2.39)
    // = 804 lines, and 4:3 gives 1440 columns. std::min keeps the rounding from passing the frame.
    if (aspect >= frameAspect) {
        plan.PictureWidth = plan.Width;
        plan.PictureHeight = std::min(plan.Height, Even(plan.Height * frameAspect / aspect));
    } else {
        plan.PictureHeight = plan.Height;
        plan.PictureWidth = std::min(plan.Width, Even(plan.Width * aspect / frameAspect));
    }
    plan.ToneMap = s.Hdr != SVideoSource::sdr;
    return plan;
}

std::string DescribeSource(const SVideoSource& s) {
    const auto [width, height] = ShownSize(s);
    // Uses the shown size, so a picture turned by 90 degrees reads with its sides swapped.
    std::string text = s.Codec + " " + std::to_string(width) + "x" + std::to_string(height) + " " +
                       RateText(s.FrameRate);
    if (s.Interlaced)
        text += " interlaced";
    if (s.Variable)
        text += " (variable)";
    if (s.BitDepth > 8)
        text += ", " + std::to_string(s.BitDepth) + "-bit";
    if (s.Hdr != SVideoSource::sdr)
        text += std::string(" HDR (") + (s.Hdr == SVideoSource::pq ? "PQ" : "HLG") + ")";
    if (s.Dovi != SVideoSource::noDolbyVision)
        text += ", Dolby Vision";
    return text;
}

std::string DescribeTarget(const SVideoPlan& plan) {
    std::string text = "H.264 " + std::to_string(plan.Width) + "x" + std::to_string(plan.Height) +
                       (plan.FieldCoded ? "i" : "p") +
                       RateText(double(plan.RateNum) / plan.RateDen);
    if (plan.Deinterlace)
        text += ", deinterlaced";
    // A margin of 2 pixels keeps even-rounding from being reported as bars.
    if (plan.PictureWidth < plan.Width - 2)
        text += ", pillarboxed";
    if (plan.PictureHeight < plan.Height - 2)
        text += ", letterboxed";
    if (plan.ToneMap)
        text += ", tone-mapped to SDR";
    return text;
}

std::string DescribeVideoPlan(const SVideoSource& source, const SVideoPlan& plan) {
    // A kept track lists no reasons, even those that copy mode left in the plan.
    if (!plan.Convert)
        return DescribeSource(source) + ": kept";
    std::string text = DescribeSource(source) + " -> " + DescribeTarget(plan);
    // The first reason follows a colon and the rest follow commas; the refusal is not part of the
    // line.
    for (size_t k = 0; k < plan.Reasons.size(); ++k)
        text += (k == 0 ? ": " : ", ") + plan.Reasons[k];
    return text;
}

}  // namespace vx
