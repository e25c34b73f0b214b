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
        {"parameter sets keep their order among themselves",
         "00 00 01 68 01 00 00 01 67 02 "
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

// The length-prefixed form of MP4 and Matroska comes out as its Annex B form does (what
// h264_mp4toannexb makes of it: the description's parameter sets in front of an IDR picture
// without its own), whatever the size of the lengths; a size past the end gives nothing.
TEST(DiscAccessUnit, TheLengthPrefixedFormComesOutAsItsAnnexBForm) {
    // avcC: version 1, profile, compatibility, level, 4-byte lengths; one SPS, one PPS.
    const std::vector<uint8_t> description =
        test::Hex("01 64 00 28 FF E1 00 04 67 64 00 28 01 00 04 68 EE 3C 80");
    struct Case {
        const char* what;
        int lengthSize;
        const char* lengths;  // the NAL units behind their sizes
        const char* annexB;   // the same as h264_mp4toannexb leaves it; "" for none
    };
    const Case cases[] = {
        {"an IDR picture without parameter sets takes the description's", 4,
         "00 00 00 03 06 05 01 00 00 00 03 65 88 84",
         "00 00 00 01 67 64 00 28 00 00 01 68 EE 3C 80 00 00 01 06 05 01 00 00 01 65 88 84"},
        {"an IDR picture with its own keeps them and takes none", 4,
         "00 00 00 02 09 10 00 00 00 02 67 01 00 00 00 02 68 02 00 00 00 02 65 88",
         "00 00 01 09 10 00 00 01 67 01 00 00 01 68 02 00 00 01 65 88"},
        {"other pictures take none; two slices stay in order", 2, "00 03 41 9A 01 00 02 01 9B",
         "00 00 01 41 9A 01 00 00 01 01 9B"},
        {"a size past the end", 4, "00 00 00 09 41 9A", ""},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> lengths = test::Hex(c.lengths);
        const std::vector<uint8_t> annexB = test::Hex(c.annexB);
        const std::vector<uint8_t> expected =
            *c.annexB ? DiscAccessUnit(annexB.data(), annexB.size()) : std::vector<uint8_t>{};
        EXPECT_EQ(test::ToHex(DiscAccessUnitOfLengths(lengths.data(), lengths.size(), c.lengthSize,
                                                      description)),
                  test::ToHex(expected))
            << c.what;
    }
}

}  // namespace
}  // namespace vx
