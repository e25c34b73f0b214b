/*
 * Reads the codes a disc's stream attributes record from the coded data itself. Video format,
 * frame rate and aspect ratio come from MPEG-2 and VC-1 sequence headers and from H.264 and HEVC
 * sequence parameter sets. Presentation type and sampling frequency come from AC-3, DTS and LPCM
 * headers. AuPayload first turns source packets into elementary bytes for these readers. The same
 * codes pass to and from the program map's descriptors: AttributesFromEsi reads them,
 * FillEsiFromAttributes and CorrectDescriptors write them, and AttributesDisagree compares what a
 * descriptor said with what the data showed, treating 0 as unknown.
 */
#include "mux/es_attributes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "foundation/bytes.h"
#include "mux/hevc.h"
#include "mux/rbsp_reader.h"
#include "streams/coding_types.h"
#include "transport/ts_packet.h"

namespace vx {

namespace {

// Frame rates by code, as numerator / denominator; code 0 and 5 name none.
struct Rate {
    uint32_t num;
    uint32_t den;
};
// The index is the frame rate code written to the attributes, as StreamAttributeText names them (1
// is 23.976, 7 is 59.94). A numerator of 0 marks a code without a rate.
constexpr Rate kRates[8] = {{0, 1},        {24000, 1001}, {24, 1}, {25, 1},
                            {30000, 1001}, {0, 1},        {50, 1}, {60000, 1001}};

// The position of the first start code 00 00 01 whose next byte satisfies the test, or size.
template <class Test>
size_t FindStartCode(const uint8_t* data, size_t size, Test test) {
    // Stops four bytes before the end so the byte after the start code can be read. No match
    // returns size, which callers catch by adding the bytes they need to it.
    for (size_t i = 0; i + 3 < size; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && test(data[i + 3]))
            return i;
    }
    return size;
}

uint8_t FrameRateCode(double fps) {
    // Picks the code whose rate is closest in relative error, provided that error is under 1%, and
    // 0 when none is. Example: 30 frames/s is 0.1% from 30000/1001 and gets code 4, while 48 is 4%
    // from 50 and gets 0.
    uint8_t best = 0;
    double bestError = 0.01;
    for (uint8_t code = 1; code < 8; ++code) {
        if (kRates[code].num == 0)
            continue;
        const double rate = double(kRates[code].num) / kRates[code].den;
        const double error = std::fabs(rate - fps) / rate;
        if (error < bestError) {
            best = code;
            bestError = error;
        }
    }
    return best;
}

// Codes as StreamAttributeText names them: 1 480i, 2 576i, 3 480p, 4 1080i, 5 720p, 6 1080p, 7
// 576p. 720 lines is always 5, 704-wide SD counts like 720, and any other size gives 0.
uint8_t VideoFormatCode(uint32_t width, uint32_t height, bool interlaced) {
    if (width == 1920 || width == 1440) {
        if (height == 1080)
            return interlaced ? 4 : 6;
    }
    if (width == 1280 && height == 720)
        return 5;
    if (width == 720 || width == 704) {
        if (height == 480)
            return interlaced ? 1 : 3;
        if (height == 576)
            return interlaced ? 2 : 7;
    }
    return 0;
}

void SkipScalingList(RbspReader& reader, int size) {
    // Reads the delta_scale values only to move the reader past the list. Once next becomes zero
    // the rest of the list repeats and nothing more is read; the loop also stops when the reader
    // has run out.
    int last = 8, next = 8;
    for (int j = 0; j < size && reader.Ok(); ++j) {
        if (next != 0)
            next = (last + reader.Se() + 256) % 256;
        last = next == 0 ? last : next;
    }
}

bool ReadAvcSps(const uint8_t* nal, size_t size, VideoAttributes* out) {
    // nal starts at the NAL header byte, which is skipped. The fields are then read in stream
    // order and thrown away where they are not needed.
    RbspReader r(nal + 1, size - 1);
    const uint32_t profile = r.Bits(8);
    r.Bits(8);  // constraint flags
    r.Bits(8);  // level
    r.Ue();     // seq_parameter_set_id
    uint32_t chroma = 1;
    // Only these profiles carry chroma format, bit depths and scaling matrices; for the rest the
    // chroma format stays 1 (4:2:0).
    if (profile == 100 || profile == 110 || profile == 122 || profile == 244 || profile == 44 ||
        profile == 83 || profile == 86 || profile == 118 || profile == 128 || profile == 138 ||
        profile == 139 || profile == 134 || profile == 135) {
        chroma = r.Ue();
        // separate_colour_plane_flag, present only for 4:4:4.
        if (chroma == 3)
            r.Bits(1);
        r.Ue();  // bit_depth_luma_minus8
        r.Ue();  // bit_depth_chroma_minus8
        // qpprime_y_zero_transform_bypass_flag, then seq_scaling_matrix_present_flag. There are 8
        // lists (12 for 4:4:4): the first 6 have 16 entries and the rest 64.
        r.Bits(1);
        if (r.Bits(1)) {
            for (int i = 0; i < (chroma != 3 ? 8 : 12); ++i) {
                if (r.Bits(1))
                    SkipScalingList(r, i < 6 ? 16 : 64);
            }
        }
    }
    r.Ue();  // log2_max_frame_num_minus4
    const uint32_t pocType = r.Ue();
    // pic_order_cnt_type 0 has one more field. Type 1 has a flag, two offsets and a cycle of
    // offsets, of which at most 256 are read.
    if (pocType == 0) {
        r.Ue();
    } else if (pocType == 1) {
        r.Bits(1);
        r.Se();
        r.Se();
        const uint32_t cycle = r.Ue();
        for (uint32_t i = 0; i < cycle && r.Ok() && i < 256; ++i) r.Se();
    }
    r.Ue();     // max_num_ref_frames
    r.Bits(1);  // gaps_in_frame_num_allowed
    // Width is in macroblocks. Height is in map units, which are macroblock pairs when frames may
    // be field coded, hence the doubling below.
    const uint32_t widthMbs = r.Ue() + 1;
    const uint32_t heightUnits = r.Ue() + 1;
    const bool frameMbsOnly = r.Bits(1) != 0;
    // mb_adaptive_frame_field_flag.
    if (!frameMbsOnly)
        r.Bits(1);
    r.Bits(1);  // direct_8x8_inference
    uint32_t cropLeft = 0, cropRight = 0, cropTop = 0, cropBottom = 0;
    if (r.Bits(1)) {
        cropLeft = r.Ue();
        cropRight = r.Ue();
        cropTop = r.Ue();
        cropBottom = r.Ue();
    }
    // Cropping counts in chroma samples: 2 luma columns for 4:2:0 and 4:2:2, 2 lines only for
    // 4:2:0, doubled for field coding. Example: 120 x 16 = 1920 wide; 68 map units are 1088 lines,
    // and a bottom crop of 4 at 4:2:0 removes 8, giving 1080.
    const uint32_t cropX = chroma == 0 || chroma == 3 ? 1 : 2;
    const uint32_t cropY = (chroma == 1 ? 2 : 1) * (frameMbsOnly ? 1 : 2);
    const uint32_t width = widthMbs * 16 - cropX * (cropLeft + cropRight);
    const uint32_t height =
        heightUnits * 16 * (frameMbsOnly ? 1 : 2) - cropY * (cropTop + cropBottom);
    double sar = 1.0;
    double fps = 0;
    if (r.Bits(1)) {  // vui_parameters_present
        if (r.Bits(1)) {
            static const uint8_t kSar[17][2] = {{0, 1},   {1, 1},   {12, 11}, {10, 11},  {16, 11},
                                                {40, 33}, {24, 11}, {20, 11}, {32, 11},  {80, 33},
                                                {18, 11}, {15, 11}, {64, 33}, {160, 99}, {4, 3},
                                                {3, 2},   {2, 1}};
            // aspect_ratio_idc 255 gives an explicit width and height, and 1 to 16 index the
            // table; any other value leaves the ratio at 1:1.
            const uint32_t idc = r.Bits(8);
            if (idc == 255) {
                const uint32_t w = r.Bits(16), h = r.Bits(16);
                if (w && h)
                    sar = double(w) / h;
            } else if (idc > 0 && idc < 17) {
                sar = double(kSar[idc][0]) / kSar[idc][1];
            }
        }
        // overscan_info_present_flag, then overscan_appropriate_flag.
        if (r.Bits(1))
            r.Bits(1);    // overscan
        // video_format and the full-range flag take 4 bits, then primaries, transfer and matrix
        // take 8 bits each.
        if (r.Bits(1)) {  // video signal type
            r.Bits(4);
            if (r.Bits(1))
                r.Bits(24);
        }
        if (r.Bits(1)) {  // chroma location
            r.Ue();
            r.Ue();
        }
        // H.264's time_scale counts ticks of half a frame, hence the factor 2: 60000 over 1001
        // units gives 29.97 frames/s. Without timing, fps stays 0 and the rate code is 0.
        if (r.Bits(1)) {  // timing info
            const uint32_t units = r.Bits(32);
            const uint32_t scale = r.Bits(32);
            if (units != 0)
                fps = double(scale) / (2.0 * units);
        }
    }
    // The reader notes when it runs past the end, so one check after all reads covers every field.
    if (!r.Ok())
        return false;
    out->VideoFormat = VideoFormatCode(width, height, !frameMbsOnly);
    out->FrameRate = FrameRateCode(fps);
    // A display aspect above 1.5 gives code 3 (16:9), else 2 (4:3): 1440x1080 with 4:3 samples is
    // 1.78, code 3.
    out->AspectRatio = double(width) * sar / height > 1.5 ? 3 : 2;
    // A size outside the list still writes the fields but returns false.
    return out->VideoFormat != 0;
}

bool ReadMpeg2Sequence(const uint8_t* data, size_t size, VideoAttributes* out) {
    // B3 is the sequence header start code. When none is found, at equals size and the length test
    // fails.
    const size_t at = FindStartCode(data, size, [](uint8_t c) { return c == 0xB3; });
    if (at + 12 > size)
        return false;
    const uint8_t* h = data + at + 4;
    // A 12-bit horizontal size and a 12-bit vertical size, then the 4-bit aspect ratio information
    // and the 4-bit frame rate code.
    const uint32_t width = uint32_t(h[0]) << 4 | h[1] >> 4;
    const uint32_t height = uint32_t(h[1] & 0x0F) << 8 | h[2];
    const uint8_t aspect = h[3] >> 4;
    const uint8_t rateCode = h[3] & 0x0F;
    bool progressive = false;
    // The search starts at the sequence header. Extension identifier 1 is the sequence extension,
    // whose progressive_sequence bit decides interlacing; without one the stream counts as
    // interlaced.
    const size_t ext = FindStartCode(data + at, size - at, [](uint8_t c) { return c == 0xB5; });
    if (at + ext + 10 <= size && (data[at + ext + 4] >> 4) == 1)
        progressive = (data[at + ext + 5] & 0x08) != 0;
    // Indexed by frame_rate_code. FrameRateCode's 1% tolerance puts 30 and 60 frames/s on codes 4
    // and 7.
    static const double kMpegRates[9] = {0,  24000.0 / 1001, 24, 25, 30000.0 / 1001, 30,
                                         50, 60000.0 / 1001, 60};
    out->VideoFormat = VideoFormatCode(width, height, !progressive);
    out->FrameRate = rateCode < 9 ? FrameRateCode(kMpegRates[rateCode]) : 0;
    // Aspect ratio information 3 is 16:9; any other value counts as 4:3.
    out->AspectRatio = aspect == 3 ? 3 : 2;
    return out->VideoFormat != 0;
}

// A VC-1 advanced-profile sequence header (SMPTE 421M 6.1): coded size, interlace, and in its
// display extension the display size, sample aspect ratio and frame rate.
bool ReadVc1Sequence(const uint8_t* data, size_t size, VideoAttributes* out) {
    const size_t at = FindStartCode(data, size, [](uint8_t c) { return c == 0x0F; });
    if (at + 4 >= size)
        return false;
    // The header fields lie in the first bytes, so the reader is bounded to 32 of them.
    RbspReader r(data + at + 4, std::min<size_t>(size - at - 4, 32));
    if (r.Bits(2) != 3)
        return false;           // only the advanced profile has a sequence header in the stream
    r.Bits(3 + 2 + 3 + 5 + 1);  // level, colour format, post-processing rates and flag
    // Sizes are stored as half the size minus one: 959 gives 1920.
    const uint32_t width = (r.Bits(12) + 1) * 2;
    const uint32_t height = (r.Bits(12) + 1) * 2;
    r.Bits(1);  // pulldown
    const bool interlaced = r.Bits(1) != 0;
    r.Bits(4);  // frame counter, interpolation, reserved, progressive segmented frame
    // The coded size's ratio stands unless the display extension gives a display size. That size
    // is refined by its sample aspect ratio when one is known.
    double aspect = double(width) / height;
    double fps = 0;
    if (r.Bits(1)) {  // display extension
        const uint32_t displayWidth = r.Bits(14) + 1;
        const uint32_t displayHeight = r.Bits(14) + 1;
        aspect = double(displayWidth) / displayHeight;
        if (r.Bits(1)) {  // sample aspect ratio
            static const double kSampleAspect[14] = {
                0,        1,        12 / 11., 10 / 11., 16 / 11., 40 / 33., 24 / 11.,
                20 / 11., 32 / 11., 80 / 33., 18 / 11., 15 / 11., 64 / 33., 160 / 99.};
            const uint32_t code = r.Bits(4);
            double sampleAspect = 0;
            // Code 15 gives the ratio explicitly. A zero denominator, code 0 and code 14 all keep
            // the display size's ratio.
            if (code == 15) {
                const uint32_t num = r.Bits(8), den = r.Bits(8);
                sampleAspect = den ? double(num) / den : 0;
            } else if (code >= 1 && code <= 13) {
                sampleAspect = kSampleAspect[code];
            }
            if (sampleAspect > 0)
                aspect = double(displayWidth) * sampleAspect / displayHeight;
        }
        if (r.Bits(1)) {  // frame rate
            // An explicit rate counts in 1/32 frame/s, so 767 gives 768/32 = 24. Otherwise a
            // numerator code is taken times 1000 over 1000 or 1001: nr 3 with dr 2 gives 30 x
            // 1000/1001 = 29.97.
            if (r.Bits(1)) {
                fps = (r.Bits(16) + 1) / 32.0;
            } else {
                static const double kNumerators[8] = {0, 24, 25, 30, 50, 60, 48, 72};
                const uint32_t nr = r.Bits(8), dr = r.Bits(4);
                const double divisor = dr == 1 ? 1000 : dr == 2 ? 1001 : 0;
                if (nr >= 1 && nr <= 7 && divisor > 0)
                    fps = kNumerators[nr] * 1000 / divisor;
            }
        }
    }
    if (!r.Ok())
        return false;
    out->VideoFormat = VideoFormatCode(width, height, interlaced);
    out->FrameRate = FrameRateCode(fps);
    // The same 1.5 split between codes 3 and 2 as for H.264.
    out->AspectRatio = aspect > 1.5 ? 3 : 2;
    return out->VideoFormat != 0;
}

uint8_t PresentationTypeOfChannels(int channels) {
    // One channel gives 1 (mono), two give 3 (stereo), and any other count, zero included, gives 6
    // (multi-channel).
    return channels == 1 ? 1 : channels == 2 ? 3 : 6;
}

// Full-bandwidth channels and an LFE channel: one with an LFE is multi-channel whatever else.
uint8_t PresentationTypeOfChannels(int channels, bool lfe) {
    return lfe ? 6 : PresentationTypeOfChannels(channels);
}

// Full-bandwidth channels by acmod (A/52 5.4.2.3): 1+1, 1/0, 2/0, 3/0, 2/1, 3/1, 2/2, 3/2.
constexpr int kAc3Channels[8] = {2, 1, 2, 3, 3, 4, 4, 5};

// Whether an AC-3 frame header (from its sync word) has the low-frequency effects channel:
// lfeon follows acmod behind the mix levels and surround mode that acmod calls for.
bool Ac3Lfe(const uint8_t* frame) {
    // bits holds bytes 6 and 7, with acmod in its top 3 bits, and at counts bits from the top past
    // each optional 2-bit field. Example: acmod 7 (3/2) adds cmixlev and surmixlev, so at = 7 and
    // lfeon is bit 8, the last bit of byte 6.
    const uint32_t bits = uint32_t(frame[6]) << 8 | frame[7];
    const uint8_t acmod = frame[6] >> 5;
    int at = 3;
    if ((acmod & 1) && acmod != 1)
        at += 2;  // cmixlev
    if (acmod & 4)
        at += 2;  // surmixlev
    if (acmod == 2)
        at += 2;  // dsurmod
    return (bits >> (15 - at)) & 1;
}

}  // namespace

double FrameDurationMs(uint8_t frameRateCode) {
    // Codes 0, 5 and 8 or above have no rate and give 0.
    if (frameRateCode >= 8 || kRates[frameRateCode].num == 0)
        return 0;
    return 1000.0 * kRates[frameRateCode].den / kRates[frameRateCode].num;
}

uint64_t FrameTicks(uint8_t frameRateCode) {
    if (frameRateCode >= 8 || kRates[frameRateCode].num == 0)
        return 0;
    // Ticks of the 27 MHz clock: code 1 gives 27000000 x 1001 / 24000 = 1126125, and code 3 gives
    // 1080000. Integer division truncates.
    return 27000000ull * kRates[frameRateCode].den / kRates[frameRateCode].num;
}

// Collects elementary bytes from consecutive source packets, each a transport packet behind a
// kSourcePacketHeaderSize header, until limit bytes are gathered, and cuts the result to exactly
// limit. Packets with a wrong sync byte or no payload are skipped.
std::vector<uint8_t> AuPayload(const uint8_t* packets, size_t size, size_t limit) {
    std::vector<uint8_t> out;
    bool first = true;
    for (size_t at = 0; at + kSourcePacketSize <= size && out.size() < limit;
         at += kSourcePacketSize) {
        const uint8_t* p = packets + at + kSourcePacketHeaderSize;
        if (p[0] != kSyncByte)
            continue;
        // adaptation_field_control: bit 0 means a payload, and bit 1 means an adaptation field
        // whose length byte follows the 4-byte header.
        const uint8_t control = (p[3] >> 4) & 3;
        if ((control & 1) == 0)
            continue;
        size_t offset = 4 + ((control & 2) ? 1 + size_t(p[4]) : 0);
        // An adaptation field that fills the packet leaves no payload.
        if (offset >= kTransportPacketSize)
            continue;
        // Only the first payload packet has its PES header removed, and only when it starts a PES
        // packet. A positive result from Parse is taken as the header's length.
        if (first && (p[1] & 0x40)) {
            PES_Packet pes;
            const int32_t header = pes.Parse(p + offset, kTransportPacketSize - offset);
            if (header > 0)
                offset += size_t(header);
        }
        // Cleared after the first payload packet, even when that packet did not start a PES
        // packet.
        first = false;
        if (offset < kTransportPacketSize)
            out.insert(out.end(), p + offset, p + kTransportPacketSize);
    }
    if (out.size() > limit)
        out.resize(limit);
    return out;
}

void ReadProfileAndLevel(uint8_t codingType, const uint8_t* data, size_t size, uint8_t* profile,
                         uint8_t* level) {
    // For MPEG-2, walks the extension start codes until it reaches a sequence extension. profile
    // and level stay as they were when none is found.
    if (codingType == coding::kMpeg2Video) {
        size_t at = 0;
        while (at < size) {
            const size_t found =
                FindStartCode(data + at, size - at, [](uint8_t c) { return c == 0xB5; });
            const size_t i = at + found;
            if (i + 6 > size)
                return;
            // Sequence extension (identifier 1): escape bit and profile (4 bits), level (4).
            if ((data[i + 4] >> 4) == 1) {
                *profile = data[i + 4] & 0x0F;
                *level = data[i + 5] >> 4;
                return;
            }
            // Moves past this extension's start code to look for the next.
            at = i + 4;
        }
    } else if (codingType == coding::kAvc) {
        // For H.264, takes the first SPS (NAL type 7). Its NAL header is at i+3, followed by
        // profile_idc, the constraint flags and level_idc.
        const size_t i = FindStartCode(data, size, [](uint8_t c) { return (c & 0x1F) == 7; });
        if (i + 7 <= size) {
            *profile = data[i + 4];
            *level = data[i + 6];
        }
    } else if (codingType == coding::kHevc) {
        // HEVC's profile and level come from the SPS that FindHevcSps parses, when it finds one.
        SHevcSps sps;
        if (FindHevcSps(data, size, sps)) {
            *profile = uint8_t(sps.ProfileIdc);
            *level = uint8_t(sps.LevelIdc);
        }
    } else if (codingType == coding::kVc1) {
        // For VC-1, profile (2 bits) and level (3 bits) sit at the top of the sequence header's
        // first byte.
        const size_t i = FindStartCode(data, size, [](uint8_t c) { return c == 0x0F; });
        if (i + 5 <= size) {
            *profile = data[i + 4] >> 6;
            *level = (data[i + 4] >> 3) & 7;
        }
    }
}

// Tells whether data opens a point where a decoder can start. MPEG-2 and VC-1 need only a sequence
// header anywhere. H.264 needs an access unit delimiter and an SPS before the first slice (type 1
// or 5). HEVC needs the same, and its first VCL unit must also be an IRAP picture. Other coding
// types give false.
bool StartsRandomAccess(uint8_t codingType, const uint8_t* data, size_t size) {
    bool delimiter = false, parameters = false;
    for (size_t i = 0; i + 3 < size; ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1)
            continue;
        const uint8_t code = data[i + 3];
        if (codingType == coding::kMpeg2Video && code == 0xB3)
            return true;
        if (codingType == coding::kVc1 && code == 0x0F)
            return true;
        if (codingType == coding::kAvc) {
            const uint8_t type = code & 0x1F;
            if (type == 9)
                delimiter = true;
            else if (type == 7)
                parameters = true;
            else if (type == 1 || type == 5)
                break;
        }
        if (codingType == coding::kHevc) {
            const uint8_t type = hevc::NalType(code);
            if (type == hevc::kAud)
                delimiter = true;
            else if (type == hevc::kSps)
                parameters = true;
            else if (hevc::IsVcl(type))
                return delimiter && parameters && hevc::IsIrap(type);
        }
    }
    // Reached at the end of data or after an H.264 slice.
    return delimiter && parameters;
}

// A public name for the same nearest-rate lookup.
uint8_t FrameRateCodeOf(double fps) {
    return FrameRateCode(fps);
}

bool HevcVideoAttributes(const SHevcSps& sps, VideoAttributes* attributes) {
    // Field-coded HEVC gets no attributes.
    if (sps.FieldCoded)
        return false;
    // 3840x2160 is code 8, which StreamAttributeText's format names leave empty; other sizes use
    // the progressive codes.
    attributes->VideoFormat =
        sps.Width == 3840 && sps.Height == 2160
            ? 8
            : VideoFormatCode(uint32_t(sps.Width), uint32_t(sps.Height), false);
    // HEVC's rate is time_scale over units_in_tick, with no factor of 2: 24000 over 1001 gives
    // code 1.
    attributes->FrameRate =
        sps.UnitsInTick != 0 ? FrameRateCode(double(sps.TimeScale) / sps.UnitsInTick) : 0;
    // An unknown sample aspect ratio counts as square.
    const double sar = sps.SarHeight != 0 ? double(sps.SarWidth) / sps.SarHeight : 1;
    attributes->AspectRatio = sps.Width * sar / sps.Height > 1.5 ? 3 : 2;
    return attributes->VideoFormat != 0;
}

uint8_t HevcRangeAndColour(bool pq, bool bt2020, bool dolbyVision) {
    // Range goes in the high nibble (2 for Dolby Vision, else 1 for PQ, else 0) and colour in the
    // low nibble (2 for BT.2020, else 1): PQ with BT.2020 gives 0x12.
    const uint8_t range = dolbyVision ? 2 : pq ? 1 : 0;
    return uint8_t(range << 4 | (bt2020 ? 2 : 1));
}

uint8_t HevcRangeAndColour(const SHevcSps& sps) {
    // Transfer characteristics 16: PQ (SMPTE ST 2084); colour primaries 9: BT.2020.
    return HevcRangeAndColour(sps.Transfer == 16, sps.ColourPrimaries == 9);
}

bool ReadVideoAttributes(uint8_t codingType, const uint8_t* data, size_t size,
                         VideoAttributes* attributes) {
    if (codingType == coding::kMpeg2Video)
        return ReadMpeg2Sequence(data, size, attributes);
    if (codingType == coding::kVc1)
        return ReadVc1Sequence(data, size, attributes);
    if (codingType == coding::kHevc) {
        SHevcSps sps;
        return FindHevcSps(data, size, sps) && HevcVideoAttributes(sps, attributes);
    }
    if (codingType != coding::kAvc)
        return false;
    const size_t i = FindStartCode(data, size, [](uint8_t c) { return (c & 0x1F) == 7; });
    if (i >= size)
        return false;
    // start points at the SPS NAL header, and next is its length up to the following start code,
    // or the rest of data.
    const size_t start = i + 3;
    const size_t next = FindStartCode(data + start, size - start, [](uint8_t) { return true; });
    return ReadAvcSps(data + start, next, attributes);
}

bool ReadAc3Attributes(const uint8_t* data, size_t size, uint8_t* presentationType,
                       uint8_t* samplingFrequency) {
    // Scans byte by byte for the sync word 0B 77 and reads only the first frame it finds.
    for (size_t i = 0; i + 8 <= size; ++i) {
        if (data[i] != 0x0B || data[i + 1] != 0x77)
            continue;
        // fscod 0 is 48 kHz, written as code 1; any other rate gives 0.
        const uint8_t fscod = data[i + 4] >> 6;
        // bsid sits in the top 5 bits of byte 5 for both forms.
        const uint8_t bsid = data[i + 5] >> 3;
        // AC-3 keeps acmod in the top bits of byte 6, lfeon behind it; E-AC-3 (bsid 11 to 16)
        // both in byte 4, behind fscod and numblkscod.
        const bool enhanced = bsid > 10;
        const uint8_t acmod = enhanced ? (data[i + 4] >> 1) & 7 : data[i + 6] >> 5;
        const bool lfe = enhanced ? (data[i + 4] & 1) != 0 : Ac3Lfe(data + i);
        *presentationType = PresentationTypeOfChannels(kAc3Channels[acmod], lfe);
        *samplingFrequency = fscod == 0 ? 1 : 0;
        return true;
    }
    return false;
}

bool ReadDtsAttributes(const uint8_t* data, size_t size, uint8_t* presentationType,
                       uint8_t* samplingFrequency) {
    for (size_t i = 0; i + 12 <= size; ++i) {
        if (ReadBE32(data + i) != 0x7FFE8001)
            continue;
        // Behind the sync word: frame type (1), deficit samples (5), CRC flag (1), blocks (7),
        // frame size (14), AMODE (6), SFREQ (4), rate (5), 5 flags, extension id (3) and
        // flag (1), ASPF (1), LFF (2).
        uint64_t bits = 0;
        // The 8 bytes behind the sync word are read as one big-endian word. AMODE starts 28 bits
        // in, so it is shifted by 64 - 34 = 30; SFREQ is shifted by 26 and LFF by 9.
        for (size_t k = 0; k < 8; ++k) bits = bits << 8 | data[i + 4 + k];
        const uint32_t amode = uint32_t(bits >> 30) & 0x3F;
        const uint32_t sfreq = uint32_t(bits >> 26) & 0x0F;
        const uint32_t lff = uint32_t(bits >> 9) & 3;  // 1 and 2: an LFE channel
        // Channels by AMODE: mono, dual mono, three stereo forms, 3/0, 2/1, 3/1, 2/2, 3/2,
        // then 6 to 8 channels; codes past 15 are user defined.
        static const int kChannels[16] = {1, 2, 2, 2, 2, 3, 3, 4, 4, 5, 6, 6, 6, 7, 8, 8};
        // User-defined channel arrangements give no attributes.
        if (amode >= 16)
            return false;
        *presentationType = PresentationTypeOfChannels(kChannels[amode], lff == 1 || lff == 2);
        *samplingFrequency = sfreq == 13 ? 1 : 0;  // 48 kHz; a core runs at no higher rate
        return true;
    }
    return false;
}

bool ReadLpcmAttributes(const uint8_t* data, size_t size, uint8_t* presentationType,
                        uint8_t* samplingFrequency) {
    if (size < 4)
        return false;
    // In the header's third byte, the high nibble holds the channel assignment: 1 is mono, 3 is
    // stereo, and any other value counts as multi-channel. The low nibble is taken as the sampling
    // frequency code just as it is.
    const uint8_t assignment = data[2] >> 4;
    *samplingFrequency = data[2] & 0x0F;
    *presentationType = assignment == 1 ? 1 : assignment == 3 ? 3 : 6;
    return true;
}

uint8_t PresentationTypeOfAc3Descriptor(const AC3_AUDIO_DESCRIPTOR& descriptor) {
    // num_channels (A/52 Annex A): 0 to 7 the channels of acmod 0 to 7 (0 is 1+1); 8 one
    // channel; 9 to 13 at most 2 to 6 channels; 14 and 15 reserved. It never counts the LFE.
    const uint8_t code = descriptor.NumChannels & 0x0F;
    // Codes 0 to 7 use the acmod channel counts, so 0 (1+1) counts as stereo.
    if (code < 8)
        return PresentationTypeOfChannels(kAc3Channels[code]);
    if (code == 8)
        return 1;
    if (code == 9)
        return 3;
    // 10 to 13 are multi-channel; the reserved 14 and 15 give 0.
    return code <= 13 ? 6 : 0;
}

// Copies into info the attributes of whichever descriptors are present; fields without a
// descriptor keep their value. The AC-3 descriptor is read after the LPCM registration, so it wins
// when both exist.
void AttributesFromEsi(const ESI& esi, STREAM_INFO& info) {
    info.StreamCodingType = esi.StreamType;
    if (esi.HdmvVideoRegistrationDescriptor) {
        info.VideoFormat = esi.HdmvVideoRegistrationDescriptor->VideoFormat;
        info.FrameRate = esi.HdmvVideoRegistrationDescriptor->FrameRate;
        info.AspectRatio = esi.HdmvVideoRegistrationDescriptor->AspectRatio;
    }
    if (esi.HdmvLpcmRegistrationDescriptor) {
        info.PresentationType = esi.HdmvLpcmRegistrationDescriptor->AudioPresentationType;
        info.SamplingFrequency = esi.HdmvLpcmRegistrationDescriptor->SamplingFrequency;
    }
    if (esi.Ac3AudioDescriptor) {
        info.PresentationType = PresentationTypeOfAc3Descriptor(*esi.Ac3AudioDescriptor);
        // Sample rate code 0 is 48 kHz, written as code 1; any other gives 0.
        info.SamplingFrequency = esi.Ac3AudioDescriptor->SampleRateCode == 0 ? 1 : 0;
    }
    if (esi.Iso639LanguageDescriptor)
        info.LanguageCode = esi.Iso639LanguageDescriptor->Language;
}

// Names the descriptor the attributes come from, in the precedence AttributesFromEsi gives them:
// AC-3 before LPCM. Empty when none is present.
std::string AttributeDescriptorName(const ESI& esi) {
    if (esi.HdmvVideoRegistrationDescriptor)
        return "HDMV video registration descriptor";
    if (esi.Ac3AudioDescriptor)
        return "AC-3 audio descriptor";
    if (esi.HdmvLpcmRegistrationDescriptor)
        return "HDMV LPCM registration descriptor";
    return {};
}

// Names where a coding type's attributes are read from. Every type not listed, AC-3 among them,
// falls to the AC-3 frame header.
std::string StreamAttributeSource(uint8_t codingType) {
    switch (codingType) {
        case coding::kMpeg2Video:
            return "MPEG-2 sequence header";
        case coding::kAvc:
            return "H.264 sequence parameter set";
        case coding::kVc1:
            return "VC-1 sequence header";
        case coding::kLpcm:
            return "LPCM audio data header";
        case coding::kEac3Secondary:
            return "E-AC-3 frame header";
        case coding::kDts:
        case coding::kDtsHd:
        case coding::kDtsHdXll:
        case coding::kDtsHdSecondary:
            return "DTS core frame header";
        default:
            return "AC-3 frame header";  // of the AC-3 core, with TrueHD and E-AC-3 too
    }
}

bool AttributesDisagree(const STREAM_INFO& said, const STREAM_INFO& found) {
    // A 0 on either side means unknown and never disagrees: a said frame rate of 4 against a found
    // 0 counts as agreeing.
    auto differs = [](uint8_t a, uint8_t b) { return a != 0 && b != 0 && a != b; };
    // The found stream's coding type decides whether video or audio fields are compared.
    if (CategoryOf(found.StreamCodingType) == StreamCategory::video)
        return differs(said.VideoFormat, found.VideoFormat) ||
               differs(said.FrameRate, found.FrameRate) ||
               differs(said.AspectRatio, found.AspectRatio);
    return differs(said.PresentationType, found.PresentationType) ||
           differs(said.SamplingFrequency, found.SamplingFrequency);
}

// Builds descriptors from info. Video gets only the HDMV video registration descriptor and returns
// before the language descriptor. Every other stream gets a language descriptor; LPCM also gets an
// HDMV LPCM registration, and AC-3 types an empty AC-3 registration descriptor.
void FillEsiFromAttributes(const STREAM_INFO& info, ESI& esi) {
    esi.StreamType = info.StreamCodingType;
    esi.ElementaryPid = info.StreamPID;
    switch (CategoryOf(info.StreamCodingType)) {
        case StreamCategory::video: {
            HDMV_VIDEO_REGISTRATION_DESCRIPTOR video;
            video.StreamCodingType = info.StreamCodingType;
            video.VideoFormat = info.VideoFormat;
            video.FrameRate = info.FrameRate;
            video.AspectRatio = info.AspectRatio;
            esi.HdmvVideoRegistrationDescriptor = video;
            return;
        }
        case StreamCategory::audio:
            if (info.StreamCodingType == coding::kLpcm) {
                HDMV_LPCM_REGISTRATION_DESCRIPTOR lpcm;
                lpcm.AudioPresentationType = info.PresentationType;
                lpcm.SamplingFrequency = info.SamplingFrequency;
                lpcm.BitsPerSample = 1;
                esi.HdmvLpcmRegistrationDescriptor = lpcm;
            } else if (ESI::IsAc3Type(info.StreamCodingType)) {
                esi.Ac3RegistrationDescriptor = AC3_REGISTRATION_DESCRIPTOR{};
            }
            break;
        default:
            break;
    }
    ISO639_LANGUAGE_DESCRIPTOR language;
    language.Language = info.LanguageCode;
    esi.Iso639LanguageDescriptor = language;
}

void CorrectDescriptors(const STREAM_INFO& info, ESI& esi) {
    // Only descriptors already present are corrected, and only from known values: a 0 frame rate
    // or aspect ratio keeps the descriptor's own.
    if (auto& video = esi.HdmvVideoRegistrationDescriptor; video && info.VideoFormat != 0) {
        video->VideoFormat = info.VideoFormat;
        video->FrameRate = info.FrameRate != 0 ? info.FrameRate : video->FrameRate;
        video->AspectRatio = info.AspectRatio != 0 ? info.AspectRatio : video->AspectRatio;
    }
    if (auto& lpcm = esi.HdmvLpcmRegistrationDescriptor; lpcm && info.PresentationType != 0) {
        lpcm->AudioPresentationType = info.PresentationType;
        lpcm->SamplingFrequency =
            info.SamplingFrequency != 0 ? info.SamplingFrequency : lpcm->SamplingFrequency;
    }
    // num_channels is rewritten only when its presentation type differs from the one found.
    if (auto& ac3 = esi.Ac3AudioDescriptor;
        ac3 && info.PresentationType != 0 &&
        PresentationTypeOfAc3Descriptor(*ac3) != info.PresentationType) {
        // 1/0, 2/0, or "at most six channels" for anything more (the LFE among them).
        ac3->NumChannels = info.PresentationType == 1 ? 1 : info.PresentationType == 3 ? 2 : 13;
    }
}

// Codes that are out of range or have no name leave that part empty. An unknown presentation type
// prints its number, and an unknown sampling frequency prints nothing. Streams that are neither
// video nor audio show their language.
std::string StreamAttributeText(const STREAM_INFO& info) {
    static const char* const kFormats[8] = {"",      "480i", "576i",  "480p",
                                            "1080i", "720p", "1080p", "576p"};
    static const char* const kRateNames[8] = {"", "23.976", "24", "25", "29.97", "", "50", "59.94"};
    switch (CategoryOf(info.StreamCodingType)) {
        case StreamCategory::video: {
            std::string text = info.VideoFormat < 8 ? kFormats[info.VideoFormat] : "";
            if (info.FrameRate < 8 && *kRateNames[info.FrameRate])
                text += std::string(" ") + kRateNames[info.FrameRate];
            if (info.AspectRatio == 2)
                text += " 4:3";
            else if (info.AspectRatio == 3)
                text += " 16:9";
            return text;
        }
        case StreamCategory::audio: {
            std::string text;
            switch (info.PresentationType) {
                case 1:
                    text = "mono";
                    break;
                case 3:
                    text = "stereo";
                    break;
                case 6:
                    text = "multi-channel";
                    break;
                case 12:
                    text = "stereo + multi-channel";
                    break;
                default:
                    text = "channels " + std::to_string(info.PresentationType);
                    break;
            }
            switch (info.SamplingFrequency) {
                case 1:
                    text += " 48kHz";
                    break;
                case 4:
                    text += " 96kHz";
                    break;
                case 5:
                    text += " 192kHz";
                    break;
                case 12:
                    text += " 48/192kHz";
                    break;
                case 14:
                    text += " 48/96kHz";
                    break;
                default:
                    break;
            }
            return text;
        }
        default:
            return info.Language();
    }
}

}  // namespace vx
