#pragma once
// Video converted to a disc's H.264: decoded by libavcodec, brought to the disc's frame by
// libavfilter (turned upright, deinterlaced, tone-mapped, scaled with black bars, brought to a
// constant disc rate by repeating or leaving out pictures at their times, so that the sound
// stays with the picture), and encoded by libx264 under the rules a disc's decoder relies on:
// High profile at level 4.1, a video buffer of 30,000 kbit filled at 40,000 kbit/s at most with
// its timing in the stream (NAL HRD, buffering period and picture timing SEI), a key picture at
// least every second, strict B-pyramid, access unit delimiters, 4 slices a picture at 1080
// lines, BT.709 colours in HD and BT.601 in SD, the sample aspect ratio of the frame.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "media/video_plan.h"

struct AVStream;
struct AVPacket;
struct AVCodecContext;

namespace vx {

struct SVideoEncoding {
    // x264's constant quality (CRF, 0-51: lower is better), held under the disc's rate cap.
    double Quality = 18;
    // x264's preset: "ultrafast" ... "medium" ... "veryslow" (speed against size).
    std::string Preset = "medium";
    // An average rate (bit/s) in place of the constant quality, reached in two passes over the
    // video: the first (Pass 1) writes x264's statistics to StatsPath, the second (Pass 2)
    // spends the bits by them. 0: constant quality, one pass.
    int64_t Bitrate = 0;
    int Pass = 0;
    std::string StatsPath;
};

// The x264 settings of a plan, as x264's own option list (key=value:key=value).
std::string X264Parameters(const SVideoPlan& plan);

class CVideoEncoder {
public:
    CVideoEncoder();
    ~CVideoEncoder();
    CVideoEncoder(const CVideoEncoder&) = delete;
    CVideoEncoder& operator=(const CVideoEncoder&) = delete;

    // Opens the decoder of input and the encoder of plan: false with the reason in error.
    bool Open(const AVStream* input, const SVideoPlan& plan, const SVideoSource& source,
              const SVideoEncoding& encoding, std::string& error);
    // The encoder (its time base is that of the packets given to the sink).
    const AVCodecContext* Encoder() const;

    // Takes one packet of the input (nullptr at the end, which drains everything) and hands
    // each encoded packet to sink, whose false return stops with what it said in error.
    using PacketSink = std::function<bool(AVPacket* packet, std::string& error)>;
    bool Send(const AVPacket* packet, const PacketSink& sink, std::string& error);

    // Pictures encoded so far.
    int64_t Pictures() const { return pictures_; }

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    int64_t pictures_ = 0;
};

}  // namespace vx
