/*
 * Serialises an SPsdWriteDocument into PSD bytes. Flatten turns the top-first layer tree into
 * bottom-first records, PackedChannel compresses each pixel layer's channels, WriteRecord emits
 * each record's header, name and blocks, and BuildLayeredPsd lays out the file header, the layer
 * section and a composite that ComposeLayers blends from the visible layers over white. Lengths
 * that precede their data are written as zero and patched at their remembered position once the
 * data is out. WriteLayeredPsd builds the whole file in memory before writing it.
 */
#include "psd/psd_writer.h"

#include <algorithm>

#include "foundation/bytes.h"
#include "foundation/file.h"
#include "foundation/utf8.h"
#include "psd/psd_document.h"

namespace vx {
namespace {

// Where a sample of each written channel lies in a 32-bit pixel of CBitmap (blue, green, red,
// alpha in memory): transparency, red, green, blue.
constexpr int16_t kChannelIds[4] = {-1, 0, 1, 2};
// Indexed by the same c as kChannelIds, so channel 0 (transparency) reads byte 3 and blue reads
// byte 0; the composite loop starts at c = 1 to skip alpha.
constexpr int kChannelBytes[4] = {3, 2, 1, 0};
const char* const kGroupEndName = "</Layer group>";

// One layer record as it stands in the file.
struct SRecord {
    const SPsdWriteLayer* layer = nullptr;  // null for an end marker
    // WriteRecord adds an 'lsct' block only when this differs from psdLayer.
    uint32_t divider = psdLayer;
};

// Bottom of the stack first; a group as its end marker, its children and its own record.
void Flatten(const std::vector<SPsdWriteLayer>& layers, std::vector<SRecord>& out) {
    // Reverse iteration turns top-first lists into bottom-first records. Layers [G(children A, B),
    // C] give C, end marker, B, A, G.
    for (auto it = layers.rbegin(); it != layers.rend(); ++it) {
        if (it->Group) {
            out.push_back({nullptr, psdGroupEnd});
            Flatten(it->Children, out);
            out.push_back({&*it, psdOpenGroup});
        } else {
            out.push_back({&*it, psdLayer});
        }
    }
}

// UTF-8 to UTF-16 code units.
std::vector<uint16_t> Utf16(const std::string& text) {
    std::vector<uint16_t> units;
    for (char32_t code : DecodeUtf8(text)) {
        // A code point above the 16-bit range becomes a surrogate pair: U+1F600 leaves 0xF600,
        // giving 0xD83D then 0xDE00.
        if (code >= 0x10000) {
            code -= 0x10000;
            units.push_back(uint16_t(0xD800 | code >> 10));
            units.push_back(uint16_t(0xDC00 | (code & 0x3FF)));
        } else {
            units.push_back(uint16_t(code));
        }
    }
    return units;
}

// The record's 8-bit name: ASCII as it is, anything else as '?' per character.
std::string AsciiName(const std::vector<uint16_t>& units) {
    std::string name;
    // Low surrogates are skipped so a pair yields one '?'; its high surrogate falls outside 0x20
    // to 0x7E and gives the '?'.
    for (uint16_t unit : units)
        if (unit < 0xDC00 || unit > 0xDFFF)  // a pair counts once
            name += unit >= 0x20 && unit < 0x7F ? char(unit) : '?';
    // Capped at 255 because the name's length is written as a single byte.
    return name.substr(0, 255);
}

// A picture in any other format is written as a layer without pixels: a zero rectangle and empty
// channels.
bool HasPixels(const SRecord& record) {
    return record.layer && !record.layer->Group && !record.layer->Picture.Empty() &&
           record.layer->Picture.Format() == PixelFormat::kArgb32;
}

// A channel of a pixel layer: compression 1, the row byte counts, the packed rows.
std::vector<uint8_t> PackedChannel(const CBitmap& picture, int channel) {
    const int width = picture.Width(), height = picture.Height();
    std::vector<uint8_t> rows, samples(static_cast<size_t>(width));
    ByteWriter out;
    out.U16(psdPackBits);
    for (int y = 0; y < height; ++y) {
        const uint8_t* pixel = picture.Row(y);
        for (int x = 0; x < width; ++x)
            samples[size_t(x)] = pixel[size_t(x) * 4 + size_t(kChannelBytes[channel])];
        const size_t before = rows.size();
        PackBits(samples.data(), samples.size(), rows);
        // Each row's packed length goes into out at once while its bytes wait in rows, so the
        // whole count table lands before the data.
        out.U16(uint16_t(rows.size() - before));
    }
    out.Bytes(rows);
    return out.Take();
}

// The key must be four characters: exactly four bytes are copied.
void WriteBlock(ByteWriter& out, const char* key, const std::vector<uint8_t>& data) {
    out.Bytes("8BIM", 4);
    out.Bytes(key, 4);
    out.U32(uint32_t(data.size()));
    out.Bytes(data);
}

void WriteRecord(ByteWriter& out, const SRecord& record,
                 const std::vector<std::vector<uint8_t>>& channels) {
    const SPsdWriteLayer* layer = record.layer;
    // The rectangle is top, left, bottom, right; records without pixels, group records included,
    // get all zeros.
    if (HasPixels(record)) {
        out.U32(uint32_t(layer->Top));
        out.U32(uint32_t(layer->Left));
        out.U32(uint32_t(layer->Top + layer->Picture.Height()));
        out.U32(uint32_t(layer->Left + layer->Picture.Width()));
    } else {
        out.Zeros(16);
    }
    // Always four channels, even for groups and end markers, whose lengths are the 2-byte
    // placeholders BuildLayeredPsd made, so each length here matches the data written after all
    // records.
    out.U16(4);
    for (int c = 0; c < 4; ++c) {
        out.U16(uint16_t(kChannelIds[c]));
        out.U32(uint32_t(channels[size_t(c)].size()));
    }
    out.Bytes("8BIMnorm", 8);
    out.U8(255);  // opacity
    out.U8(0);    // clipping
    // Hidden sets bit 0x02 of the flags byte; the byte after is filler.
    out.U8(layer && layer->Hidden ? 0x02 : 0x00);
    out.U8(0);
    // The extra-data length is patched at the end to cover mask, blending ranges, name, padding
    // and blocks.
    const size_t extraLength = out.Position();
    out.U32(0);
    out.U32(0);  // no mask
    out.U32(0);  // no blending ranges
    const std::vector<uint16_t> units = Utf16(layer ? layer->Name : kGroupEndName);
    const std::string name = AsciiName(units);
    out.U8(uint8_t(name.size()));
    out.Bytes(name.data(), name.size());
    // "Title" takes 1 + 5 = 6 bytes, so 2 zeros pad it to 8; a 3-letter name fills 4 and gets
    // none.
    out.Zeros((4 - (name.size() + 1) % 4) % 4);  // length byte and name: a multiple of 4
    ByteWriter unicode;
    unicode.U32(uint32_t(units.size()));
    for (uint16_t unit : units) unicode.U16(unit);
    WriteBlock(out, "luni", unicode.Take());
    // Only end markers and open groups carry a section divider; a plain layer is known by its
    // absence.
    if (record.divider != psdLayer) {
        ByteWriter divider;
        divider.U32(record.divider);
        WriteBlock(out, "lsct", divider.Take());
    }
    out.PatchU32(extraLength, uint32_t(out.Position() - extraLength - 4));
}

// Rounded integer blend: over 200, under 100, alpha 128 gives (25600 + 12700 + 127) / 255 = 150.
uint8_t Blend(uint8_t over, uint8_t under, uint32_t alpha) {
    return uint8_t((over * alpha + under * (255 - alpha) + 127) / 255);
}

void Compose(const std::vector<SPsdWriteLayer>& layers, CBitmap& canvas) {
    for (auto it = layers.rbegin(); it != layers.rend(); ++it) {
        if (it->Hidden)
            continue;
        if (it->Group) {
            Compose(it->Children, canvas);
            continue;
        }
        const CBitmap& picture = it->Picture;
        if (picture.Empty() || picture.Format() != PixelFormat::kArgb32)
            continue;
        const int x0 = std::max(it->Left, 0), y0 = std::max(it->Top, 0);
        const int x1 = std::min(it->Left + picture.Width(), canvas.Width());
        const int y1 = std::min(it->Top + picture.Height(), canvas.Height());
        for (int y = y0; y < y1; ++y) {
            const uint8_t* from = picture.Row(y - it->Top) + size_t(x0 - it->Left) * 4;
            uint8_t* to = canvas.Row(y) + size_t(x0) * 4;
            for (int x = x0; x < x1; ++x, from += 4, to += 4)
                for (int c = 0; c < 3; ++c) to[c] = Blend(from[c], to[c], from[3]);
        }
    }
}

}  // namespace

// Runs win first: 1 2 2 2 3 packs as 0 1, 254 2, 0 3. A literal stops before a pair of equal bytes
// so that pair becomes a run. An empty row appends nothing.
void PackBits(const uint8_t* row, size_t size, std::vector<uint8_t>& out) {
    size_t i = 0;
    while (i < size) {
        size_t run = 1;
        while (i + run < size && run < 128 && row[i + run] == row[i]) ++run;
        if (run >= 2) {
            // A run of n is stored as 257 - n, so 2 gives 255 and 128 gives 129; 128 itself never
            // appears.
            out.push_back(uint8_t(257 - run));
            out.push_back(row[i]);
            i += run;
            continue;
        }
        // Literal bytes up to the next pair of equal ones.
        size_t literal = 1;
        while (i + literal < size && literal < 128 &&
               !(i + literal + 1 < size && row[i + literal] == row[i + literal + 1]))
            ++literal;
        out.push_back(uint8_t(literal - 1));
        out.insert(out.end(), row + i, row + i + literal);
        i += literal;
    }
}

SPsdWriteLayer PsdPixelLayer(const std::string& name, int left, int top, CBitmap picture,
                             bool hidden) {
    SPsdWriteLayer layer;
    layer.Name = name;
    layer.Left = left, layer.Top = top;
    layer.Picture = std::move(picture);
    layer.Hidden = hidden;
    return layer;
}

SPsdWriteLayer PsdGroup(const std::string& name, std::vector<SPsdWriteLayer> children) {
    SPsdWriteLayer group;
    group.Name = name;
    group.Group = true;
    group.Children = std::move(children);
    return group;
}

CBitmap ComposeLayers(const SPsdWriteDocument& document) {
    CBitmap canvas;
    // On failure, for instance a zero size, the empty bitmap is returned and BuildLayeredPsd packs
    // no composite rows.
    if (!canvas.Create(int(document.Width), int(document.Height), PixelFormat::kArgb32))
        return canvas;
    for (int y = 0; y < canvas.Height(); ++y)
        std::fill(canvas.Row(y), canvas.Row(y) + size_t(canvas.Width()) * 4, uint8_t(255));
    Compose(document.Layers, canvas);
    return canvas;
}

std::vector<uint8_t> BuildLayeredPsd(const SPsdWriteDocument& document) {
    ByteWriter out;
    out.Bytes("8BPS", 4);
    // Version 1, six reserved zeros, then channel count, height before width, 8 bits per sample
    // and RGB mode.
    out.U16(1);
    out.Zeros(6);
    out.U16(3);  // the composite's channels
    out.U32(document.Height);
    out.U32(document.Width);
    out.U16(8);
    out.U16(psdRgb);
    out.U32(0);  // no colour data
    out.U32(0);  // no image resources

    std::vector<SRecord> records;
    Flatten(document.Layers, records);
    // Channels are packed before the records because each record states its channels' lengths
    // while their data comes after all records.
    std::vector<std::vector<std::vector<uint8_t>>> channels(records.size());
    for (size_t r = 0; r < records.size(); ++r)
        for (int c = 0; c < 4; ++c)
            channels[r].push_back(HasPixels(records[r])
                                      ? PackedChannel(records[r].layer->Picture, c)
                                      : std::vector<uint8_t>{0, 0});  // raw, no rows
    // Placeholders for the layer-and-mask section length and, inside it, the layer info length.
    const size_t sectionLength = out.Position();
    out.U32(0);
    const size_t infoLength = out.Position();
    out.U32(0);
    out.U16(uint16_t(records.size()));
    for (size_t r = 0; r < records.size(); ++r) WriteRecord(out, records[r], channels[r]);
    for (const auto& layer : channels)
        for (const auto& channel : layer) out.Bytes(channel);
    // The layer info is padded to an even length before its length is patched.
    if ((out.Position() - infoLength - 4) % 2 != 0)
        out.U8(0);
    out.PatchU32(infoLength, uint32_t(out.Position() - infoLength - 4));
    out.U32(0);  // no global mask
    out.PatchU32(sectionLength, uint32_t(out.Position() - sectionLength - 4));

    // The composite: every row's count of every channel, then the rows, red, green, blue.
    const CBitmap composite = ComposeLayers(document);
    std::vector<uint8_t> rows, samples(document.Width);
    out.U16(psdPackBits);
    // The count table for all three channels is reserved as zeros; row y of channel c is patched
    // at entry (c - 1) * Height + y.
    const size_t counts = out.Position();
    out.Zeros(size_t(document.Height) * 3 * 2);
    for (int c = 1; c < 4; ++c)
        for (int y = 0; y < composite.Height(); ++y) {
            const uint8_t* pixel = composite.Row(y);
            for (size_t x = 0; x < samples.size(); ++x)
                samples[x] = pixel[x * 4 + size_t(kChannelBytes[c])];
            const size_t before = rows.size();
            PackBits(samples.data(), samples.size(), rows);
            out.PatchU16(counts + (size_t(c - 1) * document.Height + size_t(y)) * 2,
                         uint16_t(rows.size() - before));
        }
    out.Bytes(rows);
    return out.Take();
}

bool WriteLayeredPsd(const std::string& path, const SPsdWriteDocument& document,
                     std::string& error) {
    const std::vector<uint8_t> image = BuildLayeredPsd(document);
    try {
        CAtomicFile file;
        file.Open(path);
        file.Write(image.data(), image.size());
        file.Commit();
    } catch (const FileError& failure) {
        // The reason names the path on its own line before the description.
        error = failure.Path() + ":\n" + failure.Description();
        return false;
    }
    return true;
}

}  // namespace vx
