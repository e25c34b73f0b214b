#pragma once
// vexilla menu make: menus for a source disc drawn from a template, written as layered PSD files
// with a project file that builds them.

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace vx::cli {

struct MenuMakeOptions {
    std::string source;  // a BDMV folder or the folder that holds it
    std::string output;  // the folder to write into (made when missing)
    std::string templateName = "grid";
    std::string font = "DejaVu Sans";
    std::map<int, std::string> titleNames;  // by playlist number; else "Title N"
    // By playlist number: chapter names by where they start (90 kHz into the title); a chapter
    // that starts within half a second of one takes its name, the others are "Chapter N".
    std::map<int, std::map<int64_t, std::string>> chapterNames;
};

inline constexpr int64_t kChapterNameSlack = 45000;

// Writes top-menu.psd (a thumbnail button per title), popup-menu.psd (the main title's chapters,
// its audio streams when it has several, its subtitles and Top Menu) and project.json into the
// output folder. 0, or 2 on an error.
int RunMenuMake(const MenuMakeOptions& options, std::ostream& out);

// Makes menus for a disc that disc new made from the inputs (playlist N from input N) and builds
// them into it: the titles named after the files, the PSDs and project file in a folder beside
// the disc's root ("<root>-menus"). 0, 1 when cancelled, or 2 on an error.
int MakeMenusForNewDisc(const std::string& bdmv, const std::vector<std::string>& inputs,
                        const std::string& templateName, std::ostream& out);

// A video file's name for a menu: its container's title tag, else the file name without its
// extension, with '_' and '.' as blanks and runs of blanks as one.
std::string VideoTitle(const std::string& path);
// The names of a video file's chapters (those it names) by where they start, 90 kHz from its
// video's first picture.
std::map<int64_t, std::string> VideoChapterNames(const std::string& path);

// The template file a name stands for: a path when it names a .json file, else NAME.json in
// $VEXILLA_TEMPLATES, beside the program (../share/vexilla/templates) or in the source tree.
std::string FindTemplate(const std::string& name);

}  // namespace vx::cli
