#include "media/container.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/display.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
}

#include "foundation/file.h"
#include "media/av_util.h"
#include "media/text_subtitles.h"

namespace vx {

namespace {

// A NAL unit of an Annex B access unit: its bytes (without the start code in front and the
// zero bytes before the next start code) and its type.
struct SNalUnit {
    size_t from, to;
    int type;
};

// Where the next start code (00 00 01) that begins at or after from is, or size. The 01 byte
// is looked for first: it is rare in coded data, and memchr passes over the rest quickly.
size_t NextStartCode(const uint8_t* data, size_t size, size_t from) {
    for (size_t at = from + 2; at < size;) {
        const auto* one = static_cast<const uint8_t*>(std::memchr(data + at, 1, size - at));
        if (one == nullptr)
            return size;
        at = size_t(one - data);
        if (data[at - 1] == 0 && data[at - 2] == 0)
            return at - 2;
        ++at;
    }
    return size;
}

// The NAL units of an access unit in the order a disc's decoder expects: the sequence and
// picture parameter sets first (which the length-prefixed form keeps apart and the conversion
// puts in front of the IDR picture, behind its SEI), then the other NAL units in their order;
// access unit delimiters are left out (the caller writes its own).
std::vector<SNalUnit> DiscNalOrder(const uint8_t* data, size_t size) {
    std::vector<SNalUnit> nals;
    for (size_t at = NextStartCode(data, size, 0); at < size;) {
        const size_t from = at + 3;
        const size_t to = NextStartCode(data, size, from);
        size_t end = to;
        while (end > from && data[end - 1] == 0) --end;  // the next start code's zero byte
        if (end > from)
            nals.push_back({from, end, data[from] & 0x1F});
        at = to;
    }
    std::stable_partition(nals.begin(), nals.end(), [](const SNalUnit& n) { return n.type == 7; });
    std::stable_partition(
        std::find_if(nals.begin(), nals.end(), [](const SNalUnit& n) { return n.type != 7; }),
        nals.end(), [](const SNalUnit& n) { return n.type == 8; });
    nals.erase(
        std::remove_if(nals.begin(), nals.end(), [](const SNalUnit& n) { return n.type == 9; }),
        nals.end());
    return nals;
}

}  // namespace

std::vector<uint8_t> DiscAccessUnit(const uint8_t* data, size_t size) {
    static const uint8_t kStart[] = {0, 0, 0, 1};
    static const uint8_t kDelimiter[] = {9, 0xF0};
    const std::vector<SNalUnit> nals = DiscNalOrder(data, size);
    size_t total = sizeof kStart + sizeof kDelimiter;
    for (const SNalUnit& n : nals) total += sizeof kStart + (n.to - n.from);
    std::vector<uint8_t> out;
    out.reserve(total);
    auto append = [&](const uint8_t* from, size_t count) {
        out.insert(out.end(), kStart, kStart + sizeof kStart);
        out.insert(out.end(), from, from + count);
    };
    append(kDelimiter, sizeof kDelimiter);
    for (const SNalUnit& n : nals) append(data + n.from, n.to - n.from);
    return out;
}

namespace {

constexpr AVRational kClock90k{1, 90000};
constexpr AVRational kMilliseconds{1, 1000};

std::string Lower(std::string text) {
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// RAII holders of libav objects.
struct InputFile {
    AVFormatContext* context = nullptr;
    ~InputFile() { avformat_close_input(&context); }
};
struct OutputFile {
    AVFormatContext* context = nullptr;
    ~OutputFile() {
        if (context) {
            if (context->pb)
                avio_closep(&context->pb);
            avformat_free_context(context);
        }
    }
};

std::string LanguageOf(const AVStream* stream) {
    const AVDictionaryEntry* entry = av_dict_get(stream->metadata, "language", nullptr, 0);
    if (!entry || std::strlen(entry->value) != 3 || Lower(entry->value) == "und")
        return {};
    return Lower(entry->value);
}

double FrameRateOf(const AVStream* stream) {
    AVRational rate = stream->avg_frame_rate.num ? stream->avg_frame_rate : stream->r_frame_rate;
    return rate.den && rate.num ? av_q2d(rate) : 0;
}

bool Near(double a, double b) {
    return std::fabs(a - b) < 0.01;
}

// The graphics streams' frame-rate code of a video frame rate (0 for none of a disc's).
uint8_t FrameRateCode(double fps) {
    if (Near(fps, 24000.0 / 1001))
        return 1;
    if (Near(fps, 24))
        return 2;
    if (Near(fps, 25))
        return 3;
    if (Near(fps, 30000.0 / 1001))
        return 4;
    if (Near(fps, 50))
        return 6;
    if (Near(fps, 60000.0 / 1001))
        return 7;
    return 0;
}

const char* kDiscVideo =
    "a disc carries H.264 (up to level 4.1), MPEG-2 or VC-1 video at 1920x1080 or 1440x1080 "
    "(23.976, 24, 25 or 29.97 frames/s), 1280x720 (23.976, 24, 50 or 59.94), 720x480 (29.97 or "
    "23.976) or 720x576 (25)";
const char* kNoReencode =
    "; re-encoding video is out of vexilla's scope: convert it to such a format first";

std::string CodecText(AVCodecID id) {
    const AVCodecDescriptor* d = avcodec_descriptor_get(id);
    return d ? d->name : "unknown";
}

std::string VideoText(const AVStream* stream) {
    const AVCodecParameters* p = stream->codecpar;
    std::string text = p->codec_id == AV_CODEC_ID_HEVC   ? "HEVC"
                       : p->codec_id == AV_CODEC_ID_H264 ? "H.264"
                                                         : CodecText(p->codec_id);
    text += " " + std::to_string(p->width) + "x" + std::to_string(p->height) + " at " +
            RateText(FrameRateOf(stream)) + " frames/s";
    if (p->codec_id == AV_CODEC_ID_H264 && p->level > 0)
        text += ", level " + std::to_string(p->level / 10) + "." + std::to_string(p->level % 10);
    return text;
}

// The name people know a video format by.
std::string VideoCodecName(AVCodecID id) {
    switch (id) {
        case AV_CODEC_ID_H264:
            return "H.264";
        case AV_CODEC_ID_HEVC:
            return "HEVC";
        case AV_CODEC_ID_MPEG2VIDEO:
            return "MPEG-2";
        case AV_CODEC_ID_VC1:
            return "VC-1";
        case AV_CODEC_ID_MPEG4:
            return "MPEG-4 Part 2";
        default: {
            std::string name = CodecText(id);
            for (char& c : name) c = char(std::toupper(static_cast<unsigned char>(c)));
            return name;
        }
    }
}

// Opens a file for reading as the conversion reads it.
int OpenInput(const std::string& path, const SContainerOptions& options, InputFile& in) {
    AVDictionary* settings = nullptr;
    // Every program map a transport stream has in the part read, as ffmpeg's own tools read
    // them: a track named only in a later one is found with the others.
    av_dict_set_int(&settings, "scan_all_pmts", 1, 0);
    if (options.ProbeSize > 0) {
        av_dict_set_int(&settings, "probesize", options.ProbeSize, 0);
        av_dict_set_int(&settings, "skip_estimate_duration_from_pts", 1, 0);
    }
    const int code = avformat_open_input(&in.context, path.c_str(), nullptr, &settings);
    av_dict_free(&settings);
    return code;
}

// What the first packets of a video track show that its description does not: whether its
// pictures come at a steady rate, and how far apart its key pictures are.
struct SVideoScan {
    double TypicalRate = 0;  // frames/s of the usual step between pictures
    bool Variable = false;
    double KeyInterval = 0;  // seconds
};

// How much of a video is read for the scan: enough to see a few groups of pictures.
constexpr double kScanSeconds = 30;
constexpr int kScanPictures = 3000;

void ScanTimes(std::vector<std::pair<int64_t, bool>> times, AVRational base, SVideoScan& scan) {
    if (times.size() < 2)
        return;
    std::sort(times.begin(), times.end());
    std::vector<int64_t> steps;
    for (size_t k = 1; k < times.size(); ++k)
        if (times[k].first > times[k - 1].first)
            steps.push_back(times[k].first - times[k - 1].first);
    if (steps.empty())
        return;
    std::vector<int64_t> sorted = steps;
    std::nth_element(sorted.begin(), sorted.begin() + ptrdiff_t(sorted.size() / 2), sorted.end());
    const double median = double(sorted[sorted.size() / 2]);
    // Time stamps in whole milliseconds step 33, 34, 33 ... at 29.97 frames/s: a tick of
    // rounding, or a tenth of a step, is steady.
    const double tolerance = std::max(1.5, median / 10);
    double steady = 0;
    int steadyCount = 0;
    for (int64_t step : steps) {
        if (std::fabs(double(step) - median) > tolerance) {
            scan.Variable = true;
        } else {
            steady += double(step);
            ++steadyCount;
        }
    }
    const double step = steadyCount ? steady / steadyCount : median;
    scan.TypicalRate = 1 / (step * av_q2d(base));
    // Between key pictures, and from the last one to the end of what was read.
    int64_t lastKey = -1, longest = 0;
    for (const auto& [pts, key] : times) {
        if (!key)
            continue;
        if (lastKey >= 0)
            longest = std::max(longest, pts - lastKey);
        lastKey = pts;
    }
    const int64_t end = times.back().first + int64_t(std::llround(step));
    longest = std::max(longest, end - (lastKey >= 0 ? lastKey : times.front().first));
    scan.KeyInterval = double(longest) * av_q2d(base);
}

// Reads the first packets of the video track (a file of its own, so that the conversion still
// starts at the beginning): false when the file cannot be read again.
bool ScanVideo(const std::string& path, const SContainerOptions& options, int index,
               SVideoScan& scan) {
    InputFile in;
    if (OpenInput(path, options, in) < 0 || avformat_find_stream_info(in.context, nullptr) < 0 ||
        index >= int(in.context->nb_streams))
        return false;
    const AVStream* s = in.context->streams[index];
    for (unsigned k = 0; k < in.context->nb_streams; ++k)
        if (int(k) != index)
            in.context->streams[k]->discard = AVDISCARD_ALL;
    std::vector<std::pair<int64_t, bool>> times;
    AVPacket* packet = av_packet_alloc();
    if (!packet)
        return false;
    int64_t first = AV_NOPTS_VALUE;
    while (int(times.size()) < kScanPictures && av_read_frame(in.context, packet) >= 0) {
        if (packet->stream_index == index && packet->pts != AV_NOPTS_VALUE) {
            if (first == AV_NOPTS_VALUE)
                first = packet->pts;
            times.emplace_back(packet->pts, (packet->flags & AV_PKT_FLAG_KEY) != 0);
            if (double(packet->pts - first) * av_q2d(s->time_base) > kScanSeconds) {
                av_packet_unref(packet);
                break;
            }
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    ScanTimes(std::move(times), s->time_base, scan);
    return true;
}

// Clockwise degrees a picture is turned when shown, from the stream's display matrix.
int RotationOf(const AVStream* s) {
    size_t size = 0;
    const uint8_t* matrix = av_stream_get_side_data(s, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (!matrix || size < 9 * sizeof(int32_t))
        return 0;
    const double counterclockwise =
        av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
    if (std::isnan(counterclockwise))
        return 0;
    const int degrees = int(std::lround(-counterclockwise / 90)) * 90;
    return ((degrees % 360) + 360) % 360;
}

SVideoSource DescribeVideoStream(const AVStream* s, const SVideoScan& scan) {
    const AVCodecParameters* p = s->codecpar;
    SVideoSource v;
    v.Codec = VideoCodecName(p->codec_id);
    v.H264 = p->codec_id == AV_CODEC_ID_H264;
    v.DiscCodec = v.H264 || p->codec_id == AV_CODEC_ID_MPEG2VIDEO || p->codec_id == AV_CODEC_ID_VC1;
    v.Level = p->level > 0 ? p->level : 0;
    v.Width = p->width;
    v.Height = p->height;
    const AVRational sar =
        p->sample_aspect_ratio.num > 0 ? p->sample_aspect_ratio : s->sample_aspect_ratio;
    if (sar.num > 0 && sar.den > 0) {
        v.SarNum = sar.num;
        v.SarDen = sar.den;
    }
    v.Rotation = RotationOf(s);
    const double declared = FrameRateOf(s);
    v.FrameRate = scan.Variable || declared <= 0 ? scan.TypicalRate : declared;
    v.Variable = scan.Variable;
    v.KeyInterval = scan.KeyInterval;
    if (const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(AVPixelFormat(p->format))) {
        v.BitDepth = d->comp[0].depth;
        v.Chroma420 =
            d->log2_chroma_w == 1 && d->log2_chroma_h == 1 && !(d->flags & AV_PIX_FMT_FLAG_RGB);
    }
    if (p->color_trc == AVCOL_TRC_SMPTE2084)
        v.Hdr = SVideoSource::pq;
    else if (p->color_trc == AVCOL_TRC_ARIB_STD_B67)
        v.Hdr = SVideoSource::hlg;
    v.Interlaced = p->field_order == AV_FIELD_TT || p->field_order == AV_FIELD_BB ||
                   p->field_order == AV_FIELD_TB || p->field_order == AV_FIELD_BT;
    v.TopFieldFirst = p->field_order != AV_FIELD_BB && p->field_order != AV_FIELD_BT;
    return v;
}

// Where the clip made from a transport stream starts (the PTS of the first PES header that
// carries one, as its clip information is made) and where its video starts (the smallest PTS
// among the first nine PES headers of the video, which may come out of order). False when the
// file has no video PES header with a PTS.
bool StreamStarts(const std::string& path, int64_t& clipStart, int64_t& videoStart) {
    CFile file;
    FileError error(path, 0);
    if (!file.Open(path, CFile::modeRead, &error))
        return false;
    std::vector<uint8_t> block(192 * 512);
    bool haveClip = false;
    int videoPid = -1, videoHeaders = 0;
    videoStart = INT64_MAX;
    try {
        while (videoHeaders < 9) {
            const size_t got = file.Read(block.data(), block.size());
            if (got < 192)
                break;
            for (size_t at = 0; at + 192 <= got && videoHeaders < 9; at += 192) {
                const uint8_t* ts = &block[at + 4];
                if (ts[0] != 0x47 || !(ts[1] & 0x40))
                    continue;
                const int pid = ((ts[1] & 0x1F) << 8) | ts[2];
                size_t offset = 4;
                if (ts[3] & 0x20)
                    offset += 1 + size_t(ts[4]);
                if (!(ts[3] & 0x10) || offset + 14 > 188)
                    continue;
                const uint8_t* pes = ts + offset;
                if (pes[0] != 0 || pes[1] != 0 || pes[2] != 1 || !(pes[7] & 0x80))
                    continue;
                const int64_t pts = (int64_t(pes[9] & 0x0E) << 29) | (int64_t(pes[10]) << 22) |
                                    (int64_t(pes[11] & 0xFE) << 14) | (int64_t(pes[12]) << 7) |
                                    (pes[13] >> 1);
                if (!haveClip) {
                    clipStart = pts;
                    haveClip = true;
                }
                const bool video = (pes[3] & 0xF0) == 0xE0 || (pes[3] == 0xFD && pid == 0x1011);
                if (videoPid < 0 && video)
                    videoPid = pid;
                if (pid == videoPid) {
                    videoStart = std::min(videoStart, pts);
                    ++videoHeaders;
                }
            }
            if (got < block.size())
                break;
        }
    } catch (const FileError&) {
        return false;
    }
    return haveClip && videoHeaders > 0;
}

enum class Plan { skip, video, encodeVideo, keepAudio, toAc3, toLpcm, pgs, text };

bool IsPcm(AVCodecID id) {
    return id >= AV_CODEC_ID_PCM_S16LE && id < AV_CODEC_ID_ADPCM_IMA_QT &&
           id != AV_CODEC_ID_PCM_ALAW && id != AV_CODEC_ID_PCM_MULAW &&
           id != AV_CODEC_ID_PCM_BLURAY;
}

Plan AudioPlan(AVCodecID id) {
    switch (id) {
        case AV_CODEC_ID_AC3:
        case AV_CODEC_ID_EAC3:
        case AV_CODEC_ID_DTS:
        case AV_CODEC_ID_TRUEHD:
        case AV_CODEC_ID_PCM_BLURAY:
            return Plan::keepAudio;
        case AV_CODEC_ID_FLAC:
        case AV_CODEC_ID_ALAC:
        case AV_CODEC_ID_WAVPACK:
        case AV_CODEC_ID_TTA:
            return Plan::toLpcm;
        case AV_CODEC_ID_AAC:
        case AV_CODEC_ID_AAC_LATM:
        case AV_CODEC_ID_OPUS:
        case AV_CODEC_ID_VORBIS:
        case AV_CODEC_ID_MP3:
        case AV_CODEC_ID_MP2:
            return Plan::toAc3;
        default:
            return IsPcm(id) ? Plan::toLpcm : Plan::skip;
    }
}

Plan SubtitlePlan(AVCodecID id) {
    switch (id) {
        case AV_CODEC_ID_HDMV_PGS_SUBTITLE:
            return Plan::pgs;
        case AV_CODEC_ID_SUBRIP:
        case AV_CODEC_ID_SRT:
        case AV_CODEC_ID_ASS:
        case AV_CODEC_ID_SSA:
        case AV_CODEC_ID_MOV_TEXT:
        case AV_CODEC_ID_TEXT:
        case AV_CODEC_ID_WEBVTT:
            return Plan::text;
        default:
            return Plan::skip;
    }
}

// One stream of the input and what becomes of it.
struct StreamWork {
    Plan plan = Plan::skip;
    AVStream* input = nullptr;
    AVStream* output = nullptr;
    int trackIndex = -1;  // in SConvertedContainer::Tracks
    AVBSFContext* annexB = nullptr;
    AVCodecContext* decoder = nullptr;
    AVCodecContext* encoder = nullptr;
    SwrContext* resampler = nullptr;
    AVAudioFifo* fifo = nullptr;
    int chunk = 0;  // samples per encoded frame
    int64_t nextPts = AV_NOPTS_VALUE;
    std::vector<uint8_t> sup;  // PGS: the graphics stream file
    std::unique_ptr<CTextSubtitleRenderer> text;
    int subtitleIndex = -1;
    std::unique_ptr<CVideoEncoder> videoEncoder;

    ~StreamWork() {
        av_bsf_free(&annexB);
        avcodec_free_context(&decoder);
        avcodec_free_context(&encoder);
        swr_free(&resampler);
        if (fifo)
            av_audio_fifo_free(fifo);
    }
};

// Everything one conversion holds.
class CConversion {
public:
    CConversion(const std::string& input, const SContainerOptions& options,
                SConvertedContainer& out)
        : input_(input), options_(options), out_(out) {}

    bool Open();
    bool Plan();
    int Run(const std::string& workFolder, const ProgressCallback& progress);

private:
    bool Fail(const std::string& text) {
        ShowMessage(input_ + ":\n" + text);
        return false;
    }
    bool AvFail(const std::string& what, int code) { return Fail(what + ": " + AvError(code)); }
    std::string TrackName(const AVStream* s) const {
        return "track " + std::to_string(s->index + 1);
    }
    bool SetUpVideo(StreamWork& work);
    bool SetUpEncodedVideo(StreamWork& work);
    bool PlanVideoTrack(StreamWork& work, SContainerTrack& track);
    bool ReportSpeed(const ProgressCallback& progress, int64_t done, int64_t size);
    bool SetUpAudio(StreamWork& work);
    bool SetUpSubtitle(StreamWork& work);
    bool OpenDecoder(StreamWork& work);
    bool WritePacket(StreamWork& work, AVPacket* packet, AVRational base);
    bool WriteVideo(StreamWork& work, AVPacket* packet);
    bool WriteAudio(StreamWork& work, AVPacket* packet);
    bool EncodeFifo(StreamWork& work, bool final);
    bool Encode(StreamWork& work, AVFrame* frame);
    bool TakeSubtitle(StreamWork& work, AVPacket* packet);
    int64_t Since90k(int64_t value, AVRational base) const;
    bool Finish(const std::string& workFolder);
    void LeaveOutLateStream(const AVPacket* packet);

    std::string input_;
    SContainerOptions options_;
    SConvertedContainer& out_;
    InputFile in_;
    OutputFile output_;
    std::vector<std::unique_ptr<StreamWork>> streams_;
    StreamWork* video_ = nullptr;
    int64_t videoStart90k_ = 0;
    double frameRate_ = 0;
    SVideoSource videoSource_;
    SVideoPlan videoPlan_;
    std::vector<int> lateStreams_;  // stream indexes already named in a warning
    std::chrono::steady_clock::time_point started_, lastSpeed_;
    bool reportedSpeed_ = false;
};

bool CConversion::Open() {
    int code = OpenInput(input_, options_, in_);
    if (code < 0)
        return AvFail("the file could not be read as a video file", code);
    code = avformat_find_stream_info(in_.context, nullptr);
    if (code < 0)
        return AvFail("the file's streams could not be found", code);
    return true;
}

int64_t CConversion::Since90k(int64_t value, AVRational base) const {
    return av_rescale_q(value, base, kClock90k) - videoStart90k_;
}

bool CConversion::Plan() {
    AVFormatContext* ic = in_.context;
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
        AVStream* s = ic->streams[i];
        auto work = std::make_unique<StreamWork>();
        work->input = s;
        const AVCodecParameters* p = s->codecpar;
        SContainerTrack track;
        track.StreamIndex = int(i);
        track.Codec = CodecText(p->codec_id);
        track.Language = LanguageOf(s);
        switch (p->codec_type) {
            case AVMEDIA_TYPE_VIDEO: {
                if (s->disposition & AV_DISPOSITION_ATTACHED_PIC)
                    break;
                if (video_)
                    break;  // a clip carries one video; the first is the film
                if (!PlanVideoTrack(*work, track))
                    return false;
                break;
            }
            case AVMEDIA_TYPE_AUDIO:
                if (p->sample_rate <= 0) {
                    // Its program map was seen but none of its frames (near the end of the
                    // file, where libavformat looks for the duration).
                    out_.Warnings.push_back(input_ + ": " + TrackName(s) + " (" + track.Codec +
                                            ") was found without its sample rate in the part "
                                            "of the file read to find its tracks; it is left "
                                            "out.");
                    break;
                }
                work->plan = AudioPlan(p->codec_id);
                if (work->plan == Plan::skip)
                    return Fail(
                        TrackName(s) + " is audio in " + track.Codec +
                        "; a disc carries AC-3, E-AC-3, DTS, Dolby TrueHD or LPCM, and vexilla "
                        "converts FLAC, ALAC, WavPack, TTA and PCM (to LPCM) and AAC, Opus, "
                        "Vorbis, MP3 and MP2 (to AC-3).");
                track.TrackKind = SContainerTrack::audio;
                track.Action = work->plan == Plan::keepAudio ? "kept"
                               : work->plan == Plan::toLpcm  ? "converted to LPCM"
                                                             : "converted to AC-3";
                break;
            case AVMEDIA_TYPE_SUBTITLE:
                work->plan = SubtitlePlan(p->codec_id);
                if (work->plan == Plan::skip)
                    return Fail(TrackName(s) + " is subtitles in " + track.Codec +
                                "; a disc carries presentation graphics (PGS), and vexilla draws "
                                "SubRip, ASS/SSA, WebVTT and timed text as such.");
                track.TrackKind = SContainerTrack::subtitle;
                track.Action = work->plan == Plan::pgs ? "kept" : "drawn as presentation graphics";
                break;
            default:
                break;  // data and attachments (fonts go to libass)
        }
        if (work->plan != Plan::skip) {
            work->trackIndex = int(out_.Tracks.size());
            out_.Tracks.push_back(track);
        }
        streams_.push_back(std::move(work));
    }
    if (!video_)
        return Fail(
            "the file holds no video; a title of a disc needs one video track (H.264, MPEG-2 or "
            "VC-1).");
    const AVStream* v = video_->input;
    videoStart90k_ =
        v->start_time != AV_NOPTS_VALUE ? av_rescale_q(v->start_time, v->time_base, kClock90k) : 0;
    if (ic->duration > 0)
        out_.Duration = av_rescale_q(ic->duration, AV_TIME_BASE_Q, kClock90k);
    for (unsigned i = 0; i < ic->nb_chapters; ++i) {
        const AVChapter* c = ic->chapters[i];
        SChapter chapter;
        chapter.Start = std::max<int64_t>(0, Since90k(c->start, c->time_base));
        if (const AVDictionaryEntry* e = av_dict_get(c->metadata, "title", nullptr, 0))
            chapter.Title = e->value;
        out_.Chapters.push_back(chapter);
    }
    std::sort(out_.Chapters.begin(), out_.Chapters.end(),
              [](const SChapter& a, const SChapter& b) { return a.Start < b.Start; });
    return true;
}

bool CConversion::PlanVideoTrack(StreamWork& work, SContainerTrack& track) {
    AVStream* s = work.input;
    const AVCodecParameters* p = s->codecpar;
    SVideoScan scan;
    if (!ScanVideo(input_, options_, s->index, scan))
        return Fail("the file could not be read again to scan its video.");
    videoSource_ = DescribeVideoStream(s, scan);
    videoPlan_ = PlanVideo(videoSource_, options_.Video);
    if (options_.Video == VideoMode::copy && !videoPlan_.Reasons.empty()) {
        std::string why;
        if (p->codec_id == AV_CODEC_ID_HEVC)
            why = "an Ultra HD Blu-ray format";
        else if (videoSource_.DiscCodec)
            for (const std::string& reason : videoPlan_.Reasons)
                why += (why.empty() ? "" : ", ") + reason;
        return Fail(TrackName(s) + " is " + VideoText(s) + (why.empty() ? "" : " (" + why + ")") +
                    "; " + kDiscVideo + kNoReencode + ".");
    }
    work.plan = videoPlan_.Convert ? Plan::encodeVideo : Plan::video;
    track.TrackKind = SContainerTrack::video;
    track.Action = videoPlan_.Convert ? "converted to H.264" : "kept";
    track.Description = DescribeVideoPlan(videoSource_, videoPlan_);
    video_ = &work;
    if (videoPlan_.Convert) {
        frameRate_ = double(videoPlan_.RateNum) / videoPlan_.RateDen;
        out_.Width = videoPlan_.Width;
        out_.Height = videoPlan_.Height;
    } else {
        frameRate_ = videoSource_.FrameRate;
        out_.Width = p->width;
        out_.Height = p->height;
    }
    return true;
}

bool CConversion::SetUpEncodedVideo(StreamWork& work) {
    work.videoEncoder = std::make_unique<CVideoEncoder>();
    std::string error;
    if (!work.videoEncoder->Open(work.input, videoPlan_, videoSource_, options_.VideoEncoding,
                                 error))
        return Fail(TrackName(work.input) + ": " + error);
    const int code =
        avcodec_parameters_from_context(work.output->codecpar, work.videoEncoder->Encoder());
    if (code < 0)
        return AvFail(TrackName(work.input), code);
    work.output->time_base = work.videoEncoder->Encoder()->time_base;
    work.output->codecpar->codec_tag = 0;
    return true;
}

bool CConversion::SetUpVideo(StreamWork& work) {
    AVStream* s = work.input;
    AVStream* o = work.output;
    const AVCodecParameters* source = s->codecpar;
    // Length-prefixed H.264 (avcC extradata starts with version 1) becomes Annex B, with the
    // parameter sets in front of every IDR picture.
    if (source->codec_id == AV_CODEC_ID_H264 && source->extradata_size > 0 &&
        source->extradata[0] == 1) {
        const AVBitStreamFilter* filter = av_bsf_get_by_name("h264_mp4toannexb");
        if (!filter)
            return Fail("libavcodec has no h264_mp4toannexb filter.");
        int code = av_bsf_alloc(filter, &work.annexB);
        if (code >= 0)
            code = avcodec_parameters_copy(work.annexB->par_in, source);
        if (code >= 0) {
            work.annexB->time_base_in = s->time_base;
            code = av_bsf_init(work.annexB);
        }
        if (code < 0)
            return AvFail(TrackName(s) + ": the H.264 stream could not be made Annex B", code);
        source = work.annexB->par_out;
    }
    const int code = avcodec_parameters_copy(o->codecpar, source);
    if (code < 0)
        return AvFail(TrackName(s), code);
    o->codecpar->codec_tag = 0;
    return true;
}

bool CConversion::OpenDecoder(StreamWork& work) {
    const AVCodec* codec = avcodec_find_decoder(work.input->codecpar->codec_id);
    if (!codec)
        return Fail(TrackName(work.input) + ": libavcodec has no decoder for " +
                    CodecText(work.input->codecpar->codec_id) + ".");
    work.decoder = avcodec_alloc_context3(codec);
    if (!work.decoder)
        return Fail("out of memory");
    int code = avcodec_parameters_to_context(work.decoder, work.input->codecpar);
    if (code >= 0) {
        work.decoder->pkt_timebase = work.input->time_base;
        code = avcodec_open2(work.decoder, codec, nullptr);
    }
    if (code < 0)
        return AvFail(TrackName(work.input) + ": the decoder could not be opened", code);
    return true;
}

// The channel layout the encoder gets: the decoder's when the encoder takes it, else stereo
// for up to two channels and 5.1 for more.
void ChooseLayout(const AVCodec* encoder, const AVChannelLayout& decoded, AVChannelLayout& out) {
    if (encoder->ch_layouts)
        for (const AVChannelLayout* l = encoder->ch_layouts; l->nb_channels; ++l)
            if (av_channel_layout_compare(l, &decoded) == 0) {
                av_channel_layout_copy(&out, l);
                return;
            }
    if (decoded.nb_channels == 1 && encoder->id == AV_CODEC_ID_AC3)
        out = AV_CHANNEL_LAYOUT_MONO;
    else if (decoded.nb_channels <= 2)
        out = AV_CHANNEL_LAYOUT_STEREO;
    else
        out = AV_CHANNEL_LAYOUT_5POINT1;
}

bool CConversion::SetUpAudio(StreamWork& work) {
    AVStream* s = work.input;
    AVStream* o = work.output;
    if (work.plan == Plan::keepAudio) {
        const int code = avcodec_parameters_copy(o->codecpar, s->codecpar);
        if (code < 0)
            return AvFail(TrackName(s), code);
        o->codecpar->codec_tag = 0;
        return true;
    }
    if (!OpenDecoder(work))
        return false;
    AVCodecContext* d = work.decoder;
    if (d->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || d->ch_layout.nb_channels == 0) {
        const int channels = std::max(1, d->ch_layout.nb_channels);
        av_channel_layout_uninit(&d->ch_layout);
        av_channel_layout_default(&d->ch_layout, channels);
    }
    const bool lpcm = work.plan == Plan::toLpcm;
    const AVCodec* codec = avcodec_find_encoder(lpcm ? AV_CODEC_ID_PCM_BLURAY : AV_CODEC_ID_AC3);
    if (!codec)
        return Fail(std::string("libavcodec has no ") + (lpcm ? "LPCM" : "AC-3") + " encoder.");
    work.encoder = avcodec_alloc_context3(codec);
    if (!work.encoder)
        return Fail("out of memory");
    AVCodecContext* e = work.encoder;
    ChooseLayout(codec, d->ch_layout, e->ch_layout);
    if (lpcm) {
        // A disc's LPCM runs at 48, 96 or 192 kHz in 16 or 24 bits.
        e->sample_rate = d->sample_rate <= 48000 ? 48000 : d->sample_rate <= 96000 ? 96000 : 192000;
        const int bits = d->bits_per_raw_sample > 0 ? d->bits_per_raw_sample
                                                    : av_get_bytes_per_sample(d->sample_fmt) * 8;
        const bool deep = bits > 16;
        e->sample_fmt = deep ? AV_SAMPLE_FMT_S32 : AV_SAMPLE_FMT_S16;
        e->bits_per_raw_sample = deep ? 24 : 16;
    } else {
        e->sample_rate = 48000;
        e->sample_fmt = AV_SAMPLE_FMT_FLTP;
        e->bit_rate =
            e->ch_layout.nb_channels > 2 ? options_.Ac3RateMultichannel : options_.Ac3RateStereo;
    }
    e->time_base = AVRational{1, e->sample_rate};
    int code = avcodec_open2(e, codec, nullptr);
    if (code < 0)
        return AvFail(TrackName(s) + ": the encoder could not be opened", code);
    // Both encoders take frames of exactly their own size (the last one may be shorter): AC-3
    // 1536 samples, libavcodec's LPCM 240 samples of 16 bits or 360 of 24 at every rate.
    work.chunk = e->frame_size;
    if (work.chunk <= 0)
        return Fail(TrackName(s) + ": the encoder names no frame size.");
    code = swr_alloc_set_opts2(&work.resampler, &e->ch_layout, e->sample_fmt, e->sample_rate,
                               &d->ch_layout, d->sample_fmt, d->sample_rate, 0, nullptr);
    if (code >= 0)
        code = swr_init(work.resampler);
    if (code < 0)
        return AvFail(TrackName(s) + ": the resampler could not be set up", code);
    work.fifo = av_audio_fifo_alloc(e->sample_fmt, e->ch_layout.nb_channels, work.chunk * 4);
    if (!work.fifo)
        return Fail("out of memory");
    code = avcodec_parameters_from_context(o->codecpar, e);
    if (code < 0)
        return AvFail(TrackName(s), code);
    SContainerTrack& track = out_.Tracks[size_t(work.trackIndex)];
    if (!lpcm)
        track.Action += " " + std::to_string(e->bit_rate / 1000) + " kbit/s";
    return true;
}

bool CConversion::SetUpSubtitle(StreamWork& work) {
    work.subtitleIndex = int(out_.Subtitles.size());
    out_.Subtitles.push_back({{}, LanguageOf(work.input)});
    if (work.plan == Plan::pgs)
        return true;
    if (!OpenDecoder(work))
        return false;
    work.text =
        std::make_unique<CTextSubtitleRenderer>(out_.Width, out_.Height, FrameRateCode(frameRate_));
    if (work.decoder->subtitle_header && work.decoder->subtitle_header_size > 0)
        work.text->SetHeader(std::string(reinterpret_cast<char*>(work.decoder->subtitle_header),
                                         size_t(work.decoder->subtitle_header_size)));
    // Fonts the file carries (Matroska attachments).
    for (unsigned i = 0; i < in_.context->nb_streams; ++i) {
        const AVStream* a = in_.context->streams[i];
        if (a->codecpar->codec_type != AVMEDIA_TYPE_ATTACHMENT || a->codecpar->extradata_size <= 0)
            continue;
        const AVDictionaryEntry* name = av_dict_get(a->metadata, "filename", nullptr, 0);
        work.text->AddFont(
            name ? name->value : "font",
            std::vector<uint8_t>(a->codecpar->extradata,
                                 a->codecpar->extradata + a->codecpar->extradata_size));
    }
    return true;
}

bool CConversion::WriteVideo(StreamWork& work, AVPacket* packet) {
    if (work.videoEncoder) {
        const AVRational base = work.videoEncoder->Encoder()->time_base;
        std::string error;
        const bool ok = work.videoEncoder->Send(
            packet,
            [&](AVPacket* encoded, std::string&) { return WritePacket(work, encoded, base); },
            error);
        if (!ok && !error.empty())
            return Fail(TrackName(work.input) + ": " + error);
        return ok;
    }
    if (!work.annexB)
        return WritePacket(work, packet, work.input->time_base);
    int code = av_bsf_send_packet(work.annexB, packet);
    if (code < 0)
        return AvFail(TrackName(work.input) + ": the H.264 stream could not be made Annex B", code);
    PacketHolder filtered;
    while ((code = av_bsf_receive_packet(work.annexB, filtered.packet)) >= 0)
        if (!WritePacket(work, filtered.packet, work.input->time_base))
            return false;
    if (code != AVERROR(EAGAIN) && code != AVERROR_EOF)
        return AvFail(TrackName(work.input), code);
    return true;
}

bool CConversion::WritePacket(StreamWork& work, AVPacket* packet, AVRational base) {
    if (work.output->codecpar->codec_id == AV_CODEC_ID_H264) {
        const std::vector<uint8_t> unit = DiscAccessUnit(packet->data, size_t(packet->size));
        PacketHolder ordered;
        int code = av_new_packet(ordered.packet, int(unit.size()));
        if (code >= 0)
            code = av_packet_copy_props(ordered.packet, packet);
        if (code < 0)
            return AvFail(TrackName(work.input), code);
        std::memcpy(ordered.packet->data, unit.data(), unit.size());
        av_packet_unref(packet);
        av_packet_move_ref(packet, ordered.packet);
    }
    packet->stream_index = work.output->index;
    av_packet_rescale_ts(packet, base, work.output->time_base);
    packet->pos = -1;
    const int code = av_interleaved_write_frame(output_.context, packet);
    if (code < 0)
        return AvFail("the transport stream could not be written", code);
    return true;
}

bool CConversion::Encode(StreamWork& work, AVFrame* frame) {
    int code = avcodec_send_frame(work.encoder, frame);
    if (code < 0)
        return AvFail(TrackName(work.input) + ": encoding failed", code);
    PacketHolder encoded;
    while ((code = avcodec_receive_packet(work.encoder, encoded.packet)) >= 0) {
        encoded.packet->stream_index = work.output->index;
        av_packet_rescale_ts(encoded.packet, work.encoder->time_base, work.output->time_base);
        code = av_interleaved_write_frame(output_.context, encoded.packet);
        if (code < 0)
            return AvFail("the transport stream could not be written", code);
    }
    if (code != AVERROR(EAGAIN) && code != AVERROR_EOF)
        return AvFail(TrackName(work.input) + ": encoding failed", code);
    return true;
}

bool CConversion::EncodeFifo(StreamWork& work, bool final) {
    AVCodecContext* e = work.encoder;
    while (av_audio_fifo_size(work.fifo) >= work.chunk ||
           (final && av_audio_fifo_size(work.fifo) > 0)) {
        FrameHolder chunk;
        chunk.frame->nb_samples = work.chunk;
        chunk.frame->format = e->sample_fmt;
        chunk.frame->sample_rate = e->sample_rate;
        av_channel_layout_copy(&chunk.frame->ch_layout, &e->ch_layout);
        if (av_frame_get_buffer(chunk.frame, 0) < 0)
            return Fail("out of memory");
        // The last chunk is filled up with silence: AC-3 frames are whole.
        av_samples_set_silence(chunk.frame->data, 0, work.chunk, e->ch_layout.nb_channels,
                               e->sample_fmt);
        const int read =
            av_audio_fifo_read(work.fifo, reinterpret_cast<void**>(chunk.frame->data), work.chunk);
        if (read < 0)
            return AvFail(TrackName(work.input), read);
        if (e->codec_id == AV_CODEC_ID_PCM_BLURAY)
            chunk.frame->nb_samples = read;
        chunk.frame->pts = work.nextPts;
        work.nextPts += chunk.frame->nb_samples;
        if (!Encode(work, chunk.frame))
            return false;
    }
    return true;
}

bool CConversion::WriteAudio(StreamWork& work, AVPacket* packet) {
    if (work.plan == Plan::keepAudio)
        return packet ? WritePacket(work, packet, work.input->time_base) : true;
    int code = avcodec_send_packet(work.decoder, packet);
    if (code < 0 && code != AVERROR_EOF) {
        // A damaged packet is skipped as a player would.
        if (code == AVERROR_INVALIDDATA)
            return true;
        return AvFail(TrackName(work.input) + ": decoding failed", code);
    }
    FrameHolder decoded, resampled;
    while ((code = avcodec_receive_frame(work.decoder, decoded.frame)) >= 0) {
        if (work.nextPts == AV_NOPTS_VALUE) {
            const int64_t at = decoded.frame->best_effort_timestamp != AV_NOPTS_VALUE
                                   ? decoded.frame->best_effort_timestamp
                                   : 0;
            work.nextPts = av_rescale_q(at, work.input->time_base, work.encoder->time_base);
        }
        av_frame_unref(resampled.frame);
        resampled.frame->format = work.encoder->sample_fmt;
        resampled.frame->sample_rate = work.encoder->sample_rate;
        av_channel_layout_copy(&resampled.frame->ch_layout, &work.encoder->ch_layout);
        int c = swr_convert_frame(work.resampler, resampled.frame, decoded.frame);
        av_frame_unref(decoded.frame);
        if (c < 0)
            return AvFail(TrackName(work.input) + ": resampling failed", c);
        if (resampled.frame->nb_samples > 0 &&
            av_audio_fifo_write(work.fifo, reinterpret_cast<void**>(resampled.frame->data),
                                resampled.frame->nb_samples) < 0)
            return Fail("out of memory");
        if (!EncodeFifo(work, false))
            return false;
    }
    if (code != AVERROR(EAGAIN) && code != AVERROR_EOF)
        return AvFail(TrackName(work.input) + ": decoding failed", code);
    if (packet)
        return true;
    // The end: what the resampler holds, the last chunk, and the encoder drained.
    if (work.nextPts != AV_NOPTS_VALUE) {
        av_frame_unref(resampled.frame);
        resampled.frame->format = work.encoder->sample_fmt;
        resampled.frame->sample_rate = work.encoder->sample_rate;
        av_channel_layout_copy(&resampled.frame->ch_layout, &work.encoder->ch_layout);
        if (swr_convert_frame(work.resampler, resampled.frame, nullptr) >= 0 &&
            resampled.frame->nb_samples > 0)
            av_audio_fifo_write(work.fifo, reinterpret_cast<void**>(resampled.frame->data),
                                resampled.frame->nb_samples);
        if (!EncodeFifo(work, true))
            return false;
    }
    return Encode(work, nullptr);
}

bool CConversion::TakeSubtitle(StreamWork& work, AVPacket* packet) {
    if (packet->pts == AV_NOPTS_VALUE)
        return true;
    if (work.plan == Plan::pgs) {
        // A PGS packet holds whole segments; each becomes a unit of the graphics stream file.
        const uint32_t pts =
            uint32_t(std::max<int64_t>(0, Since90k(packet->pts, work.input->time_base)));
        int at = 0;
        while (at + 3 <= packet->size) {
            const int length = 3 + ((packet->data[at + 1] << 8) | packet->data[at + 2]);
            if (at + length > packet->size)
                break;
            const uint8_t head[10] = {'P',
                                      'G',
                                      uint8_t(pts >> 24),
                                      uint8_t(pts >> 16),
                                      uint8_t(pts >> 8),
                                      uint8_t(pts),
                                      0,
                                      0,
                                      0,
                                      0};
            work.sup.insert(work.sup.end(), head, head + 10);
            work.sup.insert(work.sup.end(), packet->data + at, packet->data + at + length);
            at += length;
        }
        return true;
    }
    AVSubtitle subtitle{};
    int got = 0;
    const int code = avcodec_decode_subtitle2(work.decoder, &subtitle, &got, packet);
    if (code < 0 || !got)
        return true;  // a cue that does not decode is left out, as a player would
    const int64_t start =
        av_rescale_q(packet->pts, work.input->time_base, kMilliseconds) - videoStart90k_ / 90;
    int64_t end = start;
    if (packet->duration > 0)
        end = start + av_rescale_q(packet->duration, work.input->time_base, kMilliseconds);
    else if (subtitle.end_display_time != UINT32_MAX)
        end = start + subtitle.end_display_time;
    for (unsigned i = 0; i < subtitle.num_rects; ++i) {
        const AVSubtitleRect* rect = subtitle.rects[i];
        if (rect->type == SUBTITLE_ASS && rect->ass)
            work.text->AddEvent({start + subtitle.start_display_time, end, rect->ass});
    }
    avsubtitle_free(&subtitle);
    return true;
}

void CConversion::LeaveOutLateStream(const AVPacket* packet) {
    const int index = packet->stream_index;
    if (index < 0 || unsigned(index) >= in_.context->nb_streams ||
        std::find(lateStreams_.begin(), lateStreams_.end(), index) != lateStreams_.end())
        return;
    lateStreams_.push_back(index);
    const AVStream* s = in_.context->streams[index];
    std::string text =
        input_ + ": " + TrackName(s) + " (" + CodecText(s->codecpar->codec_id) + ") first appears";
    if (packet->pts != AV_NOPTS_VALUE) {
        char at[48];
        std::snprintf(at, sizeof at, " %.1f s into the video",
                      double(Since90k(packet->pts, s->time_base)) / 90000);
        text += at;
    }
    out_.Warnings.push_back(
        text + ", after the part of the file read to find its tracks; it is left out.");
}

// Moves every unit of a graphics stream file by ticks (never below 0).
void ShiftGraphicsStream(std::vector<uint8_t>& sup, int64_t ticks) {
    size_t at = 0;
    while (at + 13 <= sup.size()) {
        for (size_t field : {at + 2, at + 6}) {
            int64_t value = (int64_t(sup[field]) << 24) | (sup[field + 1] << 16) |
                            (sup[field + 2] << 8) | sup[field + 3];
            if (field == at + 6 && value == 0)
                continue;  // no DTS
            value = std::clamp<int64_t>(value + ticks, 0, UINT32_MAX);
            for (int k = 0; k < 4; ++k) sup[field + size_t(k)] = uint8_t(value >> (24 - 8 * k));
        }
        at += 13 + ((size_t(sup[at + 11]) << 8) | sup[at + 12]);
    }
}

bool CConversion::Finish(const std::string& workFolder) {
    // The subtitles were timed from the video's first picture; the multiplexer places a
    // graphics stream file from the start of the clip, which may lie before it.
    int64_t clipStart = 0, videoStart = 0;
    if (!StreamStarts(out_.StreamPath, clipStart, videoStart))
        return Fail("the video could not be found in " + out_.StreamPath + ".");
    const int64_t shift = videoStart - clipStart;
    for (auto& work : streams_) {
        if (work->subtitleIndex < 0)
            continue;
        SConvertedContainer::Subtitle& subtitle = out_.Subtitles[size_t(work->subtitleIndex)];
        // The language goes into the name, where the elementary-stream track reads it.
        subtitle.Path = workFolder + "/subtitles-" + std::to_string(work->subtitleIndex + 1) + "_" +
                        (subtitle.Language.empty() ? "eng" : subtitle.Language) + ".sup";
        if (work->text) {
            std::string reason;
            if (!work->text->Render(work->sup, reason, shift))
                return Fail(TrackName(work->input) +
                            ": the subtitles could not be drawn: " + reason);
        } else {
            ShiftGraphicsStream(work->sup, shift);
        }
        try {
            WriteWholeFileAtomic(subtitle.Path, work->sup);
        } catch (const FileError& error) {
            ShowMessage(error.Path() + ":\n" + error.Description());
            return false;
        }
    }
    // A track that gave nothing (no cue at all) is left out.
    out_.Subtitles.erase(std::remove_if(out_.Subtitles.begin(), out_.Subtitles.end(),
                                        [&](const SConvertedContainer::Subtitle& s) {
                                            CFile file;
                                            FileError error(s.Path, 0);
                                            return !file.Open(s.Path, CFile::modeRead, &error) ||
                                                   file.GetLength() == 0;
                                        }),
                         out_.Subtitles.end());
    return true;
}

// While video is converted, at its first picture and then once a second: the pictures made a
// second and the time left, from the share of the file read so far.
bool CConversion::ReportSpeed(const ProgressCallback& progress, int64_t done, int64_t size) {
    const auto now = std::chrono::steady_clock::now();
    const int64_t pictures = video_->videoEncoder->Pictures();
    if (pictures == 0 || done <= 0 ||
        (reportedSpeed_ && now - lastSpeed_ < std::chrono::seconds(1)))
        return true;
    reportedSpeed_ = true;
    lastSpeed_ = now;
    const double elapsed = std::chrono::duration<double>(now - started_).count();
    const double perSecond = elapsed > 0 ? double(pictures) / elapsed : 0;
    const int64_t left = std::llround(elapsed * double(size - done) / double(done));
    char text[96];
    std::snprintf(text, sizeof text, ": %.0f pictures/s, %lld:%02lld left", perSecond,
                  static_cast<long long>(left / 60), static_cast<long long>(left % 60));
    return progress.Status(PathFileName(input_) + text);
}

int CConversion::Run(const std::string& workFolder, const ProgressCallback& progress) {
    out_.StreamPath = workFolder + "/video.m2ts";
    int code = avformat_alloc_output_context2(&output_.context, nullptr, "mpegts",
                                              out_.StreamPath.c_str());
    if (code < 0)
        return AvFail("the transport stream could not be set up", code), resultError;
    // 192-byte source packets, and the stream types of a disc's audio.
    av_opt_set_int(output_.context->priv_data, "mpegts_m2ts_mode", 1, 0);
    // Time stamps start 1.4 s late, as ffmpeg's own transport streams do, so that the
    // multiplexer has time to send the first AUs of every track before they are decoded.
    output_.context->max_delay = 700000;  // doubled by the transport stream writer
    for (auto& work : streams_) {
        if (work->plan == Plan::skip || work->plan == Plan::pgs || work->plan == Plan::text) {
            if ((work->plan == Plan::pgs || work->plan == Plan::text) && !SetUpSubtitle(*work))
                return resultError;
            continue;
        }
        work->output = avformat_new_stream(output_.context, nullptr);
        if (!work->output)
            return Fail("out of memory"), resultError;
        work->output->time_base = work->input->time_base;
        const bool ready = work->plan == Plan::video         ? SetUpVideo(*work)
                           : work->plan == Plan::encodeVideo ? SetUpEncodedVideo(*work)
                                                             : SetUpAudio(*work);
        if (!ready)
            return resultError;
        const std::string language = LanguageOf(work->input);
        if (!language.empty())
            av_dict_set(&work->output->metadata, "language", language.c_str(), 0);
    }
    code = avio_open(&output_.context->pb, out_.StreamPath.c_str(), AVIO_FLAG_WRITE);
    if (code < 0) {
        ShowMessage(out_.StreamPath + ":\n" + AvError(code));
        return resultError;
    }
    code = avformat_write_header(output_.context, nullptr);
    if (code < 0)
        return AvFail("the transport stream could not be written", code), resultError;

    progress.Title("Converting");
    progress.Status(PathFileName(input_));
    started_ = lastSpeed_ = std::chrono::steady_clock::now();
    const int64_t size = in_.context->pb ? avio_size(in_.context->pb) : -1;
    int lastPercent = -1;
    PacketHolder packet;
    while ((code = av_read_frame(in_.context, packet.packet)) >= 0) {
        // A transport stream may name a new stream in its program map at any point; libavformat
        // adds it while reading, after the conversion was planned and its output set up.
        if (size_t(packet.packet->stream_index) >= streams_.size()) {
            LeaveOutLateStream(packet.packet);
            av_packet_unref(packet.packet);
            continue;
        }
        StreamWork& work = *streams_[size_t(packet.packet->stream_index)];
        bool ok = true;
        switch (work.plan) {
            case Plan::video:
            case Plan::encodeVideo:
                ok = WriteVideo(work, packet.packet);
                break;
            case Plan::keepAudio:
            case Plan::toAc3:
            case Plan::toLpcm:
                ok = WriteAudio(work, packet.packet);
                break;
            case Plan::pgs:
            case Plan::text:
                ok = TakeSubtitle(work, packet.packet);
                break;
            case Plan::skip:
                break;
        }
        av_packet_unref(packet.packet);
        if (!ok)
            return resultError;
        if (size > 0) {
            const int64_t done = avio_tell(in_.context->pb);
            if (video_->videoEncoder && !ReportSpeed(progress, done, size))
                return resultCancelled;
            const int percent = int(std::min<int64_t>(99, done * 100 / size));
            if (percent != lastPercent) {
                lastPercent = percent;
                if (!progress.Percent(percent))
                    return resultCancelled;
            }
        }
    }
    if (code != AVERROR_EOF)
        return AvFail("the file could not be read to its end", code), resultError;
    for (auto& work : streams_) {
        if (work->plan == Plan::toAc3 || work->plan == Plan::toLpcm)
            if (!WriteAudio(*work, nullptr))
                return resultError;
        if ((work->plan == Plan::video && work->annexB) || work->videoEncoder) {
            if (!WriteVideo(*work, nullptr))
                return resultError;
        }
    }
    code = av_write_trailer(output_.context);
    if (code < 0)
        return AvFail("the transport stream could not be written", code), resultError;
    code = avio_closep(&output_.context->pb);
    if (code < 0) {
        ShowMessage(out_.StreamPath + ":\n" + AvError(code));
        return resultError;
    }
    if (!Finish(workFolder))
        return resultError;
    // A cancel asked for after the last packet was read still counts.
    return progress.Percent(100) ? resultSuccess : resultCancelled;
}

}  // namespace

const std::vector<std::string>& ContainerExtensions() {
    static const std::vector<std::string> extensions = {
        "mkv", "mk3d", "webm", "mp4", "m4v", "mov", "ts", "mts", "avi", "m2t", "mpg", "mpeg"};
    return extensions;
}

bool IsContainerFile(const std::string& path) {
    const std::string extension = Lower(PathExtension(path));
    for (const std::string& e : ContainerExtensions())
        if (extension == e)
            return true;
    return false;
}

bool ProbeContainer(const std::string& input, SConvertedContainer& out,
                    const SContainerOptions& options) {
    out = {};
    CConversion conversion(input, options, out);
    return conversion.Open() && conversion.Plan();
}

int ConvertContainer(const std::string& input, const std::string& workFolder,
                     const SContainerOptions& options, SConvertedContainer& out,
                     const ProgressCallback& progress) {
    out = {};
    CConversion conversion(input, options, out);
    if (!conversion.Open() || !conversion.Plan())
        return resultError;
    return conversion.Run(workFolder, progress);
}

}  // namespace vx
