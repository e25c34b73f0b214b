/*
 * Turns the WAVE format of a WAV file, and the AC-3 / E-AC-3 and TrueHD stream parameters, into BD
 * attribute codes, program-map entries, stream attribute bytes and buffer descriptions. Each
 * record also reads and writes itself in little-endian order. Free functions map channel counts,
 * rates, sample sizes and speaker masks to LPCM codes, and CLpcmSif's getters run its Format
 * through them. Each record's Read first calls Clear, so fields that a version or form does not
 * carry keep their defaults; Write emits the same fields in the same order, so a written record
 * reads back as it was. CopyFrom and Equals act only on a record of the same class, found by
 * dynamic_cast.
 */
#include "streams/audio_sif.h"

#include <algorithm>

#include "bdmv/clpi.h"
#include "bdmv/mpls.h"
#include "foundation/bytes.h"
#include "streams/ac3_frame.h"
#include "streams/coding_types.h"
#include "streams/parser_base.h"
#include "transport/psi.h"

namespace vx {

namespace {

// Bytes of the sample container BD LPCM carries for a sample size: 16-bit samples in two
// bytes, 20- and 24-bit samples in three.
uint16_t ContainerBytes(uint16_t sampleBits) {
    // Any size other than 16 counts as three bytes; Validate has already refused sizes other than
    // 16, 20 and 24 before it calls this.
    return sampleBits == 16 ? 2 : 3;
}

}  // namespace

// ---- Speakers ----

uint32_t DefaultChannelMask(uint16_t channels) {
    // The masks are WAVE_FORMAT_EXTENSIBLE speaker bits: 0x3 is bits 0 and 1, 0x33 adds bits 4 and
    // 5, 0x3F is bits 0 to 5, and 0x63F adds bits 9 and 10 to that. Counts of 3, 5 and 7, and any
    // other count, get 0, for which SpeakerNames gives an empty string.
    switch (channels) {
        case 1:
            return 0x4;
        case 2:
            return 0x3;
        case 4:
            return 0x33;
        case 6:
            return 0x3F;
        case 8:
            return 0x63F;
        default:
            return 0;
    }
}

// Names the set bits in bit order, joined by single spaces: 0x3F gives "L R C LFE Lb Rb" and 0x63F
// adds " Ls Rs". Bits from 18 up have no name and are skipped; a zero mask gives "".
std::string SpeakerNames(uint32_t mask) {
    // The speaker bits of WAVE_FORMAT_EXTENSIBLE, lowest first: the order of a file's channels.
    static const char* const kNames[] = {"L",   "R",   "C",   "LFE", "Lb",  "Rb",
                                         "Lc",  "Rc",  "Cb",  "Ls",  "Rs",  "Tc",
                                         "Tfl", "Tfc", "Tfr", "Tbl", "Tbc", "Tbr"};
    std::string text;
    for (size_t bit = 0; bit < std::size(kNames); ++bit)
        if (mask & (1u << bit))
            text += (text.empty() ? "" : " ") + std::string(kNames[bit]);
    return text;
}

// An extensible format whose mask is 0 also falls back to the default layout of its channel count.
uint32_t PCM_WAVE_FORMAT::SpeakerMask() const {
    return HasChannelMask() ? ChannelMask : DefaultChannelMask(Channels);
}

// ---- BD LPCM codes ----

uint8_t LpcmPresentationType(uint16_t channels) {
    // Three or more channels all count as multi-channel (6), including 3, 5 and 7, which Validate
    // refuses.
    if (channels == 0)
        return 0;
    if (channels == 1)
        return 1;
    return channels == 2 ? 3 : 6;
}

uint8_t LpcmSamplingFrequencyCode(uint32_t samplesPerSec) {
    switch (samplesPerSec) {
        case 48000:
            return 1;
        case 96000:
            return 4;
        case 192000:
            return 5;
        default:
            return 0;
    }
}

uint8_t LpcmBitsCode(uint16_t bits) {
    switch (bits) {
        case 16:
            return 1;
        case 20:
            return 2;
        case 24:
            return 3;
        default:
            return 0;
    }
}

// Both flags are read from the mask before the switch, though only the 4-, 6- and 8-channel cases
// use them. With four channels and a mask: a front centre gives 6 with a back centre, else 4; no
// front centre gives 5 with a back centre, else 7. The default quad mask 0x33 has neither bit and
// gives 7. The masks 0x3F (6 channels) and 0x63F (8) carry the LFE bit and give 9 and 11. Counts
// other than 2, 4, 6 and 8 give 3.
uint8_t LpcmChannelAssignment(uint16_t channels, bool hasMask, uint32_t mask) {
    const bool lfe = (mask & PCM_WAVE_FORMAT::kSpeakerLowFrequency) != 0;
    const bool backCenter = (mask & PCM_WAVE_FORMAT::kSpeakerBackCenter) != 0;
    switch (channels) {
        case 2:
            return 3;
        case 4:
            // Reached only when the caller passes hasMask false; GetChannelAssignment always
            // passes true, with a default mask filled in.
            if (!hasMask)
                return 4;
            if (mask & PCM_WAVE_FORMAT::kSpeakerFrontCenter)
                return backCenter ? 6 : 4;
            return backCenter ? 5 : 7;
        case 6:
            return lfe ? 9 : 8;
        case 8:
            return lfe ? 11 : 10;
        default:
            return 3;
    }
}

// The extension fields appear only for the extensible form; the sub-format goes out as a hex
// string of its 16 bytes.
Json PCM_WAVE_FORMAT::ToJson() const {
    Json j;
    j["FormatTag"] = FormatTag;
    j["Channels"] = Channels;
    j["SamplesPerSec"] = SamplesPerSec;
    j["AvgBytesPerSec"] = AvgBytesPerSec;
    j["BlockAlign"] = BlockAlign;
    j["BitsPerSample"] = BitsPerSample;
    if (IsExtensible()) {
        j["ExtensionSize"] = ExtensionSize;
        j["ValidBitsPerSample"] = ValidBitsPerSample;
        j["ChannelMask"] = ChannelMask;
        j["SubFormat"] = HexString(SubFormat.data(), SubFormat.size());
    }
    return j;
}

// ---- CLpcmSif ----

void CLpcmSif::Clear() {
    // Version 0 here, unlike the other records' Clear. The extension fields return to zero, so a
    // non-extensible format read later compares equal to one built fresh.
    Version = 0;
    Format = PCM_WAVE_FORMAT{};
}

// A record of another class leaves this one unchanged.
void CLpcmSif::CopyFrom(const CSifData& other) {
    if (const auto* source = dynamic_cast<const CLpcmSif*>(&other)) {
        Version = source->Version;
        Format = source->Format;
    }
}

bool CLpcmSif::Equals(const CSifData& other) const {
    const auto* that = dynamic_cast<const CLpcmSif*>(&other);
    // Only the format is compared, so two records that differ only in Version are equal.
    return that != nullptr && that->Format == Format;
}

// The checks run in a fixed order and the first that fails decides the code: format tag, rate,
// sample bits, channel count, container packing, byte rate. For example, 6 channels of 24-bit
// samples at 48 kHz pass with BlockAlign 18 and AvgBytesPerSec 864000. The same stream with
// BlockAlign 24 (4-byte containers) gives kWrongSampleBits.
int CLpcmSif::Validate() const {
    const PCM_WAVE_FORMAT& f = Format;
    if (f.FormatTag != PCM_WAVE_FORMAT::kFormatPcm && !f.IsExtensible())
        return kUnknownFormat;
    const uint8_t rateCode = LpcmSamplingFrequencyCode(f.SamplesPerSec);
    if (rateCode == 0)
        return kWrongSampleRate;
    // The extensible form is judged by its valid bits. A 24-bit sample in a 32-bit container
    // therefore passes this check and is then refused by the packing check.
    const uint16_t bits = f.SampleBits();
    if (LpcmBitsCode(bits) == 0)
        return kWrongSampleBits;
    const bool channelsAllowed =
        f.Channels == 2 || f.Channels == 4 || f.Channels == 6 || (f.Channels == 8 && rateCode != 5);
    if (!channelsAllowed)
        return kWrongChannelCount;
    // The samples are carried as they lie in the file, only turned big-endian: they must
    // already be packed in the containers of their size.
    if (f.BlockAlign != f.Channels * ContainerBytes(bits))
        return kWrongSampleBits;
    // The product is formed in 64 bits, so it cannot wrap before being compared with the 32-bit
    // field.
    if (f.AvgBytesPerSec != uint64_t(f.SamplesPerSec) * f.BlockAlign)
        return kSyntaxIllegal;
    return kParseOk;
}

void CLpcmSif::FillEsi(ESI& esi) const {
    esi.StreamType = coding::kLpcm;
    HDMV_LPCM_REGISTRATION_DESCRIPTOR d;
    // The registration descriptor carries the same presentation, rate and bits codes as the
    // attributes, with 20-bit samples sent as code 3.
    d.AudioPresentationType = GetPresentationType();
    d.SamplingFrequency = GetSamplingFrequency();
    d.BitsPerSample = GetBitsCode();
    esi.HdmvLpcmRegistrationDescriptor = d;
}

void CLpcmSif::FillStreamInfo(STREAM_INFO& info) const {
    info.StreamCodingType = coding::kLpcm;
    info.PresentationType = GetPresentationType();
    info.SamplingFrequency = GetSamplingFrequency();
}

void CLpcmSif::FillStreamAttributes(STREAM_ATTRIBUTES& attributes) const {
    attributes.StreamCodingType = coding::kLpcm;
    // The high nibble holds the presentation type and the low nibble the rate code: stereo at 48
    // kHz gives 0x31, multi-channel at 96 kHz gives 0x64.
    attributes.bytes[0] = uint8_t(GetPresentationType() << 4 | (GetSamplingFrequency() & 0x0F));
}

StdList CLpcmSif::MakeDescriptions() const {
    // A single LPCM buffer description, which is given only the rate code.
    auto description = std::make_unique<CLpcmStd>();
    description->SetSamplingFrequency(GetSamplingFrequency());
    StdList list;
    list.push_back(std::move(description));
    return list;
}

void CLpcmSif::Read(LeReader& in) {
    // Clear runs first, so the extension fields stay zero when the tag is not 0xFFFE.
    Clear();
    Version = in.U32();
    PCM_WAVE_FORMAT& f = Format;
    f.FormatTag = in.U16();
    f.Channels = in.U16();
    f.SamplesPerSec = in.U32();
    f.AvgBytesPerSec = in.U32();
    f.BlockAlign = in.U16();
    f.BitsPerSample = in.U16();
    if (f.IsExtensible()) {
        f.ExtensionSize = in.U16();
        // An extension size other than 22 goes to ByteReader::Fail before any of the remaining
        // extension fields are read.
        if (f.ExtensionSize != PCM_WAVE_FORMAT::kExtensionSize)
            ByteReader::Fail("WAVE format extension of an unexpected size");
        f.ValidBitsPerSample = in.U16();
        f.ChannelMask = in.U32();
        in.Bytes(f.SubFormat.data(), f.SubFormat.size());
    }
}

void CLpcmSif::Write(LeWriter& out) const {
    const PCM_WAVE_FORMAT& f = Format;
    out.U32(Version);
    out.U16(f.FormatTag);
    out.U16(f.Channels);
    out.U32(f.SamplesPerSec);
    out.U32(f.AvgBytesPerSec);
    out.U16(f.BlockAlign);
    out.U16(f.BitsPerSample);
    if (f.IsExtensible()) {
        // Writes the constant 22 rather than the stored ExtensionSize; Read accepts only 22, so
        // the two agree for any record that was read.
        out.U16(PCM_WAVE_FORMAT::kExtensionSize);
        out.U16(f.ValidBitsPerSample);
        out.U32(f.ChannelMask);
        out.Bytes(f.SubFormat.data(), f.SubFormat.size());
    }
}

uint8_t CLpcmSif::GetCodingType() const {
    return coding::kLpcm;
}

std::unique_ptr<CSifData> CLpcmSif::Clone() const {
    return std::make_unique<CLpcmSif>(*this);
}

Json CLpcmSif::ToJson() const {
    Json j;
    j["Version"] = Version;
    j["StreamCodingType"] = GetCodingType();
    j["PcmWaveFormat"] = Format.ToJson();
    j["AudioPresentationType"] = GetPresentationType();
    j["SamplingFrequency"] = GetSamplingFrequency();
    j["BitsPerSample"] = GetBitsCode();
    j["ChannelAssignment"] = GetChannelAssignment();
    j["ChannelMapping"] = ChannelMapping();
    return j;
}

uint8_t CLpcmSif::GetPresentationType() const {
    return LpcmPresentationType(Format.Channels);
}

uint8_t CLpcmSif::GetSamplingFrequency() const {
    return LpcmSamplingFrequencyCode(Format.SamplesPerSec);
}

uint8_t CLpcmSif::GetBitsCode() const {
    // 20-bit samples lie in 3-byte containers with their low 4 bits 0: carried as the 24-bit
    // samples they then are, which every player decodes (many do not decode 20-bit LPCM).
    const uint16_t bits = Format.SampleBits();
    return LpcmBitsCode(bits == 20 ? 24 : bits);
}

uint8_t CLpcmSif::GetChannelAssignment() const {
    // Always passes true, with SpeakerMask supplying the default layout when the file has no mask,
    // so 4 channels without a mask give 7.
    return LpcmChannelAssignment(Format.Channels, true, Format.SpeakerMask());
}

std::string CLpcmSif::ChannelMapping() const {
    // For a count with no default layout the names are empty, and the text begins with the space
    // before the parenthesis.
    std::string text = SpeakerNames(Format.SpeakerMask());
    if (!Format.HasChannelMask())
        text += " (no channel mask: the default layout for " + std::to_string(Format.Channels) +
                " channels)";
    return text;
}

// ---- CAc3Sif ----

void CAc3Sif::Clear() {
    // Unlike CLpcmSif, Clear restores version 1, the version whose records carry the E-AC-3
    // fields.
    Version = kVersion;
    Descriptor = AC3_AUDIO_DESCRIPTOR{};
}

void CAc3Sif::CopyFrom(const CSifData& other) {
    if (const auto* source = dynamic_cast<const CAc3Sif*>(&other)) {
        Version = source->Version;
        Descriptor = source->Descriptor;
    }
}

bool CAc3Sif::Equals(const CSifData& other) const {
    const auto* that = dynamic_cast<const CAc3Sif*>(&other);
    if (that == nullptr)
        return false;
    // The stream parameters are exactly what the stream information file keeps.
    LeWriter mine, theirs;
    // Comparing serialized bytes means fields that Write does not emit never count. These are
    // BitRateCode, the E-AC-3 fields when E-AC-3 is absent, and, for version 0, also the flags and
    // AuFrameSize. Version itself does count.
    Write(mine);
    that->Write(theirs);
    return mine.Buffer() == theirs.Buffer();
}

int CAc3Sif::Validate() const {
    const AC3_AUDIO_DESCRIPTOR& d = Descriptor;
    // A record with neither AC-3 nor E-AC-3 frames is refused before any parameter is looked at.
    if (!HasCore() && !HasEac3())
        return kIncompatibleFile;
    // With a core, its bsid must be 6 or 8; an E-AC-3-only record must hold 16 in the same field.
    if (HasCore() ? d.Bsid != 6 && d.Bsid != 8 : d.Bsid != 16)
        return kWrongBitstreamId;
    // Code 0 means 48 kHz. The core field is checked even for a record without a core; the E-AC-3
    // field is checked only when E-AC-3 is present.
    if (d.SampleRateCode != 0 || (HasEac3() && d.Eac3SampleRateCode != 0))
        return kWrongSampleRate;
    // Frame size codes 8..37 are allowed, and they are checked only when there is a core.
    if (HasCore() && (d.FrameSizeCode < 8 || d.FrameSizeCode > 37))
        return kWrongBitrate;
    // Audio coding mode 0 is refused in whichever of the core and E-AC-3 parts are present.
    if ((HasCore() && d.Acmod == 0) || (HasEac3() && d.Eac3Acmod == 0))
        return kWrongAudioCodingMode;
    return kParseOk;
}

bool CAc3Sif::IsSecondaryOnly() const {
    return HasEac3() && !HasCore();
}

void CAc3Sif::FillEsi(ESI& esi) const {
    esi.StreamType = GetCodingType();
    esi.Ac3RegistrationDescriptor = AC3_REGISTRATION_DESCRIPTOR{};
    esi.Ac3AudioDescriptor = Descriptor;
}

void CAc3Sif::FillStreamInfo(STREAM_INFO& info) const {
    info.StreamCodingType = GetCodingType();
    info.PresentationType = GetPresentationType();
    info.SamplingFrequency = GetSamplingFrequency();
}

void CAc3Sif::FillStreamAttributes(STREAM_ATTRIBUTES& attributes) const {
    attributes.StreamCodingType = GetCodingType();
    attributes.bytes[0] = uint8_t(GetPresentationType() << 4 | (GetSamplingFrequency() & 0x0F));
}

StdList CAc3Sif::MakeDescriptions() const {
    StdList list;
    const uint8_t type = GetCodingType();
    // A secondary-only stream gets a single E-AC-3 description. A core stream gets the AC-3 one,
    // and with E-AC-3 frames also an E-AC-3 one after it.
    if (type == coding::kEac3Secondary) {
        list.push_back(std::make_unique<CDdpStd>(type, false));
        return list;
    }
    list.push_back(std::make_unique<CAc3Std>(type));
    if (type == coding::kEac3)
        list.push_back(std::make_unique<CDdpStd>(type, true));
    return list;
}

void CAc3Sif::Read(LeReader& in) {
    Clear();
    AC3_AUDIO_DESCRIPTOR& d = Descriptor;
    Version = in.U32();
    d.SampleRateCode = in.U8();
    d.Bsid = in.U8();
    d.FrameSizeCode = in.U8();
    // The bit rate code is not stored; it is rebuilt on every read as the frame size code halved,
    // so codes 8 and 9 both give 4.
    d.BitRateCode = d.FrameSizeCode / 2;
    d.SurroundMode = in.U8();
    d.BsMode = in.U8();
    d.Acmod = in.U8();
    d.NumChannels = in.U8();
    d.FullSVC = in.U8();
    d.MainID = in.U8();
    d.Priority = in.U8();
    d.AsvcFlags = in.U8();
    if (Version == 0) {
        // Records of the first version knew only AC-3.
        d.Eac3Present = 0;
        d.Ac3CorePresent = 1;
        // Version 0 stores no AU frame size, so it is derived from the frame size code through
        // Ac3FrameBytes48k.
        d.AuFrameSize = Ac3FrameBytes48k(d.FrameSizeCode);
        return;
    }
    d.Eac3Present = in.U8();
    d.Ac3CorePresent = in.U8();
    // The seven E-AC-3 fields, 9 bytes, follow only when the flag just read is nonzero, so the
    // record's length depends on that flag.
    if (d.Eac3Present) {
        d.Eac3FrameWords = in.U16();
        d.Eac3StreamType = in.U8();
        d.Eac3SubstreamId = in.U8();
        d.Eac3SampleRateCode = in.U8();
        d.Eac3Acmod = in.U8();
        d.Eac3Reserved = in.U8();
        d.Eac3ChannelMap = in.U16();
    }
    d.AuFrameSize = in.U32();
}

void CAc3Sif::Write(LeWriter& out) const {
    const AC3_AUDIO_DESCRIPTOR& d = Descriptor;
    out.U32(Version);
    out.U8(d.SampleRateCode);
    out.U8(d.Bsid);
    out.U8(d.FrameSizeCode);
    out.U8(d.SurroundMode);
    out.U8(d.BsMode);
    out.U8(d.Acmod);
    out.U8(d.NumChannels);
    out.U8(d.FullSVC);
    out.U8(d.MainID);
    out.U8(d.Priority);
    out.U8(d.AsvcFlags);
    // Version 0 ends after asvcflags, matching Read, which then sets the flags and AU frame size
    // itself.
    if (Version == 0)
        return;
    out.U8(d.Eac3Present);
    out.U8(d.Ac3CorePresent);
    if (d.Eac3Present) {
        out.U16(d.Eac3FrameWords);
        out.U8(d.Eac3StreamType);
        out.U8(d.Eac3SubstreamId);
        out.U8(d.Eac3SampleRateCode);
        out.U8(d.Eac3Acmod);
        out.U8(d.Eac3Reserved);
        out.U16(d.Eac3ChannelMap);
    }
    out.U32(d.AuFrameSize);
}

uint8_t CAc3Sif::GetCodingType() const {
    // Without E-AC-3 frames the type is AC-3, whatever the core flag says; with them, the core
    // flag picks 0x84 or 0xA1.
    if (!HasEac3())
        return coding::kAc3;
    return HasCore() ? coding::kEac3 : coding::kEac3Secondary;
}

std::unique_ptr<CSifData> CAc3Sif::Clone() const {
    return std::make_unique<CAc3Sif>(*this);
}

Json CAc3Sif::ToJson() const {
    const AC3_AUDIO_DESCRIPTOR& d = Descriptor;
    Json j;
    j["Version"] = Version;
    j["StreamCodingType"] = GetCodingType();
    j["Ac3AudioDescriptor"] = d.ToJson();
    j["FrameSizeCode"] = d.FrameSizeCode;
    j["Acmod"] = d.Acmod;
    j["Eac3Present"] = d.Eac3Present;
    j["Ac3CorePresent"] = d.Ac3CorePresent;
    if (HasEac3()) {
        j["Eac3FrameWords"] = d.Eac3FrameWords;
        j["Eac3StreamType"] = d.Eac3StreamType;
        j["Eac3SubstreamId"] = d.Eac3SubstreamId;
        j["Eac3SampleRateCode"] = d.Eac3SampleRateCode;
        j["Eac3Acmod"] = d.Eac3Acmod;
        j["Eac3ChannelMap"] = d.Eac3ChannelMap;
    }
    j["AuFrameSize"] = d.AuFrameSize;
    j["AudioPresentationType"] = GetPresentationType();
    j["SamplingFrequency"] = GetSamplingFrequency();
    return j;
}

uint8_t CAc3Sif::GetPresentationType() const {
    // Hands both parts' presence flags and coding modes to Ac3PresentationType.
    return Ac3PresentationType(HasCore(), Descriptor.Acmod, HasEac3(), Descriptor.Eac3Acmod);
}

// ---- CTrueHdSif ----

void CTrueHdSif::Clear() {
    *this = CTrueHdSif{};
}

// Copies the whole record, Version included, and only from another CTrueHdSif.
void CTrueHdSif::CopyFrom(const CSifData& other) {
    if (const auto* source = dynamic_cast<const CTrueHdSif*>(&other))
        *this = *source;
}

bool CTrueHdSif::Equals(const CSifData& other) const {
    const auto* that = dynamic_cast<const CTrueHdSif*>(&other);
    // All five stored fields are compared.
    return that != nullptr && that->Version == Version && that->FormatSync == FormatSync &&
           that->RateCode == RateCode && that->Arrangement6 == Arrangement6 &&
           that->Arrangement8 == Arrangement8;
}

int CTrueHdSif::Validate() const {
    // Codes above 2 are refused; GetSamplingFrequency gives 0 for them.
    return RateCode <= 2 ? kParseOk : kWrongSampleRate;  // 48, 96 or 192 kHz
}

void CTrueHdSif::FillEsi(ESI& esi) const {
    esi.StreamType = GetCodingType();
}

void CTrueHdSif::FillStreamInfo(STREAM_INFO& info) const {
    info.StreamCodingType = GetCodingType();
    info.PresentationType = GetPresentationType();
    info.SamplingFrequency = GetSamplingFrequency();
}

void CTrueHdSif::FillStreamAttributes(STREAM_ATTRIBUTES& attributes) const {
    attributes.StreamCodingType = GetCodingType();
    attributes.bytes[0] = uint8_t(GetPresentationType() << 4 | (GetSamplingFrequency() & 0x0F));
}

StdList CTrueHdSif::MakeDescriptions() const {
    StdList list;
    // Both descriptions use the TrueHD coding type, with the AC-3 core's first.
    list.push_back(std::make_unique<CAc3Std>(GetCodingType()));
    list.push_back(std::make_unique<CMlpStd>(GetCodingType()));
    return list;
}

void CTrueHdSif::Read(LeReader& in) {
    // Every field is overwritten, 12 bytes in all, so this record has no optional part.
    Clear();
    Version = in.U32();
    FormatSync = in.U32();
    RateCode = in.U8();
    Arrangement6 = in.U8();
    Arrangement8 = in.U16();
}

void CTrueHdSif::Write(LeWriter& out) const {
    out.U32(Version);
    out.U32(FormatSync);
    out.U8(RateCode);
    out.U8(Arrangement6);
    out.U16(Arrangement8);
}

uint8_t CTrueHdSif::GetCodingType() const {
    return coding::kTrueHd;
}

std::unique_ptr<CSifData> CTrueHdSif::Clone() const {
    return std::make_unique<CTrueHdSif>(*this);
}

Json CTrueHdSif::ToJson() const {
    Json j;
    j["Version"] = Version;
    j["StreamCodingType"] = GetCodingType();
    j["FormatSync"] = FormatSync;
    j["RateCode"] = RateCode;
    j["Arrangement6"] = Arrangement6;
    j["Arrangement8"] = Arrangement8;
    j["Channels"] = Channels();
    j["AudioPresentationType"] = GetPresentationType();
    j["SamplingFrequency"] = GetSamplingFrequency();
    return j;
}

// Counts each arrangement separately with the table and keeps the larger count. For example,
// Arrangement6 0x0F (L/R, C, LFE, Ls/Rs) gives 6, and Arrangement8 0x4F adds Lrs/Rrs for 8, so the
// result is 8. Bits from 13 up are not counted.
uint8_t CTrueHdSif::Channels() const {
    // Channels of each bit of an arrangement: L/R, C, LFE, Ls/Rs, Lvh/Rvh, Lc/Rc, Lrs/Rrs, Cs,
    // Ts, Lsd/Rsd, Lw/Rw, Cvh, LFE2.
    static constexpr uint8_t kChannels[13] = {2, 1, 1, 2, 2, 2, 2, 1, 1, 2, 2, 1, 1};
    auto count = [](uint32_t arrangement) {
        int channels = 0;
        for (int bit = 0; bit < 13; ++bit)
            if (arrangement & (1u << bit))
                channels += kChannels[bit];
        return channels;
    };
    return uint8_t(std::max(count(Arrangement6), count(Arrangement8)));
}

uint8_t CTrueHdSif::GetPresentationType() const {
    // One channel gives 1 and two give 3; any other count, zero included, gives 6.
    const uint8_t channels = Channels();
    return channels == 1 ? 1 : channels == 2 ? 3 : 6;
}

uint8_t CTrueHdSif::GetSamplingFrequency() const {
    static constexpr uint8_t kCodes[3] = {1, 4, 5};  // 48, 96, 192 kHz
    // Codes above 2 give 0, which is not one of the three rate codes.
    return RateCode <= 2 ? kCodes[RateCode] : 0;
}

}  // namespace vx
