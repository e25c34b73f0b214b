/*
 * Turns an opened source disc into a project and builds the project onto it. Open reads the record
 * an earlier build left, loads the disc through CBDDisc (with the kept index and movie objects put
 * back and the built playlists left out) and makes the two menus. Validate checks menus, episodes,
 * buttons and sounds and shows one message at the first problem. Build then runs inside a
 * CDiscTransaction: it frees the earlier build's numbers, assigns new clip and playlist numbers,
 * writes menus, logo, episodes, index.bdmv and MovieObject.bdmv into the work copy, and commits it
 * with a fresh build record. Warnings collects non-fatal notes, without duplicates, across these
 * calls.
 */
#include "project/project.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ostream>

#include "bdmv/nav_command.h"
#include "foundation/file.h"
#include "foundation/paths.h"
#include "project/disc_transaction.h"
#include "project/safe_files.h"

namespace vx {

namespace {

// Wraps a name in double quotes for messages, with no escaping of quotes inside it.
std::string Quoted(const std::string& text) {
    return "\"" + text + "\"";
}

// The value of a five-digit file title ("00012.m2ts" -> 12), or -1.
int NumberOfFile(const std::string& name) {
    // Exactly five digits, a dot and a four-letter extension: "00003.clpi.a1B2c3", a file being
    // written under a temporary name, takes no number.
    if (name.size() != 10 || name[5] != '.')
        return -1;
    // Only the length and the dot are tested; the first five characters must then all be digits.
    // Trace "00012.m2ts": ten characters, '.' at index 5, the digits 0,0,0,1,2 give 12.
    // "00003.clpi.a1B2c3" is longer than ten, so it gives -1.
    int value = 0;
    for (int i = 0; i < 5; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(name[size_t(i)])))
            return -1;
        value = value * 10 + (name[size_t(i)] - '0');
    }
    return value;
}

// The numbers of the five-digit files of one folder of a BDMV folder (sub, e.g. "STREAM"),
// but for the files named in replaced (relative to the BDMV folder).
void AddNumbers(const std::string& bdmv, const std::string& sub, std::set<int>& into,
                const std::set<std::string>& replaced) {
    // bdmv must end with a separator, since sub is appended directly. A file listed in replaced as
    // "sub/name" adds no number, so a file of an earlier build frees its number here. It can still
    // be taken through another folder, e.g. CLIPINF when only the STREAM file is replaced.
    for (const FolderEntry& entry : EnumerateFolder(bdmv + sub + "/*"))
        if (!entry.isFolder && replaced.count(sub + "/" + entry.name) == 0)
            if (int number = NumberOfFile(entry.name); number >= 0)
                into.insert(number);
}

std::string SizeText(int width, int height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

// The menu's size against the video it plays over: false with a message naming both.
bool SameSize(const CVxIgObject& menu, int width, int height, const char* what) {
    const SVideoDescriptor& video = menu.VideoDescriptor;
    int planeWidth = 0, planeHeight = 0;
    // The menu must match the graphics plane of the video, which GraphicsPlaneSize derives and
    // which can be half the video's size. A menu without buttons, or a video width of 0 (size
    // unknown), always passes.
    GraphicsPlaneSize(width, height, planeWidth, planeHeight);
    if (menu.HasNoButtons() || width == 0 ||
        (video.Width == planeWidth && video.Height == planeHeight))
        return true;
    // The plane size is named only when it differs from the video size, so the user sees which
    // size the menu needs.
    ShowMessage(Quoted(menu.GetName()) + " is " + SizeText(video.Width, video.Height) + " but " +
                what + " is " + SizeText(width, height) +
                (HasHalfSizeGraphicsPlane(width, height)
                     ? ", whose menus are " + SizeText(planeWidth, planeHeight)
                     : "") +
                "! ");
    return false;
}

}  // namespace

void STakenNumbers::AddFolder(const std::string& bdmv, const std::set<std::string>& replaced) {
    // A clip number counts as taken if any of STREAM, CLIPINF or BACKUP/CLIPINF holds a file with
    // it. A playlist number counts as taken if PLAYLIST or BACKUP/PLAYLIST does.
    const std::string base = WithTrailingSeparator(bdmv);
    const std::string backup = std::string("BACKUP/");
    AddNumbers(base, bdmv_names::kStream, Clips, replaced);
    AddNumbers(base, bdmv_names::kClipInf, Clips, replaced);
    AddNumbers(base, backup + bdmv_names::kClipInf, Clips, replaced);
    AddNumbers(base, bdmv_names::kPlaylist, Playlists, replaced);
    AddNumbers(base, backup + bdmv_names::kPlaylist, Playlists, replaced);
}

CVxObject::CVxObject() {
    Logo.SetName("Logo");
    Episodes.SetName("New Episodes");
}

CVxObject::~CVxObject() {
    // Qualified so that this class's Clear runs from the destructor, releasing menus and episodes
    // before the base disc is cleared.
    CVxObject::Clear();
}

bool CVxObject::Open(const std::string& path) {
    // Cleared first, so a failed open leaves no menus behind and Validate reports that no source
    // is open. The build record is read before CBDDisc::Open because LoadIndex, LoadMovieObjects
    // and LoadPlaylists below consult sourceRecord_.
    Clear();
    std::string bdmv, ignored;
    if (!SourceFolderFor(path, bdmv) || !ReadBuildRecord(bdmv, sourceRecord_, &ignored) ||
        !CBDDisc::Open(bdmv))
        return false;
    // The record's ignored text becomes a source warning, and Validate restores this list each
    // time it runs.
    sourceWarnings_.clear();
    if (!ignored.empty())
        sourceWarnings_.push_back(ignored);
    Warnings = sourceWarnings_;
    SourcePlaylists.clear();
    SourceClips.clear();
    // The disc's own playlist and clip ids as opened, after the built playlists were detached.
    // Build counts them as taken numbers.
    for (const CMplsObject* playlist : Playlists->Children())
        SourcePlaylists.push_back(playlist->GetId());
    for (const CClpiObject* clip : Clips->Children()) SourceClips.push_back(clip->GetId());

    // Menus map an episode id to its title number through this lambda, -1 when no episode has the
    // id. Because it captures this, it sees episodes added after Open.
    auto episodeTitle = [this](int32_t id) {
        const CTitleStoryObject* episode = FindEpisode(id);
        return episode ? episode->TitleNumber : -1;
    };
    // The top menu plays over its background video; the popup menu over the main film.
    auto makeMenu = [&](const char* name, bool popup) {
        auto menu = std::make_unique<CVxIgObject>();
        menu->SetName(name);
        menu->Popup = popup;
        menu->UsesBackgroundStory = !popup;
        menu->EpisodeTitle = episodeTitle;
        menu->SetParent(this);
        return menu;
    };
    // The top menu takes its background story. The popup menu does not, so MenuExists always holds
    // for the popup.
    TopMenu = makeMenu("Top Menu", false);
    PopupMenu = makeMenu("Popup Menu", true);
    // What is made for an Ultra HD disc is an Ultra HD disc's: video files keep their HEVC.
    const bool ultraHd = Index && IsUltraHdIndex(*Index);
    TopMenu->UltraHd = PopupMenu->UltraHd = ultraHd;
    TopMenu->Background.UltraHd = Logo.UltraHd = ultraHd;
    return true;
}

namespace {

// Puts the disc's own record, as an earlier build kept it, in place of the one read from the
// disc folder.
template <class Record, class Object>
bool ReplaceWithKept(std::unique_ptr<Object>& object, const std::vector<uint8_t>& kept) {
    // With nothing kept, the object read from the disc stays. Otherwise the kept bytes are parsed
    // into a fresh object carrying the same name and SourcePath. On a parse failure the object
    // read from the disc is left in place and false is returned with a message.
    if (kept.empty() || !object)
        return true;
    auto original = std::make_unique<Object>();
    original->SetName(object->GetName());
    original->SourcePath = object->SourcePath;
    // Record is named explicitly as the template argument, so the parse runs on that record type
    // within Object.
    if (original->Record::Parse(kept.data(), kept.size()) <= 0) {
        ShowMessage(object->SourcePath +
                    ":\nThe copy an earlier build kept of this file does "
                    "not read. ");
        return false;
    }
    object = std::move(original);
    return true;
}

}  // namespace

bool CVxObject::LoadIndex(const std::string& bdmvPath) {
    // The base load must succeed first, because ReplaceWithKept keeps the loaded object's name and
    // path.
    return CBDDisc::LoadIndex(bdmvPath) && ReplaceWithKept<INDEX_BDMV>(Index, sourceRecord_.Index);
}

bool CVxObject::LoadMovieObjects(const std::string& bdmvPath) {
    return CBDDisc::LoadMovieObjects(bdmvPath) &&
           ReplaceWithKept<MOVIE_OBJECT_BDMV>(MovieObjects, sourceRecord_.MovieObjects);
}

bool CVxObject::LoadPlaylists(const std::string& bdmvPath) {
    if (!CBDDisc::LoadPlaylists(bdmvPath))
        return false;
    // Walked from the end, so that Detach(i) shifts only entries already visited. A playlist whose
    // path, made under "/" with the slash then dropped, appears in the record's Files was written
    // by an earlier build and is not one of the disc's own.
    for (int i = Playlists->GetCount() - 1; i >= 0; --i) {
        std::string path;
        if (PlaylistPath("/", Playlists->GetAt(i)->GetId(), false, path) &&
            sourceRecord_.Files.count(path.substr(1)))
            Playlists->Detach(i);
    }
    return true;
}

void CVxObject::Clear() {
    // The menus and episodes are released before the base disc they point into is cleared.
    TopMenu.reset();
    PopupMenu.reset();
    Episodes.RemoveAll();
    CBDDisc::Clear();
}

CTitleStoryObject* CVxObject::NewEpisode() {
    auto episode = std::make_unique<CTitleStoryObject>();
    // An episode is Ultra HD when the disc's index is. Its id is the next value of nextEpisodeId_,
    // and its default name comes from the current episode count.
    episode->UltraHd = Index && IsUltraHdIndex(*Index);
    NameChild(*episode, "Episode", Episodes.GetCount());
    episode->SetId(nextEpisodeId_++);
    return Episodes.Add(std::move(episode));
}

// Surrounding whitespace is trimmed, e.g. "  Intro \n" gives first 2 and last 6, so the name is
// substr(2, 5) = "Intro". An all-blank name is refused. An episode may not take another episode's
// name, because buttons and the project file find episodes by name.
bool CVxObject::Rename(CNamedObject& object, const std::string& typed) {
    const char* const spaces = " \t\r\n\f\v";
    const size_t first = typed.find_first_not_of(spaces);
    if (first == std::string::npos)
        return false;
    const std::string name = typed.substr(first, typed.find_last_not_of(spaces) - first + 1);
    if (dynamic_cast<CTitleStoryObject*>(&object) != nullptr)
        for (const CTitleStoryObject* other : Episodes.Children())
            if (other != &object && other->GetName() == name)
                return false;
    object.SetName(name);
    return true;
}

// Linear search over the episodes, returning nullptr when no episode has the id.
CTitleStoryObject* CVxObject::FindEpisode(int32_t id) const {
    for (CTitleStoryObject* episode : Episodes.Children())
        if (episode->GetId() == id)
            return episode;
    return nullptr;
}

// A menu without a background story always exists. The top menu exists only when at least one
// background track is ticked.
bool CVxObject::MenuExists(const CVxIgObject& menu) const {
    if (!menu.UsesBackgroundStory)
        return true;
    for (const SStoryTrack& track : menu.Background.TrackList)
        if (track.Checked)
            return true;
    return false;
}

CMplsObject* CVxObject::FindMainPlaylist() const {
    // A MainPlaylist of -1 or below means unset and gives nullptr, as does a number the disc
    // lacks.
    return Playlists && MainPlaylist >= 0 ? Playlists->FindPlaylist(MainPlaylist) : nullptr;
}

namespace {

std::string MenuKey(const CVxIgObject& menu) {
    // The project file's key for the menu, used in WhereToSet hints.
    return menu.Popup ? "popup_menu" : "top_menu";
}

// A button's place: its menu, page and name, and the project file's entry for it.
struct SButtonPlace {
    const CVxIgObject& menu;
    int pageIndex;
    const CPage& page;
    const CBdButton& button;

    // For messages, e.g. "Top Menu", page 0 "Main", button "Play" (id 2).
    std::string Text() const {
        return Quoted(menu.GetName()) + ", page " + std::to_string(pageIndex) + " " +
               Quoted(page.GetName()) + ", button " + Quoted(button.GetName()) + " (id " +
               std::to_string(button.GetId()) + ")";
    }
    // For example, page 1, id 3, field "parameter" on the popup menu gives popup_menu button
    // {"page": 1, "id": 3} "parameter".
    std::string Key(const std::string& field) const {
        return MenuKey(menu) + " button {\"page\": " + std::to_string(pageIndex) +
               ", \"id\": " + std::to_string(button.GetId()) + "} \"" + field + "\"";
    }
};

template <class Visit>
void ForEachButton(const CVxIgObject& menu, Visit visit) {
    // Only a menu with a single display set is walked, and a menu without one visits nothing. The
    // page index passed on is the page's position in that display set.
    const CDisplaySet* set = menu.OnlyDisplaySet();
    if (set == nullptr)
        return;
    for (int p = 0; p < set->GetCount(); ++p) {
        const CPage& page = *set->GetAt(p);
        for (const CBog* bog : page.Children())
            for (const CBdButton* button : bog->Children())
                visit(SButtonPlace{menu, p, page, *button});
    }
}

// Whether a button of the menus plays a title of the source disc.
bool PlaysSourceTitles(const CVxIgObject& top, const CVxIgObject& popup) {
    // Used both to choose registers and to tell the disc program whether it plays source titles,
    // so the two always agree.
    bool found = false;
    for (const CVxIgObject* menu : {&top, &popup})
        ForEachButton(*menu, [&](const SButtonPlace& at) {
            found =
                found || at.button.GetType() == buttonTitle || at.button.GetType() == buttonChapter;
        });
    return found;
}

}  // namespace

// Each check stops at the first failure with one message and false. The order is: a disc is open,
// the main playlist is set, each menu's own checks, episodes, the title count, menus that exist
// and have buttons, display sets, the main playlist's primary video, sizes, buttons and sounds.
bool CVxObject::Validate() const {
    // What opening the source found stays said.
    Warnings = sourceWarnings_;
    if (!TopMenu || !PopupMenu) {
        ShowMessage("No source disc is open. ");
        return false;
    }
    const std::string mainWhere = WhereToSet("\"main_playlist\"", "\"Main Mpls\" of the disc");
    // Only a popup menu with buttons needs the main playlist, since it plays over the main film.
    if (!PopupMenu->HasNoButtons() && MainPlaylist == -1) {
        ShowMessage("Please set MPLS ID of the title! " + mainWhere);
        return false;
    }
    if (!TopMenu->CheckMenu() || !PopupMenu->CheckMenu())
        return false;
    std::set<std::string> episodeNames;
    for (const CTitleStoryObject* episode : Episodes.Children()) {
        // Buttons and the project file name an episode by its name.
        if (!episodeNames.insert(episode->GetName()).second) {
            ShowMessage("Two episodes are named " + Quoted(episode->GetName()) +
                        ": give each a name of its own. ");
            return false;
        }
        if (!episode->CheckTracks())
            return false;
    }
    // Episodes become titles after the disc's own, so their sum must stay within the index's title
    // limit.
    if (const int titles = Index ? Index->Titles.GetCount() : 0;
        titles + Episodes.GetCount() > INDEX_BDMV::kMaxTitles) {
        ShowMessage("The disc has " + std::to_string(titles) + " titles and the project adds " +
                    std::to_string(Episodes.GetCount()) + " episodes, but a disc holds at most " +
                    std::to_string(INDEX_BDMV::kMaxTitles) + " titles. ");
        return false;
    }

    // What the build would otherwise stop at without a word.
    if (!MenuExists(*TopMenu)) {
        // A top menu with no ticked background track would make the build stop without a message,
        // so it is caught here.
        ShowMessage("Please set m2ts for " + TopMenu->GetName() + "! " + BackgroundWhere());
        return false;
    }
    if (TopMenu->HasNoButtons()) {
        ShowMessage(Quoted(TopMenu->GetName()) +
                    " plays its background video but has no button, so the film with the "
                    "popup menu can't be reached: load a PSD into it. " +
                    WhereToSet("top_menu \"psd\"", "Load PSD... of the top menu"));
        return false;
    }
    if (PopupMenu->HasNoButtons()) {
        ShowMessage(Quoted(PopupMenu->GetName()) + " has no button: load a PSD into it! " +
                    WhereToSet("popup_menu \"psd\"", "Load PSD... of the popup menu"));
        return false;
    }
    for (const CVxIgObject* menu : {TopMenu.get(), PopupMenu.get()}) {
        if (!menu->HasNoButtons() && menu->OnlyDisplaySet() == nullptr) {
            ShowMessage(Quoted(menu->GetName()) + " has no display set! ");
            return false;
        }
    }
    const CMplsObject* main = FindMainPlaylist();
    if (main == nullptr || main->PlayItems.GetCount() == 0) {
        ShowMessage("The main playlist " + std::to_string(MainPlaylist) +
                    " is not a playlist of the source disc! " + mainWhere);
        return false;
    }
    // The film's video is the stream with the primary video PID in the clip of the main playlist's
    // first play item. If several match, the last one wins.
    const CClpiObject* clip =
        FindCurrentClip(ClipNumberFromName(main->PlayItems.GetAt(0)->ClipInformationFileName));
    const STREAM_INFO* video = nullptr;
    if (clip)
        for (const STREAM_INFO* stream : clip->ProgramInfo.Streams.Records())
            if (stream->StreamPID == CClpiObject::kPrimaryVideoPid)
                video = stream;
    if (video == nullptr) {
        ShowMessage("The main playlist " + std::to_string(MainPlaylist) +
                    " plays no primary video stream (PID 0x1011)! " + mainWhere);
        return false;
    }
    SVideoFormat background;
    // The background's size is checked only when its first video format is known.
    if (TopMenu->Background.FirstVideoFormat(background) &&
        !SameSize(*TopMenu, background.Width, background.Height, "its background video"))
        return false;
    int width = 0, height = 0;
    // VideoFormatSize turns the clip's format code into pixels. A size left at 0 makes SameSize
    // pass.
    VideoFormatSize(video->VideoFormat, width, height);
    if (!SameSize(*PopupMenu, width, height, "the main film"))
        return false;
    return ValidateButtons(*main) && ValidateSounds();
}

// Every button of both menus is visited, but only the first problem found is kept and shown.
// Episode ids are collected along the way, even from buttons after a problem, for the
// unreached-episode warnings below.
bool CVxObject::ValidateButtons(const CMplsObject& main) const {
    const StnTable& streams = main.PlayItems.GetAt(0)->Stn;
    const int audioCount = streams.PrimaryAudio.GetCount(), pgCount = streams.PG.GetCount();
    std::string problem;
    std::set<int32_t> reached;
    for (const CVxIgObject* menu : {TopMenu.get(), PopupMenu.get()}) {
        const int pages = menu->OnlyDisplaySet() ? menu->OnlyDisplaySet()->GetCount() : 0;
        ForEachButton(*menu, [&](const SButtonPlace& at) {
            // Parameters[0] holds an episode id, a page, an audio stream or a subtitle stream,
            // according to the button's type.
            const int parameter = at.button.Parameters[0];
            const std::string parameterWhere =
                WhereToSet(at.Key("parameter"), "\"Parameter\" of the button");
            std::string text;
            switch (at.button.GetType()) {
                case buttonEpisode:
                    if (FindEpisode(parameter) == nullptr)
                        text = Quoted(at.button.GetName()) + " hasn't no link object! " +
                               "\nThe button is " + at.Text() + "." +
                               WhereToSet(at.Key("episode"), "\"Parameter\" of the button");
                    // The id counts as reached even when no episode has it, because the message
                    // above already stops validation.
                    reached.insert(parameter);
                    break;
                case buttonPage:
                    // Pages are numbered from 0, so with 3 pages only 0 to 2 pass.
                    if (parameter < 0 || parameter >= pages)
                        text = at.Text() + " shows page " + std::to_string(parameter) +
                               ", but the menu has " + std::to_string(pages) +
                               " page(s), numbered from 0. " + parameterWhere;
                    break;
                case buttonAudio:
                    if (parameter < 0 || parameter >= audioCount)
                        text = at.Text() + " chooses audio stream " + std::to_string(parameter) +
                               ", but the main playlist " + std::to_string(MainPlaylist) + " has " +
                               std::to_string(audioCount) + " audio stream(s), numbered from 0. " +
                               parameterWhere;
                    break;
                case buttonSubtitle:
                    // kSubtitleOffParameter passes on its own; any other value must be a subtitle
                    // stream of the main playlist's first play item.
                    if (parameter != kSubtitleOffParameter &&
                        (parameter < 0 || parameter >= pgCount))
                        text = at.Text() + " chooses subtitle stream " + std::to_string(parameter) +
                               ", but the main playlist " + std::to_string(MainPlaylist) + " has " +
                               std::to_string(pgCount) +
                               " subtitle stream(s), numbered from 0 (\"off\" turns them off). " +
                               parameterWhere;
                    break;
                case buttonTitle:
                case buttonChapter: {
                    // Title and chapter buttons keep their playlist and mark in their own
                    // parameter slots. Only a chapter button's mark is checked against the
                    // playlist's marks.
                    const int number = at.button.Parameters[kPlaylistParameter];
                    const CMplsObject* playlist =
                        Playlists && number >= 0 ? Playlists->FindPlaylist(number) : nullptr;
                    const int mark = at.button.Parameters[kMarkParameter];
                    if (playlist == nullptr)
                        text = at.Text() + " plays playlist " + std::to_string(number) +
                               ", which the source disc does not have. " +
                               WhereToSet(at.Key("title"), "\"Parameter\" of the button");
                    else if (at.button.GetType() == buttonChapter &&
                             (mark < 0 || mark >= playlist->PlayListMarks.GetCount()))
                        text = at.Text() + " starts playlist " + std::to_string(number) +
                               " at mark " + std::to_string(mark) + ", but it has " +
                               std::to_string(playlist->PlayListMarks.GetCount()) +
                               " mark(s), numbered from 0. " +
                               WhereToSet(at.Key("mark"), "\"Mark\" of the button");
                    break;
                }
                default:
                    break;
            }
            if (problem.empty())
                problem = text;
        });
    }
    if (!problem.empty()) {
        ShowMessage(problem);
        return false;
    }
    // An unreached episode is still built, as a title, so this only warns.
    for (const CTitleStoryObject* episode : Episodes.Children())
        if (reached.count(episode->GetId()) == 0)
            Warn(Quoted(episode->GetName()) +
                 " is reached by no Episode button: it becomes a title that only a player's "
                 "title list can play.");
    return true;
}

// Menus are checked top first. Within a menu the first bad id is kept, and later buttons are
// skipped.
bool CVxObject::ValidateSounds() const {
    const int sounds = Sound ? Sound->SoundIndex.GetCount() : 0;
    for (const CVxIgObject* menu : {TopMenu.get(), PopupMenu.get()}) {
        std::string problem;
        ForEachButton(*menu, [&](const SButtonPlace& at) {
            for (int state : {CBdButton::kSelected, CBdButton::kActivated}) {
                const int id = at.button.States[size_t(state)].SoundId;
                // An id of 255 is passed over, as is any id below the count of sounds. With no
                // sound.bdmv the count is 0, so any other id fails.
                if (id == 255 || id < sounds || !problem.empty())
                    continue;
                const char* which = state == CBdButton::kSelected ? "selected" : "activated";
                problem =
                    at.Text() + " plays sound " + std::to_string(id) + " when " + which + ", but " +
                    (Sound ? "the disc's sound.bdmv holds " + std::to_string(sounds) +
                                 " sound(s), numbered from 0. "
                           : std::string("the disc has no sound.bdmv. ")) +
                    WhereToSet(
                        MenuKey(*menu) + " \"" + which + "_sound\" or the button's \"sounds\"",
                        "\"Button Sound\" of the menu or the button");
            }
        });
        if (!problem.empty()) {
            ShowMessage(problem);
            return false;
        }
    }
    return true;
}

// Finds the smallest number from max(start, 0) up to kNumberLimit that is not taken, or -1 when
// none is left. For taken {0,1,3}: start 0 gives 2, start 3 gives 4.
int CVxObject::NextFree(const std::set<int>& taken, int start) {
    for (int n = std::max(start, 0); n < kNumberLimit; ++n)
        if (taken.count(n) == 0)
            return n;
    return -1;
}

// Numbers are taken in a fixed order: logo clip, logo playlist, top menu clip and playlist,
// background clip, popup clip and playlist, then each episode's clip and playlist. For example,
// with clips {0,1} and playlists {0} taken, a ticked logo needing a clip gets clip 2 and playlist
// 1, and the top menu gets clip 3 and playlist 2. No object is changed unless every number was
// found.
bool CVxObject::AssignNumbers(const STakenNumbers& taken, SNumbers& numbers) {
    numbers = SNumbers{};
    bool ranOut = false;
    int clip = NextFree(taken.Clips, 0);
    int playlist = 0;
    // Hands out the current free number and moves to the next free one above it. Once -1 is
    // reached, it stays -1 and marks the run as failed.
    auto takeClip = [&] {
        const int n = clip;
        ranOut = ranOut || n < 0;
        clip = n < 0 ? -1 : NextFree(taken.Clips, n + 1);
        return n;
    };
    auto takePlaylist = [&] {
        const int n = playlist;
        ranOut = ranOut || n < 0;
        playlist = n < 0 ? -1 : NextFree(taken.Playlists, n + 1);
        return n;
    };
    // A story needs a clip of its own unless it uses a clip of the disc whole.
    auto needsClip = [](const CStoryObject& story) {
        // Only a story that plays a disc clip whole reuses that clip. A part of one, or new video,
        // needs a clip of its own.
        return !story.ExistingClip || !story.IsWholeStream();
    };
    const bool logoTicked = std::any_of(Logo.TrackList.begin(), Logo.TrackList.end(),
                                        [](const SStoryTrack& t) { return t.Checked; });
    if (logoTicked && needsClip(Logo))
        numbers.LogoClip = takeClip();
    // The logo playlist is always taken, even without a logo.
    playlist = NextFree(taken.Playlists, 0);
    numbers.LogoPlaylist = takePlaylist();
    if (TopMenu && MenuExists(*TopMenu)) {
        if (!TopMenu->HasNoButtons())
            numbers.TopMenuClip = takeClip();
        numbers.TopMenuPlaylist = takePlaylist();
        if (needsClip(TopMenu->Background))
            numbers.BackgroundClip = takeClip();
    }
    if (PopupMenu && !PopupMenu->HasNoButtons())
        numbers.PopupClip = takeClip();
    numbers.PopupPlaylist = takePlaylist();
    const int titles = Index ? Index->Titles.GetCount() : 0;
    for (int i = 0; i < Episodes.GetCount(); ++i) {
        SNumbers::Episode episode;
        if (needsClip(*Episodes.GetAt(i)))
            episode.Clip = takeClip();
        episode.Playlist = takePlaylist();
        // Episode titles follow the disc's own titles: with 4 titles, episode 0 becomes title 5.
        episode.Title = titles + i + 1;
        numbers.Episodes.push_back(episode);
    }
    if (ranOut) {
        ShowMessage("No free clip or playlist number is left on the disc! ");
        return false;
    }

    // The numbers go into the objects.
    Logo.ClipNumber = Logo.ExistingClip ? Logo.ClipNumber : numbers.LogoClip;
    Logo.NewClipNumber = numbers.LogoClip;
    Logo.PlaylistNumber = numbers.LogoPlaylist;
    if (TopMenu) {
        TopMenu->GraphicsClipNumber = numbers.TopMenuClip;
        TopMenu->PlaylistNumber = numbers.TopMenuPlaylist;
        if (!TopMenu->Background.ExistingClip)
            TopMenu->Background.ClipNumber = numbers.BackgroundClip;
        TopMenu->Background.NewClipNumber = numbers.BackgroundClip;
    }
    if (PopupMenu) {
        PopupMenu->GraphicsClipNumber = numbers.PopupClip;
        PopupMenu->PlaylistNumber = numbers.PopupPlaylist;
    }
    for (int i = 0; i < Episodes.GetCount(); ++i) {
        CTitleStoryObject& episode = *Episodes.GetAt(i);
        const SNumbers::Episode& n = numbers.Episodes[size_t(i)];
        if (!episode.ExistingClip)
            episode.ClipNumber = n.Clip;
        episode.NewClipNumber = n.Clip;
        episode.PlaylistNumber = n.Playlist;
        episode.TitleNumber = n.Title;
    }
    return true;
}

// Lists each file the numbers will write, relative to the BDMV folder. Each clip gives its stream,
// clip information and backup clip information; each playlist gives the playlist and its backup.
// Negative numbers, meaning none, are skipped.
std::vector<std::string> PlannedFiles(const SNumbers& numbers) {
    std::vector<int> clips = {numbers.LogoClip, numbers.TopMenuClip, numbers.BackgroundClip,
                              numbers.PopupClip};
    std::vector<int> playlists = {numbers.LogoPlaylist, numbers.TopMenuPlaylist,
                                  numbers.PopupPlaylist};
    for (const SNumbers::Episode& episode : numbers.Episodes) {
        clips.push_back(episode.Clip);
        playlists.push_back(episode.Playlist);
    }
    // The paths are made under "/" and taken relative to it.
    std::vector<std::string> paths;
    std::string path;
    for (int clip : clips) {
        if (clip < 0)
            continue;
        if (StreamPath("/", clip, path))
            paths.push_back(path.substr(1));
        for (bool backup : {false, true})
            if (ClipInfoPath("/", clip, backup, path))
                paths.push_back(path.substr(1));
    }
    for (int playlist : playlists)
        for (bool backup : {false, true})
            if (playlist >= 0 && PlaylistPath("/", playlist, backup, path))
                paths.push_back(path.substr(1));
    return paths;
}

// Stops the build before anything is written when a planned file exists and is not one the earlier
// build made and is about to remove.
bool PlannedFilesAreNew(const std::string& folder, const SNumbers& numbers,
                        const std::set<std::string>& replaced) {
    const std::string base = WithTrailingSeparator(folder);
    for (const std::string& planned : PlannedFiles(numbers)) {
        if (replaced.count(planned) == 0 && FileExists(base + planned)) {
            ShowMessage(base + planned +
                        ":\nThe build was given this number, but the file exists: "
                        "nothing was written. ");
            return false;
        }
    }
    return true;
}

bool CVxObject::Build(const std::string& destination, const ProgressCallback& progress) {
    if (!TopMenu || !PopupMenu)
        return false;
    // Compared before the transaction starts. When the destination is the source itself,
    // sourceRecord_ is updated at the end.
    const bool intoSource = IsSameFile(destination, BdmvPath);
    // The build writes into a work copy of the disc, which takes the disc's place when whole.
    CDiscTransaction transaction;
    // Every later return false leaves the destination as it was, because only the work copy is
    // written.
    if (!transaction.Begin(destination, BdmvPath, progress))
        return false;
    const std::string folder = WithTrailingSeparator(transaction.WorkBdmv());
    for (const char* sub :
         {"STREAM", "CLIPINF", "PLAYLIST", "BACKUP", "BACKUP/CLIPINF", "BACKUP/PLAYLIST"}) {
        if (!CreateFolder(folder + sub)) {
            ShowMessage("Can't create directory: " + folder + sub + " !");
            return false;
        }
    }
    // Clips made of elementary streams alone (the menus) start at the clip start time, which
    // an episode's re-multiplex moves to its own clip's start: every build begins from the
    // same value, so that the same project builds the same disc.
    SetClipStartTime(kDefaultClipStartTime);
    // An earlier build into the destination (or, for a new copy, into the source) is replaced:
    // its files' numbers are free again.
    SBuildRecord earlier;
    std::string ignored;
    // A new copy takes its earlier build from the source folder, whose files the work copy carries
    // over.
    if (!ReadBuildRecord(transaction.CopiesSource() ? BdmvPath : destination, earlier, &ignored))
        return false;
    if (!ignored.empty())
        Warn(ignored);
    const std::string shown = WithTrailingSeparator(destination);
    for (const std::string& file : earlier.Changed)
        Warn(shown + file +
             ": an earlier build wrote this file, but it has changed since: it is no longer "
             "that build's, and this build keeps it.");
    for (const std::string& file : ForeignDiscFiles(folder))
        Warn(shown + file + ": this file is none of a disc's; the build keeps it as it is.");
    // Taken numbers come from the disc as opened plus the files of the source and work folders.
    // Files the source record or the earlier build list are left out.
    STakenNumbers taken;
    taken.Clips.insert(SourceClips.begin(), SourceClips.end());
    taken.Playlists.insert(SourcePlaylists.begin(), SourcePlaylists.end());
    taken.AddFolder(BdmvPath, sourceRecord_.Files);
    taken.AddFolder(folder, earlier.Files);
    SNumbers numbers;
    // The earlier build's files are removed only after numbering and the planned-file check
    // succeed.
    if (!AssignNumbers(taken, numbers) || !PlannedFilesAreNew(folder, numbers, earlier.Files) ||
        !RemoveEarlierBuild(folder, earlier))
        return false;
    // The disc's own index and movie objects, kept for the next build.
    SBuildRecord record = sourceRecord_;
    if (!ReadOwnDatabase(record))
        return false;
    const std::vector<std::string> planned = PlannedFiles(numbers);

    // Registers are chosen before the menus are built, because the menus are given them.
    if (!MenuExists(*TopMenu) || !ChooseProgramRegisters())
        return false;
    std::vector<CStoryObject*> stories = {&Logo, &TopMenu->Background};
    for (CTitleStoryObject* episode : Episodes.Children()) stories.push_back(episode);
    for (CStoryObject* story : stories) {
        story->CopyAsItIs = CopyStreamsAsTheyAre;
        story->RemultiplexReason.clear();
    }
    // What every story found in its files (a track left out, a program map that says other than
    // its stream) and its reason to multiplex a file again are told, whether or not the build
    // ends well.
    struct TellStories {
        const CVxObject& project;
        const std::vector<CStoryObject*>& stories;
        ~TellStories() {
            for (const CStoryObject* story : stories) {
                for (const std::string& warning : story->Warnings) project.Warn(warning);
                if (!story->RemultiplexReason.empty())
                    project.Warn(story->RemultiplexReason);
            }
        }
    } tell{*this, stories};
    // What is built onto an Ultra HD disc is an Ultra HD disc's.
    const bool ultraHd = Index && IsUltraHdIndex(*Index);
    TopMenu->UltraHd = PopupMenu->UltraHd = Logo.UltraHd = ultraHd;
    for (CTitleStoryObject* episode : Episodes.Children()) episode->UltraHd = ultraHd;
    // The top menu is built without a main playlist. The popup is built over the main playlist,
    // taking the video of its primary stream.
    if (!TopMenu->BuildMenu(folder, nullptr, progress))
        return false;
    // A popup without buttons ends the build without a message; Validate reports it.
    if (PopupMenu->HasNoButtons())
        return false;
    const CMplsObject* main = FindMainPlaylist();
    if (main == nullptr || main->PlayItems.GetCount() == 0)
        return false;
    if (const CClpiObject* clip = FindCurrentClip(
            ClipNumberFromName(main->PlayItems.GetAt(0)->ClipInformationFileName))) {
        for (const STREAM_INFO* stream : clip->ProgramInfo.Streams.Records())
            if (stream->StreamPID == CClpiObject::kPrimaryVideoPid)
                PopupMenu->SetVideoFromStream(stream->StreamCodingType, stream->VideoFormat,
                                              stream->FrameRate, stream->AspectRatio);
    }
    if (!PopupMenu->BuildMenu(folder, main, progress))
        return false;

    const bool haveLogo = std::any_of(Logo.TrackList.begin(), Logo.TrackList.end(),
                                      [](const SStoryTrack& t) { return t.Checked; });
    // The logo is built only when one of its tracks is ticked, matching AssignNumbers.
    if (haveLogo && Logo.BuildStory(folder, progress) != resultSuccess)
        return false;
    for (CTitleStoryObject* episode : Episodes.Children())
        if (episode->BuildStory(folder, progress) != resultSuccess)
            return false;
    // The top menu is passed as present here, so its playlist always enters the disc program.
    if (!BuildIndexAndMovieObjects(folder, numbers, haveLogo, true))
        return false;
    // The earlier build's files are gone from the work folder: what lies under a planned name
    // now, this build wrote.
    record.Files.clear();
    record.Changed.clear();
    for (const std::string& file : planned)
        if (FileExists(folder + file))
            record.Files.insert(file);
    std::vector<uint8_t> recordImage;
    std::string unfinished;
    // The record image is written with the commit, so the next build knows which files are its
    // own.
    if (!BuildRecordImage(folder, record, recordImage) ||
        !transaction.Commit(recordImage, unfinished))
        return false;
    if (!unfinished.empty())
        Warn(unfinished);
    // Built into the source itself: the next build finds the disc's own files in the record.
    if (intoSource)
        sourceRecord_ = record;
    return true;
}

// Reads the source's index.bdmv and MovieObject.bdmv only when the record lacks them, so the copy
// taken before the first build stays through later builds. A read failure is shown and returns
// false.
bool CVxObject::ReadOwnDatabase(SBuildRecord& record) const {
    std::string index, objects;
    IndexPath(BdmvPath, false, index);
    MovieObjectPath(BdmvPath, false, objects);
    try {
        if (record.Index.empty())
            record.Index = ReadWholeFile(index);
        if (record.MovieObjects.empty())
            record.MovieObjects = ReadWholeFile(objects);
    } catch (const FileError& error) {
        ShowMessage(error.Path() + ":\n" + error.Description());
        return false;
    }
    return true;
}

bool CVxObject::RemoveEarlierBuild(const std::string& folder, const SBuildRecord& earlier) {
    for (const std::string& file : earlier.Files) {
        // A file already gone counts as removed; any other unlink error stops the build.
        if (::unlink((folder + file).c_str()) != 0 && errno != ENOENT) {
            ShowMessage(folder + file + ":\n" + std::strerror(errno));
            return false;
        }
    }
    return true;
}

bool CVxObject::ChooseProgramRegisters() {
    // Without movie objects, no registers count as used by the disc.
    const std::set<int> used = MovieObjects ? GprsUsed(*MovieObjects) : std::set<int>{};
    if (!ChooseRegisters(used, TopMenu->LeaveAfterSeconds > 0, Registers,
                         PlaysSourceTitles(*TopMenu, *PopupMenu))) {
        ShowMessage(
            "The disc's own programs leave no free general-purpose registers for the "
            "menus. ");
        return false;
    }
    TopMenu->Registers = PopupMenu->Registers = Registers;
    const SMenuRegisters usual;
    // When the menus could not use their usual registers, the warning names which of the usual
    // ones the disc's programs use, from usual.Version to usual.Passes.
    if (Registers.Version != usual.Version) {
        std::string taken;
        for (int n = usual.Version; n <= usual.Passes; ++n)
            if (used.count(n))
                taken += (taken.empty() ? "GPR" : ", GPR") + std::to_string(n);
        Warn("The disc's own programs use " + taken + ": the menus use GPR" +
             std::to_string(Registers.Version) + ", GPR" + std::to_string(Registers.Audio) +
             " and GPR" + std::to_string(Registers.Subtitle) + " instead.");
    }
    return true;
}

// Keeps the first occurrence of each text in order. Warnings is changed from const methods, so it
// must be mutable.
void CVxObject::Warn(const std::string& text) const {
    if (std::find(Warnings.begin(), Warnings.end(), text) == Warnings.end())
        Warnings.push_back(text);
}

// Index and MovieObjects must be loaded, as they are dereferenced. The disc's own index and movie
// objects are copied, and titles and a first play are added. Each image is written to its main and
// backup path, stopping at the first failed write.
bool CVxObject::BuildIndexAndMovieObjects(const std::string& folder, const SNumbers& numbers,
                                          bool haveLogo, bool haveTopMenu) {
    INDEX_BDMV index;
    MOVIE_OBJECT_BDMV objects;
    INDEX_BDMV::Copy(*Index, index);
    MOVIE_OBJECT_BDMV::Copy(*MovieObjects, objects);
    std::vector<int> episodePlaylists;
    for (const CTitleStoryObject* episode : Episodes.Children())
        episodePlaylists.push_back(episode->PlaylistNumber);
    SDiscProgram program;
    // -1 tells the disc program there is no logo playlist to play.
    program.LogoPlaylist = haveLogo ? numbers.LogoPlaylist : -1;
    program.TopMenuPlaylist = haveTopMenu ? numbers.TopMenuPlaylist : -1;
    program.PopupPlaylist = numbers.PopupPlaylist;
    program.Registers = Registers;
    program.BackgroundPasses = TopMenu->BackgroundPasses;
    program.Titles = PlaysSourceTitles(*TopMenu, *PopupMenu);
    program.MainPlaylist = MainPlaylist;
    if (!AddTitlesAndFirstPlay(index, objects, episodePlaylists, program))
        return false;

    std::vector<uint8_t> indexImage, objectImage;
    index.Build(&indexImage);
    objects.Build(&objectImage);
    std::string indexPath, indexBackup, objectPath, objectBackup;
    IndexPath(folder, false, indexPath);
    IndexPath(folder, true, indexBackup);
    MovieObjectPath(folder, false, objectPath);
    MovieObjectPath(folder, true, objectBackup);
    return WriteImageSafely(indexPath, indexImage) && WriteImageSafely(indexBackup, indexImage) &&
           WriteImageSafely(objectPath, objectImage) && WriteImageSafely(objectBackup, objectImage);
}

namespace {

// A story with no output clip information path was not built and is left out. A playlist of -1
// omits the playlist part.
void DescribeStory(std::ostream& out, const std::string& what, const CStoryObject& story,
                   int playlist) {
    if (story.OutputClipInfoPath.empty())
        return;
    out << "  " << what << ": clip " << FileNumber(story.OutputClipNumber());
    if (playlist >= 0)
        out << ", playlist " << FileNumber(playlist);
    out << '\n';
}

void DescribeMenu(std::ostream& out, const CVxIgObject& menu) {
    out << "  " << menu.GetName() << ": ";
    // A menu without a graphics clip, one with no buttons, shows only its playlist.
    if (menu.GraphicsClipNumber >= 0)
        out << "menu clip " << FileNumber(menu.GraphicsClipNumber) << ", ";
    out << "playlist " << FileNumber(menu.PlaylistNumber) << '\n';
}

}  // namespace

// Both menus must exist, as they are dereferenced. Call after Build, since the numbers shown come
// from it.
void DescribeBuild(const CVxObject& project, std::ostream& out) {
    DescribeStory(out, "Logo", project.Logo, project.Logo.PlaylistNumber);
    DescribeMenu(out, *project.TopMenu);
    DescribeStory(out, "  background video", project.TopMenu->Background, -1);
    DescribeMenu(out, *project.PopupMenu);
    for (const CTitleStoryObject* episode : project.Episodes.Children()) {
        DescribeStory(out, episode->GetName(), *episode, episode->PlaylistNumber);
        out << "    title " << episode->TitleNumber << '\n';
    }
    out << "  index.bdmv and MovieObject.bdmv with the first-play program\n";
}

}  // namespace vx
