#pragma once
// Choosing at most n palette entries for the colours of pictures with alpha.
//
// The colours are points in premultiplied RGBA (red, green and blue times alpha / 255, and
// alpha), so that a translucent pixel and an opaque pixel of similar colour lie far apart and
// get entries of their own, and colours that barely show (low alpha) lie close together. The
// entries are found by variance-based median cut (the box of largest pixel-weighted squared
// error is split across its axis of largest variance where the two halves' error is least),
// then refined by a few rounds of pixel-weighted k-means (each colour to its nearest entry,
// each entry to the mean of its colours). Every colour then takes its nearest entry: there is
// no error diffusion, so a flat area stays one entry and no error crosses an alpha edge.
// Everything runs in a fixed order: the same colours give the same palette.

#include <cstdint>
#include <vector>

namespace vx {

struct SColourCount {
    uint32_t Argb;   // straight 0xAARRGGBB, alpha above 0
    uint32_t Count;  // pixels of that value
};

struct SChosenPalette {
    std::vector<uint32_t> Entries;  // straight 0xAARRGGBB, rounded to nearest
    std::vector<uint8_t> EntryOf;   // for each colour given, the index of its entry
};

// Chooses at most maxEntries (1..256) entries for the colours (each value once). With at most
// maxEntries colours every colour is its own entry, in the order given.
SChosenPalette ChoosePalette(const std::vector<SColourCount>& colours, int maxEntries);

}  // namespace vx
