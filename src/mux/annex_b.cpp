#include "mux/annex_b.h"

#include <algorithm>
#include <cstring>

namespace vx {

// The start code's zero bytes are looked for eight at a time: coded data has few of them (never
// two in a row but before 03, by its emulation prevention), and a word without a zero byte
// begins no start code.
size_t NextStartCode(const uint8_t* data, size_t size, size_t from) {
    constexpr uint64_t kLow = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
    size_t at = from;
    while (at + 2 < size) {
        if (at + 8 <= size) {
            uint64_t word;
            std::memcpy(&word, data + at, sizeof word);
            if (((word - kLow) & ~word & kHigh) == 0) {
                at += 8;
                continue;
            }
        }
        const size_t end = std::min(at + 8, size - 2);
        for (; at < end; ++at)
            if (data[at] == 0 && data[at + 1] == 0 && data[at + 2] == 1)
                return at;
    }
    return size;
}

}  // namespace vx
