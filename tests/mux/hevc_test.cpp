// HEVC as an Ultra HD disc carries it: what a sequence parameter set says, the HDR SEI message a
// disc's decoder finds at each random access point, and access units rebuilt in a disc's form.

#include "mux/hevc.h"

#include <gtest/gtest.h>

#include "mux/es_attributes.h"
#include "streams/coding_types.h"
#include "support.h"

namespace vx {
namespace {

// The sequence parameter set x265 writes for 1920x1080 Main 10 at 25 frames/s with HLG
// (BT.2020): coded 1920x1088, a conformance window of 8 lines, short-term reference picture sets
// and a VUI with colour description and timing.
const char* const kHlgSps =
    "42 01 01 02 20 00 00 03 00 90 00 00 03 00 00 03 00 78 a0 03 c0 80 11 07 ca d9 65 65 4a 4c "
    "2f 01 6a 12 24 12 08 00 00 03 00 08 00 00 03 00 c8 40";

TEST(HevcSps, ReadsProfileLevelSizeDepthColourAndTiming) {
    const std::vector<uint8_t> nal = test::Hex(kHlgSps);
    SHevcSps sps;
    ASSERT_TRUE(ReadHevcSps(nal.data(), nal.size(), sps));
    EXPECT_EQ(sps.ProfileIdc, 2);  // Main 10
    EXPECT_FALSE(sps.HighTier);
    EXPECT_EQ(sps.LevelIdc, 120);
    EXPECT_EQ(sps.ChromaFormat, 1);
    EXPECT_EQ(sps.Width, 1920);
    EXPECT_EQ(sps.Height, 1080);
    EXPECT_EQ(sps.BitDepth, 10);
    EXPECT_FALSE(sps.FieldCoded);
    EXPECT_EQ(sps.ColourPrimaries, 9);
    EXPECT_EQ(sps.Transfer, 18);
    EXPECT_EQ(sps.Matrix, 9);
    ASSERT_NE(sps.UnitsInTick, 0u);
    EXPECT_DOUBLE_EQ(double(sps.TimeScale) / sps.UnitsInTick, 25.0);

    // As a disc's attributes: 1080p at 25, 16:9; HLG counts as SDR in BT.2020.
    VideoAttributes attributes;
    ASSERT_TRUE(HevcVideoAttributes(sps, &attributes));
    EXPECT_EQ(attributes.VideoFormat, 6);
    EXPECT_EQ(attributes.FrameRate, 3);
    EXPECT_EQ(attributes.AspectRatio, 3);
    EXPECT_EQ(HevcRangeAndColour(sps), 0x02);
    EXPECT_EQ(HevcRangeAndColour(false, true, /*dolbyVision=*/true), 0x22);

    // Cut short anywhere, it is refused rather than read on past its end.
    for (size_t size : {size_t(2), size_t(10), size_t(20), size_t(30)})
        EXPECT_FALSE(ReadHevcSps(nal.data(), size, sps)) << size;
}

// The SEI of the HDR10 test film (master-display G(13250,34500) B(7500,3000) R(34000,16000)
// WP(15635,16450) L(10000000,1), max-cll 1000,400), written out by hand from the message syntax:
// payload type 137 and 24 bytes, then 144 and 4 bytes, then the trailing bits; the minimum
// luminance 00 00 00 01 takes an emulation prevention byte.
TEST(HevcSei, MasteringDisplayAndContentLightLevelAsADecoderReadsThem) {
    SHdrMetadata m;
    m.HasMastering = true;
    const uint16_t x[3] = {13250, 7500, 34000}, y[3] = {34500, 3000, 16000};
    for (int c = 0; c < 3; ++c) {
        m.PrimaryX[c] = x[c];
        m.PrimaryY[c] = y[c];
    }
    m.WhiteX = 15635;
    m.WhiteY = 16450;
    m.MaxLuminance = 10000000;
    m.MinLuminance = 1;
    m.HasLightLevel = true;
    m.MaxContentLightLevel = 1000;
    m.MaxFrameAverageLightLevel = 400;
    const std::vector<uint8_t> nal = HdrSeiNal(m);
    EXPECT_EQ(test::ToHex(nal),
              "4E 01 89 18 33 C2 86 C4 1D 4C 0B B8 84 D0 3E 80 3D 13 40 42 00 98 96 80 00 00 03 "
              "00 01 90 04 03 E8 01 90 80");
    EXPECT_TRUE(CarriesHdrSei(nal.data(), nal.size()));
    EXPECT_TRUE(HdrSeiNal(SHdrMetadata{}).empty());
    // Another prefix SEI (user data unregistered, type 5) is not one.
    const std::vector<uint8_t> other = test::Hex("4E 01 05 02 AA BB 80");
    EXPECT_FALSE(CarriesHdrSei(other.data(), other.size()));
    // A light level behind another message is found.
    const std::vector<uint8_t> second = test::Hex("4E 01 05 01 AA 90 04 03 E8 01 90 80");
    EXPECT_TRUE(CarriesHdrSei(second.data(), second.size()));
}

// Access units of an MP4 or Matroska track (4-byte lengths, the parameter sets and HDR SEI in
// the description) and of an Annex B stream come out in a disc's form.
TEST(HevcAccessUnits, DelimiterFirstParameterSetsAndHdrSeiAtEveryIrapPicture) {
    const char* const kVps = "40 01 0C";
    const char* const kSps = "42 01 01";
    const char* const kPps = "44 01 C1";
    const char* const kSei = "4E 01 90 04 03 E8 01 90 80";  // content light level
    // hvcC: version 1, profile and the rest (21 bytes), 4-byte lengths (3 in byte 21), three
    // arrays: PPS, SPS and VPS (out of order), and an array with the HDR SEI.
    const std::vector<uint8_t> description = test::Hex(
        "01 01 60 00 00 00 90 00 00 00 00 00 78 F0 00 FC FD F8 F8 00 00 0F 04 "
        "22 00 01 00 03 44 01 C1  21 00 01 00 03 42 01 01  20 00 01 00 03 40 01 0C "
        "27 00 01 00 09 4E 01 90 04 03 E8 01 90 80");
    const std::string aud = "00 00 00 01 46 01 50 ";
    auto nal = [](const std::string& bytes) { return "00 00 00 01 " + bytes + " "; };
    struct Case {
        const char* what;
        const char* in;   // 4-byte lengths
        std::string out;  // "" when refused
    };
    const Case cases[] = {
        {"an IDR picture without its own takes the description's parameter sets and SEI",
         "00 00 00 03 26 01 AF",
         aud + nal(kVps) + nal(kSps) + nal(kPps) + nal(kSei) + nal("26 01 AF")},
        {"a CRA picture with its own parameter sets and SEI takes none; its delimiter is replaced",
         "00 00 00 03 46 01 50 00 00 00 03 40 01 0D 00 00 00 03 42 01 02 00 00 00 03 44 01 C2 "
         "00 00 00 09 4E 01 89 01 00 90 01 00 80 00 00 00 03 2A 01 AE",
         aud + nal("40 01 0D") + nal("42 01 02") + nal("44 01 C2") +
             nal("4E 01 89 01 00 90 01 00 80") + nal("2A 01 AE")},
        {"a picture that is no random access point takes nothing; the delimiter takes its "
         "temporal id; Dolby Vision's RPU goes",
         "00 00 00 03 02 02 AD 00 00 00 04 7C 01 19 08", "00 00 00 01 46 02 50 " + nal("02 02 AD")},
        {"a length past the end", "00 00 00 09 02 01 AD", ""},
    };
    for (const Case& c : cases) {
        CHevcAccessUnits units;
        ASSERT_TRUE(units.SetDescription(description.data(), description.size()));
        EXPECT_TRUE(units.HasHdrSei());
        const std::vector<uint8_t> in = test::Hex(c.in);
        const std::vector<uint8_t> made = units.Make(in.data(), in.size());
        EXPECT_EQ(test::ToHex(made), test::ToHex(test::Hex(c.out))) << c.what;
        // What the multiplexer and the checker take for a random access point.
        const bool irap = c.out.find(nal(kVps)) != std::string::npos ||
                          c.out.find("40 01 0D") != std::string::npos;
        EXPECT_EQ(StartsRandomAccess(coding::kHevc, made.data(), made.size()), irap) << c.what;
        // The Annex B form of the same access unit comes out alike.
        if (made.empty())
            continue;
        std::vector<uint8_t> annexB;
        for (size_t at = 0; at < in.size();) {
            const size_t length = size_t(in[at]) << 24 | size_t(in[at + 1]) << 16 |
                                  size_t(in[at + 2]) << 8 | in[at + 3];
            annexB.insert(annexB.end(), {0, 0, 1});
            annexB.insert(annexB.end(), in.begin() + long(at + 4),
                          in.begin() + long(at + 4 + length));
            at += 4 + length;
        }
        // An encoder that repeats its parameter sets puts them in front of the IDR picture.
        if (c.out.find(nal(kVps)) != std::string::npos) {
            const std::vector<uint8_t> sets =
                test::Hex("00 00 01 40 01 0C 00 00 01 42 01 01 00 00 01 44 01 C1");
            annexB.insert(annexB.begin(), sets.begin(), sets.end());
        }
        CHevcAccessUnits plain;
        plain.SetHdrSei(test::Hex(kSei));
        EXPECT_EQ(test::ToHex(plain.Make(annexB.data(), annexB.size())), test::ToHex(made))
            << c.what;
    }
    CHevcAccessUnits dovi;
    const std::vector<uint8_t> rpu = test::Hex("00 00 00 03 02 01 AD 00 00 00 03 7C 01 19");
    ASSERT_TRUE(dovi.SetDescription(description.data(), description.size()));
    dovi.Make(rpu.data(), rpu.size());
    EXPECT_TRUE(dovi.DroppedDolbyVision());
    EXPECT_FALSE(dovi.SetDescription(description.data(), 30));  // an array past the end
}

}  // namespace
}  // namespace vx
