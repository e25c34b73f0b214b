#pragma once
// Analysis of Dolby TrueHD and MLP elementary-stream files (".thd", ".mlp"). On a disc a TrueHD
// stream travels with an AC-3 core (coding type 0x83): the core comes from the AC-3 file of the
// same name, and the multiplexer interleaves the AUs of both by time.
//
// The stream is a sequence of access units, each 1/1200 s of audio (40 samples at 48 kHz, 80 at
// 96 kHz, 160 at 192 kHz), so AU n is presented at n x 75 ticks of 90 kHz. Every AU begins
// with a 4-byte header:
//
//   check nibble (4 bits)
//   access-unit length (12 bits), in 16-bit words, header included
//   input timing (16 bits)
//
// An AU that starts a restart point carries a major sync right behind the header: the format
// sync 0xF8726FBA (TrueHD) or 0xF8726FBB (MLP), then the format information, whose first
// nibble is the sampling-rate code (0 48 kHz, 1 96 kHz, 2 192 kHz; 8-10 the 44.1 kHz family).
// For TrueHD the format information goes on with two channel modifiers (2 bits each), the
// 6-channel arrangement (5 bits), a modifier (2 bits) and the 8-channel arrangement (13 bits).

#include <cstdint>
#include <memory>

#include "streams/audio_sif.h"
#include "streams/parser_base.h"

namespace vx {

class CTrueHdParser : public CParserBase {
public:
    static constexpr uint32_t kTrueHdSync = 0xF8726FBA;
    static constexpr uint32_t kMlpSync = 0xF8726FBB;
    static constexpr uint32_t kTicksPerAu = 75;  // 1/1200 s in 90 kHz
    static constexpr uint64_t kProgressStep = 0x500000;

    CTrueHdParser() : CParserBase(0x83, {".thd", ".mlp"}) {}

    // The first AU carries a major sync.
    bool Probe(CFile& file) override;
    // Results: 0; 1 cancelled; 8 an AU shorter than its header, a stream that does not start
    // with a major sync, or a major sync of another format than the first; 17 a sampling rate other
    // than 48, 96 or 192 kHz, or one that changes; 6 no whole AU. A final AU cut short by the end
    // of the file is not counted. Every AU goes into the AU table; those with a major sync are
    // marked as random-access points.
    int ParseStream(CFile& file, CSifWriter& sif, const ProgressCallback& progress) override;

    std::unique_ptr<CSifData> CreateSifData() const override;
};

}  // namespace vx
