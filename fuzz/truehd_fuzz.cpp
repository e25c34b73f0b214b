// TrueHD / MLP stream analysis: the input is a ".thd" file. Checks that nothing crashes or reads
// outside the file, that a failed parse leaves no stream information file, and that an accepted
// stream has an index of AUs that follow each other without gaps from the start of the file,
// each as long as its header says, the first with a major sync.

#include <cstdint>

#include "audio_fuzz_common.h"
#include "streams/truehd_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vx;
    CTrueHdParser parser;
    CStreamInfo info;
    if (!fuzz::ParseInput(parser, "input.thd", data, size, info))
        return 0;
    fuzz::CheckIndexAndRecord(info, size);
    uint64_t expected = 0;
    for (uint32_t n = 0; n < info.AuCount(); ++n) {
        SIF_AU au;
        fuzz::Check(info.GetAu(n, au) && au.Offset == expected && au.Offset + au.Size <= size);
        fuzz::Check(au.Size == uint32_t((data[au.Offset] & 0x0F) << 8 | data[au.Offset + 1]) * 2);
        fuzz::Check(n > 0 || au.Flags != 0);
        expected = au.Offset + au.Size;
    }
    return 0;
}
