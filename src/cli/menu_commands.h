#pragma once
// vexilla menu make: menus for a source disc drawn from a template (project/menu_make.h), the
// pictures read through libavcodec.

#include <ostream>
#include <string>
#include <vector>

#include "project/menu_make.h"

namespace vx::cli {

// MakeMenus with the key pictures of the disc's stream files, its warnings on stderr. 0, or 2 on
// an error.
int RunMenuMake(const SMenuMakeOptions& options, std::ostream& out);

}  // namespace vx::cli
