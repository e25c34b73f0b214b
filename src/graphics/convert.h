#pragma once
// Turning pictures into the 8-bit indexed form graphic objects are coded in, with a colour
// table of at most 255 colours (plus a transparent entry), alone or several sharing one table.

#include <vector>

#include "graphics/bitmap.h"

namespace vx {

// Converts one picture to 8-bit indexed; out's colour table is the result's table (with alpha,
// except for indexed sources, which keep theirs).
//  - indexed sources keep their table; 4 and 1-bit indices are unpacked;
//  - any other picture keeps every pixel's own alpha: its visible colours (alpha above 0)
//    become the table, in first-seen order, when they number at most 255 together with the
//    transparent entry; otherwise at most that many entries are chosen for them in
//    premultiplied RGBA (rgba_quantizer.h) and each pixel takes its nearest, except in
//    photographs and gradients, where an ordered pattern fixed by the pixel's place mixes the
//    two entries around its colour (opaque pixels away from edges whose colour is no entry);
//    flat areas and the edges of artwork keep their nearest entries. Pixels of alpha 0 take
//    one transparent black entry, the table's last, which exists only when such pixels do.
// transparentIndex is that transparent entry when there is one, otherwise the index at a key
// pixel: the last corner (in the order top-left, top-right, bottom-left, bottom-right) found to
// repeat an earlier corner's colour, else the top-left pixel. Returns false for an empty picture.
bool ConvertTo8Bit(const CBitmap& source, CBitmap& out, int& transparentIndex);

// Converts several pictures (null entries are skipped and give an empty result) to one shared
// table, as ConvertTo8Bit converts one, the colours counted over all of them; an exact table
// lists the colours in the order a canvas would show them with the pictures side by side,
// vertically centred, read row by row. One picture alone is converted by itself.
bool ConvertSetTo8Bit(const std::vector<const CBitmap*>& sources, std::vector<CBitmap>& out,
                      ColorTable& table, int& transparentIndex);

}  // namespace vx
