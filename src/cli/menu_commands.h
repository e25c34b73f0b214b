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

// Makes menus for a disc that disc new made from the inputs (MenusForNewDisc) and builds them
// into it. 0, 1 when cancelled, or 2 on an error.
int MakeMenusForNewDisc(const std::string& bdmv, const std::vector<std::string>& inputs,
                        const std::string& templateName, std::ostream& out);

}  // namespace vx::cli
