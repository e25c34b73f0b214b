#include "media/container.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>

#include <sys/stat.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/display.h>
#include <libavutil/dovi_meta.h>
#include <libavutil/mastering_display_metadata.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
}

#include "foundation/file.h"
#include "foundation/language.h"
#include "graphics/ig_encode.h"
#include "libav/log.h"
#include "media/av_util.h"
#include "media/text_subtitles.h"
#include "mux/annex_b.h"
#include "mux/es_attributes.h"
#include "mux/es_track.h"
#include "mux/hevc.h"
#include "streams/coding_types.h"

namespace vx {

namespace {

// A NAL unit of an Annex B access unit: its bytes (without the start code in front and the
// zero bytes before the next start code) and its type.
struct SNalUnit {
    size_t from, to;
    int type;
};

// Sequence parameter sets first, then picture parameter sets, each kind and the rest in their
// order.
template <class Nal>
void ParameterSetsFirst(std::vector<Nal>& nals) {
    std::stable_partition(nals.begin(), nals.end(), [](const Nal& n) { return n.type == 7; });
    std::stable_partition(
        std::find_if(nals.begin(), nals.end(), [](const Nal& n) { return n.type != 7; }),
        nals.end(), [](const Nal& n) { return n.type == 8; });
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
    ParameterSetsFirst(nals);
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

std::vector<uint8_t> DiscAccessUnitOfLengths(const uint8_t* data, size_t size, int lengthSize,
                                             const std::vector<uint8_t>& description) {
    static const uint8_t kStart[] = {0, 0, 0, 1};
    static const uint8_t kDelimiter[] = {9, 0xF0};
    struct SSpan {
        const uint8_t* at;
        size_t size;
        int type;
    };
    std::vector<SSpan> nals;
    for (size_t at = 0; at + size_t(lengthSize) <= size;) {
        size_t length = 0;
        for (int k = 0; k < lengthSize; ++k) length = length << 8 | data[at + size_t(k)];
        at += size_t(lengthSize);
        if (length > size - at)
            return {};
        if (length > 0)
            nals.push_back({data + at, length, data[at] & 0x1F});
        at += length;
    }
    auto has = [&](int type) {
        return std::any_of(nals.begin(), nals.end(),
                           [&](const SSpan& n) { return n.type == type; });
    };
    // The description's parameter sets (avcC: version, profile, compatibility, level, the size
    // of the lengths, then the sequence and the picture parameter sets, each behind a 16-bit
    // size) go in front of an IDR picture that has none of its own.
    std::vector<SSpan> sets;
    if (has(5) && !has(7) && !has(8) && description.size() >= 6) {
        size_t at = 5;
        for (int list = 0; list < 2 && at < description.size(); ++list) {
            int count = description[at++] & (list == 0 ? 0x1F : 0xFF);
            for (; count > 0 && at + 2 <= description.size(); --count) {
                const size_t length = size_t(description[at]) << 8 | description[at + 1];
                at += 2;
                if (length == 0 || length > description.size() - at)
                    break;
                sets.push_back({description.data() + at, length, description[at] & 0x1F});
                at += length;
            }
        }
    }
    sets.insert(sets.end(), nals.begin(), nals.end());
    ParameterSetsFirst(sets);
    size_t total = sizeof kStart + sizeof kDelimiter;
    for (const SSpan& n : sets) total += sizeof kStart + n.size;
    std::vector<uint8_t> out;
    out.reserve(total);
    out.insert(out.end(), kStart, kStart + sizeof kStart);
    out.insert(out.end(), kDelimiter, kDelimiter + sizeof kDelimiter);
    for (const SSpan& n : sets) {
        if (n.type == 9)
            continue;
        out.insert(out.end(), kStart, kStart + sizeof kStart);
        out.insert(out.end(), n.at, n.at + n.size);
    }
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
    ~InputFile() {
        // The parked file of a process that opened none closes without loading libavformat.
        if (context)
            avformat_close_input(&context);
    }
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
    "; --video copy takes video only as it is: without it (or with --video convert) the video is "
    "converted to such a format";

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

// A file as this process saw it (its path, size and change time) and how much of it is read to
// find its streams: what was learnt of it holds while these stay the same.
using FileKey = std::tuple<std::string, int64_t, int64_t, int64_t, int64_t>;

bool KeyOf(const std::string& path, const SContainerOptions& options, FileKey& key) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return false;
    key = FileKey{path, int64_t(info.st_size), int64_t(info.st_mtim.tv_sec),
                  int64_t(info.st_mtim.tv_nsec), options.ProbeSize};
    return true;
}

// The last file opened and analysed (its streams found by avformat_find_stream_info) and given
// back unread. Finding the streams decodes several of the video's pictures, and a file is opened
// one time after another: to list its plan, to plan it again, to read its subtitles, to
// multiplex it. Each opening after the first takes the analysis the one before gave back.
class CAnalysedFile {
public:
    static bool Take(const std::string& path, const SContainerOptions& options, InputFile& in) {
        FileKey key;
        std::lock_guard<std::mutex> hold(lock_);
        if (!parked_.context || !KeyOf(path, options, key) || key != key_)
            return false;
        std::swap(in.context, parked_.context);
        return true;
    }
    // Keeps an analysed file that no packet was read from, its streams no longer left out.
    static void GiveBack(const std::string& path, const SContainerOptions& options, InputFile& in) {
        FileKey key;
        if (!in.context || !KeyOf(path, options, key))
            return;
        for (unsigned k = 0; k < in.context->nb_streams; ++k)
            in.context->streams[k]->discard = AVDISCARD_DEFAULT;
        std::lock_guard<std::mutex> hold(lock_);
        avformat_close_input(&parked_.context);
        std::swap(in.context, parked_.context);
        key_ = key;
    }

    static void Forget() {
        std::lock_guard<std::mutex> hold(lock_);
        avformat_close_input(&parked_.context);
    }

private:
    static inline std::mutex lock_;
    static inline InputFile parked_;
    static inline FileKey key_;
};

// Opens a file for reading as the conversion reads it.
int OpenInput(const std::string& path, const SContainerOptions& options, InputFile& in) {
    RouteFfmpegLog();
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

// Pictures a decoder may take before one it shows earlier (B-pictures and their references).
constexpr size_t kReorderDepth = 16;

void ScanTimes(std::vector<std::pair<int64_t, bool>> times, AVRational base, SVideoScan& scan) {
    if (times.size() < 2)
        return;
    // The times come in decode order. Where the read stopped, pictures shown before the last
    // ones read may still be to come: the steps are taken only up to the earliest time among the
    // last pictures read, before which none is missing.
    int64_t complete = INT64_MAX;
    if (times.size() > 2 * kReorderDepth)
        for (size_t k = times.size() - kReorderDepth; k < times.size(); ++k)
            complete = std::min(complete, times[k].first);
    std::sort(times.begin(), times.end());
    std::vector<int64_t> steps;
    for (size_t k = 1; k < times.size() && times[k].first <= complete; ++k)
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
// starts at the beginning): false when the file cannot be read again. Matroska and MP4 files
// name their streams in their headers and give every packet its time stamps, so that their
// streams need not be analysed (a few pictures decoded) first; the streams of other files (a
// transport stream's program map, a time stamp guessed from the decoder's delay) are.
bool ScanVideo(const std::string& path, const SContainerOptions& options, int index, int streamId,
               SVideoScan& scan) {
    InputFile in;
    if (OpenInput(path, options, in) < 0)
        return false;
    const std::string format = in.context->iformat->name;
    const bool described =
        format.starts_with("matroska") || format.starts_with("mov,") || format == "mov";
    const auto isTheVideo = [&] {
        return index < int(in.context->nb_streams) && in.context->streams[index]->id == streamId &&
               in.context->streams[index]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
    };
    if ((!described || !isTheVideo()) &&
        (avformat_find_stream_info(in.context, nullptr) < 0 || !isTheVideo()))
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

// The scans this process made, by file (its path, size and change time), stream and how much
// of the file is read to find its streams: a file planned again (checked before anything is
// written, then converted) is not scanned again.
bool ScanVideoOnce(const std::string& path, const SContainerOptions& options, int index,
                   int streamId, SVideoScan& scan) {
    FileKey file;
    if (!KeyOf(path, options, file))
        return ScanVideo(path, options, index, streamId, scan);
    using Key = std::pair<FileKey, int>;
    static std::mutex lock;
    static std::map<Key, SVideoScan> scans;
    const Key key{file, index};
    {
        std::lock_guard<std::mutex> hold(lock);
        if (const auto found = scans.find(key); found != scans.end()) {
            scan = found->second;
            return true;
        }
    }
    if (!ScanVideo(path, options, index, streamId, scan))
        return false;
    std::lock_guard<std::mutex> hold(lock);
    scans[key] = scan;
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

// What HEVC's description and configuration records add: profile, tier, chroma format and
// Dolby Vision's layers.
void DescribeHevc(const AVStream* s, SVideoSource& v) {
    const AVCodecParameters* p = s->codecpar;
    v.Hevc = true;
    v.HevcProfile = p->profile > 0 ? p->profile : 0;
    const uint8_t* extra = p->extradata;
    const size_t extraSize = size_t(std::max(0, p->extradata_size));
    SHevcSps sps;
    if (extraSize >= 23 && extra[0] == 1) {
        v.HighTier = (extra[1] >> 5 & 1) != 0;
        v.HevcProfile = extra[1] & 0x1F;
    } else if (FindHevcSps(extra, extraSize, sps)) {
        v.HighTier = sps.HighTier;
        v.HevcProfile = sps.ProfileIdc;
    }
    if (const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(AVPixelFormat(p->format)))
        v.Chroma = d->nb_components < 3                             ? "4:0:0"
                   : d->log2_chroma_w == 1 && d->log2_chroma_h == 1 ? "4:2:0"
                   : d->log2_chroma_w == 1                          ? "4:2:2"
                                                                    : "4:4:4";
    size_t size = 0;
    if (const auto* dovi = reinterpret_cast<const AVDOVIDecoderConfigurationRecord*>(
            av_stream_get_side_data(s, AV_PKT_DATA_DOVI_CONF, &size));
        dovi && size >= sizeof *dovi) {
        if (dovi->el_present_flag)
            v.Dovi = SVideoSource::dualLayer;
        else if (dovi->dv_bl_signal_compatibility_id == 1 && v.Hdr == SVideoSource::pq)
            v.Dovi = SVideoSource::overHdr10;
        else
            v.Dovi = SVideoSource::withoutBase;
    }
}

// The mastering display and content light level the file's description gives, as HEVC's SEI
// messages carry them.
SHdrMetadata HdrMetadataOf(const AVStream* s) {
    SHdrMetadata m;
    size_t size = 0;
    if (const auto* display = reinterpret_cast<const AVMasteringDisplayMetadata*>(
            av_stream_get_side_data(s, AV_PKT_DATA_MASTERING_DISPLAY_METADATA, &size));
        display && size >= sizeof *display && display->has_primaries && display->has_luminance) {
        m.HasMastering = true;
        auto chromaticity = [](AVRational value) {
            return uint16_t(std::clamp<int64_t>(std::llround(av_q2d(value) * 50000), 0, 50000));
        };
        // The SEI orders the primaries green, blue, red; libavutil red, green, blue.
        for (int c = 0; c < 3; ++c) {
            m.PrimaryX[c] = chromaticity(display->display_primaries[(c + 1) % 3][0]);
            m.PrimaryY[c] = chromaticity(display->display_primaries[(c + 1) % 3][1]);
        }
        m.WhiteX = chromaticity(display->white_point[0]);
        m.WhiteY = chromaticity(display->white_point[1]);
        m.MaxLuminance = uint32_t(std::llround(av_q2d(display->max_luminance) * 10000));
        m.MinLuminance = uint32_t(std::llround(av_q2d(display->min_luminance) * 10000));
    }
    if (const auto* light = reinterpret_cast<const AVContentLightMetadata*>(
            av_stream_get_side_data(s, AV_PKT_DATA_CONTENT_LIGHT_LEVEL, &size));
        light && size >= sizeof *light) {
        m.HasLightLevel = true;
        m.MaxContentLightLevel = uint16_t(std::min(light->MaxCLL, 65535u));
        m.MaxFrameAverageLightLevel = uint16_t(std::min(light->MaxFALL, 65535u));
    }
    return m;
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
    if (p->codec_id == AV_CODEC_ID_HEVC)
        DescribeHevc(s, v);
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

// One AU on its way from the file to the multiplexer: its bytes as a disc carries them and its
// time stamps (90 kHz, on the file's time line; AV_NOPTS_VALUE when it has none).
struct SDemuxedUnit {
    std::vector<uint8_t> data;
    int64_t pts = AV_NOPTS_VALUE;
    int64_t dts = AV_NOPTS_VALUE;
};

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
    // HEVC kept: its access units made as a disc carries them.
    std::unique_ptr<CHevcAccessUnits> hevc;
    // Multiplexed straight from the file: the AUs made ready for the track and not yet taken.
    std::deque<SDemuxedUnit> queue;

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
    ~CConversion() {
        if (analysed_ && !readFrom_)
            CAnalysedFile::GiveBack(input_, options_, in_);
    }

    bool Open();
    bool Plan();
    int Run(const std::string& workFolder, const ProgressCallback& progress);

    // Multiplexing straight from the file: the subtitles read in a pass of their own and written
    // as graphics stream files into workFolder (timed from the video's first picture), false
    // with the message shown.
    bool WriteSubtitlesAhead(const std::string& workFolder);
    // The first of two passes of a conversion to an average rate: the video alone, encoded for
    // x264's statistics (options' VideoEncoding names the file), its output dropped. Nothing to
    // do for video that is kept. False with the message shown.
    bool RunFirstPass();
    // Sets up the video and audio for ReadStep to queue their AUs (StreamWork::queue) instead of
    // writing a transport stream.
    bool StartQueueing();
    // Reads one packet and passes it on: 1, 0 at the end of the file (the encoders drained),
    // -1 when it failed (the message shown).
    int ReadStep();
    // Names the pictures converted a second and the time left while video is converted.
    bool ReportSpeed(const ProgressCallback& progress);
    const std::vector<std::unique_ptr<StreamWork>>& Streams() const { return streams_; }
    int64_t VideoStart90k() const { return videoStart90k_; }
    const std::string& Input() const { return input_; }
    AVFormatContext* Context() const { return in_.context; }
    // What the scan of the video's first packets found, for a conversion of the same file that
    // then needs no scan of its own.
    const SVideoScan& VideoScan() const { return scan_; }
    void ReuseVideoScan(const SVideoScan& scan) {
        scan_ = scan;
        haveScan_ = true;
    }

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
    bool SetUpOutputs(bool withSubtitles);
    void AudioRate(const StreamWork& work, SContainerTrack& track) const;
    // Queues an AU for the multiplexer with the packet's time stamps: data, or the packet's
    // own bytes (an H.264 access unit in a disc's order) when data is empty.
    bool Queue(StreamWork& work, const AVPacket* packet, AVRational base,
               std::vector<uint8_t> data = {});
    // Gives packet the bytes of unit in place of its own, its properties kept.
    bool ReplacePayload(StreamWork& work, AVPacket* packet, const std::vector<uint8_t>& unit);
    bool WriteSubtitles(const std::string& workFolder, int64_t shift);
    bool SetUpAudio(StreamWork& work);
    bool SetUpSubtitle(StreamWork& work);
    bool OpenDecoder(StreamWork& work);
    bool WritePacket(StreamWork& work, AVPacket* packet, AVRational base);
    bool WriteVideo(StreamWork& work, AVPacket* packet);
    bool WriteHevc(StreamWork& work, AVPacket* packet);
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
    bool queueing_ = false;
    SVideoScan scan_;
    bool haveScan_ = false;
    bool subtitlesOnly_ = false;
    bool videoOnly_ = false;
    bool namedDroppedDolbyVision_ = false;
    bool analysed_ = false;  // the streams found
    bool readFrom_ = false;  // a packet read
    PacketHolder packet_;
};

bool CConversion::Open() {
    if (CAnalysedFile::Take(input_, options_, in_))
        return analysed_ = true;
    int code = OpenInput(input_, options_, in_);
    if (code < 0)
        return AvFail("the file could not be read as a video file", code);
    code = avformat_find_stream_info(in_.context, nullptr);
    if (code < 0)
        return AvFail("the file's streams could not be found", code);
    return analysed_ = true;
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
                track.Kept = work->plan == Plan::keepAudio;
                track.Action = track.Kept                   ? "kept"
                               : work->plan == Plan::toLpcm ? "converted to LPCM"
                                                            : "converted to AC-3";
                AudioRate(*work, track);
                break;
            case AVMEDIA_TYPE_SUBTITLE:
                work->plan = SubtitlePlan(p->codec_id);
                if (work->plan == Plan::skip)
                    return Fail(TrackName(s) + " is subtitles in " + track.Codec +
                                "; a disc carries presentation graphics (PGS), and vexilla draws "
                                "SubRip, ASS/SSA, WebVTT and timed text as such.");
                track.TrackKind = SContainerTrack::subtitle;
                track.Kept = work->plan == Plan::pgs;
                track.Action = track.Kept ? "kept" : "drawn as presentation graphics";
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

void CConversion::AudioRate(const StreamWork& work, SContainerTrack& track) const {
    const AVCodecParameters* p = work.input->codecpar;
    const int channels = p->ch_layout.nb_channels;
    switch (work.plan) {
        case Plan::toAc3:
            track.BitRate = channels > 2 ? options_.Ac3RateMultichannel : options_.Ac3RateStereo;
            track.AusPerSecond = 48000.0 / 1536;
            break;
        case Plan::toLpcm: {
            // As the conversion makes it: 48, 96 or 192 kHz, 16 or 24 bits, stereo or 5.1/7.1,
            // a 4-byte header every 240 (16 bits) or 360 (24 bits) samples.
            const int rate = p->sample_rate <= 48000   ? 48000
                             : p->sample_rate <= 96000 ? 96000
                                                       : 192000;
            const bool deep = p->bits_per_raw_sample > 16 ||
                              av_get_bytes_per_sample(AVSampleFormat(p->format)) > 2;
            track.AusPerSecond = double(rate) / (deep ? 360 : 240);
            track.BitRate = int64_t(rate) *
                                (channels <= 2  ? 2
                                 : channels > 6 ? 8
                                                : 6) *
                                (deep ? 24 : 16) +
                            int64_t(track.AusPerSecond * 32);
            break;
        }
        default: {
            const int64_t fileRate = in_.context->bit_rate;
            track.BitRate = p->bit_rate > 0 ? p->bit_rate : fileRate;
            const int samples = p->codec_id == AV_CODEC_ID_DTS          ? 512
                                : p->codec_id == AV_CODEC_ID_TRUEHD     ? 40
                                : p->codec_id == AV_CODEC_ID_PCM_BLURAY ? 240
                                                                        : 1536;
            track.AusPerSecond = p->sample_rate > 0 ? double(p->sample_rate) / samples : 0;
            break;
        }
    }
}

bool CConversion::PlanVideoTrack(StreamWork& work, SContainerTrack& track) {
    AVStream* s = work.input;
    const AVCodecParameters* p = s->codecpar;
    if (!haveScan_ && !ScanVideoOnce(input_, options_, s->index, s->id, scan_))
        return Fail("the file could not be read again to scan its video.");
    haveScan_ = true;
    videoSource_ = DescribeVideoStream(s, scan_);
    videoPlan_ = PlanVideo(videoSource_, options_.Video, options_.UltraHd);
    out_.UltraHdVideo = IsUltraHdVideo(videoSource_);
    if (!videoPlan_.Refusal.empty() && options_.Video != VideoMode::convert)
        return Fail(TrackName(s) + " is " + DescribeSource(videoSource_) +
                    ", which cannot go on a disc: " + videoPlan_.Refusal + ".");
    if (videoSource_.Dovi == SVideoSource::overHdr10 && !videoPlan_.Convert)
        out_.Warnings.push_back(input_ + ": " + TrackName(s) +
                                " is Dolby Vision over an HDR10 base: the disc keeps the HDR10 "
                                "picture and leaves out the Dolby Vision metadata.");
    if (options_.Video == VideoMode::copy && !videoPlan_.Reasons.empty()) {
        std::string why;
        if (p->codec_id == AV_CODEC_ID_HEVC && !options_.UltraHd)
            why = "an Ultra HD Blu-ray format";
        else if (p->codec_id == AV_CODEC_ID_HEVC)
            for (const std::string& reason : videoPlan_.Reasons)
                why += (why.empty() ? "" : ", ") + reason;
        else if (videoSource_.DiscCodec)
            for (const std::string& reason : videoPlan_.Reasons)
                why += (why.empty() ? "" : ", ") + reason;
        return Fail(TrackName(s) + " is " + VideoText(s) + (why.empty() ? "" : " (" + why + ")") +
                    "; " + kDiscVideo + kNoReencode + ".");
    }
    work.plan = videoPlan_.Convert ? Plan::encodeVideo : Plan::video;
    if (videoSource_.Hevc && !videoPlan_.Convert)
        // Dolby Vision's metadata is left out: what remains is its HDR10 base.
        out_.HevcRangeAndColour = HevcRangeAndColour(
            videoSource_.Hdr == SVideoSource::pq,
            p->color_primaries == AVCOL_PRI_BT2020 || videoSource_.Hdr != SVideoSource::sdr);
    track.TrackKind = SContainerTrack::video;
    track.Kept = !videoPlan_.Convert;
    track.Action = track.Kept ? "kept" : "converted to H.264";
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
        // The file's whole rate when the stream does not say its own: never less than it is.
        track.BitRate = p->bit_rate > 0 ? p->bit_rate : in_.context->bit_rate;
    }
    track.AusPerSecond = frameRate_;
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
    if (source->codec_id == AV_CODEC_ID_HEVC) {
        work.hevc = std::make_unique<CHevcAccessUnits>();
        const bool described = source->extradata_size > 0 && source->extradata[0] == 1;
        if (described &&
            !work.hevc->SetDescription(source->extradata, size_t(source->extradata_size)))
            return Fail(TrackName(s) + ": its HEVC description (hvcC) runs past its end.");
        if (!work.hevc->HasHdrSei())
            work.hevc->SetHdrSei(HdrSeiNal(HdrMetadataOf(s)));
    }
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
    if (work.hevc)
        return WriteHevc(work, packet);
    if (!work.annexB)
        return WritePacket(work, packet, work.input->time_base);
    // Queued straight for the multiplexer, the length-prefixed form needs no search for start
    // codes: its NAL units' sizes are given.
    if (queueing_) {
        if (!packet)
            return true;
        const AVCodecParameters* p = work.input->codecpar;
        std::vector<uint8_t> unit = DiscAccessUnitOfLengths(
            packet->data, size_t(packet->size),
            p->extradata_size > 4 ? (p->extradata[4] & 3) + 1 : 4,
            std::vector<uint8_t>(p->extradata, p->extradata + p->extradata_size));
        if (unit.empty())
            return Fail(TrackName(work.input) + ": a picture's NAL unit sizes run past its end.");
        return Queue(work, packet, work.input->time_base, std::move(unit));
    }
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

// HEVC's access units as a disc carries them, queued for the multiplexer or written into the
// transport stream.
bool CConversion::WriteHevc(StreamWork& work, AVPacket* packet) {
    if (!packet)
        return true;
    std::vector<uint8_t> unit = work.hevc->Make(packet->data, size_t(packet->size));
    if (unit.empty())
        return Fail(TrackName(work.input) + ": a picture's NAL unit sizes run past its end.");
    // Dolby Vision metadata in a stream whose description does not say so (no configuration
    // record) was not named when the track was planned.
    if (work.hevc->DroppedDolbyVision() && videoSource_.Dovi == SVideoSource::noDolbyVision &&
        !namedDroppedDolbyVision_) {
        namedDroppedDolbyVision_ = true;
        out_.Warnings.push_back(input_ + ": " + TrackName(work.input) +
                                " carries Dolby Vision metadata that its description does not "
                                "name: the disc keeps the HEVC picture and leaves the metadata "
                                "out.");
    }
    if (queueing_)
        return Queue(work, packet, work.input->time_base, std::move(unit));
    return ReplacePayload(work, packet, unit) && WritePacket(work, packet, work.input->time_base);
}

bool CConversion::ReplacePayload(StreamWork& work, AVPacket* packet,
                                 const std::vector<uint8_t>& unit) {
    PacketHolder made;
    int code = av_new_packet(made.packet, int(unit.size()));
    if (code >= 0)
        code = av_packet_copy_props(made.packet, packet);
    if (code < 0)
        return AvFail(TrackName(work.input), code);
    std::memcpy(made.packet->data, unit.data(), unit.size());
    av_packet_unref(packet);
    av_packet_move_ref(packet, made.packet);
    return true;
}

bool CConversion::Queue(StreamWork& work, const AVPacket* packet, AVRational base,
                        std::vector<uint8_t> data) {
    SDemuxedUnit unit;
    if (!data.empty())
        unit.data = std::move(data);
    else if (work.output->codecpar->codec_id == AV_CODEC_ID_H264)
        unit.data = DiscAccessUnit(packet->data, size_t(packet->size));
    else
        unit.data.assign(packet->data, packet->data + packet->size);
    if (packet->pts != AV_NOPTS_VALUE)
        unit.pts = av_rescale_q(packet->pts, base, kClock90k);
    if (packet->dts != AV_NOPTS_VALUE)
        unit.dts = av_rescale_q(packet->dts, base, kClock90k);
    work.queue.push_back(std::move(unit));
    return true;
}

bool CConversion::WritePacket(StreamWork& work, AVPacket* packet, AVRational base) {
    if (queueing_)
        return Queue(work, packet, base);
    if (work.output->codecpar->codec_id == AV_CODEC_ID_H264 &&
        !ReplacePayload(work, packet, DiscAccessUnit(packet->data, size_t(packet->size))))
        return false;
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
    while ((code = avcodec_receive_packet(work.encoder, encoded.packet)) >= 0)
        if (!WritePacket(work, encoded.packet, work.encoder->time_base))
            return false;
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

// "the cue at 0:01:02.500 draws a picture of 1.4 MiB, ...": what a cut picture lost.
std::string CutPictureText(const SCutPicture& picture) {
    const int64_t ms = picture.AtMs;
    char at[32];
    std::snprintf(at, sizeof at, "%d:%02d:%02d.%03d", int(ms / 3600000), int(ms / 60000 % 60),
                  int(ms / 1000 % 60), int(ms % 1000));
    return "the cue at " + std::string(at) + " draws a picture of " +
           MebibytesText(int64_t(picture.Bytes)) +
           " MiB, more than a player's subtitle decoder holds (1 MiB): only its lowest " +
           std::to_string(picture.KeptRows) + " of " + std::to_string(picture.Rows) +
           " rows are shown.";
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
    return WriteSubtitles(workFolder, videoStart - clipStart);
}

bool CConversion::WriteSubtitles(const std::string& workFolder, int64_t shift) {
    for (auto& work : streams_) {
        if (work->subtitleIndex < 0)
            continue;
        SConvertedContainer::Subtitle& subtitle = out_.Subtitles[size_t(work->subtitleIndex)];
        // The language goes into the name, where the elementary-stream track reads it.
        subtitle.Path = workFolder + "/subtitles-" + std::to_string(work->subtitleIndex + 1) + "_" +
                        (subtitle.Language.empty() ? "und" : subtitle.Language) + ".sup";
        if (work->text) {
            std::string reason;
            std::vector<SCutPicture> cut;
            if (!work->text->Render(work->sup, reason, shift, &cut))
                return Fail(TrackName(work->input) +
                            ": the subtitles could not be drawn: " + reason);
            for (const SCutPicture& picture : cut)
                out_.Warnings.push_back(input_ + ": " + TrackName(work->input) + ": " +
                                        CutPictureText(picture));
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
bool CConversion::ReportSpeed(const ProgressCallback& progress) {
    if (!video_->videoEncoder || !in_.context->pb)
        return true;
    const int64_t size = avio_size(in_.context->pb);
    const int64_t done = avio_tell(in_.context->pb);
    const auto now = std::chrono::steady_clock::now();
    const int64_t pictures = video_->videoEncoder->Pictures();
    if (pictures == 0 || done <= 0 || size <= 0 ||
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

bool CConversion::SetUpOutputs(bool withSubtitles) {
    for (auto& work : streams_) {
        if (work->plan == Plan::skip || work->plan == Plan::pgs || work->plan == Plan::text) {
            if (withSubtitles && (work->plan == Plan::pgs || work->plan == Plan::text) &&
                !SetUpSubtitle(*work))
                return false;
            continue;
        }
        work->output = avformat_new_stream(output_.context, nullptr);
        if (!work->output)
            return Fail("out of memory");
        work->output->time_base = work->input->time_base;
        const bool ready = work->plan == Plan::video         ? SetUpVideo(*work)
                           : work->plan == Plan::encodeVideo ? SetUpEncodedVideo(*work)
                                                             : SetUpAudio(*work);
        if (!ready)
            return false;
        const std::string language = LanguageOf(work->input);
        if (!language.empty())
            av_dict_set(&work->output->metadata, "language", language.c_str(), 0);
    }
    return true;
}

int CConversion::ReadStep() {
    AVPacket* packet = packet_.packet;
    readFrom_ = true;
    int code = av_read_frame(in_.context, packet);
    if (code == AVERROR_EOF) {
        if (subtitlesOnly_)
            return 0;
        for (auto& work : streams_) {
            if (videoOnly_ && work.get() != video_)
                continue;
            if (work->plan == Plan::toAc3 || work->plan == Plan::toLpcm)
                if (!WriteAudio(*work, nullptr))
                    return -1;
            if ((work->plan == Plan::video && work->annexB) || work->videoEncoder) {
                if (!WriteVideo(*work, nullptr))
                    return -1;
            }
        }
        return 0;
    }
    if (code < 0)
        return AvFail("the file could not be read to its end", code), -1;
    // A transport stream may name a new stream in its program map at any point; libavformat
    // adds it while reading, after the conversion was planned and its output set up.
    if (size_t(packet->stream_index) >= streams_.size()) {
        LeaveOutLateStream(packet);
        av_packet_unref(packet);
        return 1;
    }
    StreamWork& work = *streams_[size_t(packet->stream_index)];
    bool ok = true;
    // A pass for some streams leaves out the others' packets, also those libavformat read ahead
    // while it looked for the streams.
    const bool subtitle = work.plan == Plan::pgs || work.plan == Plan::text;
    const bool left =
        (subtitlesOnly_ && !subtitle) || (queueing_ && subtitle) || (videoOnly_ && &work != video_);
    switch (left ? Plan::skip : work.plan) {
        case Plan::video:
        case Plan::encodeVideo:
            ok = WriteVideo(work, packet);
            break;
        case Plan::keepAudio:
        case Plan::toAc3:
        case Plan::toLpcm:
            ok = WriteAudio(work, packet);
            break;
        case Plan::pgs:
        case Plan::text:
            ok = TakeSubtitle(work, packet);
            break;
        case Plan::skip:
            break;
    }
    av_packet_unref(packet);
    return ok ? 1 : -1;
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
    if (!SetUpOutputs(true))
        return resultError;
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
    int step = 0;
    while ((step = ReadStep()) > 0) {
        if (size > 0) {
            const int64_t done = avio_tell(in_.context->pb);
            if (!ReportSpeed(progress))
                return resultCancelled;
            const int percent = int(std::min<int64_t>(99, done * 100 / size));
            if (percent != lastPercent) {
                lastPercent = percent;
                if (!progress.Percent(percent))
                    return resultCancelled;
            }
        }
    }
    if (step < 0)
        return resultError;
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

bool CConversion::WriteSubtitlesAhead(const std::string& workFolder) {
    bool any = false;
    for (auto& work : streams_) {
        if (work->plan != Plan::pgs && work->plan != Plan::text) {
            work->input->discard = AVDISCARD_ALL;
            continue;
        }
        if (!SetUpSubtitle(*work))
            return false;
        any = true;
    }
    if (!any)
        return true;
    subtitlesOnly_ = true;
    int step = 0;
    while ((step = ReadStep()) > 0) {
    }
    return step == 0 && WriteSubtitles(workFolder, 0);
}

bool CConversion::RunFirstPass() {
    if (!video_ || !videoPlan_.Convert)
        return true;
    const int code = avformat_alloc_output_context2(&output_.context, nullptr, "mpegts", nullptr);
    if (code < 0)
        return AvFail("the video could not be set up", code);
    queueing_ = true;
    videoOnly_ = true;
    for (auto& work : streams_)
        if (work.get() != video_)
            work->input->discard = AVDISCARD_ALL;
    video_->output = avformat_new_stream(output_.context, nullptr);
    if (!video_->output)
        return Fail("out of memory");
    if (!SetUpEncodedVideo(*video_))
        return false;
    int step = 0;
    while ((step = ReadStep()) > 0) video_->queue.clear();
    return step == 0;
}

bool CConversion::StartQueueing() {
    const int code = avformat_alloc_output_context2(&output_.context, nullptr, "mpegts", nullptr);
    if (code < 0)
        return AvFail("the tracks could not be set up", code);
    queueing_ = true;
    started_ = lastSpeed_ = std::chrono::steady_clock::now();
    for (auto& work : streams_)
        if (work->plan == Plan::pgs || work->plan == Plan::text)
            work->input->discard = AVDISCARD_ALL;
    return SetUpOutputs(false);
}

// ---- Tracks fed straight from the file --------------------------------------------------------

// Where the earliest stream of a file starts on the tracks' time line (90 kHz): late enough that
// the multiplexer can send every track's first AUs before they are decoded, as a transport
// stream writer delays its time stamps.
constexpr int64_t kFirstDecodeTime = 126000;   // 1.4 s
constexpr int64_t kAudioKeyPointStep = 45000;  // 0.5 s

// The file read once for all its tracks: each track takes the AUs of its stream, and the file
// is read as far as the AU a track asks for, the AUs of the other streams queued meanwhile. As
// the multiplexer asks for AUs in the order of their times, the queues stay as short as the
// file's own interleaving. A new pass of the multiplexer reads the file again from its start.
class CDemuxSource {
public:
    CDemuxSource(const std::string& input, const SContainerOptions& options, const SVideoScan& scan)
        : input_(input), options_(options), scan_(scan) {}

    // Opens the file and sets up its conversion: false with the message shown.
    bool Start() {
        conversion_.reset();
        scratch_ = {};
        auto conversion = std::make_unique<CConversion>(input_, options_, scratch_);
        conversion->ReuseVideoScan(scan_);
        if (!conversion->Open() || !conversion->Plan() || !conversion->StartQueueing())
            return false;
        conversion_ = std::move(conversion);
        taken_ = false;
        ended_ = false;
        failed_ = false;
        cancelled_ = false;
        return true;
    }
    // Before a track's part in a pass of the multiplexer (pass: the last one it took part in):
    // the first track of a new pass has the file read from its start again, once AUs were
    // taken from it; the others of the pass find it so.
    bool Rewind(int& pass) {
        if (pass == passes_) {
            if ((taken_ || !conversion_) && !Start())
                return false;
            ++passes_;
        }
        pass = passes_;
        return true;
    }

    // The AU ahead by `ahead` in the stream's queue, reading the file as far as needed; null at
    // the end of the stream or when the file could not be read (Failed tells).
    const SDemuxedUnit* Peek(int stream, size_t ahead = 0) {
        if (!conversion_)
            return nullptr;
        std::deque<SDemuxedUnit>& queue = conversion_->Streams()[size_t(stream)]->queue;
        while (queue.size() <= ahead && !ended_ && !failed_ && !cancelled_) {
            const int step = conversion_->ReadStep();
            if (step < 0)
                failed_ = true;
            else if (step == 0)
                ended_ = true;
            else if (progress_.function && !conversion_->ReportSpeed(progress_))
                cancelled_ = true;
            TakeWarnings();
        }
        return queue.size() > ahead ? &queue[ahead] : nullptr;
    }
    // Moves the stream's next AU into unit; false when it has none.
    bool Take(int stream, SDemuxedUnit& unit) {
        if (Peek(stream) == nullptr)
            return false;
        std::deque<SDemuxedUnit>& queue = conversion_->Streams()[size_t(stream)]->queue;
        unit = std::move(queue.front());
        queue.pop_front();
        taken_ = true;
        return true;
    }
    bool Failed() const { return failed_; }
    // True once the progress of a conversion said stop: no AU is read after it.
    bool Cancelled() const { return cancelled_; }

    // Where the file's time stamps land on the tracks' time line: its earliest stream at
    // kFirstDecodeTime.
    int64_t Offset() const { return offset_; }
    void SetOffset(int64_t offset) { offset_ = offset; }
    CConversion& Conversion() { return *conversion_; }
    const std::string& Input() const { return input_; }
    // Where the status of a conversion (pictures a second, the time left) goes, and the
    // warnings of what it leaves out (each once, whatever the passes).
    void SetProgress(const ProgressCallback& progress) { progress_ = progress; }
    void SetWarnings(std::vector<std::string>* warnings) { warnings_ = warnings; }

private:
    void TakeWarnings() {
        for (std::string& warning : scratch_.Warnings)
            if (warnings_ &&
                std::find(warnings_->begin(), warnings_->end(), warning) == warnings_->end())
                warnings_->push_back(std::move(warning));
        scratch_.Warnings.clear();
    }

    std::string input_;
    SContainerOptions options_;
    SVideoScan scan_;
    SConvertedContainer scratch_;
    std::unique_ptr<CConversion> conversion_;
    ProgressCallback progress_;
    std::vector<std::string>* warnings_ = nullptr;
    int64_t offset_ = 0;
    int passes_ = 0;
    bool taken_ = false;
    bool ended_ = false;
    bool failed_ = false;
    bool cancelled_ = false;
};

// The coding type a clip gives a stream of the file as a disc carries it (0: none).
uint8_t DiscCodingType(const AVCodecParameters* p) {
    switch (p->codec_id) {
        case AV_CODEC_ID_H264:
            return coding::kAvc;
        case AV_CODEC_ID_HEVC:
            return coding::kHevc;
        case AV_CODEC_ID_MPEG2VIDEO:
            return coding::kMpeg2Video;
        case AV_CODEC_ID_VC1:
            return coding::kVc1;
        case AV_CODEC_ID_AC3:
            return coding::kAc3;
        case AV_CODEC_ID_EAC3:
            return coding::kEac3;
        case AV_CODEC_ID_TRUEHD:
            return coding::kTrueHd;
        case AV_CODEC_ID_DTS:
            return coding::kDts;
        case AV_CODEC_ID_PCM_BLURAY:
            return coding::kLpcm;
        default:
            return 0;
    }
}

// A video or audio track of the file as the multiplexer takes it: each AU in one PES packet,
// time stamps moved onto the tracks' time line, the key points where the AU starts a random
// access point (video: an access unit delimiter and a sequence parameter set ahead of its
// slices; audio: every half second).
class SDemuxedTrack : public SMuxTrack {
public:
    SDemuxedTrack(std::shared_ptr<CDemuxSource> source, int stream, const STREAM_INFO& attributes,
                  uint8_t profile, uint8_t level, uint64_t size)
        : source_(std::move(source)),
          stream_(stream),
          attributes_(attributes),
          profile_(profile),
          level_(level),
          size_(size) {
        au_.track = this;
    }

    std::string Describe(bool withFolder) const override {
        std::string text = withFolder ? source_->Input() : PathFileName(source_->Input());
        text += ", track " + std::to_string(stream_ + 1);
        if (!IsVideo())
            text += ", " + GetLanguageText();
        return text;
    }
    bool Prepare() override {
        Release();
        ResetPass();
        haveKeyPoint_ = false;
        lastDecode_ = 0;
        counter_ = 0;
        if (!source_->Rewind(pass_) || !MakeDescriptions())
            return false;
        return Load() || !readFailed_;
    }
    void Release() override { haveAu_ = false; }
    SAuBase* CurrentAu() override { return haveAu_ ? &au_ : nullptr; }
    FirstAuInfo GetFirstAuInfo() const override {
        FirstAuInfo info;
        if (haveAu_) {
            info.DTS = au_.DTS;
            info.PTS = au_.PTS;
            info.Packets = CFilePipe::PacketCount(GetCodingType(), uint32_t(au_.Size), au_.withDts);
        }
        return info;
    }
    bool NextAu() override { return Load(); }
    uint8_t GetCodingType() const override { return attributes_.StreamCodingType; }
    uint64_t GetFrameTicks() const override {
        return IsVideo() ? FrameTicks(attributes_.FrameRate) : 0;
    }
    double GetFrameDuration() const override {
        return IsVideo() ? FrameDurationMs(attributes_.FrameRate) : 0;
    }
    std::string GetAttributeText() const override {
        STREAM_INFO info;
        FillStreamInfo(info);
        return StreamAttributeText(info);
    }
    // The file's language code as it is (a code the language list lacks too), or the one the
    // user chose in its place.
    void FillStreamInfo(STREAM_INFO& info) const override {
        info = attributes_;
        info.StreamPID = uint16_t(PID);
        if (LanguageChanged()) {
            const std::string code = GetLanguageText();
            std::copy(code.begin(), code.end(), info.LanguageCode.begin());
        }
    }
    void FillEsi(ESI& esi) const override {
        STREAM_INFO info;
        FillStreamInfo(info);
        FillEsiFromAttributes(info, esi);
        esi.ElementaryPid = uint16_t(PID);
    }
    void FillStreamAttributes(STREAM_ATTRIBUTES& attributes) const override {
        StreamAttributesOf(attributes_,
                           LanguageChanged() ? GetLanguageText() : attributes_.Language(),
                           attributes);
    }
    bool MakeDescriptions() override {
        return MakeStreamDescriptions(attributes_, profile_, level_, Primary, Describe(false),
                                      Descriptions);
    }
    uint64_t GetSize() const override { return size_; }

private:
    bool LanguageChanged() const {
        return !IsVideo() && Language != IndexOfCode(attributes_.Language()) &&
               GetLanguageText().size() == 3;
    }

    class DemuxedAu : public SAuBase {
    public:
        uint8_t* NextPacket(uint32_t* payload) override {
            if (Exhausted())
                return nullptr;
            at +=
                WritePesTransportPacket(layout, unit.data.data(), unit.data.size(), at,
                                        track->counter_, packet + kSourcePacketHeaderSize, payload);
            return packet;
        }
        bool Exhausted() const override { return at >= unit.data.size(); }

        SDemuxedTrack* track = nullptr;
        SDemuxedUnit unit;
        SPesLayout layout;
        size_t at = 0;
        bool withDts = false;
        uint8_t packet[kSourcePacketSize] = {};
    };

    // Takes the stream's next AU: false at its end or when the file could not be read.
    bool Load() {
        haveAu_ = false;
        if (!source_->Take(stream_, au_.unit)) {
            readFailed_ = source_->Failed();
            cancelled_ = source_->Cancelled();
            return false;
        }
        SDemuxedUnit& unit = au_.unit;
        if (unit.data.empty())
            return Load();
        if (IsVideo() && unit.dts == AV_NOPTS_VALUE)
            unit.dts = DecodeTimeFromNext();
        const int64_t offset = source_->Offset();
        const int64_t pts = unit.pts != AV_NOPTS_VALUE ? unit.pts : unit.dts;
        const int64_t dts = unit.dts != AV_NOPTS_VALUE && unit.dts <= pts ? unit.dts : pts;
        au_.PTS = uint64_t(std::max<int64_t>(0, (pts != AV_NOPTS_VALUE ? pts : 0) + offset));
        // A decoder takes a PID's AUs in the order they arrive.
        au_.DTS =
            std::max(lastDecode_,
                     uint64_t(std::max<int64_t>(0, (dts != AV_NOPTS_VALUE ? dts : 0) + offset)));
        au_.PTS = std::max(au_.PTS, au_.DTS);
        lastDecode_ = au_.DTS;
        au_.Size = unit.data.size();
        au_.Flags = 0;
        au_.Oversized = false;
        au_.at = 0;
        au_.withDts = IsVideo() && au_.DTS != au_.PTS;
        const uint8_t type = GetCodingType();
        SPesLayout& layout = au_.layout;
        layout.Pid = PID;
        layout.StreamId = PesStreamIdOf(type);
        layout.Extension = HasPesExtension(type) ? kBaseLayerExtension : 0;
        layout.Priority = HasPesExtension(type) ? 1 : 0;
        layout.WithDts = au_.withDts;
        layout.PTS = au_.PTS;
        layout.DTS = au_.DTS;
        if (type == coding::kVc1) {
            // VC-1 goes in PES packets of the extended stream id, its extension 0x55.
            layout.StreamId = 0xFD;
            layout.Extension = 0x55;
        }
        au_.KeyPoint = CollectsKeyPoints && IsKeyPoint() ? AddKeyPoint(au_.PTS) : -1;
        haveAu_ = true;
        return true;
    }
    // Matroska and MP4 store no decode times: libavformat derives them once it has seen how far
    // pictures are reordered, and leaves the first pictures of such a stream without one. Theirs
    // are counted back, a frame each, from the first picture after them that has one.
    int64_t DecodeTimeFromNext() {
        const int64_t frame = int64_t(GetFrameTicks() / 300);
        for (size_t ahead = 0; ahead < 64 && frame > 0; ++ahead) {
            const SDemuxedUnit* next = source_->Peek(stream_, ahead);
            if (next == nullptr)
                break;
            if (next->dts != AV_NOPTS_VALUE)
                return next->dts - int64_t(ahead + 1) * frame;
        }
        return AV_NOPTS_VALUE;
    }
    bool IsKeyPoint() {
        bool key = false;
        if (IsVideo())
            key = StartsRandomAccess(GetCodingType(), au_.unit.data.data(), au_.unit.data.size());
        else if (IsAudio())
            key = !haveKeyPoint_ || au_.PTS >= lastKeyPts_ + kAudioKeyPointStep;
        if (key) {
            haveKeyPoint_ = true;
            lastKeyPts_ = au_.PTS;
        }
        return key;
    }

    std::shared_ptr<CDemuxSource> source_;
    int stream_ = 0;
    STREAM_INFO attributes_;
    uint8_t profile_ = 0;
    uint8_t level_ = 0;
    uint64_t size_ = 0;
    DemuxedAu au_;
    bool haveAu_ = false;
    int pass_ = 0;
    uint8_t counter_ = 0;
    bool haveKeyPoint_ = false;
    uint64_t lastKeyPts_ = 0;
    uint64_t lastDecode_ = 0;
};

// What the first AUs of a stream say of its format (as a clip's stream attributes); false when
// they say nothing a disc knows.
bool ReadDemuxedAttributes(CDemuxSource& source, int stream, STREAM_INFO& info, uint8_t& profile,
                           uint8_t& level) {
    const uint8_t type = info.StreamCodingType;
    const bool video = CategoryOf(type) == StreamCategory::video;
    // A video stream may begin before its first sequence header.
    for (size_t k = 0; k < (video ? 64u : 4u); ++k) {
        const SDemuxedUnit* unit = source.Peek(stream, k);
        if (unit == nullptr)
            return false;
        const uint8_t* data = unit->data.data();
        const size_t size = unit->data.size();
        if (video) {
            VideoAttributes attributes;
            if (ReadVideoAttributes(type, data, size, &attributes)) {
                info.VideoFormat = attributes.VideoFormat;
                info.FrameRate = attributes.FrameRate;
                info.AspectRatio = attributes.AspectRatio;
                ReadProfileAndLevel(type, data, size, &profile, &level);
                return true;
            }
        } else if (type == coding::kLpcm  ? ReadLpcmAttributes(data, size, &info.PresentationType,
                                                               &info.SamplingFrequency)
                   : type == coding::kDts ? ReadDtsAttributes(data, size, &info.PresentationType,
                                                              &info.SamplingFrequency)
                                          : ReadAc3Attributes(data, size, &info.PresentationType,
                                                              &info.SamplingFrequency)) {
            return true;
        }
    }
    return false;
}

}  // namespace

void ForgetAnalysedFiles() {
    CAnalysedFile::Forget();
}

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

int OpenContainerTracks(const std::string& input, const std::string& workFolder,
                        const SContainerOptions& options, SConvertedContainer& out,
                        std::vector<std::unique_ptr<SMuxTrack>>& tracks,
                        const ProgressCallback& progress) {
    out = {};
    tracks.clear();
    SVideoScan scan;
    {
        CConversion conversion(input, options, out);
        if (!conversion.Open() || !conversion.Plan())
            return resultError;
        progress.Title("Reading subtitles");
        progress.Status(PathFileName(input));
        if (!conversion.WriteSubtitlesAhead(workFolder))
            return resultError;
        scan = conversion.VideoScan();
    }
    SContainerOptions passes = options;
    if (options.VideoEncoding.Bitrate > 0) {
        passes.VideoEncoding.StatsPath = workFolder + "/x264-passes.log";
        passes.VideoEncoding.Pass = 1;
        progress.Title("Converting (first pass)");
        SConvertedContainer first;
        CConversion conversion(input, passes, first);
        conversion.ReuseVideoScan(scan);
        if (!conversion.Open() || !conversion.Plan() || !conversion.RunFirstPass())
            return resultError;
        passes.VideoEncoding.Pass = 2;
    }
    auto source = std::make_shared<CDemuxSource>(input, passes, scan);
    if (!source->Start())
        return resultError;
    source->SetWarnings(&out.Warnings);
    CConversion& conversion = source->Conversion();
    AVFormatContext* context = conversion.Context();
    // The earliest stream kept starts at kFirstDecodeTime.
    int64_t earliest = INT64_MAX;
    for (const auto& work : conversion.Streams())
        if (work->output && work->input->start_time != AV_NOPTS_VALUE)
            earliest = std::min(
                earliest, av_rescale_q(work->input->start_time, work->input->time_base, kClock90k));
    source->SetOffset(kFirstDecodeTime - (earliest == INT64_MAX ? 0 : earliest));
    out.ClipStart = conversion.VideoStart90k() + source->Offset();
    const int64_t fileSize = context->pb ? std::max<int64_t>(0, avio_size(context->pb)) : 0;
    for (const auto& work : conversion.Streams()) {
        if (!work->output)
            continue;
        const AVCodecParameters* p = work->output->codecpar;
        STREAM_INFO info;
        info.StreamCodingType = DiscCodingType(p);
        uint8_t profile = 0, level = 0;
        if (info.StreamCodingType == 0 ||
            !ReadDemuxedAttributes(*source, work->input->index, info, profile, level)) {
            if (source->Failed())
                return resultError;
            ShowMessage(input + ":\n" + "track " + std::to_string(work->input->index + 1) + " (" +
                        CodecText(p->codec_id) +
                        ") does not say its format in the way a disc's stream does.");
            return resultError;
        }
        if (info.StreamCodingType == coding::kHevc) {
            info.AttributeBytes[2] = out.HevcRangeAndColour;
            if (info.FrameRate == 0)  // a stream whose parameter sets give no timing
                info.FrameRate = FrameRateCode(FrameRateOf(work->input));
        }
        const std::string language =
            LanguageOf(work->input).empty() ? "und" : LanguageOf(work->input);
        std::copy(language.begin(), language.end(), info.LanguageCode.begin());
        // Bytes for progress: the file's for the video, the audio's rate over the file's length.
        const uint64_t size = p->codec_type == AVMEDIA_TYPE_VIDEO ? uint64_t(fileSize)
                              : p->bit_rate > 0 && out.Duration > 0
                                  ? uint64_t(p->bit_rate / 8 * out.Duration / 90000)
                                  : 0;
        auto track =
            std::make_unique<SDemuxedTrack>(source, work->input->index, info, profile, level, size);
        track->SetLanguageByCode(language);
        tracks.push_back(std::move(track));
    }
    source->SetProgress(progress);
    return resultSuccess;
}

}  // namespace vx
