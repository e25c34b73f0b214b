/*
 * Builds PSD file images in memory from a PsdFile description for the tests. BuildPsd first
 * flattens the layer tree into records in file order with Flatten, then writes each record's
 * rectangle, channel table, blend signature and extra data (mask, padded name, section divider,
 * 'luni'). It holds every channel's bytes from Encode until all records are written, then appends
 * them in the same order, each after a compression field. The layer info goes either straight into
 * the layer and mask section or into an 'Lr16' block. Samples must already be at the document's
 * depth and sized to the rectangle, because Encode does not check them.
 */
#pragma once
// Writes small layered PSD files for the tests: any colour mode and depth, channels raw,
// PackBits, ZIP or ZIP with prediction, layer trees given top of the stack first.

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/bytes.h"
#include "psd/psd_document.h"

namespace vx::test {

struct PsdChannel {
    int16_t id = 0;
    std::vector<uint8_t> samples;  // rows of the layer's rectangle at the document's depth
};

struct PsdLayer {
    std::string name;
    // The edges are taken as right and bottom exclusive: the width is right - left and the height
    // is bottom - top.
    int32_t top = 0, left = 0, bottom = 0, right = 0;
    // Any value other than psdLayer is written as a section divider under dividerKey.
    uint32_t divider = psdLayer;
    uint8_t opacity = 255;
    uint8_t flags = 0;
    std::vector<PsdChannel> channels;
    std::string unicodeName;  // written as 'luni' when not empty (ASCII only here)
    // Exactly four bytes of this key are written, so it needs at least four characters.
    std::string dividerKey = "lsct";
    std::vector<PsdLayer> children;  // a group's layers, top of the stack first
    // User-mask data (20 bytes) when maskDefault >= 0: its rectangle (the -2 channel's rows),
    // default colour and flags (bit 1: disabled).
    int32_t maskTop = 0, maskLeft = 0, maskBottom = 0, maskRight = 0;
    // -1 writes an empty mask record; 0 to 255 writes the 20-byte mask record, with this value as
    // its default colour byte.
    int maskDefault = -1;
    uint8_t maskFlags = 0;
};

struct PsdFile {
    uint32_t width = 720, height = 480;
    uint16_t mode = psdRgb, depth = 8;
    // One compression for every channel of every layer.
    uint16_t compression = psdRaw;
    // Written as the colour mode data section as it stands.
    std::vector<uint8_t> colorData;
    std::vector<PsdLayer> layers;  // top of the stack first
    bool inLr16Block = false;      // layers in a 'Lr16' block, as 16-bit documents keep them
};

// An RGB layer of one colour, with a transparency channel of the given alpha.
inline PsdLayer SolidLayer(const std::string& name, int left, int top, int width, int height,
                           uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
    PsdLayer layer;
    layer.name = name;
    layer.left = left, layer.top = top, layer.right = left + width, layer.bottom = top + height;
    // One byte per pixel, so these samples fit only an 8-bit document.
    const size_t n = size_t(width) * size_t(height);
    layer.channels = {{-1, std::vector<uint8_t>(n, a)},
                      {0, std::vector<uint8_t>(n, r)},
                      {1, std::vector<uint8_t>(n, g)},
                      {2, std::vector<uint8_t>(n, b)}};
    return layer;
}

inline PsdLayer Group(const std::string& name, std::vector<PsdLayer> children) {
    PsdLayer group;
    group.name = name;
    // Given an open-group divider, Flatten later writes the group's end marker and its children
    // before its own record.
    group.divider = psdOpenGroup;
    group.children = std::move(children);
    return group;
}

namespace detail {

// Runs of 3 to 128 equal bytes become the header 257 - run and one byte; other bytes become the
// header count - 1 and up to 128 literal bytes, stopping before any three equal bytes. For
// example, 5 5 5 5 1 2 becomes 253 5 1 1 2.
inline void PackBitsRow(const uint8_t* row, size_t n, std::vector<uint8_t>& out) {
    size_t i = 0;
    while (i < n) {
        size_t run = 1;
        while (i + run < n && run < 128 && row[i + run] == row[i]) ++run;
        if (run >= 3) {
            out.push_back(uint8_t(257 - run));
            out.push_back(row[i]);
            i += run;
            continue;
        }
        size_t literal = 0;
        while (i + literal < n && literal < 128 &&
               !(i + literal + 2 < n && row[i + literal] == row[i + literal + 1] &&
                 row[i + literal] == row[i + literal + 2]))
            ++literal;
        if (literal == 0)
            literal = 1;
        out.push_back(uint8_t(literal - 1));
        out.insert(out.end(), row + i, row + i + literal);
        i += literal;
    }
}

// zlib at level 9 into a buffer of compressBound size, which is then cut to the length compress2
// reports.
inline std::vector<uint8_t> Deflate(const std::vector<uint8_t>& data) {
    uLongf size = compressBound(uLong(data.size()));
    std::vector<uint8_t> out(size);
    compress2(out.data(), &size, data.data(), uLong(data.size()), 9);
    out.resize(size);
    return out;
}

// The channel's bytes after the compression field.
inline std::vector<uint8_t> Encode(const PsdFile& file, const PsdLayer& layer,
                                   const PsdChannel& channel) {
    // The user-mask channel (-2) takes its size from the mask rectangle; every other channel uses
    // the layer rectangle.
    const bool mask = channel.id == -2;
    const size_t width = size_t(mask ? layer.maskRight - layer.maskLeft : layer.right - layer.left);
    const size_t height =
        size_t(mask ? layer.maskBottom - layer.maskTop : layer.bottom - layer.top);
    // Depth 1 packs eight pixels per byte, rounded up: a width of 10 gives 2 bytes, while at 16
    // bits it gives 20.
    const size_t rowBytes = file.depth == 1 ? (width + 7) / 8 : width * (file.depth / 8);
    std::vector<uint8_t> out;
    // An empty rectangle has no channel bytes, so its table entry holds only the 2 bytes of the
    // compression field.
    if (width == 0 || height == 0)
        return out;
    switch (file.compression) {
        case psdRaw:
            return channel.samples;
        // The 16-bit big-endian byte count of every row comes first, then all the packed rows.
        case psdPackBits: {
            std::vector<uint8_t> rows;
            for (size_t y = 0; y < height; ++y) {
                size_t before = rows.size();
                PackBitsRow(channel.samples.data() + y * rowBytes, rowBytes, rows);
                out.push_back(uint8_t((rows.size() - before) >> 8));
                out.push_back(uint8_t(rows.size() - before));
            }
            out.insert(out.end(), rows.begin(), rows.end());
            return out;
        }
        case psdZip:
            return Deflate(channel.samples);
        // Any compression value besides raw, PackBits and ZIP is written as ZIP with prediction.
        default: {
            // Differences from the left neighbour; 32-bit rows first split into byte planes.
            std::vector<uint8_t> d = channel.samples;
            for (size_t y = 0; y < height; ++y) {
                uint8_t* row = d.data() + y * rowBytes;
                // For 32-bit samples, the row is first split into four planes: byte 0 of every
                // pixel, then byte 1, and so on. The byte differences below then run across the
                // whole planar row.
                if (file.depth == 32) {
                    std::vector<uint8_t> planar(rowBytes);
                    for (size_t x = 0; x < width; ++x)
                        for (size_t b = 0; b < 4; ++b) planar[b * width + x] = row[4 * x + b];
                    std::copy(planar.begin(), planar.end(), row);
                }
                if (file.depth == 16) {
                    // Working from right to left, each difference still reads its left neighbour's
                    // original value; at 16 bits the differences are taken per 16-bit sample and
                    // wrap modulo 65536.
                    for (size_t x = width - 1; x >= 1; --x)
                        WriteBE16(row + 2 * x, uint16_t(ReadBE16(row + 2 * x) - ReadBE16(row + 2 * x - 2)));
                } else {
                    for (size_t x = rowBytes - 1; x >= 1; --x) row[x] = uint8_t(row[x] - row[x - 1]);
                }
            }
            return Deflate(d);
        }
    }
}

// Layer records in file order: a group is its end marker, its children bottom first, then
// itself.
inline void Flatten(const std::vector<PsdLayer>& topFirst, std::vector<PsdLayer>& out) {
    // Walking from the back gives bottom-first order. Trace: top-first [A, G{B, C}] becomes end
    // marker, C, B, G, A.
    for (auto it = topFirst.rbegin(); it != topFirst.rend(); ++it) {
        if (it->divider == psdOpenGroup || it->divider == psdClosedGroup) {
            PsdLayer end;
            end.name = "</Layer group>";
            end.divider = psdGroupEnd;
            out.push_back(end);
            Flatten(it->children, out);
            // The copy is written without its children, so a record never holds the tree.
            PsdLayer self = *it;
            self.children.clear();
            out.push_back(self);
        } else {
            out.push_back(*it);
        }
    }
}

}  // namespace detail

inline std::vector<uint8_t> BuildPsd(const PsdFile& file) {
    ByteWriter out;
    // Signature, version 1, six reserved zero bytes, then the channel count (4 for RGB, otherwise
    // 1), with the height written before the width.
    out.Bytes("8BPS", 4);
    out.U16(1);
    for (int i = 0; i < 6; ++i) out.U8(0);
    out.U16(file.mode == psdRgb ? 4 : 1);
    out.U32(file.height);
    out.U32(file.width);
    out.U16(file.depth);
    out.U16(file.mode);
    out.U32(uint32_t(file.colorData.size()));
    out.Bytes(file.colorData.data(), file.colorData.size());
    out.U32(0);  // no image resources

    std::vector<PsdLayer> records;
    detail::Flatten(file.layers, records);
    ByteWriter info;
    info.U16(uint16_t(records.size()));
    // Channel data follows all the records in the file, so each record's encoded channels are kept
    // here until the table is complete.
    std::vector<std::vector<std::vector<uint8_t>>> data;
    for (const PsdLayer& layer : records) {
        data.emplace_back();
        info.U32(uint32_t(layer.top)), info.U32(uint32_t(layer.left));
        info.U32(uint32_t(layer.bottom)), info.U32(uint32_t(layer.right));
        info.U16(uint16_t(layer.channels.size()));
        for (const PsdChannel& c : layer.channels) {
            data.back().push_back(detail::Encode(file, layer, c));
            info.U16(uint16_t(c.id));
            // The length counts the 2-byte compression field written before the data further down.
            info.U32(uint32_t(data.back().back().size() + 2));
        }
        info.Bytes("8BIMnorm", 8);
        // Opacity, clipping 0, the flags byte, then a filler byte.
        info.U8(layer.opacity), info.U8(0), info.U8(layer.flags), info.U8(0);
        ByteWriter extra;
        if (layer.maskDefault >= 0) {
            // 20 bytes: the four 32-bit edges, the default colour, the flags and 2 bytes of
            // padding.
            extra.U32(20);
            extra.U32(uint32_t(layer.maskTop)), extra.U32(uint32_t(layer.maskLeft));
            extra.U32(uint32_t(layer.maskBottom)), extra.U32(uint32_t(layer.maskRight));
            extra.U8(uint8_t(layer.maskDefault)), extra.U8(layer.maskFlags);
            extra.U16(0);  // padding
        } else {
            extra.U32(0);  // no mask
        }
        extra.U32(0);  // no blending ranges
        // The name is a Pascal string of at most 255 bytes, padded so that the length byte plus
        // the name fill a multiple of 4: "Layer" (6 bytes with its length) gets 2 zero bytes, and
        // "abc" gets none.
        std::string name = layer.name.substr(0, 255);
        extra.U8(uint8_t(name.size()));
        extra.Bytes(name.data(), name.size());
        for (size_t pad = (name.size() + 1) % 4; pad && pad < 4; ++pad) extra.U8(0);
        if (layer.divider != psdLayer) {
            extra.Bytes("8BIM", 4);
            extra.Bytes(layer.dividerKey.data(), 4);
            extra.U32(4);
            extra.U32(layer.divider);
        }
        if (!layer.unicodeName.empty()) {
            extra.Bytes("8BIMluni", 8);
            // A 4-byte character count plus 2 bytes per character, rounded up to 4: "abc" gives
            // 10, written as 12 with 2 zero bytes.
            size_t length = 4 + 2 * layer.unicodeName.size();
            extra.U32(uint32_t((length + 3) / 4 * 4));
            extra.U32(uint32_t(layer.unicodeName.size()));
            // Each byte is widened to one 16-bit code unit, so only ASCII names come out right.
            for (char c : layer.unicodeName) extra.U16(uint16_t(uint8_t(c)));
            for (size_t i = length; i % 4; ++i) extra.U8(0);
        }
        info.U32(uint32_t(extra.Buffer().size()));
        info.Bytes(extra.Buffer().data(), extra.Buffer().size());
    }
    for (const auto& channels : data)
        for (const auto& bytes : channels) {
            info.U16(file.compression);
            info.Bytes(bytes.data(), bytes.size());
        }
    // The layer info is padded to an even length.
    if (info.Buffer().size() % 2)
        info.U8(0);

    ByteWriter section;
    // In this form the section starts with a zero-length layer info and an empty global mask, and
    // the real layer info follows under the 'Lr16' key with its own length.
    if (file.inLr16Block) {
        section.U32(0);  // empty layer info
        section.U32(0);  // no global mask
        section.Bytes("8BIMLr16", 8);
        section.U32(uint32_t(info.Buffer().size()));
        section.Bytes(info.Buffer().data(), info.Buffer().size());
    } else {
        section.U32(uint32_t(info.Buffer().size()));
        section.Bytes(info.Buffer().data(), info.Buffer().size());
        // A global mask of length 0.
        section.U32(0);
    }
    out.U32(uint32_t(section.Buffer().size()));
    out.Bytes(section.Buffer().data(), section.Buffer().size());
    // Compression 0 for the merged image, and no image data after it.
    out.U16(0);  // merged image: raw, left empty
    return out.Take();
}

}  // namespace vx::test
