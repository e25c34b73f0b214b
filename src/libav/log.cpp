#include "libav/log.h"

extern "C" {
#include <libavutil/log.h>
}

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace vx {
namespace {

bool VerboseAsked() {
    const char* value = std::getenv("VEXILLA_VERBOSE");
    return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
}

void DropLine(void*, int, const char*, va_list) {}

// FFmpeg hands a line over in pieces (the name of its context, then the text) and from the
// threads of its decoders: each thread gathers its own pieces and writes a line when its newline
// comes, so that the lines of two threads do not mix. The levels shown are those FFmpeg shows by
// default.
void WriteLine(void* context, int level, const char* format, va_list arguments) {
    if (level > AV_LOG_INFO)
        return;
    thread_local std::string pending;
    thread_local int printPrefix = 1;
    char piece[1024];
    av_log_format_line2(context, level, format, arguments, piece, sizeof piece, &printPrefix);
    pending += piece;
    for (size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
        const std::string line = "ffmpeg: " + pending.substr(0, end) + "\n";
        std::fputs(line.c_str(), stderr);
        pending.erase(0, end + 1);
    }
}

}  // namespace

void RouteFfmpegLog() {
    static std::once_flag routed;
    std::call_once(routed, [] { av_log_set_callback(VerboseAsked() ? WriteLine : DropLine); });
}

}  // namespace vx
