#include "graphics/gs_parser.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "foundation/bytes.h"
#include "graphics/segments.h"
#include "streams/coding_types.h"

namespace vx {

namespace {

constexpr uint8_t kOds = 0x15;
constexpr uint8_t kPcs = 0x16;
constexpr uint8_t kWds = 0x17;
constexpr uint8_t kIcs = 0x18;
constexpr uint8_t kEndSegment = 0x80;
constexpr uint8_t kEpochStartState = 2;

// Video descriptor (5) and composition descriptor (3) open both compositions; a PCS continues
// with palette_update_flag, palette_id and number_of_composition_objects. An ICS continues
// with its sequence descriptor (1) and interactive_composition_data_length (3); the first byte
// of the composition carries the stream model in bit 7.
constexpr size_t kCompositionHead = 8;
constexpr size_t kPcsHead = kCompositionHead + 3;
constexpr size_t kStreamModelAt = 12;
// An ODS: object_id (2), version (1), sequence descriptor (1; bit 7 first in sequence), then in
// the first fragment the data length (3), width (2) and height (2). A WDS: the number of windows,
// then 9 bytes each (id, x, y, width, height), at most two.
constexpr size_t kOdsSequenceAt = 3;
constexpr size_t kOdsSizeAt = 7;
constexpr size_t kBodyPeek = 1 + 2 * 9;

bool IsMagic(const uint8_t* p) {
    int a = std::toupper(p[0]);
    int b = std::toupper(p[1]);
    return (a == 'P' || a == 'I') && b == 'G';
}

// Sequential reads over the stream file through one block buffer; the position may be moved
// past the end of the file, where reads come back empty.
class BlockReader {
public:
    explicit BlockReader(CFile& file) : file_(file), buffer_(kBlock) {}

    uint64_t Position() const { return pos_; }
    void SetPosition(uint64_t pos) { pos_ = pos; }

    // Copies up to count bytes from the position on and moves past them; returns the count
    // copied, short at the end of the file.
    size_t Read(uint8_t* out, size_t count) {
        size_t done = 0;
        while (done < count) {
            if (pos_ < start_ || pos_ >= start_ + filled_) {
                if (!Fill())
                    break;
            }
            size_t at = size_t(pos_ - start_);
            size_t n = std::min(count - done, filled_ - at);
            std::copy_n(buffer_.data() + at, n, out + done);
            done += n;
            pos_ += n;
        }
        return done;
    }

private:
    static constexpr size_t kBlock = 256 * 1024;

    bool Fill() {
        file_.Seek(int64_t(pos_), CFile::begin);
        start_ = pos_;
        filled_ = file_.Read(buffer_.data(), buffer_.size());
        return filled_ > 0;
    }

    CFile& file_;
    std::vector<uint8_t> buffer_;
    uint64_t start_ = 0;
    size_t filled_ = 0;
    uint64_t pos_ = 0;
};

}  // namespace

bool CGsParser::Probe(CFile& file) {
    uint8_t magic[2];
    file.Seek(0, CFile::begin);
    return file.Read(magic, 2) == 2 && IsMagic(magic);
}

namespace {

// What the graphics decoder model needs of one segment, with its time stamps as the file holds
// them (90 kHz).
struct Segment {
    SIF_AU au;
    uint8_t type = 0;
    int64_t pts = 0;
    int64_t dts = 0;             // 0: the segment has none
    uint64_t pixels = 0;         // ODS (first fragment): the object; WDS: its windows
    uint64_t planePixels = 0;    // PCS, ICS: the video plane
    bool epochStart = false;     // PCS, ICS
    bool firstFragment = false;  // ODS
    int64_t Decode() const { return dts != 0 ? dts : pts; }
};

bool IsComposition(uint8_t type) {
    return type == kPcs || type == kIcs;
}

// The graphics decoder model's rates: PG decodes objects at 128 Mbit/s and fills the plane and
// its windows at 256 Mbit/s; IG at half those rates.
struct ModelRates {
    uint64_t decode;
    uint64_t plane;
};

ModelRates RatesOf(bool pg) {
    return pg ? ModelRates{128000000, 256000000} : ModelRates{64000000, 128000000};
}

uint64_t ObjectDecodeTicks(const std::vector<Segment>& ds, const ModelRates& rates) {
    uint64_t ticks = 0;
    for (const Segment& s : ds)
        if (s.type == kOds && s.firstFragment)
            ticks += PixelDuration(s.pixels, rates.decode);
    return ticks;
}

// A display set keeps its stamps when they describe a decoder that can work: decoding times
// (DTS, else PTS) never go back, from the end of the display set before on, and no segment is
// decoded after its PTS. A presentation composition shows all its objects at once: none may be
// decoded after it, and it leaves them the time they take to decode. An interactive one shows
// its first page at its PTS while the objects of the other pages and states may still decode
// (a menu of many pages takes seconds), so only the order counts there.
bool StampsConsistent(const std::vector<Segment>& ds, int64_t previous, const ModelRates& rates) {
    const Segment* composition = ds.front().type == kPcs ? &ds.front() : nullptr;
    int64_t last = previous;
    for (const Segment& s : ds) {
        if (s.Decode() < last || s.Decode() > s.pts)
            return false;
        if (composition != nullptr && s.pts > composition->pts)
            return false;
        last = s.Decode();
    }
    return composition == nullptr ||
           composition->pts - composition->Decode() >= int64_t(ObjectDecodeTicks(ds, rates));
}

// Stamps from the decoder model, for a display set presented at its composition's PTS: the
// plane (an epoch start) or the windows are cleared while the objects decode one after the
// other, then the windows are drawn; the display set decodes from DTS = PTS - that duration,
// but never before the display set ahead of it has been decoded.
void DeriveStamps(std::vector<Segment>& ds, int64_t previous, const ModelRates& rates) {
    Segment& composition = ds.front();
    uint64_t windowPixels = 0;
    for (const Segment& s : ds)
        if (s.type == kWds)
            windowPixels += s.pixels;
    const uint64_t draw = PixelDuration(windowPixels, rates.plane);
    const uint64_t clear =
        PixelDuration(composition.epochStart ? composition.planePixels : windowPixels, rates.plane);
    const uint64_t duration = std::max(clear, ObjectDecodeTicks(ds, rates)) + draw;
    const int64_t start = std::max(composition.pts - int64_t(duration), previous);
    composition.pts = std::max(composition.pts, start);
    composition.dts = start;
    int64_t t = start, objectStart = start;
    for (Segment& s : ds) {
        switch (s.type) {
            case kWds:
                s.dts = t;
                s.pts = std::max(t, composition.pts - int64_t(draw));
                break;
            case kOds:
                if (s.firstFragment) {
                    objectStart = t;
                    t += int64_t(PixelDuration(s.pixels, rates.decode));
                }
                s.dts = objectStart;
                s.pts = t;
                break;
            case kPcs:
            case kIcs:
                s.pts = composition.pts;
                s.dts = start;
                break;
            default:  // PDS, END: presentation time stamps only
                s.dts = 0;
                s.pts = t;
                break;
        }
    }
}

// Segments outside a display set (before the first composition) keep their stamps, moved
// forward where they would decode before the segment ahead of them.
void KeepInDecodeOrder(std::vector<Segment>& ds, int64_t previous) {
    for (Segment& s : ds) {
        if (s.Decode() < previous) {
            if (s.dts != 0)
                s.dts = previous;
            else
                s.pts = previous;
        }
        s.pts = std::max(s.pts, s.dts);
        previous = s.Decode();
    }
}

}  // namespace

// Graphics time stamps, as analysed: a display set's stamps are kept when consistent, else taken
// from the decoder model (see DeriveStamps); PG stamps, which conventionally start at 0, move by
// 131,070 ticks to the start every analysed stream shares.
int CGsParser::ParseStream(CFile& file, CSifWriter& sif, const ProgressCallback& progress) {
    uint8_t codingType = coding::kPg;
    bool icsSeen = false;
    uint8_t streamModel = 0;
    uint16_t width = 0, height = 0;
    uint8_t frameRate = 0, frameRateLowBits = 0;
    std::vector<Segment> displaySet;
    int64_t lastDecode = 0;

    auto flush = [&] {
        if (displaySet.empty())
            return;
        const bool pg = codingType == coding::kPg;
        const int64_t base = pg ? kStreamStartTicks : 0;
        for (Segment& s : displaySet) {
            s.pts += base;
            if (s.dts != 0)
                s.dts += base;
        }
        const ModelRates rates = RatesOf(pg);
        if (!IsComposition(displaySet.front().type))
            KeepInDecodeOrder(displaySet, lastDecode);
        else if (!StampsConsistent(displaySet, lastDecode, rates))
            DeriveStamps(displaySet, lastDecode, rates);
        for (const Segment& s : displaySet) {
            SIF_AU au = s.au;
            au.Pts = uint32_t(s.pts);
            au.Dts = uint32_t(s.dts);
            sif.AppendAu(au);
            lastDecode = std::max(lastDecode, s.Decode());
        }
        displaySet.clear();
    };

    const uint64_t length = file.GetLength();
    BlockReader in(file);
    uint64_t lastReported = 0;
    while (in.Position() != length) {
        const uint64_t unitStart = in.Position();
        if (progress.function && unitStart > lastReported + kProgressStep) {
            if (!progress.Percent(int(unitStart * 100 / length)))
                return kParseCancelled;
            lastReported = unitStart;
        }
        uint8_t head[13];
        if (in.Read(head, 2) < 2)
            return kParseCancelled;
        if (!IsMagic(head))
            return kUnknownFormat;
        if (in.Read(head + 2, 11) < 11)
            return kSyntaxIllegal;

        Segment segment;
        segment.type = head[10];
        segment.pts = ReadBE32(head + 2);
        segment.dts = ReadBE32(head + 6);
        const uint8_t type = segment.type;
        const uint16_t segmentLength = ReadBE16(head + 11);
        SIF_AU& au = segment.au;
        au.Offset = unitStart + kUnitHeaderSize;
        au.Size = uint32_t(segmentLength) + 3;
        au.Flags = type;

        const uint64_t bodyStart = in.Position();
        uint8_t body[kBodyPeek] = {};
        const size_t peek = std::min<size_t>(segmentLength, kBodyPeek);
        const size_t got = in.Read(body, peek);
        if (IsComposition(type)) {
            const bool firstIcs = type == kIcs && !icsSeen;
            size_t needed = type == kPcs ? kPcsHead : kCompositionHead;
            if (firstIcs)
                needed = kStreamModelAt + 1;
            if (segmentLength < needed)
                return kSyntaxIllegal;
            if (got < needed)
                return kParseCancelled;  // the segment runs past the end of the file
            width = ReadBE16(body);
            height = ReadBE16(body + 2);
            frameRate = body[4] >> 4;
            frameRateLowBits = body[4] & 0x0F;
            au.Flags |= uint32_t(body[7] >> 6) << 8;
            if (type == kPcs && body[10] == 0)
                au.Flags |= SIF_AU::kNoObjects;
            if (firstIcs) {
                icsSeen = true;
                streamModel = body[kStreamModelAt] >> 7;
            }
            segment.planePixels = uint64_t(width) * height;
            segment.epochStart = (body[7] >> 6) == kEpochStartState;
        } else if (type == kOds && got >= kOdsSizeAt + 4) {
            segment.firstFragment = (body[kOdsSequenceAt] & 0x80) != 0;
            segment.pixels =
                uint64_t(ReadBE16(body + kOdsSizeAt)) * ReadBE16(body + kOdsSizeAt + 2);
        } else if (type == kWds && got >= 1) {
            for (size_t w = 0; w < body[0] && 1 + 9 * (w + 1) <= got; ++w)
                segment.pixels +=
                    uint64_t(ReadBE16(body + 1 + 9 * w + 5)) * ReadBE16(body + 1 + 9 * w + 7);
        }
        in.SetPosition(bodyStart + segmentLength);
        if (IsComposition(type))
            flush();
        if (type == kIcs)
            codingType = coding::kIg;
        displaySet.push_back(segment);
        if (type == kEndSegment)
            flush();
    }
    flush();

    sif.Header().StreamCodingType = codingType;
    if (auto* record = dynamic_cast<SGsSif*>(sif.Data())) {
        record->CodingType = codingType;
        record->Width = width;
        record->Height = height;
        record->FrameRate = frameRate;
        record->FrameRateLowBits = frameRateLowBits;
        record->StreamModel = codingType == coding::kIg ? streamModel : 0;
    }
    return kParseOk;
}

}  // namespace vx
