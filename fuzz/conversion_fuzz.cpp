// Video files through FFmpeg's libraries: the input is a file disc new takes (Matroska, MP4,
// a transport stream ...), written to a temporary file and converted as disc new converts it
// (video a disc cannot carry encoded by libx264 at its quickest preset), into a temporary folder
// that goes again. libavformat reads only 2 KB of packets to find the streams (and not the end
// of the file), so that the small inputs meet what large files do: tracks that appear only while
// the conversion reads.

#include <unistd.h>

#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "foundation/file.h"
#include "foundation/messages.h"
#include "foundation/temp_folder.h"
#include "media/container.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string input = vx::WithTrailingSeparator(vx::TempFolder()) +
                                     "vx-conversion-fuzz-" + std::to_string(::getpid()) + ".input";
    av_log_set_level(AV_LOG_QUIET);
    vx::MessageCapture quiet;
    try {
        vx::WriteWholeFile(input, std::vector<uint8_t>(data, data + size));
    } catch (const vx::FileError&) {
        return 0;
    }
    vx::CTemporaryFolder work;
    if (!work.MakeIn(vx::TempFolder(), "vx-conversion-fuzz-"))
        return 0;
    vx::SContainerOptions options;
    options.ProbeSize = 2048;
    // Video that needs converting is encoded at x264's quickest, so that inputs go by fast.
    options.VideoEncoding.Preset = "ultrafast";
    vx::SConvertedContainer converted;
    vx::ConvertContainer(input, work.Path(), options, converted);
    return 0;
}
