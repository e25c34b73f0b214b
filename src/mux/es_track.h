#pragma once
// Elementary-stream files as tracks of the multiplexer. A stream file (an IG or PG stream file,
// AC-3/E-AC-3, WAV) has been analysed into its stream information file, whose AU index tells
// where each AU lies and when it is presented. A pipe reads the AUs through that index and
// packs each into a PES packet spread over transport packets; the raw track hands those packets
// to the multiplexer. A clip job gathers the sources of one new clip and multiplexes them.
//
// Time stamps: analysed streams start at 131,070 (90 kHz). Every track of a clip is moved so
// that this start lands on the clip start time, one value for the whole process (600 s when the
// program starts; the episode build sets it, and it keeps its last value).

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bdmv/clpi.h"
#include "foundation/file.h"
#include "foundation/messages.h"
#include "foundation/named_object.h"
#include "mux/mux_track.h"
#include "streams/sif_file.h"
#include "transport/ts_packet.h"

namespace vx {

// The clip start time (90 kHz) that elementary-stream tracks are placed at.
int64_t ClipStartTime();
void SetClipStartTime(int64_t ticks);
inline constexpr int64_t kDefaultClipStartTime = 54000000;  // 600 s

// One input of a track: the stream file and, for a Dolby TrueHD track, the TrueHD file whose
// AUs interleave with those of its AC-3 file (the main path).
class CSource : public CNamedObject {
    VX_DYNAMIC(CSource, CNamedObject)

public:
    std::string FilePath;
    std::string CompanionPath;
    std::array<char, 3> Language{'e', 'n', 'g'};
    // Copied unchanged behind the language into the clip information's stream attributes.
    std::array<uint8_t, 12> ExtraAttributes{};

    void Copy(const CNamedObject& source) override;
    // The sizes of both files; a file that cannot be read counts 0.
    uint64_t GetSize() const;
};

// One PES packet as it is spread over transport packets: the PES header (stream id, time
// stamps, for 0xFD audio the stream id extension that names the layer) in the first packet, the
// data behind it, the last packet filled up with stuffing in its adaptation field.
struct SPesLayout {
    int Pid = 0x1FFF;
    uint8_t StreamId = 0xBD;
    uint8_t Extension = 0;  // the stream id extension; 0 for none
    uint8_t Priority = 0;   // the transport priority
    bool WithDts = false;
    uint64_t PTS = 0;  // 90 kHz, 33 bits kept
    uint64_t DTS = 0;
    // Bytes of the PES payload in front of the data, in the first packet only (the audio data
    // header of LPCM).
    const uint8_t* Prefix = nullptr;
    size_t PrefixSize = 0;
};

// The stream id of a PES packet of a coding type (0xE0 video, 0xFD AC-3 family, 0xBD others,
// 0xBF text subtitles), and the stream id extensions of 0xFD audio: the base layer (AC-3, the
// AC-3 core of E-AC-3), the extension layer (TrueHD, E-AC-3 behind a core, secondary E-AC-3).
uint8_t PesStreamIdOf(uint8_t codingType);
bool HasPesExtension(uint8_t codingType);
inline constexpr uint8_t kBaseLayerExtension = 0x71;
inline constexpr uint8_t kExtensionLayerExtension = 0x72;

// Writes into out (188 bytes) the transport packet of a PES packet of data that begins at data
// byte at (the first packet when at is 0) and advances counter. Returns the data bytes the
// packet carries; payload receives the bytes after the header and adaptation field.
size_t WritePesTransportPacket(const SPesLayout& layout, const uint8_t* data, size_t size,
                               size_t at, uint8_t& counter, uint8_t* out, uint32_t* payload);

// An AU as a pipe delivers it: flags and time stamps as analysed (before any offset).
struct SPipeUnit {
    uint32_t Flags = 0;
    uint64_t DTS = 0;
    uint64_t PTS = 0;
    uint32_t Size = 0;
    bool Companion = false;  // from the companion file (TrueHD)
    bool End = false;        // the synthetic unit after the last one
};

class CPipe {
public:
    virtual ~CPipe();
    virtual void Reset();
    // Opens the source: 0, 1 when cancelled, 2 failed (the message shown).
    virtual int Open(const ProgressCallback& progress) = 0;
    // The next unit in presentation order, or null when there is none left.
    virtual const SPipeUnit* NextUnit() = 0;
    // Fills one 188-byte transport packet from the current unit; false when it has no byte
    // left. payload receives the bytes after the packet header and adaptation field.
    virtual bool WriteNextPacket(uint8_t* packet, uint32_t* payload) = 0;
    virtual uint64_t TotalBytes() const = 0;
    // The stream information of the main file.
    virtual const CStreamInfo& MainInfo() const = 0;

    // What the multiplexer plans the start of the track with, taken from the index (not the
    // reading position), before any offset.
    struct Timing {
        uint64_t DTS = 0;  // the PTS when the stream has no decoding time
        uint64_t PTS = 0;
        uint32_t Packets = 0;
    };
    // The first unit of the main file: for PG and IG the units up to the next composition
    // segment count too (their packets added, the smallest decoding time kept); with a
    // companion file its first unit's packets are added. False when there is no unit.
    virtual bool GetTiming(Timing& timing) const = 0;
    // The presentation times of the first and the last unit of the main file.
    virtual bool GetTimeRange(uint64_t& first, uint64_t& last) const = 0;
    // The decoding time of the first unit of the main file (131,070 when there is none).
    virtual uint64_t GetStartDelay() const = 0;
    // The time the stream is placed by: 131,070, for video plus the smallest PTS among its
    // first 9 units minus the first unit's PTS (pictures presented before the first decoded).
    int64_t ReferenceTime() const;

    uint8_t CodingType() const { return codingType_; }
    double UnitDuration() const { return unitDuration_; }  // ms
    // The transport priority and PID the packets carry, and the offset added to time stamps.
    int PID = 0x1FFF;
    int64_t Offset = 0;

protected:
    const CSource* source_ = nullptr;
    uint8_t codingType_ = 0;
    double unitDuration_ = 0;
    uint8_t counter_ = 0;
};

// A pipe over analysed stream files.
class CFilePipe : public CPipe {
public:
    explicit CFilePipe(const CSource& source);
    ~CFilePipe() override;

    void Reset() override;
    int Open(const ProgressCallback& progress) override;
    const SPipeUnit* NextUnit() override;
    bool WriteNextPacket(uint8_t* packet, uint32_t* payload) override;
    uint64_t TotalBytes() const override;
    const CStreamInfo& MainInfo() const override;
    bool GetTiming(Timing& timing) const override;
    bool GetTimeRange(uint64_t& first, uint64_t& last) const override;
    uint64_t GetStartDelay() const override;
    bool HasCompanion() const { return companion_ != nullptr; }
    // The stream information of the companion file, or null without one.
    const CStreamInfo* CompanionInfo() const;
    // True while the current unit has bytes not yet written into packets.
    bool HasBytesLeft() const;
    // The stream information of the companion file, or of the main file without one.
    const CStreamInfo& DescribingInfo() const;

    // Transport packets the first unit takes: one when it fits the first packet's capacity (170
    // bytes when DTS = PTS, else 165; 4 less for LPCM; 3 less for streams with a PES
    // extension and VC-1), else one more for every 184 bytes beyond it.
    static uint32_t PacketCount(uint8_t codingType, uint32_t size, bool withDts);

private:
    struct Context;

    bool Advance(Context& context);
    // A PID's decoder takes its units in the order they arrive: a unit never decodes before
    // the one ahead of it (its DTS, or its PTS when it has none, is moved up).
    void KeepDecodeOrder(SIF_AU& au);
    Context* current_ = nullptr;
    std::unique_ptr<Context> main_;
    std::unique_ptr<Context> companion_;
    bool started_ = false;
    bool endGiven_ = false;
    bool decodedAny_ = false;
    uint64_t lastDecode_ = 0;
    SPipeUnit unit_;
};

// Opens a pipe on a source: 0 and the pipe, or the code of its failed Open.
int OpenPipe(const CSource& source, const ProgressCallback& progress,
             std::unique_ptr<CFilePipe>* pipe);

// A track of elementary-stream files.
class SRawTrack : public SMuxTrack {
public:
    // pipe: the source opened, so that the track knows the stream information of its files
    // (and with it its coding type) before it is prepared.
    SRawTrack(const CSource& source, const CFilePipe& pipe);
    // A stand-in for partner (see Partner).
    static std::unique_ptr<SRawTrack> StandIn(const SRawTrack& partner);
    ~SRawTrack() override;

    CSource Source;
    // The track this one stands in for ("Empty track"): it has no data of its own and describes
    // itself as its partner does, under its own PID. Not owned.
    const SRawTrack* Partner = nullptr;

    // "Empty track(<partner>)" for a stand-in; the file (with its folder when asked) and, but
    // for video, its language: "movie.ac3, deu".
    std::string Describe(bool withFolder) const override;
    bool Prepare() override;
    void Release() override;
    SAuBase* CurrentAu() override;
    FirstAuInfo GetFirstAuInfo() const override;
    bool NextAu() override;
    bool IsDisplaySetStart() const override;
    uint8_t GetCodingType() const override;
    double GetFrameDuration() const override;
    std::string GetAttributeText() const override;
    void FillStreamInfo(STREAM_INFO& info) const override;
    void FillEsi(ESI& esi) const override;
    void FillStreamAttributes(STREAM_ATTRIBUTES& attributes) const override;
    bool MakeDescriptions() override;
    uint64_t GetSize() const override;

    // The stream information that describes the track (the companion's for a TrueHD pair),
    // read when the track was opened and kept when the pipe closes.
    const CStreamInfo& Info() const { return companionInfo_ ? *companionInfo_ : *info_; }

private:
    class RawAu : public SAuBase {
    public:
        uint8_t* NextPacket(uint32_t* payload) override;
        bool Exhausted() const override { return exhausted; }
        SRawTrack* track = nullptr;
        bool exhausted = true;
        uint8_t packet[kSourcePacketSize] = {};
    };

    bool TakeUnit(const SPipeUnit* unit);
    bool IsKeyPoint(const SPipeUnit& unit);

    SRawTrack();
    void TakeInfo(const CFilePipe& pipe);
    // The records of the main file and of the companion, in that order (fill calls go to both).
    std::vector<const CSifData*> Records() const;

    std::unique_ptr<CStreamInfo> info_;
    std::unique_ptr<CStreamInfo> companionInfo_;
    std::unique_ptr<CFilePipe> pipe_;
    RawAu au_;
    bool haveAu_ = false;
    bool haveKeyPoint_ = false;
    uint64_t lastKeyPts_ = 0;
};

// Opens an elementary-stream file as a track: the file is analysed (or its stream information
// reused); for a ".thd" or ".mlp" file the AC-3 file of the same name becomes the main path. An
// audio or PG file named like "movie_deu.ac3" takes "deu" as its language. Null, with the
// message shown, when the file cannot be a track (a secondary-only E-AC-3 stream among them).
std::unique_ptr<SRawTrack> OpenRawTrack(const std::string& path,
                                        const ProgressCallback& progress = {});

// One track of a clip job: the source it is made from (not owned).
class CTrack : public CNamedObject {
    VX_DYNAMIC(CTrack, CNamedObject)

public:
    const CSource* Source = nullptr;
};

class CTracks : public CNamedPtrArray<CTrack> {
    VX_DYNAMIC(CTracks, CNamedPtrArray<CTrack>)
};

// The job that makes one new clip from elementary-stream sources.
class CClip : public CNamedObject {
    VX_DYNAMIC(CClip, CNamedObject)

public:
    static constexpr uint8_t kMenuClip = 5;

    uint8_t Kind = 0;
    // Primary video, primary audio, PG, IG, text subtitle, secondary audio, secondary video.
    std::array<std::unique_ptr<CTracks>, 7> Lists;
    std::vector<std::unique_ptr<SRawTrack>> Prepared;
    // 90 kHz, after Mux; 64 bits, as a clip may start or end beyond 32 bits of 90 kHz.
    int64_t StartTime = 0;
    int64_t EndTime = 0;
    int32_t Rate = 48000000;
    double VideoUnitDuration = 0;
    bool UltraHdDisc = false;  // the clip information is an Ultra HD disc's (version "0300")

    // Makes the clip a menu clip with an IG list; false when it already was one.
    bool MakeMenuClip();
    // Files a track for the source in the list of its coding type: 0, or the pipe's code.
    // The source is analysed first when its stream information is missing or stale.
    int AddSource(const CSource& source, const ProgressCallback& progress = {});
    bool PrepareTracks();
    // Multiplexes the prepared tracks: 0 on success, else the error code (2 when the
    // multiplexer cannot be set up).
    int Mux(const std::string& streamPath, const std::string& clipPath,
            const ProgressCallback& progress = {});
};

}  // namespace vx
