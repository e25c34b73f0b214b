// The video rate --fit chooses by the size of the disc computed: a three-hour film onto a BD-25
// (no encode; a short real encode against the size computed is in the conformance tests), what
// cannot fit, and the sizes --fit takes.

#include "media/disc_fit.h"

#include <gtest/gtest.h>

namespace vx {
namespace {

constexpr uint64_t kBd25 = 25025314816ull;

// A film of this length at 1080p23.976 converted, with 5.1 AC-3 at 640 kbit/s, a stereo
// commentary at 256 kbit/s and two subtitle tracks.
SFitTitle Film(double seconds) {
    SFitTitle title;
    title.Seconds = seconds;
    title.FrameRate = 24000.0 / 1001;
    title.Audio = {{640000, 31.25}, {256000, 31.25}};
    title.Subtitles = 2;
    return title;
}

// Three hours onto a BD-25: the rate fills the disc (a little more would not fit), and the
// size at it lies inside the disc by the rate control's margin; the same film split into three
// titles of an hour takes the same rate but for their files.
TEST(DiscFit, AThreeHourFilmFillsABd25) {
    const SFitChoice one = ChooseVideoRate({Film(3 * 3600)}, kBd25);
    ASSERT_TRUE(one.Fits);
    RecordProperty("VideoRate", std::to_string(one.VideoRate));
    EXPECT_GT(one.VideoRate, 15000000);
    EXPECT_LT(one.VideoRate, 18000000);
    EXPECT_EQ(one.Bytes, DiscBytes({Film(3 * 3600)}, one.VideoRate));
    EXPECT_LE(double(one.Bytes), kBd25 * kFitMargin);
    EXPECT_GT(double(DiscBytes({Film(3 * 3600)}, one.VideoRate + 2000)), kBd25 * kFitMargin);
    const SFitChoice three = ChooseVideoRate({Film(3600), Film(3600), Film(3600)}, kBd25);
    ASSERT_TRUE(three.Fits);
    EXPECT_NEAR(double(three.VideoRate), double(one.VideoRate), 20000);
}

TEST(DiscFit, WhatCannotFitAndWhatNeedsNoChoice) {
    struct Case {
        const char* name;
        std::vector<SFitTitle> titles;
        bool fits;
        int64_t rate;  // -1: any
    };
    SFitTitle kept = Film(3600);
    kept.KeptVideoRate = 30000000;  // 13.5 GB of video kept as it is
    SFitTitle keptLong = kept;
    keptLong.Seconds = 2 * 3600;  // 27 GB
    const Case cases[] = {
        {"forty hours at the lowest rate", {Film(40 * 3600)}, false, 0},
        {"a short film at the highest rate", {Film(600)}, true, kMaxFitRate},
        {"kept video that fits", {kept}, true, 0},
        {"kept video that does not", {keptLong}, false, 0},
        {"kept video beside converted", {kept, Film(3600)}, true, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SFitChoice choice = ChooseVideoRate(c.titles, kBd25);
        EXPECT_EQ(choice.Fits, c.fits);
        if (c.rate >= 0) {
            EXPECT_EQ(choice.VideoRate, c.rate);
        }
    }
    // Beside an hour of kept video the converted hour gets what the kept one leaves.
    const SFitChoice mixed = ChooseVideoRate({kept, Film(3600)}, kBd25);
    EXPECT_GT(mixed.VideoRate, 20000000);
    EXPECT_LT(mixed.VideoRate, 30000000);
}

TEST(DiscFit, SizesAsTheOptionTakesThem) {
    struct Case {
        const char* text;
        bool ok;
        uint64_t bytes;
    } cases[] = {
        {"bd25", true, kBd25},
        {"BD50", true, 50050629632ull},
        {"4.7G", true, 4700000000ull},
        {"23000M", true, 23000000000ull},
        {"512k", true, 512000},
        {"1000", true, 1000},
        {"", false, 0},
        {"bd100x", false, 0},
        {"-5G", false, 0},
        {"5Q", false, 0},
        {"G", false, 0},
        {"0", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        uint64_t bytes = 0;
        EXPECT_EQ(ParseDiscSize(c.text, bytes), c.ok);
        if (c.ok) {
            EXPECT_EQ(bytes, c.bytes);
        }
    }
}

}  // namespace
}  // namespace vx
