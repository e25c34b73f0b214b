#include "streams/lpcm_parser.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "foundation/bytes.h"
#include "streams/coding_types.h"

namespace vx {

namespace {

constexpr uint64_t kFirstChunkAt = 12;  // behind "RIFF", the length and "WAVE"
// The WAVEFORMATEX fields before cbSize; cbSize; the 22-byte extensible extension.
constexpr uint32_t kFormatFieldsSize = 16;
constexpr uint32_t kExtensibleSize = kFormatFieldsSize + 2 + PCM_WAVE_FORMAT::kExtensionSize;
// The ds64 chunk: RIFF size, data size, sample count (8 bytes each), table length (4).
constexpr uint32_t kDs64Size = 28;
// An RF64 chunk length that stands for the 64-bit size of the ds64 chunk.
constexpr uint32_t kLengthInDs64 = 0xFFFFFFFF;

bool ReadAt(CFile& file, uint64_t offset, uint8_t* out, size_t count) {
    file.Seek(int64_t(offset), CFile::begin);
    return file.Read(out, count) == count;
}

uint64_t ReadLE64(const uint8_t* p) {
    return uint64_t(ReadLE32(p)) | uint64_t(ReadLE32(p + 4)) << 32;
}

// The body of a "fmt " chunk of length bytes (at most kExtensibleSize of them read).
int ParseFormat(const uint8_t* f, uint32_t length, PCM_WAVE_FORMAT& format) {
    if (length < kFormatFieldsSize)
        return kUnknownFormat;
    format = PCM_WAVE_FORMAT{};
    format.FormatTag = ReadLE16(f);
    format.Channels = ReadLE16(f + 2);
    format.SamplesPerSec = ReadLE32(f + 4);
    format.AvgBytesPerSec = ReadLE32(f + 8);
    format.BlockAlign = ReadLE16(f + 12);
    format.BitsPerSample = ReadLE16(f + 14);
    if (format.IsExtensible()) {
        if (length < kFormatFieldsSize + 2)
            return kUnknownFormat;
        format.ExtensionSize = ReadLE16(f + 16);
        // The extension must be complete inside the chunk; bytes beyond its 22 are skipped.
        if (format.ExtensionSize < PCM_WAVE_FORMAT::kExtensionSize || length < kExtensibleSize)
            return kUnknownFormat;
        format.ValidBitsPerSample = ReadLE16(f + 18);
        format.ChannelMask = ReadLE32(f + 20);
        std::memcpy(format.SubFormat.data(), f + 24, format.SubFormat.size());
        if (format.ValidBitsPerSample > format.BitsPerSample ||
            format.SubFormat != PCM_WAVE_FORMAT::kSubFormatPcm)
            return kUnknownFormat;
    }
    return kParseOk;
}

}  // namespace

int ReadWavLayout(CFile& file, WavLayout& layout) {
    const uint64_t fileSize = file.GetLength();
    uint8_t head[kFirstChunkAt];
    if (fileSize < kFirstChunkAt + 8 || !ReadAt(file, 0, head, sizeof head) ||
        std::memcmp(head + 8, "WAVE", 4) != 0)
        return kUnknownFormat;
    const bool rf64 = std::memcmp(head, "RF64", 4) == 0;
    if (!rf64 && std::memcmp(head, "RIFF", 4) != 0)
        return kUnknownFormat;

    layout = WavLayout{};
    std::optional<uint64_t> ds64DataSize;
    uint64_t position = kFirstChunkAt;
    while (position <= fileSize - 8) {
        uint8_t chunk[8];
        if (!ReadAt(file, position, chunk, sizeof chunk))
            return kReadFileError;
        const uint32_t length = ReadLE32(chunk + 4);
        const uint64_t body = position + 8;
        if (rf64 && std::memcmp(chunk, "ds64", 4) == 0) {
            uint8_t sizes[kDs64Size];
            if (length < kDs64Size || !ReadAt(file, body, sizes, sizeof sizes))
                return kUnknownFormat;
            ds64DataSize = ReadLE64(sizes + 8);
        } else if (std::memcmp(chunk, "fmt ", 4) == 0) {
            uint8_t f[kExtensibleSize] = {};
            if (length > fileSize - body || !ReadAt(file, body, f, std::min<size_t>(length, sizeof f)))
                return kUnknownFormat;
            if (int result = ParseFormat(f, length, layout.Format); result != kParseOk)
                return result;
            layout.HasFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!layout.HasFormat)
                return kUnknownFormat;
            const uint64_t declared =
                rf64 && length == kLengthInDs64 && ds64DataSize ? *ds64DataSize : length;
            layout.DataOffset = body;
            layout.DataLength = std::min<uint64_t>(declared, fileSize - body);
            return kParseOk;
        }
        position = body + length + (length & 1);
    }
    return layout.HasFormat ? kReadFileError : kUnknownFormat;
}

bool CLPCMParser::Probe(CFile& file) {
    if (file.GetLength() <= 43)
        return false;
    uint8_t head[kFirstChunkAt];
    if (!ReadAt(file, 0, head, sizeof head))
        return false;
    return (std::memcmp(head, "RIFF", 4) == 0 || std::memcmp(head, "RF64", 4) == 0) &&
           std::memcmp(head + 8, "WAVE", 4) == 0;
}

int CLPCMParser::ParseStream(CFile& file, CSifWriter& sif, const ProgressCallback&) {
    auto* record = dynamic_cast<CLpcmSif*>(sif.Data());
    if (record == nullptr)
        return kUnknownFormat;
    record->Clear();
    WavLayout layout;
    const int layoutResult = ReadWavLayout(file, layout);
    if (!layout.HasFormat)
        return layoutResult;
    // A format the disc cannot carry is the first thing to tell, even without samples.
    record->Format = layout.Format;
    if (int result = record->Validate(); result != kParseOk)
        return result;
    if (layoutResult != kParseOk)
        return layoutResult;

    SIF_HEADER& header = sif.Header();
    header.StreamCodingType = coding::kLpcm;
    header.AuDuration = 5.0;
    header.BitRate = record->Format.AvgBytesPerSec * 8;

    const uint64_t dataOffset = layout.DataOffset, dataLength = layout.DataLength;
    if (dataOffset > UINT32_MAX)
        return kReadFileError;  // beyond what the stream information header can address
    header.FirstAuOffset = uint32_t(dataOffset);
    header.DataLength = dataLength;
    header.NumberOfAus = uint32_t(dataLength / record->Format.AuSize());
    // Without one whole AU there is nothing to multiplex, and a stream information file
    // without AUs would never be taken as valid.
    if (header.NumberOfAus == 0)
        return kReadFileError;
    return kParseOk;
}

}  // namespace vx
