/*
 * Reads and writes the project file, a JSON document that names the source disc, the main
 * playlist, the logo, the two menus and the episodes, with every file path stored relative to the
 * project file's folder. Loading opens the source first, then creates the episodes, then the logo
 * and the menus. Menus load in a fixed order: PSD import, menu settings, added groups, names, then
 * buttons. Every mismatch is gathered into one list that is shown at once, and a number out of its
 * field's range throws and ends the load. Saving writes the menus' names, groups, sounds and
 * neighbours only where they differ from the imported PSD, and RelinkMissingFiles can redirect
 * missing paths before loading.
 */
#include "project/project_file.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>

#include "foundation/file.h"
#include "foundation/language.h"
#include "project/json_file.h"
#include "project/safe_files.h"
#include "psd/psd_document.h"
#include "psd/psd_import.h"

namespace vx {

namespace {

namespace fs = std::filesystem;

// Index d of this table is the neighbour slot d of Neighbors.Buttons, both when loading and when
// saving, so the order must not change.
constexpr const char* kDirections[] = {"up", "down", "left", "right"};
// Seconds, given to SetInterfaceModel when a freshly imported PSD makes a pop-up menu; LoadMenu
// passes its "timeout" in the same unit.
constexpr int kPopupTimeOutSeconds = 8;

// Collects what does not match while a document is applied.
struct Problems {
    // Kept in the order found; LoadProjectJson succeeds only when this stays empty, and otherwise
    // shows every item in one message.
    std::vector<std::string> items;
    void Add(const std::string& text) { items.push_back(text); }
};

// The result is normalized lexically only, never checked on disk: folder "/p" and "../a/b.m2ts"
// give "/a/b.m2ts".
std::string Absolute(const std::string& folder, const std::string& path) {
    const fs::path p(path);
    return (p.is_absolute() ? p : fs::path(folder) / p).lexically_normal().string();
}

// Inverse of Absolute for saving: folder "/p" and "/p/media/a.m2ts" give "media/a.m2ts"; an empty
// result falls back to the path as given.
std::string Relative(const std::string& folder, const std::string& path) {
    if (path.empty())
        return path;
    // One error code serves both absolute() calls; an error is never reported, it only shows as an
    // empty result.
    std::error_code ec;
    const fs::path relative =
        fs::absolute(path, ec).lexically_normal().lexically_proximate(fs::absolute(folder, ec));
    return relative.empty() ? path : relative.string();
}

// A value the project file gives a field is checked against the field before it is converted:
// a number the field cannot hold must not wrap into one it can.
// A pop-up menu's time-out is a 24-bit count of 90 kHz ticks: 186.4 s at most.
constexpr double kLongestUserTimeOut = double(0xFFFFFF) / 90000;

// Thrown by the number readers below and caught in LoadProjectJson, so one bad value ends the load
// while the problems found before it are kept.
struct FieldRangeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string RangeText(int64_t low, int64_t high) {
    return " is not a whole number from " + std::to_string(low) + " to " + std::to_string(high);
}

// Only JSON integers pass; reals, strings and booleans throw. The range is checked on the 64-bit
// value before narrowing, so 4294967296 for a field of 0..99999 throws instead of wrapping to 0.
// Callers must pass a range that fits in int.
int WholeNumber(const Json& value, const std::string& what, int64_t low, int64_t high) {
    bool whole = false;
    int64_t number = 0;
    if (value.is_number_unsigned()) {
        const uint64_t u = value.get<uint64_t>();
        // An unsigned value above INT64_MAX cannot be held as int64_t and counts as not whole.
        whole = u <= uint64_t(INT64_MAX);
        number = whole ? int64_t(u) : 0;
    } else if (value.is_number_integer()) {
        whole = true;
        number = value.get<int64_t>();
    }
    if (!whole || number < low || number > high)
        throw FieldRangeError(what + ": " + value.dump() + RangeText(low, high));
    return int(number);
}

// The whole number under key, fallback when the object has none.
int WholeNumber(const Json& object, const char* key, int fallback, int64_t low, int64_t high) {
    return object.contains(key) ? WholeNumber(object[key], key, low, high) : fallback;
}

// A value that is no number is turned into low - 1 so that it fails; the negated test also rejects
// a NaN.
double RealNumber(const Json& object, const char* key, double fallback, double low, double high) {
    if (!object.contains(key))
        return fallback;
    const Json& value = object[key];
    const double number = value.is_number() ? value.get<double>() : low - 1;
    if (!(number >= low && number <= high))
        throw FieldRangeError(std::string(key) + ": " + value.dump() + " is not a number from " +
                              Json(low).dump() + " to " + Json(high).dump());
    return number;
}

// An integer must lie in 0..buttonLastType or it throws; a string matches a type name ignoring
// case; anything else gives -1, which LoadButtons reports as an unknown type.
int ButtonTypeOf(const Json& value) {
    if (value.is_number_integer())
        return WholeNumber(value, "type", 0, buttonLastType);
    const std::string name = value.is_string() ? value.get<std::string>() : "";
    for (int type = 0; type <= buttonLastType; ++type)
        if (EqualsNoCase(name, ButtonTypeName(uint8_t(type))))
            return type;
    return -1;
}

// A value that is no string throws a Json exception. An unknown code is reported, but its index is
// still returned and applied.
int LanguageOf(const Json& value, const std::string& where, Problems& problems) {
    const std::string code = value.get<std::string>();
    const int index = IndexOfCode(code);
    if (!EqualsNoCase(CodeOf(index), code))
        problems.Add(where + ": \"" + code + "\" is no ISO 639-2 language code");
    return index;
}

// The entries of a story's tracks name each by its file and its PID (see SStoryTrack::SourcePid;
// none for a track of an elementary-stream file). Tracks that share both (the subtitles of a
// video file) are named by their entries in the order the track list has them.
void LoadStory(const Json& j, const std::string& folder, const std::string& where,
               CStoryObject& story, Problems& problems) {
    // A story that is not an object is skipped without a problem.
    if (!j.is_object())
        return;
    std::vector<std::string> files;
    for (const Json& file : j.value("files", Json::array()))
        files.push_back(Absolute(folder, file.get<std::string>()));
    // Applied to the whole list before any file is added to the story.
    DropCompanionAc3(files);
    for (const std::string& file : files) {
        // Captures the messages shown while it lives; the first one is appended to the problem.
        MessageCapture messages;  // the reason joins the list of problems
        if (!story.AddFile(file, true))
            problems.Add(where + ": " + file + " cannot be added" +
                         (messages.Texts().empty() ? "" : " (" + messages.Texts()[0] + ")"));
    }
    // Marks tracks already claimed, so two entries with the same file and PID take successive
    // matching tracks in track-list order.
    std::vector<bool> named(story.TrackList.size(), false);
    for (const Json& entry : j.value("tracks", Json::array())) {
        const std::string file = Absolute(folder, entry.value("file", ""));
        // An absent "pid" gives -1, which matches exactly the tracks whose SourcePid is -1.
        const int pid = WholeNumber(entry, "pid", -1, -1, 0x1FFF);
        size_t at = 0;
        while (at < story.TrackList.size() && (named[at] || story.TrackList[at].File != file ||
                                               story.TrackList[at].SourcePid != pid))
            ++at;
        // An entry with no unclaimed match is reported and skipped; the other tracks keep their
        // state.
        if (at == story.TrackList.size()) {
            problems.Add(where + ": no track " + (pid >= 0 ? std::to_string(pid) + " " : "") +
                         "of " + file);
            continue;
        }
        named[at] = true;
        SStoryTrack& track = story.TrackList[at];
        // A track whose entry omits "checked" becomes checked.
        track.Checked = entry.value("checked", true);
        if (entry.contains("language"))
            SetStoryTrackLanguage(track, LanguageOf(entry["language"], where, problems));
    }
}

// Entries are written in track-list order, one per track, so LoadStory's first-unclaimed matching
// finds the same tracks again. A language is written only for a track that has a coding type and
// is not video.
Json StoryToJson(const CStoryObject& story, const std::string& folder) {
    Json j;
    Json files = Json::array();
    for (const std::string& file : story.Files) files.push_back(Relative(folder, file));
    j["files"] = std::move(files);
    Json tracks = Json::array();
    for (const SStoryTrack& track : story.TrackList) {
        Json t;
        t["file"] = Relative(folder, track.File);
        if (track.SourcePid >= 0)
            t["pid"] = track.SourcePid;
        t["checked"] = track.Checked;
        if (track.Track->GetCodingType() != 0 &&
            TrackKindOf(track.Track->GetCodingType()) != TrackKind::video)
            t["language"] = CodeOf(track.Track->Language);
        tracks.push_back(std::move(t));
    }
    j["tracks"] = std::move(tracks);
    return j;
}

// Page by index in the menu's only display set; null when the menu has no such set.
CPage* PageAt(const CVxIgObject& menu, int index) {
    CDisplaySet* set = menu.OnlyDisplaySet();
    return set ? set->GetAt(index) : nullptr;
}

// Each entry finds its button by page and id and checks the PSD name before changing anything. A
// later failure (an unknown type) skips only the rest of that entry, after rename, auto action and
// sounds are already applied.
void LoadButtons(const Json& buttons, CVxIgObject& menu, const CVxObject& project,
                 Problems& problems) {
    for (const Json& b : buttons) {
        // Page and id default to -1, so an entry without them is reported as no such button
        // instead of throwing.
        const int pageIndex = WholeNumber(b, "page", -1, -1, 255);
        const int id = WholeNumber(b, "id", -1, -1, CBdButton::kMaxId);
        const std::string where = menu.GetName() + ", page " + std::to_string(pageIndex) +
                                  ", button " + std::to_string(id);
        CPage* page = PageAt(menu, pageIndex);
        CBdButton* button =
            page && id >= 0 && id <= CBdButton::kMaxId ? page->FindButton(id) : nullptr;
        if (button == nullptr) {
            problems.Add(where + ": no such button in " + menu.PsdPath);
            continue;
        }
        // The file holds the name the PSD gave; a different name means the PSD's buttons changed,
        // so none of this entry's settings are applied.
        if (b.contains("name") && b["name"].get<std::string>() != button->GetName()) {
            problems.Add(where + ": named \"" + button->GetName() + "\" in the PSD, not \"" +
                         b["name"].get<std::string>() + "\"");
            continue;
        }
        if (b.contains("rename"))
            button->SetName(b["rename"].get<std::string>());
        if (b.contains("auto_action"))
            button->AutoActionFlag = b["auto_action"].get<bool>() ? 1 : 0;
        if (b.contains("sounds")) {
            const Json& sounds = b["sounds"];
            // Only the selected and activated states carry sounds here; a key absent under
            // "sounds" leaves the menu-wide sound set by LoadMenu.
            for (int state : {CBdButton::kSelected, CBdButton::kActivated}) {
                const char* key = state == CBdButton::kSelected ? "selected" : "activated";
                if (sounds.contains(key))
                    button->States[size_t(state)].SoundId =
                        SoundId(WholeNumber(sounds, key, -1, -1, 255));
            }
        }
        // The type is set before "parameter" is read, so an "off" subtitle parameter is checked
        // against the type just loaded.
        if (b.contains("type")) {
            const int type = ButtonTypeOf(b["type"]);
            if (type < 0 || type > buttonLastType) {
                problems.Add(where + ": unknown type " + b["type"].dump());
                continue;
            }
            button->SetType(uint8_t(type));
        }
        if (b.contains("parameter")) {
            const Json& parameter = b["parameter"];
            // Only a Subtitle button accepts the string "off"; any other string reaches
            // WholeNumber, throws, and ends the load.
            if (parameter.is_string() && parameter.get<std::string>() == "off" &&
                button->GetType() == buttonSubtitle)
                button->Parameters[0] = kSubtitleOffParameter;
            else
                button->Parameters[0] = WholeNumber(parameter, "parameter", INT32_MIN, INT32_MAX);
        }
        // A Title or Chapter button's title, named by its playlist, and the chapter's mark.
        if (b.contains("title"))
            button->Parameters[kPlaylistParameter] = WholeNumber(b["title"], "title", 0, 99999);
        if (b.contains("mark"))
            button->Parameters[kMarkParameter] = WholeNumber(b["mark"], "mark", 0, 65535);
        // Episodes exist by now because LoadProjectJson loads them before the menus; the button
        // stores the episode's id, not its name.
        if (b.contains("episode")) {
            const std::string name = b["episode"].get<std::string>();
            const CTitleStoryObject* episode = nullptr;
            for (const CTitleStoryObject* e : project.Episodes.Children())
                if (e->GetName() == name)
                    episode = e;
            if (episode == nullptr)
                problems.Add(where + ": no episode \"" + name + "\"");
            else
                button->Parameters[0] = episode->GetId();
        }
        // A target of -1 clears the link; a target id that no button of the same page has is
        // reported and the link is left as imported.
        for (int d = 0; d < 4; ++d) {
            if (!b.contains("neighbours") || !b["neighbours"].contains(kDirections[d]))
                continue;
            const int target =
                WholeNumber(b["neighbours"], kDirections[d], -1, -1, CBdButton::kMaxId);
            // The page is not null here, since the button was found in it.
            CBdButton* other = target < 0 ? nullptr : page->FindButton(target);
            if (target < 0)
                button->Neighbors.Buttons[size_t(d)].Set(nullptr);
            else if (other == nullptr)
                problems.Add(where + ": no button " + std::to_string(target) + " to go " +
                             kDirections[d] + " to");
            else
                button->Neighbors.Buttons[size_t(d)].Set(other);
        }
    }
}

// The names the user gave pages and button overlap groups.
void LoadNames(const Json& j, CVxIgObject& menu, Problems& problems) {
    // An entry without "name" keeps the current name; a missing page or group is reported, not
    // thrown.
    CDisplaySet* set = menu.OnlyDisplaySet();
    for (const Json& entry : j.value("pages", Json::array())) {
        const int p = WholeNumber(entry, "page", -1, -1, 255);
        CPage* page = set ? set->GetAt(p) : nullptr;
        if (page == nullptr)
            problems.Add(menu.GetName() + ": no page " + std::to_string(p) + " to rename");
        else
            page->SetName(entry.value("name", page->GetName()));
    }
    for (const Json& entry : j.value("groups", Json::array())) {
        const int p = WholeNumber(entry, "page", -1, -1, 255);
        const int g = WholeNumber(entry, "group", -1, -1, 255);
        CPage* page = set ? set->GetAt(p) : nullptr;
        CBog* bog = page ? page->GetAt(g) : nullptr;
        if (bog == nullptr)
            problems.Add(menu.GetName() + ": no group " + std::to_string(g) + " in page " +
                         std::to_string(p) + " to rename");
        else
            bog->SetName(entry.value("name", bog->GetName()));
    }
}

// The pages and groups whose names differ from those they were made with.
void NamesToJson(const CVxIgObject& menu, Json& j) {
    // Counterpart of LoadNames: a page or group is written when its name differs from the one it
    // was made with or when none was recorded for it.
    const CDisplaySet* set = menu.OnlyDisplaySet();
    if (set == nullptr)
        return;
    Json pages = Json::array(), groups = Json::array();
    for (int p = 0; p < set->GetCount(); ++p) {
        const CPage* page = set->GetAt(p);
        const auto made = menu.OriginalPageNames.find(p);
        if (made == menu.OriginalPageNames.end() || made->second != page->GetName())
            pages.push_back({{"page", p}, {"name", page->GetName()}});
        for (int g = 0; g < page->GetCount(); ++g) {
            const auto group = menu.OriginalGroupNames.find({p, g});
            if (group == menu.OriginalGroupNames.end() ||
                group->second != page->GetAt(g)->GetName())
                groups.push_back({{"page", p}, {"group", g}, {"name", page->GetAt(g)->GetName()}});
        }
    }
    if (!pages.empty())
        j["pages"] = std::move(pages);
    if (!groups.empty())
        j["groups"] = std::move(groups);
}

// The PSD is imported first because the import rebuilds the menu. When it fails, the rest of this
// menu's settings are dropped with the one problem.
void LoadMenu(const Json& j, const std::string& folder, CVxIgObject& menu, const CVxObject& project,
              Problems& problems) {
    if (!j.is_object())
        return;
    if (j.contains("psd")) {
        const std::string psd = Absolute(folder, j["psd"].get<std::string>());
        MessageCapture messages;
        if (!ImportMenuPsd(menu, psd)) {
            problems.Add(menu.GetName() + ": " + psd + " cannot be imported" +
                         (messages.Texts().empty() ? "" : " (" + messages.Texts()[0] + ")"));
            return;
        }
    }
    if (j.contains("language"))
        menu.Language = LanguageOf(j["language"], menu.GetName(), problems);
    // Both sounds default to -1. Every button is given the menu-wide sounds before LoadButtons
    // runs, so a button entry lists only the sounds that differ, as MenuToJson writes them.
    menu.SelectedSound = WholeNumber(j, "selected_sound", -1, -1, 255);
    menu.ActivatedSound = WholeNumber(j, "activated_sound", -1, -1, 255);
    menu.SetButtonSounds(0, menu.SelectedSound);
    menu.SetButtonSounds(1, menu.ActivatedSound);
    // "pop-up" selects model 1, any other text model 0. The time-out is in seconds: MenuToJson
    // writes ticks / 90000, so 720000 ticks are written as 8.
    if (j.contains("interface")) {
        const Json& model = j["interface"];
        menu.SetInterfaceModel(model.value("model", "always-on") == "pop-up" ? 1 : 0,
                               RealNumber(model, "timeout", 0.0, 0.0, kLongestUserTimeOut));
    }
    if (j.contains("animation")) {
        const Json& animation = j["animation"];
        // 0 passes the range but is reported just below, so the user sees the problem instead of a
        // range error.
        menu.Animation.FramesPerSecond =
            RealNumber(animation, "fps", SButtonAnimation::kDefaultFramesPerSecond, 0.0, 1000.0);
        menu.Animation.Repeat = animation.value("repeat", true);
        if (!(menu.Animation.FramesPerSecond > 0))
            problems.Add(menu.GetName() + ": an animation needs more than 0 pictures per second");
    }
    if (j.contains("background"))
        LoadStory(j["background"], folder, menu.GetName() + " background", menu.Background,
                  problems);
    menu.HoldLastFrame = j.value("hold_last_frame", false);
    // Read with a low of INT32_MIN so that a negative value becomes a reported problem and 0, not
    // a range error ending the load.
    menu.LeaveAfterSeconds = WholeNumber(j, "original_after_seconds", 0, INT32_MIN, 65535);
    if (menu.LeaveAfterSeconds < 0) {
        problems.Add(menu.GetName() + ": original_after_seconds " +
                     std::to_string(menu.LeaveAfterSeconds) + " is below 0");
        menu.LeaveAfterSeconds = 0;
    }
    // Each entry is a page index and adds one group to that page; a page listed twice gets two
    // groups, matching how MenuToJson writes them.
    for (const Json& page : j.value("new_bogs", Json::array()))
        if (menu.AddBog(WholeNumber(page, "new_bogs", 0, 255)) == nullptr)
            problems.Add(menu.GetName() + ": no page " + page.dump() + " for a new group");
    // Names come after the added groups so that renames of added groups find them, and buttons
    // come last.
    LoadNames(j, menu, problems);
    LoadButtons(j.value("buttons", Json::array()), menu, project, problems);
}

Json MenuToJson(const CVxIgObject& menu, const CVxObject& project, const std::string& folder) {
    Json j;
    if (!menu.PsdPath.empty())
        j["psd"] = Relative(folder, menu.PsdPath);
    j["language"] = CodeOf(menu.Language);
    j["selected_sound"] = menu.SelectedSound;
    j["activated_sound"] = menu.ActivatedSound;
    // The interface model is written only when the menu has a display set.
    if (const CDisplaySet* set = menu.OnlyDisplaySet()) {
        Json model;
        model["model"] = set->UserInterfaceModel == 1 ? "pop-up" : "always-on";
        if (set->UserInterfaceModel == 1)
            model["timeout"] = double(set->UserTimeOutDuration) / 90000;
        j["interface"] = std::move(model);
    }
    // Animation settings are written only when they differ from the defaults.
    if (menu.Animation.FramesPerSecond != SButtonAnimation::kDefaultFramesPerSecond ||
        !menu.Animation.Repeat)
        j["animation"] = {{"fps", menu.Animation.FramesPerSecond},
                          {"repeat", menu.Animation.Repeat}};
    // The playback settings are kept also while the menu has no background yet, so that
    // nothing set is lost; at their defaults they are written only with a background.
    if (menu.UsesBackgroundStory)
        j["background"] = StoryToJson(menu.Background, folder);
    if (menu.UsesBackgroundStory || menu.HoldLastFrame)
        j["hold_last_frame"] = menu.HoldLastFrame;
    if (menu.UsesBackgroundStory || menu.LeaveAfterSeconds != 0)
        j["original_after_seconds"] = menu.LeaveAfterSeconds;
    // Groups beyond the imported count of each page are the ones added by hand: page 1 imported
    // with 2 groups and now holding 4 gives [1, 1].
    Json newBogs = Json::array();
    if (const CDisplaySet* set = menu.OnlyDisplaySet())
        for (int p = 0; p < set->GetCount(); ++p) {
            const int imported =
                size_t(p) < menu.ImportedBogCounts.size() ? menu.ImportedBogCounts[size_t(p)] : 0;
            for (int added = imported; added < set->GetAt(p)->GetCount(); ++added)
                newBogs.push_back(p);
        }
    if (!newBogs.empty())
        j["new_bogs"] = std::move(newBogs);
    NamesToJson(menu, j);
    // Every button is written with its PSD name from OriginalNames, so that loading can tell
    // whether the PSD still matches; "rename" is added only for a changed name.
    Json buttons = Json::array();
    if (const CDisplaySet* set = menu.OnlyDisplaySet()) {
        for (int p = 0; p < set->GetCount(); ++p)
            for (const CBog* bog : set->GetAt(p)->Children())
                for (const CBdButton* button : bog->Children()) {
                    Json b;
                    b["page"] = p;
                    b["id"] = button->GetId();
                    auto original = menu.OriginalNames.find({p, button->GetId()});
                    const std::string& name =
                        original == menu.OriginalNames.end() ? button->GetName() : original->second;
                    b["name"] = name;
                    if (name != button->GetName())
                        b["rename"] = button->GetName();
                    if (button->AutoActionFlag != 0)
                        b["auto_action"] = true;
                    Json sounds = Json::object();
                    for (int state : {CBdButton::kSelected, CBdButton::kActivated}) {
                        const uint8_t id = button->States[size_t(state)].SoundId;
                        // A sound id of 255 is written as -1, the same value the menu-wide sounds
                        // use for none, so the comparison below holds.
                        const int sound = id == 255 ? -1 : int(id);
                        const int menuSound = state == CBdButton::kSelected ? menu.SelectedSound
                                                                            : menu.ActivatedSound;
                        if (sound != menuSound)
                            sounds[state == CBdButton::kSelected ? "selected" : "activated"] =
                                sound;
                    }
                    if (!sounds.empty())
                        b["sounds"] = std::move(sounds);
                    // The parameter written depends on the type: an episode by name (nothing when
                    // its id finds no episode), "off" for a subtitle-off button, playlist and mark
                    // for Title and Chapter, and the raw value from buttonPage on; other types
                    // write none.
                    b["type"] = ButtonTypeName(button->GetType());
                    const uint8_t type = button->GetType();
                    if (type == buttonEpisode) {
                        if (const auto* e = project.FindEpisode(button->Parameters[0]))
                            b["episode"] = e->GetName();
                    } else if (type == buttonSubtitle &&
                               button->Parameters[0] == kSubtitleOffParameter) {
                        b["parameter"] = "off";
                    } else if (type == buttonTitle || type == buttonChapter) {
                        b["title"] = button->Parameters[kPlaylistParameter];
                        if (type == buttonChapter)
                            b["mark"] = button->Parameters[kMarkParameter];
                    } else if (type >= buttonPage) {
                        b["parameter"] = button->Parameters[0];
                    }
                    auto imported = menu.ImportedNeighbours.find({p, button->GetId()});
                    Json neighbours = Json::object();
                    for (int d = 0; d < 4; ++d) {
                        const CBdButton* target = button->Neighbors.Buttons[size_t(d)].Ptr;
                        const int id = target ? target->GetId() : -1;
                        // Before is -2 for a button with no imported record. Then only a present
                        // link is written, since an absent one (-1) fails the second test.
                        // Imported up = 3 with no link now is written as "up": -1.
                        const int before = imported == menu.ImportedNeighbours.end()
                                               ? -2
                                               : imported->second[size_t(d)];
                        // A neighbour cleared by hand is written as -1.
                        if (id != before && (id >= 0 || before >= 0))
                            neighbours[kDirections[d]] = id;
                    }
                    if (!neighbours.empty())
                        b["neighbours"] = std::move(neighbours);
                    buttons.push_back(std::move(b));
                }
    }
    j["buttons"] = std::move(buttons);
    return j;
}

}  // namespace

// When the PSD cannot be read, the menu is left untouched. When it cannot be turned into a menu,
// the menu is left empty, with RememberImport called on that empty state. On success the menu
// keeps its old name and takes a pop-up model with an 8 s time-out or an always-on one.
bool ImportMenuPsd(CVxIgObject& menu, const std::string& psdPath) {
    std::unique_ptr<CPsdDocument> doc = LoadPsd(psdPath);
    if (!doc)
        return false;  // the reader said why
    const std::string name = menu.GetName();
    // The name is saved above and restored after the build, because the menu is emptied and
    // rebuilt in between.
    menu.RemoveAll();
    std::string error;
    menu.ImportWarnings.clear();
    if (!BuildMenuFromPsd(menu, *doc, error, &menu.ImportWarnings)) {
        ShowMessage(error);
        menu.RemoveAll();
        menu.RememberImport();
        return false;
    }
    menu.SetName(name);
    ApplyButtonTypesByName(menu);
    if (menu.Popup)
        menu.SetInterfaceModel(1, kPopupTimeOutSeconds);
    else
        menu.SetInterfaceModel(0, 0);
    menu.PsdPath = psdPath;
    menu.RememberImport();
    return true;
}

namespace {

// A button found again in a menu imported anew: its page, its name and which of the page's
// buttons of that name it is.
struct SButtonKey {
    // Occurrence counts buttons of the same name on one page, in the order of groups and then
    // buttons; the defaulted comparison makes the key usable in a std::map.
    int page = 0;
    std::string name;
    int occurrence = 0;
    auto operator<=>(const SButtonKey&) const = default;
};

// Every button of the menu by its key.
std::map<SButtonKey, CBdButton*> ButtonsByKey(const CVxIgObject& menu) {
    std::map<SButtonKey, CBdButton*> buttons;
    const CDisplaySet* set = menu.OnlyDisplaySet();
    if (set == nullptr)
        return buttons;
    for (int p = 0; p < set->GetCount(); ++p) {
        // Counting restarts on each page, so the first "Play" of every page has occurrence 0.
        std::map<std::string, int> seen;
        for (CBog* bog : set->GetAt(p)->Children())
            for (CBdButton* button : bog->Children())
                buttons[{p, button->GetName(), seen[button->GetName()]++}] = button;
    }
    return buttons;
}

// What the author set on a button, with its neighbours where they differ from the import's.
struct SButtonSettings {
    uint8_t type = 0;
    std::array<int32_t, 4> parameters{};
    uint8_t autoAction = 0;
    std::array<uint8_t, 3> sounds{};
    // Empty outer: keep the new import's own link. Inner nullopt: the link was cleared, or it
    // pointed to a button without a key. A key: link to the button with that key after the import.
    std::array<std::optional<std::optional<SButtonKey>>, 4> neighbours;  // set: an override
};

}  // namespace

// Only per-button settings are carried over, matched by page, name and occurrence. The keys of
// buttons that no longer exist go to notKept, for example page 0, button "Play" (2) for the second
// of that name.
bool ReloadMenuPsd(CVxIgObject& menu, const std::string& psdPath,
                   std::vector<std::string>& notKept) {
    notKept.clear();
    // The settings of every button, and the key of each button, before the import.
    std::map<const CBdButton*, SButtonKey> keyOf;
    const auto before = ButtonsByKey(menu);
    // All keys are known before settings are collected, so that a neighbour anywhere in the menu
    // can be recorded by its key.
    for (const auto& [key, button] : before) keyOf[button] = key;
    std::map<SButtonKey, SButtonSettings> settings;
    for (const auto& [key, button] : before) {
        SButtonSettings& kept = settings[key];
        kept.type = button->GetType();
        kept.parameters = button->Parameters;
        kept.autoAction = button->AutoActionFlag;
        for (size_t s = 0; s < 3; ++s) kept.sounds[s] = button->States[s].SoundId;
        const auto imported = menu.ImportedNeighbours.find({key.page, button->GetId()});
        for (size_t d = 0; d < 4; ++d) {
            const CBdButton* target = button->Neighbors.Buttons[d].Ptr;
            const int id = target ? target->GetId() : -1;
            // A link equal to the imported one is not recorded, so the new import's link for that
            // direction stands.
            if (imported != menu.ImportedNeighbours.end() && imported->second[d] == id)
                continue;
            kept.neighbours[d] = target && keyOf.count(target)
                                     ? std::optional<SButtonKey>(keyOf[target])
                                     : std::nullopt;
        }
    }
    // The settings gathered above are discarded on failure; ImportMenuPsd decides whether the menu
    // was left unchanged or emptied.
    if (!ImportMenuPsd(menu, psdPath))
        return false;
    const auto after = ButtonsByKey(menu);
    for (const auto& [key, kept] : settings) {
        const auto found = after.find(key);
        if (found == after.end()) {
            notKept.push_back(
                "page " + std::to_string(key.page) + ", button \"" + key.name + "\"" +
                (key.occurrence ? " (" + std::to_string(key.occurrence + 1) + ")" : std::string()));
            continue;
        }
        CBdButton& button = *found->second;
        button.SetType(kept.type);
        button.Parameters = kept.parameters;
        button.AutoActionFlag = kept.autoAction;
        for (size_t s = 0; s < 3; ++s) button.States[s].SoundId = kept.sounds[s];
        for (size_t d = 0; d < 4; ++d) {
            if (!kept.neighbours[d])
                continue;
            // A recorded target that the new import lacks clears the link, just as an override of
            // nullopt does.
            const auto target =
                *kept.neighbours[d] ? after.find(**kept.neighbours[d]) : after.end();
            button.Neighbors.Buttons[d].Set(target != after.end() ? target->second : nullptr);
        }
    }
    return true;
}

// The source disc is opened before anything else, since episodes, menus and buttons are loaded
// into the opened project. A false result can leave the project partly loaded.
bool LoadProjectJson(const Json& document, const std::string& folder, CVxObject& project) {
    // Compared, not converted: a version of another type is no version of ours.
    if (!document.is_object() || !document.contains("version") ||
        document["version"] != kProjectFileVersion) {
        ShowMessage("This is no Vexilla project file of version " +
                    std::to_string(kProjectFileVersion) + ". ");
        return false;
    }
    if (!document.contains("source") || !document["source"].is_string()) {
        ShowMessage("The project file names no source BDMV folder. ");
        return false;
    }
    if (!project.Open(Absolute(folder, document["source"].get<std::string>())))
        return false;
    Problems problems;
    try {
        // Everything inside the try stops at the first Json exception or range error; problems
        // gathered up to that point are kept and shown with it.
        project.MainPlaylist = WholeNumber(document, "main_playlist", -1, -1, 99999);
        project.CopyStreamsAsTheyAre = document.value("copy_streams_as_they_are", false);
        // Episodes come before the menus because button entries find episodes by name.
        for (const Json& e : document.value("episodes", Json::array())) {
            CTitleStoryObject* episode = project.NewEpisode();
            if (e.contains("name"))
                episode->SetName(e["name"].get<std::string>());
            LoadStory(e, folder, episode->GetName(), *episode, problems);
        }
        if (document.contains("logo"))
            LoadStory(document["logo"], folder, "Logo", project.Logo, problems);
        if (document.contains("top_menu"))
            LoadMenu(document["top_menu"], folder, *project.TopMenu, project, problems);
        if (document.contains("popup_menu"))
            LoadMenu(document["popup_menu"], folder, *project.PopupMenu, project, problems);
    } catch (const Json::exception& error) {
        problems.Add(std::string("the file does not have the project's form: ") + error.what());
    } catch (const FieldRangeError& error) {
        problems.Add(error.what());
    }
    if (problems.items.empty())
        return true;
    std::string text = "The project does not match its files:";
    for (const std::string& item : problems.items) text += "\n  " + item;
    ShowMessage(text);
    return false;
}

// Rewrites, in the document only, names of files that do not exist, and returns how many names
// were rewritten. A name that occurs in two places counts twice but is asked for once. The
// pointers collected stay valid because the document's structure is not changed after they are
// taken.
int RelinkMissingFiles(Json& document, const std::string& folder, const FindMovedFile& find) {
    // Every place a file is named: "psd" of a menu, "files" and the tracks' "file" of a story.
    std::vector<Json*> names;
    auto story = [&names](Json& j) {
        if (!j.is_object())
            return;
        if (j.contains("files") && j["files"].is_array())
            for (Json& file : j["files"]) names.push_back(&file);
        if (j.contains("tracks") && j["tracks"].is_array())
            for (Json& track : j["tracks"])
                if (track.is_object() && track.contains("file"))
                    names.push_back(&track["file"]);
    };
    if (!document.is_object())
        return 0;
    for (const char* key : {"top_menu", "popup_menu"})
        if (document.contains(key) && document[key].is_object()) {
            Json& menu = document[key];
            if (menu.contains("psd"))
                names.push_back(&menu["psd"]);
            if (menu.contains("background"))
                story(menu["background"]);
        }
    if (document.contains("logo"))
        story(document["logo"]);
    if (document.contains("episodes") && document["episodes"].is_array())
        for (Json& episode : document["episodes"]) story(episode);

    // Old folder -> new folder, as the author's answers show them; a name missing twice (a
    // story's file and its tracks) is asked for once.
    std::vector<std::pair<fs::path, fs::path>> moves;
    std::map<std::string, std::string> found;
    std::set<std::string> given;
    bool gaveUp = false;  // the author found one file not: nothing more is asked
    int moved = 0;
    for (Json* name : names) {
        if (!name->is_string())
            continue;
        const std::string old = Absolute(folder, name->get<std::string>());
        if (FileExists(old))
            continue;
        std::string now;
        if (const auto known = found.find(old); known != found.end()) {
            now = known->second;
        } else if (given.count(old) == 0) {
            const fs::path oldPath(old);
            for (const auto& [from, to] : moves)
                if (oldPath.parent_path() == from &&
                    FileExists((to / oldPath.filename()).string())) {
                    now = (to / oldPath.filename()).string();
                    break;
                }
            // An empty answer, or one naming no existing file, stops all further questions; names
            // left unchanged are then reported by the load as files that cannot be added.
            if (now.empty() && find && !gaveUp) {
                now = find(old);
                if (!now.empty() && FileExists(now))
                    moves.emplace_back(oldPath.parent_path(), fs::path(now).parent_path());
                else
                    now.clear();
                gaveUp = now.empty();
            }
            // Names without an answer are remembered so that a second mention neither searches nor
            // asks again.
            if (now.empty())
                given.insert(old);
            else
                found[old] = now;
        }
        // The replacement is written as the absolute path found, not relative to the folder.
        if (!now.empty()) {
            *name = now;
            ++moved;
        }
    }
    return moved;
}

bool LoadProjectFile(const std::string& path, CVxObject& project) {
    // Loads without relinking and without reporting a count.
    return LoadProjectFile(path, project, {}, nullptr);
}

bool LoadProjectFile(const std::string& path, CVxObject& project, const FindMovedFile& find,
                     int* moved) {
    Json document;
    std::string why;
    switch (ReadJsonFile(path, document, &why)) {
        case JsonFileRead::unreadable:
            return false;
        case JsonFileRead::notJson:
            ShowMessage(path + ":\nThe file is not JSON: " + why);
            return false;
        case JsonFileRead::ok:
            break;
    }
    // Relative names resolve against the project file's own folder, not the working directory.
    const std::string folder = fs::absolute(path).parent_path().string();
    // Relinking only changes the document in memory; the file on disk keeps the old names until it
    // is saved.
    const int relinked = find ? RelinkMissingFiles(document, folder, find) : 0;
    if (moved != nullptr)
        *moved = relinked;
    return LoadProjectJson(document, folder, project);
}

Json ProjectToJson(const CVxObject& project, const std::string& folder) {
    Json j;
    j["version"] = kProjectFileVersion;
    // The image path is named when the project was opened from one, otherwise the BDMV folder.
    j["source"] =
        Relative(folder, project.ImagePath.empty() ? project.BdmvPath : project.ImagePath);
    j["main_playlist"] = project.MainPlaylist;
    j["copy_streams_as_they_are"] = project.CopyStreamsAsTheyAre;
    // The logo is always written, even when empty, while each menu is written only when the
    // project has it.
    j["logo"] = StoryToJson(project.Logo, folder);
    if (project.TopMenu)
        j["top_menu"] = MenuToJson(*project.TopMenu, project, folder);
    if (project.PopupMenu)
        j["popup_menu"] = MenuToJson(*project.PopupMenu, project, folder);
    Json episodes = Json::array();
    for (const CTitleStoryObject* episode : project.Episodes.Children()) {
        Json e = StoryToJson(*episode, folder);
        e["name"] = episode->GetName();
        episodes.push_back(std::move(e));
    }
    j["episodes"] = std::move(episodes);
    return j;
}

bool SaveProjectFile(const std::string& path, const CVxObject& project) {
    const std::string folder = fs::absolute(path).parent_path().string();
    // Two-space indentation with a final newline; paths are made relative to the folder the file
    // is saved to, which may differ from the one it was loaded from.
    const std::string text = ProjectToJson(project, folder).dump(2) + "\n";
    return WriteImageSafely(path, std::vector<uint8_t>(text.begin(), text.end()));
}

}  // namespace vx
