#pragma once
// A layered Photoshop document (PSD, version 1) as the menu import reads it. All numbers are
// big-endian.
//
//   header        "8BPS", version 1, 6 reserved, channels 16, height 32, width 32, depth 16
//                 (1, 8, 16, 32 bits per sample), colour mode 16
//   colour data   length 32, data: the 768-byte colour table of indexed documents
//                 (256 reds, 256 greens, 256 blues), the duotone data, else nothing
//   resources     length 32, blocks "8BIM" id 16, name (length byte + text, padded to even),
//                 size 32, data padded to even
//   layers+masks  length 32, then
//     layer info  length 32, layer count (signed 16: negative says the merged image's first
//                 alpha channel is its transparency), layer records, then per layer and per
//                 channel in record order: compression 16 and the channel's data
//     global mask length 32, data
//     extra       blocks "8BIM"/"8B64", key, length 32, data; 16 and 32-bit documents keep their
//                 layer info in the block 'Lr16' or 'Lr32' instead of above
//   merged image  the rest of the file (read, not used)
//
// A layer record: top, left, bottom, right 32 each; channel count 16, per channel id (signed 16:
// 0.. colour channels, -1 transparency, -2 user mask, -3 real user mask) and data length 32
// (compression field included); "8BIM"; blend mode key; opacity, clipping, flags (bit 1 set:
// hidden), filler; extra length 32 and the extra data: mask data (length 32 + data), blending
// ranges (length 32 + data), the name (length byte + 8-bit text, padded to a multiple of 4),
// then additional information blocks ("8BIM" or "8B64", key, length 32, data) such as 'luni'
// (the name in UTF-16), 'lsct'/'lsdk' (section divider: 1 open group, 2 closed group,
// 3 end of a group) and 'iOpa' (fill opacity, one byte).
//
// Channel data: 0 raw rows; 1 PackBits, a table of 16-bit byte counts (one per row) and the
// packed rows; 2 ZIP (zlib) of the raw rows; 3 ZIP of rows whose samples are stored as
// differences from their left neighbour (32-bit rows also split into their four byte planes).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vx {

enum PsdColorMode : uint16_t {
    psdBitmap = 0,
    psdGrayscale = 1,
    psdIndexed = 2,
    psdRgb = 3,
    psdCmyk = 4,
    psdMultichannel = 7,
    psdDuotone = 8,
    psdLab = 9,
};

enum PsdCompression : uint16_t { psdRaw = 0, psdPackBits = 1, psdZip = 2, psdZipPrediction = 3 };

enum PsdSectionDivider : uint32_t {
    psdLayer = 0,
    psdOpenGroup = 1,
    psdClosedGroup = 2,
    psdGroupEnd = 3,
};

struct CImageResource {
    std::string Signature;  // "8BIM" (a few writers use others)
    uint16_t Id = 0;
    std::string Name;
    std::vector<uint8_t> Data;
};

struct CImageResourceSet {
    std::vector<CImageResource> Resources;
};

struct SPsdRect {
    int32_t Top = 0, Left = 0, Bottom = 0, Right = 0;
    int64_t Width() const { return int64_t(Right) - Left; }
    int64_t Height() const { return int64_t(Bottom) - Top; }
    bool IsEmpty() const { return Width() <= 0 || Height() <= 0; }
};

// One channel of a layer: where its bytes lie in the document's file image, decoded on demand.
struct CChannelData {
    int16_t Id = 0;
    uint32_t Length = 0;       // as the record says, compression field included
    uint16_t Compression = 0;  // PsdCompression
    size_t Offset = 0;         // the data after the compression field
    size_t Size = 0;           // Length - 2, or 0 for a channel without data
};

struct SLayerMask {
    uint32_t Length = 0;  // 0, 20 or 36 are understood; other lengths are skipped
    SPsdRect Rect;
    uint8_t DefaultColor = 0;
    uint8_t Flags = 0;
    uint8_t RealFlags = 0;
    uint8_t RealBackground = 0;
    SPsdRect RealRect;
};

struct SAdditionalInfo {
    std::string Signature;  // "8BIM" or "8B64"
    std::string Key;
    size_t Offset = 0;  // in the document's file image
    size_t Size = 0;
};

struct CLayerInfo {
    SPsdRect Rect;
    std::vector<CChannelData> Channels;
    std::string BlendModeKey;
    uint8_t Opacity = 255;
    uint8_t Clipping = 0;
    uint8_t Flags = 0;  // bit 0 transparency protected, bit 1 hidden
    SLayerMask Mask;
    std::vector<uint32_t> BlendingRanges;
    std::string PascalName;   // the record's 8-bit name, as stored
    std::string UnicodeName;  // 'luni' in UTF-8, empty when absent
    bool HasUnicodeName = false;
    uint32_t SectionDivider = psdLayer;
    uint8_t FillOpacity = 255;  // 'iOpa'
    std::vector<SAdditionalInfo> AdditionalInfo;

    bool IsHidden() const { return (Flags & 0x02) != 0; }
    // The Unicode name when the layer has one, else the 8-bit name.
    const std::string& Name() const { return HasUnicodeName ? UnicodeName : PascalName; }
    const CChannelData* FindChannel(int id) const;
};

struct CLayerSet {
    std::vector<CLayerInfo> Layers;  // file order: the bottom of the stack first
    bool MergedAlpha = false;        // the layer count was negative
};

class CPsdDocument {
public:
    static constexpr int kMaxSide = 30000;

    uint16_t Version = 1;
    uint16_t Channels = 0;
    uint32_t Height = 0;
    uint32_t Width = 0;
    uint16_t Depth = 8;
    uint16_t ColorMode = psdRgb;
    std::vector<uint8_t> ColorModeData;
    CImageResourceSet ImageResources;
    CLayerSet LayerSet;
    size_t MergedImageOffset = 0;
    size_t MergedImageSize = 0;

    // The file image the channels and blocks point into.
    const std::vector<uint8_t>& FileData() const { return file_; }

    // Reads a document from a file image (taken over). False with a reason when the image is
    // not a PSD this reader understands or a length runs past what holds it.
    bool Parse(std::vector<uint8_t> file, std::string* reason = nullptr);

private:
    std::vector<uint8_t> file_;
};

// The text shown for any file that is not a PSD we can read.
inline constexpr const char* kWrongPsdText = "Wrong or unsupported PSD file! ";

// Reads the file. An open or read failure shows the system's description of it; a format
// failure shows "<path>:\nWrong or unsupported PSD file! ". Null after either.
std::unique_ptr<CPsdDocument> LoadPsd(const std::string& path);

}  // namespace vx
