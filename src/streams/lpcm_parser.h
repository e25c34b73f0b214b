#pragma once
// Analysis of WAV files (".wav") that become BD LPCM streams (coding type 0x80). A WAV file is
// a RIFF file of form "WAVE": chunks of a 4-byte identifier and a 4-byte little-endian length,
// among them the "fmt " chunk with the sample format and, after it, the "data" chunk with the
// samples. Audio workstations put other chunks first (JUNK, bext, iXML, LIST). A file larger
// than 4 GB is an RF64 file: "RF64" instead of "RIFF", and a "ds64" chunk right after the form
// type whose 64-bit sizes replace the 32-bit lengths set to 0xFFFFFFFF. One AU is 5 ms of
// samples.

#include <cstdint>
#include <memory>

#include "foundation/file.h"
#include "streams/audio_sif.h"
#include "streams/parser_base.h"

namespace vx {

// Where the samples of a WAV file are and what they are.
struct WavLayout {
    PCM_WAVE_FORMAT Format;
    uint64_t DataOffset = 0;  // of the first sample
    uint64_t DataLength = 0;  // bytes of samples the file holds
    bool HasFormat = false;   // a valid "fmt " chunk was read (even when no data follows)
};

// Walks the chunks of a RIFF or RF64 file of form "WAVE" (each chunk padded to an even length)
// to the "fmt " chunk and then to the "data" chunk. Returns 0; 2 when the file is no WAV file,
// has no "fmt " chunk before its data, or a format chunk shorter than the format fields or
// than the file holds, or a WAVE_FORMAT_EXTENSIBLE extension shorter than 22 bytes, with more
// valid bits than container bits or a sub-format other than integer PCM; 6 when no "data"
// chunk follows. The data length is the declared one (from "ds64" for RF64), or what is left
// of the file when less.
int ReadWavLayout(CFile& file, WavLayout& layout);

class CLPCMParser : public CParserBase {
public:
    CLPCMParser() : CParserBase(0x80, {".wav"}) {}

    // Longer than 43 bytes, "RIFF" or "RF64" at 0, "WAVE" at 8.
    bool Probe(CFile& file) override;
    // Results: 0; 2 a format chunk that cannot be read or a format other than PCM; the checks
    // of CLpcmSif::Validate (17, 16, 19, 8); 6 no "data" chunk, or one that holds less than
    // one AU (5 ms) of samples.
    int ParseStream(CFile& file, CSifWriter& sif, const ProgressCallback& progress) override;

    std::unique_ptr<CSifData> CreateSifData() const override {
        return std::make_unique<CLpcmSif>();
    }
};

}  // namespace vx
