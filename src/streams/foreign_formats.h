#pragma once
// Formats a Blu-ray disc does not carry, named from their first bytes so that a refusal can say
// what the stream is and what to make of it instead.

#include <cstddef>
#include <cstdint>
#include <string>

namespace vx {

// The audio format that the bytes of an elementary stream or of a PES payload begin with:
// "AAC" (ADTS or LATM), "MP3", "MPEG-1 audio layer II", "MPEG-1 audio layer I", "Opus" (an Ogg
// file or a transport stream's Opus access unit); empty when none of them.
std::string ForeignAudioFormat(const uint8_t* data, size_t size);

// "<format> audio, which a Blu-ray disc does not carry: convert it to AC-3 (or LPCM, E-AC-3,
// DTS). "
std::string AudioRefusal(const std::string& format);

// The refusal of video a Blu-ray disc does not carry: HEVC, an Ultra HD Blu-ray format; H.264
// above level 4.1 (level given as level_idc, 51 for 5.1). Empty for anything else.
std::string HevcRefusal();
std::string AvcLevelRefusal(uint8_t levelIdc);
inline constexpr uint8_t kMaxDiscAvcLevel = 41;

}  // namespace vx
