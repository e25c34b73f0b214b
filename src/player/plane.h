#pragma once
// A graphics plane (interactive or presentation graphics) as a player composes it from
// libbluray's overlay commands: the palette entry (Y, Cr, Cb, T) of every pixel, T 0 where
// nothing is drawn, kept from one flush to the next.

#include <libbluray/overlay.h>

#include <cstdint>
#include <vector>

#include "graphics/bitmap.h"
#include "graphics/colour_matrix.h"

namespace vx {

struct SPlane {
    // An object drawn, with the palette entry of its first pixel: pictures that a later draw
    // replaced before the plane was shown (an activated state) stay visible here.
    struct Draw {
        int x, y;
        int width, height;
        BD_PG_PALETTE_ENTRY first;
    };

    int width = 0, height = 0;
    std::vector<BD_PG_PALETTE_ENTRY> pixels;  // rows top down
    int flushes = 0;                          // times libbluray has shown the plane
    // Whether a viewer sees the plane now: from a flush until libbluray closes or hides it
    // (a title change, a menu taken away) or sizes it anew.
    bool shown = false;
    std::vector<Draw> draws;

    const BD_PG_PALETTE_ENTRY& At(int x, int y) const { return pixels[size_t(y) * width + x]; }
    // True when some pixel is not fully transparent.
    bool HasContent() const;

    // Carries out one overlay command of this plane: INIT sizes and empties the plane, CLEAR
    // empties it, WIPE empties a rectangle, DRAW paints a run-length picture through its
    // palette (clipped to the plane), FLUSH counts and shows. CLOSE and HIDE leave the pixels
    // but hide the plane: nothing of it is seen until the next flush.
    void Apply(const BD_OVERLAY& overlay);

    // The plane as 32-bit ARGB: each entry converted from studio-range Y, Cr, Cb with the
    // matrix players use for a plane of its height (MatrixForVideo), T as alpha.
    CBitmap ToBitmap() const;
};

// One palette entry as 0xAARRGGBB, by the matrix given.
uint32_t PaletteEntryToArgb(const BD_PG_PALETTE_ENTRY& entry, ColourMatrix matrix);

}  // namespace vx
