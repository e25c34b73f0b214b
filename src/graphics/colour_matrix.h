#pragma once
// Palette colours as players read them. A PDS entry carries studio-range Y (16..235) and Cr, Cb
// (16..240 around 128); a player turns it into RGB with the matrix of the video the graphics lie
// on: BT.709 for video of 720 lines and more, BT.601 below. Every place that turns RGB into
// palette entries or back uses these functions, so what is written, drawn and compared agrees.

#include <cstdint>

namespace vx {

enum class ColourMatrix { kBt601, kBt709 };

// The matrix players use for graphics over video of that many lines.
ColourMatrix MatrixForVideo(int lines);

struct SYCbCr {
    uint8_t Y, Cr, Cb;
};

// Studio-range Y, Cr, Cb of an RGB colour, each rounded to nearest and limited (Y to 16..235,
// Cr and Cb to 16..240).
SYCbCr RgbToYCbCr(uint8_t red, uint8_t green, uint8_t blue, ColourMatrix matrix);

// The colour a player shows for a palette entry, as 0xAARRGGBB (alpha = T), rounded to nearest.
uint32_t YCbCrToArgb(uint8_t y, uint8_t cr, uint8_t cb, uint8_t alpha, ColourMatrix matrix);

// What a player shows for a colour put into a palette: 0xAARRGGBB there and back.
uint32_t AsPlayerShows(uint32_t argb, ColourMatrix matrix);

}  // namespace vx
