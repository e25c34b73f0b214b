// Text of menu templates: every script of a title is shown with glyphs (the chosen font, else a
// font fontconfig finds per character), shaped as its script wants.

#include "templates/text_render.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace vx
