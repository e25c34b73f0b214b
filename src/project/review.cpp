/*
 * Checks a project before it is built and returns what it finds, errors (flagged true) ahead of
 * warnings (flagged false). ReviewProject runs the project's own validation while capturing its
 * messages, then checks that the stories' files still exist, then walks both menus page by page.
 * ReviewMenu adds to a set shared across both menus the ids each Episode button plays, so that
 * every episode left out of that set gets its own warning. Each problem points at the object it
 * concerns, or at null when it concerns the whole project.
 */
#include "project/review.h"

#include <algorithm>
#include <set>

#include "foundation/file.h"
#include "foundation/messages.h"
#include "graphics/ig_model.h"
#include "graphics/safe_area.h"
#include "project/menu.h"
#include "project/project.h"
#include "project/story.h"

namespace vx {

namespace {

std::string Quoted(const std::string& text) {
    return "\"" + text + "\"";
}

// The comparisons are inclusive, so a rectangle touching the outer edge, with Right equal to the
// outer Right for example, still counts as inside.
bool Inside(const SRect& inner, const SRect& outer) {
    return inner.Left >= outer.Left && inner.Top >= outer.Top && inner.Right <= outer.Right &&
           inner.Bottom <= outer.Bottom;
}

// Adds warnings to out, and adds to episodesReached the parameter of every Episode button in this
// menu.
void ReviewMenu(const CVxObject& project, const CVxIgObject& menu, std::vector<SProblem>& out,
                std::set<int32_t>& episodesReached) {
    if (!menu.PsdPath.empty() && !FileExists(menu.PsdPath))
        out.push_back({false,
                       Quoted(menu.GetName()) + " was loaded from " + menu.PsdPath +
                           ", which is not there any more: loading it again is not "
                           "possible until it is found.",
                       &menu});
    // When the menu yields no single display set, only the PSD path check above applies.
    const CDisplaySet* set = menu.OnlyDisplaySet();
    if (set == nullptr)
        return;
    const int width = menu.VideoDescriptor.Width, height = menu.VideoDescriptor.Height;
    const SRect safe = SafeArea(width, height);
    std::set<int> pagesShown;
    for (int p = 0; p < set->GetCount(); ++p) {
        const CPage& page = *set->GetAt(p);
        const std::string where = Quoted(menu.GetName()) + ", page " + Quoted(page.GetName());
        for (int g = 0; g < page.GetCount(); ++g)
            for (const CBdButton* button : page.GetAt(g)->Children()) {
                const std::string name = where + ", button " + Quoted(button->GetName());
                const SRect r = button->Rect();
                // Buttons with empty rectangles, and menus whose video size is not positive, are
                // not checked against the safe area.
                if (!r.IsEmpty() && width > 0 && height > 0 && !Inside(r, safe))
                    out.push_back({false,
                                   name + " reaches outside the 90 % safe area, which some "
                                          "televisions cut off.",
                                   button});
                // Only groups after g are searched, so a pair of buttons from different groups is
                // reported once, from the earlier group's button. Buttons within one group are
                // never compared.
                for (int other = g + 1; other < page.GetCount(); ++other)
                    for (const CBdButton* second : page.GetAt(other)->Children())
                        if (r.Overlaps(second->Rect()))
                            out.push_back({false,
                                           name + " overlaps " + Quoted(second->GetName()) +
                                               " of another group: one is drawn over the "
                                               "other.",
                                           button});
                // This value is only used as a page index for Page buttons and as an episode id
                // for Episode buttons.
                const int parameter = button->Parameters[0];
                if (button->GetType() == buttonPage) {
                    pagesShown.insert(parameter);
                    // For example, a Page button on page 2 whose parameter is 2.
                    if (parameter == p)
                        out.push_back(
                            {false, name + " shows its own page: it does nothing.", button});
                }
                if (button->GetType() == buttonEpisode)
                    episodesReached.insert(parameter);
            }
        // The button the page selects first: its own default, else the first one.
        const CBdButton* first = page.DefaultSelectedButton.Ptr;
        // The fallback is the first button of the first group, and only when that group has a
        // button.
        if (first == nullptr && page.GetCount() > 0 && page.GetAt(0)->GetCount() > 0)
            first = page.GetAt(0)->GetAt(0);
        // Only the top menu's first page is checked for a first button that acts by itself.
        if (&menu == project.TopMenu.get() && p == 0 && first != nullptr &&
            first->AutoActionFlag != 0)
            out.push_back({false,
                           Quoted(first->GetName()) +
                               " acts by itself as soon as the top menu selects it first: "
                               "the viewer never gets to choose in " +
                               Quoted(menu.GetName()) + ".",
                           first});
    }
    // Page 0 is not checked. Only a Page button in this same menu counts as showing a page.
    for (int p = 1; p < set->GetCount(); ++p)
        if (pagesShown.count(p) == 0)
            out.push_back({false,
                           Quoted(menu.GetName()) + ", page " + Quoted(set->GetAt(p)->GetName()) +
                               " is shown by no Page button: the viewer never sees it.",
                           set->GetAt(p)});
}

void ReviewFiles(const CStoryObject& story, std::vector<SProblem>& out) {
    for (const std::string& file : story.Files)
        if (!FileExists(file))
            out.push_back({true,
                           Quoted(story.GetName()) + " uses " + file + ", which is not there.",
                           &story});
}

}  // namespace

std::vector<SProblem> ReviewProject(const CVxObject& project) {
    std::vector<SProblem> errors, warnings;
    {
        // Messages are captured only inside this block. The first captured text becomes the error,
        // and a fixed text is used when validation failed without a message.
        MessageCapture messages;
        if (!project.Validate())
            errors.push_back({true,
                              messages.Texts().empty() ? std::string("The build would stop.")
                                                       : messages.Texts().front(),
                              nullptr});
        // Episodes no button plays are told below, by episode.
        for (const std::string& warning : project.Warnings)
            if (warning.find("is reached by no Episode button") == std::string::npos)
                warnings.push_back({false, warning, nullptr});
    }
    if (project.TopMenu)
        ReviewFiles(project.TopMenu->Background, errors);
    ReviewFiles(project.Logo, errors);
    for (const CTitleStoryObject* episode : project.Episodes.Children())
        ReviewFiles(*episode, errors);

    // Both menus add to this one set, so an episode reached from either menu gets no warning.
    std::set<int32_t> reached;
    for (const CVxIgObject* menu : {project.TopMenu.get(), project.PopupMenu.get()})
        if (menu != nullptr)
            ReviewMenu(project, *menu, warnings, reached);
    for (const CTitleStoryObject* episode : project.Episodes.Children())
        if (reached.count(episode->GetId()) == 0)
            warnings.push_back({false,
                                Quoted(episode->GetName()) +
                                    " is reached by no Episode button: only a player's title "
                                    "list can play it.",
                                episode});
    // Errors come first, then warnings, each in the order found.
    errors.insert(errors.end(), warnings.begin(), warnings.end());
    return errors;
}

}  // namespace vx
