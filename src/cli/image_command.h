#pragma once
// vexilla image: a disc's folder written as a UDF 2.50 image to burn or to play.

#include <ostream>
#include <string>

namespace vx::cli {

// source: a BDMV folder or the folder that holds one; label: empty for the root folder's name.
// Prints the image's size and the discs it fits. 0, 1 when cancelled, 2 on an error.
int RunImage(const std::string& source, const std::string& destination, const std::string& label,
             std::ostream& out);

}  // namespace vx::cli
