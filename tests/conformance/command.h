#pragma once
// Runs the vexilla program as a user would and collects what it prints.

#include <string>
#include <vector>

#include "bdmv/json.h"

namespace vx::test {

struct CommandResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs the vexilla executable with the given arguments (each passed as one word).
CommandResult RunVexilla(const std::vector<std::string>& args);

// What ffprobe says of a file as JSON, asked with the options in what ("-show_entries ...");
// null when it fails.
Json Ffprobe(const std::string& path, const std::string& what);

}  // namespace vx::test
