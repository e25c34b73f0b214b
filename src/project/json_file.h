#pragma once
// Reading the JSON files of the project: project files and build records.

#include <cstddef>
#include <string>

#include "bdmv/json.h"

namespace vx {

enum class JsonFileRead { ok, unreadable, notJson };

// Project files and build records nest a few levels; a file nested deeper is refused as not
// JSON of ours.
inline constexpr size_t kMaxJsonDepth = 64;

// Reads and parses a JSON file. unreadable: the failure was shown (path and the system's
// description); notJson: nothing was shown and parseError (when given) says why.
JsonFileRead ReadJsonFile(const std::string& path, Json& document,
                          std::string* parseError = nullptr);

}  // namespace vx
