#pragma once
// A project looked over as its author edits it: what the build would stop at (errors) and the
// traps it lets through (warnings), each with the node of the project it concerns, for a list
// beside the editor whose entries lead to that node.
//
// The traps: a button outside the 90 % safe area of its menu, buttons of different overlap
// groups on one page that overlap (a player shows one button of each group at a time, over
// the others), a Page button that shows its own page, a page no Page button shows, automatic
// action on the button the top menu selects first (the menu acts before the viewer can
// choose), an episode no Episode button plays, a menu whose PSD file is not where the project
// says, and a story whose files are missing.

#include <string>
#include <vector>

namespace vx {

class CNamedObject;
class CVxObject;

struct SProblem {
    bool error = false;
    std::string text;
    // The node it concerns (a button, page, menu or story); null for the project as a whole.
    const CNamedObject* object = nullptr;
};

// Errors first (the build's own refusal, then missing files), then warnings, each in the
// order of the project tree.
std::vector<SProblem> ReviewProject(const CVxObject& project);

}  // namespace vx
