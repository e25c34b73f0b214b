// TrueHD analysis: AUs by their length field, times of 1/1200 s each, the format of the major
// sync, and the failures of streams a disc cannot carry.

#include <gtest/gtest.h>

#include "audio_test_util.h"

namespace vx {
namespace {

using audio_test::ParseBytes;

constexpr uint32_t kTrueHd = 0xF8726FBA;
constexpr uint32_t kMlp = 0xF8726FBB;

// One AU of size bytes (even, at least 4); with a major sync of the given format when sync is
// not 0: rate code, 6-channel and 8-channel arrangements.
std::vector<uint8_t> Au(size_t size, uint32_t sync = 0, uint8_t rate = 0, uint8_t six = 1,
                        uint16_t eight = 1) {
    std::vector<uint8_t> au(size, 0);
    const size_t words = size / 2;
    au[0] = uint8_t(0xF0 | (words >> 8 & 0x0F));
    au[1] = uint8_t(words);
    if (sync != 0) {
        const uint32_t format = uint32_t(rate) << 28 | uint32_t(six) << 15 | eight;
        WriteBE32(&au[4], sync);
        WriteBE32(&au[8], format);
    }
    return au;
}

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

TEST(TrueHdParser, IndexesEveryAuAtItsTime) {
    test::TempDir dir;
    // 5.1 at 96 kHz: a major sync, two plain AUs, a second major sync, a last AU cut short.
    const auto first = Au(40, kTrueHd, 1, 0x0F, 0x0F);
    std::vector<uint8_t> bytes =
        Concat({first, Au(20), Au(4), Au(40, kTrueHd, 1, 0x0F, 0x0F), Au(30)});
    bytes.resize(bytes.size() - 10);
    auto p = ParseBytes(dir, "a.thd", bytes);
    ASSERT_EQ(p.result, kParseOk);
    ASSERT_TRUE(p.readBack);
    EXPECT_EQ(p.Header().StreamCodingType, 0x83);
    ASSERT_EQ(p.info.AuCount(), 4u);
    const uint32_t sizes[] = {40, 20, 4, 40};
    uint64_t offset = 0;
    for (uint32_t n = 0; n < 4; ++n) {
        SIF_AU au;
        ASSERT_TRUE(p.info.GetAu(n, au));
        EXPECT_EQ(au.Size, sizes[n]);
        EXPECT_EQ(au.Offset, offset);
        EXPECT_EQ(au.Pts, 131070 + 75 * n);
        EXPECT_EQ(au.Dts, au.Pts);
        EXPECT_EQ(au.Flags != 0, n == 0 || n == 3) << n;  // restart points
        offset += au.Size;
    }
    ASSERT_NE(p.TrueHd(), nullptr);
    EXPECT_EQ(p.TrueHd()->Channels(), 6);
    EXPECT_EQ(p.TrueHd()->GetPresentationType(), 6);
    EXPECT_EQ(p.TrueHd()->GetSamplingFrequency(), 4);
    StdList descriptions = p.TrueHd()->MakeDescriptions();
    ASSERT_EQ(descriptions.size(), 2u);  // the AC-3 core's buffer and the TrueHD one
}

TEST(TrueHdParser, RefusesWhatADiscCannotCarry) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int result;
    } cases[] = {
        {"44.1 kHz", Concat({Au(16, kTrueHd, 8), Au(16)}), kWrongSampleRate},
        {"rate changes", Concat({Au(16, kTrueHd, 0), Au(16, kTrueHd, 1)}), kWrongSampleRate},
        {"MLP after TrueHD", Concat({Au(16, kTrueHd), Au(16, kMlp)}), kSyntaxIllegal},
        {"AU shorter than its header", Concat({Au(16, kTrueHd), Au(6)}), kSyntaxIllegal},
        {"no major sync first", Concat({Au(16), Au(16, kTrueHd)}), kUnknownFormat},
        {"first AU cut short", Au(16, kTrueHd), kReadFileError},
    };
    cases[3].bytes[17] = 0;  // a length of 0 words
    cases[5].bytes.resize(14);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        auto p = ParseBytes(dir, "a.thd", c.bytes);
        EXPECT_EQ(p.result, c.result);
        EXPECT_EQ(p.messages, audio_test::Shown(p, c.result));
        EXPECT_FALSE(p.sifLeft);
    }
}

}  // namespace
}  // namespace vx
