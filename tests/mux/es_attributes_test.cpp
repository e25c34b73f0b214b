// Attributes read from a stream's own bytes where no hand-made file of the format exists among
// the fixtures (no encoder at hand writes VC-1; DTS headers with every channel arrangement).

#include "mux/es_attributes.h"

#include <gtest/gtest.h>

#include <vector>

#include "streams/coding_types.h"

namespace vx {
namespace {

// Big-endian bits, most significant first.
struct Bits {
    std::vector<uint8_t> bytes;
    int used = 8;
    Bits& Put(uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            if (used == 8) {
                bytes.push_back(0);
                used = 0;
            }
            bytes.back() |= uint8_t(((value >> i) & 1) << (7 - used++));
        }
        return *this;
    }
};

struct Vc1 {
    uint32_t width, height;
    bool interlaced;
    bool display;         // a display extension with the coded size
    int aspectCode;       // sample aspect ratio code, 0 for none
    int rateNumerator;    // FRAMERATENR, 0 for no frame rate
    int rateDenominator;  // FRAMERATEDR: 1 (x1000) or 2 (x1001)
};

std::vector<uint8_t> Vc1SequenceHeader(const Vc1& v) {
    Bits b;
    b.bytes = {0x00, 0x00, 0x01, 0x0F};
    b.Put(3, 2).Put(3, 3).Put(1, 2).Put(7, 3).Put(31, 5).Put(0, 1);  // profile ... postproc
    b.Put(v.width / 2 - 1, 12).Put(v.height / 2 - 1, 12);
    b.Put(0, 1).Put(v.interlaced, 1).Put(0, 4);
    b.Put(v.display, 1);
    if (v.display) {
        b.Put(v.width - 1, 14).Put(v.height - 1, 14);
        b.Put(v.aspectCode != 0, 1);
        if (v.aspectCode != 0)
            b.Put(uint32_t(v.aspectCode), 4);
        b.Put(v.rateNumerator != 0, 1);
        if (v.rateNumerator != 0)
            b.Put(0, 1).Put(uint32_t(v.rateNumerator), 8).Put(uint32_t(v.rateDenominator), 4);
    }
    b.Put(0, 16);  // the rest of the header
    return b.bytes;
}

TEST(EsAttributes, Vc1SequenceHeader) {
    struct Case {
        Vc1 header;
        uint8_t format, rate, aspect;
    } cases[] = {
        {{1920, 1080, true, true, 1, 3, 2}, 4, 4, 3},   // 1080i 29.97, square samples
        {{1920, 1080, false, true, 1, 1, 2}, 6, 1, 3},  // 1080p 23.976
        {{720, 480, true, true, 3, 3, 2}, 1, 4, 2},     // 480i, 10:11 samples: 4:3
        {{720, 576, false, true, 4, 2, 1}, 7, 3, 3},    // 576p 25, 16:11 samples: 16:9
        {{1280, 720, false, false, 0, 0, 0}, 5, 0, 3},  // no display extension: no rate
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header.width * 10000 + c.header.height);
        std::vector<uint8_t> data = {0x00, 0x00, 0x01, 0x0E, 0x55};  // an entry point before it
        const std::vector<uint8_t> header = Vc1SequenceHeader(c.header);
        data.insert(data.end(), header.begin(), header.end());
        VideoAttributes a;
        ASSERT_TRUE(ReadVideoAttributes(coding::kVc1, data.data(), data.size(), &a));
        EXPECT_EQ(a.VideoFormat, c.format);
        EXPECT_EQ(a.FrameRate, c.rate);
        EXPECT_EQ(a.AspectRatio, c.aspect);
    }
    // Simple and main profiles carry no sequence header in the stream.
    std::vector<uint8_t> simple = Vc1SequenceHeader({1920, 1080, false, false, 0, 0, 0});
    simple[4] &= 0x3F;
    VideoAttributes a;
    EXPECT_FALSE(ReadVideoAttributes(coding::kVc1, simple.data(), simple.size(), &a));
}

std::vector<uint8_t> DtsCoreHeader(uint32_t amode, uint32_t sfreq, uint32_t lff) {
    Bits b;
    b.bytes = {0x7F, 0xFE, 0x80, 0x01};
    b.Put(1, 1).Put(31, 5).Put(0, 1).Put(15, 7).Put(2012, 14);  // normal frame of 16 blocks
    b.Put(amode, 6).Put(sfreq, 4).Put(24, 5);                   // 1536 kbit/s
    b.Put(0, 5).Put(0, 3).Put(0, 1).Put(0, 1).Put(lff, 2);
    b.Put(0, 32);
    return b.bytes;
}

TEST(EsAttributes, DtsCoreHeader) {
    struct Case {
        uint32_t amode, sfreq, lff;
        bool read;
        uint8_t presentation, frequency;
    } cases[] = {
        {9, 13, 2, true, 6, 1},    // 3/2 + LFE, 48 kHz
        {2, 13, 0, true, 3, 1},    // stereo
        {0, 13, 0, true, 1, 1},    // mono
        {5, 13, 0, true, 6, 1},    // 3/0
        {9, 8, 2, true, 6, 0},     // 44.1 kHz: no disc code
        {20, 13, 0, false, 0, 0},  // user-defined arrangement
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.amode * 100 + c.sfreq);
        std::vector<uint8_t> data = {0xFF, 0x7F};  // bytes before the frame
        const std::vector<uint8_t> header = DtsCoreHeader(c.amode, c.sfreq, c.lff);
        data.insert(data.end(), header.begin(), header.end());
        uint8_t presentation = 0, frequency = 0;
        ASSERT_EQ(ReadDtsAttributes(data.data(), data.size(), &presentation, &frequency), c.read);
        EXPECT_EQ(presentation, c.presentation);
        EXPECT_EQ(frequency, c.frequency);
    }
}

}  // namespace
}  // namespace vx
