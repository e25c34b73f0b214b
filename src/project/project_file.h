#pragma once
// Project files: everything a user sets on top of a source disc, as one JSON document, so that
// a project can be saved, opened again and built from the command line exactly as the desktop
// application builds it.
//
//   {"version": 1,
//    "source": "../disc/BDMV",                  the source BDMV folder
//    "main_playlist": 0,
//    "logo": STORY,
//    "top_menu": MENU, "popup_menu": MENU,
//    "episodes": [{"name": "Episode#0", ...STORY}]}
//   STORY  {"files": ["movie.m2ts", "movie_deu.ac3"],
//           "tracks": [{"file": "movie.m2ts", "pid": 4352, "checked": false},
//                      {"file": "movie_deu.ac3", "language": "deu"}]}
//   MENU   {"psd": "top.psd", "language": "eng", "selected_sound": -1, "activated_sound": -1,
//           "interface": {"model": "pop-up", "timeout": 8},
//           "animation": {"fps": 12, "repeat": true}, "background": STORY,
//           "new_bogs": [1],
//           "pages": [{"page": 0, "name": "Start"}],
//           "groups": [{"page": 1, "group": 2, "name": "Extras"}],
//           "buttons": [{"page": 0, "id": 2, "name": "Audio", "rename": "Dub",
//                        "auto_action": true, "sounds": {"selected": 0, "activated": -1},
//                        "type": "Audio", "parameter": 1, "episode": "Episode#0",
//                        "neighbours": {"up": 4}}]}
// Paths are relative to the project file's folder. A track entry names its file and, for a
// stream file, the PID of one of its tracks; tracks not listed are ticked and keep their
// language. "new_bogs" lists, for each button overlap group added after the import, the index
// of its page (each such group holds one new button). A button is found by page index and id;
// its name as made is checked and "rename" gives the name the user chose. Sounds (-1 none) are
// listed where they differ from the menu's, neighbours where they differ from the ones the
// import computed (-1: none). Pages and groups are listed where their names differ from those
// they were made with. "animation" (written when not the default of 12 pictures per second,
// looping) says how button states drawn as several layers play. docs/project.schema.json is the
// schema.

#include <functional>
#include <string>
#include <vector>

#include "bdmv/json.h"
#include "foundation/messages.h"
#include "project/project.h"

namespace vx {

inline constexpr int kProjectFileVersion = 1;

// Imports a layered PSD into the menu (replacing what it held): buttons typed by their names,
// the interface model of the menu's kind (the top menu always on, the popup menu a pop-up
// closing after 8 s) and the imported neighbours remembered.
bool ImportMenuPsd(CVxIgObject& menu, const std::string& psdPath);
// Imports the PSD again into a menu the author has worked on: each button keeps its type,
// parameters, auto action, sounds and the neighbours set by hand where the new PSD has a button
// of the same name in the same page (the n-th button of that name for the n-th). notKept names
// the buttons whose settings found no such button.
bool ReloadMenuPsd(CVxIgObject& menu, const std::string& psdPath,
                   std::vector<std::string>& notKept);

// Opens the project's source disc into project and applies the file to it. False with one
// message naming every missing or mismatching item (or why the file cannot be read).
bool LoadProjectFile(const std::string& path, CVxObject& project);
bool LoadProjectJson(const Json& document, const std::string& folder, CVxObject& project);

// Where a file the project names went, asked of the author: its new path, or "" when it is
// not to be looked for.
using FindMovedFile = std::function<std::string(const std::string& missing)>;
// Gives the files a project document names (the menus' PSDs, the stories' files and tracks;
// relative paths taken from folder) that are not where it says new places: a missing file is
// first looked for in the folders other missing files were found in (its old folder's new
// place), else asked for through find (until find finds one not). The document's entries for
// the files found are rewritten (absolute paths); those not found stay as they were. Returns
// how many entries were rewritten.
int RelinkMissingFiles(Json& document, const std::string& folder, const FindMovedFile& find);
// LoadProjectFile with the missing files given new places first; *moved tells how many.
bool LoadProjectFile(const std::string& path, CVxObject& project, const FindMovedFile& find,
                     int* moved);

// The project as a document whose paths are relative to folder.
Json ProjectToJson(const CVxObject& project, const std::string& folder);
// Writes the document through a temporary file; false with the failure shown.
bool SaveProjectFile(const std::string& path, const CVxObject& project);

}  // namespace vx
