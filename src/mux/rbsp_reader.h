#pragma once
// The bits of an H.264 or HEVC NAL unit's payload (its raw byte sequence), read after the
// emulation prevention bytes (00 00 03) are taken out: fixed-width fields and Exp-Golomb codes.
// A read past the end gives 0 and leaves Ok() false for good.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vx {

class RbspReader {
public:
    RbspReader(const uint8_t* data, size_t size) : bytes_(Unescaped(data, size)) {}
    // The bytes of a NAL unit's payload without its emulation prevention bytes.
    static std::vector<uint8_t> Unescaped(const uint8_t* data, size_t size) {
        std::vector<uint8_t> bytes;
        bytes.reserve(size);
        int zeros = 0;
        for (size_t i = 0; i < size; ++i) {
            if (zeros >= 2 && data[i] == 3) {
                zeros = 0;
                continue;
            }
            zeros = data[i] == 0 ? zeros + 1 : 0;
            bytes.push_back(data[i]);
        }
        return bytes;
    }
    bool Ok() const { return ok_; }
    uint32_t Bits(int count) {
        uint32_t value = 0;
        for (int i = 0; i < count; ++i) {
            if (position_ >= bytes_.size() * 8) {
                ok_ = false;
                return 0;
            }
            value = value << 1 | ((bytes_[position_ / 8] >> (7 - position_ % 8)) & 1);
            ++position_;
        }
        return value;
    }
    uint32_t Ue() {
        int zeros = 0;
        while (Bits(1) == 0 && ok_) {
            if (++zeros > 31) {
                ok_ = false;
                return 0;
            }
        }
        return zeros == 0 ? 0 : (uint32_t(1) << zeros) - 1 + Bits(zeros);
    }
    int32_t Se() {
        const uint32_t k = Ue();
        return (k & 1) ? int32_t((k + 1) / 2) : -int32_t(k / 2);
    }

private:
    std::vector<uint8_t> bytes_;
    size_t position_ = 0;
    bool ok_ = true;
};

}  // namespace vx
