/*
 * Reads and writes a clip information file: a 40-byte header of type, version and five block start
 * addresses, then clip info, sequence info, program info, CPI (the EP map), clip mark and optional
 * extension data. Parse reads each length-prefixed block through Block; any ByteReader failure
 * throws ParseError, which Parse turns into a return of 0. The bytes found between blocks go into
 * Gaps, and Build writes them back in the same places. Build writes the blocks in the same order,
 * patches every length and start address afterwards, and stores the counts and lengths it wrote
 * back into the records. Tool identification rides in the clip info's reserved area and is
 * recognised on read only when rebuilding it gives exactly the same bytes.
 */
#include "bdmv/clpi.h"

#include <algorithm>
#include <cstring>

namespace vx {

namespace {

// Opens the reserved area when it carries tool identification; ParseToolArea rejects any area that
// does not start with these four bytes.
constexpr char kToolMagic[4] = {'C', 'R', 'V', 'N'};
// Counts and lengths stored in one byte; the builders clamp to this and drop whatever lies beyond
// it, then store the clamped count back.
constexpr size_t kMaxCount8 = 255;  // counts written in one byte
// Sizes of fixed records, used with Need before a counted loop so that a count larger than the
// data fails at once instead of part-way through.
constexpr size_t kStcInfoSize = 14;
constexpr size_t kAtcDataSize = 14;
constexpr size_t kStreamEntrySize = 12;  // EP map stream entry
constexpr size_t kCoarseEntrySize = 8;
constexpr size_t kFineEntrySize = 4;
// A fine entry carries only packet number bits 0-16; the coarse entry's packet number supplies the
// bits above.
constexpr uint32_t kLow17 = 0x1FFFF;

// A reader over the content of the length-prefixed block at start (the bytes its length field
// announces); throws ParseError when the block leaves the data.
ByteReader Block(const uint8_t* data, size_t size, size_t start, uint32_t* length) {
    // The reader spans the whole file so that Seek can take an absolute start address.
    ByteReader r(data, size);
    r.Seek(start);
    *length = r.U32();
    // The returned reader covers only the announced content, so a block parser cannot run into the
    // next block; the caller puts the block's end at start + 4 + length.
    return r.Sub(*length);
}

// Fixed character arrays are not terminated, so the count is passed explicitly.
std::string Chars(const char* p, size_t n) {
    return JsonFileText(std::string(p, n));
}

template <size_t N>
void ReadChars(ByteReader& r, std::array<char, N>& out) {
    // Copies exactly N characters; no terminator is read or added.
    r.Bytes(out.data(), N);
}

template <size_t N>
void WriteChars(ByteWriter& w, const std::array<char, N>& in) {
    w.Bytes(in.data(), N);
}

// The reserved clip-info area holding the tool identification: the magic, then an extension
// data block with the one tool entry, then zeros. Texts too long for the area are shortened,
// the descriptor first. The lengths written are stored back into tool.
std::array<uint8_t, CLIP_INFO::kReservedSize> ToolArea(SCrvnToolData& tool) {
    // Block header, one directory entry, then the entry data padded to 4: two length bytes and
    // the texts.
    constexpr size_t kMaxTexts = (CLPI::kToolBlockRoom - 24) - 2;
    // Works on a copy so that shortening never alters the caller's texts. The company keeps its
    // room first and the descriptor gets what is left: with 100 bytes of room, a company of 30 and
    // a descriptor of 90, the descriptor is cut to 70.
    SCrvnToolData fitted(tool);
    if (fitted.Company.size() > kMaxTexts)
        fitted.Company.resize(kMaxTexts);
    if (fitted.Company.size() + fitted.Descriptor.size() > kMaxTexts)
        fitted.Descriptor.resize(kMaxTexts - fitted.Company.size());
    CExtData block;
    block.SetEntry(fitted, kExtIdToolData);
    std::vector<uint8_t> bytes;
    block.Build(&bytes);
    // Zero-initialised, so everything behind the magic and the block stays zero.
    std::array<uint8_t, CLIP_INFO::kReservedSize> area{};
    std::memcpy(area.data(), kToolMagic, 4);
    // At most the block room is copied; the area's size fixes how much a file can hold.
    std::memcpy(area.data() + 4, bytes.data(), std::min(bytes.size(), CLPI::kToolBlockRoom));
    tool.CompanyLength = fitted.CompanyLength;
    tool.DescriptorLength = fitted.DescriptorLength;
    return area;
}

// The tool identification the reserved area carries, or null. Only an area that we would write
// exactly so counts; anything else stays raw bytes.
std::unique_ptr<SCrvnToolData> ParseToolArea(
    const std::array<uint8_t, CLIP_INFO::kReservedSize>& area) {
    // Any other area is left as raw reserved bytes, which BuildClipInfo then writes back
    // unchanged.
    if (std::memcmp(area.data(), kToolMagic, 4) != 0)
        return nullptr;
    CExtData block;
    // A non-positive result means the extension block did not parse.
    if (block.Parse(area.data() + 4, CLPI::kToolBlockRoom) <= 0)
        return nullptr;
    // Exactly one entry, the tool entry; an area with more is not treated as ours.
    if (block.entries.GetCount() != 1)
        return nullptr;
    const SExtDataEntry* entry = block.FindEntry(kExtIdToolData);
    if (entry == nullptr)
        return nullptr;
    std::unique_ptr<SExtDataBase> object = CExtData::CreateObject(*entry);
    auto* tool = dynamic_cast<SCrvnToolData*>(object.get());
    if (tool == nullptr)
        return nullptr;
    auto result = std::make_unique<SCrvnToolData>(*tool);
    // ToolArea takes its argument by non-const reference, so a copy is passed to keep result
    // untouched. Rebuilding must reproduce the area byte for byte; otherwise Build would not write
    // back what was read.
    SCrvnToolData probe(*result);
    if (ToolArea(probe) != area)
        return nullptr;
    return result;
}

// ---- clip info ----------------------------------------------------------------------------

void ParseClipInfo(ByteReader& c, CLIP_INFO& ci) {
    // Reads the fixed fields in file order; the skipped bytes are reserved and written as zeros by
    // BuildClipInfo.
    c.Skip(2);
    ci.ClipStreamType = c.U8();
    ci.ApplicationType = c.U8();
    c.Skip(3);
    // Only the low bit counts; it decides whether the following-clips list is present.
    ci.IsAtcDelta = c.U8() & 1;
    ci.TsRecordingRate = c.U32();
    ci.NumberOfSourcePackets = c.U32();
    c.Bytes(ci.Reserved.data(), ci.Reserved.size());
    ci.TsTypeInfoBlockLength = c.U16();
    // The block must hold at least the fixed fields; the sub-reader below consumes the full
    // announced length from c even when the fields use less of it.
    if (ci.TsTypeInfoBlockLength < CLIP_INFO::kTsTypeInfoLength)
        ByteReader::Fail("TS type info block too short");
    ByteReader t = c.Sub(ci.TsTypeInfoBlockLength);
    ci.ValidityFlags = t.U8();
    ReadChars(t, ci.FormatIdentifier);
    t.Bytes(ci.NetworkInformation.data(), ci.NetworkInformation.size());
    t.Bytes(ci.StreamFormatName.data(), ci.StreamFormatName.size());
    if (ci.IsAtcDelta) {
        c.Skip(1);
        const uint8_t count = c.U8();
        // 14 bytes each: a 4-byte delta, a 5-character clip id, a 4-character codec id and a
        // reserved byte.
        c.Need(kAtcDataSize * count);
        for (uint8_t i = 0; i < count; ++i) {
            AtcData atc;
            atc.AtcDelta = c.U32();
            ReadChars(c, atc.FollowingClipId);
            ReadChars(c, atc.ClipCodecId);
            c.Skip(1);
            ci.FollowingClips.Add(atc);
        }
    }
    // Whatever follows the known fields is kept raw and written back by BuildClipInfo.
    ci.Extra = c.Vector(c.Remaining());
}

// Writes the clip info block, then sets Length, IsAtcDelta and TsTypeInfoBlockLength in ci to what
// was written.
void BuildClipInfo(ByteWriter& w, CLIP_INFO& ci, SCrvnToolData* tool) {
    const size_t start = w.Position();
    // Placeholder; the length is only known once the block is written, and is patched at the end.
    w.U32(0);  // length, patched below
    w.Zeros(2);
    w.U8(ci.ClipStreamType);
    w.U8(ci.ApplicationType);
    const int following = std::min<int>(ci.FollowingClips.GetCount(), int(kMaxCount8));
    // The flag is written when it was set or when there are clips to list, so a set flag with an
    // empty list writes a count of 0.
    const bool withList = ci.IsAtcDelta || following > 0;
    w.Zeros(3);
    w.U8(withList ? 1 : 0);
    w.U32(ci.TsRecordingRate);
    w.U32(ci.NumberOfSourcePackets);
    // When tool identification exists, it replaces the raw reserved bytes entirely.
    if (tool != nullptr) {
        const auto area = ToolArea(*tool);
        w.Bytes(area.data(), area.size());
    } else {
        w.Bytes(ci.Reserved.data(), ci.Reserved.size());
    }
    // Always the fixed length, since only the fixed fields are written.
    w.U16(CLIP_INFO::kTsTypeInfoLength);
    w.U8(ci.ValidityFlags);
    WriteChars(w, ci.FormatIdentifier);
    w.Bytes(ci.NetworkInformation.data(), ci.NetworkInformation.size());
    w.Bytes(ci.StreamFormatName.data(), ci.StreamFormatName.size());
    if (withList) {
        w.U8(0);
        w.U8(uint8_t(following));
        for (int i = 0; i < following; ++i) {
            const AtcData* atc = ci.FollowingClips.GetAt(i);
            w.U32(atc->AtcDelta);
            WriteChars(w, atc->FollowingClipId);
            WriteChars(w, atc->ClipCodecId);
            w.U8(0);
        }
    }
    w.Bytes(ci.Extra);
    // The length excludes its own 4-byte field; Parse likewise puts the end at start + 4 + length.
    ci.Length = uint32_t(w.Position() - start - 4);
    ci.IsAtcDelta = withList ? 1 : 0;
    ci.TsTypeInfoBlockLength = CLIP_INFO::kTsTypeInfoLength;
    w.PatchU32(start, ci.Length);
}

// ---- sequence info ------------------------------------------------------------------------

void ParseSequenceInfo(ByteReader& s, SEQUENCE_INFO& si) {
    s.Skip(1);
    si.NumberOfAtcSequences = s.U8();
    // The start packet and STC list are present only when there is at least one ATC sequence; only
    // the first is decoded and the rest stays raw in MoreAtcSequences.
    if (si.NumberOfAtcSequences > 0) {
        si.SpnAtcStart = s.U32();
        si.NumberOfStcSequences = s.U8();
        si.OffsetStcId = s.U8();
        // 14 bytes each: a 2-byte PCR PID and three 4-byte values.
        s.Need(kStcInfoSize * si.NumberOfStcSequences);
        for (uint8_t i = 0; i < si.NumberOfStcSequences; ++i) {
            STC_INFO stc;
            stc.PcrPid = s.U16();
            stc.SpnStcStart = s.U32();
            stc.StartPTS = s.U32();
            stc.EndPTS = s.U32();
            si.StcSequences.Add(stc);
        }
    }
    si.MoreAtcSequences = s.Vector(s.Remaining());
}

void BuildSequenceInfo(ByteWriter& w, SEQUENCE_INFO& si) {
    const size_t start = w.Position();
    w.U32(0);
    w.U8(0);
    w.U8(si.NumberOfAtcSequences);
    if (si.NumberOfAtcSequences > 0) {
        // Caps the list at 255 and stores the written count at the end, so NumberOfStcSequences
        // matches the file.
        const int count = std::min<int>(si.StcSequences.GetCount(), int(kMaxCount8));
        w.U32(si.SpnAtcStart);
        w.U8(uint8_t(count));
        w.U8(si.OffsetStcId);
        for (int i = 0; i < count; ++i) {
            const STC_INFO* stc = si.StcSequences.GetAt(i);
            w.U16(stc->PcrPid);
            w.U32(stc->SpnStcStart);
            w.U32(stc->StartPTS);
            w.U32(stc->EndPTS);
        }
        si.NumberOfStcSequences = uint8_t(count);
    }
    w.Bytes(si.MoreAtcSequences);
    si.Length = uint32_t(w.Position() - start - 4);
    w.PatchU32(start, si.Length);
}

// ---- program info -------------------------------------------------------------------------

// The rest of a coding info block (at most 254 bytes behind its coding type).
void ReadExtra(ByteReader& ci, STREAM_INFO& st) {
    // Bounded both by Extra's capacity and by what is left of the coding info; any bytes beyond
    // Extra's capacity stay unread in the sub-reader.
    st.ExtraLength = uint8_t(std::min(st.Extra.size(), ci.Remaining()));
    ci.Bytes(st.Extra.data(), st.ExtraLength);
}

void ParseCodingInfo(ByteReader& ci, STREAM_INFO& st) {
    st.StreamCodingType = ci.U8();
    // The kind decides whether the four attribute bytes, recording code and reserved bytes follow;
    // for other kinds everything behind the coding type is kept raw.
    const STREAM_INFO::Kind kind = STREAM_INFO::KindOf(st.StreamCodingType);
    if (kind == STREAM_INFO::Kind::other) {
        ReadExtra(ci, st);
        return;
    }
    std::array<uint8_t, 4>& a = st.AttributeBytes;
    // The four bytes are kept whole so that bits not decoded below survive a rebuild;
    // BuildCodingInfo starts from them.
    ci.Bytes(a.data(), a.size());
    switch (kind) {
        case STREAM_INFO::Kind::video:
            // High and low nibble: a first byte of 0x61 gives VideoFormat 6 and FrameRate 1.
            st.VideoFormat = a[0] >> 4;
            st.FrameRate = a[0] & 0x0F;
            st.AspectRatio = a[1] >> 4;
            break;
        case STREAM_INFO::Kind::audio:
            st.PresentationType = a[0] >> 4;
            st.SamplingFrequency = a[0] & 0x0F;
            std::memcpy(st.LanguageCode.data(), &a[1], 3);
            break;
        case STREAM_INFO::Kind::graphics:
            std::memcpy(st.LanguageCode.data(), &a[0], 3);
            break;
        case STREAM_INFO::Kind::textSubtitle:
            st.CharacterCode = a[0];
            std::memcpy(st.LanguageCode.data(), &a[1], 3);
            break;
        case STREAM_INFO::Kind::other:
            break;
    }
    // Some writers end the coding info early; what is missing of the recording code and the
    // reserved bytes stays 0.
    ci.Bytes(st.ISRC.data(), std::min(st.ISRC.size(), ci.Remaining()));
    ci.Bytes(st.Reserved.data(), std::min(st.Reserved.size(), ci.Remaining()));
    ReadExtra(ci, st);
}

// The first program: its start, PMT PID and streams.
void ParseProgram(ByteReader& p, PROGRAM_INFO& pi) {
    pi.SpnProgramSequenceStart = p.U32();
    pi.ProgramMapPid = p.U16();
    pi.NumberOfStreams = p.U8();
    p.Skip(1);
    // Each stream has a PID, a one-byte length and that many bytes of coding info, which are read
    // through a sub-reader so that a short or long coding info cannot shift the next stream.
    for (uint8_t i = 0; i < pi.NumberOfStreams; ++i) {
        STREAM_INFO st;
        st.StreamPID = p.U16();
        st.Length = p.U8();
        ByteReader ci = p.Sub(st.Length);
        ParseCodingInfo(ci, st);
        pi.Streams.Add(st);
    }
}

void ParseProgramInfo(ByteReader& p, PROGRAM_INFO& pi) {
    p.Skip(1);
    pi.NumberOfProgramSequence = p.U8();
    // Only the first program is decoded; any further programs are kept raw in MorePrograms.
    if (pi.NumberOfProgramSequence != 0)
        ParseProgram(p, pi);
    pi.MorePrograms = p.Vector(p.Remaining());
}

void BuildCodingInfo(ByteWriter& w, STREAM_INFO& st) {
    const size_t start = w.Position();
    // Placeholder for the one-byte length, patched once the coding info is written.
    w.U8(0);
    w.U8(st.StreamCodingType);
    const STREAM_INFO::Kind kind = STREAM_INFO::KindOf(st.StreamCodingType);
    if (kind != STREAM_INFO::Kind::other) {
        // Starts from the stored bytes so undecoded bits, such as the low nibble of a video
        // stream's second byte, are written back as they were read.
        std::array<uint8_t, 4> a = st.AttributeBytes;
        switch (kind) {
            case STREAM_INFO::Kind::video:
                a[0] = uint8_t((st.VideoFormat << 4) | (st.FrameRate & 0x0F));
                a[1] = uint8_t((st.AspectRatio << 4) | (a[1] & 0x0F));
                break;
            case STREAM_INFO::Kind::audio:
                a[0] = uint8_t((st.PresentationType << 4) | (st.SamplingFrequency & 0x0F));
                std::memcpy(&a[1], st.LanguageCode.data(), 3);
                break;
            case STREAM_INFO::Kind::graphics:
                std::memcpy(&a[0], st.LanguageCode.data(), 3);
                break;
            case STREAM_INFO::Kind::textSubtitle:
                a[0] = st.CharacterCode;
                std::memcpy(&a[1], st.LanguageCode.data(), 3);
                break;
            case STREAM_INFO::Kind::other:
                break;
        }
        w.Bytes(a.data(), a.size());
        w.Bytes(st.ISRC.data(), st.ISRC.size());
        w.Bytes(st.Reserved.data(), st.Reserved.size());
    }
    // The length is one byte: what would not fit is not written.
    const size_t room = kMaxCount8 - (w.Position() - start - 1);
    w.Bytes(st.Extra.data(), std::min<size_t>(room, st.ExtraLength));
    st.Length = uint8_t(w.Position() - start - 1);
    w.PatchU8(start, st.Length);
}

void BuildProgramInfo(ByteWriter& w, PROGRAM_INFO& pi) {
    const size_t start = w.Position();
    const int count = std::min<int>(pi.Streams.GetCount(), int(kMaxCount8));
    // A record with streams has at least the program that holds them.
    const uint8_t programs =
        pi.NumberOfProgramSequence == 0 && count > 0 ? 1 : pi.NumberOfProgramSequence;
    w.U32(0);
    w.U8(0);
    w.U8(programs);
    if (programs != 0) {
        w.U32(pi.SpnProgramSequenceStart);
        w.U16(pi.ProgramMapPid);
        w.U8(uint8_t(count));
        w.U8(0);
        for (int i = 0; i < count; ++i) {
            STREAM_INFO* st = pi.Streams.GetAt(i);
            w.U16(st->StreamPID);
            BuildCodingInfo(w, *st);
        }
    }
    w.Bytes(pi.MorePrograms);
    // Counts in the record are updated to what was written, including the clamped stream count.
    pi.NumberOfProgramSequence = programs;
    pi.NumberOfStreams = uint8_t(count);
    pi.Length = uint32_t(w.Position() - start - 4);
    w.PatchU32(start, pi.Length);
}

// ---- CPI ----------------------------------------------------------------------------------

struct Coarse {
    // Index of the first fine entry of this coarse entry's run; 18 bits in the file, above the 14
    // time bits.
    uint32_t fineRef;
    uint16_t time;  // presentation time bits 32-19
    // The full packet number; only bits 17 and above are used with the fine entries.
    uint32_t spn;
};

// 14 time bits starting at bit 19: a time of 0x100080000 gives 0x2001.
uint16_t CoarseTime(uint64_t pts) {
    return uint16_t((pts >> 19) & 0x3FFF);
}

// Reads the coarse and fine tables of one stream into its key points.
void ParseEpTables(ByteReader ep, STREAM_PID_ENTRY& entry) {
    // ep is taken by value, so these seeks leave the caller's reader positioned at the next stream
    // entry.
    ep.Seek(entry.EpMapForOneStreamStartAddress);
    // The fine table's offset, relative to the start of this stream's tables, as BuildEpTables
    // writes it.
    const uint32_t fineStart = ep.U32();
    const size_t coarseCount = entry.NumberOfCoarseEntries;
    const size_t fineCount = entry.NumberOfFineEntries;
    ep.Need(kCoarseEntrySize * coarseCount);
    // A stream has both tables or neither; one empty and one not is refused.
    if ((coarseCount == 0) != (fineCount == 0))
        ByteReader::Fail("EP map counts disagree");
    std::vector<Coarse> coarse;
    coarse.reserve(coarseCount);
    for (size_t i = 0; i < coarseCount; ++i) {
        const uint32_t head = ep.U32();
        // The first word packs the fine reference in its upper 18 bits and the coarse time in its
        // low 14.
        Coarse c{head >> 14, uint16_t(head & 0x3FFF), ep.U32()};
        // Each coarse entry opens a run of fine entries: the first at 0, then strictly rising.
        const bool inOrder = i == 0 ? c.fineRef == 0 : c.fineRef > coarse.back().fineRef;
        // Also requires every reference to point at an existing fine entry, so the coarse lookup
        // below never leaves the table.
        if (!inOrder || c.fineRef >= fineCount)
            ByteReader::Fail("EP coarse entries out of order");
        coarse.push_back(c);
    }
    ep.Seek(size_t(entry.EpMapForOneStreamStartAddress) + fineStart);
    ep.Need(kFineEntrySize * fineCount);
    size_t ci = 0;
    for (size_t j = 0; j < fineCount; ++j) {
        // Because the references rise strictly, moving to the next coarse entry exactly when its
        // reference is reached assigns each fine entry to the run that holds it.
        if (ci + 1 < coarse.size() && coarse[ci + 1].fineRef == j)
            ++ci;
        const Coarse& c = coarse[ci];
        const uint32_t fine = ep.U32();
        KEY_POINT_INFO kp;
        // Bit 19 of the time is in both tables; the fine entry's copy is used.
        kp.PresentationTime =
            (uint64_t(c.time & ~1u) << 19) | (uint64_t((fine >> 17) & 0x7FF) << 9);
        // The coarse entry's high bits and the fine entry's low 17 bits: coarse 0x123456 and fine
        // 0x789 give 0x120789.
        kp.StartSpn = (c.spn & ~kLow17) | (fine & kLow17);
        // Three bits, 0 to 7. After a read, EndSpn holds this code rather than a packet number.
        kp.IEndPositionOffset = int8_t((fine >> 28) & 7);
        kp.EndSpn = uint32_t(kp.IEndPositionOffset);
        kp.IsAngleChangePoint = uint8_t(fine >> 31);
        // Marks where the file started a coarse entry, so BuildEpTables starts one at the same key
        // point.
        kp.StartsCoarseEntry = c.fineRef == j ? 1 : 0;
        entry.KeyPoints.Add(kp);
    }
}

void ParseCpi(ByteReader& q, CPI& cpi) {
    // An empty CPI block leaves Cpi in its reset state.
    if (q.Size() == 0)
        return;
    q.Skip(1);
    cpi.CpiType = q.U8() & 0x0F;
    // The EP map reader starts behind the two CPI header bytes; stream start addresses are
    // relative to its first byte.
    ByteReader ep = q.Sub(q.Remaining());
    ep.Skip(1);
    const uint8_t count = ep.U8();
    // 12 bytes per stream entry: PID, a reserved byte, three packed bytes, two more count bytes
    // and the 4-byte start address.
    ep.Need(kStreamEntrySize * count);
    for (uint8_t i = 0; i < count; ++i) {
        auto entry = std::make_unique<STREAM_PID_ENTRY>();
        entry->StreamPid = ep.U16();
        ep.Skip(1);
        const uint8_t b3 = ep.U8(), b4 = ep.U8(), b5 = ep.U8();
        entry->EpStreamType = (b3 >> 2) & 0x0F;
        // The coarse count spans the low 2 bits of b3, all of b4 and the high 6 bits of b5; the
        // fine count takes b5's low 2 bits above the next 16. With b3 0x05, b4 0x00 and b5 0x0B,
        // the type is 1 and the coarse count is 16386.
        entry->NumberOfCoarseEntries = uint16_t(((b3 & 3) << 14) | (b4 << 6) | (b5 >> 2));
        entry->NumberOfFineEntries = (uint32_t(b5 & 3) << 16) | ep.U16();
        entry->EpMapForOneStreamStartAddress = ep.U32();
        ParseEpTables(ep, *entry);
        cpi.EpMap.Add(std::move(entry));
    }
}

// The I-end position offset a key point is written with.
uint8_t FineIEnd(const KEY_POINT_INFO& kp, uint8_t epStreamType) {
    // A non-negative offset is written as it was read.
    if (kp.IEndPositionOffset >= 0)
        return uint8_t(kp.IEndPositionOffset & 7);
    // A negative offset is computed from the start and end packets, but only for EP stream type 1;
    // any other type writes 0.
    return epStreamType == 1 ? KEY_POINT_INFO::IEndCode(kp.StartSpn, kp.EndSpn) : 0;
}

// The coarse and fine tables of one stream. A coarse entry starts at the first key point, where
// the file read had one, and wherever the time bits 32-19 or the packet bits 31-17 change.
std::vector<uint8_t> BuildEpTables(STREAM_PID_ENTRY& entry) {
    std::vector<Coarse> coarse;
    uint32_t fineCount = 0;
    for (const KEY_POINT_INFO* kp : entry.KeyPoints.Records()) {
        // The fine entries stop at their cap; the coarse check below also stops the whole table
        // once the coarse cap is reached, so fineCount covers only the key points written.
        if (fineCount == STREAM_PID_ENTRY::kMaxFineEntries)
            break;
        const uint16_t time = CoarseTime(kp->PresentationTime);
        // A coarse entry starts where the file read had one or where the coarse time or packet
        // bits 17 and up differ from the current coarse entry, since a fine entry can carry
        // neither.
        const bool starts = coarse.empty() || kp->StartsCoarseEntry || time != coarse.back().time ||
                            (kp->StartSpn >> 17) != (coarse.back().spn >> 17);
        if (starts) {
            if (coarse.size() == STREAM_PID_ENTRY::kMaxCoarseEntries)
                break;
            coarse.push_back({fineCount, time, kp->StartSpn});
        }
        ++fineCount;
    }
    ByteWriter w;
    // The fine table starts behind this 4-byte offset and 8 bytes per coarse entry, matching the
    // Seek in ParseEpTables.
    w.U32(uint32_t(4 + kCoarseEntrySize * coarse.size()));
    for (const Coarse& c : coarse) {
        w.U32((c.fineRef << 14) | c.time);
        w.U32(c.spn);
    }
    for (uint32_t j = 0; j < fineCount; ++j) {
        // The first fineCount key points, in order, matching the references stored in the coarse
        // entries.
        const KEY_POINT_INFO* kp = entry.KeyPoints.GetAt(int(j));
        w.U32((uint32_t(kp->IsAngleChangePoint & 1) << 31) |
              (uint32_t(FineIEnd(*kp, entry.EpStreamType)) << 28) |
              (uint32_t((kp->PresentationTime >> 9) & 0x7FF) << 17) | (kp->StartSpn & kLow17));
    }
    // The counts are stored back so that BuildCpi writes them into the stream entry.
    entry.NumberOfCoarseEntries = uint16_t(coarse.size());
    entry.NumberOfFineEntries = fineCount;
    return w.Take();
}

void BuildCpi(ByteWriter& w, CPI& cpi) {
    const int count = std::min<int>(cpi.EpMap.GetCount(), int(kMaxCount8));
    // With no streams the block is empty, with no type byte; ParseCpi then sees size 0 and reads
    // nothing.
    if (count == 0) {
        w.U32(0);
        cpi.Length = 0;
        return;
    }
    const size_t start = w.Position();
    w.U32(0);
    w.U8(0);
    w.U8(cpi.CpiType & 0x0F);
    std::vector<std::vector<uint8_t>> tables;
    // The tables are built first because their sizes give each stream's start address, and
    // building them sets the counts the entries need.
    for (int i = 0; i < count; ++i) tables.push_back(BuildEpTables(*cpi.EpMap.GetAt(i)));
    w.U8(0);
    w.U8(uint8_t(count));
    // Addresses are relative to the reserved byte written next: with two streams the first table
    // starts at 2 + 24 = 26 and the second 26 bytes plus the first table's size later.
    uint32_t address = uint32_t(2 + kStreamEntrySize * size_t(count));
    for (int i = 0; i < count; ++i) {
        STREAM_PID_ENTRY* e = cpi.EpMap.GetAt(i);
        e->EpMapForOneStreamStartAddress = address;
        address += uint32_t(tables[size_t(i)].size());
        const uint32_t nc = e->NumberOfCoarseEntries, nf = e->NumberOfFineEntries;
        w.U16(e->StreamPid);
        w.U8(0);
        // Packs the EP stream type and the two counts into three bytes, the reverse of the
        // unpacking in ParseCpi.
        w.U8(uint8_t(((e->EpStreamType & 0x0F) << 2) | (nc >> 14)));
        w.U8(uint8_t(nc >> 6));
        w.U8(uint8_t(((nc & 0x3F) << 2) | (nf >> 16)));
        w.U16(uint16_t(nf));
        w.U32(e->EpMapForOneStreamStartAddress);
    }
    for (const auto& t : tables) w.Bytes(t);
    cpi.Length = uint32_t(w.Position() - start - 4);
    w.PatchU32(start, cpi.Length);
}

// ---- copies -------------------------------------------------------------------------------

void CopyClipInfo(const CLIP_INFO& s, CLIP_INFO& d) {
    // Copies every field, including the lists through CopyFrom; Reset uses this with a default
    // record to clear a block.
    d.Length = s.Length;
    d.ClipStreamType = s.ClipStreamType;
    d.ApplicationType = s.ApplicationType;
    d.IsAtcDelta = s.IsAtcDelta;
    d.TsRecordingRate = s.TsRecordingRate;
    d.NumberOfSourcePackets = s.NumberOfSourcePackets;
    d.Reserved = s.Reserved;
    d.TsTypeInfoBlockLength = s.TsTypeInfoBlockLength;
    d.ValidityFlags = s.ValidityFlags;
    d.FormatIdentifier = s.FormatIdentifier;
    d.NetworkInformation = s.NetworkInformation;
    d.StreamFormatName = s.StreamFormatName;
    d.FollowingClips.CopyFrom(s.FollowingClips);
    d.Extra = s.Extra;
}

void CopySequenceInfo(const SEQUENCE_INFO& s, SEQUENCE_INFO& d) {
    d.Length = s.Length;
    d.NumberOfAtcSequences = s.NumberOfAtcSequences;
    d.SpnAtcStart = s.SpnAtcStart;
    d.NumberOfStcSequences = s.NumberOfStcSequences;
    d.OffsetStcId = s.OffsetStcId;
    d.StcSequences.CopyFrom(s.StcSequences);
    d.MoreAtcSequences = s.MoreAtcSequences;
}

void CopyProgramInfo(const PROGRAM_INFO& s, PROGRAM_INFO& d) {
    d.Length = s.Length;
    d.NumberOfProgramSequence = s.NumberOfProgramSequence;
    d.SpnProgramSequenceStart = s.SpnProgramSequenceStart;
    d.ProgramMapPid = s.ProgramMapPid;
    d.NumberOfStreams = s.NumberOfStreams;
    d.Streams.CopyFrom(s.Streams);
    d.MorePrograms = s.MorePrograms;
}

void CopyCpi(const CPI& s, CPI& d) {
    d.Length = s.Length;
    d.CpiType = s.CpiType;
    d.EpMap.CopyFrom(s.EpMap);
}

}  // namespace

std::string ToolDescriptor() {
    // The descriptor a new CLPI puts into its tool identification.
    return std::string("Vexilla, Version ") + VEXILLA_VERSION;
}

// ---- records ------------------------------------------------------------------------------

STREAM_INFO::Kind STREAM_INFO::KindOf(uint8_t codingType) {
    // Groups coding types by which attribute bytes they carry; any value not listed is other, and
    // its coding info is kept only as raw Extra.
    switch (codingType) {
        case 0x02:
        case 0x1B:
        case 0xEA:
        case kHevc:
            return Kind::video;
        case 0x80:
        case 0x81:
        case 0x82:
        case 0x83:
        case 0x84:
        case 0x85:
        case 0x86:
        case 0xA1:
        case 0xA2:
            return Kind::audio;
        case 0x90:
        case 0x91:
            return Kind::graphics;
        case 0x92:
            return Kind::textSubtitle;
        default:
            return Kind::other;
    }
}

Json STREAM_INFO::ToJson() const {
    Json info;
    info["Length"] = Length;
    info["StreamCodingType"] = StreamCodingType;
    switch (KindOf(StreamCodingType)) {
        case Kind::video:
            info["VideoFormat"] = VideoFormat;
            info["FrameRate"] = FrameRate;
            info["AspectRatio"] = AspectRatio;
            // HEVC streams also get the values these accessors return.
            if (StreamCodingType == kHevc) {
                info["DynamicRangeType"] = DynamicRangeType();
                info["ColorSpace"] = ColorSpace();
                info["CrFlag"] = CrFlag();
                info["HdrPlusFlag"] = HdrPlusFlag();
            }
            break;
        case Kind::audio:
            info["PresentationType"] = PresentationType;
            info["SamplingFrequency"] = SamplingFrequency;
            info["LanguageCode"] = JsonFileText(Language());
            break;
        case Kind::graphics:
            info["LanguageCode"] = JsonFileText(Language());
            break;
        case Kind::textSubtitle:
            info["CharacterCode"] = CharacterCode;
            info["LanguageCode"] = JsonFileText(Language());
            break;
        case Kind::other:
            break;
    }
    if (KindOf(StreamCodingType) != Kind::other) {
        info["ISRC"] = HexString(ISRC.data(), ISRC.size());
        // Reserved bytes are shown only when any of them is set.
        if (Reserved != std::array<uint8_t, 4>{})
            info["Reserved"] = HexString(Reserved.data(), Reserved.size());
    }
    if (ExtraLength != 0)
        info["Extra"] = HexString(Extra.data(), ExtraLength);
    Json j;
    j["StreamPID"] = StreamPID;
    j["StreamCodingInfo"] = std::move(info);
    return j;
}

uint8_t KEY_POINT_INFO::IEndCode(uint32_t startSpn, uint32_t endSpn) {
    // Packets are counted inclusively, and an end before the start counts as one packet. From 100
    // to 1000: 901 packets, 172992 bytes, at least 131072 and under 262144, so code 2.
    const uint64_t packets = endSpn >= startSpn ? uint64_t(endSpn) - startSpn + 1 : 1;
    const uint64_t bytes = packets * 192;
    static constexpr uint64_t kLimits[] = {131072, 262144, 393216, 589824, 917504, 1310720};
    uint8_t code = 1;
    for (uint64_t limit : kLimits) {
        if (bytes < limit)
            return code;
        ++code;
    }
    // Any size at or above the last limit gets the highest code, 7.
    return 7;
}

void STREAM_PID_ENTRY::Copy(const CNamedObject& source) {
    CNamedObject::Copy(source);
    // Only a STREAM_PID_ENTRY source copies these fields; any other source copies just the base
    // part.
    if (auto* e = dynamic_cast<const STREAM_PID_ENTRY*>(&source)) {
        StreamPid = e->StreamPid;
        EpStreamType = e->EpStreamType;
        NumberOfCoarseEntries = e->NumberOfCoarseEntries;
        NumberOfFineEntries = e->NumberOfFineEntries;
        EpMapForOneStreamStartAddress = e->EpMapForOneStreamStartAddress;
        KeyPoints.CopyFrom(e->KeyPoints);
    }
}

Json STREAM_PID_ENTRY::ToJson() const {
    Json j;
    j["StreamPID"] = StreamPid;
    j["EpStreamType"] = EpStreamType;
    j["NumberOfCoarseEntries"] = NumberOfCoarseEntries;
    j["NumberOfFineEntries"] = NumberOfFineEntries;
    j["EpMapForOneStreamStartAddress"] = EpMapForOneStreamStartAddress;
    Json points = Json::array();
    for (const KEY_POINT_INFO* kp : KeyPoints.Records()) {
        Json p;
        p["PresentationTime"] = kp->PresentationTime;
        p["StartSpn"] = kp->StartSpn;
        p["EndSpn"] = kp->EndSpn;
        // Only an offset that was read is shown; a negative one means none was read.
        if (kp->IEndPositionOffset >= 0)
            p["IEndPositionOffset"] = kp->IEndPositionOffset;
        if (kp->IsAngleChangePoint)
            p["IsAngleChangePoint"] = kp->IsAngleChangePoint;
        points.push_back(std::move(p));
    }
    j["KeyPoints"] = std::move(points);
    return j;
}

// ---- CLPI ---------------------------------------------------------------------------------

CLPI::CLPI() {
    // A new record carries tool identification, so Build writes the tool area; Reset clears it,
    // and Parse sets it only when the area read matches.
    ToolIdentification = std::make_unique<SCrvnToolData>();
    ToolIdentification->Descriptor = ToolDescriptor();
}

void CLPI::Reset() {
    TypeIndicator = "HDMV";
    VersionNumber = "0200";
    SequenceInfoStartAddress = ProgramInfoStartAddress = CpiStartAddress = 0;
    ClipMarkStartAddress = ExtensionDataStartAddress = 0;
    {
        // Copying from a default block resets every field, lists included.
        CLIP_INFO fresh;
        CopyClipInfo(fresh, ClipInfo);
    }
    {
        SEQUENCE_INFO fresh;
        CopySequenceInfo(fresh, SequenceInfo);
    }
    {
        PROGRAM_INFO fresh;
        CopyProgramInfo(fresh, ProgramInfo);
    }
    {
        CPI fresh;
        CopyCpi(fresh, Cpi);
    }
    ClipMarkLength = 0;
    ClipMark.clear();
    ExtensionData.reset();
    ToolIdentification.reset();
    // Clears the bytes kept between blocks, so a rebuild after Reset writes the blocks back to
    // back.
    for (auto& gap : Gaps) gap.clear();
}

int32_t CLPI::Parse(const uint8_t* data, size_t size, bool readCpi) {
    // Each call starts from a reset record; on failure it returns 0, and the fields read before
    // the failure stay set.
    Reset();
    // The result is an int32_t byte count, so larger inputs are refused.
    if (data == nullptr || size > size_t(INT32_MAX))
        return 0;
    try {
        ByteReader r(data, size);
        TypeIndicator = r.Text(4);
        VersionNumber = r.Text(4);
        SequenceInfoStartAddress = r.U32();
        ProgramInfoStartAddress = r.U32();
        CpiStartAddress = r.U32();
        ClipMarkStartAddress = r.U32();
        ExtensionDataStartAddress = r.U32();
        r.Skip(12);

        // Each block must start at or behind the end of the previous one; what lies between
        // them is kept.
        size_t end = 0;
        auto next = [&](size_t start, std::vector<uint8_t>& gapBefore) {
            gapBefore = BytesBetweenBlocks(data, size, end, start);
        };
        uint32_t length = 0;

        ByteReader c = Block(data, size, kClipInfoStart, &length);
        ClipInfo.Length = length;
        ParseClipInfo(c, ClipInfo);
        // Set only when the reserved area matches exactly; otherwise the raw bytes in
        // ClipInfo.Reserved are what Build writes.
        ToolIdentification = ParseToolArea(ClipInfo.Reserved);
        end = kClipInfoStart + 4 + size_t(length);

        next(SequenceInfoStartAddress, Gaps[0]);
        ByteReader s = Block(data, size, SequenceInfoStartAddress, &length);
        SequenceInfo.Length = length;
        ParseSequenceInfo(s, SequenceInfo);
        end = size_t(SequenceInfoStartAddress) + 4 + length;

        next(ProgramInfoStartAddress, Gaps[1]);
        ByteReader p = Block(data, size, ProgramInfoStartAddress, &length);
        ProgramInfo.Length = length;
        ParseProgramInfo(p, ProgramInfo);
        end = size_t(ProgramInfoStartAddress) + 4 + length;

        next(CpiStartAddress, Gaps[2]);
        ByteReader q = Block(data, size, CpiStartAddress, &length);
        Cpi.Length = length;
        // Without readCpi the length is recorded but the EP map stays empty, so a rebuild of this
        // record writes an empty CPI block.
        if (readCpi)
            ParseCpi(q, Cpi);
        end = size_t(CpiStartAddress) + 4 + length;

        next(ClipMarkStartAddress, Gaps[3]);
        // The clip mark is kept as raw bytes.
        ByteReader m = Block(data, size, ClipMarkStartAddress, &ClipMarkLength);
        ClipMark = m.Vector(m.Size());
        end = size_t(ClipMarkStartAddress) + 4 + ClipMarkLength;

        // A start address of 0 means there is no extension data. With it, Gaps[4] lies before it
        // and Gaps[5] after it; without it, Gaps[4] holds the bytes after the clip mark, matching
        // the order in Build.
        if (ExtensionDataStartAddress != 0) {
            next(ExtensionDataStartAddress, Gaps[4]);
            ExtensionData = std::make_unique<CExtData>();
            // The extension data is given everything up to the end of the file; the bytes it uses
            // set where the trailing gap begins.
            const int32_t used = ExtensionData->Parse(data + ExtensionDataStartAddress,
                                                      size - ExtensionDataStartAddress);
            if (used <= 0)
                return 0;
            end = size_t(ExtensionDataStartAddress) + size_t(used);
            next(size, Gaps[5]);
        } else {
            next(size, Gaps[4]);
        }
        // The whole input counts as consumed, trailing bytes included.
        return int32_t(size);
    } catch (const ParseError&) {
        return 0;
    }
}

uint32_t CLPI::Build(std::vector<uint8_t>* out) {
    // Without an output, a copy is built only to measure the size, so this record's addresses,
    // lengths and counts stay as they are.
    if (out == nullptr) {
        CLPI scratch;
        Copy(*this, scratch);
        std::vector<uint8_t> image;
        return scratch.Build(&image);
    }
    ByteWriter w;
    w.Text(TypeIndicator, 4);
    w.Text(VersionNumber, 4);
    // 20 bytes for the five start addresses, then 12 reserved bytes.
    w.Zeros(20);  // start addresses, patched below
    w.Zeros(12);
    BuildClipInfo(w, ClipInfo, ToolIdentification.get());
    w.Bytes(Gaps[0]);
    // Each address is the writer's position after the previous gap, so blocks land where the gaps
    // put them when the file was read.
    SequenceInfoStartAddress = uint32_t(w.Position());
    BuildSequenceInfo(w, SequenceInfo);
    w.Bytes(Gaps[1]);
    ProgramInfoStartAddress = uint32_t(w.Position());
    BuildProgramInfo(w, ProgramInfo);
    w.Bytes(Gaps[2]);
    CpiStartAddress = uint32_t(w.Position());
    BuildCpi(w, Cpi);
    w.Bytes(Gaps[3]);
    ClipMarkStartAddress = uint32_t(w.Position());
    // Recomputed from the bytes, so the stored length always matches the clip mark written.
    ClipMarkLength = uint32_t(ClipMark.size());
    w.U32(ClipMarkLength);
    w.Bytes(ClipMark);
    w.Bytes(Gaps[4]);
    // Cleared when there is no extension data, so the header never points at a block that was not
    // written.
    ExtensionDataStartAddress = 0;
    if (ExtensionData) {
        ExtensionDataStartAddress = uint32_t(w.Position());
        ExtensionData->BuildInto(w);
        w.Bytes(Gaps[5]);
    }
    // The addresses follow the 4-byte type and 4-byte version, at offsets 8 to 24.
    w.PatchU32(8, SequenceInfoStartAddress);
    w.PatchU32(12, ProgramInfoStartAddress);
    w.PatchU32(16, CpiStartAddress);
    w.PatchU32(20, ClipMarkStartAddress);
    w.PatchU32(24, ExtensionDataStartAddress);
    *out = w.Take();
    return uint32_t(out->size());
}

void CLPI::Write(CFile& file) {
    std::vector<uint8_t> image;
    Build(&image);
    file.Write(image.data(), image.size());
}

void CLPI::Copy(const CLPI& source, CLPI& destination) {
    // Self-copy would otherwise rebuild the owned objects from themselves.
    if (&source == &destination)
        return;
    destination.TypeIndicator = source.TypeIndicator;
    destination.VersionNumber = source.VersionNumber;
    destination.SequenceInfoStartAddress = source.SequenceInfoStartAddress;
    destination.ProgramInfoStartAddress = source.ProgramInfoStartAddress;
    destination.CpiStartAddress = source.CpiStartAddress;
    destination.ClipMarkStartAddress = source.ClipMarkStartAddress;
    destination.ExtensionDataStartAddress = source.ExtensionDataStartAddress;
    CopyClipInfo(source.ClipInfo, destination.ClipInfo);
    CopySequenceInfo(source.SequenceInfo, destination.SequenceInfo);
    CopyProgramInfo(source.ProgramInfo, destination.ProgramInfo);
    CopyCpi(source.Cpi, destination.Cpi);
    destination.ClipMarkLength = source.ClipMarkLength;
    destination.ClipMark = source.ClipMark;
    // The owned objects are duplicated, so the copies share no extension data or tool record.
    destination.ExtensionData = source.ExtensionData ? source.ExtensionData->Clone() : nullptr;
    destination.ToolIdentification =
        source.ToolIdentification ? std::make_unique<SCrvnToolData>(*source.ToolIdentification)
                                  : nullptr;
    destination.Gaps = source.Gaps;
}

Json CLPI::ToJson() const {
    Json j;
    j["TypeIndicator"] = JsonFileText(TypeIndicator);
    j["VersionNumber"] = JsonFileText(VersionNumber);
    j["SequenceInfoStartAddress"] = SequenceInfoStartAddress;
    j["ProgramInfoStartAddress"] = ProgramInfoStartAddress;
    j["CpiStartAddress"] = CpiStartAddress;
    j["ClipMarkStartAddress"] = ClipMarkStartAddress;
    j["ExtensionDataStartAddress"] = ExtensionDataStartAddress;

    Json ci;
    ci["Length"] = ClipInfo.Length;
    ci["ClipStreamType"] = ClipInfo.ClipStreamType;
    ci["ApplicationType"] = ClipInfo.ApplicationType;
    ci["IsAtcDelta"] = ClipInfo.IsAtcDelta;
    ci["TsRecordingRate"] = ClipInfo.TsRecordingRate;
    ci["NumberOfSourcePackets"] = ClipInfo.NumberOfSourcePackets;
    // A recognised tool area is shown as tool identification instead of the raw reserved bytes.
    if (ToolIdentification) {
        ci["ToolIdentification"] = ToolIdentification->ToJson();
    } else {
        ci["Reserved"] = HexString(ClipInfo.Reserved.data(), ClipInfo.Reserved.size());
    }
    Json ts;
    ts["Length"] = ClipInfo.TsTypeInfoBlockLength;
    ts["ValidityFlags"] = ClipInfo.ValidityFlags;
    ts["FormatIdentifier"] = Chars(ClipInfo.FormatIdentifier.data(), 4);
    ts["NetworkInformation"] =
        HexString(ClipInfo.NetworkInformation.data(), ClipInfo.NetworkInformation.size());
    ts["StreamFormatName"] =
        HexString(ClipInfo.StreamFormatName.data(), ClipInfo.StreamFormatName.size());
    ci["TsTypeInfoBlock"] = std::move(ts);
    Json following = Json::array();
    for (const AtcData* atc : ClipInfo.FollowingClips.Records()) {
        // Following clip ids are five characters and codec ids four, as read.
        following.push_back({{"AtcDelta", atc->AtcDelta},
                             {"FollowingClipId", Chars(atc->FollowingClipId.data(), 5)},
                             {"ClipCodecId", Chars(atc->ClipCodecId.data(), 4)}});
    }
    ci["FollowingClips"] = std::move(following);
    if (!ClipInfo.Extra.empty())
        ci["Extra"] = HexString(ClipInfo.Extra);
    j["ClipInfo"] = std::move(ci);

    Json si;
    si["Length"] = SequenceInfo.Length;
    si["NumberOfAtcSequences"] = SequenceInfo.NumberOfAtcSequences;
    si["SpnAtcStart"] = SequenceInfo.SpnAtcStart;
    si["NumberOfStcSequences"] = SequenceInfo.NumberOfStcSequences;
    si["OffsetStcId"] = SequenceInfo.OffsetStcId;
    Json stcs = Json::array();
    for (const STC_INFO* stc : SequenceInfo.StcSequences.Records()) {
        stcs.push_back({{"PcrPID", stc->PcrPid},
                        {"SpnStcStart", stc->SpnStcStart},
                        {"StartPTS", stc->StartPTS},
                        {"EndPTS", stc->EndPTS}});
    }
    si["StcSequences"] = std::move(stcs);
    if (!SequenceInfo.MoreAtcSequences.empty())
        si["MoreAtcSequences"] = HexString(SequenceInfo.MoreAtcSequences);
    j["SequenceInfo"] = std::move(si);

    Json pi;
    pi["Length"] = ProgramInfo.Length;
    pi["NumberOfProgramSequence"] = ProgramInfo.NumberOfProgramSequence;
    pi["SpnProgramSequenceStart"] = ProgramInfo.SpnProgramSequenceStart;
    pi["ProgramMapPID"] = ProgramInfo.ProgramMapPid;
    pi["NumberOfStreams"] = ProgramInfo.NumberOfStreams;
    Json streams = Json::array();
    for (const STREAM_INFO* st : ProgramInfo.Streams.Records()) streams.push_back(st->ToJson());
    pi["Streams"] = std::move(streams);
    if (!ProgramInfo.MorePrograms.empty())
        pi["MorePrograms"] = HexString(ProgramInfo.MorePrograms);
    j["ProgramInfo"] = std::move(pi);

    Json cpi;
    cpi["Length"] = Cpi.Length;
    cpi["CpiType"] = Cpi.CpiType;
    Json map = Json::array();
    for (const STREAM_PID_ENTRY* e : Cpi.EpMap.Children()) map.push_back(e->ToJson());
    cpi["EpMap"] = std::move(map);
    j["CPI"] = std::move(cpi);

    j["ClipMarkLength"] = ClipMarkLength;
    if (!ClipMark.empty())
        j["ClipMark"] = HexString(ClipMark);
    if (ExtensionData)
        j["ExtensionData"] = ExtensionData->ToJson();
    return j;
}

}  // namespace vx
