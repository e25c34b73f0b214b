// Text of menu templates: every script of a title is shown with glyphs (the chosen font, else a
// font fontconfig finds per character), shaped as its script wants.

#include "templates/text_render.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support.h"

namespace vx {
namespace {

CBitmap Canvas(int width, int height) {
    CBitmap canvas;
    EXPECT_TRUE(canvas.Create(width, height, PixelFormat::kArgb32));
    return canvas;
}

// Pixels the text covered, and the columns between its leftmost and rightmost one.
struct Ink {
    int pixels = 0, left = -1, right = -1;
};
Ink InkOf(const CBitmap& canvas) {
    Ink ink;
    for (int y = 0; y < canvas.Height(); ++y)
        for (int x = 0; x < canvas.Width(); ++x)
            if (canvas.ArgbAt(x, y) >> 24 != 0) {
                ++ink.pixels;
                ink.left = ink.left < 0 ? x : std::min(ink.left, x);
                ink.right = std::max(ink.right, x);
            }
    return ink;
}

TEST(TextRenderer, EveryScriptGetsGlyphs) {
    CTextRenderer text;
    ASSERT_TRUE(text.Ok());
    EXPECT_NE(text.FontFile().find("DejaVuSans"), std::string::npos) << text.FontFile();
    const char* const titles[] = {"Amélie à Noël", "Война и мир",      "Οδύσσεια",
                                  "שלום",          "千と千尋の神隠し", "Film 映画 Фильм"};
    for (const char* title : titles) {
        SCOPED_TRACE(title);
        EXPECT_EQ(text.MissingCharacters(title), 0);
        CBitmap canvas = Canvas(800, 80);
        const int width = text.Draw(canvas, title, 10, 60, 40, 0xFFFFFFFF);
        const Ink ink = InkOf(canvas);
        EXPECT_GT(ink.pixels, 100);
        EXPECT_GT(width, 40);
        // The ink lies where the line says it is.
        EXPECT_GE(ink.left, 10 - 4);
        EXPECT_LE(ink.right, 10 + width + 4);
    }
    // A character no installed font has: one missing.
    EXPECT_EQ(text.MissingCharacters("a\U000F0000b"), 1);
}

// A Japanese word in a title takes the font fontconfig offers for it, only that word: drawn as
// that font draws it alone, the rest as DejaVu Sans draws it.
TEST(TextRenderer, FallsBackPerCharacter) {
    CTextRenderer text;
    CTextRenderer japanese("Droid Sans Fallback");
    ASSERT_TRUE(japanese.Ok());
    ASSERT_NE(japanese.FontFile(), text.FontFile());
    EXPECT_EQ(text.Measure("日本", 32), japanese.Measure("日本", 32));
    EXPECT_EQ(text.Measure("Film 日本", 32),
              text.Measure("Film ", 32) + japanese.Measure("日本", 32));
    CBitmap mixed = Canvas(300, 50), alone = Canvas(300, 50);
    const int latin = text.Measure("Film ", 32);
    text.Draw(mixed, "Film 日本", 0, 40, 32, 0xFFFFFFFF);
    japanese.Draw(alone, "日本", latin, 40, 32, 0xFFFFFFFF);
    for (int y = 0; y < 50; ++y)
        for (int x = latin + 1; x < 300; ++x)
            ASSERT_EQ(mixed.ArgbAt(x, y), alone.ArgbAt(x, y)) << x << "," << y;
}

// Shaping: Arabic letters join (lam and alef become one ligature), combining marks take no
// room of their own.
TEST(TextRenderer, ShapesAsTheScriptWants) {
    CTextRenderer text;
    EXPECT_LT(text.Measure("لا", 32), text.Measure("ل", 32) + text.Measure("ا", 32));
    EXPECT_EQ(text.Measure("e\u0301", 32), text.Measure("e", 32));
}

// Text over a transparent picture keeps its own colour at the edges of the glyphs (only the
// alpha fades), and over an opaque one it blends.
TEST(TextRenderer, ComposesOverWhatIsThere) {
    CTextRenderer text;
    CBitmap clear = Canvas(100, 50);
    text.Draw(clear, "Ag", 5, 40, 36, 0xFFFF8000);
    int edges = 0;
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 100; ++x) {
            const uint32_t p = clear.ArgbAt(x, y);
            if (p >> 24 == 0)
                continue;
            EXPECT_EQ(p & 0xFFFFFF, 0xFF8000u) << x << "," << y;
            edges += (p >> 24) < 255;
        }
    EXPECT_GT(edges, 0);
    CBitmap grey = Canvas(100, 50);
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 100; ++x) grey.SetArgb(x, y, 0xFF808080);
    text.Draw(grey, "Ag", 5, 40, 36, 0xFFFFFFFF);
    bool blended = false;
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 100; ++x) {
            const uint32_t p = grey.ArgbAt(x, y);
            EXPECT_EQ(p >> 24, 0xFFu);
            blended = blended || ((p & 0xFF) > 0x80 && (p & 0xFF) < 0xFF);
        }
    EXPECT_TRUE(blended);
}

// A coverage mask: where the ink of a line is at least half opaque, cut to its ink's box.
struct Mask {
    int width = 0, height = 0;
    std::vector<bool> on;
    bool At(int x, int y) const {
        return x < width && y < height && on[size_t(y) * size_t(width) + size_t(x)];
    }
};
Mask MaskOf(const CBitmap& picture) {
    int left = picture.Width(), top = picture.Height(), right = -1, bottom = -1;
    for (int y = 0; y < picture.Height(); ++y)
        for (int x = 0; x < picture.Width(); ++x)
            if (picture.ArgbAt(x, y) >> 24 >= 128)
                left = std::min(left, x), right = std::max(right, x), top = std::min(top, y),
                bottom = std::max(bottom, y);
    Mask mask;
    if (right < 0)
        return mask;
    mask.width = right - left + 1, mask.height = bottom - top + 1;
    mask.on.resize(size_t(mask.width) * size_t(mask.height));
    for (int y = 0; y < mask.height; ++y)
        for (int x = 0; x < mask.width; ++x)
            mask.on[size_t(y) * size_t(mask.width) + size_t(x)] =
                picture.ArgbAt(left + x, top + y) >> 24 >= 128;
    return mask;
}

// How well two masks whose boxes are put at the same top left corner cover each other: the
// share of the pixels of both that have a pixel of the other within a pixel (glyphs placed a
// pixel apart by different rounding still match; a box or another letter does not).
double Overlap(const Mask& a, const Mask& b) {
    auto near = [](const Mask& m, int x, int y) {
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (x + dx >= 0 && y + dy >= 0 && m.At(x + dx, y + dy))
                    return true;
        return false;
    };
    int matched = 0, all = 0;
    for (int y = 0; y < std::max(a.height, b.height); ++y)
        for (int x = 0; x < std::max(a.width, b.width); ++x) {
            for (const auto& [m, other] : {std::pair{&a, &b}, {&b, &a}})
                if (m->At(x, y)) {
                    ++all;
                    matched += near(*other, x, y);
                }
        }
    return all ? double(matched) / all : 0;
}

// A line as Pango draws it with cairo (pango-view): white on a transparent picture, the size in
// pixels per em, the family's characters from it and the others from fontconfig's fallback.
CBitmap PangoLine(const test::TempDir& dir, const std::string& text, int pixelSize) {
    const std::string file = dir / "pango.png";
    const std::string made = test::CommandOutput(
        "pango-view -q --pixels --font=" +
            test::ShellQuote("DejaVu Sans " + std::to_string(pixelSize)) +
            " --background=transparent --foreground=white --margin=4 --text=" +
            test::ShellQuote(text) + " -o " + test::ShellQuote(file) + " && echo made",
        true);
    EXPECT_EQ(made, "made\n");
    CBitmap picture;
    std::string error;
    EXPECT_TRUE(LoadImageFile(file, picture, &error)) << error;
    return picture;
}

// A Cyrillic and a Japanese title drawn by us look as Pango draws them: ink boxes of the same
// size (within a few pixels, the two rasterisers hint and round differently) whose coverage
// overlaps well. The same comparison tells them from boxes (characters no font has, drawn as
// .notdef) and from other glyphs of about the same width (the title transliterated).
TEST(TextRenderer, TitlesLookAsPangoDrawsThem) {
    constexpr int kSize = 48;
    struct Case {
        const char* title;  // drawn by Pango
        const char* ours;   // drawn by us
        bool alike;
    };
    const Case cases[] = {
        {"Война и мир", "Война и мир", true},
        {"千と千尋の神隠し", "千と千尋の神隠し", true},
        {"Война и мир",
         "\U000F0000\U000F0001\U000F0002\U000F0003\U000F0004 \U000F0005 "
         "\U000F0006\U000F0007\U000F0008",
         false},
        {"千と千尋の神隠し",
         "\U000F0000\U000F0001\U000F0002\U000F0003\U000F0004\U000F0005"
         "\U000F0006\U000F0007",
         false},
        {"Война и мир", "Voyna i mir", false},
    };
    test::TempDir dir;
    CTextRenderer text;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.title) + " / " + c.ours);
        const Mask theirs = MaskOf(PangoLine(dir, c.title, kSize));
        CBitmap canvas = Canvas(text.Measure(c.ours, kSize) + 8, kSize * 2);
        text.Draw(canvas, c.ours, 4, kSize * 3 / 2, kSize, 0xFFFFFFFF);
        const Mask ours = MaskOf(canvas);
        ASSERT_GT(theirs.width, 0);
        ASSERT_GT(ours.width, 0);
        const bool sized =
            std::abs(ours.width - theirs.width) <= 3 && std::abs(ours.height - theirs.height) <= 3;
        const double overlap = Overlap(ours, theirs);
        const std::string figures = std::to_string(ours.width) + "x" + std::to_string(ours.height) +
                                    " against " + std::to_string(theirs.width) + "x" +
                                    std::to_string(theirs.height) + ", overlap " +
                                    std::to_string(overlap);
        EXPECT_EQ(sized && overlap >= 0.85, c.alike) << figures;
        // Boxes and other letters differ in their coverage, whatever their size.
        if (!c.alike) {
            EXPECT_LT(overlap, 0.85) << figures;
        }
    }
}

}  // namespace
}  // namespace vx
