#pragma once
// Lines of text for menu templates: fontconfig finds the fonts, HarfBuzz shapes the text into
// glyphs (ligatures, combining marks, right-to-left scripts) and FreeType draws them.
//
// A line is cut into runs of characters that one font can show: the chosen family where it has
// the character, else the font fontconfig offers for that character (so a Japanese word in a
// Latin title takes a CJK font, and only that word). Each run is shaped on its own in the
// direction and script HarfBuzz finds in it; runs follow each other from left to right.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "graphics/bitmap.h"

namespace vx {

class CTextRenderer {
public:
    // The family is looked up through fontconfig ("DejaVu Sans" unless given).
    explicit CTextRenderer(const std::string& family = "DejaVu Sans");
    ~CTextRenderer();
    CTextRenderer(const CTextRenderer&) = delete;
    CTextRenderer& operator=(const CTextRenderer&) = delete;

    // False when not even the family's font could be opened.
    bool Ok() const;
    // The file of the font that serves the family.
    std::string FontFile() const;
    // The family of that font, and whether it is the family asked for: fontconfig offers its
    // closest font (its default sans-serif for a family it does not know) rather than none.
    // Family names compare without regard to case, as fontconfig compares them.
    const std::string& Family() const { return family_; }
    bool IsFamilyAskedFor() const { return askedFor_; }

    // The width of a line at a size (pixels per em), in pixels.
    int Measure(const std::string& utf8, int pixelSize);
    // Draws a line in a colour (0xAARRGGBB) onto a 32-bit ARGB picture, its baseline at y and
    // its left end at x, composed over what is there. Returns the line's width.
    int Draw(CBitmap& canvas, const std::string& utf8, int x, int y, int pixelSize, uint32_t argb);
    // The number of characters of the line that no font could show (drawn as boxes or nothing).
    int MissingCharacters(const std::string& utf8);

private:
    struct SFont;
    struct SRun {
        SFont* font = nullptr;
        std::u32string text;
    };
    std::vector<SRun> Runs(const std::string& utf8);
    SFont* FontFor(uint32_t codePoint);
    SFont* Open(const std::string& file, int index);
    // Shapes and, with a canvas, draws; returns the width.
    int Lay(CBitmap* canvas, const std::string& utf8, int x, int y, int pixelSize, uint32_t argb);

    struct SLibrary;
    std::unique_ptr<SLibrary> library_;
    SFont* primary_ = nullptr;
    std::string family_;
    bool askedFor_ = false;
    std::map<std::string, std::unique_ptr<SFont>> fonts_;  // by file and face index
    std::map<uint32_t, SFont*> fallback_;                  // by code point
};

// Control characters (C0, DEL and C1) have no glyphs: a font draws them as boxes, or not at all.
bool IsControlCharacter(char32_t c);
// The line without its control characters.
std::string WithoutControlCharacters(const std::string& utf8);
// The line with its control characters written as \xNN (their code points), for a message.
std::string ControlCharactersEscaped(const std::string& utf8);

}  // namespace vx
