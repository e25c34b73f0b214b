#pragma once
// vexilla build: opens a project file, imports its menus, validates and builds the disc, as the
// desktop application's Build does.

#include <ostream>
#include <string>

#include "cli/image_command.h"

namespace vx::cli {

// dest: the destination BDMV folder; when it does not exist it is first made a copy of the
// source BDMV folder. With an image asked for, the disc is then written as an image; dest may
// then be empty, for a folder of its own beside the image that goes once the image is whole.
// 0, 1 when cancelled, 2 on an error.
int RunBuild(const std::string& projectFile, const std::string& dest, const IsoOptions& iso,
             std::ostream& out);

}  // namespace vx::cli
