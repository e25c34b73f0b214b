#pragma once
// Small helpers the media folder's users of FFmpeg's libraries share: the text of an error
// code, and packets and frames owned by a scope.

#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
}

namespace vx {

// libavutil's description of an error code ("Invalid data found when processing input").
inline std::string AvError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

struct PacketHolder {
    AVPacket* packet = av_packet_alloc();
    PacketHolder() = default;
    PacketHolder(const PacketHolder&) = delete;
    PacketHolder& operator=(const PacketHolder&) = delete;
    ~PacketHolder() { av_packet_free(&packet); }
};

struct FrameHolder {
    AVFrame* frame = av_frame_alloc();
    FrameHolder() = default;
    FrameHolder(const FrameHolder&) = delete;
    FrameHolder& operator=(const FrameHolder&) = delete;
    ~FrameHolder() { av_frame_free(&frame); }
};

}  // namespace vx
