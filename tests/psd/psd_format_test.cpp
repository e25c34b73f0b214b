// The PSD reader on files written here: every compression at every depth, each colour mode's
// conversion, Unicode names, 16-bit layer blocks, and damaged files that must fail, not crash.

#include <gtest/gtest.h>

#include <cstring>

#include "foundation/messages.h"
#include "psd/psd_document.h"
#include "psd/render_layer.h"
#include "psd/psd_builder.h"
#include "support.h"

namespace vx {
namespace {

using test::BuildPsd;
using test::PsdFile;
using test::PsdLayer;

// Parses the bytes and records a non-fatal failure that carries the parser's reason, so the test
// goes on. The document is returned whether or not the parse succeeded.
CPsdDocument Parsed(const std::vector<uint8_t>& bytes) {
    CPsdDocument doc;
    std::string reason;
    EXPECT_TRUE(doc.Parse(bytes, &reason)) << reason;
    return doc;
}

// A 5x3 layer whose sample at (x, y) has the 8-bit value v(x, y, channel), stored at depth.
std::vector<uint8_t> Samples(int depth, int channel) {
    // Samples run row by row with x fastest, so (x, y) is sample y * 5 + x. The largest value is
    // 200 + 14 + 9 = 223, at x 4, y 2, channel 3, so the uint8_t cast never wraps.
    std::vector<uint8_t> out;
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) {
            uint8_t v = uint8_t(x * 50 + y * 7 + channel * 3);
            if (depth == 8) {
                out.push_back(v);
            } else if (depth == 16) {
                // Each 16-bit sample is written as two equal bytes, high byte first as the file
                // stores it.
                out.push_back(v), out.push_back(v);  // v x 257: scales back to v
            } else {
                // 32-bit samples are big-endian IEEE floats. The 0.001 offset puts f * 255 at v +
                // 0.255, so a reader that scales by 255 and truncates lands on v, not v - 1, and
                // stays below v + 1.
                float f = v / 255.0f + 0.001f;
                uint8_t b[4];
                uint32_t bits;
                // memcpy takes the float's bit pattern without breaking aliasing rules, and
                // WriteBE32 then orders its bytes as the file stores them.
                std::memcpy(&bits, &f, 4);
                WriteBE32(b, bits);
                out.insert(out.end(), b, b + 4);
            }
        }
    return out;
}

// One parameter of ChannelCoding: the compression code written for every channel, the sample
// depth, and whether the builder puts the layers in its inLr16Block.
struct CompressionCase {
    uint16_t compression;
    uint16_t depth;
    bool inLr16;
};

class ChannelCoding : public testing::TestWithParam<CompressionCase> {};

// There are four channels. Id -1, the transparency channel, holds the samples of channel 0, and
// ids 0 to 2 hold those of channels 1 to 3. Each decoded pixel must therefore equal MakeArgb(v(0),
// v(1), v(2), v(3)) whatever the depth or compression.
TEST_P(ChannelCoding, DecodesTheSamePixels) {
    const CompressionCase c = GetParam();
    PsdFile file;
    file.depth = c.depth;
    file.compression = c.compression;
    file.inLr16Block = c.inLr16;
    PsdLayer layer;
    layer.name = "L";
    // Left 2 to right 7 and top 1 to bottom 4 give the 5 x 3 rectangle that Samples fills. The
    // bitmap is indexed from the rectangle's own corner, so its (0, 0) is the document's (2, 1).
    layer.left = 2, layer.top = 1, layer.right = 7, layer.bottom = 4;
    for (int16_t id : {-1, 0, 1, 2})
        layer.channels.push_back({id, Samples(c.depth, id + 1)});
    file.layers = {layer};
    CPsdDocument doc = Parsed(BuildPsd(file));
    ASSERT_EQ(doc.LayerSet.Layers.size(), 1u);
    std::string reason;
    auto bitmap = RenderLayer(doc, doc.LayerSet.Layers[0], &reason);
    ASSERT_TRUE(bitmap) << reason;
    // Every depth renders to 8-bit ARGB, so 16-bit and 32-bit samples must scale back to the
    // values Samples started from.
    ASSERT_EQ(bitmap->Format(), PixelFormat::kArgb32);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) {
            auto v = [&](int ch) { return uint8_t(x * 50 + y * 7 + ch * 3); };
            EXPECT_EQ(bitmap->ArgbAt(x, y), MakeArgb(v(0), v(1), v(2), v(3))) << x << "," << y;
        }
}

// Eleven cases: all four compressions at 8 and at 16 bits, with the 16-bit ones in the inLr16
// block, and raw, Zip and Zip with prediction at 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Depths, ChannelCoding,
    testing::Values(CompressionCase{psdRaw, 8, false}, CompressionCase{psdPackBits, 8, false},
                    CompressionCase{psdZip, 8, false}, CompressionCase{psdZipPrediction, 8, false},
                    CompressionCase{psdRaw, 16, true}, CompressionCase{psdPackBits, 16, true},
                    CompressionCase{psdZip, 16, true}, CompressionCase{psdZipPrediction, 16, true},
                    CompressionCase{psdRaw, 32, false}, CompressionCase{psdZip, 32, false},
                    CompressionCase{psdZipPrediction, 32, false}));

// One pixel in each colour mode: the stored samples and the colour a player must show.
struct ModeCase {
    // Also becomes the test's name through the name generator below.
    const char* what;
    uint16_t mode;
    std::vector<uint8_t> samples;  // channels 0, 1, ... of the one pixel
    // Only its low 24 bits are compared; the alpha comes from the transparency channel.
    uint32_t rgb;
};

class ColourModes : public testing::TestWithParam<ModeCase> {};

TEST_P(ColourModes, ConvertToRgb) {
    const ModeCase& c = GetParam();
    PsdFile file;
    file.mode = c.mode;
    // Indexed mode needs a 768-byte colour table: 256 red bytes, then 256 green, then 256 blue.
    // Entry 7 therefore takes bytes 7, 263 and 519, which the indexed case expects as 0x112233.
    if (c.mode == psdIndexed) {
        file.colorData.assign(768, 0);
        file.colorData[7] = 0x11, file.colorData[256 + 7] = 0x22, file.colorData[512 + 7] = 0x33;
    }
    PsdLayer layer;
    layer.name = "px";
    layer.right = 1, layer.bottom = 1;
    // Channel i gets sample i of the case, one byte each, for a 1 x 1 layer.
    for (size_t i = 0; i < c.samples.size(); ++i)
        layer.channels.push_back({int16_t(i), {c.samples[i]}});
    // 200 is 0xC8, the alpha the expectation ORs in.
    layer.channels.push_back({-1, {200}});
    file.layers = {layer};
    CPsdDocument doc = Parsed(BuildPsd(file));
    auto bitmap = RenderLayer(doc, doc.LayerSet.Layers[0]);
    ASSERT_TRUE(bitmap);
    // The transparency channel gives alpha in every mode.
    EXPECT_EQ(bitmap->ArgbAt(0, 0), (c.rgb & 0xFFFFFF) | 0xC8000000u) << std::hex << bitmap->ArgbAt(0, 0);
}

// In these cases CMYK samples are stored inverted, 255 meaning no ink: paper white is all 255,
// full black has only K at 0, and cyan has C at 0. Lab's a and b are neutral at 128.
INSTANTIATE_TEST_SUITE_P(
    Table, ColourModes,
    testing::Values(
        ModeCase{"grey", psdGrayscale, {0x5A}, 0x5A5A5A},
        ModeCase{"duotone", psdDuotone, {0x80}, 0x808080},
        ModeCase{"indexed", psdIndexed, {7}, 0x112233},
        ModeCase{"cmyk paper white", psdCmyk, {255, 255, 255, 255}, 0xFFFFFF},
        ModeCase{"cmyk full black", psdCmyk, {255, 255, 255, 0}, 0x000000},
        ModeCase{"cmyk cyan", psdCmyk, {0, 255, 255, 255}, 0x00FFFF},
        // 128 x 204 / 255 = 102.4, 64 x 204 / 255 = 51.2, both truncated
        ModeCase{"cmyk half ink and K", psdCmyk, {128, 64, 255, 204}, 0x6633CC},
        ModeCase{"multichannel without K", psdMultichannel, {255, 0, 255}, 0xFF00FF},
        ModeCase{"lab white", psdLab, {255, 128, 128}, 0xFFFFFF},
        ModeCase{"lab black", psdLab, {0, 128, 128}, 0x000000},
        // L 53.3, a 80, b 67: next to sRGB red, whose Lab is (53.24, 80.09, 67.20)
        ModeCase{"lab red", psdLab, {136, 208, 195}, 0xFF0201}),
    [](const auto& info) {
        // gtest allows only letters, digits and underscores in parameter names, so "cmyk paper
        // white" becomes "cmyk_paper_white". The uint8_t cast keeps isalnum from seeing a negative
        // char.
        std::string n = info.param.what;
        for (char& ch : n)
            if (!isalnum(uint8_t(ch)))
                ch = '_';
        return n;
    });

// Records come bottom first: the group's end marker, then its one child, then the record that
// opens the group, which lsdk marks as open. Name() prefers the Unicode name, while PascalName
// keeps the ASCII one.
TEST(PsdLayerRecords, UnicodeNameWinsAndLsdkMarksGroups) {
    PsdFile file;
    PsdLayer inner = test::Group("inner", {test::SolidLayer("ascii", 0, 0, 2, 2, 1, 2, 3)});
    inner.dividerKey = "lsdk";
    inner.children[0].unicodeName = "Unicode name";
    file.layers = {inner};
    CPsdDocument doc = Parsed(BuildPsd(file));
    const auto& layers = doc.LayerSet.Layers;
    ASSERT_EQ(layers.size(), 3u);
    EXPECT_EQ(layers[0].SectionDivider, uint32_t(psdGroupEnd));
    EXPECT_EQ(layers[1].Name(), "Unicode name");
    EXPECT_EQ(layers[1].PascalName, "ascii");
    EXPECT_EQ(layers[2].SectionDivider, uint32_t(psdOpenGroup));
    EXPECT_EQ(layers[2].Name(), "inner");
}

// channels[0] becomes the user mask (id -2) with no samples, so no transparency channel is left.
// The layer therefore renders as RGB24, and ArgbAt reports full alpha over the solid colour 9, 8,
// 7.
TEST(PsdLayerRecords, RgbLayerWithOnlyAUserMaskHasNoAlpha) {
    PsdFile file;
    PsdLayer layer = test::SolidLayer("m", 0, 0, 1, 1, 9, 8, 7);
    layer.channels[0].id = -2;  // the user mask, over the mask's (empty) rectangle
    layer.channels[0].samples.clear();
    file.layers = {layer};
    CPsdDocument doc = Parsed(BuildPsd(file));
    auto bitmap = RenderLayer(doc, doc.LayerSet.Layers[0]);
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(bitmap->Format(), PixelFormat::kRgb24);
    EXPECT_EQ(bitmap->ArgbAt(0, 0), 0xFF090807u);
}

// A layer as Photoshop shows it: alpha times opacity times the user mask, which counts within
// its own rectangle, gives its default colour outside it and nothing when disabled.
TEST(RenderLayerAsShown, OpacityAndUserMask) {
    struct Case {
        const char* name;
        uint8_t opacity;
        int maskDefault;  // -1: no mask
        uint8_t maskFlags;
        std::vector<uint8_t> alphas;  // of the 4 x 1 layer
    };
    // The layer covers x 10 to 13 and the mask x 11 to 12 with samples 0 and 100, so layer pixel 1
    // gets 0, pixel 2 gets 100, and pixels 0 and 3 take the mask default. At opacity 128, 255 x
    // 128 / 255 gives 128 and 100 x 128 / 255 = 50.2 gives 50. Flag 0x02 switches the mask off.
    const Case cases[] = {
        {"no mask", 255, -1, 0, {255, 255, 255, 255}},
        {"mask over x 1..2, white around", 255, 255, 0, {255, 0, 100, 255}},
        {"mask over x 1..2, black around", 255, 0, 0, {0, 0, 100, 0}},
        {"disabled mask", 255, 0, 0x02, {255, 255, 255, 255}},
        {"half opacity and mask", 128, 255, 0, {128, 0, 50, 128}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PsdFile file;
        file.compression = psdPackBits;
        PsdLayer layer = test::SolidLayer("N:m", 10, 5, 4, 1, 9, 8, 7);
        layer.opacity = c.opacity;
        if (c.maskDefault >= 0) {
            // The mask rectangle is 2 x 1, so the -2 channel pushed below holds exactly two
            // samples.
            layer.maskLeft = 11, layer.maskRight = 13, layer.maskTop = 5, layer.maskBottom = 6;
            layer.maskDefault = c.maskDefault;
            layer.maskFlags = c.maskFlags;
            layer.channels.push_back({-2, {0, 100}});
        }
        file.layers = {layer};
        CPsdDocument doc = Parsed(BuildPsd(file));
        auto shown = RenderLayerAsShown(doc, doc.LayerSet.Layers[0]);
        ASSERT_TRUE(shown);
        ASSERT_EQ(shown->Width(), 4);
        for (int x = 0; x < 4; ++x) {
            EXPECT_EQ(shown->ArgbAt(x, 0) >> 24, c.alphas[size_t(x)]) << x;
            // The colour stays 9, 8, 7 at every alpha, so the shown layer is not premultiplied.
            EXPECT_EQ(shown->ArgbAt(x, 0) & 0xFFFFFF, 0x090807u) << x;
        }
    }
}

// Damaged or unsupported files: each must be refused (or a layer refused) without reading past
// what holds it; the sanitizers watch the reads.
TEST(PsdDamage, EveryTruncationFailsCleanly) {
    // Cuts the file at every length from 0 to one byte short. No result is expected: a prefix that
    // still parses just has each of its layers rendered, and the test passes as long as every call
    // returns.
    PsdFile file;
    file.compression = psdPackBits;
    file.layers = {test::Group("g", {test::SolidLayer("a", 1, 1, 6, 4, 10, 20, 30, 40)})};
    const std::vector<uint8_t> whole = BuildPsd(file);
    for (size_t size = 0; size < whole.size(); ++size) {
        std::vector<uint8_t> cut(whole.begin(), whole.begin() + long(size));
        CPsdDocument doc;
        if (!doc.Parse(cut))
            continue;
        for (const auto& layer : doc.LayerSet.Layers) RenderLayer(doc, layer);
    }
}

TEST(PsdDamage, HeaderAndLengthFaultsAreRefused) {
    PsdFile file;
    file.compression = psdPackBits;
    file.layers = {test::SolidLayer("a", 0, 0, 4, 2, 10, 20, 30)};
    const std::vector<uint8_t> good = BuildPsd(file);
    // Offsets: version 4, depth 22, colour mode 24, layer count 42; the first record starts at 44.
    struct Patch {
        const char* what;
        size_t at;
        std::vector<uint8_t> bytes;
    };
    // Channel entries follow the record's 16-byte rectangle and 2-byte channel count, at 6 bytes
    // each (2-byte id, 4-byte length). So 44 + 18 + 2 is the first channel's length, and 44 + 18 +
    // 4 x 6 is the blend signature after a solid layer's four channels. 0x4000 claims 16384
    // layers, and 0x7F000000 about 2.1 GB of channel data.
    const Patch patches[] = {
        {"version 2 (PSB)", 4, {0, 2}},
        {"depth 24", 22, {0, 24}},
        {"colour mode 5", 24, {0, 5}},
        {"colour mode 6", 24, {0, 6}},
        {"a channel length past the layer info", 44 + 18 + 2, {0x7F, 0, 0, 0}},
        {"a layer count past the layer info", 42, {0x40, 0}},
        {"a wrong blend signature", 44 + 18 + 4 * 6, {'8', 'B', 'I', 'X'}},
    };
    for (const Patch& p : patches) {
        std::vector<uint8_t> bad = good;
        // Each patch overwrites a fresh copy of good, so faults never combine, and its bytes are
        // big-endian as the file stores numbers.
        std::copy(p.bytes.begin(), p.bytes.end(), bad.begin() + long(p.at));
        CPsdDocument doc;
        EXPECT_FALSE(doc.Parse(bad)) << p.what;
    }
    CPsdDocument doc;
    // The parsed document also supplies the channel offset used below.
    ASSERT_TRUE(doc.Parse(good));  // the offsets above point where they say

    // Compression 4 in the first channel's data.
    std::vector<uint8_t> bad = good;
    // Offset points at the samples, past the channel's 2-byte compression field. That field is
    // big-endian, so setting its low byte (at + 1) to 4 gives a code beyond the 0 to 3 that PSD
    // defines.
    const size_t channelData = doc.LayerSet.Layers[0].Channels[0].Offset - 2;
    bad[channelData + 1] = 4;
    EXPECT_FALSE(doc.Parse(bad)) << "compression 4";
}

TEST(PsdDamage, RectanglesLargerThanTheirDataAreRefusedBeforeAllocating) {
    // A 30000 x 30000 layer whose channels hold a few bytes: each compression must refuse it
    // instead of reserving the rectangle.
    for (uint16_t compression : {psdRaw, psdPackBits, psdZip}) {
        PsdFile file;
        file.compression = compression;
        PsdLayer layer = test::SolidLayer("big", 0, 0, 2, 2, 1, 2, 3);
        file.layers = {layer};
        std::vector<uint8_t> bytes = BuildPsd(file);
        CPsdDocument doc = Parsed(bytes);
        // Only the copied record's rectangle grows, to 30000 x 30000 (900 million samples per
        // channel). Its channels still point at the few bytes of a 2 x 2 layer, and the document
        // itself is untouched.
        CLayerInfo big = doc.LayerSet.Layers[0];
        big.Rect = {0, 0, 30000, 30000};
        std::string reason;
        EXPECT_EQ(RenderLayer(doc, big, &reason), nullptr) << compression;
        // The reason must name the shortage, not some later failure.
        EXPECT_NE(reason.find("too few bytes"), std::string::npos) << reason;
    }
}

TEST(PsdDamage, PackBitsRowCountsPastTheChannelFail) {
    PsdFile file;
    file.compression = psdPackBits;
    file.layers = {test::SolidLayer("a", 0, 0, 4, 2, 10, 20, 30)};
    std::vector<uint8_t> bytes = BuildPsd(file);
    CPsdDocument doc = Parsed(bytes);
    const CChannelData& first = doc.LayerSet.Layers[0].Channels[0];
    bytes[first.Offset] = 0x40;  // the first row claims 16 K bytes
    // Parsing still succeeds because row counts are checked only when the layer renders, where the
    // first row runs past the channel's data.
    doc = Parsed(bytes);
    std::string reason;
    EXPECT_EQ(RenderLayer(doc, doc.LayerSet.Layers[0], &reason), nullptr);
    EXPECT_NE(reason.find("runs past"), std::string::npos) << reason;
}

// MessageCapture collects the texts LoadPsd shows. Each is the path, a colon and a newline, then
// either the system's text for a file that can't be opened or the format text, trailing space
// included, for a file with a wrong signature.
TEST(LoadPsd, ShowsTheFileWithTheSystemsTextOrTheFormatText) {
    test::TempDir dir;
    MessageCapture capture;
    EXPECT_EQ(LoadPsd(dir / "missing.psd"), nullptr);
    // Six bytes whose signature differs from PSD's in its last letter.
    test::WriteFile(dir / "not.psd", {'8', 'B', 'P', 'X', 0, 1});
    EXPECT_EQ(LoadPsd(dir / "not.psd"), nullptr);
    ASSERT_EQ(capture.Texts().size(), 2u);
    EXPECT_EQ(capture.Texts()[0], dir / "missing.psd" + ":\nNo such file or directory");
    EXPECT_EQ(capture.Texts()[1], dir / "not.psd" + ":\nWrong or unsupported PSD file! ");
}

}  // namespace
}  // namespace vx
