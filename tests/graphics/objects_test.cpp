// Graphic objects and palettes: run-length coding, colour conversion, indexed conversion of
// pictures alone and in sets, and image files.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "graphics/bitmap.h"
#include "graphics/convert.h"
#include "graphics/graphic_object.h"
#include "graphics/palette.h"
#include "graphics/run_length.h"
#include "support.h"

namespace vx {
namespace {

using test::Hex;
using test::ToHex;

CBitmap Argb(int w, int h, const std::vector<uint32_t>& pixels) {
    CBitmap b;
    EXPECT_TRUE(b.Create(w, h, PixelFormat::kArgb32));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) b.SetArgb(x, y, pixels[size_t(y * w + x)]);
    return b;
}

// A picture of exactly `colors` distinct opaque colours, each pixel its own when it can be.
CBitmap ManyColors(int w, int h, int colors, int transparentEvery = 0) {
    std::vector<uint32_t> pixels;
    for (int i = 0; i < w * h; ++i) {
        int c = i % colors;
        uint32_t argb = MakeArgb(255, uint8_t(c * 37), uint8_t(c * 11), uint8_t(c));
        if (transparentEvery && i % transparentEvery == 0)
            argb = 0;
        pixels.push_back(argb);
    }
    return Argb(w, h, pixels);
}

TEST(RunLength, Codes) {
    struct Case {
        uint8_t index;
        int run;
        const char* code;
    };
    const Case cases[] = {
        {7, 1, "07"},           {7, 2, "07 07"},           {7, 3, "00 83 07"}, {7, 63, "00 BF 07"},
        {7, 64, "00 C0 40 07"}, {7, 16383, "00 FF FF 07"}, {0, 1, "00 01"},    {0, 63, "00 3F"},
        {0, 64, "00 40 40"},    {0, 16383, "00 7F FF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.index) + " x " + std::to_string(c.run));
        std::vector<uint8_t> line(size_t(c.run), c.index), out;
        ASSERT_TRUE(EncodeLine(line.data(), c.run, out));
        EXPECT_EQ(ToHex(out), ToHex(Hex(std::string(c.code) + " 00 00")));
    }
    std::vector<uint8_t> mixed = {7, 7, 7, 0, 0}, out;
    ASSERT_TRUE(EncodeLine(mixed.data(), 5, out));
    EXPECT_EQ(ToHex(out), "00 83 07 00 02 00 00");

    std::vector<uint8_t> tooLong(16384, 3);
    out = {1, 2};
    EXPECT_FALSE(EncodeLine(tooLong.data(), 16384, out));
    EXPECT_EQ(out, (std::vector<uint8_t>{1, 2}));
}

TEST(RunLength, ObjectDataRoundTrip) {
    CBitmap picture;
    ASSERT_TRUE(picture.Create(70, 3, PixelFormat::kIndexed8));
    for (int x = 0; x < 70; ++x) {
        picture.Row(0)[x] = uint8_t(x % 5 == 0 ? 0 : x % 3);  // short runs of both kinds
        picture.Row(1)[x] = 9;                                // one long run
        picture.Row(2)[x] = x < 66 ? 0 : 4;                   // long zeros, then a short run
    }
    std::vector<uint8_t> data;
    ASSERT_TRUE(BuildObjectData(picture, data));
    EXPECT_EQ(ReadBE24(data.data()), data.size() - 3);
    EXPECT_EQ(ReadBE16(&data[3]), 70);
    EXPECT_EQ(ReadBE16(&data[5]), 3);
    int w = 0, h = 0;
    std::vector<uint8_t> indices;
    ASSERT_TRUE(DecodeObjectData(data.data(), data.size(), w, h, indices));
    EXPECT_EQ(w, 70);
    EXPECT_EQ(h, 3);
    for (int y = 0; y < 3; ++y)
        EXPECT_EQ(std::vector<uint8_t>(indices.begin() + y * 70, indices.begin() + y * 70 + 70),
                  std::vector<uint8_t>(picture.Row(y), picture.Row(y) + 70));

    struct Bad {
        const char* name;
        const char* bytes;
    };
    const Bad bad[] = {
        {"length past the data", "000010 0002 0001 07 07 00 00"},
        {"line longer than the width", "00000A 0002 0001 07 07 07 00 00"},
        {"line shorter than the width", "000008 0002 0001 07 00 00"},
        {"fewer lines than the height", "00000A 0002 0002 07 07 00 00"},
        {"run cut short", "000007 0002 0001 00 C0"},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.name);
        std::vector<uint8_t> bytes = Hex(b.bytes);
        EXPECT_FALSE(DecodeObjectData(bytes.data(), bytes.size(), w, h, indices));
    }

    CBitmap argb = ManyColors(2, 2, 2);
    std::string why;
    EXPECT_FALSE(BuildObjectData(argb, data, &why));
    EXPECT_FALSE(why.empty());

    // A run past 16 383 pixels, and coded lines past the 24-bit length (alternating single
    // pixels of 0 and 1 code in 3 bytes per pair: 4096 x 2800 pixels give 17 203 200 bytes).
    CBitmap wide;
    ASSERT_TRUE(wide.Create(16384, 1, PixelFormat::kIndexed8));
    EXPECT_FALSE(BuildObjectData(wide, data, &why));
    EXPECT_NE(why.find("16 383"), std::string::npos) << why;
    CBitmap busy;
    ASSERT_TRUE(busy.Create(4096, 2800, PixelFormat::kIndexed8));
    for (int y = 0; y < busy.Height(); ++y)
        for (int x = 1; x < busy.Width(); x += 2) busy.Row(y)[x] = 1;
    EXPECT_FALSE(BuildObjectData(busy, data, &why));
    EXPECT_NE(why.find("24-bit"), std::string::npos) << why;
    EXPECT_TRUE(data.empty());
}

TEST(Palette, WorkedExamplesOfBothMatrices) {
    // Studio range, rounded to nearest: BT.601 red's Y is 81.48, its Cb 90.20; yellow's Cr is
    // 156.89 under BT.601 (truncation would give 156) and its Y 196.78 under BT.709.
    // back is what a player reading the entry with the same matrix shows: pure red does not
    // survive the 8-bit studio range exactly.
    struct Case {
        const char* name;
        ColourMatrix matrix;
        uint8_t r, g, b, y, cr, cb;
        uint32_t back;
    };
    const Case cases[] = {
        {"white 601", ColourMatrix::kBt601, 255, 255, 255, 235, 128, 128, 0xC8FFFFFF},
        {"black 601", ColourMatrix::kBt601, 0, 0, 0, 16, 128, 128, 0xC8000000},
        {"red 601", ColourMatrix::kBt601, 255, 0, 0, 81, 240, 90, 0xC8FE0000},
        {"yellow 601", ColourMatrix::kBt601, 250, 220, 0, 191, 157, 27, 0xC8FADC00},
        {"white 709", ColourMatrix::kBt709, 255, 255, 255, 235, 128, 128, 0xC8FFFFFF},
        {"black 709", ColourMatrix::kBt709, 0, 0, 0, 16, 128, 128, 0xC8000000},
        {"red 709", ColourMatrix::kBt709, 255, 0, 0, 63, 240, 102, 0xC8FF0100},
        {"yellow 709", ColourMatrix::kBt709, 250, 220, 0, 197, 150, 28, 0xC8FADC00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SYCbCr v = RgbToYCbCr(c.r, c.g, c.b, c.matrix);
        EXPECT_EQ(v.Y, c.y);
        EXPECT_EQ(v.Cr, c.cr);
        EXPECT_EQ(v.Cb, c.cb);
        EXPECT_EQ(YCbCrToArgb(c.y, c.cr, c.cb, 200, c.matrix), c.back);
    }
    // The BT.601 entry of yellow read as BT.709, as an HD player reads it, is off.
    EXPECT_EQ(YCbCrToArgb(191, 157, 27, 255, ColourMatrix::kBt709), MakeArgb(255, 255, 210, 0));
}

TEST(Palette, MatrixOfTheVideoSize) {
    for (auto [lines, matrix] : {std::pair{480, ColourMatrix::kBt601},
                                 {576, ColourMatrix::kBt601},
                                 {720, ColourMatrix::kBt709},
                                 {1080, ColourMatrix::kBt709}})
        EXPECT_EQ(MatrixForVideo(lines), matrix) << lines;
}

TEST(Palette, FromColorTable) {
    ColorTable table;
    for (int i = 0; i < 256; ++i) table.Entries.push_back(MakeArgb(uint8_t(i), uint8_t(i), 2, 3));
    CErgbPalette palette;
    palette.FromColorTable(table, 4, 0.5);
    ASSERT_EQ(palette.GetCount(), 255);  // entry 255 is never defined
    EXPECT_EQ(palette.TransparentIndex, 4);
    EXPECT_EQ(*palette.GetAt(4), (ERGBQUAD{4, 3, 2, 4, 128}));  // 127.5 rounds up
    EXPECT_EQ(*palette.GetAt(5), (ERGBQUAD{5, 3, 2, 5, 255}));

    struct Case {
        uint32_t flags;
        double opacity;
        uint8_t transparentAlpha, otherAlpha;
    };
    const Case cases[] = {
        {ColorTable::kHasAlpha, 0.0, 0x10, 0x20},  // the table's own alpha
        {0, 2.0, 255, 255},                        // opacity clamped to 1
        {0, -1.0, 0, 255},                         // and to 0
    };
    for (const Case& c : cases) {
        ColorTable two{c.flags, {MakeArgb(0x10, 1, 1, 1), MakeArgb(0x20, 2, 2, 2)}};
        palette.FromColorTable(two, 0, c.opacity);
        ASSERT_EQ(palette.GetCount(), 2);
        EXPECT_EQ(palette.GetAt(0)->Alpha, c.transparentAlpha);
        EXPECT_EQ(palette.GetAt(1)->Alpha, c.otherAlpha);
    }
    palette.FromColorTable({}, 0, 0);
    EXPECT_EQ(palette.GetCount(), 0);
}

TEST(Palette, FillPds) {
    CErgbPalette palette;
    palette.Add({0, 0, 0, 255, 255});
    palette.Add({1, 0, 0, 0, 0});
    for (auto [matrix, red] : {std::pair{ColourMatrix::kBt601, SPaletteEntry{0, 81, 240, 90, 255}},
                               {ColourMatrix::kBt709, SPaletteEntry{0, 63, 240, 102, 255}}}) {
        CPds pds;
        pds.Entries.resize(3);
        FillPds(pds, palette, matrix);
        ASSERT_EQ(pds.Entries.size(), 2u);
        EXPECT_EQ(pds.Entries[0], red);
        EXPECT_EQ(pds.Entries[1], (SPaletteEntry{1, 16, 128, 128, 0}));
    }
}

TEST(Palette, FolderNamesAndFinds) {
    CPoFolder folder;
    CErgbPalette* a = folder.NewPalette();
    CErgbPalette* b = folder.NewPalette();
    EXPECT_EQ(a->GetName(), "Palettte#0");
    EXPECT_EQ(b->GetName(), "Palettte#1");
    b->SetId(7);
    EXPECT_EQ(folder.FindById(7), b);
    EXPECT_EQ(folder.FindById(8), nullptr);
}

// A page of far more than 255 colour+alpha values: a gradient plate (with noise of the given
// amplitude), a white band at 50 % alpha across it, an opaque grey band of the band's
// premultiplied colour, and transparent corners.
CBitmap TranslucentBandOverGradient(int width, int noise) {
    CBitmap b;
    EXPECT_TRUE(b.Create(width, 120, PixelFormat::kArgb32));
    uint32_t seed = 1;
    auto jitter = [&]() {
        seed = seed * 1103515245u + 12345u;
        return noise ? int((seed >> 16) % uint32_t(2 * noise + 1)) - noise : 0;
    };
    auto clamp = [](int v) { return uint8_t(std::clamp(v, 0, 255)); };
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) {
            const int u = x * 240 / width;
            uint32_t argb = MakeArgb(255, clamp(u + jitter()), clamp(y * 2 + jitter()),
                                     clamp(255 - u + jitter()));
            if (y >= 40 && y < 60)
                argb = MakeArgb(128, 255, 255, 255);
            else if (y >= 60 && y < 70)
                argb = MakeArgb(255, 128, 128, 128);
            else if (x < 8 && y < 8)
                argb = 0;
            b.SetArgb(x, y, argb);
        }
    return b;
}

// Every pixel's entry has the pixel's own alpha and a colour within tolerance; each flat band
// is one entry, the translucent one apart from the grey; the result is the same every time.
void ExpectAlphaKeptAndFlatAreasFlat(const CBitmap& picture, int tolerance) {
    CBitmap out;
    int transparent = -1;
    ASSERT_TRUE(ConvertTo8Bit(picture, out, transparent));
    const auto& entries = out.Colors().Entries;
    ASSERT_LE(entries.size(), 255u);
    EXPECT_EQ(entries[size_t(transparent)], 0u);
    std::set<uint8_t> band, grey;
    int worstColour = 0;
    for (int y = 0; y < picture.Height(); ++y)
        for (int x = 0; x < picture.Width(); ++x) {
            const uint32_t want = picture.ArgbAt(x, y), got = entries[out.IndexAt(x, y)];
            ASSERT_EQ(got >> 24, want >> 24) << x << "," << y;
            if ((want >> 24) == 0)
                continue;
            for (int shift : {0, 8, 16})
                worstColour = std::max(worstColour, std::abs(int((want >> shift) & 0xFF) -
                                                             int((got >> shift) & 0xFF)));
            if (y >= 40 && y < 60)
                band.insert(out.IndexAt(x, y));
            if (y >= 60 && y < 70)
                grey.insert(out.IndexAt(x, y));
        }
    // Flat areas stay one entry each (no noise), the translucent one apart from the grey.
    EXPECT_EQ(band.size(), 1u);
    EXPECT_EQ(grey.size(), 1u);
    EXPECT_NE(*band.begin(), *grey.begin());
    EXPECT_LE(worstColour, tolerance);
    // The same picture gives the same result.
    CBitmap again;
    int againTransparent = -1;
    ASSERT_TRUE(ConvertTo8Bit(picture, again, againTransparent));
    EXPECT_EQ(again, out);
}

TEST(Convert, EveryPixelKeepsItsOwnAlpha) {
    struct Case {
        const char* name;
        int width, noise, worstColour;
    };
    const Case cases[] = {
        {"smooth gradient", 240, 0, 24},
        // Over 65 536 colours: the palette is searched over groups of close colours.
        {"noisy gradient", 1200, 24, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectAlphaKeptAndFlatAreasFlat(TranslucentBandOverGradient(c.width, c.noise),
                                        c.worstColour);
    }
}

// A button's picture on a page whose colours overflow the table: a photograph-like field of
// many colours (rows 0-95), a grey gradient of half a level a pixel (rows 96-127), and
// artwork (rows 128-159): a flat plate on the left, black and white stripes two pixels wide on
// the right. selected: the same with a yellow frame of four pixels, as a selected state.
CBitmap PhotoGradientAndArtwork(bool selected) {
    CBitmap b;
    EXPECT_TRUE(b.Create(512, 160, PixelFormat::kArgb32));
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) {
            uint32_t argb;
            if (y < 96)
                argb = MakeArgb(255, uint8_t(x / 2), uint8_t(y * 255 / 95),
                                uint8_t(96 + (x * 7 + y * 13) % 64));
            else if (y < 128)
                argb = MakeArgb(255, uint8_t(x / 2), uint8_t(x / 2), uint8_t(x / 2));
            else if (x < 256)
                argb = MakeArgb(255, 32, 96, 160);
            else
                argb = (x / 2) % 2 ? 0xFFFFFFFFu : 0xFF000000u;
            if (selected && (x < 4 || y < 4 || x >= b.Width() - 4 || y >= b.Height() - 4))
                argb = 0xFFFFD21Fu;
            b.SetArgb(x, y, argb);
        }
    return b;
}

// The entry of the table nearest to an opaque colour: what a converter without dithering gives.
uint8_t NearestEntry(const ColorTable& table, uint32_t argb) {
    uint8_t best = 0;
    long bestDistance = -1;
    for (size_t e = 0; e < table.Entries.size(); ++e) {
        long distance = 0;
        for (int shift : {0, 8, 16, 24}) {
            const long d = long((table.Entries[e] >> shift) & 0xFF) - long((argb >> shift) & 0xFF);
            distance += d * d;
        }
        if (bestDistance < 0 || distance < bestDistance)
            best = uint8_t(e), bestDistance = distance;
    }
    return best;
}

// PSNR of the table's colours at the indices against the picture, each compared after a box
// average over size x size pixels (1: pixel by pixel; 4: as it looks from a little farther).
double Psnr(const CBitmap& picture, const ColorTable& table,
            const std::vector<std::vector<uint8_t>>& indices, int size) {
    double squares = 0;
    long count = 0;
    for (int y = 0; y + size <= picture.Height(); y += size)
        for (int x = 0; x + size <= picture.Width(); x += size)
            for (int shift : {0, 8, 16}) {
                long want = 0, got = 0;
                for (int dy = 0; dy < size; ++dy)
                    for (int dx = 0; dx < size; ++dx) {
                        want += (picture.ArgbAt(x + dx, y + dy) >> shift) & 0xFF;
                        got += (table.Entries[indices[size_t(y + dy)][size_t(x + dx)]] >> shift) &
                               0xFF;
                    }
                const double d = double(want - got) / (size * size);
                squares += d * d;
                ++count;
            }
    return 10 * std::log10(255.0 * 255.0 / (squares / double(count)));
}

// Bands of the gradient as a viewer sees them: runs of at least eight columns over which the
// mean of a window of 8 x 24 pixels (rows 100-123) stays within a fifth of a level from one
// column to the next, where the gradient itself rises by half a level a column.
int GradientBands(const ColorTable& table, const std::vector<std::vector<uint8_t>>& indices) {
    std::vector<double> means;
    for (int x = 0; x + 8 <= 512; ++x) {
        double sum = 0;
        for (int y = 100; y < 124; ++y)
            for (int dx = 0; dx < 8; ++dx)
                sum += table.Entries[indices[size_t(y)][size_t(x + dx)]] & 0xFF;
        means.push_back(sum / (24 * 8));
    }
    int bands = 0, run = 0;
    for (size_t x = 1; x < means.size(); ++x) {
        run = std::abs(means[x] - means[x - 1]) < 0.2 ? run + 1 : 0;
        bands += run == 8;
    }
    return bands;
}

// With the colours of a page merged into 255 entries, the photograph and the gradient are
// dithered in a pattern that the selected state keeps; the flat plate and the stripes take
// their nearest entries. The gradient shows far fewer steps, and the picture, seen from a little
// farther, is closer to its layers, pixel by pixel not much farther.
TEST(Convert, PhotographsAndGradientsAreDitheredArtworkIsNot) {
    const CBitmap normal = PhotoGradientAndArtwork(false), selected = PhotoGradientAndArtwork(true);
    std::vector<CBitmap> out;
    ColorTable table;
    int transparent = -1;
    ASSERT_TRUE(ConvertSetTo8Bit({&normal, &selected}, out, table, transparent));
    ASSERT_EQ(table.Entries.size(), 255u);
    std::vector<std::vector<uint8_t>> dithered(160), nearest(160);
    int differ[3] = {};  // photograph, gradient, artwork
    std::set<uint8_t> plate;
    for (int y = 0; y < 160; ++y)
        for (int x = 0; x < 512; ++x) {
            dithered[size_t(y)].push_back(out[0].IndexAt(x, y));
            nearest[size_t(y)].push_back(NearestEntry(table, normal.ArgbAt(x, y)));
            differ[y < 96    ? 0
                   : y < 128 ? 1
                             : 2] += dithered[size_t(y)].back() != nearest[size_t(y)].back();
            if (y >= 128 && x < 256)
                plate.insert(out[0].IndexAt(x, y));
            // The selected state: the same entries inside its frame (and its neighbours).
            if (x >= 5 && y >= 5 && x < 507 && y < 155) {
                ASSERT_EQ(out[1].IndexAt(x, y), out[0].IndexAt(x, y)) << x << "," << y;
            }
        }
    EXPECT_GT(differ[0], 512 * 96 / 20);
    EXPECT_GT(differ[1], 512 * 32 / 10);
    EXPECT_EQ(differ[2], 0);
    EXPECT_EQ(plate.size(), 1u);

    const int bandsBefore = GradientBands(table, nearest), bands = GradientBands(table, dithered);
    EXPECT_GE(bandsBefore, 10);
    EXPECT_LE(bands * 4, bandsBefore);
    EXPECT_GT(Psnr(normal, table, dithered, 4), Psnr(normal, table, nearest, 4));
    EXPECT_GT(Psnr(normal, table, dithered, 1), Psnr(normal, table, nearest, 1) - 1.5);
    std::printf("bands %d -> %d, PSNR %.2f -> %.2f dB, 4x4 %.2f -> %.2f dB\n", bandsBefore, bands,
                Psnr(normal, table, nearest, 1), Psnr(normal, table, dithered, 1),
                Psnr(normal, table, nearest, 4), Psnr(normal, table, dithered, 4));
}

TEST(Convert, ExactTable) {
    const uint32_t red = MakeArgb(255, 255, 0, 0), green = MakeArgb(255, 0, 255, 0),
                   half = MakeArgb(128, 0, 0, 255), clear = MakeArgb(0, 9, 9, 9);
    CBitmap picture = Argb(3, 2, {clear, red, green, half, red, clear});
    CBitmap out;
    int transparent = -1;
    ASSERT_TRUE(ConvertTo8Bit(picture, out, transparent));
    EXPECT_EQ(out.Colors(), (ColorTable{ColorTable::kHasAlpha, {red, green, half, 0}}));
    EXPECT_EQ(transparent, 3);
    EXPECT_EQ(std::vector<uint8_t>(out.Row(0), out.Row(0) + 3), (std::vector<uint8_t>{3, 0, 1}));
    EXPECT_EQ(std::vector<uint8_t>(out.Row(1), out.Row(1) + 3), (std::vector<uint8_t>{2, 0, 3}));
}

TEST(Convert, ExactUpTo255ColourAlphaValues) {
    // The transparent entry counts as one of the 255: with it, 254 colours stay exact.
    struct Case {
        int colours, transparentEvery;
        bool exact;
    };
    const Case cases[] = {{254, 7, true}, {255, 0, true}, {255, 7, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.colours) + (c.transparentEvery ? " and transparent" : ""));
        const CBitmap picture = ManyColors(40, 40, c.colours, c.transparentEvery);
        CBitmap out;
        int transparent = -1;
        ASSERT_TRUE(ConvertTo8Bit(picture, out, transparent));
        EXPECT_EQ(out.Colors().Entries.size(), 255u);
        int wrong = 0;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 40; ++x) {
                const uint32_t want = picture.ArgbAt(x, y);
                wrong += out.Colors().Entries[out.IndexAt(x, y)] != ((want >> 24) ? want : 0u);
            }
        EXPECT_EQ(wrong == 0, c.exact) << wrong;
    }
}

TEST(Convert, KeyPixelPicksTheTransparentIndex) {
    const uint32_t r = MakeArgb(255, 255, 0, 0), b = MakeArgb(255, 0, 0, 255),
                   g = MakeArgb(255, 0, 255, 0), w = MakeArgb(255, 255, 255, 255);
    struct Case {
        const char* name;
        std::vector<uint32_t> corners;  // top-left, top-right, bottom-left, bottom-right
        int keyCorner;
    };
    const Case cases[] = {
        {"no repeated corner", {r, b, g, w}, 0},
        {"top-right repeats top-left", {r, r, g, w}, 1},
        {"bottom-left repeats top-right", {r, b, b, w}, 2},
        {"last repeat found wins", {r, b, r, b}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 3 x 2 with a fifth colour in the middle column.
        const uint32_t m = MakeArgb(255, 1, 2, 3);
        CBitmap picture =
            Argb(3, 2, {c.corners[0], m, c.corners[1], c.corners[2], m, c.corners[3]});
        CBitmap out;
        int transparent = -1;
        ASSERT_TRUE(ConvertTo8Bit(picture, out, transparent));
        const int xs[4] = {0, 2, 0, 2}, ys[4] = {0, 0, 1, 1};
        EXPECT_EQ(transparent, out.IndexAt(xs[c.keyCorner], ys[c.keyCorner]));
    }
}

TEST(Convert, IndexedSourcesKeepTheirTable) {
    struct Case {
        PixelFormat format;
        std::vector<uint8_t> row;  // packed
        std::vector<uint8_t> indices;
    };
    const Case cases[] = {
        {PixelFormat::kIndexed8, {2, 0, 1}, {2, 0, 1}},
        {PixelFormat::kIndexed4, {0x21, 0x30}, {2, 1, 3}},
        {PixelFormat::kIndexed1, {0xA0}, {1, 0, 1}},
    };
    for (const Case& c : cases) {
        CBitmap picture;
        ASSERT_TRUE(picture.Create(3, 1, c.format));
        std::copy(c.row.begin(), c.row.end(), picture.Row(0));
        picture.Colors().Entries = {MakeArgb(0, 1, 1, 1), MakeArgb(0, 2, 2, 2),
                                    MakeArgb(0, 3, 3, 3), MakeArgb(0, 4, 4, 4)};
        CBitmap out;
        int transparent = -1;
        ASSERT_TRUE(ConvertTo8Bit(picture, out, transparent));
        EXPECT_EQ(out.Format(), PixelFormat::kIndexed8);
        EXPECT_EQ(std::vector<uint8_t>(out.Row(0), out.Row(0) + 3), c.indices);
        EXPECT_EQ(out.Colors(), picture.Colors());
        // One row: top-right and bottom-right are the same pixel, the last repeat found.
        EXPECT_EQ(transparent, c.indices[2]);
    }
}

TEST(Convert, QuantiserPathForMoreThan255Colours) {
    struct Case {
        const char* name;
        int transparentEvery;
    };
    const Case cases[] = {{"24-bit", 0}, {"32-bit with transparent pixels", 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CBitmap picture = ManyColors(30, 20, 300, c.transparentEvery);
        if (!c.transparentEvery) {
            CBitmap rgb;
            ASSERT_TRUE(rgb.Create(30, 20, PixelFormat::kRgb24));
            for (int y = 0; y < 20; ++y)
                for (int x = 0; x < 30; ++x) rgb.SetArgb(x, y, picture.ArgbAt(x, y));
            picture = rgb;
        }
        CBitmap out;
        int transparent = -1;
        ASSERT_TRUE(ConvertTo8Bit(picture, out, transparent));
        const auto& entries = out.Colors().Entries;
        ASSERT_LE(entries.size(), 256u);
        if (c.transparentEvery) {
            // The quantised colours, then the transparent entry n.
            EXPECT_EQ(transparent, int(entries.size()) - 1);
            EXPECT_EQ(entries.back(), 0u);
            for (int y = 0; y < 20; ++y)
                for (int x = 0; x < 30; ++x)
                    EXPECT_EQ(out.IndexAt(x, y) == transparent, (picture.ArgbAt(x, y) >> 24) == 0);
        } else {
            // Without alpha every entry is opaque, the key pixel's too: no colour is taken
            // away from the picture.
            EXPECT_EQ(transparent, out.IndexAt(0, 0));
            EXPECT_LE(entries.size(), 255u);
            for (uint32_t e : entries) EXPECT_EQ(e >> 24, 255u);
        }
    }
}

TEST(Convert, SharedTableOverACanvas) {
    // Two pictures of distinct exact colours, 300 x 100 and 200 x 60: the second is cut from
    // (300, 20) of a 500 x 100 canvas; each picture's pixels map back to their own colours
    // through the shared table, transparent pixels included.
    std::vector<uint32_t> a, b;
    for (int i = 0; i < 300 * 100; ++i)
        a.push_back(i % 50 == 0 ? 0 : MakeArgb(255, uint8_t(i % 3), 0, 0));
    for (int i = 0; i < 200 * 60; ++i) b.push_back(MakeArgb(200, 0, uint8_t(i % 4), 9));
    CBitmap first = Argb(300, 100, a), second = Argb(200, 60, b);
    std::vector<CBitmap> out;
    ColorTable table;
    int transparent = -1;
    ASSERT_TRUE(ConvertSetTo8Bit({&first, nullptr, &second}, out, table, transparent));
    ASSERT_EQ(out.size(), 3u);
    EXPECT_TRUE(out[1].Empty());
    // The canvas is cleared to the first picture's top-left pixel, which is transparent.
    EXPECT_EQ(table.Entries.size(), 3u + 4u + 1u);
    EXPECT_EQ(table.Entries[size_t(transparent)] >> 24, 0u);
    for (int k : {0, 2}) {
        const CBitmap& src = k == 0 ? first : second;
        ASSERT_EQ(out[size_t(k)].Width(), src.Width());
        EXPECT_EQ(out[size_t(k)].Colors(), table);
        for (int y = 0; y < src.Height(); ++y)
            for (int x = 0; x < src.Width(); ++x) {
                uint32_t want = src.ArgbAt(x, y);
                uint32_t got = table.Entries[out[size_t(k)].IndexAt(x, y)];
                ASSERT_EQ(got, (want >> 24) == 0 ? 0u : want) << k << " at " << x << "," << y;
            }
    }
}

TEST(Convert, SharedTableOfOpaquePicturesIsTwentyFourBit) {
    // A 24-bit picture of 4 x 4 and a 4-bit indexed one of 2 x 2 share a 6 x 4 canvas cleared
    // to the first top-left colour; the second sits at (4, 1). Rows differ, so a cut at the
    // wrong height shows other colours.
    CBitmap rgb;
    ASSERT_TRUE(rgb.Create(4, 4, PixelFormat::kRgb24));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            rgb.SetArgb(x, y, MakeArgb(255, uint8_t(60 * y), 0, uint8_t(x)));
    CBitmap nibbles;
    ASSERT_TRUE(nibbles.Create(2, 2, PixelFormat::kIndexed4));
    nibbles.Row(0)[0] = 0x12;
    nibbles.Row(1)[0] = 0x30;
    nibbles.Colors().Entries = {MakeArgb(0, 9, 9, 9), MakeArgb(0, 200, 1, 1),
                                MakeArgb(0, 1, 200, 1), MakeArgb(0, 1, 1, 200)};
    std::vector<CBitmap> out;
    ColorTable table;
    int transparent = -1;
    ASSERT_TRUE(ConvertSetTo8Bit({&rgb, &nibbles}, out, table, transparent));
    ASSERT_EQ(out.size(), 2u);

    // The same canvas made by hand and converted alone gives the same indices and table.
    CBitmap canvas;
    ASSERT_TRUE(canvas.Create(6, 4, PixelFormat::kRgb24));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) canvas.SetArgb(x, y, rgb.ArgbAt(0, 0));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) canvas.SetArgb(x, y, rgb.ArgbAt(x, y));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) canvas.SetArgb(4 + x, 1 + y, nibbles.ArgbAt(x, y));
    CBitmap whole;
    int wholeTransparent = -1;
    ASSERT_TRUE(ConvertTo8Bit(canvas, whole, wholeTransparent));
    EXPECT_EQ(table, whole.Colors());
    EXPECT_EQ(transparent, wholeTransparent);
    for (int k = 0; k < 2; ++k) {
        const int left = k == 0 ? 0 : 4, top = k == 0 ? 0 : 1;
        EXPECT_EQ(out[size_t(k)].Colors(), table);
        for (int y = 0; y < out[size_t(k)].Height(); ++y)
            for (int x = 0; x < out[size_t(k)].Width(); ++x)
                EXPECT_EQ(out[size_t(k)].IndexAt(x, y), whole.IndexAt(left + x, top + y))
                    << k << " at " << x << "," << y;
    }
}

TEST(GraphicObject, SetImageDerivesItsPalette) {
    const uint32_t clear = 0, red = MakeArgb(255, 255, 0, 0), blue = MakeArgb(255, 0, 0, 255);
    CGraphicObject g;
    EXPECT_FALSE(g.SetImage(std::make_unique<CBitmap>()));
    ASSERT_TRUE(g.SetImage(std::make_unique<CBitmap>(Argb(2, 2, {clear, red, blue, red}))));
    EXPECT_EQ(g.Width, 2);
    EXPECT_EQ(g.Height, 2);
    const CErgbPalette* p = g.GetPalette();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->GetCount(), 3);
    EXPECT_EQ(p->TransparentIndex, 2);
    EXPECT_EQ(p->GetAt(2)->Alpha, 0);

    // A 24-bit picture of two colours gets them exactly, both opaque (no colour of a picture
    // without alpha is made transparent); the palette records the top-left pixel's index as
    // its transparent index.
    CGraphicObject keyed;
    auto rgb = std::make_unique<CBitmap>();
    rgb->Create(3, 2, PixelFormat::kRgb24);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) rgb->SetArgb(x, y, x == 0 && y == 0 ? red : blue);
    ASSERT_TRUE(keyed.SetImage(std::move(rgb)));
    const CErgbPalette* kp = keyed.GetPalette();
    ASSERT_EQ(kp->GetCount(), 2);
    EXPECT_EQ(kp->TransparentIndex, 0);
    EXPECT_EQ(*kp->GetAt(0), (ERGBQUAD{0, 0, 0, 255, 255}));
    EXPECT_EQ(*kp->GetAt(1), (ERGBQUAD{1, 255, 0, 0, 255}));

    CGraphicObject copy;
    copy.Copy(g);
    ASSERT_TRUE(copy.GetImage());
    EXPECT_EQ(*copy.GetImage(), *g.GetImage());
    EXPECT_EQ(copy.GetPalette()->GetCount(), 3);

    std::vector<uint8_t> data;
    ASSERT_TRUE(BuildObjectData(g, data));
    EXPECT_EQ(ToHex(data), "00 00 0E 00 02 00 02 02 00 01 00 00 01 00 01 00 00");

    CGraphicObject empty;
    std::string why;
    EXPECT_FALSE(BuildObjectData(empty, data, &why));
    EXPECT_NE(why.find("neither"), std::string::npos);
}

TEST(ImageFiles, PngRoundTripAndBmp) {
    test::TempDir dir;
    CBitmap argb = ManyColors(5, 3, 7, 4);
    std::string why;
    ASSERT_TRUE(SavePng(dir / "a.png", argb, &why)) << why;
    CBitmap back;
    ASSERT_TRUE(LoadImageFile(dir / "a.png", back, &why)) << why;
    EXPECT_EQ(back, argb);

    CBitmap indexed;
    ASSERT_TRUE(indexed.Create(3, 2, PixelFormat::kIndexed8));
    indexed.Row(1)[2] = 1;
    indexed.Colors() = {ColorTable::kHasAlpha, {MakeArgb(0, 1, 2, 3), MakeArgb(255, 4, 5, 6)}};
    ASSERT_TRUE(SavePng(dir / "i.png", indexed, &why)) << why;
    ASSERT_TRUE(LoadImageFile(dir / "i.png", back, &why)) << why;
    EXPECT_EQ(back, indexed);

    // 2 x 2, 24-bit, bottom-up rows padded to 4 bytes.
    std::vector<uint8_t> bmp =
        Hex("424D 46000000 00000000 36000000"
            "28000000 02000000 02000000 0100 1800 00000000 10000000 00000000 00000000 00000000 "
            "00000000"
            "0000FF 00FF00 0000"    // bottom row: red, green
            "FF0000 FFFFFF 0000");  // top row: blue, white
    test::WriteFile(dir / "b.bmp", bmp);
    ASSERT_TRUE(LoadImageFile(dir / "b.bmp", back, &why)) << why;
    ASSERT_EQ(back.Format(), PixelFormat::kRgb24);
    EXPECT_EQ(back.ArgbAt(0, 0), MakeArgb(255, 0, 0, 255));
    EXPECT_EQ(back.ArgbAt(1, 0), MakeArgb(255, 255, 255, 255));
    EXPECT_EQ(back.ArgbAt(0, 1), MakeArgb(255, 255, 0, 0));
    EXPECT_EQ(back.ArgbAt(1, 1), MakeArgb(255, 0, 255, 0));

    std::vector<uint8_t> png = test::Hex("89504E470D0A1A0A");
    test::WriteFile(dir / "cut.png", png);
    bmp.resize(60);
    test::WriteFile(dir / "cut.bmp", bmp);
    test::WriteFile(dir / "text.png", {'h', 'i'});
    for (const char* name : {"missing.png", "cut.png", "cut.bmp", "text.png"}) {
        SCOPED_TRACE(name);
        why.clear();
        EXPECT_FALSE(LoadImageFile(dir / name, back, &why));
        EXPECT_NE(why.find(name), std::string::npos) << why;
    }
}

}  // namespace
}  // namespace vx
