/*
 * Converts colours between 8-bit RGB and studio-range Y, Cr, Cb with the BT.601 or BT.709 luma
 * weights. AsPlayerShows chains both directions, so callers see the colour a player rebuilds from
 * a palette entry.
 */
#include "graphics/colour_matrix.h"

#include <algorithm>
#include <cmath>

#include "graphics/bitmap.h"

namespace vx {

namespace {

// The luma weights of red and blue; green's is what remains.
struct Weights {
    double kr, kb;
};

Weights WeightsOf(ColourMatrix matrix) {
    return matrix == ColourMatrix::kBt709 ? Weights{0.2126, 0.0722} : Weights{0.299, 0.114};
}

uint8_t Rounded(double value, int lo, int hi) {
    return uint8_t(std::clamp(int(std::lround(value)), lo, hi));
}

}  // namespace

// For example, 576 lines gives BT.601 and 1080 gives BT.709.
ColourMatrix MatrixForVideo(int lines) {
    return lines >= 720 ? ColourMatrix::kBt709 : ColourMatrix::kBt601;
}

SYCbCr RgbToYCbCr(uint8_t red, uint8_t green, uint8_t blue, ColourMatrix matrix) {
    const Weights w = WeightsOf(matrix);
    const double r = red / 255.0, g = green / 255.0, b = blue / 255.0;
    const double y = w.kr * r + (1 - w.kr - w.kb) * g + w.kb * b;
    // Cb and Cr are scaled to -0.5..0.5; white gives y 1 with cb and cr 0, hence Y 235, Cr 128, Cb
    // 128.
    const double cb = (b - y) / (2 * (1 - w.kb)), cr = (r - y) / (2 * (1 - w.kr));
    return {Rounded(16 + 219 * y, 16, 235), Rounded(128 + 224 * cr, 16, 240),
            Rounded(128 + 224 * cb, 16, 240)};
}

uint32_t YCbCrToArgb(uint8_t y, uint8_t cr, uint8_t cb, uint8_t alpha, ColourMatrix matrix) {
    const Weights w = WeightsOf(matrix);
    const double kg = 1 - w.kr - w.kb;
    const double luma = (y - 16) / 219.0, pr = (cr - 128) / 224.0, pb = (cb - 128) / 224.0;
    const double r = luma + 2 * (1 - w.kr) * pr;
    const double b = luma + 2 * (1 - w.kb) * pb;
    // Green is solved from the luma equation once red and blue are known.
    const double g = (luma - w.kr * r - w.kb * b) / kg;
    return MakeArgb(alpha, Rounded(r * 255, 0, 255), Rounded(g * 255, 0, 255),
                    Rounded(b * 255, 0, 255));
}

uint32_t AsPlayerShows(uint32_t argb, ColourMatrix matrix) {
    // Alpha passes through untouched; only the colour channels pick up rounding.
    const SYCbCr c = RgbToYCbCr(uint8_t(argb >> 16), uint8_t(argb >> 8), uint8_t(argb), matrix);
    return YCbCrToArgb(c.Y, c.Cr, c.Cb, uint8_t(argb >> 24), matrix);
}

}  // namespace vx
