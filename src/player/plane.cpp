/*
 * SPlane keeps the composed pixels of one graphics plane. Apply changes pixels, draws, flushes and
 * shown for each overlay command, and HasContent and ToBitmap read the pixels back. Pixels are
 * indexed row by row as y * width + x, with the products taken in size_t so that large planes do
 * not overflow int.
 */
#include "player/plane.h"

#include <algorithm>

namespace vx {

namespace {

// Value-initialised, so every field is zero, including T: a pixel set to it is fully transparent.
constexpr BD_PG_PALETTE_ENTRY kTransparent{};

}  // namespace

bool SPlane::HasContent() const {
    return std::any_of(pixels.begin(), pixels.end(),
                       [](const BD_PG_PALETTE_ENTRY& p) { return p.T != 0; });
}

void SPlane::Apply(const BD_OVERLAY& overlay) {
    switch (overlay.cmd) {
        case BD_OVERLAY_INIT:
            width = overlay.w, height = overlay.h;
            pixels.assign(size_t(width) * height, kTransparent);
            shown = false;
            break;
        case BD_OVERLAY_CLEAR:
            std::fill(pixels.begin(), pixels.end(), kTransparent);
            break;
        case BD_OVERLAY_WIPE:
            for (int y = overlay.y; y < overlay.y + overlay.h && y < height; ++y)
                for (int x = overlay.x; x < overlay.x + overlay.w && x < width; ++x)
                    pixels[size_t(y) * width + x] = kTransparent;
            break;
        case BD_OVERLAY_DRAW: {
            if (overlay.img == nullptr || overlay.palette == nullptr)
                break;
            // Only the colour of the first run is kept, as a sample of the object.
            draws.push_back({overlay.x, overlay.y, overlay.w, overlay.h,
                             overlay.palette[overlay.img[0].color & 0xFF]});
            // Rows of runs, each row ended by a run of length 0; runs past the picture's width
            // or the plane's edge are cut off.
            const BD_PG_RLE_ELEM* run = overlay.img;
            // The inner loop stops on the zero-length run that ends a row, and the outer ++run
            // steps past it. For a row of 3 pixels of colour a, 2 of colour b, then 0, x goes from
            // 0 to 4 and run lands on the next row's first run.
            for (int y = 0; y < overlay.h; ++y, ++run) {
                for (int x = 0; run->len != 0; ++run) {
                    const BD_PG_PALETTE_ENTRY& colour = overlay.palette[run->color & 0xFF];
                    const int py = overlay.y + y;
                    for (int n = 0; n < run->len; ++n, ++x) {
                        const int px = overlay.x + x;
                        if (x < overlay.w && px < width && py < height)
                            pixels[size_t(py) * width + px] = colour;
                    }
                }
            }
            break;
        }
        case BD_OVERLAY_FLUSH:
            ++flushes;
            shown = true;
            break;
        case BD_OVERLAY_CLOSE:
        case BD_OVERLAY_HIDE:
            shown = false;
            break;
        default:
            break;
    }
}

uint32_t PaletteEntryToArgb(const BD_PG_PALETTE_ENTRY& entry, ColourMatrix matrix) {
    return YCbCrToArgb(entry.Y, entry.Cr, entry.Cb, entry.T, matrix);
}

CBitmap SPlane::ToBitmap() const {
    CBitmap bitmap;
    if (!bitmap.Create(width, height, PixelFormat::kArgb32))
        return bitmap;
    const ColourMatrix matrix = MatrixForVideo(height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const BD_PG_PALETTE_ENTRY& entry = At(x, y);
            // Pixels with T 0 are written as 0 rather than converted, so unpainted pixels come out
            // fully transparent black.
            bitmap.SetArgb(x, y, entry.T == 0 ? 0 : PaletteEntryToArgb(entry, matrix));
        }
    return bitmap;
}

}  // namespace vx
