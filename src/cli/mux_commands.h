#pragma once
// vexilla mux, clipinfo and verify: re-multiplexing existing stream files, making clip
// information for a stream file, and judging a stream file against the transport rules.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace vx::cli {

struct MuxOptions {
    std::string output;
    std::string clipOutput;  // empty: beside the stream by the folder rule
    uint32_t rate = 48000000;
    std::optional<int> applicationType;
    std::vector<int> pids;  // source PIDs to keep; empty: all
    bool force = false;     // replace an existing clip information file
    std::vector<std::string> inputs;
};

// Returns 0, 1 when cancelled, 2 on an error (the reason on stderr).
int RunMux(const MuxOptions& options);
int RunClipInfo(const std::string& stream, const std::string& output, bool force);
// Judges a stream file (and its clip information when clip is not empty): 0 when every rule
// holds, 2 otherwise.
int RunVerify(const std::string& stream, const std::string& clip, bool json, std::ostream& out);

// The menu clip of an interactive-graphics stream file (application type 5) with its clip
// information by the folder rule; language: ISO 639-2, "eng" when empty.
int RunMenuClip(const std::string& input, const std::string& output, const std::string& language,
                bool force);

// "movie.ac3:lang=deu" -> "movie.ac3" and "deu"; an input without the suffix is the path alone.
// False, with a message, when the code is no ISO 639-2 code.
bool SplitLanguage(const std::string& input, std::string* path, std::string* language);

// A transport stream file by its extension (.m2ts, .mts); other inputs of mux are
// elementary-stream files.
bool IsStreamFile(const std::string& path);

// "0x1011,4352" -> PIDs; false on a malformed list.
bool ParsePidList(const std::string& text, std::vector<int>* pids);

}  // namespace vx::cli
