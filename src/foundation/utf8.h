#pragma once
// UTF-8 text as Unicode code points.

#include <string>

namespace vx {

// UTF-8 to code points; a malformed sequence yields U+FFFD for its first byte.
std::u32string DecodeUtf8(const std::string& text);
// Code points to UTF-8.
std::string EncodeUtf8(const std::u32string& text);

}  // namespace vx
