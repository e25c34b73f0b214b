// H.264 access units as a disc's decoder expects them: what the conversion of MP4, Matroska
// and transport-stream video makes of each picture's bytes.

#include <gtest/gtest.h>

#include "media/container.h"
#include "support.h"

namespace vx {
namespace {

TEST(DiscAccessUnit, DelimiterFirstThenParameterSetsThenTheRestWithFourByteStartCodes) {
    struct Case {
        const char* what;
        const char* in;
        const char* out;
    };
    const char* const kAud = "00 00 00 01 09 F0 ";
    const Case cases[] = {
        {"an IDR picture as h264_mp4toannexb leaves it: its delimiter replaced, SPS and PPS in "
         "front of the SEI",
         "00 00 00 01 09 10 00 00 00 01 06 05 01 80 00 00 01 67 64 00 28 00 00 01 68 EE 3C 80 "
         "00 00 01 65 88 84",
         "00 00 00 01 67 64 00 28 00 00 00 01 68 EE 3C 80 00 00 00 01 06 05 01 80 "
         "00 00 00 01 65 88 84"},
        {"parameter sets keep their order among themselves", "00 00 01 68 01 00 00 01 67 02 "
         "00 00 01 68 03 00 00 01 67 04 00 00 01 65 05",
         "00 00 00 01 67 02 00 00 00 01 67 04 00 00 00 01 68 01 00 00 00 01 68 03 "
         "00 00 00 01 65 05"},
        {"bytes before the first start code and zero bytes after a NAL unit are dropped",
         "AA BB 00 00 01 41 9A 00 00 00 00 01 01 9B 00 00", "00 00 00 01 41 9A 00 00 00 01 01 9B"},
        {"01 bytes inside a NAL unit that start no start code stay",
         "00 00 01 41 01 00 01 02 00 01", "00 00 00 01 41 01 00 01 02 00 01"},
        {"a start code with nothing behind it, or right before another, makes no NAL unit",
         "00 00 01 00 00 01 41 9A 00 00 01", "00 00 00 01 41 9A"},
        {"no NAL unit at all", "", ""},
        {"a lone start code's start at the end", "00 00 01 41 9A 00 00", "00 00 00 01 41 9A"},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> in = test::Hex(c.in);
        EXPECT_EQ(test::ToHex(DiscAccessUnit(in.data(), in.size())),
                  test::ToHex(test::Hex(std::string(kAud) + c.out)))
            << c.what;
    }
}

}  // namespace
}  // namespace vx
