#pragma once
// The project's two menus. Each is an interactive-graphics object whose content comes from a
// layered PSD, plus what turns it into disc content: a language, menu-wide button sounds, a
// background video (the top menu) and the numbers of the clip and playlist it becomes.
//
// Built, a menu gets its button programs generated from the buttons' types, is encoded into a
// graphics stream file, multiplexed into a clip of its own (the IG stream on PID 0x1400) and
// attached to a playlist as an interactive-graphics sub path: for the top menu a playlist of
// its background video, for the popup menu a copy of the main film's playlist.
//
// The button programs and the first-play program of the build share three general-purpose
// registers: 2010 chooses the new version (1) or the disc's own first-play program (0); 2011
// and 2012 carry the primary audio and subtitle stream numbers.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bdmv/mpls.h"
#include "foundation/messages.h"
#include "graphics/ig_encode.h"
#include "graphics/ig_model.h"
#include "project/story.h"

namespace vx {

// The sound id a button state stores for a sound number: 255 (no sound) for -1 and for numbers
// past the last id.
uint8_t SoundId(int sound);

// Button types and the names the property grid shows for them.
enum ButtonType : uint8_t {
    buttonImageOnly = 0,
    buttonNewVersion = 1,
    buttonOriginalVersion = 2,
    buttonTopMenu = 3,
    buttonPopupMenuOff = 4,
    buttonEpisode = 5,
    buttonPage = 6,
    buttonAudio = 7,
    buttonSubtitle = 8,
};
const char* ButtonTypeName(uint8_t type);

inline constexpr int kMenuGraphicsPid = 0x1400;
inline constexpr int kVersionRegister = 2010;
inline constexpr int kSubtitleStreamRegister = 2012;

class CMenuIgObject : public CIgObject {
    VX_DYNAMIC(CMenuIgObject, CIgObject)

public:
    static constexpr int kDefaultLanguage = 125;  // "eng"

    bool Popup = true;
    int Language = kDefaultLanguage;
    int SelectedSound = -1;
    int ActivatedSound = -1;
    // The clip carrying the menu's stream; -1 until the build assigns one (an empty menu gets
    // none).
    int GraphicsClipNumber = -1;
    // Presentation start and end of the built menu clip, 90 kHz.
    int64_t ClipStartTime = 0;
    int64_t ClipEndTime = 0;

    // Passes an empty menu; otherwise the menu must hold one epoch with one display set. The
    // message names the menu (prefix joined in front of its name when given).
    virtual bool CheckMenu(const std::string& prefix = {}) const;
    // Rewrites every button's commands from its type; nothing to do here.
    virtual bool GenerateCommands() { return true; }

    // Writes the sound number (-1: none) into the selected (which 0) or activated (which 1)
    // state of every button.
    void SetButtonSounds(int which, int sound);
    // 0 always on, 1 pop-up (closing after seconds without a key).
    void SetInterfaceModel(int model, double seconds);
    // The menu's one display set, or null when it has not exactly one epoch with one.
    CDisplaySet* OnlyDisplaySet() const;

    // Generates the commands, encodes the menu into "<destination><name>.ig" (removed again on
    // every path, with its stream information file) and multiplexes it into STREAM and CLIPINF
    // under the graphics clip number, with the BACKUP copy of the clip information.
    bool BuildMenuClip(const std::string& destination, bool renumber,
                       const ProgressCallback& progress = {});
};

class CVxIgObject : public CMenuIgObject {
    VX_DYNAMIC(CVxIgObject, CMenuIgObject)

public:
    CVxIgObject();

    int PlaylistNumber = -1;
    bool UsesBackgroundStory = false;
    CStoryObject Background;
    // The layered PSD the menu was imported from, and the neighbours (up, down, left, right
    // button ids; -1 none) the import computed for each button by page index and button id.
    std::string PsdPath;
    std::map<std::pair<int, int>, std::array<int32_t, 4>> ImportedNeighbours;
    // How states of several pictures play; applied to the pages when the menu is encoded.
    SButtonAnimation Animation;
    // What the last PSD import could not show as the author sees it (BuildMenuFromPsd).
    std::vector<std::string> ImportWarnings;
    // The name each button was given when it was made (imported from the PSD or added with a
    // new group), by page index and button id, and how many button overlap groups each page had
    // after the import: groups beyond those the user added.
    std::map<std::pair<int, int>, std::string> OriginalNames;
    std::vector<int> ImportedBogCounts;
    // The title number of an episode by its id (-1 when there is none); Episode buttons hold
    // the id of the episode they lead to in their first parameter.
    std::function<int(int32_t episodeId)> EpisodeTitle;

    // Adds a button overlap group holding one new button to a page of the menu's display set;
    // null when the menu has no such page.
    CBog* AddBog(int pageIndex);
    // Remembers what the import made (after a PSD was imported or the menu emptied): the
    // buttons' names and neighbours and the pages' group counts.
    void RememberImport();

    bool CheckMenu(const std::string& prefix = {}) const override;
    bool GenerateCommands() override;
    // Builds the menu clip (unless the menu is empty), the background story (top menu) and the
    // menu's playlist: the background's play item, or a copy of mainPlaylist for the popup.
    bool BuildMenu(const std::string& destination, const MPLS* mainPlaylist,
                   const ProgressCallback& progress = {});
};

// Attaches the menu clip to a playlist: earlier IG sub paths are removed (the references to
// the others follow their new places), a new IG sub path plays the clip from start to end
// (90 kHz), and every play item gets one IG stream entry for it with the menu's language.
void AddMenuSubPath(MPLS& playlist, const CMenuIgObject& menu, int64_t start, int64_t end);

}  // namespace vx
