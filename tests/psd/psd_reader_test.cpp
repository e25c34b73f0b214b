// The PSD reader and layer rendering against files other tools wrote and against what ag-psd
// (a third-party reader) made of the same files.

#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <sstream>

#include "foundation/bytes.h"
#include "foundation/file.h"
#include "graphics/bitmap.h"
#include "psd/ag_psd_dump.h"
#include "psd/psd_document.h"
#include "psd/render_layer.h"
#include "support.h"

namespace vx {
namespace {

// Reads a file under the fixtures folder and parses it, recording a non-fatal failure with the
// path and reason. The document is returned either way.
std::unique_ptr<CPsdDocument> ReadFixture(const std::string& relative) {
    auto doc = std::make_unique<CPsdDocument>();
    std::string reason;
    EXPECT_TRUE(doc->Parse(ReadWholeFile(test::Fixture(relative)), &reason))
        << relative << ": " << reason;
    return doc;
}

// ag-psd's reading of each file: its layer tree flattened into file order and every layer's
// straight RGBA pixels (tools/psd/dump_ag_psd.js).
class AgPsdAgreement : public testing::TestWithParam<const char*> {};

TEST_P(AgPsdAgreement, RecordsAndPixelsMatch) {
    const std::string psd = GetParam();
    // "ag-psd/groups/src.psd" is dumped into "groups-src": the file's folder and its stem.
    const std::string folderPath = psd.substr(0, psd.rfind('/'));
    const std::string stem = folderPath.substr(folderPath.rfind('/') + 1) + "-" +
                             psd.substr(psd.rfind('/') + 1, psd.rfind('.') - psd.rfind('/') - 1);
    const std::string folder = test::Fixture("psd/ag-psd/" + stem);
    const test::AgPsdDump dump = test::ReadAgPsdDump(folder);
    auto doc = ReadFixture("third-party/psd/" + psd);
    ASSERT_TRUE(doc);
    EXPECT_EQ(int(doc->Width), dump.width);
    EXPECT_EQ(int(doc->Height), dump.height);
    EXPECT_EQ(int(doc->ColorMode), dump.mode);
    EXPECT_EQ(int(doc->Depth), dump.depth);
    const auto& layers = doc->LayerSet.Layers;
    // Record counts must match before each line's index picks a record.
    ASSERT_EQ(layers.size(), dump.lines.size());
    for (const test::AgPsdDumpLine& d : dump.lines) {
        SCOPED_TRACE("record " + std::to_string(d.index) + " " + d.name);
        const CLayerInfo& layer = layers[size_t(d.index)];
        EXPECT_EQ(int(layer.SectionDivider), d.divider);
        // End-of-group records carry only their divider, so the remaining checks skip them.
        if (d.divider == psdGroupEnd)
            continue;
        EXPECT_EQ(layer.Name(), d.name);
        EXPECT_EQ(int(layer.IsHidden()), d.hidden);
        EXPECT_EQ(int(layer.Opacity), d.opacity);
        // "-" marks a line with no pixel dump, so its rectangle and pixels are not compared.
        if (d.pixels == "-")
            continue;
        EXPECT_EQ(layer.Rect.Top, d.rect.Top);
        EXPECT_EQ(layer.Rect.Left, d.rect.Left);
        EXPECT_EQ(layer.Rect.Bottom, d.rect.Bottom);
        EXPECT_EQ(layer.Rect.Right, d.rect.Right);
        std::string reason;
        auto bitmap = RenderLayer(*doc, layer, &reason);
        ASSERT_TRUE(bitmap) << reason;
        const int w = bitmap->Width(), h = bitmap->Height();
        // 8 bits give 1 byte per sample and 16 bits give 2; the dump is w x h RGBA samples at that
        // size.
        const int bytesPerSample = dump.depth / 8;
        auto rgba = test::Inflated(folder + "/" + d.pixels, size_t(w) * h * 4 * bytesPerSample);
        // Without a transparency channel the render must be RGB24, though the dump still has four
        // samples per pixel.
        const bool hasAlpha = layer.FindChannel(-1) != nullptr;
        EXPECT_EQ(bitmap->Format(), hasAlpha ? PixelFormat::kArgb32 : PixelFormat::kRgb24);
        int mismatches = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint8_t theirs[4];
                for (int c = 0; c < 4; ++c) {
                    // The sample index of channel c at (x, y); at 16 bits the byte offset is twice
                    // it. For example, 0x8080 = 32896 gives 32896 x 255 / 65535 = 128 exactly.
                    size_t at = (size_t(y) * w + x) * 4 + c;
                    // 16-bit samples scale to 8 bits as v x 255 / 65535, truncated.
                    theirs[c] = bytesPerSample == 2
                                    ? uint8_t(ReadBE16(rgba.data() + 2 * at) * 255u / 65535u)
                                    : rgba[at];
                }
                const uint32_t ours = bitmap->ArgbAt(x, y);
                // Every differing pixel is counted, but only the first three are reported.
                if (ours != MakeArgb(theirs[3], theirs[0], theirs[1], theirs[2]) &&
                    ++mismatches <= 3)
                    ADD_FAILURE() << "pixel " << x << "," << y << ": ours " << std::hex << ours
                                  << " ag-psd "
                                  << MakeArgb(theirs[3], theirs[0], theirs[1], theirs[2]);
            }
        EXPECT_EQ(mismatches, 0);
    }
}

// Each file needs a dump folder named by the stem rule above.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, AgPsdAgreement,
    testing::Values("ag-psd/groups/src.psd", "ag-psd/layers/src.psd", "ag-psd/nested/src.psd",
                    "chinedufn-groups/16x16-rle-partially-opaque.psd",
                    "chinedufn-groups/green-1x1-one-group-inside-another.psd",
                    "chinedufn-groups/green-1x1-one-group-one-layer-inside.psd",
                    "chinedufn-groups/green-1x1-one-group-one-layer-inside-one-outside.psd",
                    "chinedufn-groups/green-1x1-one-group-with-two-subgroups.psd",
                    "chinedufn-groups/green-1x1-two-groups-two-layers-inside.psd",
                    "chinedufn-groups/rle-compressed-empty-channel.psd",
                    "psd-tools-colormodes/4x4_8bit_rgb.psd",
                    "psd-tools-colormodes/4x4_8bit_rgba.psd",
                    "psd-tools-colormodes/4x4_8bit_grayscale.psd",
                    "psd-tools-colormodes/4x4_16bit_rgb.psd"));

// ag-psd's own renders of the layers that are not groups (layer-N.png, N counting them in file
// order), made through a canvas that premultiplies: alpha equal, premultiplied colour within 1.
TEST(AgPsdRenders, AlphaEqualAndPremultipliedColourWithinOne) {
    // n counts only layer records, not group records, and advances even when no PNG exists, so
    // layer-N stays aligned with file order.
    for (const std::string folder : {"groups", "layers", "nested"}) {
        auto doc = ReadFixture("third-party/psd/ag-psd/" + folder + "/src.psd");
        ASSERT_TRUE(doc);
        int n = 0, compared = 0;
        for (const CLayerInfo& layer : doc->LayerSet.Layers) {
            if (layer.SectionDivider != psdLayer)
                continue;
            const std::string png = test::Fixture("third-party/psd/ag-psd/" + folder + "/layer-" +
                                                  std::to_string(n++) + ".png");
            CBitmap theirs;
            if (!FileExists(png))
                continue;  // ag-psd writes none for an empty layer
            ASSERT_TRUE(LoadImageFile(png, theirs)) << png;
            auto ours = RenderLayer(*doc, layer);
            ASSERT_TRUE(ours) << png;
            ASSERT_EQ(ours->Width(), theirs.Width()) << png;
            ASSERT_EQ(ours->Height(), theirs.Height()) << png;
            int bad = 0;
            for (int y = 0; y < ours->Height(); ++y)
                for (int x = 0; x < ours->Width(); ++x) {
                    const uint32_t a = ours->ArgbAt(x, y), b = theirs.ArgbAt(x, y);
                    // Both colours are multiplied by our alpha, which equals theirs whenever the
                    // pixel can pass. At alpha 128, ours 200 gives 100 and theirs 199 gives 99,
                    // within 1; at alpha 0 colours never matter.
                    const int alpha = int(a >> 24);
                    bool same = alpha == int(b >> 24);
                    for (int shift : {0, 8, 16}) {
                        const int pa = int((a >> shift) & 0xFF) * alpha / 255;
                        const int pb = int((b >> shift) & 0xFF) * alpha / 255;
                        same = same && std::abs(pa - pb) <= 1;
                    }
                    bad += same ? 0 : 1;
                }
            EXPECT_EQ(bad, 0) << png;
            ++compared;
        }
        // Fails a folder where every PNG is missing, which would otherwise pass with nothing
        // compared.
        EXPECT_GT(compared, 0) << folder;
    }
}

}  // namespace
}  // namespace vx
