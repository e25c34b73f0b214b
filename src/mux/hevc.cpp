/*
 * Parses HEVC sequence parameter sets bit by bit with RbspReader, keeping profile, tier, level,
 * cropped size, bit depth, aspect ratio, colour description and timing while skipping every other
 * field in bitstream order. It also builds and recognises HDR SEI NAL units and rewrites access
 * units into disc form. For length-prefixed input, CHevcAccessUnits::SetDescription must run
 * before Make: it stores the length size, the parameter sets and the first HDR SEI of the hvcC.
 * Make then splits a sample into NAL units, writes a delimiter first and inserts the stored sets
 * and SEI at IRAP pictures lacking their own; with no description, lengthSize_ stays 0 and input
 * is read as Annex B.
 */
#include "mux/hevc.h"

#include <algorithm>

#include "mux/annex_b.h"
#include "mux/rbsp_reader.h"

namespace vx {

namespace {

// Written before every NAL unit that Make appends.
constexpr uint8_t kStartCode[] = {0, 0, 0, 1};
// The SEI payloadType values that HdrSeiNal writes and CarriesHdrSei looks for.
constexpr int kMasteringDisplayPayload = 137;
constexpr int kContentLightLevelPayload = 144;

// profile_tier_level(1, maxSubLayersMinus1): the general profile, tier and level; the sub-layers'
// fields are skipped.
void ReadProfileTierLevel(RbspReader& r, int maxSubLayersMinus1, SHevcSps& sps) {
    r.Bits(2);  // general_profile_space
    sps.HighTier = r.Bits(1) != 0;
    sps.ProfileIdc = int(r.Bits(5));
    r.Bits(32);  // compatibility flags
    r.Bits(32);  // progressive, interlaced, non-packed, frame-only and 28 constraint bits
    r.Bits(16);  // the last 16 of the 48 constraint bits
    sps.LevelIdc = int(r.Bits(8));
    // Eight entries suffice because maxSubLayersMinus1 comes from three bits and so is at most 7.
    bool profilePresent[8] = {}, levelPresent[8] = {};
    for (int i = 0; i < maxSubLayersMinus1; ++i) {
        profilePresent[i] = r.Bits(1) != 0;
        levelPresent[i] = r.Bits(1) != 0;
    }
    // With sub-layers present, 2-bit reserved fields pad the flag pairs up to eight:
    // maxSubLayersMinus1 = 2 reads two pairs, then six reserved pairs, 16 bits in all.
    if (maxSubLayersMinus1 > 0)
        for (int i = maxSubLayersMinus1; i < 8; ++i) r.Bits(2);
    for (int i = 0; i < maxSubLayersMinus1; ++i) {
        if (profilePresent[i]) {
            // 88 bits of sub-layer profile fields, read in three pieces of at most 32 bits.
            r.Bits(32);
            r.Bits(32);
            r.Bits(24);
        }
        if (levelPresent[i])
            r.Bits(8);
    }
}

void SkipScalingListData(RbspReader& r) {
    // For sizeId 3 the step of 3 visits only matrices 0 and 3; the other sizes visit all six.
    for (int sizeId = 0; sizeId < 4; ++sizeId)
        for (int matrixId = 0; matrixId < 6; matrixId += sizeId == 3 ? 3 : 1) {
            // A cleared scaling_list_pred_mode_flag means the matrix is predicted, so only one ue
            // follows.
            if (r.Bits(1) == 0) {
                r.Ue();  // scaling_list_pred_matrix_id_delta
                continue;
            }
            // sizeId 0 gives 16 coefficients; sizes 1 to 3 give 64, since 256 and 1024 are capped.
            const int coefficients = std::min(64, 1 << (4 + (sizeId << 1)));
            // Only the 16x16 and 32x32 lists carry a DC coefficient.
            if (sizeId > 1)
                r.Se();  // scaling_list_dc_coef_minus8
            // Stops once the reader fails, so a truncated unit does not spin through the remaining
            // reads.
            for (int k = 0; k < coefficients && r.Ok(); ++k) r.Se();
        }
}

// st_ref_pic_set(index) of the SPS; deltaPocs holds each earlier set's NumDeltaPocs.
bool SkipShortTermRefPicSet(RbspReader& r, int index, std::vector<int>& deltaPocs) {
    // The prediction flag exists only for sets after the first; the short circuit leaves the bit
    // unread for index 0.
    bool predicted = index != 0 && r.Bits(1) != 0;
    if (predicted) {
        r.Bits(1);  // delta_rps_sign
        r.Ue();     // abs_delta_rps_minus1
        // In the SPS the set predicted from is always the one before.
        const int reference = deltaPocs[size_t(index - 1)];
        int count = 0;
        // Runs NumDeltaPocs+1 times, and use_delta_flag is read only when used_by_curr_pic_flag is
        // 0. With reference 2 and bits 1, 0 0, 0 1 the count is 2.
        for (int j = 0; j <= reference; ++j) {
            const bool used = r.Bits(1) != 0;
            const bool useDelta = used || r.Bits(1) != 0;
            count += useDelta ? 1 : 0;
        }
        deltaPocs.push_back(count);
        return r.Ok();
    }
    const uint32_t negative = r.Ue(), positive = r.Ue();
    // Counts above 16 are rejected, which also bounds the loop below.
    if (negative > 16 || positive > 16)
        return false;
    for (uint32_t k = 0; k < negative + positive && r.Ok(); ++k) {
        r.Ue();     // delta_poc_minus1
        r.Bits(1);  // used_by_curr_pic_flag
    }
    // Recorded so that a later predicted set can find this set's count.
    deltaPocs.push_back(int(negative + positive));
    return r.Ok();
}

// Reads the VUI only as far as the timing info; later VUI fields stay unread.
void ReadVui(RbspReader& r, SHevcSps& sps) {
    if (r.Bits(1)) {  // aspect_ratio_info_present_flag
        static constexpr int kSar[17][2] = {{0, 0},   {1, 1},   {12, 11}, {10, 11},  {16, 11},
                                            {40, 33}, {24, 11}, {20, 11}, {32, 11},  {80, 33},
                                            {18, 11}, {15, 11}, {64, 33}, {160, 99}, {4, 3},
                                            {3, 2},   {2, 1}};
        const uint32_t idc = r.Bits(8);
        // 255 carries an explicit width and height; idc 0 and 17 to 254 keep the 1:1 default left
        // by sps = {}.
        if (idc == 255) {
            sps.SarWidth = int(r.Bits(16));
            sps.SarHeight = int(r.Bits(16));
        } else if (idc > 0 && idc < 17) {
            sps.SarWidth = kSar[idc][0];
            sps.SarHeight = kSar[idc][1];
        }
    }
    if (r.Bits(1))  // overscan_info_present_flag
        r.Bits(1);
    if (r.Bits(1)) {  // video_signal_type_present_flag
        r.Bits(3);    // video_format
        r.Bits(1);    // video_full_range_flag
        // colour_description_present_flag; without it the three fields keep their default of 2.
        if (r.Bits(1)) {
            sps.ColourPrimaries = int(r.Bits(8));
            sps.Transfer = int(r.Bits(8));
            sps.Matrix = int(r.Bits(8));
        }
    }
    if (r.Bits(1)) {  // chroma_loc_info_present_flag
        r.Ue();
        r.Ue();
    }
    r.Bits(1);  // neutral_chroma_indication_flag
    // field_seq_flag.
    sps.FieldCoded = r.Bits(1) != 0;
    r.Bits(1);        // frame_field_info_present_flag
    if (r.Bits(1)) {  // default_display_window_flag
        // The four default display window offsets are skipped; Width and Height use only the
        // conformance window.
        for (int k = 0; k < 4; ++k) r.Ue();
    }
    if (r.Bits(1)) {  // vui_timing_info_present_flag
        sps.UnitsInTick = r.Bits(32);
        sps.TimeScale = r.Bits(32);
    }
}

// The NAL units of an Annex B stream, without their start codes and trailing zero bytes.
template <class Visit>
void ForEachAnnexBNal(const uint8_t* data, size_t size, Visit visit) {
    for (size_t at = NextStartCode(data, size, 0); at < size;) {
        // The unit is taken to start three bytes after the position NextStartCode returns.
        const size_t from = at + 3;
        const size_t to = NextStartCode(data, size, from);
        size_t end = to;
        while (end > from && data[end - 1] == 0) --end;
        // Units under two bytes lack a full header and are skipped, so visitors may read nal[0]
        // and nal[1].
        if (end >= from + 2)
            visit(data + from, end - from);
        at = to;
    }
}

// Appends bytes as the payload of a NAL unit: a 03 after two zeros when the next byte is 0 to 3.
void AppendEscaped(std::vector<uint8_t>& out, const std::vector<uint8_t>& payload) {
    int zeros = 0;
    for (uint8_t byte : payload) {
        // E.g. payload 00 00 01 becomes 00 00 03 01; the count restarts because the 03 breaks the
        // run of zeros.
        if (zeros >= 2 && byte <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        out.push_back(byte);
        zeros = byte == 0 ? zeros + 1 : 0;
    }
}

// Big-endian, the byte order of the SEI fields.
void Put16(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back(uint8_t(value >> 8));
    out.push_back(uint8_t(value));
}

}  // namespace

bool ReadHevcSps(const uint8_t* nal, size_t size, SHevcSps& sps) {
    // Three bytes at least: the two header bytes and one payload byte.
    if (size < 3 || hevc::NalType(nal[0]) != hevc::kSps)
        return false;
    // Fields the unit does not carry keep their defaults.
    sps = {};
    RbspReader r(nal + 2, size - 2);
    r.Bits(4);  // sps_video_parameter_set_id
    const int maxSubLayersMinus1 = int(r.Bits(3));
    r.Bits(1);  // sps_temporal_id_nesting_flag
    ReadProfileTierLevel(r, maxSubLayersMinus1, sps);
    r.Ue();  // sps_seq_parameter_set_id
    sps.ChromaFormat = int(r.Ue());
    if (sps.ChromaFormat > 3)
        return false;
    if (sps.ChromaFormat == 3)
        r.Bits(1);  // separate_colour_plane_flag
    const uint32_t width = r.Ue(), height = r.Ue();
    // Sizes outside 1 to 16888 are rejected, keeping the int casts and cropping below in range.
    if (width == 0 || height == 0 || width > 16888 || height > 16888)
        return false;
    int cropX = 0, cropY = 0;
    if (r.Bits(1)) {  // conformance_window_flag
        // Offsets are in chroma samples: 4:2:0 scales both by 2, 4:2:2 only the horizontal ones.
        // E.g. 1920x1088 4:2:0 with a bottom offset of 4 gives cropY 8 and a height of 1080.
        const int unitX = sps.ChromaFormat == 1 || sps.ChromaFormat == 2 ? 2 : 1;
        const int unitY = sps.ChromaFormat == 1 ? 2 : 1;
        // The two offsets are only summed, so it does not matter which Ue call C++ evaluates
        // first.
        cropX = int(r.Ue() + r.Ue()) * unitX;
        cropY = int(r.Ue() + r.Ue()) * unitY;
    }
    sps.Width = int(width) - cropX;
    sps.Height = int(height) - cropY;
    sps.BitDepth = 8 + int(r.Ue());
    r.Ue();  // bit_depth_chroma_minus8
    // log2_max_pic_order_cnt_lsb_minus4 plus 4, the width of each long-term POC lsb read further
    // on.
    const uint32_t pocBits = r.Ue() + 4;
    const bool orderingForEach = r.Bits(1) != 0;
    // Three ue values per sub-layer: every sub-layer when the flag is set, else only the highest.
    for (int i = orderingForEach ? 0 : maxSubLayersMinus1; i <= maxSubLayersMinus1; ++i) {
        r.Ue();
        r.Ue();
        r.Ue();
    }
    for (int k = 0; k < 6; ++k) r.Ue();  // coding and transform block sizes and depths
    // The second flag is read only when scaling lists are enabled, because && short-circuits.
    if (r.Bits(1) && r.Bits(1))          // scaling_list_enabled, sps_scaling_list_data_present
        SkipScalingListData(r);
    r.Bits(1);        // amp_enabled_flag
    r.Bits(1);        // sample_adaptive_offset_enabled_flag
    // PCM sample bit depths (4 and 4 bits), two block sizes and the loop filter flag.
    if (r.Bits(1)) {  // pcm_enabled_flag
        r.Bits(8);
        r.Ue();
        r.Ue();
        r.Bits(1);
    }
    const uint32_t sets = r.Ue();
    // More than 64 sets is out of range.
    if (sets > 64)
        return false;
    std::vector<int> deltaPocs;
    for (uint32_t k = 0; k < sets; ++k)
        if (!SkipShortTermRefPicSet(r, int(k), deltaPocs))
            return false;
    if (r.Bits(1)) {  // long_term_ref_pics_present_flag
        const uint32_t count = r.Ue();
        // pocBits above 16 is rejected, which also keeps the r.Bits width small.
        if (count > 32 || pocBits > 16)
            return false;
        for (uint32_t k = 0; k < count; ++k) {
            // lt_ref_pic_poc_lsb_sps, then used_by_curr_pic_lt_sps_flag.
            r.Bits(int(pocBits));
            r.Bits(1);
        }
    }
    r.Bits(1);  // sps_temporal_mvp_enabled_flag
    r.Bits(1);  // strong_intra_smoothing_enabled_flag
    // vui_parameters_present_flag.
    if (r.Bits(1))
        ReadVui(r, sps);
    // False when any read ran past the end of the unit.
    return r.Ok();
}

bool FindHevcSps(const uint8_t* data, size_t size, SHevcSps& sps) {
    bool found = false;
    ForEachAnnexBNal(data, size, [&](const uint8_t* nal, size_t length) {
        // Once one SPS parses, later ones are ignored; an SPS that fails to parse lets the next
        // one be tried.
        if (!found && hevc::NalType(nal[0]) == hevc::kSps)
            found = ReadHevcSps(nal, length, sps);
    });
    return found;
}

std::vector<uint8_t> HdrSeiNal(const SHdrMetadata& m) {
    if (!m.HasMastering && !m.HasLightLevel)
        return {};
    std::vector<uint8_t> payload;
    if (m.HasMastering) {
        payload.push_back(kMasteringDisplayPayload);
        // 24 bytes: six 16-bit primaries, a 16-bit white point and two 32-bit luminances.
        payload.push_back(24);
        for (int c = 0; c < 3; ++c) {
            Put16(payload, m.PrimaryX[c]);
            Put16(payload, m.PrimaryY[c]);
        }
        Put16(payload, m.WhiteX);
        Put16(payload, m.WhiteY);
        // Each 32-bit luminance is written as two big-endian halves.
        Put16(payload, m.MaxLuminance >> 16);
        Put16(payload, m.MaxLuminance & 0xFFFF);
        Put16(payload, m.MinLuminance >> 16);
        Put16(payload, m.MinLuminance & 0xFFFF);
    }
    if (m.HasLightLevel) {
        payload.push_back(kContentLightLevelPayload);
        payload.push_back(4);
        Put16(payload, m.MaxContentLightLevel);
        Put16(payload, m.MaxFrameAverageLightLevel);
    }
    payload.push_back(0x80);  // rbsp_trailing_bits
    // Header: prefix SEI type shifted past the forbidden bit, layer 0, temporal id plus one equal
    // to 1.
    std::vector<uint8_t> nal = {hevc::kPrefixSei << 1, 1};
    // Only the payload is escaped; the two header bytes are written as they are.
    AppendEscaped(nal, payload);
    return nal;
}

bool CarriesHdrSei(const uint8_t* nal, size_t size) {
    if (size < 3 || hevc::NalType(nal[0]) != hevc::kPrefixSei)
        return false;
    const std::vector<uint8_t> rbsp = RbspReader::Unescaped(nal + 2, size - 2);
    // Messages follow one another up to the trailing bits (a last byte 0x80).
    size_t at = 0;
    // Needs two bytes left, so the lone trailing 0x80 ends the loop.
    while (at + 1 < rbsp.size()) {
        int type = 0, length = 0;
        while (at < rbsp.size() && rbsp[at] == 0xFF) type += rbsp[at++];
        if (at >= rbsp.size())
            return false;
        type += rbsp[at++];
        while (at < rbsp.size() && rbsp[at] == 0xFF) length += rbsp[at++];
        if (at >= rbsp.size())
            return false;
        length += rbsp[at++];
        if (type == kMasteringDisplayPayload || type == kContentLightLevelPayload)
            return true;
        // Skips any other message; an oversized length takes at past the end and ends the loop.
        at += size_t(length);
    }
    return false;
}

bool CHevcAccessUnits::SetDescription(const uint8_t* data, size_t size) {
    parameterSets_.clear();
    // The hvcC has 23 fixed bytes, and its first byte, configurationVersion, must be 1.
    if (size < 23 || data[0] != 1)
        return false;
    // lengthSizeMinusOne sits in the low two bits of byte 21; byte 22 counts the arrays.
    lengthSize_ = (data[21] & 3) + 1;
    const int arrays = data[22];
    size_t at = 23;
    for (int a = 0; a < arrays; ++a) {
        if (at + 3 > size)
            return false;
        // The low six bits are the array's NAL unit type; the upper bits are flags.
        const uint8_t type = data[at] & 0x3F;
        const int count = data[at + 1] << 8 | data[at + 2];
        at += 3;
        for (int k = 0; k < count; ++k) {
            if (at + 2 > size)
                return false;
            const size_t length = size_t(data[at] << 8 | data[at + 1]);
            at += 2;
            // Units under two bytes are rejected so that NalType and Make's reads of the header
            // bytes stay in range.
            if (at + length > size || length < 2)
                return false;
            if (type == hevc::kVps || type == hevc::kSps || type == hevc::kPps)
                parameterSets_.emplace_back(data + at, data + at + length);
            else if (type == hevc::kPrefixSei && CarriesHdrSei(data + at, length) &&
                     hdrSei_.empty())
                hdrSei_.assign(data + at, data + at + length);
            at += length;
        }
    }
    // VPS, SPS, PPS: the order a decoder needs them in.
    std::stable_sort(
        parameterSets_.begin(), parameterSets_.end(),
        [](const auto& a, const auto& b) { return hevc::NalType(a[0]) < hevc::NalType(b[0]); });
    return true;
}

std::vector<uint8_t> CHevcAccessUnits::Make(const uint8_t* data, size_t size) {
    std::vector<Nal> nals;
    if (lengthSize_ == 0) {
        ForEachAnnexBNal(data, size, [&](const uint8_t* nal, size_t length) {
            nals.push_back({nal, length});
        });
    } else {
        for (size_t at = 0; at < size;) {
            if (at + size_t(lengthSize_) > size)
                return {};
            size_t length = 0;
            // Big-endian: with length size 4, bytes 00 00 01 2C give 300.
            for (int k = 0; k < lengthSize_; ++k) length = length << 8 | data[at + size_t(k)];
            at += size_t(lengthSize_);
            // Compared against size - at so the sum cannot overflow.
            if (length > size - at)
                return {};
            if (length >= 2)
                nals.push_back({data + at, length});
            at += length;
        }
    }
    bool irap = false, ownParameterSets = false, ownHdrSei = false;
    uint8_t temporalIdPlus1 = 1;
    // Scans only up to the first VCL unit, which decides the IRAP flag and temporal id; an SPS or
    // HDR SEI before it counts as the access unit's own.
    for (const Nal& n : nals) {
        const uint8_t type = hevc::NalType(n.data[0]);
        if (hevc::IsVcl(type)) {
            irap = hevc::IsIrap(type);
            // nuh_temporal_id_plus1, the low three bits of the second header byte.
            temporalIdPlus1 = n.data[1] & 7;
            break;
        }
        if (type == hevc::kSps)
            ownParameterSets = true;
        else if (type == hevc::kPrefixSei && !ownHdrSei)
            ownHdrSei = CarriesHdrSei(n.data, n.size);
    }
    std::vector<uint8_t> out;
    // The 16 spare bytes cover the seven-byte delimiter and the SEI's start code.
    size_t total = 16 + hdrSei_.size();
    for (const Nal& n : nals) total += 4 + n.size;
    for (const auto& set : parameterSets_) total += 4 + set.size();
    out.reserve(total);
    auto append = [&](const uint8_t* from, size_t count) {
        out.insert(out.end(), kStartCode, kStartCode + sizeof kStartCode);
        out.insert(out.end(), from, from + count);
    };
    // The delimiter carries the access unit's temporal id; pic_type 2 then the trailing bits.
    const uint8_t delimiter[] = {hevc::kAud << 1, uint8_t(temporalIdPlus1 ? temporalIdPlus1 : 1),
                                 0x50};
    append(delimiter, sizeof delimiter);
    // Only an SPS of the access unit's own counts; a VPS or PPS alone still brings the
    // description's sets.
    const bool addParameterSets = irap && !ownParameterSets;
    const bool addHdrSei = irap && !ownHdrSei && !hdrSei_.empty();
    if (addParameterSets)
        for (const auto& set : parameterSets_) append(set.data(), set.size());
    // true from the start when no SEI is to be added.
    bool seiPlaced = !addHdrSei;
    for (const Nal& n : nals) {
        const uint8_t type = hevc::NalType(n.data[0]);
        // Dropped because a delimiter was already written at the start.
        if (type == hevc::kAud)
            continue;
        if (type == hevc::kDolbyVisionRpu || type == hevc::kDolbyVisionEl) {
            // Stays set across calls once any such unit has been seen.
            droppedDolbyVision_ = true;
            continue;
        }
        // The HDR SEI goes behind the parameter sets, in front of the first other unit.
        if (!seiPlaced && type != hevc::kVps && type != hevc::kSps && type != hevc::kPps) {
            append(hdrSei_.data(), hdrSei_.size());
            seiPlaced = true;
        }
        append(n.data, n.size);
    }
    return out;
}

}  // namespace vx
