/*
 * Analyses a TrueHD or MLP file into the AU table of its stream information file. ParseStream
 * walks the file AU by AU with a bit reader of its own, reading each 4-byte header and any major
 * sync behind it, and appends one SIF_AU per complete AU to the CSifWriter. The first major sync
 * fixes the format sync, the rate code and, for TrueHD, the channel arrangements in the CTrueHdSif
 * record; later ones must agree with it. The parse fills coding type, AU duration and bit rate
 * into the writer's header and leaves finishing the file to its caller.
 */
#include "streams/truehd_parser.h"

#include <algorithm>

#include "foundation/bit_reader.h"
#include "foundation/bytes.h"
#include "streams/coding_types.h"

namespace vx {

namespace {

constexpr size_t kAuHeaderSize = 4;
constexpr size_t kMajorSyncSize = 8;  // format sync and format information

// Reads whole bytes through the bit reader. Returns false on a short read, with out only partly
// filled.
bool ReadBytes(CBitReader& reader, uint8_t* out, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        uint32_t value = 0;
        if (!reader.ReadBits(8, value))
            return false;
        out[i] = uint8_t(value);
    }
    return true;
}

}  // namespace

std::unique_ptr<CSifData> CTrueHdParser::CreateSifData() const {
    return std::make_unique<CTrueHdSif>();
}

bool CTrueHdParser::Probe(CFile& file) {
    uint8_t head[kAuHeaderSize + kMajorSyncSize];
    if (file.Read(head, sizeof head) != sizeof head)
        return false;
    // The sync lies behind the 4-byte AU header and is read from the file's current position; a
    // file shorter than 12 bytes fails.
    const uint32_t sync = ReadBE32(head + kAuHeaderSize);
    return sync == kTrueHdSync || sync == kMlpSync;
}

int CTrueHdParser::ParseStream(CFile& file, CSifWriter& sif, const ProgressCallback& progress) {
    auto* record = dynamic_cast<CTrueHdSif*>(sif.Data());
    if (record == nullptr)
        return kUnknownFormat;
    record->Clear();
    const uint64_t fileSize = file.GetLength();
    CBitReader reader;
    if (!reader.Open(file.GetFilePath()))
        return kOpenFileError;

    SIF_HEADER& header = sif.Header();
    header.StreamCodingType = coding::kTrueHd;
    header.AuDuration = 1000.0 / 1200.0;
    header.FirstAuOffset = 0;

    uint64_t position = 0;
    uint64_t nextReport = kProgressStep;
    uint32_t count = 0;
    bool haveFormat = false;
    // fileSize >= 4 is tested first so that fileSize - 4 cannot wrap.
    while (fileSize >= kAuHeaderSize && position <= fileSize - kAuHeaderSize) {
        uint8_t h[kAuHeaderSize + kMajorSyncSize];
        if (!ReadBytes(reader, h, kAuHeaderSize))
            return kReadFileError;
        // Example: header bytes 0x?0 0x50 give 80 words, so the AU is 160 bytes.
        const uint32_t size = uint32_t((h[0] & 0x0F) << 8 | h[1]) * 2;
        // A length below 2 words would not advance position and is rejected.
        if (size < kAuHeaderSize)
            return kSyntaxIllegal;
        if (size > fileSize - position)
            break;  // the last AU is cut short: it is not part of the stream
        SIF_AU au;
        au.Size = size;
        au.Offset = position;
        // Example: AU 2 gets DTS and PTS 2 x 75 + 131,070 = 131,220.
        au.Pts = au.Dts = uint32_t(uint64_t(count) * kTicksPerAu + kStreamStartTicks);
        size_t read = kAuHeaderSize;
        if (size >= kAuHeaderSize + kMajorSyncSize) {
            if (!ReadBytes(reader, h + kAuHeaderSize, kMajorSyncSize))
                return kReadFileError;
            read += kMajorSyncSize;
            const uint32_t sync = ReadBE32(h + kAuHeaderSize);
            if (sync == kTrueHdSync || sync == kMlpSync) {
                const uint32_t format = ReadBE32(h + kAuHeaderSize + 4);
                const uint8_t rate = uint8_t(format >> 28);
                if (!haveFormat) {
                    record->FormatSync = sync;
                    record->RateCode = rate;
                    if (sync == kTrueHdSync) {
                        record->Arrangement6 = uint8_t((format >> 15) & 0x1F);
                        record->Arrangement8 = uint16_t(format & 0x1FFF);
                    }
                    haveFormat = true;
                    // The format is stored before the rate test. Codes 8-10 of the 44.1 kHz family
                    // fail here.
                    if (rate > 2)
                        return kWrongSampleRate;
                } else if (sync != record->FormatSync) {
                    return kSyntaxIllegal;
                } else if (rate != record->RateCode) {
                    return kWrongSampleRate;
                }
                au.Flags = SIF_AU::kRandomAccess;
            }
        }
        if (!haveFormat)
            return kSyntaxIllegal;  // the stream must start at a major sync
        sif.AppendAu(au);
        ++count;
        position += size;
        // A skip that reaches exactly the end of the file may report failure; that is only an
        // error while bytes remain.
        if (!reader.SkipBits(int64_t(size - read) * 8) && position < fileSize)
            return kReadFileError;
        if (position >= nextReport) {
            while (nextReport <= position) nextReport += kProgressStep;
            if (!progress.Percent(int(position * 100 / fileSize)))
                return kParseCancelled;
        }
    }
    // Without a whole AU the result is 6. Otherwise the bit rate averages the bytes per AU at
    // 1,200 AUs a second: 160-byte AUs give 160 x 8 x 1,200 = 1,536,000 bit/s, capped at
    // UINT32_MAX.
    if (count == 0)
        return kReadFileError;
    // AppendAu counted the AUs and their bytes.
    header.BitRate = uint32_t(std::min<uint64_t>(
        UINT32_MAX, header.DataLength * 8 * 1200 / std::max<uint64_t>(1, header.NumberOfAus)));
    return kParseOk;
}

}  // namespace vx
