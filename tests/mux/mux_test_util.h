/*
 * Feeds the multiplexer made-up access units and reads back the file it wrote. Prepare rewinds to
 * the first AU and loads it, NextAu advances and reloads the same FakeAu, and that AU then builds
 * transport packets until its byte count is spent. Every packet is built in the track's one
 * buffer, so each must be consumed before the next NextPacket call. PacketsOf splits the output
 * into source packets, PesOf rebuilds one PID's PES headers and payload, Joined concatenates those
 * payloads, and EvenAus makes evenly spaced AU lists.
 */
#pragma once
// A track of made-up AUs for the multiplexer tests, and readers of the packets it wrote.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/file.h"
#include "mux/mux_track.h"
#include "streams/coding_types.h"
#include "transport/ts_packet.h"

namespace vx::test {

// AUs of a given size and time stamps, each packed into transport packets: a PES header with a
// PTS (and DTS when it differs) in the first, the rest filled with payload.
class FakeTrack : public SMuxTrack {
public:
    struct Au {
        uint64_t dts = 0;
        uint64_t pts = 0;
        uint32_t bytes = 0;
    };

    FakeTrack(uint8_t codingType, std::vector<Au> aus) : type_(codingType), aus_(std::move(aus)) {}

    // The AU of this index claims its size but gives no packet.
    int EmptyAu = -1;

    std::string Describe(bool) const override { return "fake track"; }
    bool Prepare() override {
        current_ = 0;
        Load();
        return MakeDescriptions();
    }
    void Release() override {}
    // The same au_ object is handed out for every AU, refilled by Load; past the last AU this
    // gives null.
    SAuBase* CurrentAu() override { return current_ < aus_.size() ? &au_ : nullptr; }
    FirstAuInfo GetFirstAuInfo() const override { return {}; }
    // On the last AU this returns false and leaves current_ past the end, so CurrentAu then gives
    // null.
    bool NextAu() override {
        if (++current_ >= aus_.size())
            return false;
        Load();
        return true;
    }
    uint8_t GetCodingType() const override { return type_; }
    double GetFrameDuration() const override { return IsVideo() ? 1001.0 / 24 : 0; }
    std::string GetAttributeText() const override { return {}; }
    void FillStreamInfo(STREAM_INFO& info) const override { info.StreamCodingType = type_; }
    void FillEsi(ESI& esi) const override { esi.StreamType = type_; }
    void FillStreamAttributes(STREAM_ATTRIBUTES& a) const override { a.StreamCodingType = type_; }
    // Only AVC, IG and PG get their own description; every other coding type gets the AC-3 one.
    bool MakeDescriptions() override {
        Descriptions.clear();
        switch (type_) {
            case coding::kAvc:
                Descriptions.push_back(std::make_unique<CAvcStd>());
                break;
            case coding::kIg:
                Descriptions.push_back(std::make_unique<CIgStd>());
                break;
            case coding::kPg:
                Descriptions.push_back(std::make_unique<CPgStd>());
                break;
            default:
                Descriptions.push_back(std::make_unique<CAc3Std>());
                break;
        }
        return true;
    }
    uint64_t GetSize() const override {
        uint64_t total = 0;
        for (const Au& au : aus_) total += au.bytes;
        return total;
    }
    bool IsDisplaySetStart() const override { return true; }

private:
    class FakeAu : public SAuBase {
    public:
        FakeTrack* track = nullptr;
        uint32_t left = 0;
        bool first = true;
        // Builds one transport packet after the 4 header bytes of packet_; the first packet of an
        // AU carries the unit start flag and the PES header. If the header took 14 bytes, a
        // 400-byte AU would use 170, 184 and 46 payload bytes over three packets.
        uint8_t* NextPacket(uint32_t* payload) override {
            if (left == 0)
                return nullptr;
            uint8_t* p = track->packet_ + 4;
            // Filling with 0xFF leaves the unused tail of the last packet as stuffing.
            std::memset(p, 0xFF, kTransportPacketSize);
            p[0] = kSyncByte;
            p[1] = uint8_t((first ? 0x40 : 0) | (track->PID >> 8 & 0x1F));
            p[2] = uint8_t(track->PID);
            // Payload only, no adaptation field; the continuity counter runs on across AUs and
            // wraps every 16 packets.
            p[3] = uint8_t(0x10 | (track->counter_++ & 0x0F));
            size_t at = 4;
            if (first) {
                PES_Packet pes;
                pes.StreamID = IsVideoType(track->type_) ? 0xE0 : 0xBD;
                // Flags 3 write a DTS as well; with equal stamps only the PTS (flags 2) is
                // written.
                pes.PTS_DTS_Flag = DTS != PTS ? 3 : 2;
                pes.PTS = PTS;
                pes.DTS = DTS;
                ByteWriter w;
                pes.Write(w);
                const std::vector<uint8_t> header = w.Take();
                std::memcpy(p + at, header.data(), header.size());
                at += header.size();
                first = false;
            }
            const uint32_t room = uint32_t(kTransportPacketSize - at);
            const uint32_t take = std::min(room, left);
            left -= take;
            *payload = uint32_t(kTransportPacketSize - 4);
            return track->packet_;
        }
        bool Exhausted() const override { return left == 0; }
    };

    // For the EmptyAu index left starts at zero, so NextPacket returns null at once while Size
    // still claims the bytes.
    void Load() {
        const Au& a = aus_[current_];
        au_.track = this;
        au_.DTS = a.dts;
        au_.PTS = a.pts;
        au_.Size = a.bytes;
        au_.left = int(current_) == EmptyAu ? 0 : a.bytes;
        au_.first = true;
        au_.KeyPoint = CollectsKeyPoints ? AddKeyPoint(a.pts) : -1;
    }

    uint8_t type_;
    std::vector<Au> aus_;
    size_t current_ = 0;
    FakeAu au_;
    uint8_t packet_[kSourcePacketSize] = {};
    uint8_t counter_ = 0;
};

// One written source packet as the tests look at it.
struct WrittenPacket {
    uint32_t arrival = 0;
    int pid = 0;
    bool unitStart = false;
    const uint8_t* bytes = nullptr;  // the 192 bytes
};

// Steps through 192-byte source packets and drops a trailing partial one; the arrival time is the
// low 30 bits of the 4-byte header.
inline std::vector<WrittenPacket> PacketsOf(const std::vector<uint8_t>& file) {
    std::vector<WrittenPacket> packets;
    for (size_t at = 0; at + kSourcePacketSize <= file.size(); at += kSourcePacketSize) {
        const uint8_t* p = file.data() + at;
        packets.push_back(
            {ReadBE32(p) & 0x3FFFFFFF, (p[5] & 0x1F) << 8 | p[6], (p[5] & 0x40) != 0, p});
    }
    return packets;
}

// The PES packets of one PID as a demultiplexer sees them.
struct Pes {
    int flags = 0;  // PTS_DTS_flags
    uint64_t pts = 0, dts = 0;
    int extension = -1;  // stream id extension, -1 without
    int priority = 0;    // transport priority of the first packet
    std::vector<uint8_t> payload;
};

// Joins a 33-bit PES time stamp from five bytes, skipping the marker bits: 3 bits, then 15, then
// 15.
inline uint64_t TimeStamp(const uint8_t* p) {
    return uint64_t(p[0] >> 1 & 7) << 30 | uint64_t(p[1]) << 22 | uint64_t(p[2] >> 1) << 15 |
           uint64_t(p[3]) << 7 | uint64_t(p[4] >> 1);
}

// Packets without payload are skipped, and bytes before the first unit start of the PID are
// dropped. With flags 2 the DTS is taken equal to the PTS.
inline std::vector<Pes> PesOf(const std::vector<uint8_t>& file, int pid) {
    std::vector<Pes> all;
    for (const auto& packet : PacketsOf(file)) {
        if (packet.pid != pid)
            continue;
        const uint8_t* p = packet.bytes + 4;
        size_t at = 4;
        if (p[3] & 0x20)
            at += 1 + size_t(p[4]);
        if (!(p[3] & 0x10) || at >= kTransportPacketSize)
            continue;
        if (packet.unitStart) {
            const uint8_t* h = p + at;
            Pes pes;
            pes.flags = h[7] >> 6;
            pes.pts = TimeStamp(h + 9);
            pes.dts = pes.flags == 3 ? TimeStamp(h + 14) : pes.pts;
            pes.priority = (p[1] >> 5) & 1;
            if (h[7] & 0x01)  // PES extension: flags byte, then (flag 2) length and the id
                pes.extension = h[9 + (pes.flags == 3 ? 10 : 5) + 2];
            // The 9 fixed header bytes plus PES_header_data_length give where the payload begins.
            at += 9 + h[8];
            all.push_back(pes);
        }
        // Payload goes to the latest PES up to the packet's end, including any 0xFF fill.
        if (!all.empty())
            all.back().payload.insert(all.back().payload.end(), p + at, p + kTransportPacketSize);
    }
    return all;
}

inline std::vector<uint8_t> Joined(const std::vector<Pes>& all) {
    std::vector<uint8_t> bytes;
    for (const Pes& pes : all) bytes.insert(bytes.end(), pes.payload.begin(), pes.payload.end());
    return bytes;
}

// AUs every step ticks (90 kHz) from first on, each of bytes.
inline std::vector<FakeTrack::Au> EvenAus(int count, uint64_t first, uint64_t step,
                                          uint32_t bytes) {
    // DTS and PTS are equal: count 3, first 900, step 3600 give 900, 4500 and 8100.
    std::vector<FakeTrack::Au> aus;
    for (int i = 0; i < count; ++i)
        aus.push_back({first + uint64_t(i) * step, first + uint64_t(i) * step, bytes});
    return aus;
}

}  // namespace vx::test
