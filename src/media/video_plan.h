#pragma once
// Whether a video track goes onto a disc as it is or is converted, and to what.
//
// A disc's decoder takes H.264 (High profile up to level 4.1), MPEG-2 or VC-1, 8-bit 4:2:0, at
// the sizes and frame rates of its list (see DiscPictureFormat), at a constant frame rate, with
// a key picture at least every second (a player seeks and starts chapters at key pictures). A
// track that breaks any of these is converted: to H.264 at the disc format nearest to it, the
// picture scaled into the disc's frame with its display aspect kept (black bars fill the rest),
// turned upright when the file says it is to be shown rotated, tone-mapped from HDR to BT.709.
//
// An Ultra HD disc also takes HEVC as it is: Main or Main 10 profile up to level 5.1 (High tier
// too), 3840x2160 or 1920x1080, progressive, at 23.976, 24, 25, 29.97, 50 or 59.94 frames/s,
// 4:2:0, SDR (BT.709), HDR10 (PQ, BT.2020) or HLG; a single-layer Dolby Vision stream with an
// HDR10 base keeps that base. HEVC a disc cannot carry is converted like any other video, to
// H.264 at an HD format, except what no conversion should silently flatten: 4:2:2 and 4:4:4,
// pictures larger than 3840x2160, and Dolby Vision without an HDR10 base or with an enhancement
// layer are refused by name (unless every video is to be converted).
//
// Target formats by frame rate (a variable rate counts as its nearest disc rate):
//   23.976, 24    1920x1080 progressive (1280x720 when the picture fits in it)
//   25, 29.97     1920x1080 coded as interlaced, each frame one whole picture, as a disc
//                 carries 25 and 30 frames/s at 1080 lines
//   50, 59.94     1280x720 progressive
// A picture of at most 1024x576 at 23.976, 25 or 29.97 stays standard definition: 720x480
// (23.976, 29.97) or 720x576 (25) with the sample aspect ratio of 4:3 or 16:9. Interlaced video
// at a disc's interlaced format stays interlaced; other interlaced video is deinterlaced first.

#include <string>
#include <vector>

namespace vx {

enum class VideoMode { automatic, copy, convert };

// What the file says of its video, and what a scan of its first packets shows.
struct SVideoSource {
    std::string Codec;       // "H.264", "HEVC", "VP9" ...
    bool DiscCodec = false;  // H.264, MPEG-2 or VC-1
    bool H264 = false;
    int Level = 0;               // H.264 level times 10, 0 when unknown
    int Width = 0, Height = 0;   // coded
    int SarNum = 1, SarDen = 1;  // sample aspect ratio (1:1 when unknown)
    int Rotation = 0;      // clockwise degrees the picture is turned when shown: 0, 90, 180, 270
    double FrameRate = 0;  // frames/s (the typical one when variable)
    bool Variable = false;
    double KeyInterval = 0;  // longest seconds between key pictures seen (or after the last)
    int BitDepth = 8;
    bool Chroma420 = true;
    enum Transfer { sdr, pq, hlg };
    Transfer Hdr = sdr;
    bool Interlaced = false;
    bool TopFieldFirst = true;
    // HEVC: general_profile_idc (1 Main, 2 Main 10, 4 range extensions), tier, and the chroma
    // format's name when it is not 4:2:0 ("4:2:2").
    bool Hevc = false;
    int HevcProfile = 0;
    bool HighTier = false;
    std::string Chroma = "4:2:0";
    // Dolby Vision, from the track's configuration record: a single layer over an HDR10 base,
    // a single layer with no base a non-Dolby display shows, or two layers.
    enum DolbyVision { noDolbyVision, overHdr10, withoutBase, dualLayer };
    DolbyVision Dovi = noDolbyVision;
};

struct SVideoPlan {
    bool Convert = false;
    // Why the video cannot go on a disc, not even converted, when it cannot: "4:2:2 (an Ultra
    // HD disc carries HEVC in 4:2:0)".
    std::string Refusal;
    // Why, shortest first: "not a disc format", "above level 4.1", "variable frame rate" ...
    std::vector<std::string> Reasons;
    // The coded picture, its rate (RateNum/RateDen frames/s) and how it is coded.
    int Width = 0, Height = 0;
    int RateNum = 0, RateDen = 1;
    bool FieldCoded = false;      // flagged interlaced: 1080i25 and 1080i29.97, 576i, 480i
    bool TrueInterlaced = false;  // the source's fields kept as fields
    bool Deinterlace = false;
    int SarNum = 1, SarDen = 1;
    // The picture inside the frame (the rest is black bars).
    int PictureWidth = 0, PictureHeight = 0;
    bool ToneMap = false;
    bool Hd() const { return Height >= 720; }
};

// The plan for a video track going onto an HD disc, or an Ultra HD disc when ultraHd. With
// VideoMode::copy nothing is converted (Convert stays false, Reasons say what a disc would
// refuse); with VideoMode::convert everything is.
SVideoPlan PlanVideo(const SVideoSource& source, VideoMode mode, bool ultraHd = false);

// Whether the video is HEVC at 3840x2160: what makes a disc an Ultra HD disc.
bool IsUltraHdVideo(const SVideoSource& source);

// Picture sizes and frame rates of a disc's video (frames per second; interlaced video counts
// its frames, not its fields).
bool DiscPictureFormat(int width, int height, double fps);

// "29.97", "23.976", "25": a frame rate as people write it.
std::string RateText(double fps);

// "HEVC 1080x1920 29.97 (variable), 10-bit HDR (PQ)": the video as it is shown (rotated).
std::string DescribeSource(const SVideoSource& source);
// "H.264 1920x1080i29.97, pillarboxed": what a conversion makes of it.
std::string DescribeTarget(const SVideoPlan& plan);
// The track's line: "HEVC 1080x1920 29.97 (variable) -> H.264 1920x1080i29.97, pillarboxed:
// not a disc format", or "H.264 1920x1080 23.976: kept".
std::string DescribeVideoPlan(const SVideoSource& source, const SVideoPlan& plan);

}  // namespace vx
