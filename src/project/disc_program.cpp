/*
 * Builds the navigation commands of a built disc's program and splices them into copies of the
 * disc's index and movie objects. CProgramText collects command lines and GoTos that name labels,
 * and turns labels into command numbers only at assembly, so a GoTo may jump forward.
 * MakeMenuProgram and InsertFirstPlayProgram write the menu object and the first-play prologue
 * through it. AddTitlesAndFirstPlay appends the episode titles and the menu and top-menu objects,
 * then points First Playback and Top Menu at them. GprsUsed reads the raw command bytes for the
 * registers the disc already uses, so that ChooseRegisters can give the program a free run of
 * them.
 */
#include "project/disc_program.h"

#include <map>
#include <string>

#include "bdmv/nav_command.h"
#include "foundation/messages.h"

namespace vx {

namespace {

std::string Gpr(int number) {
    return "GPR" + std::to_string(number);
}

// Command lines with GoTo targets named by labels, assembled once every label is placed.
class CProgramText {
public:
    void Line(std::string text) { items_.push_back({std::move(text), {}}); }
    void GoTo(std::string label) { items_.push_back({{}, std::move(label)}); }
    // A label names the index of the next item added, so placing one just before a line makes
    // GoTos land on that line; placing the same name again moves it.
    void Label(const std::string& name) { labels_[name] = int(items_.size()); }
    int Size() const { return int(items_.size()); }

    // A GoTo becomes "GoTo n", where n counts items from this text's first one, so the numbers
    // match only when commands starts empty. An unplaced label, or a line that AppendCommand
    // refuses, fails the whole assembly.
    bool AssembleInto(CNavCmds& commands) const {
        for (const Item& item : items_) {
            std::string text = item.text;
            if (!item.target.empty()) {
                const auto label = labels_.find(item.target);
                if (label == labels_.end())
                    return false;
                text = "GoTo " + std::to_string(label->second);
            }
            if (!AppendCommand(commands, text))
                return false;
        }
        return true;
    }

private:
    struct Item {
        std::string text;
        std::string target;  // a GoTo to this label when not empty
    };
    std::vector<Item> items_;
    std::map<std::string, int> labels_;
};

// Applies the viewer's stream choices, then goes on at the label next: a register still 0
// leaves the player's own choice.
void StreamChoices(CProgramText& p, const SMenuRegisters& r, const std::string& next) {
    const std::string audio = Gpr(r.Audio), pg = Gpr(r.Subtitle);
    // Each If governs only the command after it: a nonzero audio register sets the audio stream,
    // and a zero subtitle register skips straight to next.
    p.Line("If " + audio + " != 0");
    p.Line("SetStream " + audio + " X 0 X X");
    p.Line("If " + pg + " == 0");
    p.GoTo(next);
    p.Line("If " + pg + " == " + std::to_string(kSubtitlesOff));
    p.GoTo(next + ": subtitles off");
    p.Line("SetStream X " + pg + " 1 X X");
    p.GoTo(next);
    // Off: the stream the player has, with its display flag cleared.
    p.Label(next + ": subtitles off");
    // The off branch uses the subtitle register as scratch: it takes the current stream from PSR2
    // and keeps its low 12 bits, which drops the flag bits. It sets that stream with display 0,
    // restores kSubtitlesOff, and falls through to whatever the caller places next.
    p.Line("Set " + pg + " = PSR2");
    p.Line("Set " + pg + " & 4095");
    p.Line("SetStream X " + pg + " 0 X X");
    p.Line("Set " + pg + " = " + std::to_string(kSubtitlesOff));
}

}  // namespace

bool MakeMenuProgram(const SDiscProgram& program, int firstPlayObject, CNavCmds& commands) {
    const SMenuRegisters& r = program.Registers;
    const std::string version = Gpr(r.Version), passes = Gpr(r.Passes);
    CProgramText p;
    p.Label("start");
    if (program.TopMenuPlaylist >= 0) {
        // Each pass through "start" resets the version register (and the pass counter), so every
        // return to the top menu waits for a fresh choice.
        p.Line("Set " + version + " = " + std::to_string(kVersionNotChosen));
        if (program.BackgroundPasses > 0)
            p.Line("Set " + passes + " = 0");
        p.Label("top menu");
        p.Line("PlayPlaylist " + std::to_string(program.TopMenuPlaylist));
        p.Line("If " + version + " != " + std::to_string(kVersionNotChosen));
        p.GoTo("chosen");
        // The background ended with no choice made: play it again, or give up after the passes.
        if (program.BackgroundPasses > 0) {
            // With BackgroundPasses 3, the counter reads 1 and then 2 after the first two passes,
            // both below 3, so the background plays again. After the third pass it reads 3 and the
            // program goes to "leave".
            p.Line("Set " + passes + " + 1");
            p.Line("If " + passes + " < " + std::to_string(program.BackgroundPasses));
            p.GoTo("top menu");
            p.GoTo("leave");
        } else {
            p.GoTo("top menu");
        }
        p.Label("chosen");
        p.Line("If " + version + " == " + std::to_string(kVersionOriginal));
        p.GoTo("leave");
        if (program.Titles) {
            p.Line("If " + version + " == " + std::to_string(kVersionTitle));
            p.GoTo("title");
        }
    } else {
        // Without a top menu, nothing is chosen: the version is "new", and the program runs
        // straight into the stream choices and the popup playlist.
        p.Line("Set " + version + " = " + std::to_string(kVersionNew));
    }
    StreamChoices(p, r, "film");
    p.Label("film");
    p.Line("PlayPlaylist " + std::to_string(program.PopupPlaylist));
    if (program.Titles) {
        p.Line("If " + version + " == " + std::to_string(kVersionTitle));
        p.GoTo("title");
    }
    // With no top menu and no titles, nothing is emitted here, and control falls into "leave",
    // which follows at once.
    if (program.TopMenuPlaylist >= 0)
        p.GoTo("start");
    else if (program.Titles)
        p.GoTo("leave");
    if (program.Titles) {
        // The chosen title, with the stream choices; the main film plays with its popup menu.
        const std::string playlist = Gpr(r.Playlist);
        p.Label("title");
        p.Line("Set " + version + " = " + std::to_string(kVersionNew));
        StreamChoices(p, r, "play title");
        p.Label("play title");
        // The main film is played as the popup playlist so that the popup menu stays at hand; the
        // mark register still selects where it starts.
        p.Line("If " + playlist + " == " + std::to_string(program.MainPlaylist));
        p.Line("Set " + playlist + " = " + std::to_string(program.PopupPlaylist));
        p.Line("PlayPlaylistAtMark " + playlist + " " + Gpr(r.Mark));
        // A popup button that chose another title sets the version to "title" again, so the title
        // block runs once more.
        p.Line("If " + version + " == " + std::to_string(kVersionTitle));
        p.GoTo("title");
        p.GoTo(program.TopMenuPlaylist >= 0 ? "start" : "leave");
    }
    p.Label("leave");
    // "Leaving" is what the prologue tests to skip itself and run the disc's own commands.
    p.Line("Set " + version + " = " + std::to_string(kVersionLeaving));
    p.Line("JumpObject " + std::to_string(firstPlayObject));
    return p.AssembleInto(commands);
}

bool InsertFirstPlayProgram(MOVIE_OBJECT& object, bool existing, const SDiscProgram& program,
                            int menuObject) {
    const SMenuRegisters& r = program.Registers;
    const std::string version = Gpr(r.Version);
    CProgramText p;
    // Coming back from the menu object, the prologue jumps to its last line, sets "original", and
    // then falls into the object's earlier commands.
    p.Line("If " + version + " == " + std::to_string(kVersionLeaving));
    p.GoTo("original");
    p.Line("Set " + version + " = " + std::to_string(kVersionNotChosen));
    if (program.LogoPlaylist >= 0)
        p.Line("PlayPlaylist " + std::to_string(program.LogoPlaylist));
    p.Line("Set " + Gpr(r.Audio) + " = 0");
    p.Line("Set " + Gpr(r.Subtitle) + " = 0");
    p.Line("JumpObject " + std::to_string(menuObject));
    p.Label("original");
    p.Line("Set " + version + " = " + std::to_string(kVersionOriginal));
    CNavCmds inserted;
    if (!p.AssembleInto(inserted))
        return false;

    // The prologue has 8 commands with a logo and 7 without. With a logo, an earlier "GoTo 2"
    // becomes "GoTo 10".
    const int z = inserted.GetCount();
    CNavCmds earlier;
    earlier.CopyFrom(object.Commands);
    if (existing)
        RelocateGoTo(earlier, 0, z);
    else if (!AppendCommand(earlier, "JumpTitle 0"))
        return false;
    // The object is rebuilt with the prologue first and the earlier commands behind it.
    object.Commands.RemoveAll();
    for (const CNavCmd* command : inserted.Records()) object.Commands.Add(*command);
    for (const CNavCmd* command : earlier.Records()) object.Commands.Add(*command);
    return true;
}

namespace {

// The first-play object to put the prologue into: the disc's own HDMV object (a copy when a
// title or the top menu runs it too), or a new one. -1 with the message shown.
int FirstPlayObject(INDEX_BDMV& index, MOVIE_OBJECT_BDMV& objects, bool& existing) {
    MOVIE_OBJECTS& list = objects.MovieObjects;
    existing = false;
    // A first playback that is not HDMV gets a new empty object. Its MovieObjectId is set by the
    // caller once the prologue is in.
    if (!index.FirstPlayback.IsHdmv()) {
        list.Add();
        index.FirstPlayback.ObjectType = TI::kHdmv;
        return list.GetCount() - 1;
    }
    const int firstPlay = index.FirstPlayback.MovieObjectId;
    if (firstPlay >= list.GetCount()) {
        ShowMessage("Wrong MovieObject ID for FirstPlay in original title! ");
        return -1;
    }
    existing = true;
    // If the top menu or any HDMV title runs the same object, the prologue goes into a copy
    // instead, so that those do not run it.
    bool shared = index.TopMenu.IsHdmv() && index.TopMenu.MovieObjectId == firstPlay;
    for (const TI* title : index.Titles.Records())
        shared = shared || (title->IsHdmv() && title->MovieObjectId == firstPlay);
    if (!shared)
        return firstPlay;
    MOVIE_OBJECT* copy = list.Add();
    MOVIE_OBJECT::Copy(*list.GetAt(firstPlay), *copy);
    return list.GetCount() - 1;
}

// What the Top Menu key runs once "Original Version" was chosen: a jump to the disc's own HDMV
// top-menu object, a jump to a title appended for its BD-J top menu, or nothing when the disc
// has no usable top menu.
std::string OriginalTopMenuCommand(INDEX_BDMV& index, const MOVIE_OBJECT_BDMV& objects) {
    const TI& top = index.TopMenu;
    if (top.IsHdmv())
        return top.MovieObjectId < objects.MovieObjects.GetCount()
                   ? "JumpObject " + std::to_string(top.MovieObjectId)
                   : "";
    if (top.ObjectType != TI::kBdj)
        return "";
    // A BD-J top menu is kept as an extra title. JumpTitle takes the count after the add, for
    // example 5 when four titles were there before.
    TI title = top;
    title.TitleAccessType = 0;
    index.Titles.Add(title);
    return "JumpTitle " + std::to_string(index.Titles.GetCount());
}

}  // namespace

bool AddTitlesAndFirstPlay(INDEX_BDMV& index, MOVIE_OBJECT_BDMV& objects,
                           const std::vector<int>& episodePlaylists, const SDiscProgram& program) {
    MOVIE_OBJECTS& list = objects.MovieObjects;
    for (int playlist : episodePlaylists) {
        // Each episode object plays its playlist and then resumes. Its title points at the object
        // just appended.
        MOVIE_OBJECT* object = list.Add();
        object->MenuCallMask = 1;
        if (!AppendCommand(object->Commands, "PlayPlaylist " + std::to_string(playlist)) ||
            !AppendCommand(object->Commands, "Resume"))
            return false;
        TI title;
        title.ObjectType = TI::kHdmv;
        title.TitleAccessType = 0;
        title.TitlePlaybackType = 0;
        title.MovieObjectId = uint16_t(list.GetCount() - 1);
        title.SetBdjoName("00000");
        index.Titles.Add(title);
    }

    bool existing = false;
    const int firstPlay = FirstPlayObject(index, objects, existing);
    if (firstPlay < 0)
        return false;
    // This must run before index.TopMenu is replaced below, since it reads the disc's own top
    // menu.
    const std::string originalTopMenu = OriginalTopMenuCommand(index, objects);
    // These ids are counted after FirstPlayObject may have appended an object: with 12 objects,
    // the menu is 12 and the top menu is 13.
    const int menuObject = list.GetCount();
    const int topMenuObject = menuObject + 1;
    MOVIE_OBJECT* menu = list.Add();
    MOVIE_OBJECT* topMenu = list.Add();
    bool ok = MakeMenuProgram(program, firstPlay, menu->Commands);
    // Without a usable original top menu, the Top Menu key always runs the menu object.
    if (!originalTopMenu.empty())
        ok = ok &&
             AppendCommand(topMenu->Commands, "If " + Gpr(program.Registers.Version) +
                                                  " == " + std::to_string(kVersionOriginal)) &&
             AppendCommand(topMenu->Commands, originalTopMenu);
    ok = ok && AppendCommand(topMenu->Commands, "JumpObject " + std::to_string(menuObject)) &&
         InsertFirstPlayProgram(*list.GetAt(firstPlay), existing, program, menuObject);
    if (!ok) {
        ShowMessage("The first-play program could not be made. ");
        return false;
    }
    index.FirstPlayback.TitlePlaybackType = 0;
    index.FirstPlayback.MovieObjectId = uint16_t(firstPlay);
    index.TopMenu = TI{};
    index.TopMenu.ObjectType = TI::kHdmv;
    index.TopMenu.TitlePlaybackType = 0;
    index.TopMenu.MovieObjectId = uint16_t(topMenuObject);
    return true;
}

std::set<int> GprsUsed(const CNavCmds& commands) {
    std::set<int> used;
    for (const CNavCmd* command : commands.Records()) {
        const auto& b = command->bytes;
        // Byte 0 holds the operand count (top 3 bits), the group (bits 3 and 4) and the subgroup
        // (low 3 bits). Bits 7 and 6 of byte 1 mark operands 1 and 2 as immediate. Each operand is
        // 4 big-endian bytes from byte 4 or byte 8.
        const int operands = b[0] >> 5;
        const int group = (b[0] >> 3) & 3, subGroup = b[0] & 7;
        // SetStream and SetSecondaryStream pack two items into an operand, each flagged by its
        // top bit; the other system-setting commands keep flags in the top bits and the register
        // number in the low 12 bits, as do all other commands, whose top bit names a PSR.
        const bool system = group == 2 && subGroup == 1;
        const int option = b[3] & 0x1F;
        const bool packed = system && (option == 1 || option == 6);
        for (int i = 0; i < operands && i < 2; ++i) {
            const bool immediate = (b[1] >> (7 - i)) & 1;
            if (immediate)
                continue;
            const size_t at = 4 + size_t(i) * 4;
            const uint32_t value = uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 |
                                   uint32_t(b[at + 2]) << 8 | b[at + 3];
            if (!packed) {
                if (system || (value & 0x80000000u) == 0)
                    used.insert(int(value & 0xFFF));
                continue;
            }
            // For example, a packed value 0x87DA0000 has its top bit set and names register
            // (0x87DA & 0xFFF) = 2010.
            if (value & 0x80000000u)
                used.insert(int((value >> 16) & 0xFFF));
            if (value & 0x8000u)
                used.insert(int(value & 0xFFF));
        }
    }
    return used;
}

std::set<int> GprsUsed(const MOVIE_OBJECT_BDMV& objects) {
    std::set<int> used;
    for (int i = 0; i < objects.MovieObjects.GetCount(); ++i)
        used.merge(GprsUsed(objects.MovieObjects.GetAt(i)->Commands));
    return used;
}

bool ChooseRegisters(const std::set<int>& used, bool withPasses, SMenuRegisters& registers,
                     bool withTitles) {
    constexpr int kFirst = 2010, kCount = 4096;
    // Titles need 6 registers, passes need 4, and otherwise 3 are needed. Only these are checked,
    // yet all six fields are filled from start.
    const int needed = withTitles ? 6 : withPasses ? 4 : 3;
    for (int step = 0; step < kCount; ++step) {
        // Starts run from 2010 up to 4095 and then wrap to 0 through 2009. A start whose run would
        // pass 4095 is skipped. If 2011 is used and 3 registers are needed, starts 2010 and 2011
        // fail, and 2012 to 2014 are chosen.
        const int start = (kFirst + step) % kCount;
        if (start + needed > kCount)
            continue;
        bool free = true;
        for (int n = start; n < start + needed && free; ++n) free = used.count(n) == 0;
        if (!free)
            continue;
        registers = SMenuRegisters{start, start + 1, start + 2, start + 3, start + 4, start + 5};
        return true;
    }
    return false;
}

}  // namespace vx
