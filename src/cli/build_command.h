#pragma once
// vexilla build: opens a project file, imports its menus, validates and builds the disc, as the
// desktop application's Build does.

#include <ostream>
#include <string>

namespace vx::cli {

// dest: the destination BDMV folder; when it does not exist it is first made a copy of the
// source BDMV folder. 0, 1 when cancelled, 2 on an error.
int RunBuild(const std::string& projectFile, const std::string& dest, std::ostream& out);

}  // namespace vx::cli
