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
// The button programs and the disc program of the build share three general-purpose registers
// (2010, 2011 and 2012 unless the source disc's own programs use them): the version the viewer
// chose, and the primary audio and subtitle stream numbers (each 0 until a button chooses one,
// so that the player's own choice stands).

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
    buttonTitle = 9,     // plays a title of the source disc from its start
    buttonChapter = 10,  // plays a title of the source disc from one of its marks
    buttonLastType = buttonChapter,
};
const char* ButtonTypeName(uint8_t type);
// Title and Chapter buttons name the title by its playlist number in the first parameter;
// a Chapter button's second parameter is the mark, an index into that playlist's marks.
inline constexpr size_t kPlaylistParameter = 0;
inline constexpr size_t kMarkParameter = 1;
// Where a value is set, added to the messages about it: the project file's key and the desktop
// application's property ("\nSet it in the project file's <key>, or in the property <property>
// of the desktop application.").
std::string WhereToSet(const std::string& key, const std::string& property);
// That for the top menu's background video.
std::string BackgroundWhere();

inline constexpr int kMenuGraphicsPid = 0x1400;

// The general-purpose registers through which the buttons and the disc program talk.
struct SMenuRegisters {
    int Version = 2010;   // one of the version values below
    int Audio = 2011;     // primary audio stream number; 0 until an Audio button chooses one
    int Subtitle = 2012;  // subtitle stream number; 0 until chosen, kSubtitlesOff for "off"
    int Passes = 2013;    // passes of the top menu's background (with a time-out only)
    // The playlist and mark a Title or Chapter button chose (only when the menus have one).
    int Playlist = 2014;
    int Mark = 2015;
};
// Values of the version register: the disc's own program (0), the new version (1), a menu that
// waits for the viewer's choice (2), the way back into the first-play object to run the
// disc's own program (3), and a title of the source disc the viewer chose (4), whose playlist
// and mark are in their registers.
inline constexpr int kVersionOriginal = 0;
inline constexpr int kVersionNew = 1;
inline constexpr int kVersionNotChosen = 2;
inline constexpr int kVersionLeaving = 3;
inline constexpr int kVersionTitle = 4;
// The subtitle register's value, and a Subtitle button's parameter, for "subtitles off".
inline constexpr int kSubtitlesOff = 4095;
inline constexpr int kSubtitleOffParameter = -1;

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
    // The disc is an Ultra HD disc: the menu's clip and playlist carry version "0300".
    bool UltraHd = false;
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
    // The name each page and each button overlap group (by page and group index) was made with.
    std::map<int, std::string> OriginalPageNames;
    std::map<std::pair<int, int>, std::string> OriginalGroupNames;
    // The registers the button programs use.
    SMenuRegisters Registers;
    // What the top menu does when its background video ends before the viewer chose: play it
    // again (the default) or hold its last frame; and, when LeaveAfterSeconds is above 0, run
    // the disc's own program once that long has gone by without a choice.
    bool HoldLastFrame = false;
    int LeaveAfterSeconds = 0;
    // The passes of the background the disc program waits for (0: for good); set by BuildMenu.
    int BackgroundPasses = 0;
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

private:
    // Makes the background's play item hold its last frame when asked, and works out the
    // passes of the time-out.
    void WaitForTheViewer(PLAY_ITEM& item);
};

// Attaches the menu clip to a playlist: earlier IG sub paths are removed (the references to
// the others follow their new places), a new IG sub path plays the clip from start to end
// (90 kHz), and every play item gets one IG stream entry for it with the menu's language.
void AddMenuSubPath(MPLS& playlist, const CMenuIgObject& menu, int64_t start, int64_t end);

}  // namespace vx
