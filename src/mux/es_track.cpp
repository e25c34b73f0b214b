/*
 * Reads elementary-stream files described by stream information and turns their access units into
 * PES-carrying transport packets for the muxer. A CFilePipe holds one context per file: the main
 * file and, for a TrueHD pair, a companion. It hands out units in presentation order across both
 * files, then writes each unit's bytes packet by packet. SRawTrack wraps a pipe for the muxer:
 * Prepare opens the pipe, sets its Offset from the module-wide clip start time, and takes the
 * first unit; NextAu and RawAu::NextPacket then alternate until the pipe runs dry. CClip gathers
 * sources into PID lists, builds one track per source and runs CMuxer over them.
 */
#include "mux/es_track.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "foundation/language.h"
#include "graphics/gs_sif.h"
#include "graphics/standard_parsers.h"
#include "mux/es_attributes.h"
#include "mux/muxer.h"
#include "streams/audio_sif.h"
#include "streams/coding_types.h"

namespace vx {

namespace {

// Shared by every track: SetClipStartTime changes the offset that each later SRawTrack::Prepare
// computes.
int64_t clipStartTime = kDefaultClipStartTime;

// PES time stamps hold 33 bits, so larger values wrap when written.
constexpr uint64_t kTimeMask = 0x1FFFFFFFFull;  // 33 bits
// Audio key points are spaced at least this many 90 kHz ticks apart (IsKeyPoint).
constexpr uint64_t kAudioKeyPointStep = 45000;  // 0.5 s
// TakeUnit tests the same bit as the literal 1.
constexpr uint32_t kEac3ExtensionFlag = 1;      // AU flag of an E-AC-3 frame behind a core
// The stream id extension of the AC-3 core of a TrueHD stream, which demultiplexers tell apart
// from the TrueHD units by it.
constexpr uint8_t kTrueHdCoreExtension = 0x76;

// WAV files order the channels of 5.1 L R C LFE Ls Rs and of 7.1 L R C LFE Lb Rb Ls Rs; disc
// LPCM orders them L R C Ls Rs LFE and L R C Ls Lb Rb Rs LFE. Position k of a disc sample frame
// takes WAV channel order[k].
std::vector<int> LpcmChannelOrder(uint8_t channelAssignment) {
    // Example for assignment 9: disc position 3 (Ls) takes WAV channel 4 and position 5 (LFE)
    // takes WAV channel 3. Every other assignment returns empty, so ToDiscSamples only swaps
    // bytes.
    switch (channelAssignment) {
        case 9:  // 3/2 + LFE
            return {0, 1, 2, 4, 5, 3};
        case 11:  // 3/4 + LFE
            return {0, 1, 2, 6, 4, 5, 7, 3};
        default:
            return {};
    }
}

// Turns WAV samples (little-endian, WAV channel order) into disc LPCM samples (big-endian, disc
// channel order) in place: 16-bit samples swap their two bytes, 20- and 24-bit samples (3 bytes)
// their first and third.
void ToDiscSamples(std::vector<uint8_t>& data, size_t sampleBytes, const std::vector<int>& order,
                   std::vector<uint8_t>& scratch) {
    // Swapping the first and last byte of each sample reverses a 2-byte sample and leaves the
    // middle byte of a 3-byte sample in place. A trailing partial sample is left as is, and the
    // sampleBytes guard keeps a zero size from looping forever.
    for (size_t i = 0; sampleBytes >= 2 && i + sampleBytes <= data.size(); i += sampleBytes)
        std::swap(data[i], data[i + sampleBytes - 1]);
    if (order.empty())
        return;
    // One sample frame is channels times sample size, e.g. 6 × 3 = 18 bytes for 24-bit 5.1.
    const size_t frame = order.size() * sampleBytes;
    // The scratch buffer is reused across calls. The swap below hands the old data buffer back as
    // the next scratch, so no allocation happens after the first AU.
    scratch.resize(data.size());
    size_t at = 0;
    for (; at + frame <= data.size(); at += frame)
        for (size_t k = 0; k < order.size(); ++k)
            std::memcpy(&scratch[at + k * sampleBytes], &data[at + size_t(order[k]) * sampleBytes],
                        sampleBytes);
    // Bytes short of a whole frame are copied unchanged.
    std::memcpy(scratch.data() + at, data.data() + at, data.size() - at);  // a partial frame
    data.swap(scratch);
}

uint64_t FileSizeOf(const std::string& path) {
    struct stat st;
    // An empty path or a failed stat counts as 0 bytes, so a source without a companion adds
    // nothing.
    return !path.empty() && ::stat(path.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
}

}  // namespace

// Video takes 0xE0, the AC-3 family takes 0xFD (which needs the stream id extension) and text
// subtitles take 0xBF. Everything else shares 0xBD.
uint8_t PesStreamIdOf(uint8_t codingType) {
    if (codingType == coding::kMpeg2Video || codingType == coding::kAvc ||
        codingType == coding::kHevc)
        return 0xE0;
    if (HasPesExtension(codingType))
        return 0xFD;
    if (codingType == coding::kTextSubtitle)
        return 0xBF;
    return 0xBD;  // LPCM, PG, IG, DTS, VC-1
}

bool HasPesExtension(uint8_t codingType) {
    return codingType == coding::kAc3 || codingType == coding::kTrueHd ||
           codingType == coding::kEac3 || codingType == coding::kEac3Secondary;
}

// Writes one transport packet of data starting at offset at and returns how many data bytes it
// took; 0 means nothing is left or the write failed. Only the first packet carries the PES header
// and prefix, and a short last packet is padded by stuffing so the data ends with the packet. The
// counter advances with each packet.
size_t WritePesTransportPacket(const SPesLayout& layout, const uint8_t* data, size_t size,
                               size_t at, uint8_t& counter, uint8_t* out, uint32_t* payload) {
    if (at >= size)
        return 0;
    const size_t remaining = size - at;
    const bool first = at == 0;
    // Fast path: a packet that is not the first and whose payload is filled entirely by data needs
    // no adaptation field.
    if (!first && remaining >= kTransportPacketSize - 4) {
        // A packet in the middle: the header, then data only.
        out[0] = kSyncByte;
        // Byte 1 holds the priority bit (0x20) and the top five PID bits.
        out[1] = uint8_t((layout.Priority ? 0x20 : 0) | ((layout.Pid >> 8) & 0x1F));
        out[2] = uint8_t(layout.Pid & 0xFF);
        // 0x10 means payload only, with no adaptation field.
        out[3] = uint8_t(0x10 | (counter & 0x0F));
        std::memcpy(out + 4, data + at, kTransportPacketSize - 4);
        counter = uint8_t((counter + 1) & 0x0F);
        *payload = uint32_t(kTransportPacketSize - 4);
        return kTransportPacketSize - 4;
    }
    TransportPacket packet;
    packet.PID = layout.Pid;
    packet.PayloadUnitStartIndicator = first ? 1 : 0;
    packet.ContinuityCounter = counter;
    packet.AdaptationFieldControl = 1;
    packet.TransportPriority = layout.Priority;
    size_t headerBytes = 0;  // PES header and prefix in this packet
    if (first) {
        auto pes = std::make_unique<PES_Packet>();
        pes->StreamID = layout.StreamId;
        // 3 writes both PTS and DTS, 2 writes the PTS alone.
        pes->PTS_DTS_Flag = layout.WithDts ? 3 : 2;
        pes->PTS = layout.PTS & kTimeMask;
        pes->DTS = layout.DTS & kTimeMask;
        if (layout.Extension != 0) {
            pes->PES_ExtensionFlag = 1;
            pes->PES_ExtensionFlag2 = 1;
            pes->PES_ExtensionFieldLength = 1;
            pes->PES_ExtensionField = {layout.Extension};
        }
        // These are the bytes after PES_packet_length: 3 flag and length bytes plus 5 for a PTS
        // (or 10 for PTS and DTS), 3 for the extension, and the prefix. Example: an LPCM unit with
        // PTS only gives 8 + 4 = 12, and 18 header bytes in the packet.
        const size_t afterLength =
            (layout.WithDts ? 13 : 8) + (layout.Extension ? 3 : 0) + layout.PrefixSize;
        const size_t length = size + afterLength;
        // A length that does not fit 16 bits is written as 0.
        pes->PES_PacketLength = length < 65536 ? uint16_t(length) : 0;
        headerBytes = 6 + afterLength;
        packet.PES_Packet = std::move(pes);
    }
    // room is the payload left after the PES header. When the data is shorter, stuffing takes up
    // the difference so the packet ends exactly with the data.
    const size_t room = kTransportPacketSize - 4 - headerBytes;
    if (remaining < room)
        packet.SetStuffing(int(room - remaining));
    // Bytes the packet writer does not set stay 0xFF.
    std::memset(out, 0xFF, kTransportPacketSize);
    const int32_t written = packet.Write(out);
    if (written <= 0)
        return 0;
    size_t put = size_t(written);
    if (first && layout.PrefixSize) {
        std::memcpy(out + put, layout.Prefix, layout.PrefixSize);
        put += layout.PrefixSize;
    }
    const size_t take = std::min(remaining, kTransportPacketSize - put);
    std::memcpy(out + put, data + at, take);
    // Bits 5-4 of byte 3 give the adaptation field control; when bit 1 is set, byte 4 is the
    // field's length. The payload count excludes that field but includes the PES header.
    const uint8_t control = (out[3] >> 4) & 3;
    *payload = uint32_t(kTransportPacketSize - 4 - ((control & 2) ? 1 + out[4] : 0));
    counter = uint8_t((counter + 1) & 0x0F);
    return take;
}

int64_t ClipStartTime() {
    return clipStartTime;
}

void SetClipStartTime(int64_t ticks) {
    clipStartTime = ticks;
}

// ---- CSource --------------------------------------------------------------------------------

void CSource::Copy(const CNamedObject& source) {
    CNamedObject::Copy(source);
    if (auto* other = dynamic_cast<const CSource*>(&source)) {
        FilePath = other->FilePath;
        CompanionPath = other->CompanionPath;
        Language = other->Language;
        ExtraAttributes = other->ExtraAttributes;
    }
}

uint64_t CSource::GetSize() const {
    return FileSizeOf(FilePath) + FileSizeOf(CompanionPath);
}

// ---- Pipes ----------------------------------------------------------------------------------

CPipe::~CPipe() = default;

void CPipe::Reset() {
    counter_ = 0;
}

// The reading state of one file: its stream information, the open file, and the AU currently held
// with its read position.
struct CFilePipe::Context {
    CStreamInfo info;
    CFile file;
    bool companion = false;
    // next is the index of the AU that Advance reads next.
    uint32_t next = 0;  // index of the AU to read next
    // hasUnit is false once the file has no more AUs or a read failed.
    bool hasUnit = false;
    SIF_AU au;
    std::vector<uint8_t> data;
    // readPos is how many bytes of data WriteNextPacket has already put into packets.
    size_t readPos = 0;
    // LPCM: the audio data header of every PES packet, and the sample size for byte order.
    bool lpcm = false;
    std::array<uint8_t, 4> lpcmHeader{};
    int sampleBytes = 2;
    // For 5.1 and 7.1: the WAV channel each disc channel position takes; empty when the two
    // orders agree.
    std::vector<int> channelOrder;
    std::vector<uint8_t> reordered;
    // The time stamps of the last unit passed, for the end unit.
    bool passed = false;
    uint64_t lastDts = 0;
    uint64_t lastPts = 0;
};

CFilePipe::CFilePipe(const CSource& source) {
    source_ = &source;
}

CFilePipe::~CFilePipe() = default;

void CFilePipe::Reset() {
    CPipe::Reset();
    main_.reset();
    companion_.reset();
    current_ = nullptr;
    started_ = false;
    endGiven_ = false;
    decodedAny_ = false;
    lastDecode_ = 0;
}

// Opens the main file and, when named, the companion, each with its stream information and file
// handle. LPCM files also get their constant PES audio header built here.
int CFilePipe::Open(const ProgressCallback& progress) {
    Reset();
    auto open = [&](const std::string& path, bool companion) -> std::unique_ptr<Context> {
        auto context = std::make_unique<Context>();
        context->companion = companion;
        if (OpenStreamInfo(path, progress, context->info) != 0)
            return nullptr;
        FileError error(path, 0);
        if (!context->file.Open(path, CFile::modeRead, &error)) {
            ShowMessage(path + ":\n" + error.Description());
            return nullptr;
        }
        if (auto* lpcm = dynamic_cast<const CLpcmSif*>(context->info.Data.get())) {
            const PCM_WAVE_FORMAT& f = lpcm->Format;
            context->lpcm = true;
            // 20-bit samples lie in 3-byte containers, whatever the format's bit count says.
            context->sampleBytes = f.ContainerBytes();
            context->channelOrder = LpcmChannelOrder(lpcm->GetChannelAssignment());
            // The first two header bytes are the audio bytes of 1/200 s, e.g. 192000 bytes/s of 48
            // kHz 16-bit stereo gives 960. Byte 2 packs channel assignment and sampling frequency
            // into its two nibbles, and byte 3 puts the bits code in its top two bits.
            const uint16_t size = uint16_t(f.AvgBytesPerSec / 200);
            context->lpcmHeader = {
                uint8_t(size >> 8), uint8_t(size),
                uint8_t(lpcm->GetChannelAssignment() << 4 | lpcm->GetSamplingFrequency()),
                uint8_t(lpcm->GetBitsCode() << 6)};
        }
        return context;
    };
    main_ = open(source_->FilePath, false);
    if (!main_)
        return resultError;
    codingType_ = main_->info.CodingType();
    unitDuration_ = main_->info.Header.AuDuration;
    if (!source_->CompanionPath.empty()) {
        companion_ = open(source_->CompanionPath, true);
        if (!companion_) {
            main_.reset();  // a pipe whose companion fails keeps no context open
            return resultError;
        }
    }
    return resultSuccess;
}

const CStreamInfo& CFilePipe::MainInfo() const {
    return main_->info;
}

// For a TrueHD pair the companion's information describes the stream.
const CStreamInfo& CFilePipe::DescribingInfo() const {
    return companion_ ? companion_->info : main_->info;
}

const CStreamInfo* CFilePipe::CompanionInfo() const {
    return companion_ ? &companion_->info : nullptr;
}

namespace {

// Only graphics segments of types 0x15 to 0x18 carry a DTS.
bool WithDts(uint8_t codingType, const SIF_AU& au) {
    const uint8_t segment = uint8_t(au.Flags & SIF_AU::kSegmentTypeMask);
    return IsGraphicsType(codingType) && segment >= 0x15 && segment <= 0x18;
}

bool IsComposition(const SIF_AU& au) {
    const uint8_t segment = uint8_t(au.Flags & SIF_AU::kSegmentTypeMask);
    return segment == 0x16 || segment == 0x18;  // PCS, ICS
}

}  // namespace

// Reports the first AU's time stamps and packet count. For graphics, the count grows by the rest
// of the first display set, up to the next composition segment, and DTS becomes the earliest
// decode time in that set. A companion adds the packets of its own first AU.
bool CFilePipe::GetTiming(Timing& timing) const {
    SIF_AU au;
    if (!main_ || !main_->info.GetAu(0, au))
        return false;
    timing.PTS = au.Pts;
    timing.DTS = au.Dts ? au.Dts : au.Pts;
    timing.Packets = PacketCount(codingType_, au.Size, WithDts(codingType_, au));
    if (IsGraphicsType(codingType_)) {
        // The rest of the first display set.
        for (uint32_t n = 1; main_->info.GetAu(n, au) && !IsComposition(au); ++n) {
            timing.Packets += PacketCount(codingType_, au.Size, WithDts(codingType_, au));
            timing.DTS = std::min<uint64_t>(timing.DTS, au.Dts ? au.Dts : au.Pts);
        }
    }
    if (companion_ && companion_->info.GetAu(0, au))
        timing.Packets += PacketCount(companion_->info.CodingType(), au.Size, false);
    return true;
}

// Uses the main file only: the PTS of its first and last AU.
bool CFilePipe::GetTimeRange(uint64_t& first, uint64_t& last) const {
    SIF_AU a, b;
    if (!main_ || !main_->info.GetAu(0, a) || !main_->info.GetAu(main_->info.AuCount() - 1, b))
        return false;
    first = a.Pts;
    last = b.Pts;
    return true;
}

uint64_t CFilePipe::GetStartDelay() const {
    SIF_AU au;
    if (!main_ || !main_->info.GetAu(0, au))
        return kStreamStartTicks;
    return au.Dts ? au.Dts : au.Pts;
}

// Example: first AU PTS 10000, and the smallest PTS among the first nine is 6000, gives
// kStreamStartTicks − 4000. Non-video streams always return kStreamStartTicks.
int64_t CPipe::ReferenceTime() const {
    if (!IsVideoType(codingType_))
        return kStreamStartTicks;
    // Pictures reordered for decoding: the earliest presented one among the first nine
    // defines the start.
    const CStreamInfo& info = MainInfo();
    SIF_AU first, au;
    if (!info.GetAu(0, first))
        return kStreamStartTicks;
    uint64_t smallest = first.Pts;
    for (uint32_t n = 1; n < 9 && info.GetAu(n, au); ++n)
        smallest = std::min<uint64_t>(smallest, au.Pts);
    return int64_t(kStreamStartTicks) + int64_t(smallest) - int64_t(first.Pts);
}

uint64_t CFilePipe::TotalBytes() const {
    return (main_ ? main_->info.Header.DataLength : 0) +
           (companion_ ? companion_->info.Header.DataLength : 0);
}

// Loads the next AU of one context into data and clears the read position. A false return leaves
// hasUnit false, which NextUnit treats as the end of that file. LPCM samples are converted to disc
// order right after reading.
bool CFilePipe::Advance(Context& c) {
    c.hasUnit = false;
    c.readPos = 0;
    c.data.clear();
    if (c.next >= c.info.AuCount() || !c.info.GetAu(c.next, c.au))
        return false;
    ++c.next;
    c.data.resize(c.au.Size);
    try {
        c.file.Seek(int64_t(c.au.Offset), CFile::begin);
        if (c.file.Read(c.data.data(), c.data.size()) != c.data.size())
            return false;
    } catch (const FileError&) {
        return false;
    }
    if (c.lpcm)
        ToDiscSamples(c.data, size_t(c.sampleBytes), c.channelOrder, c.reordered);
    c.hasUnit = true;
    return true;
}

// The first call loads one AU from each file. Later calls record the time stamps of the unit just
// passed and load the next AU of that context only. The context whose AU has the earlier PTS is
// chosen, and main wins ties. Once both files are done, video and audio get one extra end unit;
// after that, nullptr.
const SPipeUnit* CFilePipe::NextUnit() {
    if (!main_)
        return nullptr;
    if (!started_) {
        started_ = true;
        Advance(*main_);
        if (companion_)
            Advance(*companion_);
    } else if (current_ != nullptr) {
        current_->passed = true;
        current_->lastDts = current_->au.Dts ? current_->au.Dts : current_->au.Pts;
        current_->lastPts = current_->au.Pts;
        Advance(*current_);
    } else {
        return nullptr;  // the end unit was given
    }
    current_ = nullptr;
    if (main_->hasUnit)
        current_ = companion_ && companion_->hasUnit && companion_->au.Pts < main_->au.Pts
                       ? companion_.get()
                       : main_.get();
    else if (companion_ && companion_->hasUnit)
        current_ = companion_.get();
    if (current_ != nullptr) {
        KeepDecodeOrder(current_->au);
        unit_ = {};
        unit_.Flags = current_->au.Flags;
        unit_.DTS = current_->au.Dts;
        unit_.PTS = current_->au.Pts;
        unit_.Size = current_->au.Size;
        unit_.Companion = current_->companion;
        return &unit_;
    }
    // Video and audio end one unit after their last one (for a TrueHD pair, whichever file
    // ends later); graphics and text end with their last unit.
    if (!(IsVideoType(codingType_) || IsAudioType(codingType_)) || endGiven_)
        return nullptr;
    endGiven_ = true;
    unit_ = {};
    unit_.End = true;
    for (const Context* c : {main_.get(), companion_.get()}) {
        if (c == nullptr || !c->passed)
            continue;
        // AuDuration × 90, rounded, gives 90 kHz ticks, e.g. 32 gives 2880. The end unit takes the
        // later of the two files' last stamp plus one step.
        const uint64_t step = uint64_t(c->info.Header.AuDuration * 90.0 + 0.5);
        unit_.PTS = std::max(unit_.PTS, c->lastPts + step);
        unit_.DTS = std::max(unit_.DTS, c->lastDts + step);
    }
    return &unit_;
}

// Decode times must not go backwards across both files. Example: last decode 9000, then an AU with
// DTS 6000, gets DTS 9000 and its PTS raised to at least 9000.
void CFilePipe::KeepDecodeOrder(SIF_AU& au) {
    const uint64_t decode = au.Dts ? au.Dts : au.Pts;
    if (decodedAny_ && decode < lastDecode_) {
        if (au.Dts)
            au.Dts = uint32_t(lastDecode_);
        else
            au.Pts = uint32_t(lastDecode_);
        au.Pts = std::max(au.Pts, au.Dts);
    }
    decodedAny_ = true;
    lastDecode_ = std::max<uint64_t>(lastDecode_, au.Dts ? au.Dts : au.Pts);
}

// Estimates the transport packets for an AU: the first packet holds 170 data bytes after a
// PTS-only PES header (165 with DTS). LPCM loses 4 more to its audio header, and the listed audio
// types and VC-1 lose 3. Example: a 1536-byte AC-3 AU: 167 in the first, then ceil(1369 / 184) =
// 8, giving 9.
uint32_t CFilePipe::PacketCount(uint8_t codingType, uint32_t size, bool withDts) {
    if (size == 0)
        return 0;
    uint32_t first = withDts ? 165 : 170;
    if (codingType == coding::kLpcm)
        first -= 4;
    if ((codingType >= coding::kAc3 && codingType <= coding::kDtsHdXll) ||
        codingType == coding::kEac3Secondary || codingType == coding::kDtsHdSecondary ||
        codingType == coding::kVc1)
        first -= 3;
    return size <= first ? 1 : 1 + (size - first + 183) / 184;
}

// Writes the next packet of the current unit, with its time stamps shifted by Offset. It returns
// false once the unit's bytes are used up or no unit is current.
bool CFilePipe::WriteNextPacket(uint8_t* out, uint32_t* payload) {
    Context* c = current_;
    if (c == nullptr || c->readPos >= c->data.size())
        return false;
    const uint8_t type = c->companion ? companion_->info.CodingType() : codingType_;
    SPesLayout layout;
    layout.Pid = PID;
    layout.StreamId = PesStreamIdOf(type);
    // Two-layer and AC-3 family audio: the stream id extension names the layer, the transport
    // priority tells it apart without parsing the PES header.
    if (HasPesExtension(codingType_)) {
        // Companion units, E-AC-3 secondary streams and flagged E-AC-3 frames are extension layers
        // with priority 0. The main file of a pair uses the TrueHD core extension; a lone stream
        // uses the base layer.
        const bool extensionLayer =
            c->companion || codingType_ == coding::kEac3Secondary ||
            (codingType_ == coding::kEac3 && (c->au.Flags & kEac3ExtensionFlag) != 0);
        layout.Extension = extensionLayer          ? kExtensionLayerExtension
                           : companion_ != nullptr ? kTrueHdCoreExtension
                                                   : kBaseLayerExtension;
        layout.Priority = extensionLayer ? 0 : 1;
    }
    // The segment type comes from the first data byte here, whereas GetTiming reads it from the AU
    // flags.
    const uint8_t segment = c->data.empty() ? 0 : c->data[0];
    layout.WithDts = IsGraphicsType(type) && segment >= 0x15 && segment <= 0x18;
    layout.PTS = c->au.Pts + uint64_t(Offset);
    layout.DTS = (c->au.Dts ? c->au.Dts : c->au.Pts) + uint64_t(Offset);
    if (c->lpcm) {
        layout.Prefix = c->lpcmHeader.data();
        layout.PrefixSize = c->lpcmHeader.size();
    }
    const size_t taken = WritePesTransportPacket(layout, c->data.data(), c->data.size(), c->readPos,
                                                 counter_, out, payload);
    if (taken == 0)
        return false;
    c->readPos += taken;
    return true;
}

// *pipe is set only on success; on failure it stays untouched.
int OpenPipe(const CSource& source, const ProgressCallback& progress,
             std::unique_ptr<CFilePipe>* pipe) {
    auto opened = std::make_unique<CFilePipe>(source);
    const int result = opened->Open(progress);
    if (result == resultSuccess)
        *pipe = std::move(opened);
    return result;
}

// ---- SRawTrack ------------------------------------------------------------------------------

namespace {

// Cloning Data keeps a track's information valid after the pipe it came from is gone.
std::unique_ptr<CStreamInfo> CopyOf(const CStreamInfo& info) {
    auto copy = std::make_unique<CStreamInfo>();
    copy->SifPath = info.SifPath;
    copy->Header = info.Header;
    copy->Data = info.Data ? info.Data->Clone() : nullptr;
    return copy;
}

}  // namespace

// A track with no data of its own, borrowing the partner's language and primary state. The partner
// must outlive it.
std::unique_ptr<SRawTrack> SRawTrack::StandIn(const SRawTrack& partner) {
    std::unique_ptr<SRawTrack> track(new SRawTrack());
    track->Partner = &partner;
    track->Language = partner.Language;
    track->Primary = partner.Primary;
    return track;
}

SRawTrack::SRawTrack() {
    au_.track = this;
}

SRawTrack::SRawTrack(const CSource& source, const CFilePipe& pipe) {
    TakeInfo(pipe);
    Source.Copy(source);
    // The language index comes from the first three characters of the source's language field.
    Language = IndexOfCode(std::string(source.Language.data(), 3));
    au_.track = this;
}

SRawTrack::~SRawTrack() = default;

// Writes behind the first four bytes of packet. exhausted is set as soon as the pipe has no bytes
// left, so the caller gets the last packet and then nullptr.
uint8_t* SRawTrack::RawAu::NextPacket(uint32_t* payload) {
    if (exhausted)
        return nullptr;
    if (!track->pipe_->WriteNextPacket(packet + 4, payload)) {
        exhausted = true;
        return nullptr;
    }
    exhausted = !track->pipe_->HasBytesLeft();
    return packet;
}

bool CFilePipe::HasBytesLeft() const {
    return current_ != nullptr && current_->readPos < current_->data.size();
}

std::string SRawTrack::Describe(bool withFolder) const {
    if (Partner != nullptr)
        return "Empty track(" + Partner->Describe(withFolder) + ")";
    if (Source.FilePath.empty())
        return "Empty track";
    std::string text = withFolder ? Source.FilePath : PathFileName(Source.FilePath);
    if (!IsVideo())
        text += ", " + GetLanguageText();
    return text;
}

void SRawTrack::TakeInfo(const CFilePipe& pipe) {
    info_ = CopyOf(pipe.MainInfo());
    companionInfo_ = pipe.CompanionInfo() ? CopyOf(*pipe.CompanionInfo()) : nullptr;
}

std::vector<const CSifData*> SRawTrack::Records() const {
    std::vector<const CSifData*> records;
    for (const CStreamInfo* info : {info_.get(), companionInfo_.get()})
        if (info != nullptr && info->Data)
            records.push_back(info->Data.get());
    return records;
}

// Graphics streams read size and frame rate from their graphics record; rate codes 8 and above
// show the size alone. All other streams are described through their clip-information attributes.
std::string SRawTrack::GetAttributeText() const {
    if (Partner != nullptr)
        return Partner->GetAttributeText();
    if (info_) {
        if (auto* gs = dynamic_cast<const SGsSif*>(Info().Data.get())) {
            static const char* const kRates[8] = {"Reserved", "23.976",   "24", "25",
                                                  "29.97",    "Reserved", "50", "59.94"};
            char text[64];
            if (gs->FrameRate < 8)
                std::snprintf(text, sizeof text, "%dx%d %s", gs->Width, gs->Height,
                              kRates[gs->FrameRate]);
            else
                std::snprintf(text, sizeof text, "%dx%d", gs->Width, gs->Height);
            return text;
        }
    }
    STREAM_INFO info;
    FillStreamInfo(info);
    return StreamAttributeText(info);
}

uint8_t SRawTrack::GetCodingType() const {
    if (Partner != nullptr)
        return Partner->GetCodingType();
    return info_ && Info().Data ? Info().Data->GetCodingType() : 0;
}

double SRawTrack::GetFrameDuration() const {
    return IsVideo() && info_ ? info_->Header.AuDuration : 0;
}

uint64_t SRawTrack::GetSize() const {
    return Source.GetSize();
}

bool SRawTrack::IsDisplaySetStart() const {
    const uint8_t type = uint8_t(au_.Flags & 0xFF);
    return type == 0x16 || type == 0x18;
}

void SRawTrack::FillStreamInfo(STREAM_INFO& info) const {
    if (Partner != nullptr) {
        Partner->FillStreamInfo(info);
        info.StreamPID = uint16_t(PID);
        return;
    }
    // Records fill in main-then-companion order, so the companion overwrites what both set.
    for (const CSifData* record : Records()) record->FillStreamInfo(info);
    info.StreamPID = uint16_t(PID);
    if (!IsVideo()) {
        const std::string code = GetLanguageText();
        if (code.size() == 3)
            std::copy(code.begin(), code.end(), info.LanguageCode.begin());
    }
    info.ISRC = Source.ExtraAttributes;
}

void SRawTrack::FillEsi(ESI& esi) const {
    if (Partner != nullptr) {
        Partner->FillEsi(esi);
        esi.ElementaryPid = uint16_t(PID);
        return;
    }
    // With a companion its stream type wins: it fills the entry last.
    for (const CSifData* record : Records()) record->FillEsi(esi);
    esi.ElementaryPid = uint16_t(PID);
    const std::string code = GetLanguageText();
    if (!IsVideo() && code.size() == 3) {
        ISO639_LANGUAGE_DESCRIPTOR language;
        std::copy(code.begin(), code.end(), language.Language.begin());
        esi.Iso639LanguageDescriptor = language;
    }
}

void SRawTrack::FillStreamAttributes(STREAM_ATTRIBUTES& attributes) const {
    if (Partner != nullptr)
        return Partner->FillStreamAttributes(attributes);
    for (const CSifData* record : Records()) record->FillStreamAttributes(attributes);
    attributes.SetLanguageCode(GetLanguageText());
}

bool SRawTrack::MakeDescriptions() {
    if (Partner != nullptr) {
        Descriptions = Partner->Info().Data ? Partner->Info().Data->MakeDescriptions() : StdList{};
        for (auto& description : Descriptions) description->SetPrimary(Primary);
        return !Descriptions.empty();
    }
    Descriptions = info_ && Info().Data ? Info().Data->MakeDescriptions() : StdList{};
    if (Descriptions.empty()) {
        ShowMessage("The track " + Describe(true) + " has no coding type a clip can carry. ");
        return false;
    }
    for (auto& description : Descriptions) description->SetPrimary(Primary);
    return true;
}

// Audio: main-file units at least 45000 ticks after the last key point. PG and IG: composition
// segments with a nonzero composition state. Video: units flagged as random access. The spacing is
// measured on pipe time stamps before the offset.
bool SRawTrack::IsKeyPoint(const SPipeUnit& unit) {
    const StreamCategory category = CategoryOf(GetCodingType());
    bool key = false;
    if (category == StreamCategory::audio) {
        key = !unit.Companion && (!haveKeyPoint_ || unit.PTS >= lastKeyPts_ + kAudioKeyPointStep);
    } else if (category == StreamCategory::pg || category == StreamCategory::ig) {
        const uint8_t type = uint8_t(unit.Flags & SIF_AU::kSegmentTypeMask);
        key = (type == 0x16 || type == 0x18) && (unit.Flags & SIF_AU::kCompositionStateMask) != 0;
    } else if (category == StreamCategory::video) {
        key = (unit.Flags & SIF_AU::kRandomAccess) != 0;
    }
    if (key) {
        haveKeyPoint_ = true;
        lastKeyPts_ = unit.PTS;
    }
    return key;
}

// Copies a unit into the current AU with Offset applied. End units only set PresentationEnd. Time
// stamps that turn negative stop the track with readFailed_ set.
bool SRawTrack::TakeUnit(const SPipeUnit* unit) {
    haveAu_ = false;
    if (unit == nullptr)
        return false;
    // The end unit carries no data: it tells where the presentation of the last AU ends.
    if (unit->End) {
        // Clamped at 0 so a negative result cannot wrap.
        PresentationEnd = uint64_t(std::max<int64_t>(0, int64_t(unit->PTS) + pipe_->Offset));
        return false;
    }
    const int64_t offset = pipe_->Offset;
    // A DTS of 0 means none and is kept as 0 rather than shifted.
    const int64_t dts = unit->DTS ? int64_t(unit->DTS) + offset : 0;
    const int64_t pts = int64_t(unit->PTS) + offset;
    if (dts < 0 || pts < 0) {
        char text[160];
        std::snprintf(
            text, sizeof text, "Wrong AU's start time: DTS(%u), PTS(%u), Start Offset(%llx) ",
            unsigned(unit->DTS), unsigned(unit->PTS), static_cast<unsigned long long>(offset));
        ShowMessage(text);
        readFailed_ = true;
        return false;
    }
    au_.Flags = unit->Flags;
    au_.DTS = uint64_t(dts);
    au_.PTS = uint64_t(pts);
    au_.Size = unit->Size;
    // Units are marked as extension layers only when the track has more than one description.
    au_.ExtensionLayer =
        Descriptions.size() > 1 &&
        (unit->Companion || (GetCodingType() == coding::kEac3 && (unit->Flags & 1) != 0));
    au_.Oversized = false;
    au_.exhausted = unit->Size == 0;
    // -1 means the AU is no key point.
    au_.KeyPoint = CollectsKeyPoints && IsKeyPoint(*unit) ? AddKeyPoint(uint64_t(pts)) : -1;
    haveAu_ = true;
    return true;
}

// The order matters: Offset and PID must be set on the pipe before the first unit is taken, and
// the descriptions come from the freshly taken information.
bool SRawTrack::Prepare() {
    Release();
    ResetPass();
    if (Partner != nullptr)
        return MakeDescriptions();  // a stand-in has no data of its own
    haveKeyPoint_ = false;
    if (OpenPipe(Source, {}, &pipe_) != resultSuccess)
        return false;
    TakeInfo(*pipe_);
    pipe_->PID = PID;
    // Example: clip start 100 and reference time 40 give an Offset of 60, added to every time
    // stamp of the track.
    pipe_->Offset = ClipStartTime() - pipe_->ReferenceTime();
    if (!MakeDescriptions())
        return false;
    const SPipeUnit* first = pipe_->NextUnit();
    // A missing first unit without a read failure (an empty stream) still counts as prepared.
    if (!TakeUnit(first) && readFailed_)
        return false;
    return true;
}

void SRawTrack::Release() {
    pipe_.reset();
    haveAu_ = false;
}

SAuBase* SRawTrack::CurrentAu() {
    return haveAu_ ? &au_ : nullptr;
}

// Without an open pipe or a first AU, the result stays as constructed.
FirstAuInfo SRawTrack::GetFirstAuInfo() const {
    FirstAuInfo info;
    CPipe::Timing timing;
    if (pipe_ && pipe_->GetTiming(timing)) {
        info.DTS = uint64_t(int64_t(timing.DTS) + pipe_->Offset);
        info.PTS = uint64_t(int64_t(timing.PTS) + pipe_->Offset);
        info.Packets = timing.Packets;
    }
    return info;
}

bool SRawTrack::NextAu() {
    if (!pipe_)
        return false;
    return TakeUnit(pipe_->NextUnit());
}

// A .thd or .mlp file is paired with the .ac3 file of the same stem: "movie.thd" makes "movie.ac3"
// the main file and the TrueHD file its companion.
std::unique_ptr<SRawTrack> OpenRawTrack(const std::string& path, const ProgressCallback& progress) {
    CSource source;
    source.FilePath = path;
    std::string extension = PathExtension(path);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    if (extension == "thd" || extension == "mlp") {
        const std::string ac3 = path.substr(0, path.size() - extension.size()) + "ac3";
        if (!FileExists(ac3)) {
            ShowMessage(path + "\r\n" + "Corresponding ac3 file doesn't exist! ");
            return nullptr;
        }
        source.FilePath = ac3;
        source.CompanionPath = path;
    }
    std::unique_ptr<CFilePipe> pipe;
    if (OpenPipe(source, progress, &pipe) != resultSuccess)
        return nullptr;
    const CStreamInfo& info = pipe->DescribingInfo();
    const uint8_t type = info.CodingType();
    // "movie_deu.ac3": an audio or PG file may name its language behind an underscore.
    std::string stem = PathFileName(source.FilePath);
    const size_t dot = stem.rfind('.');
    if (dot != std::string::npos)
        stem.resize(dot);
    // Example: the stem "movie_deu" hands "deu" to IndexOfCode, and CodeOf's result goes into the
    // source's language.
    if ((IsAudioType(type) || type == coding::kPg) && stem.size() >= 4 &&
        stem[stem.size() - 4] == '_') {
        const std::string code = CodeOf(IndexOfCode(stem.substr(stem.size() - 3)));
        std::copy(code.begin(), code.begin() + 3, source.Language.begin());
    }
    if (info.Data && info.Data->IsSecondaryOnly()) {
        ShowMessage("E-AC-3 stream without AC-3 core is not supported: " + path);
        return nullptr;
    }
    auto track = std::make_unique<SRawTrack>(source, *pipe);
    track->Primary = true;
    return track;
}

// ---- CClip ----------------------------------------------------------------------------------

bool CClip::MakeMenuClip() {
    if (Kind == kMenuClip)
        return false;
    for (auto& list : Lists) list.reset();
    Prepared.clear();
    Kind = kMenuClip;
    Lists[3] = std::make_unique<CTracks>();
    return true;
}

// The pipe is opened only to learn the coding type and is closed on return. The track keeps a
// pointer to source, which must outlive the clip. Tracks of list 0 set VideoUnitDuration.
int CClip::AddSource(const CSource& source, const ProgressCallback& progress) {
    std::unique_ptr<CFilePipe> pipe;
    const int result = OpenPipe(source, progress, &pipe);
    if (result != resultSuccess)
        return result;
    const uint8_t type = pipe->DescribingInfo().CodingType();
    const int list = PidGroupOf(type, true);
    if (list == 0)
        VideoUnitDuration = pipe->UnitDuration();
    if (!Lists[size_t(list)])
        Lists[size_t(list)] = std::make_unique<CTracks>();
    auto track = std::make_unique<CTrack>();
    track->Source = &source;
    Lists[size_t(list)]->Add(std::move(track));
    return resultSuccess;
}

// Each list gives its tracks consecutive PIDs from its base, in the order the sources were added.
// Overflowing a list's size clears all prepared tracks. Tracks of lists below 5 are primary.
bool CClip::PrepareTracks() {
    Prepared.clear();
    for (size_t list = 0; list < Lists.size(); ++list) {
        if (!Lists[list])
            continue;
        int number = 0;
        for (const CTrack* entry : Lists[list]->Children()) {
            if (entry->Source == nullptr)
                continue;
            std::unique_ptr<CFilePipe> pipe;
            if (OpenPipe(*entry->Source, {}, &pipe) != resultSuccess)
                return false;
            auto track = std::make_unique<SRawTrack>(*entry->Source, *pipe);
            if (number >= kPidGroupSizes[list]) {
                ShowMessage("No PID left for the track " + track->Describe(false) +
                            ": a clip holds at most " + std::to_string(kPidGroupSizes[list]) +
                            " such tracks. ");
                Prepared.clear();
                return false;
            }
            track->PID = kPidGroupBases[list] + number++;
            track->Primary = list < 5;
            track->Order = int(Prepared.size());
            Prepared.push_back(std::move(track));
        }
    }
    return true;
}

// The muxer's times are divided by 300 with rounding, 27 MHz to 90 kHz: 27000150 gives 90001.
int CClip::Mux(const std::string& streamPath, const std::string& clipPath,
               const ProgressCallback& progress) {
    if (!PrepareTracks())
        return resultError;
    MuxTrackList tracks;
    for (auto& track : Prepared) tracks.push_back(track.get());
    CMuxer muxer;
    muxer.SetOutput(streamPath, clipPath);
    muxer.SetUltraHdDisc(UltraHdDisc);
    if (!muxer.Init(uint32_t(Rate), tracks, Kind, VideoUnitDuration))
        return resultError;
    const int result = muxer.Mux(progress);
    StartTime = int64_t((muxer.StartTime() + 150) / 300);
    EndTime = int64_t((muxer.EndTime() + 150) / 300);
    return result;
}

}  // namespace vx
