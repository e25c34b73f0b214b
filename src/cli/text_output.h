#pragma once
// Readable text of a record's JSON description: one "Key: value" line per field, nested
// blocks indented, list items numbered.

#include <ostream>
#include <string>

#include "bdmv/json.h"

namespace vx::cli {

void PrintAsText(std::ostream& out, const Json& value, int indent = 0);

// A clip or playlist number as its file title: 3 -> "00003".
std::string FileNumber(int number);

}  // namespace vx::cli
