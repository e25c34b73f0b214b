/*
 * Checks a file of source packets, each a 30-bit arrival time stamp ahead of a transport packet,
 * against a set of muxing rules and returns a VerifyReport with one pass or fail entry per rule.
 * VerifyStreamFile first reads the PMT to learn the elementary PIDs and the PCR PID, and takes the
 * offset of the PCR to arrival time from the first block. It then scans every packet once in file
 * order, feeding per-rule Verdicts and, for each elementary PID with a known coding type, a
 * Decoder that models the T-STD buffers TB, MB and EB. Per-PID state (continuity counter, PES
 * length bookkeeping, last decoding time, decoder) lives in a table indexed by PID. When clip
 * information is passed, its packet count, stream list, STC start and end, and EP map entries are
 * checked against what the scan saw, and four more rules are appended.
 */
#include "mux/verify.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "foundation/bytes.h"
#include "mux/es_attributes.h"
#include "mux/muxer.h"
#include "streams/coding_types.h"
#include "streams/std_desc.h"
#include "transport/pid.h"
#include "transport/probes.h"
#include "transport/ts_packet.h"

namespace vx {

namespace {

// 90 kHz: how long one AU of an audio coding type plays (0 for other types).
double AudioFrameTicks(uint8_t codingType) {
    // Returns 90 kHz ticks because the result is compared with PTS values in the clip-times check,
    // where the longest audio frame of any stream widens the allowed end of a clip without video.
    switch (codingType) {
        case coding::kLpcm:
            return 450;  // 5 ms
        case coding::kAc3:
        case coding::kTrueHd:  // its AC-3 core's frames are the longer
        case coding::kEac3:
        case coding::kEac3Secondary:
            return 2880;  // 32 ms
        case coding::kDts:
        case coding::kDtsHd:
        case coding::kDtsHdXll:
        case coding::kDtsHdSecondary:
            return 960;  // 512 samples at 48 kHz
        default:
            return 0;
    }
}

// Arrival stamps and PCR values count at this rate, so a bit rate divided by 8 and by this gives
// bytes per tick.
constexpr double kClock = 27000000.0;
constexpr int64_t kPsiLimit = 2700000;   // 100 ms
constexpr int64_t kSitLimit = 27000000;  // 1 s
constexpr int64_t kPcrLimit = 2700000;   // 100 ms
// Arrival stamps have 30 bits, so differences between them are taken modulo this.
constexpr uint32_t kAtsWrap = 1u << 30;
// 0x600000 bytes is 1024 units of 6144 bytes. Each read is consumed whole packets at a time and
// any tail is not carried into the next read, so this must stay a multiple of the source-packet
// size.
constexpr size_t kBlock = 0x600000;

// A rule's verdict gathered while reading: the first fault is described, the rest counted.
struct Verdict {
    uint64_t faults = 0;
    std::string first;
    // Keeps the text only when the count was zero before this call, so later faults only add to
    // the count.
    void Fault(const std::string& text) {
        if (faults++ == 0)
            first = text;
    }
    // A rule passes when no fault was recorded and then carries okDetail; otherwise the detail is
    // the first fault, with the total appended once there are two or more, e.g. "packet 12 has no
    // sync byte (3 faults)".
    VerifyRule Rule(const std::string& name, const std::string& okDetail) const {
        VerifyRule rule{name, faults == 0, okDetail};
        if (faults != 0)
            rule.detail = first + (faults > 1 ? " (" + std::to_string(faults) + " faults)" : "");
        return rule;
    }
};

std::string At(uint64_t packet) {
    return "packet " + std::to_string(packet);
}

// Converts 27 MHz ticks to milliseconds with one decimal: 2,700,000 ticks prints as "100.0 ms".
std::string Ms(int64_t ticks) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f ms", double(ticks) / 27000.0);
    return text;
}

// Makes the stream descriptions that hold a coding type's buffer sizes and rates. level is the
// video's level, or LPCM's sampling-frequency code (192 kHz gets the larger buffer and rate);
// 0 when the stream does not say.
std::unique_ptr<CStdBase> DescriptionFor(uint8_t type, int level) {
    // Returns null for any coding type not listed, and the caller then models no buffers for that
    // PID. For MPEG-2 video the caller packs profile and level into one value; HEVC and the fixed
    // audio types ignore level.
    switch (type) {
        case coding::kMpeg2Video: {
            auto d = std::make_unique<CMpeg2Std>();
            if (level)
                d->SetLevel(level, true);
            return d;
        }
        case coding::kAvc: {
            auto d = std::make_unique<CAvcStd>();
            if (level)
                d->SetLevel(level, true);
            return d;
        }
        case coding::kHevc:
            return std::make_unique<CHevcStd>();
        case coding::kVc1: {
            auto d = std::make_unique<CVc1Std>();
            if (level)
                d->SetLevel(level, true);
            return d;
        }
        case coding::kLpcm: {
            auto d = std::make_unique<CLpcmStd>();
            if (level)
                d->SetSamplingFrequency(uint8_t(level));
            return d;
        }
        case coding::kAc3:
            return std::make_unique<CAc3Std>();
        case coding::kDts:
            return std::make_unique<CDtsStd>();
        // Two-layer audio: one decoder takes both layers; the larger buffers of the pair.
        case coding::kTrueHd:
            return std::make_unique<CMlpStd>(type);
        case coding::kEac3:
            return std::make_unique<CDdpStd>(type, true);
        case coding::kDtsHd:
        case coding::kDtsHdXll:
            return std::make_unique<CDtsHdStd>(type, true);
        case coding::kEac3Secondary:
            return std::make_unique<CDdpStd>(type, false);
        case coding::kDtsHdSecondary:
            return std::make_unique<CDtsHdStd>(type, false);
        case coding::kPg:
            return std::make_unique<CPgStd>();
        case coding::kIg:
            return std::make_unique<CIgStd>();
        default:
            return nullptr;
    }
}

// The T-STD of one elementary stream. Buffers are queues served at constant rates: a byte's
// departure time from TB (and MB) follows from the arrival times, so the fullness at any
// arrival is rate x (departure of the last byte - now).
class Decoder {
public:
    // Owns the stream description, which supplies the rates Rx and Rbx and the sizes of TB, MB and
    // EB. Packet calls must come in arrival order, because each departure time builds on the
    // previous one.
    Decoder(int pid, uint8_t type, std::unique_ptr<CStdBase> description)
        : pid_(pid), type_(type), d_(std::move(description)) {}

    uint8_t Type() const { return type_; }

    // A transport packet arriving at time (27 MHz, arrival clock) with payload bytes, of which
    // pesHeader bytes are a PES header that begins a new AU decoded at dts (arrival clock).
    void Packet(uint64_t packet, double time, uint32_t payload, uint32_t pesHeader, bool auStart,
                double dts, Verdict& verdict) {
        // A packet's last byte leaves TB once the queue before it has drained plus one transport
        // packet's time at Rx. Example: at 1.88 bytes per tick a packet takes 100 ticks; packets
        // arriving at 0 and 50 leave at 100 and 200, so at the second arrival TB holds (200 - 50)
        // x 1.88 = 282 bytes.
        const double rx = d_->Rx() / 8.0 / kClock;  // bytes per tick
        tbDepart_ = std::max(time, tbDepart_) + kTransportPacketSize / rx;
        const double tbFull = (tbDepart_ - time) * rx;
        // The half byte absorbs rounding in the floating-point departure times.
        if (tbFull > d_->TbSize() + 0.5)
            verdict.Fault("TB of PID " + Pid() + " overflows at " + At(packet) + " (" +
                          std::to_string(int(tbFull)) + " bytes)");
        // A new AU ends the previous one, which is judged for lateness before the new one is
        // queued.
        if (auStart) {
            CloseAu(verdict);
            aus_.push_back({dts, 0, 0, false, packet});
        }
        if (aus_.empty())
            return;  // payload before the first PES header is no AU's
        // Without MB, bytes enter EB as they leave TB; with MB, as they leave MB.
        double entry = tbDepart_;
        if (d_->HasMb()) {
            const double rbx = d_->Rbx() / 8.0 / kClock;
            // MB receives the whole payload, PES header included, as it leaves TB, and drains at
            // Rbx.
            mbDepart_ = std::max(tbDepart_, mbDepart_) + payload / rbx;
            const double mbFull = (mbDepart_ - tbDepart_) * rbx;
            if (mbFull > d_->MbSize() + 0.5)
                verdict.Fault("MB of PID " + Pid() + " overflows at " + At(packet) + " (" +
                              std::to_string(int(mbFull)) + " bytes)");
            entry = mbDepart_;
        }
        // EB gets only the bytes after the PES header; the min keeps the unsigned subtraction from
        // going below zero.
        EnterEb(packet, entry, payload - std::min(payload, pesHeader), verdict);
    }

    // Must be called once after the last packet; otherwise the final AU is never checked for
    // lateness.
    void Finish(Verdict& verdict) { CloseAu(verdict); }

private:
    // One access unit in EB: its decoding time on the arrival clock, the bytes it has received,
    // when its latest byte entered, whether a later AU has begun, and the packet its PES header
    // arrived in, for messages.
    struct Au {
        double dts = 0;
        uint64_t bytes = 0;
        double lastEntry = 0;
        bool closed = false;
        uint64_t firstPacket = 0;
    };

    // Formats the PID as four hex digits, e.g. 0x0100.
    std::string Pid() const {
        char text[16];
        std::snprintf(text, sizeof text, "0x%04X", unsigned(pid_));
        return text;
    }

    // An AU is late when its last byte enters EB more than half a tick after its decoding time; an
    // AU that received no bytes is never faulted. Closing twice does nothing, so Finish after an
    // AU start has already closed the last AU is harmless.
    void CloseAu(Verdict& verdict) {
        if (aus_.empty() || aus_.back().closed)
            return;
        Au& au = aus_.back();
        au.closed = true;
        if (au.bytes > 0 && au.lastEntry > au.dts + 0.5)
            verdict.Fault("the AU of PID " + Pid() + " starting at " + At(au.firstPacket) +
                          " is whole in EB only " + Ms(int64_t(au.lastEntry - au.dts)) +
                          " after its decoding time");
    }

    // Before adding bytes, closed AUs at the front whose decoding time has come by this entry time
    // are removed whole, as decoding takes an AU out of EB at once. The open last AU is never
    // removed. Needs a non-empty queue, which Packet ensures.
    void EnterEb(uint64_t packet, double time, uint32_t bytes, Verdict& verdict) {
        while (!aus_.empty() && aus_.front().closed && aus_.front().dts <= time) {
            ebFull_ -= aus_.front().bytes;
            aus_.pop_front();
        }
        aus_.back().bytes += bytes;
        aus_.back().lastEntry = time;
        ebFull_ += bytes;
        // No half-byte slack here, since EB fullness is a whole byte count.
        if (ebFull_ > d_->EbSize())
            verdict.Fault("EB of PID " + Pid() + " overflows at " + At(packet) + " (" +
                          std::to_string(ebFull_) + " bytes)");
    }

    int pid_;
    uint8_t type_;
    std::unique_ptr<CStdBase> d_;
    // Departure time of the last byte queued in TB, in 27 MHz ticks on the arrival clock; being 0
    // at first, the first packet starts from its own arrival.
    double tbDepart_ = 0;
    double mbDepart_ = 0;
    // Bytes held by the AUs still in aus_, including the one being filled.
    uint64_t ebFull_ = 0;
    std::deque<Au> aus_;
};

struct PidState {
    // -1 until the PID's first packet, which is never checked for continuity.
    int lastCounter = -1;
    uint8_t type = 0;
    // Set only for PIDs listed in the PMT; only these get PES, order and buffer checks.
    bool elementary = false;
    // Created at the first well-formed PES header, so the level can be read from its payload;
    // stays null for coding types DescriptionFor does not know.
    std::unique_ptr<Decoder> decoder;
    // PES length bookkeeping.
    uint64_t pesBytes = 0;
    // Holds PES_packet_length, which counts only the bytes after the length field, hence the +6
    // when it is compared with pesBytes.
    uint32_t pesLength = 0;  // 0: unbounded
    // Number of the packet that began the current PES packet, used to name it in the length fault.
    uint64_t pesStart = 0;
    bool inPes = false;
    std::optional<uint64_t> firstPts;
    uint64_t lastPts = 0;
    std::optional<uint64_t> lastDecode;  // DTS, or PTS without one, of the last PES header
};

// Whether the 33-bit 90 kHz time a lies before b, across a wrap of the clock.
bool DecodesBefore(uint64_t a, uint64_t b) {
    // Differences are taken modulo 2^33, and one in the upper half means a is behind. Example: a =
    // 5, b = 10 gives 2^33 - 5, so true; a = 2 just after a wrap with b = 2^33 - 3 gives 5, so
    // false.
    constexpr uint64_t kWrap = 1ull << 33;
    const uint64_t ahead = (a - b) & (kWrap - 1);
    return ahead >= kWrap / 2;
}

bool StreamIdFits(uint8_t type, uint8_t id) {
    // Allowed stream_id values follow MPEG-2 systems numbering: 0xE0 to 0xEF video, 0xC0 to 0xDF
    // audio, 0xBD and 0xBF the private streams, 0xFD the extended stream id.
    switch (CategoryOf(type)) {
        case StreamCategory::video:
            return (id >= 0xE0 && id <= 0xEF) || id == 0xFD;
        case StreamCategory::audio:
            return id == 0xBD || id == 0xFD || (id >= 0xC0 && id <= 0xDF);
        case StreamCategory::pg:
        case StreamCategory::ig:
            return id == 0xBD;
        default:
            return id == 0xBF || id == 0xBD;
    }
}

// The offset of the system clock to the arrival clock: the first PCR minus its arrival time
// (PCR-only packets and packets before it arrive on the same clock).
std::optional<int64_t> FirstPcrOffset(CFile& file, int pcrPid) {
    // Only the first block is searched; when it holds no PCR on pcrPid the result is empty, and
    // decoding times are then used unshifted.
    std::vector<uint8_t> block(size_t(std::min<uint64_t>(kBlock, file.GetLength())));
    file.Seek(0, CFile::begin);
    const size_t got = file.Read(block.data(), block.size());
    uint64_t time = 0;
    uint32_t last = 0;
    // Arrival time counts from 0 at the first packet, as the main scan's stamp does. A step of
    // half the 30-bit range or more is taken as going back and adds nothing.
    for (size_t at = 0; at + kSourcePacketSize <= got; at += kSourcePacketSize) {
        const uint8_t* sp = block.data() + at;
        const uint32_t ats = ReadBE32(sp) & 0x3FFFFFFF;
        const uint32_t delta = (ats - last) & (kAtsWrap - 1);
        if (at != 0 && delta < kAtsWrap / 2)
            time += delta;
        last = ats;
        const uint8_t* p = sp + 4;
        // Skips packets that are not on the PCR PID or lack an adaptation field of at least 7
        // bytes with the PCR flag set.
        if (p[0] != kSyncByte || (((p[1] & 0x1F) << 8) | p[2]) != pcrPid || !(p[3] & 0x20) ||
            p[4] < 7 || !(p[5] & 0x10))
            continue;
        // The 33-bit 90 kHz PCR base times 300 plus the 9-bit extension gives the 27 MHz system
        // clock.
        const uint64_t base = uint64_t(p[6]) << 25 | uint64_t(p[7]) << 17 | uint64_t(p[8]) << 9 |
                              uint64_t(p[9]) << 1 | p[10] >> 7;
        return int64_t(base * 300 + ((p[10] & 1) << 8 | p[11])) - int64_t(time);
    }
    return std::nullopt;
}

}  // namespace

// True when every rule passed; a report with no rules also counts as passing.
bool VerifyReport::Ok() const {
    return std::all_of(rules.begin(), rules.end(), [](const VerifyRule& r) { return r.ok; });
}

// Returns the first rule of that name, or null; the pointer is into rules and holds only while
// rules is not changed.
const VerifyRule* VerifyReport::Find(const std::string& rule) const {
    for (const VerifyRule& r : rules)
        if (r.rule == rule)
            return &r;
    return nullptr;
}

// The rules keep the order VerifyStreamFile appended them in.
Json VerifyReport::ToJson() const {
    Json j;
    j["path"] = path;
    j["ok"] = Ok();
    j["packets"] = packets;
    Json list = Json::array();
    for (const VerifyRule& r : rules)
        list.push_back({{"rule", r.rule}, {"ok", r.ok}, {"detail", r.detail}});
    j["rules"] = list;
    return j;
}

// With no clip, the four clpi rules are left out and the arrival spacing uses the mux-rate
// ceiling.
VerifyReport VerifyStreamFile(CFile& file, const CLPI* clip) {
    VerifyReport report;
    report.path = file.GetFilePath();
    const uint64_t length = file.GetLength();
    // Bytes after the last whole source packet are neither counted nor read.
    report.packets = length / kSourcePacketSize;

    Verdict units, sync, arrival, psi, pcr, continuity, pes, order, tstd;
    // This fault does not stop the scan, which still reads every whole packet.
    if (length % kAlignedUnitSize != 0)
        units.Fault(std::to_string(length) + " bytes is not a whole number of 6144-byte units");

    // The streams of the program, with their decoders.
    std::vector<PidState> pids(0x2000);
    // Without a PMT no PID is elementary, so the PES, order and T-STD rules find nothing to check,
    // and the PCR PID falls back to pid::kPcr.
    std::unique_ptr<PMT> pmt = ReadPmt(file);
    int pcrPid = pid::kPcr;
    if (pmt) {
        pcrPid = pmt->PcrPid;
        for (const ESI* esi : pmt->Streams.Children()) {
            // The table has one entry per 13-bit PID; the mask keeps the index in range.
            PidState& state = pids[esi->ElementaryPid & 0x1FFF];
            state.elementary = true;
            state.type = esi->StreamType;
        }
    } else {
        psi.Fault("the file holds no PMT");
    }

    // An Ultra HD disc's stream (HEVC video) may be read at up to 128 Mbit/s, an HD disc's at
    // 48 Mbit/s.
    bool ultraHd = false;
    // Any PID whose PMT type is HEVC selects the higher ceiling.
    for (const PidState& state : pids) ultraHd = ultraHd || state.type == coding::kHevc;
    const uint32_t ceiling = ultraHd ? kMaxUltraHdMuxRate : kMaxMuxRate;
    // TsRecordingRate is taken as bytes per second, hence x8, and is capped at the ceiling; a zero
    // rate or no clip uses the ceiling.
    const uint32_t rate = clip && clip->ClipInfo.TsRecordingRate != 0
                              ? std::min<uint32_t>(clip->ClipInfo.TsRecordingRate * 8, ceiling)
                              : ceiling;
    // Shortest allowed arrival spacing in 27 MHz ticks: one packet's 1504 bits at the rate.
    // Example: at 48,000,000 bit/s, 1504 x 27,000,000 / 48,000,000 = 846 ticks.
    const uint64_t packetTime = 1504ull * 27000000ull / rate;

    // EP map entries to check, by packet number.
    std::map<uint64_t, std::vector<std::pair<const STREAM_PID_ENTRY*, const KEY_POINT_INFO*>>>
        epEntries;
    Verdict epmap;
    // An entry pointing past the last packet faults at once and is not queued. Queued entries are
    // checked when their packet starts a PES packet and are then dropped, so any left after the
    // scan never met a PES start.
    if (clip) {
        for (const STREAM_PID_ENTRY* entry : clip->Cpi.EpMap.Children()) {
            for (const KEY_POINT_INFO* point : entry->KeyPoints.Records()) {
                if (point->StartSpn >= report.packets)
                    epmap.Fault("an entry of PID " + std::to_string(entry->StreamPid) +
                                " points past the end (" + At(point->StartSpn) + ")");
                else
                    epEntries[point->StartSpn].push_back({entry, point});
            }
        }
    }

    std::vector<uint8_t> block(size_t(std::min<uint64_t>(kBlock, length)));
    uint64_t index = 0;
    bool haveTime = false;
    uint32_t lastAts = 0;
    int64_t stamp = 0;  // unwrapped arrival time stamp of the packet
    uint64_t time = 0;  // the arrival clock as the decoders see it: never backwards
    std::optional<uint64_t> lastPat, lastPmt, lastSit;
    std::optional<uint64_t> lastPcr;
    std::optional<int64_t> pcrOffset;
    // Taken before the scan; it shifts each PES decoding time onto the arrival clock so the
    // Decoders compare it with arrival times.
    const std::optional<int64_t> clockOffset = FirstPcrOffset(file, pcrPid);
    int64_t worstPcrDrift = 0;
    uint64_t firstPtsAny = 0;
    bool havePtsAny = false;
    uint64_t minVideoPts = UINT64_MAX, maxVideoPts = 0, maxPtsAny = 0;
    PES_Packet header;

    file.Seek(0, CFile::begin);
    for (;;) {
        // Reads continue from where the previous one ended; a partial packet at the end of a read
        // is not re-read.
        const size_t got = file.Read(block.data(), block.size());
        const size_t whole = got / kSourcePacketSize;
        for (size_t k = 0; k < whole; ++k, ++index) {
            const uint8_t* sp = block.data() + k * kSourcePacketSize;
            const uint8_t* p = sp + kSourcePacketHeaderSize;
            const uint32_t ats =
                (uint32_t(sp[0]) << 24 | uint32_t(sp[1]) << 16 | uint32_t(sp[2]) << 8 | sp[3]) &
                0x3FFFFFFF;
            // The first packet has no predecessor, so neither the arrival checks nor the clock
            // advance apply to it.
            if (haveTime) {
                const uint32_t delta = (ats - lastAts) & (kAtsWrap - 1);
                // Example across the 30-bit wrap: last 2^30 - 10 and now 5 give delta 15, a
                // forward step. A delta of 2^29 or more counts as going back.
                if (delta == 0 || delta >= kAtsWrap / 2)
                    arrival.Fault(At(index) + " arrives no later than the one before it");
                else if (delta < packetTime)
                    arrival.Fault(At(index) + " arrives " + std::to_string(delta) +
                                  " ticks after the one before it, less than one packet time (" +
                                  std::to_string(packetTime) + ")");
                // The 30-bit stamps unwrapped: a step back is taken as one, not as a wrap.
                stamp += delta < kAtsWrap / 2 ? int64_t(delta) : int64_t(delta) - kAtsWrap;
                // The decoders see time run forwards only.
                time = std::max<int64_t>(int64_t(time), stamp);
            }
            // Stamps advance even for packets that fail the sync check, so later spacing is
            // measured from them.
            haveTime = true;
            lastAts = ats;
            if (p[0] != kSyncByte) {
                sync.Fault(At(index) + " has no sync byte");
                continue;
            }
            const int pid = ((p[1] & 0x1F) << 8) | p[2];
            const bool unitStart = (p[1] & 0x40) != 0;
            const uint8_t control = (p[3] >> 4) & 3;
            const uint8_t counter = p[3] & 0x0F;
            size_t offset = 4;
            bool discontinuity = false;
            // The high bit of the 2-bit adaptation field control marks an adaptation field, the
            // low bit a payload; the payload starts after the field's length byte and the field
            // itself.
            if (control & 2) {
                const uint8_t afLength = p[4];
                offset += 1 + afLength;
                if (afLength > 0) {
                    discontinuity = (p[5] & 0x80) != 0;
                    // A PCR needs the flag and at least 7 field bytes, the flags byte plus 6 PCR
                    // bytes; shorter fields are not read for one.
                    if ((p[5] & 0x10) && afLength >= 7 && pid != pcrPid)
                        pcr.Fault("PID " + std::to_string(pid) + " carries a PCR at " + At(index) +
                                  "; only the PCR PID " + std::to_string(pcrPid) + " may");
                    if ((p[5] & 0x10) && afLength >= 7 && pid == pcrPid) {
                        const uint64_t base = uint64_t(p[6]) << 25 | uint64_t(p[7]) << 17 |
                                              uint64_t(p[8]) << 9 | uint64_t(p[9]) << 1 |
                                              p[10] >> 7;
                        const uint64_t value = base * 300 + ((p[10] & 1) << 8 | p[11]);
                        // The interval is measured on PCR values, not on arrival time: 2,700,000
                        // ticks is 100 ms at 27 MHz.
                        if (lastPcr && value - *lastPcr > uint64_t(kPcrLimit))
                            pcr.Fault("PCR at " + At(index) + " comes " +
                                      Ms(int64_t(value - *lastPcr)) + " after the previous one");
                        // PCR minus unwrapped stamp must stay constant: the first PCR sets the
                        // reference, and any later deviation, however small, becomes a fault after
                        // the scan.
                        const int64_t offsetNow = int64_t(value) - stamp;
                        if (!pcrOffset)
                            pcrOffset = offsetNow;
                        else
                            worstPcrDrift =
                                std::max(worstPcrDrift, std::abs(offsetNow - *pcrOffset));
                        lastPcr = value;
                    }
                }
            }
            // A field length reaching past the packet leaves no valid payload offset, so the
            // packet is skipped for all later checks, continuity included.
            if (offset > kTransportPacketSize) {
                pes.Fault(At(index) + ": the adaptation field runs past the packet");
                continue;
            }
            const bool payload = (control & 1) != 0;
            // The null PID is left out of the continuity check.
            if (pid != pid::kNull) {
                PidState& state = pids[size_t(pid)];
                if (state.lastCounter >= 0 && !discontinuity) {
                    // A packet with payload steps the 4-bit counter, 15 wrapping to 0; one without
                    // keeps it. A set discontinuity indicator skips the check, but the counter
                    // still becomes the new reference.
                    const int expected = payload ? (state.lastCounter + 1) & 15 : state.lastCounter;
                    if (counter != expected)
                        continuity.Fault("PID " + std::to_string(pid) + " at " + At(index) +
                                         ": counter " + std::to_string(counter) + ", " +
                                         std::to_string(expected) + " expected");
                }
                state.lastCounter = counter;
            }
            // PSI intervals are measured on the forward-only arrival clock, at each section start.
            if (unitStart && pid == pid::kPat) {
                if (lastPat && time - *lastPat > uint64_t(kPsiLimit))
                    psi.Fault("PAT at " + At(index) + " comes " + Ms(int64_t(time - *lastPat)) +
                              " after the previous one");
                lastPat = time;
            } else if (unitStart && pid == pid::kPmt) {
                if (lastPmt && time - *lastPmt > uint64_t(kPsiLimit))
                    psi.Fault("PMT at " + At(index) + " comes " + Ms(int64_t(time - *lastPmt)) +
                              " after the previous one");
                lastPmt = time;
            } else if (unitStart && pid == pid::kSit) {
                if (lastSit && time - *lastSit > uint64_t(kSitLimit))
                    psi.Fault("SIT at " + At(index) + " comes " + Ms(int64_t(time - *lastSit)) +
                              " after the previous one");
                lastSit = time;
            }

            // The null PID reaches here too but is elementary only if the PMT lists it.
            PidState& state = pids[size_t(pid)];
            if (!state.elementary || !payload)
                continue;
            // Bytes after the adaptation field, PES header included.
            const uint32_t bytes = uint32_t(kTransportPacketSize - offset);
            uint32_t pesHeader = 0;
            double dts = 0;
            bool auStart = false;
            if (unitStart) {
                // Closes out the previous PES packet of this PID: PES_packet_length counts bytes
                // after the start code, stream id and length field. Example: a length of 1000
                // expects 1006 payload bytes across its packets.
                if (state.inPes && state.pesLength != 0 && state.pesBytes != state.pesLength + 6)
                    pes.Fault("the PES packet of PID " + std::to_string(pid) + " at " +
                              At(state.pesStart) + " holds " + std::to_string(state.pesBytes) +
                              " bytes, its length says " + std::to_string(state.pesLength + 6));
                const uint8_t* data = p + offset;
                const int32_t used = header.Parse(data, bytes);
                // Besides Parse, the header is checked by hand: the start code, the '10' marker
                // bits of byte 6, and a header data length that fits in this packet.
                const bool startCode = bytes >= 9 && data[0] == 0 && data[1] == 0 && data[2] == 1;
                if (used <= 0 || !startCode || (data[6] & 0xC0) != 0x80 ||
                    size_t(9) + data[8] > bytes) {
                    pes.Fault(At(index) + ": the PES header of PID " + std::to_string(pid) +
                              " is malformed");
                    // After a malformed header no AU starts and pesHeader stays 0, so the packet's
                    // bytes go to the decoder's current AU if there is one.
                    state.inPes = false;
                } else {
                    // PTS_DTS_flags 2 is PTS only and 3 is PTS and DTS; below 2 no time is given.
                    // Audio must carry PTS only.
                    const uint8_t flags = data[7] >> 6;
                    const bool audio = CategoryOf(state.type) == StreamCategory::audio;
                    if (!StreamIdFits(state.type, header.StreamID))
                        pes.Fault(At(index) + ": stream id " + std::to_string(header.StreamID) +
                                  " does not fit coding type " + std::to_string(state.type));
                    else if (flags < 2 || (audio && flags != 2))
                        pes.Fault(At(index) + ": PTS/DTS flags " + std::to_string(flags) +
                                  " on coding type " + std::to_string(state.type));
                    else if (flags == 3 && header.DTS > header.PTS)
                        pes.Fault(At(index) + ": DTS after PTS");
                    // The faults above do not stop an AU from starting when a time is present.
                    if (flags >= 2) {
                        auStart = true;
                        const uint64_t decode = flags == 3 ? header.DTS : header.PTS;
                        // A decoder takes a PID's AUs in the order they arrive.
                        if (state.lastDecode && DecodesBefore(decode, *state.lastDecode))
                            order.Fault("PID " + std::to_string(pid) + " at " + At(index) +
                                        ": decoding time " + std::to_string(decode) +
                                        " before the previous one's, " +
                                        std::to_string(*state.lastDecode));
                        state.lastDecode = decode;
                        // 90 kHz x 300 gives 27 MHz; subtracting the first PCR's offset moves
                        // system time onto the arrival clock.
                        dts = double(int64_t(decode * 300) - clockOffset.value_or(0));
                        // Graphics are presented by their compositions (PCS, ICS); the
                        // other segments' times are decoding deadlines.
                        const size_t payloadAt = size_t(9) + data[8];
                        const bool presents = !IsGraphicsType(state.type) ||
                                              (payloadAt < bytes && (data[payloadAt] == 0x16 ||
                                                                     data[payloadAt] == 0x18));
                        if (presents) {
                            // firstPtsAny ends as the smallest presenting PTS, not the first one
                            // seen.
                            if (!havePtsAny || header.PTS < firstPtsAny)
                                firstPtsAny = header.PTS;
                            havePtsAny = true;
                            maxPtsAny = std::max(maxPtsAny, header.PTS);
                        }
                        if (IsVideoType(state.type)) {
                            minVideoPts = std::min(minVideoPts, uint64_t(header.PTS));
                            maxVideoPts = std::max(maxVideoPts, uint64_t(header.PTS));
                        }
                    }
                    // The min keeps a header length that Parse reports as longer than this packet
                    // from exceeding its payload.
                    pesHeader = uint32_t(std::min<int32_t>(used, int32_t(bytes)));
                    state.inPes = true;
                    state.pesLength = header.PES_PacketLength;
                    state.pesBytes = 0;
                    state.pesStart = index;
                    if (!state.decoder) {
                        int level = 0;
                        if (IsVideoType(state.type)) {
                            uint8_t profile = 0, lvl = 0;
                            ReadProfileAndLevel(state.type, data + used, bytes - size_t(used),
                                                &profile, &lvl);
                            // For MPEG-2 the profile goes into the high nibble: profile 1 and
                            // level 2 give 0x12. With no level read the value stays 0 and the
                            // description keeps its defaults.
                            level =
                                state.type == coding::kMpeg2Video && lvl ? profile << 4 | lvl : lvl;
                        } else if (state.type == coding::kLpcm) {
                            uint8_t presentation = 0, frequency = 0;
                            // LPCM's sampling-frequency code from the first PES payload serves as
                            // the level; if it cannot be read the description keeps its defaults.
                            if (ReadLpcmAttributes(data + used, bytes - size_t(used), &presentation,
                                                   &frequency))
                                level = frequency;
                        }
                        if (auto description = DescriptionFor(state.type, level))
                            state.decoder =
                                std::make_unique<Decoder>(pid, state.type, std::move(description));
                    }
                }
                // EP map entries at this packet.
                if (auto it = epEntries.find(index); it != epEntries.end()) {
                    // Reached only on unit-start packets of elementary PIDs with payload, also
                    // after a malformed header; every entry for this packet is judged once and the
                    // whole group is then erased.
                    for (auto& [entry, point] : it->second) {
                        const bool pidOk = entry->StreamPid == pid;
                        // PTS values agree when equal after dropping the low 9 bits: 1000 and 1023
                        // match, 1000 and 1024 do not.
                        const bool ptsOk =
                            auStart && (header.PTS >> 9) == (point->PresentationTime >> 9);
                        // Non-video entries need only the PID and PTS to agree; for video the data
                        // right after the PES header must also start random access.
                        const bool ra = !IsVideoType(state.type) ||
                                        StartsRandomAccess(state.type, p + offset + pesHeader,
                                                           bytes - pesHeader);
                        if (!pidOk || !ptsOk || !ra)
                            epmap.Fault("the entry of PID " + std::to_string(entry->StreamPid) +
                                        " at " + At(index) +
                                        " does not start a random-access "
                                        "PES packet with its PTS");
                    }
                    epEntries.erase(it);
                }
            }
            // Bytes count toward the PES length only while a well-formed PES packet is open.
            if (state.inPes)
                state.pesBytes += bytes;
            // Once the decoder exists it gets every payload packet of its PID, with the AU start
            // and decoding time found above.
            if (state.decoder)
                state.decoder->Packet(index, double(time), bytes, pesHeader, auStart, dts, tstd);
        }
        // A short read means the end of the file.
        if (got == 0 || got < block.size())
            break;
    }
    // Closes each decoder's last AU so its lateness is judged.
    for (auto& state : pids) {
        if (state.decoder)
            state.decoder->Finish(tstd);
    }
    for (auto& [packet, entries] : epEntries) {
        for (auto& [entry, point] : entries)
            epmap.Fault("the entry of PID " + std::to_string(entry->StreamPid) + " at " +
                        At(packet) + " points at no PES start of its stream");
    }
    // These absence faults come after the scan; a missing PMT was faulted before it.
    if (!lastPat)
        psi.Fault("the file holds no PAT");
    if (!lastSit)
        psi.Fault("the file holds no SIT");
    if (!lastPcr)
        pcr.Fault("the file holds no PCR on PID " + std::to_string(pcrPid));
    // Any nonzero variation counts; there is no tolerance.
    if (worstPcrDrift > 0)
        pcr.Fault("PCR minus arrival time varies by up to " + std::to_string(worstPcrDrift) +
                  " ticks");

    // Rules enter the report in a fixed order, each with its ok text or its first fault.
    report.rules.push_back(units.Rule("units", "whole 6144-byte units"));
    report.rules.push_back(sync.Rule("sync", "every packet starts with 0x47"));
    report.rules.push_back(arrival.Rule(
        "arrival", "increasing, at least " + std::to_string(packetTime) + " ticks apart"));
    report.rules.push_back(psi.Rule("psi", "PAT and PMT within 100 ms, SIT within 1 s"));
    report.rules.push_back(
        pcr.Rule("pcr", "within 100 ms, constant offset to arrival, on the PCR PID only"));
    report.rules.push_back(continuity.Rule("continuity", "every PID counts on"));
    report.rules.push_back(pes.Rule("pes", "headers well formed"));
    report.rules.push_back(order.Rule("order", "time stamps in decode order on every PID"));
    report.rules.push_back(tstd.Rule("tstd", "no buffer overflows, every AU on time"));

    if (clip) {
        Verdict packets, streams, times;
        if (clip->ClipInfo.NumberOfSourcePackets != report.packets)
            packets.Fault("the clip information counts " +
                          std::to_string(clip->ClipInfo.NumberOfSourcePackets) +
                          " source packets, the file holds " + std::to_string(report.packets));
        // Sets ignore order and collapse duplicates; every stream must match on both PID and
        // coding type.
        std::set<std::pair<int, int>> inClip, inStream;
        for (const STREAM_INFO* info : clip->ProgramInfo.Streams.Records())
            inClip.insert({info->StreamPID, info->StreamCodingType});
        if (pmt) {
            for (const ESI* esi : pmt->Streams.Children())
                inStream.insert({esi->ElementaryPid, esi->StreamType});
        }
        if (inClip != inStream)
            streams.Fault(
                "the streams of the clip information (PID and coding type) differ from "
                "the PMT's");
        // Only the first STC sequence is compared.
        const STC_INFO* stc = clip->SequenceInfo.StcSequences.GetAt(0);
        if (stc == nullptr) {
            times.Fault("the clip information has no STC sequence");
        } else {
            double frame = 0;
            double audioFrame = 0;
            bool graphics = false;
            for (const STREAM_INFO* info : clip->ProgramInfo.Streams.Records()) {
                // The frame duration comes from the first video stream in the clip information, in
                // 90 kHz ticks; with none it stays 0.
                if (IsVideoType(info->StreamCodingType) && frame == 0)
                    frame = FrameDurationMs(info->FrameRate) * 90.0;
                audioFrame = std::max(audioFrame, AudioFrameTicks(info->StreamCodingType));
                graphics =
                    graphics || info->StreamCodingType == 0x90 || info->StreamCodingType == 0x91;
            }
            // Whether the stream has video is decided from the PTS values seen, not from the clip
            // information.
            const bool video = minVideoPts != UINT64_MAX;
            // Allowed error is one frame plus 2 ticks, at least 4 ticks. Example: a frame of
            // 1001/24 ms is about 3753.75 ticks, giving 3755.75.
            const double tolerance = std::max(frame, 2.0) + 2;
            // Without video the start is the earliest presenting PTS, or 0 if none was seen.
            const double start = double(video ? minVideoPts : firstPtsAny);
            // The end is the last PTS plus one frame's duration.
            const double end = double(video ? maxVideoPts : maxPtsAny) + frame;
            // StartPTS is doubled before being compared with PTS values.
            if (std::fabs(double(stc->StartPTS) * 2 - start) > tolerance)
                times.Fault("presentation start " + std::to_string(uint64_t(stc->StartPTS) * 2) +
                            ", the stream starts at " + std::to_string(uint64_t(start)));
            // Without video the end may also count the last audio frame's duration, or one
            // frame of the video a graphics stream is made for (a menu clip shows its
            // composition for a frame: at most 1001/24 ms).
            const double endGiven = double(stc->EndPTS) * 2;
            const double graphicsFrame = graphics ? FrameDurationMs(1) * 90.0 : 0;
            // Slack widens only the upper bound; the lower bound is always one tolerance below the
            // end.
            const double slack = video ? 0 : std::max(audioFrame, graphicsFrame);
            if (endGiven < end - tolerance || endGiven > end + slack + tolerance)
                times.Fault("presentation end " + std::to_string(uint64_t(stc->EndPTS) * 2) +
                            ", the stream ends at " + std::to_string(uint64_t(end)));
        }
        // The clip rules follow the stream rules; clpi-epmap also carries faults found during the
        // scan.
        report.rules.push_back(packets.Rule("clpi-packets", "the packet count agrees"));
        report.rules.push_back(streams.Rule("clpi-streams", "PIDs and coding types agree"));
        report.rules.push_back(times.Rule("clpi-times", "start and end within one frame"));
        report.rules.push_back(epmap.Rule("clpi-epmap",
                                          "every entry starts a random-access PES "
                                          "packet with its PTS"));
    }
    return report;
}

}  // namespace vx
