/*
 * Interleaves the AUs of several tracks into one transport stream of 192-byte source packets, then
 * writes the stream file and, when a path is given, its clip-information file. SetOutput and Init
 * come first: Init checks the rate, prepares the tracks, sizes a two-half output buffer and builds
 * the PMT. Mux then repeatedly picks the track whose next packet may arrive earliest and lets
 * SendAu send packets of its current AU on a grid spaced by the packet time. SendPacket puts due
 * PAT, PMT, SIT and PCR packets ahead of each packet, feeds the T-STD buffer models and notes
 * key-point packet numbers and the presentation span. After the last track ends, the buffer is
 * flushed, the file is padded and the clip information is built from what the pass recorded.
 */
#include "mux/muxer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <future>

#include "foundation/bytes.h"
#include "streams/coding_types.h"
#include "transport/pid.h"

namespace vx {

namespace {

// The 27 MHz system clock; arrival times, NextTime, clock_ and the presentation span are all
// counted in these ticks.
constexpr uint64_t kClockHz = 27000000;
constexpr uint64_t kProgressStep = 0x1800000;  // report after every 24 MiB of packets

// Orders the tracks by next time, then by the DTS of their current AU, then by PID. The list is
// short and mostly in order already (only the track that just sent moved): an insertion sort,
// stable and without allocation, runs once per AU sent.
void SortByNextTime(std::vector<SMuxTrack*>& tracks) {
    // Mux only sorts tracks that still have a current AU, because a finished track is removed
    // right after its last SendAu.
    auto before = [](SMuxTrack* a, SMuxTrack* b) {
        if (a->NextTime != b->NextTime)
            return a->NextTime < b->NextTime;
        const uint64_t da = a->CurrentAu()->DecodeTime();
        const uint64_t db = b->CurrentAu()->DecodeTime();
        if (da != db)
            return da < db;
        return a->PID < b->PID;
    };
    // An element moves left only while it is strictly before its neighbour, so tracks that compare
    // equal keep their order.
    for (size_t i = 1; i < tracks.size(); ++i) {
        SMuxTrack* moving = tracks[i];
        size_t j = i;
        for (; j > 0 && before(moving, tracks[j - 1]); --j) tracks[j] = tracks[j - 1];
        tracks[j] = moving;
    }
}

// Converts 27 MHz ticks to 45 kHz: first to 90 kHz rounded to nearest, then halved with
// truncation, e.g. 27,000,000 gives 27,000,150 / 300 = 90,000, then 45,000.
uint32_t To45kHz(uint64_t ticks27MHz) {
    return uint32_t(((ticks27MHz + 150) / 300) / 2);
}

}  // namespace

// Ticks of 27 MHz that one 188-byte transport packet (1504 bits) takes at the rate; at 48,000,000
// bit/s that is 846 ticks, the spacing of the arrival grid.
uint64_t PacketTime(uint32_t rate) {
    return 1504ull * kClockHz / rate;
}

// Added to a PCR packet's arrival time to give its PCR value, and subtracted again for endClock_;
// at 48,000,000 bit/s it is 45 ticks after truncation.
uint64_t PcrOffset(uint32_t rate) {
    return 81ull * kClockHz / rate;
}

// Each source packet is 0.1875 KB (192 / 1024); e.g. 1,000,000 packets give 187,500 KB, 183.11 MB,
// shown as "183.11MB". Zero packets give an empty text.
std::string FormatSize(uint64_t sourcePackets) {
    if (sourcePackets == 0)
        return {};
    const uint64_t kb = uint64_t(double(sourcePackets) * 0.1875);
    const double mb = double(kb) / 1024.0;
    char text[64];
    if (mb > 1024)
        std::snprintf(text, sizeof text, "%.2fGB", mb / 1024.0);
    else if (mb < 1)
        std::snprintf(text, sizeof text, "%dKB", int(kb));
    else
        std::snprintf(text, sizeof text, "%.2fMB", mb);
    return text;
}

CMuxer::CMuxer() = default;
CMuxer::~CMuxer() = default;

// Only stores the paths; an empty clip path makes Mux write no clip-information file.
void CMuxer::SetOutput(const std::string& streamPath, const std::string& clipPath) {
    streamPath_ = streamPath;
    clipPath_ = clipPath;
}

// Must run before Mux. Fails with a message on a rate out of range, a track that cannot be
// prepared or a PMT too large for a section.
bool CMuxer::Init(uint32_t rate, const MuxTrackList& tracks, uint8_t applicationType,
                  double frameDuration) {
    // Any HEVC track raises the rate ceiling; this is separate from ultraHdDisc_, which the tracks
    // receive below.
    ultraHd_ = std::any_of(tracks.begin(), tracks.end(), [](const SMuxTrack* track) {
        return track->GetCodingType() == coding::kHevc;
    });
    if (rate < kMinMuxRate || rate > (ultraHd_ ? kMaxUltraHdMuxRate : kMaxMuxRate)) {
        ShowMessage("Wrong multiplex rate: " + std::to_string(rate) +
                    " bit/s (it must lie between 1,000,000 and " +
                    (ultraHd_ ? "128,000,000 for HEVC video" : "48,000,000") + "). ");
        return false;
    }
    rate_ = rate;
    tracks_ = tracks;
    applicationType_ = applicationType;
    frameDuration_ = frameDuration;
    used_ = 0;
    packetTime_ = PacketTime(rate);
    pcrOffset_ = PcrOffset(rate);

    // EP stream types are set on all tracks before any of them prepares its pass.
    ChooseKeyPointTracks(tracks_, applicationType_);
    for (SMuxTrack* track : tracks_) {
        track->UltraHdDisc = ultraHdDisc_;
        if (!track->Prepare())
            return false;
        // The buffer models start empty for each pass, so a second Init does not inherit fullness
        // from the first.
        for (auto& description : track->Descriptions) description->ResetBuffers();
    }
    // frameDuration is in milliseconds; without a positive value the first video track that knows
    // its frame duration supplies it.
    if (frameDuration_ <= 0) {
        for (SMuxTrack* track : tracks_) {
            if (track->IsVideo() && track->GetFrameDuration() > 0) {
                frameDuration_ = track->GetFrameDuration();
                break;
            }
        }
    }
    // The output is gathered in one buffer of at most 18 MiB; a small clip needs less.
    uint64_t total = 0;
    for (SMuxTrack* track : tracks_) total += track->GetSize();
    // Twice the bytes of all tracks, at least 1 MiB, rounded up to whole source packets (always
    // one more); e.g. 100,000 bytes give 1,048,576 / 192 = 5461, plus one, so 5462 packets =
    // 1,048,704 bytes.
    const uint64_t wanted =
        (std::max<uint64_t>(total * 2, 1 << 20) / kSourcePacketSize + 1) * kSourcePacketSize;
    // Two halves: one is filled while the other is written. Each starts on a block boundary, so
    // that whole blocks go to the disk directly, and holds at least two blocks, so that a full
    // one always has a whole block to write.
    constexpr size_t kBlock = CAtomicFile::kDirectAlignment;
    // The half is the capped wanted size divided by two, cut down to whole blocks and raised to at
    // least two blocks.
    const size_t half =
        std::max<size_t>(2, size_t(std::min<uint64_t>(kOutputBufferSize, wanted) / 2 / kBlock)) *
        kBlock;
    storage_ = CLargeBuffer(2 * half);
    buffer_ = storage_.Data();
    spare_ = buffer_ + half;
    bufferSize_ = half;
    // Milliseconds to 27 MHz ticks; e.g. 41.708333 ms (24000/1001 fps) gives 1,126,125 ticks.
    frameTicks_ = uint64_t(std::llround(frameDuration_ * 27000.0));
    // Template packets built once; each write copies them out, and the PCR template gets a fresh
    // value each time.
    pat_ = TransportPacket::MakePatPacket();
    pmt_ = TransportPacket::MakePmtPacket();
    sit_ = TransportPacket::MakeSitPacket();
    pcr_ = TransportPacket::MakePcrPacket();
    return BuildPmt();
}

// Primary tracks go first, then secondary ones, each group in list order; BuildClipInfo lists
// streams in the same order.
bool CMuxer::BuildPmt() {
    PMT pmt;
    pmt.PrivateInfoDescriptor = privateInfo_;
    for (bool primary : {true, false}) {
        for (SMuxTrack* track : tracks_) {
            if (track->Primary != primary)
                continue;
            auto esi = std::make_unique<ESI>();
            track->FillEsi(*esi);
            esi->ElementaryPid = uint16_t(track->PID);
            pmt.Streams.Add(std::move(esi));
        }
    }
    pmtSection_.clear();
    pmt.Build(&pmtSection_);
    if (pmtSection_.size() > kMaxPmtSection) {
        ShowMessage("The program map table of " + std::to_string(tracks_.size()) +
                    " tracks takes " + std::to_string(pmtSection_.size()) +
                    " bytes, more than a section holds (1021). ");
        return false;
    }
    const size_t length = pmtSection_.size();
    // The first packet of a section holds 183 bytes (one goes to the pointer field), each further
    // one 184; adding 183 before dividing rounds up, so 300 bytes give 1 + 300 / 184 = 2 packets
    // (183 + 117).
    pmtPackets_ = length <= 183 ? 1 : int(1 + (length - 183 + 183) / 184);
    return true;
}

// The first grid slot strictly after the last packet that is at or after time; e.g. last 1000,
// packet time 846, time 2000: steps = 1845 / 846 = 2, slot 2692.
uint64_t CMuxer::GridSlotAtOrAfter(uint64_t time) const {
    if (time <= lastPacketTime_)
        return lastPacketTime_ + packetTime_;
    const uint64_t steps =
        std::max<uint64_t>(1, (time - lastPacketTime_ + packetTime_ - 1) / packetTime_);
    return lastPacketTime_ + steps * packetTime_;
}

// Table packets go through here; the arrival time stamp keeps only 30 bits, so it wraps. clock_ is
// pushed past the packet so the next track packet cannot share its slot.
void CMuxer::AppendPacket(const uint8_t* transportPacket, uint64_t time) {
    if (used_ + kSourcePacketSize > bufferSize_)
        Flush();
    uint8_t* out = buffer_ + used_;
    SourcePacketHeader header;
    header.CopyPermissionIndicator = copyPermission_;
    header.ArriveTimeStamp = uint32_t(time & 0x3FFFFFFF);
    header.Write(out);
    std::memcpy(out + 4, transportPacket, kTransportPacketSize);
    used_ += kSourcePacketSize;
    ++packetCount_;
    lastPacketTime_ = time;
    clock_ = std::max(clock_, time + packetTime_);
}

void CMuxer::WritePat(uint64_t time) {
    uint8_t packet[kTransportPacketSize];
    std::memset(packet, 0xFF, sizeof packet);
    pat_->Write(packet);
    AppendPacket(packet, time);
    // The PSI cadence counts from the PAT's arrival; the PMT and SIT packets follow on the next
    // slots.
    nextPsiTime_ = time + kPsiPeriod;
}

void CMuxer::WritePmt() {
    size_t done = 0;
    for (int i = 0; i < pmtPackets_; ++i) {
        uint8_t packet[kTransportPacketSize];
        std::memset(packet, 0xFF, sizeof packet);
        // Each packet continues the section where the previous one stopped; only the first starts
        // a section (i == 0).
        done += size_t(pmt_->WriteSectionPacket(packet, pmtSection_.data() + done,
                                                pmtSection_.size() - done, i == 0));
        AppendPacket(packet, lastPacketTime_ + packetTime_);
    }
}

void CMuxer::WriteSit() {
    uint8_t packet[kTransportPacketSize];
    std::memset(packet, 0xFF, sizeof packet);
    sit_->Write(packet);
    AppendPacket(packet, lastPacketTime_ + packetTime_);
}

// The PCR sits on the first grid slot at or after its due time and carries that arrival plus
// pcrOffset_.
void CMuxer::WritePcr(uint64_t due) {
    const uint64_t arrival = GridSlotAtOrAfter(due);
    const uint64_t value = arrival + pcrOffset_;
    pcr_->AdaptationField->PCR = ClockReference::FromTicks(value);
    uint8_t packet[kTransportPacketSize];
    std::memset(packet, 0xFF, sizeof packet);
    pcr_->Write(packet);
    AppendPacket(packet, arrival);
    // The first PCR anchors the cadence three packet times before its own arrival; later ones step
    // from the previous due time, not from the arrival, so a late slot does not delay the ones
    // after it.
    nextPcrTime_ = firstPcr_ ? arrival - 3 * packetTime_ + kPcrPeriod : nextPcrTime_ + kPcrPeriod;
    firstPcr_ = false;
    // Kept so that Mux can derive endClock_ from the clock at the end.
    lastPcrValue_ = value;
    lastPcrArrival_ = arrival;
}

void CMuxer::WriteTablesAtStart() {
    WritePat(clock_);
    WritePmt();
    WriteSit();
    // The SIT was just written, so the next one follows after kPsiPerSit further PAT/PMT groups.
    psiCounter_ = 0;
    WritePcr(clock_);
}

// Table packets fall due on their own cadence. When the clock has jumped over a due time (the
// tracks waited on their buffers), the tables are placed on the grid at their due times inside
// the gap, so that neither PCR nor PAT/PMT intervals grow with the wait.
void CMuxer::InsertTables() {
    // Tables fall due up to the time of the packet about to be sent; the tables themselves
    // may push that packet later, but what falls due then waits for the next packet.
    const uint64_t target = clock_;
    for (;;) {
        // The earlier due table goes first, and a PCR wins a tie; each write moves its due time on
        // by a period, so the loop ends once both lie beyond target.
        if (nextPcrTime_ <= nextPsiTime_) {
            if (target < nextPcrTime_)
                break;
            WritePcr(nextPcrTime_);
        } else {
            if (target < nextPsiTime_)
                break;
            WritePat(GridSlotAtOrAfter(nextPsiTime_));
            WritePmt();
            if (++psiCounter_ == kPsiPerSit) {
                WriteSit();
                psiCounter_ = 0;
            }
        }
    }
    // Tables written above may have used the slot the track packet was going to take, so the clock
    // moves past the last of them.
    clock_ = std::max(target, lastPacketTime_ + packetTime_);
}

void CMuxer::Flush() {
    // The whole blocks of the buffer are written while the other half fills; the part of a block
    // behind them moves to the other half's start.
    const size_t whole = used_ / CAtomicFile::kDirectAlignment * CAtomicFile::kDirectAlignment;
    // Less than one block in the buffer: nothing to write yet, and the caller's packet still fits
    // only if bufferSize_ exceeds one block, which Init ensures with its two-block minimum.
    if (whole == 0)
        return;
    // The spare half may still be in a background write; swapping before it ends would overwrite
    // the bytes being written.
    WaitForWrite();
    std::swap(buffer_, spare_);
    used_ -= whole;
    // The tail that does not fill a block is carried to the start of the half that fills next, so
    // every write but the last is block-aligned.
    std::memcpy(buffer_, spare_ + whole, used_);
    const uint8_t* data = spare_;
    writing_ = std::async(std::launch::async, [this, data, whole] { output_.Write(data, whole); });
}

// std::future::get rethrows an exception of the background write, so a FileError shows up here and
// reaches the handler in Mux.
void CMuxer::WaitForWrite() {
    if (writing_.valid())
        writing_.get();
}

// The unaligned tail goes out synchronously once the background write has finished, keeping the
// file's bytes in order.
void CMuxer::FlushAll() {
    Flush();
    WaitForWrite();
    output_.Write(buffer_, used_);
    used_ = 0;
}

// The background write must end before the file is discarded; its own error is dropped since the
// file is discarded anyway.
void CMuxer::Discard() {
    try {
        WaitForWrite();
    } catch (const FileError&) {
        // The file goes anyway.
    }
    output_.Discard();
}

// Appends null packets (PID 0x1FFF, payload only) straight to the file, after FlushAll, until its
// length is a multiple of kAlignedUnitSize, continuing the arrival grid from clock_.
void CMuxer::PadToAlignedUnit() {
    const uint64_t length = output_.GetLength();
    const uint64_t rest = length % kAlignedUnitSize;
    if (rest == 0)
        return;
    for (uint64_t i = 0; i < (kAlignedUnitSize - rest) / kSourcePacketSize; ++i) {
        uint8_t packet[kSourcePacketSize];
        std::memset(packet, 0xFF, sizeof packet);
        SourcePacketHeader header;
        header.CopyPermissionIndicator = copyPermission_;
        header.ArriveTimeStamp = uint32_t(clock_ & 0x3FFFFFFF);
        header.Write(packet);
        packet[4] = kSyncByte;
        packet[5] = 0x1F;
        packet[6] = 0xFF;
        packet[7] = 0x10;
        output_.Write(packet, sizeof packet);
        ++packetCount_;
        lastPacketTime_ = clock_;
        clock_ += packetTime_;
    }
}

// At an AU start the track may not send before its decode time minus the lead nor before its
// buffers allow; e.g. DTS 90,000 with the 0.9 s lead gives 9,000, i.e. 2,700,000 ticks. Inside an
// AU only the buffer time applies, and NextTime never moves back.
void CMuxer::UpdateNextTime(SMuxTrack& track) {
    const uint64_t constraint = track.NextBufferTime();
    SAuBase* au = track.CurrentAu();
    if (track.AtAuStart && au != nullptr) {
        // An AU starts arriving at most 0.9 s before it is decoded.
        const uint64_t decode = au->DecodeTime();
        const uint64_t earliest = decode > kLead ? decode - kLead : 0;
        track.NextTime = std::max(earliest * 300, constraint);
    } else if (constraint != 0) {
        track.NextTime = std::max(track.NextTime, constraint);
    }
}

// Registers the new current AU with the buffer models: an extension-layer AU only with the second
// description, any other AU with all of them.
void CMuxer::EnterAu(SMuxTrack& track) {
    SAuBase* au = track.CurrentAu();
    if (au == nullptr)
        return;
    track.AtAuStart = true;
    track.LargestDts = std::max(track.LargestDts, au->DecodeTime());
    if (au->ExtensionLayer && track.Descriptions.size() > 1) {
        track.Descriptions[1]->AddAu(au->DTS, au->PTS);
    } else {
        for (auto& description : track.Descriptions) description->AddAu(au->DTS, au->PTS);
    }
}

// Runs on the AU's first packet, before packetCount_ is raised, so StartSpn is that packet's
// index.
void CMuxer::OnAuStart(SMuxTrack& track, SAuBase& au) {
    if (au.KeyPoint >= 0) {
        if (KEY_POINT_INFO* point = track.KeyPoints.GetAt(au.KeyPoint))
            point->StartSpn = uint32_t(packetCount_);
    }
    const uint64_t frame = frameTicks_;
    // Categories of the statistics: video 0, audio 1, PG 2, IG 3, others 4, as the primary groups.
    const int category = PidGroupOf(track.GetCodingType(), true);
    const uint64_t start = au.PTS * 300;
    // A video AU with data ends one frame after its PTS; other AUs are treated as instants.
    const uint64_t end = start + (category == 0 && au.Size > 0 ? frame : 0);
    if (CountsForPresentation(track)) {
        if (!haveStart_ || start < firstPresentation_)
            firstPresentation_ = start;
        lastPresentation_ = haveStart_ ? std::max(lastPresentation_, end) : end;
        haveStart_ = true;
        if (category == 0) {
            if (!haveVideo_ || start < firstVideo_)
                firstVideo_ = start;
            // Video keeps its last start, not its end; Mux therefore adds no frame for video
            // clips, whose lastPresentation_ already includes it.
            lastVideo_ = haveVideo_ ? std::max(lastVideo_, start) : start;
            haveVideo_ = true;
        }
    }
}

// Application types 1 to 3 count only video; above 3, PG and IG count only at display-set starts;
// type 0 and all other tracks count every AU.
bool CMuxer::CountsForPresentation(const SMuxTrack& track) const {
    // Movie clips span their video; other clips every AU, graphics only by their display sets.
    const int category = PidGroupOf(track.GetCodingType(), true);
    if (applicationType_ >= 1 && applicationType_ <= 3)
        return category == 0;
    if (applicationType_ > 3 && (category == 2 || category == 3))
        return track.IsDisplaySetStart();
    return true;
}

void CMuxer::OnTrackEnd(SMuxTrack& track) {
    // A track that knows where its last AU stops being presented extends the clip to there.
    if (track.PresentationEnd == 0 || !haveStart_)
        return;
    const int category = PidGroupOf(track.GetCodingType(), true);
    // Graphics are left out: only the start of a display set extends the clip.
    if (category != 2 && category != 3 && CountsForPresentation(track))
        lastPresentation_ = std::max(lastPresentation_, track.PresentationEnd * 300);
}

// Runs after the AU's last packet, so packetCount_ - 1 is that packet's index.
void CMuxer::OnAuComplete(SMuxTrack& track, SAuBase& au) {
    if (au.KeyPoint >= 0) {
        if (KEY_POINT_INFO* point = track.KeyPoints.GetAt(au.KeyPoint))
            point->EndSpn = uint32_t(packetCount_ - 1);
    }
    // The AU must be whole in the decoder's buffer when it is decoded.
    if (au.DecodeTime() != 0 && lastPacketTime_ > au.DecodeTime() * 300) {
        // Every late AU is counted, but only the first one's track is named in the message.
        if (lateAus_++ == 0)
            firstLateTrack_ = track.Describe(false);
    }
}

// Tables due by now take their slots first, then the track packet is stamped with clock_ and
// copied into the buffer.
void CMuxer::SendPacket(SMuxTrack& track, SAuBase& au, uint8_t* packet, uint32_t payload) {
    InsertTables();
    if (used_ + kSourcePacketSize > bufferSize_)
        Flush();
    SourcePacketHeader header;
    header.CopyPermissionIndicator = copyPermission_;
    header.ArriveTimeStamp = uint32_t(clock_ & 0x3FFFFFFF);
    header.Write(packet);
    std::memcpy(buffer_ + used_, packet, kSourcePacketSize);
    used_ += kSourcePacketSize;

    bool fits = true;
    if (au.ExtensionLayer && track.Descriptions.size() > 1) {
        fits = track.Descriptions[1]->OnPacket(clock_, payload);
    } else {
        // OnPacket is evaluated before fits, so every description sees the packet even after one
        // has overflowed.
        for (auto& description : track.Descriptions)
            fits = description->OnPacket(clock_, payload) && fits;
    }
    // Oversized lets the message appear once per AU instead of once per packet.
    if (!fits && !au.Oversized) {
        au.Oversized = true;
        ShowMessage("The AU with DTS " + std::to_string(au.DecodeTime()) + " of the track " +
                    track.Describe(false) +
                    " is larger than its elementary-stream buffer: players may drop it. ");
    }
    if (track.AtAuStart) {
        OnAuStart(track, au);
        track.AtAuStart = false;
    }
    ++packetCount_;
    lastPacketTime_ = clock_;
    clock_ += packetTime_;
}

// Sends packets of the track's current AU until the AU ends, the clock reaches limit (another
// track's turn) or the track must wait for its buffers; errors are left in flags for Mux to check.
void CMuxer::SendAu(SMuxTrack& track, uint64_t limit, bool haveLimit) {
    SAuBase* au = track.CurrentAu();
    uint64_t start = std::max({track.NextTime, clock_, lastPacketTime_ + packetTime_});
    // Time stamps that jump (joined files, damaged headers) would have the gap filled with
    // hours of tables: such a stream is refused.
    if (start > clock_ + kMaxGap) {
        timeJump_ = true;
        timeJumpTrack_ = track.Describe(false);
        return;
    }
    // Track packets sit on the same grid as the tables, strictly after the last packet.
    start = GridSlotAtOrAfter(start);
    clock_ = start;
    for (;;) {
        uint32_t payload = 0;
        uint8_t* packet = au->NextPacket(&payload);
        if (packet == nullptr) {
            // An AU that gives no packet at all leaves emptyAu_ set, which Mux turns into an
            // error.
            if (track.AtAuStart) {
                emptyAu_ = true;
                return;
            }
        } else {
            SendPacket(track, *au, packet, payload);
        }
        // Null in mid-AU also ends it; after a whole AU SendAu returns so Mux can sort the tracks
        // again.
        if (packet == nullptr || au->Exhausted()) {
            OnAuComplete(track, *au);
            if (!track.NextAu()) {
                if (track.Cancelled()) {
                    cancelled_ = true;
                    return;
                }
                track.Finished = true;
                OnTrackEnd(track);
                if (track.ReadFailed() && !unreadable_) {
                    unreadable_ = true;
                    unreadableTrack_ = track.Describe(false);
                }
                return;
            }
            EnterAu(track);
            UpdateNextTime(track);
            return;
        }
        UpdateNextTime(track);
        // The track gives way once the clock reaches the next track's time, or when it must wait
        // for its own.
        if ((haveLimit && clock_ >= limit) || clock_ < track.NextTime)
            return;
    }
}

// The clip information describes one ATC and one STC sequence from packet 0; start and end are
// presentation times in 45 kHz, and the packet count is taken from the padded file length.
void CMuxer::BuildClipInfo() {
    clip_ = std::make_unique<CLPI>();
    if (ultraHd_ || ultraHdDisc_)
        clip_->VersionNumber = "0300";
    CLIP_INFO& info = clip_->ClipInfo;
    info.ApplicationType = applicationType_;
    // The recording rate is stored in bytes per second.
    info.TsRecordingRate = rate_ / 8;
    info.NumberOfSourcePackets = uint32_t(output_.GetLength() / kSourcePacketSize);
    SEQUENCE_INFO& sequence = clip_->SequenceInfo;
    sequence.NumberOfAtcSequences = 1;
    sequence.SpnAtcStart = 0;
    STC_INFO stc;
    stc.PcrPid = pid::kPcr;
    stc.SpnStcStart = 0;
    stc.StartPTS = To45kHz(firstPresentation_);
    stc.EndPTS = To45kHz(endTime_);
    sequence.StcSequences.Add(stc);
    for (bool primary : {true, false}) {
        for (SMuxTrack* track : tracks_) {
            if (track->Primary != primary)
                continue;
            STREAM_INFO stream;
            track->FillStreamInfo(stream);
            stream.StreamPID = uint16_t(track->PID);
            clip_->ProgramInfo.Streams.Add(stream);
        }
    }
    for (SMuxTrack* track : tracks_) {
        if (!track->CollectsKeyPoints)
            continue;
        auto entry = std::make_unique<STREAM_PID_ENTRY>();
        entry->StreamPid = uint16_t(track->PID);
        entry->EpStreamType = track->EpStreamType;
        entry->KeyPoints.CopyFrom(track->KeyPoints);
        clip_->Cpi.EpMap.Add(std::move(entry));
    }
}

// Needs Init first. Returns resultSuccess, resultCancelled or resultError; on every failure the
// stream file is discarded, so a partial file never keeps its name.
int CMuxer::Mux(const ProgressCallback& progress) {
    try {
        output_.Open(streamPath_, true);
        uint64_t total = 0;
        std::vector<SMuxTrack*> working;
        for (SMuxTrack* track : tracks_) {
            total += track->GetSize();
            SAuBase* au = track->CurrentAu();
            // Such a track is never scheduled, so it sends nothing and gets no key points.
            if (au == nullptr || au->Size == 0) {
                // A track without data is finished at once and never indexed.
                track->Finished = true;
                continue;
            }
            EnterAu(*track);
            UpdateNextTime(*track);
            working.push_back(track);
        }
        if (working.empty()) {
            ShowMessage("No track has an AU to multiplex. ");
            Discard();
            return resultError;
        }
        if (progress.function) {
            progress.Title("Building");
            progress.Status(PathFileName(streamPath_));
            if (!progress.Percent(0)) {
                Discard();
                return resultCancelled;
            }
        }
        uint64_t nextReport = kProgressStep;
        while (!working.empty()) {
            uint64_t limit = 0;
            bool haveLimit = false;
            // In the first round with a video track at the front, nothing is sorted: that track
            // opens the stream, and the limit below lets it send just one packet before the tracks
            // are ordered.
            if (started_ || !working.front()->IsVideo()) {
                for (SMuxTrack* track : working)
                    track->NextTime = std::max(track->NextTime, clock_);
                SortByNextTime(working);
                // A single track has nothing to give way to.
                if (working.size() > 1) {
                    limit = working[1]->NextTime;
                    haveLimit = true;
                }
            }
            // The stream starts at the first track's time, with PAT, PMT, SIT and PCR before any
            // track packet.
            if (!started_) {
                clock_ = working.front()->NextTime;
                const uint64_t start = clock_;
                WriteTablesAtStart();
                started_ = true;
                if (working.front()->IsVideo()) {
                    limit = start + packetTime_;
                    haveLimit = true;
                }
            }
            const uint64_t written = packetCount_ * kSourcePacketSize;
            if (written >= nextReport) {
                nextReport = written + kProgressStep;
                // Progress compares bytes of source packets written with the tracks' bytes and is
                // capped at 100.
                const int percent =
                    total == 0 ? 0 : int(std::min<uint64_t>(100, written * 100 / total));
                if (!progress.Percent(percent)) {
                    Discard();
                    return resultCancelled;
                }
            }
            SMuxTrack& track = *working.front();
            SendAu(track, limit, haveLimit);
            if (cancelled_) {
                Discard();
                return resultCancelled;
            }
            if (emptyAu_) {
                ShowMessage("Wrong: pack is empty ! ");
                Discard();
                return resultError;
            }
            if (timeJump_) {
                ShowMessage("The time stamps of the track " + timeJumpTrack_ +
                            " jump by more than an hour: the stream file was not written. ");
                Discard();
                return resultError;
            }
            // SendAu does not reorder the list, so the track just sent is still at the front.
            if (track.Finished)
                working.erase(working.begin());
        }
        FlushAll();
        PadToAlignedUnit();

        // Video ends count their frame already; other clips end one frame after their last start.
        endTime_ = lastPresentation_ + (haveVideo_ ? 0 : frameTicks_);
        // The clock at the end in PCR terms; e.g. last PCR 1,000,045 arriving at 1,000,000, clock
        // 1,500,000, offset 45: 1,500,000.
        endClock_ = lastPcrValue_ + (clock_ - lastPcrArrival_) - pcrOffset_;
        if (!progress.Percent(100)) {
            Discard();
            return resultCancelled;
        }

        // These errors are checked only after the whole pass, so the first AU found late or
        // unreadable does not stop it early.
        if (unreadable_) {
            ShowMessage("An AU of the track " + unreadableTrack_ +
                        " could not be read whole: the stream file was not written. ");
            Discard();
            return resultError;
        }
        if (lateAus_ > 0) {
            ShowMessage(std::to_string(lateAus_) + " AU(s) of the track " + firstLateTrack_ +
                        " arrive after their decoding time at " + std::to_string(rate_) +
                        " bit/s: the stream file was not written. ");
            Discard();
            return resultError;
        }
        BuildClipInfo();
        // Both files are whole under their temporary names before either is renamed; a clip
        // information file never names a stream file that failed.
        CAtomicFile clipFile;
        if (!clipPath_.empty()) {
            std::vector<uint8_t> image;
            clip_->Build(&image);
            clipFile.Open(clipPath_);
            clipFile.Write(image.data(), image.size());
        }
        output_.Commit();
        if (clipFile.IsOpen()) {
            try {
                clipFile.Commit();
            } catch (const FileError&) {
                // The stream file was committed already; it is deleted so no stream file stays
                // without its clip information, and the error goes to the handler below.
                DeleteFile(streamPath_);
                throw;
            }
        }
        return resultSuccess;
    } catch (const FileError& error) {
        ShowMessage(error.Path() + ": " + error.Description());
        Discard();
        return resultError;
    }
}

}  // namespace vx
