/*
 * Turns an existing BDMV stream file into tracks the muxer can copy packet by packet, and builds
 * clip information for such a file. Track lists come from clip information, the PMT or a
 * playlist's stream table. ScanClip then reads the file once and groups each PID's source packets
 * into AU records, each holding runs of consecutive packet indices in the track's shared Runs
 * vector. Prepare opens and, where possible, maps the file, checks the format and loads the first
 * AU. The muxer then pulls AUs with CurrentAu/NextAu and packets with SRipAu::NextPacket, and
 * RewritePacket gives each packet its new PID, priority and time stamps.
 */
#include "mux/rip_track.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "foundation/language.h"
#include "mux/es_attributes.h"
#include "mux/hevc.h"
#include "mux/muxer.h"
#include "streams/coding_types.h"
#include "streams/foreign_formats.h"
#include "transport/pid.h"
#include "transport/probes.h"
#include "transport/ts_packet.h"

namespace vx {

namespace {

constexpr size_t kScanBlock = 0x600000;         // 6 MiB: 32,768 source packets
// Audio key points are thinned to one per half second: with AUs every 2880 ticks, the key points
// fall at PTS 0, 46080, 92160 and so on, the first AU at or past the previous key point + 45000.
// Both the mux and CollectKeyPoints use this step.
constexpr uint64_t kAudioKeyPointStep = 45000;  // 0.5 s at 90 kHz
// An AU whose runs span more than this many packets beyond its own is read run by run.
constexpr uint64_t kSpanSlack = 2048;

// The coding types whose AUs come as a core and an extension layer; for these RewritePacket sets
// the transport priority bit by layer.
bool IsTwoLayerType(uint8_t codingType) {
    return codingType == coding::kTrueHd || codingType == coding::kEac3 ||
           codingType == coding::kDtsHd || codingType == coding::kDtsHdXll;
}

// Where the elementary-stream bytes of a transport packet begin: after the header and the
// adaptation field. 188 when the packet carries no payload.
size_t PayloadOffset(const uint8_t* p) {
    // adaptation_field_control: bit 0 means a payload follows, bit 1 means an adaptation field
    // follows. With control 3 and an adaptation field length of 7, the payload starts at 4 + 1 + 7
    // = 12 and holds 176 bytes.
    const uint8_t control = (p[3] >> 4) & 3;
    if ((control & 1) == 0)
        return kTransportPacketSize;
    size_t offset = 4;
    if (control & 2)
        offset += 1 + size_t(p[4]);
    // A length byte that claims more than the packet holds yields 188, the same as no payload.
    return std::min(offset, kTransportPacketSize);
}

// A packet's program and original program clock references (PCR, OPCR) count the source
// file's system clock; in the output only the PCR PID carries the clock. Both fields become
// stuffing at the end of the adaptation field, so that the payload stays where it was.
void StripClockReferences(uint8_t* p) {
    // There is nothing to strip without an adaptation field, or when its length is 0 and it has no
    // flags byte.
    if ((p[3] & 0x20) == 0 || p[4] == 0)
        return;
    const size_t length = p[4];
    uint8_t* flags = p + 5;
    // Flag 0x10 marks a PCR and 0x08 an OPCR, each 6 bytes long, stored in that order right after
    // the flags byte.
    const size_t clockBytes = ((*flags & 0x10) ? 6 : 0) + ((*flags & 0x08) ? 6 : 0);
    // A field that runs past the packet, or is too short to hold the clocks its flags claim, is
    // left as it is.
    if (clockBytes == 0 || 5 + length > kTransportPacketSize || 1 + clockBytes > length)
        return;
    uint8_t* fields = flags + 1;
    uint8_t* end = flags + length;
    // Example: length 7 with a PCR only. The fields start at p+6 and the field ends at p+12, so
    // nothing moves, bytes p+6 to p+11 become 0xFF and the payload stays at p+12. Any other
    // optional fields behind the clocks are shifted forward over them.
    std::memmove(fields, fields + clockBytes, size_t(end - fields) - clockBytes);
    std::memset(end - clockBytes, 0xFF, clockBytes);
    *flags &= uint8_t(~0x18);
}

// Picks the DTS reader over the AC-3 reader in AttributesFromStream.
bool IsDtsType(uint8_t type) {
    return type == coding::kDts || type == coding::kDtsHd || type == coding::kDtsHdXll ||
           type == coding::kDtsHdSecondary;
}

// The flags of a PG or IG AU from its first segment.
uint32_t GraphicsFlags(const uint8_t* data, size_t size) {
    // The low bits of the result are the segment type itself, so SegmentType() on the record gives
    // it back.
    if (size < 1)
        return 0;
    const uint8_t type = data[0];
    uint32_t flags = type;
    // Segment header (type, 16-bit length), then for a composition: video width, height and
    // frame rate (5 bytes), the composition number (2) and a byte with the state in bits 7-6.
    if (type == segment_type::kPcs && size >= 3 + 11) {
        // data[3 + 10] is read as the number of composition objects; zero sets kNoObjects, which
        // TrimPgTail takes as a display set that clears the screen.
        const uint8_t state = data[3 + 7] >> 6;
        const uint8_t objects = data[3 + 10];
        flags |= uint32_t(state) << rip_flags::kStateShift;
        if (objects == 0)
            flags |= rip_flags::kNoObjects;
    } else if (type == segment_type::kIcs && size >= 3 + 9) {
        // Only the first fragment of an interactive composition holds the state: its sequence
        // descriptor (behind the state byte) has the first-in-sequence bit.
        if (data[3 + 8] & 0x80)
            flags |= uint32_t(data[3 + 7] >> 6) << rip_flags::kStateShift;
    }
    return flags;
}

// Formats a PID the way messages show it, e.g. 4113 gives "0x1011".
std::string Hex4(int value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", unsigned(value));
    return text;
}

}  // namespace

// ---- SRipAu ---------------------------------------------------------------------------------

// How many packets ahead of the one copied its memory is asked for.
constexpr uint64_t kPrefetchPackets = 32;

// Gives the current AU's packets in file order, with their payload sizes, and nullptr after the
// last one. With a mapping it walks the AU's runs, run_ counting from firstRun_ and inRun_ inside
// the run, and copies each packet into the track's scratch packet, because RewritePacket edits the
// packet it gets. Without a mapping, LoadAu has read the whole AU into buffer_ run after run, so
// packet next_ sits at next_ × source packet size.
uint8_t* SRipAu::NextPacket(uint32_t* payload) {
    if (next_ >= count_)
        return nullptr;
    uint8_t* packet = nullptr;
    if (track_->mapping_.IsMapped()) {
        const PacketRun& run = track_->Runs[firstRun_ + run_];
        const uint64_t index = uint64_t(run.First) + inRun_;
        const uint8_t* source = track_->mapping_.Data() + index * kSourcePacketSize;
        // A track's packets mostly follow one another: the memory of those a few ahead is asked
        // for now, so that it has arrived when they are copied.
        if ((index + kPrefetchPackets + 1) * kSourcePacketSize <= track_->mapping_.Size()) {
            const uint8_t* ahead = source + kPrefetchPackets * kSourcePacketSize;
            for (size_t line = 0; line < kSourcePacketSize; line += 64)
                __builtin_prefetch(ahead + line);
            // The loop covers one line per 64 bytes from the packet's start; when the packet is
            // not 64-byte aligned it spans one more line, which this touches.
            __builtin_prefetch(ahead + kSourcePacketSize - 1);
        }
        packet = track_->scratch_;
        std::memcpy(packet, source, kSourcePacketSize);
        // The last packet of a run moves on to the next run's first packet.
        if (index >= run.Last) {
            ++run_;
            inRun_ = 0;
        } else {
            ++inRun_;
        }
    } else {
        packet = track_->buffer_.data() + next_ * kSourcePacketSize;
    }
    ++next_;
    return track_->RewritePacket(packet, payload);
}

// ---- SRipTrack ------------------------------------------------------------------------------

SRipTrack::SRipTrack() {
    // The single AU object points back at its track, so that its NextPacket can reach the runs,
    // the mapping and the buffers.
    au_.track_ = this;
}

SRipTrack::~SRipTrack() = default;

// ClipNumber is negative when the stream file's name is not five digits (see ClipNumberOf); then
// only the PID is shown.
std::string SRipTrack::Describe(bool /*withFolder*/) const {
    std::string source;
    if (ClipNumber < 0) {
        source = Hex4(SourcePid);
    } else {
        char text[32];
        std::snprintf(text, sizeof text, "%05d.M2TS, 0x%04X", ClipNumber, unsigned(SourcePid));
        source = text;
    }
    const char* name = CodingTypeName(GetCodingType());
    char type[64];
    std::snprintf(type, sizeof type, "%s(0x%02X)", name ? name : "", unsigned(GetCodingType()));
    return source + ", " + type + ", " + GetAttributeText();
}

std::string SRipTrack::GetAttributeText() const {
    return StreamAttributeText(Attributes);
}

uint64_t SRipTrack::GetSize() const {
    uint64_t size = 0;
    // A negative LastAu means through the last AU; FirstAu below 0 counts from the first. An empty
    // or reversed range gives 0.
    const int last = LastAu < 0 ? int(Aus.size()) - 1 : std::min(LastAu, int(Aus.size()) - 1);
    for (int i = std::max(0, FirstAu); i <= last; ++i) size += Aus[size_t(i)].Size();
    return size;
}

double SRipTrack::GetFrameDuration() const {
    return IsVideo() ? FrameDurationMs(Attributes.FrameRate) : 0;
}

uint64_t SRipTrack::GetFrameTicks() const {
    return IsVideo() ? FrameTicks(Attributes.FrameRate) : 0;
}

// A display set starts with a composition segment (PCS for PG, ICS for IG).
bool SRipTrack::IsDisplaySetStart() const {
    if (current_ < 0 || current_ >= end_)
        return false;
    const uint8_t type = Aus[size_t(current_)].SegmentType();
    return type == segment_type::kPcs || type == segment_type::kIcs;
}

// True when the chosen language differs from the one in the attributes and its code has three
// letters; video keeps its attributes' language.
bool SRipTrack::LanguageChanged() const {
    return !IsVideo() && Language != IndexOfCode(Attributes.Language()) &&
           GetLanguageText().size() == 3;
}

void SRipTrack::FillStreamInfo(STREAM_INFO& info) const {
    // The attributes keep the source's values; only the PID and a changed language are replaced.
    info = Attributes;
    info.StreamPID = uint16_t(PID);
    if (LanguageChanged()) {
        const std::string code = GetLanguageText();
        std::copy(code.begin(), code.begin() + 3, info.LanguageCode.begin());
    }
}

void SRipTrack::FillEsi(ESI& esi) const {
    // Descriptors copied from the source PMT take precedence; attributes are used only when the
    // track came from clip information or a playlist.
    if (SourceEsi)
        esi.Copy(*SourceEsi);
    else
        FillEsiFromAttributes(Attributes, esi);
    // When the attributes came from the PMT, DetectAttributes may have replaced them with the
    // stream's own values, so the copied descriptors are brought into line.
    if (SourceEsi && AttributesFromPmt)
        CorrectDescriptors(Attributes, esi);
    esi.ElementaryPid = uint16_t(PID);
    if (LanguageChanged()) {
        const std::string code = GetLanguageText();
        ISO639_LANGUAGE_DESCRIPTOR language =
            esi.Iso639LanguageDescriptor.value_or(ISO639_LANGUAGE_DESCRIPTOR{});
        std::copy(code.begin(), code.begin() + 3, language.Language.begin());
        esi.Iso639LanguageDescriptor = language;
    }
}

void SRipTrack::FillStreamAttributes(STREAM_ATTRIBUTES& attributes) const {
    StreamAttributesOf(Attributes, LanguageChanged() ? GetLanguageText() : Attributes.Language(),
                       attributes);
}

bool SRipTrack::MakeDescriptions() {
    return MakeStreamDescriptions(Attributes, Profile, Level, Primary, Describe(false),
                                  Descriptions);
}

// Reads an AU's packets into buffer back to back, in run order. An AU without runs succeeds only
// when it claims no packets. False on a short read; Seek and Read may raise FileError, which
// callers catch.
bool SRipTrack::ReadAu(CFile& file, const SRipAuRecord& au, std::vector<uint8_t>& buffer) const {
    buffer.resize(au.Size());
    if (au.RunCount == 0)
        return au.Packets == 0;
    const PacketRun& first = Runs[au.FirstRun];
    const PacketRun& last = Runs[au.FirstRun + au.RunCount - 1];
    const uint64_t span = uint64_t(last.Last) - first.First + 1;
    // Close runs are read as one span, at the cost of the gap packets in between. Example: 100
    // packets in 3 runs spanning 900 packets: 900 ≤ 200 + 2048, so one read of 900 packets
    // replaces three seeks. A span of 5000 packets is read run by run.
    if (au.RunCount > 1 && span <= uint64_t(au.Packets) * 2 + kSpanSlack) {
        // Close runs: one read of the whole span, then the AU's packets moved together.
        spanBuffer_.resize(span * kSourcePacketSize);
        file.Seek(int64_t(uint64_t(first.First) * kSourcePacketSize), CFile::begin);
        if (file.Read(spanBuffer_.data(), spanBuffer_.size()) != spanBuffer_.size())
            return false;
        size_t at = 0;
        for (uint32_t r = 0; r < au.RunCount; ++r) {
            const PacketRun& run = Runs[au.FirstRun + r];
            const size_t bytes = (size_t(run.Last) - run.First + 1) * kSourcePacketSize;
            std::memcpy(buffer.data() + at,
                        spanBuffer_.data() + (size_t(run.First) - first.First) * kSourcePacketSize,
                        bytes);
            at += bytes;
        }
        return true;
    }
    size_t at = 0;
    for (uint32_t r = 0; r < au.RunCount; ++r) {
        const PacketRun& run = Runs[au.FirstRun + r];
        const size_t bytes = (size_t(run.Last) - run.First + 1) * kSourcePacketSize;
        file.Seek(int64_t(uint64_t(run.First) * kSourcePacketSize), CFile::begin);
        if (file.Read(buffer.data() + at, bytes) != bytes)
            return false;
        at += bytes;
    }
    return true;
}

// Leaves the track ready to give its first AU. The order matters: the first video AU gives Profile
// and Level before AcceptsFormat checks the AVC level and MakeDescriptions uses both, and LoadAu
// comes last because it starts collecting key points.
bool SRipTrack::Prepare() {
    Release();
    // Earlier passes leave read positions and key point state behind; each mux starts them afresh.
    ResetPass();
    haveKeyPoint_ = false;
    lastKeyPts_ = 0;
    twoLayer_ = IsTwoLayerType(GetCodingType());

    FileError error(StreamPath, 0);
    if (!file_.Open(StreamPath, CFile::modeRead, &error)) {
        ShowMessage(StreamPath + ":\n" + error.Description());
        return false;
    }
    // Without a mapping (a file that does not map) each AU is read into the buffer instead.
    mapping_.Map(file_);
    released_ = 0;
    const int count = int(Aus.size());
    // Selects [FirstAu, LastAu], with a negative or too large LastAu meaning the last AU. With 10
    // AUs and FirstAu 12, current_ is 12 and end_ is 10, so the track has no AU.
    int first = std::max(0, FirstAu);
    int last = LastAu < 0 || LastAu >= count ? count - 1 : LastAu;
    last = std::max(last, first);
    current_ = first;
    end_ = std::min(count, last + 1);

    // A read error here only leaves Profile and Level as they were; the checks below still run.
    if (IsVideo() && current_ < end_) {
        try {
            if (ReadAu(file_, Aus[size_t(current_)], buffer_)) {
                const std::vector<uint8_t> payload = AuPayload(buffer_.data(), buffer_.size());
                ReadProfileAndLevel(GetCodingType(), payload.data(), payload.size(), &Profile,
                                    &Level);
            }
        } catch (const FileError&) {
        }
    }
    if (!AcceptsFormat())
        return false;
    if (!MakeDescriptions())
        return false;
    if (current_ < end_)
        LoadAu(current_);
    return true;
}

void SRipTrack::ReleaseBefore(uint64_t offset) {
    // Whole steps of 2 MiB, aligned as the mapping is: the page cache may map a file in such
    // large pages.
    constexpr uint64_t kReleaseStep = 2 << 20;
    // Example: offset 5,000,000 rounds down to 4,194,304; with 2,097,152 already released, one 2
    // MiB step is released. released_ never decreases, so pages are released once.
    const uint64_t upTo = offset / kReleaseStep * kReleaseStep;
    if (upTo <= released_)
        return;
    mapping_.Release(mapping_.Data() + released_, upTo - released_);
    released_ = upTo;
}

bool SRipTrack::AcceptsFormat() {
    const uint8_t type = GetCodingType();
    std::string refusal;
    // HEVC is accepted only for an Ultra HD disc; the refusal text is appended to the message
    // naming the track and the file.
    if (type == coding::kHevc && !UltraHdDisc) {
        refusal = HevcRefusal();
    } else if (type == coding::kAvc) {
        refusal = AvcLevelRefusal(Level);
    } else if (CategoryOf(type) == StreamCategory::none && current_ < end_) {
        // Other programs label AAC, MP3 and Opus as private data: the first AU tells.
        try {
            if (ReadAu(file_, Aus[size_t(current_)], buffer_)) {
                const std::vector<uint8_t> payload = AuPayload(buffer_.data(), buffer_.size(), 64);
                const std::string format = ForeignAudioFormat(payload.data(), payload.size());
                if (!format.empty())
                    refusal = AudioRefusal(format);
            }
        } catch (const FileError&) {
        }
    }
    if (refusal.empty())
        return true;
    ShowMessage("The track " + Hex4(SourcePid) + " of " + PathFileName(StreamPath) + " is " +
                refusal);
    return false;
}

void SRipTrack::Release() {
    // Unmapping and shrinking both buffers frees the track's memory between passes; current_ and
    // end_ at -1 make CurrentAu give null and NextAu false until Prepare runs.
    mapping_.Unmap();
    released_ = 0;
    file_.Close();
    buffer_.clear();
    buffer_.shrink_to_fit();
    spanBuffer_.clear();
    spanBuffer_.shrink_to_fit();
    current_ = -1;
    end_ = -1;
}

SAuBase* SRipTrack::CurrentAu() {
    // There is one AU object per track, so the pointer stays the same and LoadAu refills it.
    return current_ >= 0 && current_ < end_ ? &au_ : nullptr;
}

FirstAuInfo SRipTrack::GetFirstAuInfo() const {
    FirstAuInfo info;
    // Zeros when FirstAu lies past the last AU.
    const int first = std::max(0, FirstAu);
    if (first < int(Aus.size())) {
        const SRipAuRecord& au = Aus[size_t(first)];
        info.DTS = au.DTS;
        info.PTS = au.PTS;
        info.Packets = au.Packets;
    }
    return info;
}

// Decides key points in AU order and keeps state for it (the last key point's PTS), which Prepare
// resets. It must therefore be called once per AU, in order. Unlike CollectKeyPoints, it skips
// extension-layer audio AUs before touching the state, and a graphics composition also needs a
// non-zero composition state.
bool SRipTrack::IsKeyPointDuringMux(const SRipAuRecord& au, int /*index*/) {
    const StreamCategory category = CategoryOf(GetCodingType());
    bool key = false;
    if (category == StreamCategory::video) {
        key = (au.Flags & rip_flags::kRandomAccess) != 0;
    } else if (category == StreamCategory::audio) {
        if (au.Flags & rip_flags::kExtensionLayer)
            return false;
        key = !haveKeyPoint_ || au.PTS >= lastKeyPts_ + kAudioKeyPointStep;
    } else if (category == StreamCategory::pg || category == StreamCategory::ig) {
        const uint8_t type = au.SegmentType();
        key = (type == segment_type::kPcs || type == segment_type::kIcs) &&
              au.CompositionState() != 0;
    }
    if (key) {
        haveKeyPoint_ = true;
        lastKeyPts_ = au.PTS;
    }
    return key;
}

// Fills au_ from record index. With a mapping, the AU counts as readable when its last run lies
// inside the mapped size; pages before its first packet are then released, since AUs load in
// increasing file order. Without one the AU is read into buffer_. A failure sets readFailed_ and
// moves current_ to end_, which ends the track.
bool SRipTrack::LoadAu(int index) {
    const SRipAuRecord& record = Aus[size_t(index)];
    bool whole = false;
    if (mapping_.IsMapped()) {
        whole = record.RunCount == 0 ? record.Packets == 0
                                     : (uint64_t(Runs[record.FirstRun + record.RunCount - 1].Last) +
                                        1) * kSourcePacketSize <=
                                           mapping_.Size();
        if (whole && record.RunCount != 0)
            ReleaseBefore(uint64_t(Runs[record.FirstRun].First) * kSourcePacketSize);
    } else {
        try {
            whole = ReadAu(file_, record, buffer_);
        } catch (const FileError&) {
            whole = false;
        }
    }
    if (!whole) {
        readFailed_ = true;
        current_ = end_;
        return false;
    }
    au_.Flags = record.Flags;
    au_.DTS = record.DTS;
    au_.PTS = record.PTS;
    au_.Size = record.Size();
    au_.ExtensionLayer = (record.Flags & rip_flags::kExtensionLayer) != 0;
    au_.Oversized = false;
    // The key point test runs only for tracks that collect key points (the && stops it otherwise).
    // AddKeyPoint's result is stored in KeyPoint, and -1 means the AU is none.
    au_.KeyPoint = CollectsKeyPoints && IsKeyPointDuringMux(record, index - std::max(0, FirstAu))
                       ? AddKeyPoint(record.PTS)
                       : -1;
    au_.next_ = 0;
    au_.count_ = record.Packets;
    au_.firstRun_ = record.FirstRun;
    au_.run_ = 0;
    au_.inRun_ = 0;
    return true;
}

// Advances to the next AU in range and loads it; false at the end, and also when the load fails.
bool SRipTrack::NextAu() {
    if (current_ < 0 || current_ >= end_)
        return false;
    ++current_;
    if (current_ >= end_)
        return false;
    return LoadAu(current_);
}

// A packet leaves with the track's new PID, the transport priority of its layer, the AU's time
// stamps and no clock reference; the rest of it is copied as it is. A packet that does not
// parse is left alone.
uint8_t* SRipTrack::RewritePacket(uint8_t* packet, uint32_t* payload) {
    // The source packet header ahead of the transport packet is kept as it was. A packet without
    // the sync byte reports no payload and is returned unchanged.
    uint8_t* p = packet + kSourcePacketHeaderSize;
    *payload = 0;
    if (p[0] != kSyncByte)
        return packet;
    // The top three bits of byte 1 (error, payload start and priority) stay; the 13-bit PID is
    // replaced. For PID 0x1100, byte 1 gets 0x11 in its low bits and byte 2 becomes 0x00.
    p[1] = uint8_t((p[1] & 0xE0) | ((PID >> 8) & 0x1F));
    p[2] = uint8_t(PID & 0xFF);
    // For two-layer codings, packets of the core layer get transport priority 1 and those of the
    // extension layer 0.
    if (twoLayer_) {
        if (au_.ExtensionLayer)
            p[1] &= uint8_t(~0x20);
        else
            p[1] |= 0x20;
    }
    StripClockReferences(p);
    const size_t offset = PayloadOffset(p);
    *payload = uint32_t(kTransportPacketSize - offset);
    // Only packets that start a PES packet and hold at least 19 bytes after the adaptation field
    // (PES header through a DTS) get new time stamps.
    if ((p[1] & 0x40) == 0 || offset + 19 > kTransportPacketSize)
        return packet;
    uint8_t* pes = p + offset;
    if (pes[0] != 0 || pes[1] != 0 || pes[2] != 1 || !PES_Packet::HasOptionalFields(pes[3]))
        return packet;
    // PTS_DTS_flags 2 writes the PTS alone, 3 writes PTS and DTS; the values are those ScanClip
    // recorded, where a DTS after the PTS was replaced by the PTS.
    const uint8_t flags = pes[7] >> 6;
    if (flags == 2) {
        pes_time::Write(pes + 9, pes_time::kPtsOnly, au_.PTS);
    } else if (flags == 3) {
        pes_time::Write(pes + 9, pes_time::kPtsWithDts, au_.PTS);
        pes_time::Write(pes + 14, pes_time::kDts, au_.DTS);
    }
    return packet;
}

// Builds the EP map entries for the clip information from every AU of the track, whatever FirstAu
// and LastAu select. Each entry spans from the AU's first to its last packet. Graphics count from
// any PCS or ICS, without the composition-state test used during the mux.
void SRipTrack::CollectKeyPoints(CKpiFolder& points) const {
    const StreamCategory category = CategoryOf(GetCodingType());
    bool have = false;
    uint64_t last = 0;
    for (const SRipAuRecord& au : Aus) {
        bool key = false;
        if (category == StreamCategory::video) {
            key = (au.Flags & rip_flags::kRandomAccess) != 0;
        } else if (category == StreamCategory::audio) {
            key = (au.Flags & rip_flags::kExtensionLayer) == 0 &&
                  (!have || au.PTS >= last + kAudioKeyPointStep);
        } else if (category == StreamCategory::pg || category == StreamCategory::ig) {
            key = au.SegmentType() == segment_type::kPcs || au.SegmentType() == segment_type::kIcs;
        }
        // An AU without packets yields no entry and does not move the audio half-second step
        // either.
        if (!key || au.RunCount == 0)
            continue;
        have = true;
        last = au.PTS;
        KEY_POINT_INFO point;
        point.PresentationTime = au.PTS;
        point.StartSpn = Runs[au.FirstRun].First;
        point.EndSpn = Runs[au.FirstRun + au.RunCount - 1].Last;
        points.Add(point);
    }
}

// Closes the AU being built before opening the next; its runs will start at the current end of
// Runs.
void SRipTrack::BeginAu(uint64_t pts, uint64_t dts, uint32_t flags) {
    CloseAu();
    building_ = {};
    building_.PTS = pts;
    building_.DTS = dts;
    building_.Flags = flags;
    building_.FirstRun = uint32_t(Runs.size());
    open_ = true;
}

void SRipTrack::AddPacket(uint32_t index) {
    if (!open_)
        return;  // packets before the first PES header belong to no AU
    // Consecutive packets extend the AU's last run: packets 10, 11, 12 and 20 give runs [10,12]
    // and [20,20], RunCount 2 and Packets 4. RunCount > 0 keeps a new AU from extending the
    // previous AU's last run.
    if (building_.RunCount > 0 && Runs.back().Last + 1 == index) {
        Runs.back().Last = index;
    } else {
        Runs.push_back({index, index});
        ++building_.RunCount;
    }
    ++building_.Packets;
}

void SRipTrack::ClearAus() {
    open_ = false;
    Aus.clear();
    Runs.clear();
}

void SRipTrack::CloseAu() {
    // An AU that got no packets is dropped, and any runs it appended are cut away again.
    if (open_ && building_.Packets > 0)
        Aus.push_back(building_);
    else if (open_)
        Runs.resize(building_.FirstRun);
    open_ = false;
}

// ---- Track lists ----------------------------------------------------------------------------

std::vector<SRipTrack*> SRipTracks::Pointers() const {
    // The list hands out raw pointers; the tracks stay owned by Tracks.
    std::vector<SRipTrack*> list;
    for (const auto& track : Tracks) list.push_back(track.get());
    return list;
}

namespace {

bool HasTrackForPid(const SRipTracks& tracks, int pid) {
    for (const auto& track : tracks.Tracks) {
        // Sub-path tracks do not count, so a main-path stream with the same PID can still be
        // added.
        if (!track->SubPath && track->SourcePid == pid)
            return true;
    }
    return false;
}

bool IsSecondaryPid(int pid) {
    const int category = ClassifyPid(pid);
    return category == kPidSecondaryAudio || category == kPidSecondaryVideo;
}

// A new track keeps its source PID as its output PID and is primary unless its PID is in a
// secondary audio or video range.
std::unique_ptr<SRipTrack> NewTrack(int pid, int clipNumber, const std::string& streamPath,
                                    int order) {
    auto track = std::make_unique<SRipTrack>();
    track->SourcePid = pid;
    track->PID = pid;
    track->ClipNumber = clipNumber;
    track->StreamPath = streamPath;
    track->Order = order;
    track->Primary = !IsSecondaryPid(pid);
    return track;
}

}  // namespace

void AddTracksFromClip(const CLPI& clip, int clipNumber, const std::string& streamPath,
                       SRipTracks& tracks) {
    // New tracks are ordered after those already in the list; PIDs already held by a main-path
    // track are skipped.
    int order = int(tracks.Tracks.size());
    for (const STREAM_INFO* info : clip.ProgramInfo.Streams.Records()) {
        if (HasTrackForPid(tracks, info->StreamPID))
            continue;
        auto track = NewTrack(info->StreamPID, clipNumber, streamPath, order++);
        track->Attributes = *info;
        track->SetLanguageByCode(info->Language());
        tracks.Tracks.push_back(std::move(track));
    }
}

void AddTracksFromPmt(const PMT& pmt, int clipNumber, const std::string& streamPath,
                      SRipTracks& tracks) {
    int order = int(tracks.Tracks.size());
    for (const ESI* esi : pmt.Streams.Children()) {
        // Entries with PIDs outside the elementary range are skipped.
        if (!IsElementaryPid(esi->ElementaryPid) || HasTrackForPid(tracks, esi->ElementaryPid))
            continue;
        auto track = NewTrack(esi->ElementaryPid, clipNumber, streamPath, order++);
        AttributesFromEsi(*esi, track->Attributes);
        track->AttributesFromPmt = true;
        track->Attributes.StreamPID = esi->ElementaryPid;
        track->SetLanguageByCode(track->Attributes.Language());
        // The PMT entry is kept so that FillEsi can copy its descriptors and DetectAttributes can
        // compare them with the stream.
        track->SourceEsi = std::make_unique<ESI>();
        track->SourceEsi->Copy(*esi);
        tracks.Tracks.push_back(std::move(track));
    }
}

// Adds one track per stream table entry, in the table's order by kind, with no check for PIDs
// already present. Only the fields each attribute kind carries are set; secondary audio and video
// are forced to non-primary.
void AddTracksFromPlaylist(const StnTable& table, int clipNumber, const std::string& streamPath,
                           SRipTracks& tracks) {
    int order = int(tracks.Tracks.size());
    auto add = [&](const PRIMARY_STREAM_ENTRY& entry, bool secondary) {
        const STREAM_ENTRY& stream = entry.StreamEntry;
        auto track = NewTrack(stream.Pid(), clipNumber, streamPath, order++);
        if (secondary)
            track->Primary = false;
        track->SubPath = stream.RefersToSubPath();
        STREAM_INFO& info = track->Attributes;
        const STREAM_ATTRIBUTES& a = entry.StreamAttributes;
        info.StreamPID = stream.Pid();
        info.StreamCodingType = a.StreamCodingType;
        switch (a.GetKind()) {
            case STREAM_ATTRIBUTES::kindVideo:
                info.VideoFormat = a.VideoFormat();
                info.FrameRate = a.FrameRate();
                info.AspectRatio = 3;
                break;
            case STREAM_ATTRIBUTES::kindAudio:
                info.PresentationType = a.PresentationType();
                info.SamplingFrequency = a.SamplingFrequency();
                break;
            case STREAM_ATTRIBUTES::kindText:
                info.CharacterCode = a.CharacterCode();
                break;
            default:
                break;
        }
        const std::string language = a.LanguageCode();
        if (language.size() == 3)
            std::copy(language.begin(), language.end(), info.LanguageCode.begin());
        track->SetLanguageByCode(info.Language());
        tracks.Tracks.push_back(std::move(track));
    };
    for (const auto* e : table.PrimaryVideo.Children()) add(*e, false);
    for (const auto* e : table.PrimaryAudio.Children()) add(*e, false);
    for (const auto* e : table.PG.Children()) add(*e, false);
    for (const auto* e : table.IG.Children()) add(*e, false);
    for (const auto* e : table.SecondaryAudio.Children()) add(*e, true);
    for (const auto* e : table.SecondaryVideo.Children()) add(*e, true);
    for (const auto* e : table.PiPPG.Children()) add(*e, false);
}

// "00012.m2ts" and "00012" give 12; "0012.m2ts" (sixth character not a dot) and "12a45.m2ts" give
// -1.
int ClipNumberOf(const std::string& streamPath) {
    const std::string name = PathFileName(streamPath);
    if (name.size() < 5 || (name.size() > 5 && name[5] != '.'))
        return -1;
    int number = 0;
    for (int i = 0; i < 5; ++i) {
        if (name[size_t(i)] < '0' || name[size_t(i)] > '9')
            return -1;
        number = number * 10 + (name[size_t(i)] - '0');
    }
    return number;
}

// Reads the PMT first, then tries the clip information next to the stream. The PMT's entries are
// used only when the clip information added no track. False with a message when the file cannot be
// read or no track results.
bool AddTracksForStream(const std::string& streamPath, bool useClipInfo, SRipTracks& tracks) {
    const int clipNumber = ClipNumberOf(streamPath);
    CFile file;
    FileError error(streamPath, 0);
    if (!file.Open(streamPath, CFile::modeRead, &error)) {
        ShowMessage(streamPath + ":\n" + error.Description());
        return false;
    }
    try {
        tracks.Pmt = ReadPmt(file);
    } catch (const FileError& failure) {
        ShowMessage(streamPath + ":\n" + failure.Description());
        return false;
    }
    const size_t before = tracks.Tracks.size();
    const std::string clipPath = ClipInfoPathFor(streamPath);
    if (useClipInfo && FileExists(clipPath)) {
        try {
            const std::vector<uint8_t> data = ReadWholeFile(clipPath);
            CLPI clip;
            // A positive result from Parse means the clip information parsed.
            if (clip.Parse(data.data(), data.size(), false) > 0) {
                AddTracksFromClip(clip, clipNumber, streamPath, tracks);
                if (const STC_INFO* stc = clip.SequenceInfo.StcSequences.GetAt(0))
                    tracks.ClipStart = uint64_t(stc->StartPTS) * 2;
            } else
                ShowMessage("Stream parse error:\n" + clipPath);
        } catch (const FileError& failure) {
            ShowMessage(clipPath + ":\n" + failure.Description());
        }
    }
    if (tracks.Tracks.size() == before && tracks.Pmt)
        AddTracksFromPmt(*tracks.Pmt, clipNumber, streamPath, tracks);
    if (tracks.Tracks.size() == before) {
        ShowMessage(streamPath +
                    ":\nThe stream file holds no elementary stream a clip can carry. ");
        return false;
    }
    return true;
}

// ---- Scan -----------------------------------------------------------------------------------

namespace {

// The source packets [first, end) of a file, block by block: straight from a mapping of the file
// when it maps (no copy), else read into a buffer. A block holds whole packets only.
class PacketBlocks {
public:
    // Without a mapping, the file is positioned at the first packet once and then read in order;
    // the buffer holds at most one block or the whole range if smaller.
    PacketBlocks(CFile& file, int64_t first, int64_t end) : file_(file), next_(first), end_(end) {
        if (!mapping_.Map(file)) {
            buffer_.resize(
                size_t(std::min<uint64_t>(kScanBlock, uint64_t(end - first) * kSourcePacketSize)));
            file.Seek(first * int64_t(kSourcePacketSize), CFile::begin);
        }
    }
    // The caller passes back the block it got last time, starting with a null data pointer, so
    // that a mapped block can be released before the next one is handed out.
    bool Next(const uint8_t** data, size_t* packets) {
        // The block scanned last leaves the process's memory (the file stays in the page
        // cache): a scan holds one block at a time, however large the file.
        if (mapping_.IsMapped() && *data != nullptr)
            mapping_.Release(*data, *packets * kSourcePacketSize);
        const int64_t want =
            std::min<int64_t>(int64_t(kScanBlock / kSourcePacketSize), end_ - next_);
        if (want <= 0)
            return false;
        if (mapping_.IsMapped()) {
            *data = mapping_.Data() + uint64_t(next_) * kSourcePacketSize;
            *packets = size_t(want);
        } else {
            const size_t got = file_.Read(buffer_.data(), size_t(want) * kSourcePacketSize);
            *data = buffer_.data();
            *packets = got / kSourcePacketSize;
            // A short read shrinks the range, so the next call ends the walk.
            if (*packets < size_t(want))
                end_ = next_ + int64_t(*packets);  // the file ended early
        }
        next_ += int64_t(*packets);
        return *packets > 0;
    }

private:
    CFile& file_;
    CMappedFile mapping_;
    std::vector<uint8_t> buffer_;
    int64_t next_;
    int64_t end_;
};

}  // namespace

namespace {

// PG: a stream must end with a display set that clears the screen, or its last subtitle would
// stay up. The tail behind the END segment that closes the last clearing display set goes.
void TrimPgTail(SRipTrack& track) {
    // Example: AUs PCS, WDS, ODS, END, PCS without objects, WDS, END, PCS, END. The last clearing
    // PCS is at 4 and the first END after it at 6, so the cut is 7 and AUs 7 and 8 go.
    auto& aus = track.Aus;
    int clearing = -1;
    for (int i = int(aus.size()) - 1; i >= 0; --i) {
        const SRipAuRecord& au = aus[size_t(i)];
        if (au.SegmentType() == segment_type::kPcs && (au.Flags & rip_flags::kNoObjects)) {
            clearing = i;
            break;
        }
    }
    int cut = -1;
    if (clearing >= 0) {
        for (size_t i = size_t(clearing) + 1; i < aus.size(); ++i) {
            if (aus[i].SegmentType() == segment_type::kEnd) {
                cut = int(i) + 1;
                break;
            }
        }
    }
    if (cut < 0) {
        if (!aus.empty())
            ShowMessage("The PG track " + track.Describe(false) +
                        " does not end with a display set that clears the screen: it is kept "
                        "whole. ");
        return;
    }
    // The track's packet count loses the dropped AUs' packets, never going below zero.
    for (size_t i = size_t(cut); i < aus.size(); ++i)
        track.PacketCount -= std::min<uint64_t>(track.PacketCount, aus[i].Packets);
    if (size_t(cut) < aus.size()) {
        // Runs are appended in AU order, so everything from the first dropped AU's FirstRun
        // belongs to dropped AUs.
        track.Runs.resize(aus[size_t(cut)].FirstRun);
        aus.resize(size_t(cut));
    }
}

}  // namespace

// How many packets ahead the scan asks for a packet's header.
constexpr size_t kScanPrefetch = 32;

// Scans source packets [first, end) of the file, with a negative or too large end meaning the
// whole file, into the tracks' AU records. It returns an error for an empty range, cancelled (with
// all AUs cleared) when progress says so, else success. It also reports the first PTS of any track
// and of video, where asked.
int ScanClip(const std::vector<SRipTrack*>& tracks, CFile& source, int64_t first, int64_t end,
             const ProgressCallback& progress, std::optional<uint64_t>* firstPts,
             std::optional<uint64_t>* firstVideoPts) {
    const uint64_t length = source.GetLength();
    const int64_t packets = int64_t(length / kSourcePacketSize);
    if (end < 0 || end > packets)
        end = packets;
    if (first < 0 || first >= end)
        return resultError;

    // A table indexed by every 13-bit PID. When two tracks share a source PID, the later one in
    // the list gets the packets.
    std::array<SRipTrack*, 0x2000> byPid{};
    bool countPackets = true;
    for (SRipTrack* track : tracks) {
        track->ClearAus();
        byPid[size_t(track->SourcePid & 0x1FFF)] = track;
        // Packet counts are taken only on a scan where no track has one yet; later scans keep the
        // first counts.
        if (track->PacketCount != 0)
            countPackets = false;
    }
    auto clearAll = [&] {
        for (SRipTrack* track : tracks) track->ClearAus();
    };
    if (progress.function) {
        progress.Title("Parsing");
        progress.Status(PathFileName(source.GetFilePath()));
    }

    // The PMT entries of the stream go to the tracks of their PIDs (not to sub-path tracks).
    if (std::unique_ptr<PMT> pmt = ReadPmt(source)) {
        for (SRipTrack* track : tracks) {
            if (track->SubPath)
                continue;
            if (const ESI* esi = pmt->FindStream(track->SourcePid)) {
                track->SourceEsi = std::make_unique<ESI>();
                track->SourceEsi->Copy(*esi);
            }
        }
    }

    PacketBlocks blocks(source, first, end);
    const uint64_t total = uint64_t(end - first) * kSourcePacketSize;
    uint64_t done = 0;
    int64_t index = first;
    PES_Packet pes;
    const uint8_t* block = nullptr;
    size_t whole = 0;
    while (blocks.Next(&block, &whole)) {
        for (size_t k = 0; k < whole; ++k, ++index) {
            const uint8_t* p = block + k * kSourcePacketSize + kSourcePacketHeaderSize;
            // The headers are read one a packet, each from memory the caches have not seen:
            // the loads wait on memory unless asked for well ahead.
            if (k + kScanPrefetch < whole)
                __builtin_prefetch(p + kScanPrefetch * kSourcePacketSize);
            // A packet that lost sync belongs to no AU and is skipped.
            if (p[0] != kSyncByte)
                continue;
            const int pid = ((p[1] & 0x1F) << 8) | p[2];
            SRipTrack* track = byPid[size_t(pid)];
            if (track == nullptr || !IsElementaryPid(pid))
                continue;
            if (countPackets)
                ++track->PacketCount;
            // Disabled tracks are counted but get no AUs.
            if (!track->Enabled)
                continue;
            if (p[1] & 0x40) {
                const size_t offset = PayloadOffset(p);
                const uint8_t* data = p + offset;
                const size_t size = kTransportPacketSize - offset;
                // A packet with the payload start flag begins a PES packet; Parse gives the length
                // of its header, and a positive value means it parsed.
                const int32_t header = size > 0 ? pes.Parse(data, size) : 0;
                if (header > 0 && pes.HasPts()) {
                    // A decoding time after the presentation time is damage: the PTS stands.
                    const uint64_t dts =
                        pes.PTS_DTS_Flag == 3 && pes.DTS <= pes.PTS ? pes.DTS : pes.PTS;
                    uint32_t flags = 0;
                    const uint8_t* es = data + header;
                    const size_t esSize = size - size_t(header);
                    const uint8_t type = track->GetCodingType();
                    if (IsGraphicsType(type)) {
                        flags = GraphicsFlags(es, esSize);
                    } else if (IsVideoType(type)) {
                        if (StartsRandomAccess(type, es, esSize))
                            flags |= rip_flags::kRandomAccess;
                        if (firstVideoPts && !firstVideoPts->has_value())
                            *firstVideoPts = pes.PTS;
                    }
                    // For stream_id 0xFD, the stream_id_extension 0x72 marks the AU as an
                    // extension layer's.
                    if (pes.StreamID == 0xFD && !pes.PES_ExtensionField.empty() &&
                        (pes.PES_ExtensionField[0] & 0x7F) == 0x72)
                        flags |= rip_flags::kExtensionLayer;
                    if (firstPts && !firstPts->has_value())
                        *firstPts = pes.PTS;
                    track->BeginAu(pes.PTS, dts, flags);
                }
            }
            // Every packet of the PID is added; those before the track's first PES header with a
            // PTS are ignored by AddPacket.
            track->AddPacket(uint32_t(index));
        }
        done += whole * kSourcePacketSize;
        // Progress is reported once per block.
        if (progress.function &&
            !progress.Percent(int(std::min<uint64_t>(100, total ? done * 100 / total : 100)))) {
            clearAll();
            return resultCancelled;
        }
    }
    for (SRipTrack* track : tracks) {
        // The last AU of each track is closed here; only enabled PG tracks lose their tail.
        track->CloseAu();
        if (track->GetCodingType() == coding::kPg && track->Enabled)
            TrimPgTail(*track);
    }
    if (!progress.Percent(100)) {
        clearAll();
        return resultCancelled;
    }
    return resultSuccess;
}

namespace {

// What the first AUs of a track say of its format, into found (left as it is where they say
// nothing); false when they say nothing.
bool AttributesFromStream(SRipTrack& track, CFile& file, STREAM_INFO& found) {
    // Tries up to 64 AUs for video or 4 for others, in order; the first AU that a reader
    // understands gives the result. A failed or short read ends the search with false. At most 1
    // MiB of payload is handed to the readers.
    const bool video = CategoryOf(found.StreamCodingType) == StreamCategory::video;
    std::vector<uint8_t> packets;
    // The first AUs: a video stream may begin before its first sequence header.
    const size_t tries = std::min<size_t>(track.Aus.size(), video ? 64 : 4);
    for (size_t i = 0; i < tries; ++i) {
        try {
            if (!track.ReadAu(file, track.Aus[i], packets))
                return false;
        } catch (const FileError&) {
            return false;
        }
        const std::vector<uint8_t> payload = AuPayload(packets.data(), packets.size(), 1 << 20);
        const uint8_t type = found.StreamCodingType;
        if (video) {
            VideoAttributes attributes;
            if (ReadVideoAttributes(type, payload.data(), payload.size(), &attributes)) {
                found.VideoFormat = attributes.VideoFormat;
                // An H.264 stream need not time itself (no VUI timing information).
                if (attributes.FrameRate != 0)
                    found.FrameRate = attributes.FrameRate;
                found.AspectRatio = attributes.AspectRatio;
                // HEVC: the dynamic range and colour space its parameter sets give.
                if (SHevcSps sps;
                    type == coding::kHevc && FindHevcSps(payload.data(), payload.size(), sps))
                    found.AttributeBytes[2] = HevcRangeAndColour(sps);
                return true;
            }
        } else if (type == coding::kLpcm
                       ? ReadLpcmAttributes(payload.data(), payload.size(), &found.PresentationType,
                                            &found.SamplingFrequency)
                   : IsDtsType(type)
                       ? ReadDtsAttributes(payload.data(), payload.size(), &found.PresentationType,
                                           &found.SamplingFrequency)
                       : ReadAc3Attributes(payload.data(), payload.size(), &found.PresentationType,
                                           &found.SamplingFrequency)) {
            return true;
        }
    }
    return false;
}

}  // namespace

// Fills in the video or audio attributes of a track from its own AUs, on a file scanned before.
// Attributes that clip information gave in full stand. PMT-sourced attributes are always checked,
// and a disagreement with the stream leaves a warning on the track. When the stream says nothing,
// the attributes stay as they were.
void DetectAttributes(SRipTrack& track, CFile& file) {
    STREAM_INFO& info = track.Attributes;
    const StreamCategory category = CategoryOf(info.StreamCodingType);
    const bool video = category == StreamCategory::video;
    const bool audio = category == StreamCategory::audio;
    if (!video && !audio)
        return;
    const bool known = video ? info.VideoFormat != 0 && info.FrameRate != 0
                             : info.PresentationType != 0 && info.SamplingFrequency != 0;
    if (known && !track.AttributesFromPmt)
        return;  // clip information describes the disc's streams as the disc means them
    STREAM_INFO found = info;
    if (!AttributesFromStream(track, file, found))
        return;  // the descriptors' word stands
    if (track.AttributesFromPmt && track.SourceEsi) {
        STREAM_INFO said;
        said.StreamCodingType = info.StreamCodingType;
        AttributesFromEsi(*track.SourceEsi, said);
        // The warning is set afresh on each detection, so one from an earlier run does not
        // survive.
        track.AttributeWarning.clear();
        if (AttributesDisagree(said, found)) {
            char pid[16];
            std::snprintf(pid, sizeof pid, "0x%04X", unsigned(track.SourcePid));
            track.AttributeWarning =
                track.StreamPath + ": PID " + pid + ": the program map's " +
                AttributeDescriptorName(*track.SourceEsi) + " says " + StreamAttributeText(said) +
                ", the " + StreamAttributeSource(info.StreamCodingType) + " says " +
                StreamAttributeText(found) + "; the stream's own bytes are taken.";
        }
    }
    // Only format fields are taken over; coding type, PID and language stay.
    info.VideoFormat = found.VideoFormat;
    info.FrameRate = found.FrameRate;
    info.AspectRatio = found.AspectRatio;
    info.AttributeBytes = found.AttributeBytes;
    info.PresentationType = found.PresentationType;
    info.SamplingFrequency = found.SamplingFrequency;
}

// ---- Clip information -----------------------------------------------------------------------

int MakeClipInfo(SRipTracks& tracks, CFile& stream, std::unique_ptr<CLPI>* clip,
                 const ProgressCallback& progress) {
    if (tracks.Tracks.empty())
        return resultError;
    // Builds clip information for an existing stream file: its PIDs stay, the rate comes from the
    // stream, and the key point tracks are enabled for the scan and set back afterwards, on every
    // path out.
    std::vector<int> pids;
    MuxTrackList ordered;
    for (const auto& track : tracks.Tracks) {
        pids.push_back(track->SourcePid);
        track->PID = track->SourcePid;  // an existing file keeps its PIDs
        ordered.push_back(track.get());
    }
    // A stable sort keeps tracks with equal PIDs in their list order.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const SMuxTrack* a, const SMuxTrack* b) { return a->PID < b->PID; });
    uint64_t rate = TransportRate(stream);
    // A measured rate outside 1 to 48 Mbit/s is replaced by the default transport rate.
    if (rate < kMinMuxRate || rate > kMaxMuxRate)
        rate = kDefaultTransportRate;
    const uint8_t applicationType = ApplicationType(pids, rate);
    ChooseKeyPointTracks(ordered, applicationType);

    std::vector<bool> enabled;
    for (const auto& track : tracks.Tracks) {
        enabled.push_back(track->Enabled);
        if (track->CollectsKeyPoints)
            track->Enabled = true;
    }
    auto restore = [&] {
        for (size_t i = 0; i < tracks.Tracks.size(); ++i) tracks.Tracks[i]->Enabled = enabled[i];
    };
    const int result = ScanClip(tracks.Pointers(), stream, 0, -1, progress);
    if (result != resultSuccess) {
        restore();
        return result;
    }

    // Attributes the PMT left open come from the streams themselves.
    for (const auto& track : tracks.Tracks) {
        if (track->Enabled)
            DetectAttributes(*track, stream);
    }
    auto record = std::make_unique<CLPI>();
    record->ClipInfo.ApplicationType = applicationType;
    // The recording rate is stored in bytes per second: 48 Mbit/s gives 6,000,000.
    record->ClipInfo.TsRecordingRate = uint32_t(rate / 8);
    record->ClipInfo.NumberOfSourcePackets = uint32_t(stream.GetLength() / kSourcePacketSize);
    STC_INFO stc;
    std::unique_ptr<PMT> pmt = ReadPmt(stream);
    stc.PcrPid = pmt ? pmt->PcrPid : uint16_t(pid::kPcr);
    // Times in the STC sequence are halved PTS values, e.g. a first PTS of 54,000,000 is stored as
    // 27,000,000.
    if (auto stamps = FirstTimeStamps(stream))
        stc.StartPTS = uint32_t(stamps->PTS / 2);
    if (auto last = LastPresentationTime(stream))
        stc.EndPTS = uint32_t(*last / 2);
    record->SequenceInfo.NumberOfAtcSequences = 1;
    record->SequenceInfo.StcSequences.Add(stc);
    // Primary streams are listed before the others, each group in PID order.
    for (bool primary : {true, false}) {
        for (SMuxTrack* track : ordered) {
            if (track->Primary != primary)
                continue;
            STREAM_INFO info;
            track->FillStreamInfo(info);
            record->ProgramInfo.Streams.Add(info);
        }
    }
    for (SMuxTrack* track : ordered) {
        if (!track->CollectsKeyPoints)
            continue;
        auto entry = std::make_unique<STREAM_PID_ENTRY>();
        entry->StreamPid = uint16_t(track->PID);
        entry->EpStreamType = track->EpStreamType;
        // Every track in the list was made by this file's track lists as an SRipTrack, which the
        // cast relies on.
        static_cast<SRipTrack*>(track)->CollectKeyPoints(entry->KeyPoints);
        record->Cpi.EpMap.Add(std::move(entry));
    }
    restore();
    *clip = std::move(record);
    return resultSuccess;
}

// "…/BDMV/STREAM/00001.m2ts" gives "…/BDMV/CLIPINF/00001.clpi" (folder names in any case). Any
// other stream gets its .clpi in its own folder: "clip.m2ts" with no folder gives "clip.clpi".
std::string ClipInfoPathFor(const std::string& streamPath) {
    const std::string folder = PathFolder(streamPath);
    const std::string parent = PathFolder(folder);
    std::string name = PathFileName(streamPath);
    const std::string extension = PathExtension(name);
    if (!extension.empty())
        name.resize(name.size() - extension.size() - 1);
    if (EqualsNoCase(PathFileName(folder), "STREAM") && EqualsNoCase(PathFileName(parent), "BDMV"))
        return parent + "/CLIPINF/" + name + ".clpi";
    return (folder.empty() ? std::string() : folder + "/") + name + ".clpi";
}

// Builds the clip information's bytes and writes them in one atomic step. An existing file is kept
// unless overwrite is set; both that and a write error show a message and return an error.
int WriteClipInfo(CLPI& clip, const std::string& path, bool overwrite) {
    if (!overwrite && FileExists(path)) {
        ShowMessage(path + " already exists: it is left as it is. ");
        return resultError;
    }
    try {
        std::vector<uint8_t> image;
        clip.Build(&image);
        WriteWholeFileAtomic(path, image);
    } catch (const FileError& error) {
        ShowMessage(error.Path() + ": " + error.Description());
        return resultError;
    }
    return resultSuccess;
}

}  // namespace vx
