#pragma once
// What a stream's own bytes say about it, for streams whose clip information is missing: the
// video format, frame rate and aspect ratio of AVC, MPEG-2 and VC-1 video, the channels and
// rate of AC-3, E-AC-3, DTS and LPCM audio; and the mapping between clip-information
// attributes and PMT entries.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bdmv/clpi.h"
#include "transport/psi.h"

namespace vx {

// The duration of one frame of a frame-rate code (1 = 24000/1001 ... 7 = 60000/1001) in
// milliseconds and in 27 MHz ticks; 0 for a code without a rate.
double FrameDurationMs(uint8_t frameRateCode);
uint64_t FrameTicks(uint8_t frameRateCode);
// The frame-rate code of a rate in frames/s (within 1 %), 0 for a rate without one.
uint8_t FrameRateCodeOf(double fps);

// The elementary-stream bytes of an AU held as 192-byte source packets: the payloads of its
// transport packets behind the PES header of the first, at most limit bytes.
std::vector<uint8_t> AuPayload(const uint8_t* packets, size_t size, size_t limit = 65536);

// Profile and level of a video stream from the bytes of its first AU: MPEG-2 from the sequence
// extension, AVC from the sequence parameter set (profile_idc, level_idc), HEVC from its
// sequence parameter set (general_profile_idc, general_level_idc), VC-1 from the sequence header.
// Leaves both unchanged when the bytes do not hold them.
void ReadProfileAndLevel(uint8_t codingType, const uint8_t* data, size_t size, uint8_t* profile,
                         uint8_t* level);

// Whether the first bytes of a video AU start a random-access point: a sequence header (MPEG-2
// 00 00 01 B3, VC-1 00 00 01 0F), or for AVC and HEVC an access-unit delimiter and a sequence
// parameter set before the first coded slice (for HEVC, the slice of an IRAP picture).
bool StartsRandomAccess(uint8_t codingType, const uint8_t* data, size_t size);

struct VideoAttributes {
    uint8_t VideoFormat = 0;
    uint8_t FrameRate = 0;
    uint8_t AspectRatio = 0;
};
// From an AVC or HEVC sequence parameter set (with its timing and aspect information), an MPEG-2
// sequence header with its extension, or a VC-1 advanced-profile sequence header found in
// data; false when none is found or it names no disc format.
bool ReadVideoAttributes(uint8_t codingType, const uint8_t* data, size_t size,
                         VideoAttributes* attributes);

// From an HEVC sequence parameter set: 2160p (format 8) at 3840x2160, else the HD formats of
// progressive video; the frame rate from its timing, 0 when it has none.
struct SHevcSps;
bool HevcVideoAttributes(const SHevcSps& sps, VideoAttributes* attributes);
// The HEVC attribute byte of clip information and playlists: the dynamic range type (bits 7-4:
// 0 SDR, 1 HDR10, 2 Dolby Vision) and the colour space (bits 3-0: 1 BT.709, 2 BT.2020). HLG,
// made to be shown on SDR displays as they are, counts as SDR in BT.2020.
uint8_t HevcRangeAndColour(bool pq, bool bt2020, bool dolbyVision = false);
// The same from the sequence parameter set's colour description.
uint8_t HevcRangeAndColour(const SHevcSps& sps);

// From the first AC-3 sync frame in data: presentation type and sampling-frequency code.
bool ReadAc3Attributes(const uint8_t* data, size_t size, uint8_t* presentationType,
                       uint8_t* samplingFrequency);
// From the first DTS core frame header in data (sync 7F FE 80 01): presentation type by the
// channel arrangement (AMODE) and sampling-frequency code (1 for 48 kHz, else 0).
bool ReadDtsAttributes(const uint8_t* data, size_t size, uint8_t* presentationType,
                       uint8_t* samplingFrequency);
// From the 4-byte audio data header of a disc LPCM packet.
bool ReadLpcmAttributes(const uint8_t* data, size_t size, uint8_t* presentationType,
                        uint8_t* samplingFrequency);

// "1080p 23.976 16:9", "stereo 48kHz", "eng" ...: what the clip information says of a stream.
std::string StreamAttributeText(const STREAM_INFO& info);

// Clip-information attributes from a PMT entry's descriptors (registration descriptors, the
// AC-3 descriptor, the language descriptor); fields they do not give stay 0.
void AttributesFromEsi(const ESI& esi, STREAM_INFO& info);
// The presentation type an AC-3 audio descriptor's num_channels gives (0 for a reserved code).
uint8_t PresentationTypeOfAc3Descriptor(const AC3_AUDIO_DESCRIPTOR& descriptor);
// The descriptor of a PMT entry that AttributesFromEsi takes the format from ("HDMV video
// registration descriptor", "AC-3 audio descriptor" ...), "" when it has none.
std::string AttributeDescriptorName(const ESI& esi);
// What the attributes of a stream of a coding type are read from ("MPEG-2 sequence header",
// "AC-3 frame header" ...).
std::string StreamAttributeSource(uint8_t codingType);
// Whether a field that both give (not 0) differs: format, rate and aspect ratio of video,
// presentation type and sampling frequency of audio.
bool AttributesDisagree(const STREAM_INFO& said, const STREAM_INFO& found);
// A PMT entry for a stream known only by its clip-information attributes.
void FillEsiFromAttributes(const STREAM_INFO& info, ESI& esi);
// Makes the format descriptors a PMT entry has (video and LPCM registration, AC-3 audio) say
// what the attributes say, where these say something.
void CorrectDescriptors(const STREAM_INFO& info, ESI& esi);

}  // namespace vx
