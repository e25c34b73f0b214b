#pragma once
// HEVC (H.265), the video of Ultra HD discs: its NAL unit types, what a sequence parameter set
// says, the HDR messages a disc's decoder expects at each random access point, and access units
// in the form a disc carries them.
//
// A NAL unit starts with a two-byte header: forbidden bit (1), nal_unit_type (6), nuh_layer_id
// (6), nuh_temporal_id_plus1 (3). On a disc every access unit is an Annex B byte stream (each
// NAL unit behind a start code) that begins with an access unit delimiter; every IRAP picture
// (an IDR, CRA or BLA picture, where decoding may start) has the video, sequence and picture
// parameter sets in front of it and, for HDR10, the mastering display colour volume and content
// light level SEI messages.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vx {

namespace hevc {
inline constexpr uint8_t kIrapFirst = 16;  // BLA_W_LP
inline constexpr uint8_t kIrapLast = 23;   // the last reserved IRAP type
inline constexpr uint8_t kVps = 32;
inline constexpr uint8_t kSps = 33;
inline constexpr uint8_t kPps = 34;
inline constexpr uint8_t kAud = 35;
inline constexpr uint8_t kPrefixSei = 39;
// Types HEVC leaves unspecified, which Dolby Vision streams use for their reference processing
// unit and their enhancement layer.
inline constexpr uint8_t kDolbyVisionRpu = 62;
inline constexpr uint8_t kDolbyVisionEl = 63;

inline uint8_t NalType(uint8_t firstHeaderByte) {
    return (firstHeaderByte >> 1) & 0x3F;
}
inline bool IsVcl(uint8_t type) {
    return type < 32;
}
inline bool IsIrap(uint8_t type) {
    return type >= kIrapFirst && type <= kIrapLast;
}
}  // namespace hevc

// What a sequence parameter set says of the video.
struct SHevcSps {
    int ProfileIdc = 0;  // 1 Main, 2 Main 10, 3 Main Still Picture, 4 format range extensions
    bool HighTier = false;
    int LevelIdc = 0;           // 30 times the level: 153 for 5.1
    int ChromaFormat = 1;       // 0 monochrome, 1 4:2:0, 2 4:2:2, 3 4:4:4
    int Width = 0, Height = 0;  // inside the conformance window
    int BitDepth = 8;           // of luma
    bool FieldCoded = false;    // each picture a field (the VUI's field_seq_flag)
    // The VUI's colour description: 1 BT.709, 9 BT.2020 primaries; transfer 1 BT.709, 16 PQ
    // (SMPTE ST 2084), 18 HLG; 2 where it says none.
    int ColourPrimaries = 2, Transfer = 2, Matrix = 2;
    int SarWidth = 1, SarHeight = 1;
    uint32_t UnitsInTick = 0, TimeScale = 0;  // 0 when the VUI has no timing
};

// Reads a sequence parameter set NAL unit (its two header bytes first, no start code); false
// when it ends early or holds values out of range.
bool ReadHevcSps(const uint8_t* nal, size_t size, SHevcSps& sps);
// The first sequence parameter set among the Annex B NAL units of data.
bool FindHevcSps(const uint8_t* data, size_t size, SHevcSps& sps);

// Static HDR metadata: the mastering display (chromaticities in units of 0.00002, luminance in
// 0.0001 cd/m2) and the content light level (cd/m2).
struct SHdrMetadata {
    bool HasMastering = false;
    uint16_t PrimaryX[3] = {}, PrimaryY[3] = {};  // green, blue, red, as the SEI orders them
    uint16_t WhiteX = 0, WhiteY = 0;
    uint32_t MaxLuminance = 0, MinLuminance = 0;
    bool HasLightLevel = false;
    uint16_t MaxContentLightLevel = 0, MaxFrameAverageLightLevel = 0;
};

// A prefix SEI NAL unit (header included, emulation prevention applied) with a mastering
// display colour volume message (payload type 137) and a content light level message (144), as
// far as metadata has them; empty when it has neither.
std::vector<uint8_t> HdrSeiNal(const SHdrMetadata& metadata);

// Access units as a disc carries them, made from an MP4 or Matroska track (each NAL unit behind
// its length, the parameter sets in the track's description) or from an Annex B stream:
//   - an access unit delimiter first (pic_type 2: any slice type), the AU's own delimiters left
//     out;
//   - at an IRAP picture: the VPS, SPS and PPS (the AU's own, else the description's), then the
//     HDR SEI (the AU's own, else the description's or the one given by SetHdrSei);
//   - the other NAL units in their order, each behind a four-byte start code;
//   - Dolby Vision's RPU and enhancement layer NAL units left out (DroppedDolbyVision tells).
class CHevcAccessUnits {
public:
    // Takes the HEVC decoder configuration record (hvcC) of MP4 and Matroska: its length size
    // and the NAL units of its arrays. False when it is not one or runs past its end.
    bool SetDescription(const uint8_t* data, size_t size);
    // The SEI NAL unit put in front of IRAP pictures that carry no HDR SEI of their own.
    void SetHdrSei(std::vector<uint8_t> nal) { hdrSei_ = std::move(nal); }
    bool HasHdrSei() const { return !hdrSei_.empty(); }
    // The access unit in data: length-prefixed with the description's length size, or Annex B
    // when no description was set. Empty when a length runs past the end.
    std::vector<uint8_t> Make(const uint8_t* data, size_t size);
    bool DroppedDolbyVision() const { return droppedDolbyVision_; }
    int LengthSize() const { return lengthSize_; }

private:
    struct Nal {
        const uint8_t* data;
        size_t size;
    };
    int lengthSize_ = 0;                               // 0: Annex B
    std::vector<std::vector<uint8_t>> parameterSets_;  // VPS, SPS, PPS of the description
    std::vector<uint8_t> hdrSei_;
    bool droppedDolbyVision_ = false;
};

// Whether an SEI NAL unit (header included) carries a mastering display colour volume or content
// light level message.
bool CarriesHdrSei(const uint8_t* nal, size_t size);

}  // namespace vx
