#pragma once
// Menus for a source disc drawn from a template (vexilla menu make, disc new --menu, the desktop
// application's Make menus), written as layered PSD files with a project file that builds them.

#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "graphics/bitmap.h"

namespace vx {

struct SMenuMakeOptions {
    std::string source;  // a BDMV folder or the folder that holds it
    std::string output;  // the folder to write into (made when missing)
    std::string templateName = "grid";
    std::string font = "DejaVu Sans";
    std::map<int, std::string> titleNames;  // by playlist number; else "Title N"
    // By playlist number: chapter names by where they start (90 kHz into the title); a chapter
    // that starts within half a second of one takes the name of the nearest, the others are
    // "Chapter N".
    std::map<int, std::map<int64_t, std::string>> chapterNames;
};

inline constexpr int64_t kChapterNameSlack = 45000;

// The first key picture of a stream file at or after a presentation time (90 kHz); empty when
// there is none.
using KeyPictureReader = std::function<CBitmap(const std::string& file, int64_t pts)>;
// A new reader of key pictures, for one thread: the pictures are decoded on both cores.
using KeyPictureReaders = std::function<KeyPictureReader()>;

// Writes top-menu.psd (a thumbnail button per title, in pages; the Scenes pages of the titles
// with chapters; the audio and subtitle choices), popup-menu.psd (the main title's chapters,
// its audio streams when it has several, its subtitles and Top Menu) and project.json into the
// output folder, the pictures read through readers. 0, or 2 on an error. What is drawn otherwise
// than asked (a font family fontconfig does not have, control characters left out of a name)
// goes into warnings.
int MakeMenus(const SMenuMakeOptions& options, const KeyPictureReaders& readers, std::ostream& out,
              std::vector<std::string>* warnings = nullptr);

// The options that make menus for a disc that disc new made from the inputs (playlist N from
// input N): the titles and chapters named after the files, the PSDs and project file in a
// folder beside the disc's root ("<root>-menus").
SMenuMakeOptions MenusForNewDisc(const std::string& bdmv, const std::vector<std::string>& inputs,
                                 const std::string& templateName);

// A video file's name for a menu: its container's title tag, else the file name without its
// extension, with '_' and '.' as blanks and runs of blanks as one.
std::string VideoTitle(const std::string& path);
// The names of a video file's chapters (those it names) by where they start, 90 kHz from its
// video's first picture.
std::map<int64_t, std::string> VideoChapterNames(const std::string& path);

// The folders templates are looked for in, in order: $VEXILLA_TEMPLATES, beside the program
// (../share/vexilla/templates), the source tree's.
std::vector<std::string> TemplateFolders();
// The template file a name stands for: a path when it names a .json file, else NAME.json in
// the first of the folders that has it; "" when none has.
std::string FindTemplate(const std::string& name);
// What to say when no template of that name is found.
std::string NoTemplateText(const std::string& name);
// The names of the templates the folders hold, sorted.
std::vector<std::string> TemplateNames();

}  // namespace vx
