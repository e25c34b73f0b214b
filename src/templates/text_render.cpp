/*
 * Draws and measures UTF-8 text, using fontconfig to choose fonts, HarfBuzz to shape and FreeType
 * to rasterise. The renderer owns the FreeType and fontconfig handles, a cache of opened faces
 * keyed by file and face index, a primary face found from the family name, and a per-character map
 * of fallback faces. Measure and Draw both go through Lay, which splits the text into runs of one
 * face, shapes each run and, when it has a canvas, blends glyph coverage in. A renderer whose
 * primary face did not open measures and draws nothing. Further helpers strip or escape control
 * characters.
 */
#include "templates/text_render.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ft.h>
#include <hb.h>

#include <algorithm>
#include <cstdio>

#include "foundation/utf8.h"

namespace vx {

struct CTextRenderer::SLibrary {
    FT_Library freetype = nullptr;
    FcConfig* config = nullptr;
    // The fontconfig configuration and the FreeType library are each released only if they were
    // created.
    ~SLibrary() {
        if (config)
            FcConfigDestroy(config);
        if (freetype)
            FT_Done_FreeType(freetype);
    }
};

struct CTextRenderer::SFont {
    FT_Face face = nullptr;
    hb_font_t* shaper = nullptr;
    std::string file;
    int size = 0;
    ~SFont() {
        // The shaper holds its own reference to the face, from hb_ft_font_create_referenced, so it
        // is destroyed before the face is done.
        if (shaper)
            hb_font_destroy(shaper);
        if (face)
            FT_Done_Face(face);
    }
    // Glyph index 0 is the font's missing glyph, so any other index means the character is
    // covered.
    bool Has(uint32_t codePoint) const { return FT_Get_Char_Index(face, codePoint) != 0; }
    void SetSize(int pixels) {
        // size starts at 0, so the first call always sets it; hb_ft_font_changed lets HarfBuzz
        // pick up the new scale.
        if (pixels == size)
            return;
        size = pixels;
        FT_Set_Pixel_Sizes(face, 0, FT_UInt(pixels));
        hb_ft_font_changed(shaper);
    }
};

namespace {

// The best font fontconfig has for a pattern: its file and face index (no file when there is
// none) and its family names (one for each language the font names itself in).
struct SMatch {
    std::string file;
    int index = 0;
    std::vector<std::string> families;
};

SMatch Match(FcConfig* config, FcPattern* pattern) {
    // Fontconfig's configured and default substitutions have to run on the pattern before
    // matching.
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(config, pattern, &result);
    SMatch found;
    FcChar8* text = nullptr;
    if (match && FcPatternGetString(match, FC_FILE, 0, &text) == FcResultMatch) {
        found.file = reinterpret_cast<const char*>(text);
        // index stays 0 when the match names no face index.
        FcPatternGetInteger(match, FC_INDEX, 0, &found.index);
        for (int n = 0; FcPatternGetString(match, FC_FAMILY, n, &text) == FcResultMatch; ++n)
            found.families.push_back(reinterpret_cast<const char*>(text));
    }
    if (match)
        FcPatternDestroy(match);
    return found;
}

// Characters that take the font of the text around them rather than a font of their own.
bool Neutral(uint32_t c) {
    // Space, the zero-width joiner and non-joiner, and variation selectors stay in the previous
    // run, so sequences joined by them are shaped together.
    return c == ' ' || c == 0x200D || c == 0x200C || (c >= 0xFE00 && c <= 0xFE0F);
}

// A colour of the given coverage over a pixel (blue, green, red, alpha, not premultiplied).
void Over(uint8_t* pixel, const uint8_t colour[3], uint32_t alpha) {
    // The same non-premultiplied "over" rule as Fill in menu_template.cpp.
    const uint32_t under = pixel[3] * (255 - alpha) / 255;
    const uint32_t out = alpha + under;
    if (out == 0)
        return;
    for (int c = 0; c < 3; ++c)
        pixel[c] = uint8_t((colour[c] * alpha + pixel[c] * under + out / 2) / out);
    pixel[3] = uint8_t(out);
}

}  // namespace

CTextRenderer::CTextRenderer(const std::string& family) : library_(std::make_unique<SLibrary>()) {
    // An early return at any step leaves primary_ null, so Ok() is false and Lay returns 0.
    if (FT_Init_FreeType(&library_->freetype) != 0)
        return;
    library_->config = FcInitLoadConfigAndFonts();
    if (library_->config == nullptr)
        return;
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    const SMatch match = Match(library_->config, pattern);
    FcPatternDestroy(pattern);
    if (match.file.empty())
        return;
    primary_ = Open(match.file, match.index);
    family_ = match.families.empty() ? "" : match.families.front();
    // True only when one of the matched face's family names equals the requested one, ignoring
    // case, rather than being a substitute.
    askedFor_ = std::any_of(
        match.families.begin(), match.families.end(), [&family](const std::string& name) {
            return FcStrCmpIgnoreCase(reinterpret_cast<const FcChar8*>(name.c_str()),
                                      reinterpret_cast<const FcChar8*>(family.c_str())) == 0;
        });
}

CTextRenderer::~CTextRenderer() {
    // Releases every face while library_ is still alive, before FT_Done_FreeType runs in its
    // destructor.
    fonts_.clear();
}

bool CTextRenderer::Ok() const {
    return primary_ != nullptr;
}

std::string CTextRenderer::FontFile() const {
    return primary_ ? primary_->file : "";
}

CTextRenderer::SFont* CTextRenderer::Open(const std::string& file, int index) {
    // Example key: "file#0"; the same file and index always return the same SFont.
    const std::string key = file + "#" + std::to_string(index);
    if (auto it = fonts_.find(key); it != fonts_.end())
        return it->second.get();
    auto font = std::make_unique<SFont>();
    // A face that fails to open is not cached, so it is tried again on the next request.
    if (FT_New_Face(library_->freetype, file.c_str(), index, &font->face) != 0)
        return nullptr;
    font->file = file;
    font->shaper = hb_ft_font_create_referenced(font->face);
    SFont* opened = font.get();
    fonts_[key] = std::move(font);
    return opened;
}

CTextRenderer::SFont* CTextRenderer::FontFor(uint32_t codePoint) {
    // The primary face answers for every character it has; the fallback search below runs only for
    // the others.
    if (primary_ == nullptr || primary_->Has(codePoint))
        return primary_;
    if (auto it = fallback_.find(codePoint); it != fallback_.end())
        return it->second;
    SFont* font = nullptr;
    FcPattern* pattern = FcPatternCreate();
    FcCharSet* characters = FcCharSetCreate();
    FcCharSetAddChar(characters, codePoint);
    FcPatternAddCharSet(pattern, FC_CHARSET, characters);
    FcCharSetDestroy(characters);
    const SMatch match = Match(library_->config, pattern);
    FcPatternDestroy(pattern);
    if (!match.file.empty())
        if (SFont* candidate = Open(match.file, match.index);
            candidate && candidate->Has(codePoint))
            font = candidate;
    // When nothing better is found, the primary face is stored, so the search runs once per code
    // point; MissingCharacters still counts such characters.
    fallback_[codePoint] = font ? font : primary_;
    return fallback_[codePoint];
}

std::vector<CTextRenderer::SRun> CTextRenderer::Runs(const std::string& utf8) {
    std::vector<SRun> runs;
    for (char32_t c : DecodeUtf8(utf8)) {
        // The first character of the text always gets a face of its own, even when it is neutral.
        SFont* font = !runs.empty() && Neutral(c) ? runs.back().font : FontFor(c);
        if (runs.empty() || runs.back().font != font)
            runs.push_back({font, {}});
        runs.back().text.push_back(c);
    }
    return runs;
}

int CTextRenderer::MissingCharacters(const std::string& utf8) {
    int missing = 0;
    for (char32_t c : DecodeUtf8(utf8)) {
        const SFont* font = FontFor(c);
        missing += font == nullptr || !font->Has(c);
    }
    return missing;
}

int CTextRenderer::Measure(const std::string& utf8, int pixelSize) {
    return Lay(nullptr, utf8, 0, 0, pixelSize, 0);
}

int CTextRenderer::Draw(CBitmap& canvas, const std::string& utf8, int x, int y, int pixelSize,
                        uint32_t argb) {
    return Lay(&canvas, utf8, x, y, pixelSize, argb);
}

int CTextRenderer::Lay(CBitmap* canvas, const std::string& utf8, int x, int y, int pixelSize,
                       uint32_t argb) {
    if (primary_ == nullptr || pixelSize <= 0)
        return 0;
    // Pen positions are kept in 1/64 of a pixel, the unit of HarfBuzz advances under hb-ft.
    int64_t pen = int64_t(x) * 64;  // 26.6 fixed point
    for (SRun& run : Runs(utf8)) {
        if (run.font == nullptr)
            continue;
        SFont& font = *run.font;
        font.SetSize(pixelSize);
        // Example: a pen of 100 units becomes (132 / 64) * 64 = 128, which is 2 pixels.
        pen = (pen + 32) / 64 * 64;  // each run starts on a whole pixel
        hb_buffer_t* buffer = hb_buffer_create();
        hb_buffer_add_utf32(buffer, reinterpret_cast<const uint32_t*>(run.text.data()),
                            int(run.text.size()), 0, int(run.text.size()));
        hb_buffer_guess_segment_properties(buffer);
        hb_shape(font.shaper, buffer, nullptr, 0);
        unsigned count = 0;
        const hb_glyph_info_t* glyphs = hb_buffer_get_glyph_infos(buffer, &count);
        const hb_glyph_position_t* places = hb_buffer_get_glyph_positions(buffer, &count);
        for (unsigned g = 0; g < count; ++g) {
            // Glyphs are loaded and rendered only when drawing; measuring only adds the advances.
            if (canvas && FT_Load_Glyph(font.face, glyphs[g].codepoint, FT_LOAD_RENDER) == 0) {
                const FT_GlyphSlot slot = font.face->glyph;
                const FT_Bitmap& coverage = slot->bitmap;
                const int left = int((pen + places[g].x_offset) >> 6) + slot->bitmap_left;
                // y is the baseline; HarfBuzz offsets point up while rows go down, hence the
                // subtraction of both the offset and bitmap_top.
                const int top = y - int(places[g].y_offset >> 6) - slot->bitmap_top;
                for (unsigned row = 0; row < coverage.rows; ++row) {
                    const int py = top + int(row);
                    // Rows off the canvas, and bitmaps that are not 8-bit gray, are skipped.
                    if (py < 0 || py >= canvas->Height() ||
                        coverage.pixel_mode != FT_PIXEL_MODE_GRAY)
                        continue;
                    for (unsigned col = 0; col < coverage.width; ++col) {
                        const int px = left + int(col);
                        if (px < 0 || px >= canvas->Width())
                            continue;
                        // Coverage is scaled by the colour's alpha. Example: full coverage 255
                        // with alpha 0x80 gives 128.
                        const uint32_t cover =
                            coverage.buffer[int(row) * coverage.pitch + int(col)] * (argb >> 24) /
                            255;
                        const uint8_t colour[3] = {uint8_t(argb), uint8_t(argb >> 8),
                                                   uint8_t(argb >> 16)};
                        Over(canvas->Row(py) + size_t(px) * 4, colour, cover);
                    }
                }
            }
            pen += places[g].x_advance;
        }
        hb_buffer_destroy(buffer);
    }
    // The advance in whole pixels, measured from x. Example: a pen ending 1000 units past x gives
    // (1000 + 32) / 64 = 16.
    return int((pen + 32) / 64 - x);
}

bool IsControlCharacter(char32_t c) {
    // The C0 controls below space, plus DEL and the C1 range.
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

std::string WithoutControlCharacters(const std::string& utf8) {
    std::u32string text = DecodeUtf8(utf8);
    // Returns the input as it is when there is nothing to remove.
    if (std::none_of(text.begin(), text.end(), IsControlCharacter))
        return utf8;
    std::erase_if(text, IsControlCharacter);
    return EncodeUtf8(text);
}

std::string ControlCharactersEscaped(const std::string& utf8) {
    std::u32string escaped;
    for (char32_t c : DecodeUtf8(utf8)) {
        if (!IsControlCharacter(c)) {
            escaped.push_back(c);
            continue;
        }
        char code[5];
        // Each control becomes four characters such as "\x1B"; the fifth byte of the buffer holds
        // snprintf's terminating null, which is not appended.
        std::snprintf(code, sizeof code, "\\x%02X", unsigned(c));
        escaped.append(code, code + 4);
    }
    return EncodeUtf8(escaped);
}

}  // namespace vx
