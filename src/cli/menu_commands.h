#pragma once
// vexilla menu make: menus for a source disc drawn from a template, written as layered PSD files
// with a project file that builds them.

#include <ostream>
#include <string>

namespace vx::cli {

struct MenuMakeOptions {
    std::string source;  // a BDMV folder or the folder that holds it
    std::string output;  // the folder to write into (made when missing)
    std::string templateName = "grid";
    std::string font = "DejaVu Sans";
};

// Writes top-menu.psd (a thumbnail button per title), popup-menu.psd (the main title's chapters
// and Top Menu) and project.json into the output folder. 0, or 2 on an error.
int RunMenuMake(const MenuMakeOptions& options, std::ostream& out);

// The template file a name stands for: a path when it names a .json file, else NAME.json in
// $VEXILLA_TEMPLATES, beside the program (../share/vexilla/templates) or in the source tree.
std::string FindTemplate(const std::string& name);

}  // namespace vx::cli
