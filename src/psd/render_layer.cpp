/*
 * Turns one layer record of a parsed PSD into a bitmap. DecodeChannel checks a channel's rectangle
 * against what its compressed size could produce, unpacks raw, PackBits or zlib data and scales
 * each sample to one byte; RenderLayer decodes the colour channels the colour mode needs plus
 * transparency and converts them to pixels; RenderLayerAsShown multiplies that alpha by layer
 * opacity and pixel mask. Channel bytes are read straight from the document's file data at each
 * channel's offset.
 */
#include "psd/render_layer.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "foundation/bytes.h"

namespace vx {
namespace {

// PackBits cannot expand a byte pair beyond 128 samples, and deflate beyond 1032 bytes per byte:
// a rectangle larger than its data could fill is damage, found before anything is reserved.
constexpr uint64_t kPackBitsMaxGain = 64;
// 64 is 128 output bytes from a two-byte run.
constexpr uint64_t kDeflateMaxGain = 1032;

// Always false, so callers write return Fail(...); reason may be null.
bool Fail(std::string* reason, const std::string& text) {
    if (reason)
        *reason = text;
    return false;
}

// One-bit rows pack eight pixels per byte, rounded up: width 10 gives 2 bytes; at 16 bits it gives
// 20.
size_t RowBytes(int depth, uint64_t width) {
    return depth == 1 ? size_t((width + 7) / 8) : size_t(width) * size_t(depth / 8);
}

// One PackBits row into out (exactly out.size() bytes; the rest 0 when the data run out).
void UnpackBitsRow(const uint8_t* in, size_t size, uint8_t* out, size_t width) {
    size_t i = 0, o = 0;
    while (i < size && o < width) {
        uint8_t n = in[i++];
        if (n < 128) {
            size_t count = std::min<size_t>(size_t(n) + 1, size - i);
            count = std::min(count, width - o);
            std::memcpy(out + o, in + i, count);
            i += size_t(n) + 1;
            o += count;
        } else if (n > 128) {
            if (i >= size)
                break;
            size_t count = std::min<size_t>(257 - n, width - o);
            std::memset(out + o, in[i++], count);
            o += count;
        }
    }
    std::memset(out + o, 0, width - o);
}

// out must already have the expected size. One Z_FINISH call inflates it all; Z_BUF_ERROR is
// accepted because a stream longer than out stops there, and success needs out filled exactly.
bool Inflate(const uint8_t* in, size_t size, std::vector<uint8_t>& out) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return false;
    z.next_in = const_cast<uint8_t*>(in);
    z.avail_in = uInt(std::min<size_t>(size, UINT32_MAX));
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    int rc = inflate(&z, Z_FINISH);
    size_t produced = out.size() - z.avail_out;
    inflateEnd(&z);
    // A stream that ends early or holds more than the rows leaves the channel damaged.
    return (rc == Z_STREAM_END || rc == Z_BUF_ERROR) && produced == out.size();
}

// Undoes the row prediction of ZIP-with-prediction data in place.
void UndoPrediction(std::vector<uint8_t>& data, int depth, size_t width, size_t rows) {
    size_t rowBytes = RowBytes(depth, width);
    std::vector<uint8_t> planar(depth == 32 ? rowBytes : 0);
    for (size_t y = 0; y < rows; ++y) {
        uint8_t* row = data.data() + y * rowBytes;
        if (depth == 16) {
            for (size_t x = 1; x < width; ++x)
                WriteBE16(row + 2 * x, uint16_t(ReadBE16(row + 2 * x) + ReadBE16(row + 2 * x - 2)));
        } else {
            for (size_t x = 1; x < rowBytes; ++x)
                row[x] = uint8_t(row[x] + row[x - 1]);
        }
        if (depth == 32) {
            // The row holds the four byte planes of its samples one after the other.
            std::memcpy(planar.data(), row, rowBytes);
            for (size_t x = 0; x < width; ++x)
                for (size_t b = 0; b < 4; ++b)
                    row[4 * x + b] = planar[b * width + x];
        }
    }
}

// Samples of a row at the document's depth to one byte per pixel.
void ScaleRow(const uint8_t* in, int depth, size_t width, uint8_t* out) {
    switch (depth) {
        case 1:
            for (size_t x = 0; x < width; ++x)
                out[x] = (in[x / 8] & (0x80 >> (x % 8))) ? 0 : 255;
            break;
        case 8:
            std::memcpy(out, in, width);
            break;
        case 16:
            for (size_t x = 0; x < width; ++x)
                out[x] = uint8_t(uint32_t(ReadBE16(in + 2 * x)) * 255 / 65535);
            break;
        case 32:
            for (size_t x = 0; x < width; ++x) {
                uint32_t bits = ReadBE32(in + 4 * x);
                float f;
                std::memcpy(&f, &bits, 4);
                if (!(f > 0.0f))  // also NaN
                    f = 0.0f;
                out[x] = uint8_t(std::min(f, 1.0f) * 255.0f);
            }
            break;
    }
}

}  // namespace

// Channel -2 uses the mask's rectangle, -3 its real rectangle, all others the layer's.
SPsdRect ChannelRect(const CLayerInfo& layer, const CChannelData& channel) {
    if (channel.Id == -2)
        return layer.Mask.Rect;
    if (channel.Id == -3)
        return layer.Mask.RealRect;
    return layer.Rect;
}

bool DecodeChannel(const CPsdDocument& doc, const CLayerInfo& layer, const CChannelData& channel,
                   std::vector<uint8_t>& plane, std::string* reason) {
    const SPsdRect rect = ChannelRect(layer, channel);
    // An empty rectangle succeeds with an empty plane, even when the channel has data.
    if (rect.IsEmpty()) {
        plane.clear();
        return true;
    }
    if (channel.Length == 0)
        return Fail(reason, "channel " + std::to_string(channel.Id) + " has no data");
    const uint64_t width = uint64_t(rect.Width()), height = uint64_t(rect.Height());
    const int depth = doc.Depth;
    const uint64_t rowBytes = depth == 1 ? (width + 7) / 8 : width * uint64_t(depth / 8);
    const uint64_t total = rowBytes * height;
    const uint8_t* data = doc.FileData().data() + channel.Offset;
    const size_t size = channel.Size;

    // PackBits first spends 2 bytes per row on counts: height 10 and size 120 allow at most (120 -
    // 20) * 64 = 6400 bytes. The plane is also capped at 2^28 pixels.
    uint64_t most = 0;  // the most bytes of rows the data could give
    switch (channel.Compression) {
        case psdRaw: most = size; break;
        case psdPackBits: most = size > 2 * height ? (size - 2 * height) * kPackBitsMaxGain : 0; break;
        default: most = uint64_t(size) * kDeflateMaxGain + 64; break;
    }
    if (total > most || width * height > (uint64_t(1) << 28))
        return Fail(reason, "channel " + std::to_string(channel.Id) +
                                " holds too few bytes for its rectangle");

    // Zero-filled so rows the data leave short stay 0.
    plane.assign(size_t(width * height), 0);
    std::vector<uint8_t> rows;
    auto scaleAll = [&](const uint8_t* raw) {
        for (uint64_t y = 0; y < height; ++y)
            ScaleRow(raw + y * rowBytes, depth, size_t(width), plane.data() + y * width);
    };
    switch (channel.Compression) {
        case psdRaw:
            scaleAll(data);
            return true;
        case psdPackBits: {
            // 16-bit byte counts, one per row, then the packed rows.
            uint64_t offset = 2 * height;
            std::vector<uint8_t> row(static_cast<size_t>(rowBytes));
            for (uint64_t y = 0; y < height; ++y) {
                uint64_t count = ReadBE16(data + 2 * y);
                // Counts are big-endian; a row whose count reaches past the channel fails the
                // whole channel.
                if (offset + count > size)
                    return Fail(reason, "a PackBits row runs past channel " +
                                            std::to_string(channel.Id) + "'s data");
                UnpackBitsRow(data + offset, size_t(count), row.data(), row.size());
                offset += count;
                ScaleRow(row.data(), depth, size_t(width), plane.data() + y * width);
            }
            return true;
        }
        case psdZip:
        case psdZipPrediction:
            // Inflate succeeds only when it yields exactly these total bytes.
            rows.resize(size_t(total));
            if (!Inflate(data, size, rows))
                return Fail(reason, "channel " + std::to_string(channel.Id) + " does not inflate");
            if (channel.Compression == psdZipPrediction && depth != 1)
                UndoPrediction(rows, depth, size_t(width), size_t(height));
            scaleAll(rows.data());
            return true;
    }
    return Fail(reason, "unknown compression");
}

// L runs 0 to 100, a and b about -128 to 127; the result is opaque ARGB. L = 100 with a = b = 0
// gives XYZ equal to the reference white and RGB 1, 1, 1, that is 255, 255, 255. Each component
// gets the sRGB transfer curve and is clamped before rounding.
uint32_t LabToRgb(double L, double a, double b) {
    double fy = (L + 16.0) / 116.0, fx = fy + a / 500.0, fz = fy - b / 200.0;
    auto inverse = [](double t) {
        double t3 = t * t * t;
        return t3 > 0.008856 ? t3 : (t - 16.0 / 116.0) / 7.787;
    };
    double X = 0.95047 * inverse(fx), Y = 1.0 * inverse(fy), Z = 1.08883 * inverse(fz);
    double rgb[3] = {X * 3.2406 + Y * -1.5372 + Z * -0.4986,
                     X * -0.9689 + Y * 1.8758 + Z * 0.0415,
                     X * 0.0557 + Y * -0.2040 + Z * 1.0570};
    uint8_t out[3];
    for (int i = 0; i < 3; ++i) {
        double c = rgb[i];
        c = c > 0.0031308 ? 1.055 * std::pow(c, 1.0 / 2.4) - 0.055 : 12.92 * c;
        out[i] = uint8_t(std::lround(std::clamp(c, 0.0, 1.0) * 255.0));
    }
    return MakeArgb(255, out[0], out[1], out[2]);
}

std::unique_ptr<CBitmap> RenderLayer(const CPsdDocument& doc, const CLayerInfo& layer,
                                     std::string* reason) {
    if (layer.Rect.IsEmpty()) {
        Fail(reason, "the layer is empty");
        return nullptr;
    }
    // RGB and Lab need three colour channels, CMYK and multichannel four when channel 3 exists
    // (else three), every other mode one.
    int colourCount = 1;
    switch (doc.ColorMode) {
        case psdRgb:
        case psdLab: colourCount = 3; break;
        case psdCmyk:
        case psdMultichannel: colourCount = layer.FindChannel(3) ? 4 : 3; break;
        default: colourCount = 1; break;
    }
    std::vector<uint8_t> planes[4], alpha;
    for (int c = 0; c < colourCount; ++c) {
        const CChannelData* channel = layer.FindChannel(c);
        if (!channel) {
            Fail(reason, "the layer has no channel " + std::to_string(c));
            return nullptr;
        }
        if (!DecodeChannel(doc, layer, *channel, planes[c], reason))
            return nullptr;
    }
    // Transparency is optional; without it the bitmap has 24-bit pixels.
    const CChannelData* transparency = layer.FindChannel(-1);
    if (transparency && !DecodeChannel(doc, layer, *transparency, alpha, reason))
        return nullptr;

    auto bitmap = std::make_unique<CBitmap>();
    const int width = int(layer.Rect.Width()), height = int(layer.Rect.Height());
    if (!bitmap->Create(width, height, transparency ? PixelFormat::kArgb32 : PixelFormat::kRgb24)) {
        Fail(reason, "the layer is too large");
        return nullptr;
    }
    const int bytes = transparency ? 4 : 3;
    // The indexed palette is 256 reds, then 256 greens, then 256 blues.
    const uint8_t* table = doc.ColorModeData.data();
    for (int y = 0; y < height; ++y) {
        uint8_t* out = bitmap->Row(y);
        for (int x = 0; x < width; ++x, out += bytes) {
            const size_t i = size_t(y) * size_t(width) + size_t(x);
            uint8_t r = 0, g = 0, b = 0;
            switch (doc.ColorMode) {
                case psdRgb:
                    r = planes[0][i], g = planes[1][i], b = planes[2][i];
                    break;
                case psdIndexed: {
                    uint8_t index = planes[0][i];
                    r = table[index], g = table[index + 256], b = table[index + 512];
                    break;
                }
                case psdCmyk:
                case psdMultichannel: {
                    // The first three channels are scaled by the fourth (255 when absent): 200
                    // with 128 gives 100.
                    uint32_t k = colourCount == 4 ? planes[3][i] : 255;
                    r = uint8_t(planes[0][i] * k / 255);
                    g = uint8_t(planes[1][i] * k / 255);
                    b = uint8_t(planes[2][i] * k / 255);
                    break;
                }
                case psdLab: {
                    // The L byte 255 maps to 100, and a and b bytes of 128 map to 0.
                    uint32_t rgb = LabToRgb(planes[0][i] * 100.0 / 255.0, planes[1][i] - 128.0,
                                            planes[2][i] - 128.0);
                    r = uint8_t(rgb >> 16), g = uint8_t(rgb >> 8), b = uint8_t(rgb);
                    break;
                }
                default:  // greyscale, duotone, bitmap
                    r = g = b = planes[0][i];
                    break;
            }
            // Bytes go in memory as blue, green, red, then alpha.
            out[0] = b, out[1] = g, out[2] = r;
            if (transparency)
                out[3] = alpha[i];
        }
    }
    return bitmap;
}

std::unique_ptr<CBitmap> RenderLayerAsShown(const CPsdDocument& doc, const CLayerInfo& layer,
                                            std::string* reason) {
    std::unique_ptr<CBitmap> pixels = RenderLayer(doc, layer, reason);
    if (!pixels)
        return nullptr;
    const CChannelData* maskChannel = layer.FindChannel(-2);
    const SPsdRect& maskRect = layer.Mask.Rect;
    std::vector<uint8_t> mask;
    // The mask is used only when channel -2 has data, the mask record is 20 or 36 bytes long and
    // bit 0x02 of its flags is clear.
    const bool masked = maskChannel && (layer.Mask.Length == 20 || layer.Mask.Length == 36) &&
                        !(layer.Mask.Flags & 0x02) && maskChannel->Length > 0;
    if (masked && !DecodeChannel(doc, layer, *maskChannel, mask, reason))
        return nullptr;
    auto shown = std::make_unique<CBitmap>();
    shown->Create(pixels->Width(), pixels->Height(), PixelFormat::kArgb32);
    for (int y = 0; y < pixels->Height(); ++y) {
        const int docY = layer.Rect.Top + y;
        // Mask coordinates are document coordinates; pixels outside the mask rectangle take its
        // default colour.
        const bool maskRow = masked && docY >= maskRect.Top && docY < maskRect.Bottom;
        for (int x = 0; x < pixels->Width(); ++x) {
            const uint32_t argb = pixels->ArgbAt(x, y);
            uint32_t m = 255;
            if (masked) {
                const int docX = layer.Rect.Left + x;
                m = maskRow && docX >= maskRect.Left && docX < maskRect.Right
                        ? mask[size_t(docY - maskRect.Top) * size_t(maskRect.Width()) +
                               size_t(docX - maskRect.Left)]
                        : layer.Mask.DefaultColor;
            }
            // Rounded product over 255 * 255: alpha 255, opacity 128 and mask 255 give (8323200 +
            // 32512) / 65025 = 128.
            const uint32_t alpha = ((argb >> 24) * layer.Opacity * m + 255 * 255 / 2) / (255 * 255);
            shown->SetArgb(x, y, (argb & 0x00FFFFFFu) | (alpha << 24));
        }
    }
    return shown;
}

}  // namespace vx
