#pragma once
// Writes layered PSD files (version 1, RGB, 8 bits per sample) that image editors open and the
// menu import reads back: a tree of layer groups and pixel layers, and the composite image.
//
// In the file the layer records run from the bottom of the stack to its top. A group is three
// parts of that list: its end marker (named "</Layer group>", section divider 3), its children,
// then its own record (section divider 1, an open group). Every pixel layer has four channels,
// transparency (-1), red, green and blue, each PackBits-compressed: a table of 16-bit byte
// counts, one per row, then the packed rows. Names are written twice: as the record's 8-bit name
// (characters beyond ASCII as '?') and in full as the 'luni' block (UTF-16).
//
// The composite image (three channels, PackBits, every channel's row counts first) shows the
// visible layers over white, each layer composed over those below it with its alpha.

#include <cstdint>
#include <string>
#include <vector>

#include "graphics/bitmap.h"

namespace vx {

struct SPsdWriteLayer {
    std::string Name;  // UTF-8
    bool Hidden = false;
    // A group holds children (top of the stack first); a pixel layer holds a 32-bit ARGB picture
    // placed at Left, Top (an empty picture gives a layer without pixels).
    bool Group = false;
    std::vector<SPsdWriteLayer> Children;
    int Left = 0, Top = 0;
    CBitmap Picture;
};

struct SPsdWriteDocument {
    uint32_t Width = 0, Height = 0;
    std::vector<SPsdWriteLayer> Layers;  // top of the stack first
};

// A pixel layer of a picture placed at left, top; a group of layers (top of the stack first).
SPsdWriteLayer PsdPixelLayer(const std::string& name, int left, int top, CBitmap picture,
                             bool hidden = false);
SPsdWriteLayer PsdGroup(const std::string& name, std::vector<SPsdWriteLayer> children);

// The visible layers composed over white: an opaque 32-bit ARGB picture of the document's size.
CBitmap ComposeLayers(const SPsdWriteDocument& document);

// The file's bytes.
std::vector<uint8_t> BuildLayeredPsd(const SPsdWriteDocument& document);

// Writes the file under path once it is whole (an existing file is replaced). False with the
// reason in error when it cannot be written.
bool WriteLayeredPsd(const std::string& path, const SPsdWriteDocument& document,
                     std::string& error);

// PackBits: runs of two to 128 equal bytes as a header 257 - n (as a byte) and the byte, other
// bytes as literal runs of up to 128 behind a header n - 1. Appends to out.
void PackBits(const uint8_t* row, size_t size, std::vector<uint8_t>& out);

}  // namespace vx
