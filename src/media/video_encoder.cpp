/*
 * Converts one video stream to H.264 through libavcodec, libavfilter and libx264, handing every
 * coded packet to a sink. Open sets up the decoder and the encoder; Send then takes each input
 * packet, decodes it and builds the filter graph from the first picture with a time. The graph
 * deinterlaces, fixes the frame rate, rotates, optionally tone-maps HDR, scales, pads and tags the
 * colours. Every picture the graph yields is encoded at once. A null packet ends the stream: the
 * filter source is closed at the end of the last picture, then the encoder is flushed. Impl holds
 * the contexts and that end time, and pictures_ counts the pictures sent to the encoder.
 */
#include "media/video_encoder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include "media/av_util.h"

namespace vx {

namespace {

// Returns false so that callers can write return Fail(...) and leave with the error text set.
bool Fail(std::string& error, const std::string& what, int code) {
    error = what + ": " + AvError(code);
    return false;
}

// Key pictures a second apart at most: as many frames as a second holds, rounded up (24 at
// 23.976 frames/s, which a disc takes as a second's worth).
int KeyInterval(const SVideoPlan& plan) {
    // Integer ceiling of num / den: 24000/1001 gives 25000 / 1001 = 24, 25/1 gives 25, and
    // 30000/1001 gives 30.
    return (plan.RateNum + plan.RateDen - 1) / plan.RateDen;
}

// The colour names of the frame: BT.709 in HD, BT.601 (the 525- or 625-line kind) in SD.
struct SColours {
    // The names are the strings that the filters and x264 take; the av fields hold the same choice
    // as libavutil enums for the encoder context.
    const char* primaries;
    const char* transfer;
    const char* matrix;
    AVColorPrimaries avPrimaries;
    AVColorTransferCharacteristic avTransfer;
    AVColorSpace avMatrix;
};

SColours ColoursOf(const SVideoPlan& plan) {
    if (plan.Hd())
        return {"bt709", "bt709", "bt709", AVCOL_PRI_BT709, AVCOL_TRC_BT709, AVCOL_SPC_BT709};
    // 576-line SD uses BT.470BG primaries and matrix with the SMPTE 170M transfer; any other SD
    // height gets SMPTE 170M for all three.
    if (plan.Height == 576)
        return {"bt470bg",         "smpte170m",         "bt470bg",
                AVCOL_PRI_BT470BG, AVCOL_TRC_SMPTE170M, AVCOL_SPC_BT470BG};
    return {"smpte170m",         "smpte170m",         "smpte170m",
            AVCOL_PRI_SMPTE170M, AVCOL_TRC_SMPTE170M, AVCOL_SPC_SMPTE170M};
}

// The matrix of a picture's colours: the one it names, else the one players take for its size
// (BT.709 from 720 lines up, BT.601 below), in the scale filter's names.
const char* SourceMatrix(const AVFrame* picture) {
    switch (picture->colorspace) {
        case AVCOL_SPC_BT709:
            return "bt709";
        case AVCOL_SPC_BT470BG:
        case AVCOL_SPC_SMPTE170M:
            return "bt601";
        case AVCOL_SPC_FCC:
            return "fcc";
        case AVCOL_SPC_SMPTE240M:
            return "smpte240m";
        case AVCOL_SPC_BT2020_NCL:
        case AVCOL_SPC_BT2020_CL:
            return "bt2020";
        default:
            // An unspecified or unlisted matrix falls back by height: an untagged 1080-line source
            // reads as bt709, a 480-line one as bt601.
            return picture->height >= 720 ? "bt709" : "bt601";
    }
}

// The filters from the decoded picture to the encoder's, in libavfilter's graph syntax.
std::string FilterChain(const SVideoPlan& plan, const SVideoSource& source, const AVFrame* first) {
    std::string chain;
    auto add = [&](const std::string& filter) {
        if (!chain.empty())
            chain += ",";
        chain += filter;
    };
    char text[256];
    // send_frame gives one output picture per input picture, not one per field, so the rate is
    // left to the fps filter.
    if (plan.Deinterlace)
        add("yadif=mode=send_frame:parity=auto:deint=all");
    // Pictures repeated or left out at their times first, before the work on each picture.
    std::snprintf(text, sizeof text, "fps=fps=%d/%d:round=near", plan.RateNum, plan.RateDen);
    add(text);
    // Any rotation other than 90, 180 or 270 adds no filter.
    if (source.Rotation == 90)
        add("transpose=clock");
    else if (source.Rotation == 270)
        add("transpose=cclock");
    else if (source.Rotation == 180)
        add("hflip,vflip");
    if (plan.ToneMap) {
        // To linear light with diffuse white at 100 cd/m2, BT.709 primaries, then Mobius's
        // curve: linear up to half of SDR white (so that what SDR can show keeps its
        // brightness and colour), the highlights above compressed into the rest; then the
        // BT.709 transfer and matrix.
        add(std::string("zscale=tin=") +
            (source.Hdr == SVideoSource::hlg ? "arib-std-b67" : "smpte2084") +
            ":min=bt2020nc:pin=bt2020:rin=tv:t=linear:npl=100");
        // Tone mapping is done in planar 32-bit float RGB. The final format step returns to 8-bit
        // 4:2:0 before scaling.
        add("format=gbrpf32le");
        add("zscale=p=bt709");
        add("tonemap=tonemap=mobius:param=0.5:desat=0");
        add("zscale=t=bt709:m=bt709:r=tv");
        add("format=yuv420p");
    }
    const SColours colours = ColoursOf(plan);
    // Tone mapping ends in BT.709.
    std::snprintf(text, sizeof text,
                  "scale=w=%d:h=%d:flags=bicubic:in_color_matrix=%s:out_color_matrix=%s:"
                  "out_range=tv%s",
                  plan.PictureWidth, plan.PictureHeight,
                  plan.ToneMap ? "bt709" : SourceMatrix(first), plan.Hd() ? "bt709" : "bt601",
                  plan.TrueInterlaced ? ":interl=1" : "");
    add(text);
    // Centres the picture, rounding each offset down to an even number so that it lands on a 4:2:0
    // chroma sample. For example, 1440 wide in 1920 gives (480 / 4) * 2 = 240.
    const int x = 2 * ((plan.Width - plan.PictureWidth) / 4);
    const int y = 2 * ((plan.Height - plan.PictureHeight) / 4);
    std::snprintf(text, sizeof text, "pad=w=%d:h=%d:x=%d:y=%d:color=black", plan.Width, plan.Height,
                  x, y);
    add(text);
    std::snprintf(text, sizeof text, "setsar=%d/%d", plan.SarNum, plan.SarDen);
    add(text);
    // Tags the pictures with the same colour names that the encoder writes, so that the frames and
    // the stream agree.
    add(std::string("setparams=range=tv:color_primaries=") + colours.primaries +
        ":color_trc=" + colours.transfer + ":colorspace=" + colours.matrix);
    // Matches the encoder's pix_fmt set in Open, as the last step of the chain.
    add("format=yuv420p");
    return chain;
}

}  // namespace

// Forms the x264 option string. Key pictures are at most KeyInterval apart with min-keyint 1,
// there are 4 slices at 1080 lines and 1 otherwise, and the colour names come from ColoursOf.
// pic-struct is set for true interlacing, and fake-interlaced with pic-struct for field-coded
// progressive.
std::string X264Parameters(const SVideoPlan& plan) {
    const SColours colours = ColoursOf(plan);
    std::string params =
        "log=0:bluray-compat=1:b-pyramid=strict:nal-hrd=vbr:aud=1:8x8dct=1:ref=4:bframes=3:open-"
        "gop=0"
        ":keyint=" +
        std::to_string(KeyInterval(plan)) + ":min-keyint=1" +
        ":slices=" + std::to_string(plan.Height == 1080 ? 4 : 1) +
        ":colorprim=" + colours.primaries + ":transfer=" + colours.transfer +
        ":colormatrix=" + colours.matrix;
    if (plan.TrueInterlaced)
        params += ":pic-struct=1";
    else if (plan.FieldCoded)
        params += ":fake-interlaced=1:pic-struct=1";
    return params;
}

struct CVideoEncoder::Impl {
    SVideoPlan plan;
    SVideoSource source;
    // Not owned: the stream belongs to the caller's format context and must outlive the encoder.
    // The other pointers are freed by ~Impl.
    const AVStream* input = nullptr;
    AVCodecContext* decoder = nullptr;
    AVCodecContext* encoder = nullptr;
    AVFilterGraph* graph = nullptr;
    AVFilterContext* in = nullptr;
    AVFilterContext* out = nullptr;
    // Where the last picture decoded ends (input time base): the filters repeat it up to there,
    // so that the converted video lasts as long as the file's.
    int64_t end = AV_NOPTS_VALUE;

    // Each free call takes the pointer's address and nulls it, and works on members that are still
    // null after a failed Open.
    ~Impl() {
        avfilter_graph_free(&graph);
        avcodec_free_context(&decoder);
        avcodec_free_context(&encoder);
    }

    // The graph is made for the first decoded picture: its size and format are the decoder's
    // own, which the file's description may not name.
    bool MakeGraph(const AVFrame* first, std::string& error) {
        graph = avfilter_graph_alloc();
        if (!graph) {
            error = "out of memory";
            return false;
        }
        const AVRational base = input->time_base;
        AVRational sar = first->sample_aspect_ratio;
        // An unknown aspect ratio (0/0 or negative) is passed on as square pixels.
        if (sar.num <= 0 || sar.den <= 0)
            sar = AVRational{1, 1};
        char args[256];
        std::snprintf(
            args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d",
            first->width, first->height, first->format, base.num, base.den, sar.num, sar.den);
        int code = avfilter_graph_create_filter(&in, avfilter_get_by_name("buffer"), "in", args,
                                                nullptr, graph);
        if (code < 0)
            return Fail(error, "the video filters could not be set up", code);
        code = avfilter_graph_create_filter(&out, avfilter_get_by_name("buffersink"), "out",
                                            nullptr, nullptr, graph);
        if (code < 0)
            return Fail(error, "the video filters could not be set up", code);
        AVFilterInOut* outputs = avfilter_inout_alloc();
        AVFilterInOut* inputs = avfilter_inout_alloc();
        if (!outputs || !inputs) {
            avfilter_inout_free(&outputs);
            avfilter_inout_free(&inputs);
            error = "out of memory";
            return false;
        }
        // As libavfilter's graph parser expects, "in" names the buffer source's open output that
        // feeds the chain's first filter, and "out" names the sink that takes the chain's last
        // one.
        outputs->name = av_strdup("in");
        outputs->filter_ctx = in;
        inputs->name = av_strdup("out");
        inputs->filter_ctx = out;
        const std::string chain = FilterChain(plan, source, first);
        code = avfilter_graph_parse_ptr(graph, chain.c_str(), &inputs, &outputs, nullptr);
        avfilter_inout_free(&outputs);
        avfilter_inout_free(&inputs);
        // Configuring checks that the formats along the whole chain can be negotiated; the error
        // then quotes the chain so that it can be reproduced.
        if (code >= 0)
            code = avfilter_graph_config(graph, nullptr);
        if (code < 0)
            return Fail(error, "the video filters (" + chain + ") could not be set up", code);
        return true;
    }

    bool Encode(AVFrame* frame, const PacketSink& sink, std::string& error, int64_t& pictures) {
        if (frame) {
            // Clearing the decoder's picture type lets x264 choose key pictures by its own
            // settings rather than copying the source's.
            frame->pict_type = AV_PICTURE_TYPE_NONE;
            ++pictures;
        }
        // A null frame puts the encoder into flush mode, and only real frames are counted.
        int code = avcodec_send_frame(encoder, frame);
        if (code < 0)
            return Fail(error, "encoding failed", code);
        PacketHolder packet;
        while ((code = avcodec_receive_packet(encoder, packet.packet)) >= 0) {
            const bool ok = sink(packet.packet, error);
            // The packet is unreferenced as soon as the sink returns, so a sink must take its own
            // reference to anything it keeps.
            av_packet_unref(packet.packet);
            if (!ok)
                return false;
        }
        // EAGAIN (more input wanted) and EOF (flush finished) both mean every packet ready has
        // been handed on.
        if (code != AVERROR(EAGAIN) && code != AVERROR_EOF)
            return Fail(error, "encoding failed", code);
        return true;
    }

    // Every picture the filters have ready goes to the encoder.
    bool Drain(const PacketSink& sink, std::string& error, int64_t& pictures) {
        FrameHolder filtered;
        int code;
        // Loops until the sink wants more input (EAGAIN) or has been closed and emptied (EOF).
        while ((code = av_buffersink_get_frame(out, filtered.frame)) >= 0) {
            const bool ok = Encode(filtered.frame, sink, error, pictures);
            av_frame_unref(filtered.frame);
            if (!ok)
                return false;
        }
        if (code != AVERROR(EAGAIN) && code != AVERROR_EOF)
            return Fail(error, "the video filters failed", code);
        return true;
    }
};

CVideoEncoder::CVideoEncoder() : impl_(std::make_unique<Impl>()) {}
CVideoEncoder::~CVideoEncoder() = default;

const AVCodecContext* CVideoEncoder::Encoder() const {
    return impl_->encoder;
}

bool CVideoEncoder::Open(const AVStream* input, const SVideoPlan& plan, const SVideoSource& source,
                         const SVideoEncoding& encoding, std::string& error) {
    Impl& m = *impl_;
    m.plan = plan;
    m.source = source;
    m.input = input;
    const AVCodec* decoder = avcodec_find_decoder(input->codecpar->codec_id);
    if (!decoder) {
        error = "libavcodec has no decoder for " + source.Codec + ".";
        return false;
    }
    m.decoder = avcodec_alloc_context3(decoder);
    if (!m.decoder) {
        error = "out of memory";
        return false;
    }
    int code = avcodec_parameters_to_context(m.decoder, input->codecpar);
    if (code >= 0) {
        // The packet time base lets the decoder work out best_effort_timestamp in the stream's own
        // units.
        m.decoder->pkt_timebase = input->time_base;
        m.decoder->thread_count = 0;  // as many as the machine has
        code = avcodec_open2(m.decoder, decoder, nullptr);
    }
    if (code < 0)
        return Fail(error, "the decoder could not be opened", code);

    const AVCodec* x264 = avcodec_find_encoder_by_name("libx264");
    if (!x264) {
        error = "libavcodec was built without libx264, which converts video to H.264.";
        return false;
    }
    m.encoder = avcodec_alloc_context3(x264);
    if (!m.encoder) {
        error = "out of memory";
        return false;
    }
    AVCodecContext* e = m.encoder;
    const SColours colours = ColoursOf(plan);
    e->width = plan.Width;
    e->height = plan.Height;
    e->pix_fmt = AV_PIX_FMT_YUV420P;
    e->framerate = AVRational{plan.RateNum, plan.RateDen};
    // The time base is one picture, so consecutive pictures from the fps filter differ by 1 in
    // pts.
    e->time_base = AVRational{plan.RateDen, plan.RateNum};
    e->sample_aspect_ratio = AVRational{plan.SarNum, plan.SarDen};
    e->gop_size = KeyInterval(plan);
    // Level 4.1 with a 40 Mbit/s peak rate and a 30 Mbit buffer, which are the limits the rate
    // control keeps.
    e->level = 41;
    e->rc_max_rate = 40000000;
    e->rc_buffer_size = 30000000;
    e->color_primaries = colours.avPrimaries;
    e->color_trc = colours.avTransfer;
    e->colorspace = colours.avMatrix;
    e->color_range = AVCOL_RANGE_MPEG;
    e->thread_count = 0;
    if (plan.TrueInterlaced) {
        e->field_order = source.TopFieldFirst ? AV_FIELD_TT : AV_FIELD_BB;
        e->flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
    }
    if ((code = av_opt_set(e->priv_data, "preset", encoding.Preset.c_str(), 0)) < 0)
        return Fail(error, "x264 has no preset \"" + encoding.Preset + "\"", code);
    av_opt_set(e->priv_data, "profile", "high", 0);
    // A bit rate selects average-rate coding, where passes 1 and 2 share the stats file at
    // StatsPath. Otherwise constant-quality coding at Quality is used.
    if (encoding.Bitrate > 0) {
        e->bit_rate = encoding.Bitrate;
        if (encoding.Pass == 1)
            e->flags |= AV_CODEC_FLAG_PASS1;
        else if (encoding.Pass == 2)
            e->flags |= AV_CODEC_FLAG_PASS2;
        if (encoding.Pass != 0)
            av_opt_set(e->priv_data, "stats", encoding.StatsPath.c_str(), 0);
    } else {
        av_opt_set_double(e->priv_data, "crf", encoding.Quality, 0);
    }
    av_opt_set(e->priv_data, "x264-params", X264Parameters(plan).c_str(), 0);
    code = avcodec_open2(e, x264, nullptr);
    if (code < 0)
        return Fail(error, "libx264 could not be opened", code);
    return true;
}

bool CVideoEncoder::Send(const AVPacket* packet, const PacketSink& sink, std::string& error) {
    Impl& m = *impl_;
    int code = avcodec_send_packet(m.decoder, packet);
    // A damaged packet is skipped as a player would.
    if (code < 0 && code != AVERROR_EOF && code != AVERROR_INVALIDDATA)
        return Fail(error, "decoding failed", code);
    FrameHolder decoded;
    while ((code = avcodec_receive_frame(m.decoder, decoded.frame)) >= 0) {
        // best_effort_timestamp is used in place of the pts, and pictures left with no time at all
        // are dropped before they reach the filters.
        decoded.frame->pts = decoded.frame->best_effort_timestamp;
        if (decoded.frame->pts == AV_NOPTS_VALUE) {
            av_frame_unref(decoded.frame);
            continue;
        }
        // The graph is built for the first picture with a time. If none ever arrives, the end of
        // stream only flushes the encoder.
        if (!m.graph && !m.MakeGraph(decoded.frame, error))
            return false;
        int64_t duration = decoded.frame->pkt_duration;
        if (duration <= 0 && m.source.FrameRate > 0)
            duration = av_rescale_q(1, av_d2q(1 / m.source.FrameRate, 1001000), m.input->time_base);
        // end starts at AV_NOPTS_VALUE, the smallest int64_t, so the first picture always raises
        // it. Every duration counts as at least one tick.
        m.end = std::max(m.end, decoded.frame->pts + std::max<int64_t>(duration, 1));
        code = av_buffersrc_add_frame_flags(m.in, decoded.frame, 0);
        av_frame_unref(decoded.frame);
        if (code < 0)
            return Fail(error, "the video filters failed", code);
        // Pictures are drained after every input picture so that the graph never holds more than
        // it needs.
        if (!m.Drain(sink, error, pictures_))
            return false;
    }
    // Data that cannot be decoded reported when receiving is also skipped.
    if (code == AVERROR_INVALIDDATA)
        return true;
    if (code != AVERROR(EAGAIN) && code != AVERROR_EOF)
        return Fail(error, "decoding failed", code);
    if (packet)
        return true;
    // The end: the filters' last pictures, then what the encoder holds.
    if (m.graph) {
        // Closing the source at end lets the fps filter repeat the last picture up to that time;
        // PUSH makes the graph pass on its last pictures straight away.
        code = av_buffersrc_close(m.in, m.end, AV_BUFFERSRC_FLAG_PUSH);
        if (code < 0)
            return Fail(error, "the video filters failed", code);
        if (!m.Drain(sink, error, pictures_))
            return false;
    }
    return m.Encode(nullptr, sink, error, pictures_);
}

}  // namespace vx
