/*
 * Converts between UTF-8 bytes and code points: decoding replaces each malformed lead byte with
 * U+FFFD and resumes at the next byte, and encoding writes one to four bytes per code point.
 */
#include "foundation/utf8.h"

#include <cstdint>

namespace vx {

std::u32string DecodeUtf8(const std::string& text) {
    std::u32string out;
    for (size_t i = 0; i < text.size();) {
        const uint8_t lead = uint8_t(text[i]);
        // The lead byte fixes how many continuation bytes follow; 0x80..0xBF cannot lead a
        // sequence and give -1.
        int extra = lead < 0x80 ? 0 : lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : -1;
        char32_t c = extra == 0   ? lead
                     : extra == 1 ? lead & 0x1F
                     : extra == 2 ? lead & 0x0F
                                  : lead & 0x07;
        bool valid = extra >= 0 && lead < 0xF8;
        for (int k = 1; valid && k <= extra; ++k) {
            // A missing continuation byte, or one not of the form 10xxxxxx, invalidates the
            // sequence; for E2 82 AC, c goes 0x02, then 0x82, then 0x20AC.
            if (i + size_t(k) >= text.size() || (uint8_t(text[i + k]) & 0xC0) != 0x80)
                valid = false;
            else
                c = (c << 6) | (uint8_t(text[i + k]) & 0x3F);
        }
        if (!valid || c > 0x10FFFF) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        out.push_back(c);
        i += size_t(extra) + 1;
    }
    return out;
}

std::string EncodeUtf8(const std::u32string& text) {
    std::string out;
    for (char32_t c : text) {
        if (c < 0x80) {
            out += char(c);
            continue;
        }
        const int extra = c < 0x800 ? 1 : c < 0x10000 ? 2 : 3;
        // For extra 1, 2 and 3 this gives 0xC0, 0xE0 and 0xF0.
        const uint32_t lead = (0xFF00u >> (extra + 1)) & 0xFF;  // 110..., 1110..., 11110...
        out += char(lead | (c >> (6 * extra)));
        for (int k = extra - 1; k >= 0; --k) out += char(0x80 | ((c >> (6 * k)) & 0x3F));
    }
    return out;
}

}  // namespace vx
