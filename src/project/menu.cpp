/*
 * Builds a disc's interactive graphics menu. GenerateCommands gives every button a navigation
 * program chosen by its type and parameters. BuildMenuClip encodes the menu into an IG stream,
 * muxes it into a clip and keeps the clip's start and end times. BuildMenu then writes the
 * playlist that carries it, either a one-item playlist over the background video or a copy of the
 * main playlist, and AddMenuSubPath adds the IG sub path from those times. Because of this, the
 * clip must be built before the sub path is added. RememberImport and AddBog keep the menu's
 * names, group counts and neighbour ids in maps keyed by page and button id.
 */
#include "project/menu.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "bdmv/nav_command.h"
#include "foundation/file.h"
#include "foundation/language.h"
#include "foundation/paths.h"
#include "foundation/temp_folder.h"
#include "graphics/ig_encode.h"
#include "mux/es_attributes.h"
#include "mux/es_track.h"
#include "project/safe_files.h"
#include "psd/psd_import.h"
#include "streams/sif_file.h"

namespace vx {

namespace {

std::string Quoted(const std::string& text) {
    return "\"" + text + "\"";
}

// Names a general purpose register the way the command parser takes it; for example, 5 gives
// "GPR5".
std::string Register(int number) {
    return "GPR" + std::to_string(number);
}

// Keeps the subtitle stream that plays while the audio stream changes: the subtitle register
// takes the player's subtitle register (stream number in bits 11-0, display flag in bit 31);
// with the flag clear only the audio changes and subtitles go off, otherwise audio and that
// subtitle stream are selected with display on. Immediates above 0x7FFFFFFF are written as the
// signed 32-bit values the command parser takes.
bool AppendAudioProgram(CNavCmds& commands, const SMenuRegisters& r) {
    // The register is masked to bit 31 and bits 11-0. With the flag clear it becomes 0; with the
    // flag set it keeps only the stream number. A following If runs the next command only when its
    // test holds, so a value of 0 (flag clear, or stream 0) reaches the GoTo.
    const std::string pg = Register(r.Subtitle), audio = Register(r.Audio);
    const std::string lines[] = {
        "Set " + pg + " = PSR2",
        "Set " + pg + " & " + std::to_string(int32_t(0x80000FFFu)),
        "If " + pg + " < " + std::to_string(int32_t(0x80000000u)),
        "Set " + pg + " = 0",
        "If " + pg + " >= " + std::to_string(int32_t(0x80000000u)),
        "Set " + pg + " & 4095",
        "If " + pg + " == 0",
    };
    for (const std::string& line : lines)
        if (!AppendCommand(commands, line))
            return false;
    // The GoTo's target is the last command, known once the rest is in place.
    const int placeholder = commands.GetCount();
    commands.Add(CNavCmd{});
    if (!AppendCommand(commands, "SetStream " + audio + " " + pg + " 1 X X") ||
        !AppendCommand(commands, "Break"))
        return false;
    // This is the index the audio-only SetStream is about to get. Continuing the example,
    // SetStream is 9 and Break is 10, so last is 11 and the GoTo becomes "GoTo 11".
    const int last = commands.GetCount();
    if (!AppendCommand(commands, "SetStream " + audio + " X 0 X X"))
        return false;
    // The reserved empty command is overwritten in place, so the indices of the commands after it
    // do not move.
    return ParseCommand("GoTo " + std::to_string(last), *commands.GetAt(placeholder));
}

// Stops at the first line that fails to parse and leaves the earlier lines in commands.
// GenerateCommands then clears the whole program.
bool AppendCommands(CNavCmds& commands, std::initializer_list<std::string> lines) {
    for (const std::string& line : lines)
        if (!AppendCommand(commands, line))
            return false;
    return true;
}

// A Subtitle button's program. The top menu only records the choice, which the disc program
// applies when the film starts; the popup menu applies it at once. "Off" keeps the stream the
// player has and clears its display flag.
bool AppendSubtitleProgram(CNavCmds& commands, const SMenuRegisters& r, int parameter, bool popup) {
    // Off on the popup reads PSR2, keeps only its stream number and reselects that stream with
    // display 0, then records kSubtitlesOff. A chosen stream is parameter + 1, so parameter 0
    // selects stream 1.
    const std::string pg = Register(r.Subtitle);
    if (parameter == kSubtitleOffParameter) {
        if (!popup)
            return AppendCommand(commands, "Set " + pg + " = " + std::to_string(kSubtitlesOff));
        return AppendCommands(commands, {"Set " + pg + " = PSR2", "Set " + pg + " & 4095",
                                         "SetStream X " + pg + " 0 X X",
                                         "Set " + pg + " = " + std::to_string(kSubtitlesOff)});
    }
    if (!AppendCommand(commands, "Set " + pg + " = " + std::to_string(parameter + 1)))
        return false;
    // On the popup, the audio register takes PSR1, so SetStream reselects the audio the player has
    // together with the chosen subtitle and turns its display on.
    return !popup ||
           AppendCommands(commands, {"Set " + Register(r.Audio) + " = PSR1",
                                     "SetStream " + Register(r.Audio) + " " + pg + " 1 X X"});
}

}  // namespace

// Builds the hint appended to messages, naming both the project file's key and the desktop
// application's property for the same setting.
std::string WhereToSet(const std::string& key, const std::string& property) {
    return "\nSet it in the project file's " + key + ", or in the property " + property +
           " of the desktop application.";
}

std::string BackgroundWhere() {
    return WhereToSet("top_menu \"background\"", "tracks of \"BG Video\" under the top menu");
}

// A type past the end of the table gives an empty name instead of reading beyond it.
const char* ButtonTypeName(uint8_t type) {
    return type < std::size(kButtonTypeNames) ? kButtonTypeNames[type] : "";
}

// --- CMenuIgObject ----------------------------------------------------------------------------

bool CMenuIgObject::CheckMenu(const std::string& prefix) const {
    // A menu with no buttons passes without its epochs being checked at all.
    if (HasNoButtons())
        return true;
    const std::string name = Quoted(prefix + GetName());
    if (GetCount() != 1) {
        ShowMessage(name + " can't have more than one Epoch! ");
        return false;
    }
    if (GetAt(0)->GetCount() != 1) {
        ShowMessage(name + " can't have more than one DisplaySet! ");
        return false;
    }
    return true;
}

// Gives null unless there is exactly one epoch holding exactly one display set, the shape
// CheckMenu requires. Callers treat null as nothing to work on.
CDisplaySet* CMenuIgObject::OnlyDisplaySet() const {
    if (GetCount() != 1 || GetAt(0)->GetCount() != 1)
        return nullptr;
    return GetAt(0)->GetAt(0);
}

// Values 0-254 pass as they are; any other value, such as -1 or 300, becomes 255.
uint8_t SoundId(int sound) {
    return sound < 0 || sound > 254 ? 255 : uint8_t(sound);
}

CBog* CVxIgObject::AddBog(int pageIndex) {
    CDisplaySet* set = OnlyDisplaySet();
    // Gives null when there is no single display set or GetAt gives no page for pageIndex.
    CPage* page = set ? set->GetAt(pageIndex) : nullptr;
    if (page == nullptr)
        return nullptr;
    // The page's buttons before the new one: the first is the new button's model, and all
    // together the area it goes beside.
    const CBdButton* model = nullptr;
    SRect taken;
    for (const CBog* group : page->Children())
        for (const CBdButton* other : group->Children())
            if (!other->Rect().IsEmpty()) {
                // The first button with a picture becomes the model, and every button with a
                // picture widens the taken area.
                model = model != nullptr ? model : other;
                taken.Unite(other->Rect());
            }
    CBog* bog = page->NewBog();
    CBdButton* button = bog->NewButton();
    // A button without pictures has no size: a player shows nothing and the author could
    // neither see nor place it. The new one shows the pictures of the page's first button in
    // each state, below the others where the page has room, else right of them (else over
    // the first), until the author draws its own in the PSD.
    if (model != nullptr) {
        // Copies each state's Start and End from the model, indexing the model's States by the new
        // button's States.size().
        for (size_t state = 0; state < button->States.size(); ++state) {
            button->States[state].Start = model->States[state].Start;
            button->States[state].End = model->States[state].End;
        }
        const SRect r = model->Rect();
        constexpr int kGap = 8;
        int x = r.Left, y = r.Top;
        // Example: a 200x100 model at (100,50), a taken area with bottom 600 and a 1080-line
        // picture give 600+8+100=708 ≤ 1080, so the button goes to (100,608). Failing that it goes
        // right of the area, and otherwise it stays on the model's position. With no model, the
        // position NewButton set is kept.
        if (taken.Bottom + kGap + r.Height() <= VideoDescriptor.Height) {
            y = taken.Bottom + kGap;
        } else if (taken.Right + kGap + r.Width() <= VideoDescriptor.Width) {
            x = taken.Right + kGap;
        }
        button->HorPos = uint16_t(x);
        button->VerPos = uint16_t(y);
    }
    // Enters the new button's and group's names in the same maps RememberImport fills, keyed by
    // page with button id or group index.
    OriginalNames[{pageIndex, button->GetId()}] = button->GetName();
    OriginalGroupNames[{pageIndex, page->IndexOf(bog)}] = bog->GetName();
    return bog;
}

void CVxIgObject::RememberImport() {
    // All five maps are cleared first, so nothing of an earlier import remains. With no single
    // display set they stay empty.
    OriginalNames.clear();
    ImportedBogCounts.clear();
    ImportedNeighbours.clear();
    OriginalPageNames.clear();
    OriginalGroupNames.clear();
    const CDisplaySet* set = OnlyDisplaySet();
    if (set == nullptr)
        return;
    for (int p = 0; p < set->GetCount(); ++p) {
        const CPage* page = set->GetAt(p);
        ImportedBogCounts.push_back(page->GetCount());
        OriginalPageNames[p] = page->GetName();
        for (int g = 0; g < page->GetCount(); ++g)
            OriginalGroupNames[{p, g}] = page->GetAt(g)->GetName();
        for (const CBog* bog : page->Children())
            for (const CBdButton* button : bog->Children()) {
                OriginalNames[{p, button->GetId()}] = button->GetName();
                // Holds one id per Neighbors.Buttons slot, in that order, with -1 where the slot
                // has no target.
                std::array<int32_t, 4> ids{};
                for (size_t d = 0; d < 4; ++d) {
                    const CBdButton* target = button->Neighbors.Buttons[d].Ptr;
                    ids[d] = target ? target->GetId() : -1;
                }
                ImportedNeighbours[{p, button->GetId()}] = ids;
            }
    }
}

void CMenuIgObject::SetButtonSounds(int which, int sound) {
    const uint8_t id = SoundId(sound);
    // which 0 sets the selected state's sound; any other value sets the activated state's sound.
    // This is done for every button of every epoch and display set.
    const int state = which == 0 ? CBdButton::kSelected : CBdButton::kActivated;
    for (CEpoch* epoch : Children())
        for (CDisplaySet* set : epoch->Children())
            for (CPage* page : set->Children())
                for (CBog* bog : page->Children())
                    for (CBdButton* button : bog->Children()) button->States[state].SoundId = id;
}

void CMenuIgObject::SetInterfaceModel(int model, double seconds) {
    for (CEpoch* epoch : Children())
        for (CDisplaySet* set : epoch->Children()) {
            set->UserInterfaceModel = uint8_t(model);
            // Only model 1 writes a timeout, at 90000 per second: 2.5 s gives 225000. Other models
            // leave the stored timeout as it is.
            if (model == 1)
                set->UserTimeOutDuration = uint32_t(seconds * 90000);
        }
}

bool CMenuIgObject::BuildMenuClip(const std::string& destination, bool renumber,
                                  const ProgressCallback& progress) {
    // Programs are made before encoding, and a button that cannot get its program stops the build
    // before any file is written.
    if (!GenerateCommands())
        return false;
    const std::string folder = WithTrailingSeparator(destination);
    // The graphics stream and its stream information file are this build's scratch files,
    // made outside the disc and removed with the build.
    CTemporaryFolder scratch;
    if (!scratch.MakeIn(TempFolder(), "vexilla-menu-"))
        return false;
    const std::string igPath = WithTrailingSeparator(scratch.Path()) + GetName() + ".ig";
    // Deletes the stream information file of the IG stream on every return from here on, whether
    // the build succeeds or fails.
    struct ForgetAnalysis {
        std::string ig;
        ~ForgetAnalysis() { DeleteFile(SifPathOf(ig)); }
    } forget{igPath};

    std::string reason;
    if (!Encode(igPath, renumber, &reason)) {
        ShowMessage(Quoted(GetName()) + ": the menu could not be encoded: " + reason);
        return false;
    }
    CSource source;
    source.FilePath = igPath;
    const std::string code = CodeOf(Language);
    // Only a three-letter code is copied into the source's Language; any other length leaves it as
    // CSource made it.
    if (code.size() == 3)
        std::copy(code.begin(), code.end(), source.Language.begin());
    CClip clip;
    clip.MakeMenuClip();
    clip.UltraHdDisc = UltraHd;
    if (clip.AddSource(source, progress) != resultSuccess)
        return false;
    clip.VideoUnitDuration = FrameDurationMs(VideoDescriptor.FrameRate);

    std::string stream, clipInfo, backup;
    if (!StreamPath(folder, GraphicsClipNumber, stream)) {
        ShowMessage(Quoted(GetName()) + ": no clip number is assigned to the menu. ");
        return false;
    }
    ClipInfoPath(folder, GraphicsClipNumber, false, clipInfo);
    ClipInfoPath(folder, GraphicsClipNumber, true, backup);
    if (clip.Mux(stream, clipInfo, progress) != resultSuccess)
        return false;
    // AddMenuSubPath uses these times, so BuildMenu reads them after this returns.
    ClipStartTime = clip.StartTime;
    ClipEndTime = clip.EndTime;
    // If the clip information backup cannot be written, the stream and clip information just
    // written are removed, so the folder does not keep a clip without its backup.
    if (CopyFileSafely(clipInfo, backup) != resultSuccess) {
        RemoveWrittenFiles({stream, clipInfo});
        return false;
    }
    return true;
}

// --- CVxIgObject ------------------------------------------------------------------------------

CVxIgObject::CVxIgObject() {
    // Messages about the background, such as BackgroundWhere, refer to it by this name.
    Background.SetName("BG Video");
}

bool CVxIgObject::CheckMenu(const std::string& prefix) const {
    if (!CMenuIgObject::CheckMenu(prefix))
        return false;
    if (const CDisplaySet* set = OnlyDisplaySet()) {
        // The decoded size of the button pictures of the only epoch and display set must fit
        // kDecodedObjectBufferBytes.
        const int64_t decoded = DecodedObjectBytes(*GetAt(0), *set);
        if (decoded > kDecodedObjectBufferBytes) {
            std::string text = DecodedObjectBufferOverflow(Quoted(prefix + GetName()), decoded) +
                               ": use fewer or smaller button pictures. ";
            // Raises the first character to upper case so the message starts as a sentence; the
            // cast to unsigned char keeps toupper defined for bytes above 127.
            text[0] = char(std::toupper(static_cast<unsigned char>(text[0])));
            ShowMessage(text);
            return false;
        }
    }
    // The background check applies only to a menu with buttons that plays a background story.
    if (HasNoButtons() || !UsesBackgroundStory)
        return true;
    // The first checked track hands the check to CheckTracks; with no checked track the menu is
    // refused.
    for (const SStoryTrack& track : Background.TrackList)
        if (track.Checked)
            return Background.CheckTracks(prefix);
    ShowMessage("Please set m2ts for " + GetName() + "! " + BackgroundWhere());
    return false;
}

bool CVxIgObject::GenerateCommands() {
    CDisplaySet* set = OnlyDisplaySet();
    if (set == nullptr)
        return false;
    for (CPage* page : set->Children())
        for (CBog* bog : page->Children())
            for (CBdButton* button : bog->Children()) {
                CNavCmds& commands = button->Commands;
                // Every call rebuilds the programs from scratch, so building twice does not append
                // a second program.
                commands.RemoveAll();
                const int parameter = button->Parameters[0];
                bool ok = true;
                const std::string version = "Set " + Register(Registers.Version) + " = ";
                switch (button->GetType()) {
                    case buttonNewVersion:
                    case buttonTopMenu:
                        ok = AppendCommands(
                            commands, {version + std::to_string(kVersionNew), "TerminatePlaylist"});
                        break;
                    case buttonOriginalVersion:
                        ok = AppendCommands(commands, {version + std::to_string(kVersionOriginal),
                                                       "TerminatePlaylist"});
                        break;
                    case buttonPopupMenuOff:
                        ok = AppendCommand(commands, "PopUpMenuOff");
                        break;
                    case buttonEpisode: {
                        // An unset EpisodeTitle, or one that gives a negative title, refuses the
                        // build.
                        const int title = EpisodeTitle ? EpisodeTitle(parameter) : -1;
                        if (title < 0) {
                            ShowMessage(Quoted(button->GetName()) + " hasn't no link object! ");
                            return false;
                        }
                        ok = AppendCommand(commands, "CallTitle " + std::to_string(title));
                        break;
                    }
                    case buttonPage:
                        ok = AppendCommand(commands,
                                           "SetButtonPage 0 " + std::to_string(parameter) + " 1");
                        break;
                    case buttonAudio:
                        // The audio register takes parameter + 1, for example parameter 1 gives
                        // stream 2. Only the popup goes on to switch streams at once.
                        ok = AppendCommand(commands, "Set " + Register(Registers.Audio) + " = " +
                                                         std::to_string(parameter + 1)) &&
                             (!Popup || AppendAudioProgram(commands, Registers));
                        break;
                    case buttonSubtitle:
                        ok = AppendSubtitleProgram(commands, Registers, parameter, Popup);
                        break;
                    case buttonTitle:
                    case buttonChapter: {
                        // Buttons cannot change the playlist: the disc program plays the title
                        // once the menu's playlist ends.
                        const int mark = button->GetType() == buttonChapter
                                             ? button->Parameters[kMarkParameter]
                                             : 0;
                        ok = AppendCommands(
                            commands,
                            {version + std::to_string(kVersionTitle),
                             "Set " + Register(Registers.Playlist) + " = " +
                                 std::to_string(button->Parameters[kPlaylistParameter]),
                             "Set " + Register(Registers.Mark) + " = " + std::to_string(mark),
                             "TerminatePlaylist"});
                        break;
                    }
                    // Other button types keep an empty program.
                    default:
                        break;
                }
                if (!ok) {
                    ShowMessage(Quoted(button->GetName()) +
                                ": the button's program could not "
                                "be made (parameter " +
                                std::to_string(parameter) + "). ");
                    // The part of the program already made is dropped, so the button keeps no
                    // half-built program.
                    commands.RemoveAll();
                    return false;
                }
            }
    return true;
}

void CVxIgObject::WaitForTheViewer(PLAY_ITEM& item) {
    constexpr int64_t kTicksPerSecond = 45000;
    // The item's length is taken in 45000 ticks per second and kept at least 1, since it is used
    // as a divisor.
    const int64_t length = std::max<int64_t>(1, int64_t(item.OutTime) - int64_t(item.InTime));
    BackgroundPasses = 0;
    if (HoldLastFrame) {
        // An endless still, or a timed one that ends when the time is up.
        item.StillMode = LeaveAfterSeconds > 0 ? 1 : 2;
        if (LeaveAfterSeconds > 0) {
            // Example: 30 s with a 10 s item (450000 ticks) holds the still for 20 s. A 40 s item
            // gives -10, which is clamped to 1.
            const int64_t rest = int64_t(LeaveAfterSeconds) - length / kTicksPerSecond;
            item.StillTime = uint16_t(std::clamp<int64_t>(rest, 1, 0xFFFF));
            BackgroundPasses = 1;
        }
    } else if (LeaveAfterSeconds > 0) {
        const int64_t wanted = int64_t(LeaveAfterSeconds) * kTicksPerSecond;
        // This is the wanted time divided by the item's length, rounded up: 30 s over a 12 s item
        // is 1350000/540000 = 2.5, so 3 passes. Without either setting the passes stay 0.
        BackgroundPasses = int(std::clamp<int64_t>((wanted + length - 1) / length, 1, 0x7FFFFFFF));
    }
}

bool CVxIgObject::BuildMenu(const std::string& destination, const MPLS* mainPlaylist,
                            const ProgressCallback& progress) {
    const std::string folder = WithTrailingSeparator(destination);
    // The menu takes the first background video's format before the clip is encoded, since
    // BuildMenuClip uses VideoDescriptor for placement limits and frame duration.
    if (UsesBackgroundStory) {
        SVideoFormat format;
        if (Background.FirstVideoFormat(format) && format.VideoFormat != 0)
            SetVideoFromStream(format.CodingType, format.VideoFormat, format.FrameRate,
                               format.AspectRatio);
    }
    const bool empty = HasNoButtons();
    ApplyButtonAnimation(*this, Animation);
    // A menu without buttons gets no clip, but still gets its playlist.
    if (!empty && !BuildMenuClip(folder, true, progress))
        return false;

    MPLS playlist;
    if (UsesBackgroundStory) {
        Background.UltraHd = UltraHd;
        if (Background.BuildStory(folder, progress) != resultSuccess)
            return false;
        std::unique_ptr<PLAY_ITEM> item = Background.MakePlayItem();
        if (!item) {
            ShowMessage(Quoted(GetName()) +
                        ": the play item of the background video could not "
                        "be made. ");
            return false;
        }
        WaitForTheViewer(*item);
        MakeSingleItemPlaylist(playlist, std::move(item));
        // An Ultra HD menu's one-item playlist gets version "0300".
        if (UltraHd)
            playlist.VersionNumber = "0300";
    } else if (mainPlaylist != nullptr) {
        MPLS::Copy(*mainPlaylist, playlist);
    } else {
        ShowMessage(Quoted(GetName()) + ": no main playlist to carry the menu. ");
        return false;
    }
    // Only a menu with buttons gets the IG sub path, the audio mix flag and the two cleared popup
    // user-operation mask bits starting at kUoPopupOn.
    if (!empty) {
        AddMenuSubPath(playlist, *this, ClipStartTime, ClipEndTime);
        playlist.AppInfoPlaylist.AudioMixAppFlag = 1;
        playlist.ClearUoMaskBit(kUoPopupOn);
        playlist.ClearUoMaskBit(kUoPopupOn + 1);
    }
    std::string path, backup;
    if (!PlaylistPath(folder, PlaylistNumber, false, path)) {
        ShowMessage(Quoted(GetName()) + ": no playlist number is assigned to the menu. ");
        return false;
    }
    PlaylistPath(folder, PlaylistNumber, true, backup);
    std::vector<uint8_t> image;
    // A result of 0 from Build means the playlist does not fit its format.
    if (playlist.Build(&image) == 0) {
        ShowMessage(path + ":\nThe playlist does not fit its format. ");
        return false;
    }
    // The main file is written before the backup; if it fails, the backup is not written.
    return WriteImageSafely(path, image) && WriteImageSafely(backup, image);
}

// --- sub path ---------------------------------------------------------------------------------

void AddMenuSubPath(MPLS& playlist, const CMenuIgObject& menu, int64_t start, int64_t end) {
    // The positions of the sub paths that stay, before and after the IG sub paths go.
    std::vector<int> oldIds, newIds;
    bool removed = false;
    // Removes every IG sub path while recording the old and new positions of the ones that stay.
    // Example: [audio, IG, text] leaves oldIds [0,2] and newIds [0,1].
    for (int before = 0, after = 0; after < playlist.SubPaths.GetCount(); ++before) {
        if (playlist.SubPaths.GetAt(after)->SubPathType == subPathIgMenu) {
            playlist.SubPaths.Detach(after);
            removed = true;
            continue;
        }
        oldIds.push_back(before);
        newIds.push_back(after++);
    }

    auto path = std::make_unique<SUB_PATH>();
    path->SubPathType = subPathIgMenu;
    path->IsRepeatSubPath = 0;
    auto item = std::make_unique<SUB_PLAY_ITEM>();
    item->ClipInformationFileName = ClipNameFromNumber(menu.GraphicsClipNumber);
    item->ClipCodecIdentifier = kDefaultCodecId;
    item->ConnectionCondition = 1;
    item->RefToSTC_ID = 0;
    // The clip's start and end are halved for InTime and OutTime, for example 180000 gives 90000.
    // The unsigned cast makes the shift a plain halving of the bits.
    item->InTime = uint32_t(uint64_t(start) >> 1);
    item->OutTime = uint32_t(uint64_t(end) >> 1);
    item->SyncPlayItemID = 0;
    item->SyncStartPTS_OfPlayItem = 0;
    path->SubPlayItems.Add(std::move(item));
    // The count before the Add is the new sub path's index, which every play item's IG entry
    // refers to.
    const int index = playlist.SubPaths.GetCount();
    playlist.SubPaths.Add(std::move(path));

    const std::string code = CodeOf(menu.Language);
    for (PLAY_ITEM* playItem : playlist.PlayItems.Children()) {
        // Each play item loses its old IG entries and, when sub paths were removed, has its sub
        // path references renumbered. It then gets one IG entry pointing to the new sub path in
        // the menu's language.
        playItem->Stn.IG.RemoveAll();
        if (removed)
            playItem->Stn.RemapSubPathIds(oldIds, newIds);
        SStreamDesc ig;
        ig.pid = kMenuGraphicsPid;
        ig.codingType = 0x91;
        PRIMARY_STREAM_ENTRY* entry = playItem->Stn.AddStream(ig);
        entry->orderingKey = 0;
        entry->StreamEntry.StreamType = 2;
        entry->StreamEntry.RefToSubPathID = uint8_t(index);
        entry->StreamEntry.RefToSubClipEntryID = 0;
        entry->StreamEntry.RefToStreamPID_OfSubClip = kMenuGraphicsPid;
        entry->StreamEntry.RefToStreamPID_OfMainClip = 0;
        entry->StreamAttributes.SetLanguageCode(code);
    }
}

}  // namespace vx
