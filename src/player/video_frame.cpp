#include "player/video_frame.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstring>

#include "graphics/colour_matrix.h"
#include "libav/log.h"

namespace vx {

namespace {

std::string AvError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

struct FormatCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct CodecCloser {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct ScaleFree {
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};

}  // namespace

struct CVideoFrames::Decoder {
    std::string file;
    std::unique_ptr<AVFormatContext, FormatCloser> format;
    std::unique_ptr<AVCodecContext, CodecCloser> codec;
    int stream = -1;
    std::unique_ptr<AVFrame, FrameFree> frame{av_frame_alloc()};
    std::unique_ptr<AVFrame, FrameFree> shown{av_frame_alloc()};
    std::unique_ptr<AVPacket, PacketFree> packet{av_packet_alloc()};
    std::unique_ptr<SwsContext, ScaleFree> scale;
    // The presentation time of the picture in shown (-1: none), and whether the stream has
    // been decoded to its end.
    int64_t shownPts = -1;
    bool pending = false;  // frame holds a decoded picture not shown yet
    bool atEnd = false;

    // After a seek: nothing decoded, nothing shown.
    void Restart() {
        avcodec_flush_buffers(codec.get());
        av_frame_unref(shown.get());
        av_frame_unref(frame.get());
        shownPts = -1;
        pending = false;
        atEnd = false;
    }
};

CVideoFrames::CVideoFrames() = default;
CVideoFrames::~CVideoFrames() = default;

bool CVideoFrames::OpenFile(const std::string& file) {
    if (decoder_ && decoder_->file == file)
        return true;
    decoder_.reset();
    auto decoder = std::make_unique<Decoder>();
    decoder->file = file;
    if (!decoder->frame || !decoder->shown || !decoder->packet) {
        error_ = "out of memory";
        return false;
    }
    RouteFfmpegLog();
    AVFormatContext* format = nullptr;
    if (const int code = avformat_open_input(&format, file.c_str(), nullptr, nullptr); code < 0) {
        error_ = file + ": " + AvError(code);
        return false;
    }
    decoder->format.reset(format);
    // A stream file's program table names its video's coding, and the decoder reads the rest
    // from the stream itself: the analysis, which decodes pictures of every file it opens, is
    // for other files.
    bool named = false;
    if (std::strcmp(format->iformat->name, "mpegts") == 0)
        for (unsigned i = 0; i < format->nb_streams; ++i)
            named = named || (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
                              format->streams[i]->codecpar->codec_id != AV_CODEC_ID_NONE);
    if (const int code = named ? 0 : avformat_find_stream_info(format, nullptr); code < 0) {
        error_ = file + ": " + AvError(code);
        return false;
    }
    const AVCodec* codec = nullptr;
    decoder->stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (decoder->stream < 0 || codec == nullptr) {
        error_ = file + ": no video that libavcodec decodes";
        return false;
    }
    decoder->codec.reset(avcodec_alloc_context3(codec));
    // Two threads: a 1080p picture a frame in real time on a small machine.
    if (decoder->codec)
        decoder->codec->thread_count = 2;
    if (!decoder->codec ||
        avcodec_parameters_to_context(decoder->codec.get(),
                                      format->streams[decoder->stream]->codecpar) < 0 ||
        avcodec_open2(decoder->codec.get(), codec, nullptr) < 0) {
        error_ = file + ": the video decoder does not open";
        return false;
    }
    for (unsigned i = 0; i < format->nb_streams; ++i)
        if (int(i) != decoder->stream)
            format->streams[i]->discard = AVDISCARD_ALL;
    decoder_ = std::move(decoder);
    return true;
}

bool CVideoFrames::Decode(Decoder& d) {
    bool draining = false;
    while (true) {
        int code = avcodec_receive_frame(d.codec.get(), d.frame.get());
        if (code == 0) {
            d.pending = true;
            return true;
        }
        if (code == AVERROR_EOF) {
            d.atEnd = true;
            return false;
        }
        if (code != AVERROR(EAGAIN)) {
            error_ = d.file + ": " + AvError(code);
            return false;
        }
        if (draining)
            return false;
        code = av_read_frame(d.format.get(), d.packet.get());
        if (code < 0) {
            avcodec_send_packet(d.codec.get(), nullptr);
            draining = true;
            continue;
        }
        if (d.packet->stream_index == d.stream)
            avcodec_send_packet(d.codec.get(), d.packet.get());
        av_packet_unref(d.packet.get());
    }
}

bool CVideoFrames::OpenAt(const std::string& file, int64_t pts, int64_t& target) {
    error_.clear();
    if (!OpenFile(file))
        return false;
    const AVStream* stream = decoder_->format->streams[decoder_->stream];
    target = av_rescale_q(pts, AVRational{1, 90000}, stream->time_base);
    return true;
}

CBitmap CVideoFrames::FrameAt(const std::string& file, int64_t pts) {
    int64_t target = 0;
    if (!OpenAt(file, pts, target))
        return {};
    Decoder& d = *decoder_;
    AVStream* stream = d.format->streams[d.stream];

    // Going back, or far ahead, starts again before the time, at a key picture: a stream whose
    // key pictures lie further apart than the first try is sought further back. Close ahead
    // decodes on from the last picture.
    const int64_t second = av_rescale_q(90000, AVRational{1, 90000}, stream->time_base);
    if (d.shownPts < 0 || target < d.shownPts || target - d.shownPts > 2 * second || d.atEnd) {
        for (const int64_t back : {1, 4, 16, 64, 0}) {
            if (back > 0)
                av_seek_frame(d.format.get(), d.stream, target - back * second,
                              AVSEEK_FLAG_BACKWARD);
            else
                av_seek_frame(d.format.get(), -1, 0, AVSEEK_FLAG_BYTE);  // the file's start
            d.Restart();
            if (!Decode(d) || d.frame->key_frame != 0)
                break;
        }
    }
    while (d.pending || Decode(d)) {
        // A picture presented after the time waits for a later call (a decoder gives each
        // picture once); the first picture of all stands for the times before it.
        const int64_t framePts = d.frame->best_effort_timestamp;
        if (framePts != AV_NOPTS_VALUE && framePts > target && d.shownPts >= 0)
            break;
        av_frame_unref(d.shown.get());
        av_frame_move_ref(d.shown.get(), d.frame.get());
        d.pending = false;
        d.shownPts = framePts == AV_NOPTS_VALUE ? std::max<int64_t>(d.shownPts, 0) : framePts;
    }

    return ShownPicture(file);
}

CBitmap CVideoFrames::KeyPictureAfter(const std::string& file, int64_t pts, int largestWidth,
                                      int largestHeight) {
    int64_t target = 0;
    if (!OpenAt(file, pts, target))
        return {};
    Decoder& d = *decoder_;
    av_seek_frame(d.format.get(), d.stream, target, 0);
    d.Restart();
    // Packets before the first key packet belong to pictures that need earlier ones.
    bool started = false;
    while (true) {
        const int code = avcodec_receive_frame(d.codec.get(), d.frame.get());
        if (code == 0)
            break;
        if (code != AVERROR(EAGAIN)) {
            error_ = file + ": no key picture at or after that time";
            return {};
        }
        if (av_read_frame(d.format.get(), d.packet.get()) < 0) {
            avcodec_send_packet(d.codec.get(), nullptr);
            continue;
        }
        started = started ||
                  (d.packet->stream_index == d.stream && (d.packet->flags & AV_PKT_FLAG_KEY) != 0 &&
                   (d.packet->pts == AV_NOPTS_VALUE || d.packet->pts >= target));
        if (started && d.packet->stream_index == d.stream) {
            // The key picture alone: the end of the stream after it has the decoder give it
            // at once, instead of decoding the pictures its threads and reordering wait for.
            avcodec_send_packet(d.codec.get(), d.packet.get());
            avcodec_send_packet(d.codec.get(), nullptr);
        }
        av_packet_unref(d.packet.get());
    }
    av_frame_move_ref(d.shown.get(), d.frame.get());
    // The next FrameAt starts afresh.
    d.shownPts = -1;
    d.atEnd = true;
    return ShownPicture(file, largestWidth, largestHeight);
}

CBitmap CVideoFrames::ShownPicture(const std::string& file, int largestWidth, int largestHeight) {
    Decoder& d = *decoder_;
    const AVFrame* picture = d.shown.get();
    if (picture->width <= 0 || picture->height <= 0) {
        if (error_.empty())
            error_ = file + ": no picture at that time";
        return {};
    }
    int width = picture->width, height = picture->height;
    if (largestWidth > 0 && largestHeight > 0 && (width > largestWidth || height > largestHeight)) {
        const double shrink =
            std::min(double(largestWidth) / width, double(largestHeight) / height);
        width = std::max(1, int(width * shrink + 0.5));
        height = std::max(1, int(height * shrink + 0.5));
    }
    CBitmap bitmap;
    if (!bitmap.Create(width, height, PixelFormat::kArgb32)) {
        error_ = "out of memory";
        return {};
    }
    const int scaling = width == picture->width && height == picture->height ? SWS_POINT : SWS_AREA;
    d.scale.reset(sws_getCachedContext(d.scale.release(), picture->width, picture->height,
                                       AVPixelFormat(picture->format), width, height,
                                       AV_PIX_FMT_BGRA, scaling, nullptr, nullptr, nullptr));
    if (!d.scale) {
        error_ = file + ": the picture's format cannot be converted";
        return {};
    }
    // Studio-range Y'CbCr by the matrix players use for a picture of this height; an Ultra HD
    // disc's BT.2020 video by its own (shown as it is coded, without tone mapping).
    const int matrix = picture->colorspace == AVCOL_SPC_BT2020_NCL               ? SWS_CS_BT2020
                       : MatrixForVideo(picture->height) == ColourMatrix::kBt709 ? SWS_CS_ITU709
                                                                                 : SWS_CS_ITU601;
    sws_setColorspaceDetails(d.scale.get(), sws_getCoefficients(matrix), 0,
                             sws_getCoefficients(matrix), 1, 0, 1 << 16, 1 << 16);
    uint8_t* planes[4] = {bitmap.Row(0), nullptr, nullptr, nullptr};
    int strides[4] = {int(bitmap.Stride()), 0, 0, 0};
    sws_scale(d.scale.get(), picture->data, picture->linesize, 0, picture->height, planes, strides);
    return bitmap;
}

std::function<CBitmap(const std::string& file, int64_t pts)> NewKeyPictureReader(
    int largestWidth, int largestHeight) {
    auto frames = std::make_shared<CVideoFrames>();
    return [frames, largestWidth, largestHeight](const std::string& file, int64_t pts) {
        return frames->KeyPictureAfter(file, pts, largestWidth, largestHeight);
    };
}

}  // namespace vx
