#pragma once
// The Annex B byte stream of H.264 and HEVC: NAL units, each behind a start code (00 00 01,
// often with a zero byte in front).

#include <cstddef>
#include <cstdint>

namespace vx {

// Where the next start code (00 00 01) that begins at or after from is, or size.
size_t NextStartCode(const uint8_t* data, size_t size, size_t from);

}  // namespace vx
