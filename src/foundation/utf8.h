#pragma once
// UTF-8 text as Unicode code points.

#include <string>

namespace vx {

// UTF-8 to code points; a malformed sequence yields U+FFFD for its first byte.
std::u32string DecodeUtf8(const std::string& text);

}  // namespace vx
