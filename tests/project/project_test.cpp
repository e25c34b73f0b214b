// The project: number allocation, the first-play program, new titles, validation.

#include "project/project.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "bdmv/nav_command.h"
#include "bdmv/nav_disasm.h"
#include "command_texts.h"
#include "foundation/file.h"
#include "foundation/messages.h"
#include "support.h"

namespace vx {
namespace {

using test::Assembled;
using test::Texts;

namespace fs = std::filesystem;

// Parses each text into a navigation command and appends it, keeping the given order. An ASSERT
// failure here returns from this helper only, so the calling test carries on with whatever
// commands were added before the bad one; the failing text is shown with the failure.
void AddCommands(MOVIE_OBJECT& object, const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        CNavCmd command;
        ASSERT_TRUE(ParseCommand(line, command)) << line;
        object.Commands.Add(command);
    }
}

// A project over a copy of the fixture disc, its menus with one button each and the top menu's
// background video ticked.
struct Project {
    // Deleted with the fixture, so every test that builds a Project works on its own copy of the
    // disc.
    test::TempDir dir;
    std::string bdmv;
    CVxObject project;

    // Copies the fixture's whole BDMV tree into the temporary folder and opens the copy. It gives
    // each menu one epoch, display set, page, group and button, and a 1920x1080 video descriptor.
    // It then makes the disc's first clip stream the top menu's background.
    Project() {
        bdmv = dir / "BDMV";
        fs::copy(test::Fixture("disc-avc1080p24-ac3/BDMV"), bdmv, fs::copy_options::recursive);
        EXPECT_TRUE(project.Open(bdmv));
        // Both menus start with a button, so the validation checks for a menu with no button only
        // fire in the cases that call RemoveAll.
        for (CVxIgObject* menu : {project.TopMenu.get(), project.PopupMenu.get()}) {
            menu->NewEpoch()->NewDisplaySet()->NewPage()->NewBog()->NewButton();
            menu->VideoDescriptor = {1920, 1080, 1};
        }
        const std::string none;
        // The stream is copied beside the BDMV folder rather than taken from inside it. Later
        // tests reuse this same file as the logo and as episode clips.
        fs::copy_file(bdmv + "/STREAM/00000.m2ts", dir / "background.m2ts");
        EXPECT_TRUE(project.TopMenu->Background.AddFile(dir / "background.m2ts", true, {}, &none));
    }
};

// Traces the first assignment: playlists 0-3 and clips 0-2 are taken. Playlists follow the order
// logo 4, top menu 5, popup 6, episode 7. Clips follow top menu graphics 3, background 4, popup 5,
// episode 6. The logo playlist gets a number although no logo file was added here.
TEST(ProjectNumbers, AvoidTheSourceAndFollowTheBuildOrder) {
    Project p;
    p.project.NewEpisode();
    STakenNumbers taken;
    taken.Clips = {0, 1, 2};
    taken.Playlists = {0, 1, 2, 3};
    SNumbers n;
    ASSERT_TRUE(p.project.AssignNumbers(taken, n));
    EXPECT_EQ(n.LogoPlaylist, 4);
    EXPECT_EQ(n.TopMenuPlaylist, 5);
    EXPECT_EQ(n.PopupPlaylist, 6);
    EXPECT_EQ(n.TopMenuClip, 3);
    EXPECT_EQ(n.BackgroundClip, 4);
    EXPECT_EQ(n.PopupClip, 5);
    ASSERT_EQ(n.Episodes.size(), 1u);
    EXPECT_EQ(n.Episodes[0].Clip, 6);
    EXPECT_EQ(n.Episodes[0].Playlist, 7);
    // Title 2 is the next title after the fixture's single title.
    EXPECT_EQ(n.Episodes[0].Title, 2);  // the fixture disc has one title
    // The chosen numbers are also written back into the project's menu, background and episode,
    // not only into n.
    EXPECT_EQ(p.project.TopMenu->GraphicsClipNumber, 3);
    EXPECT_EQ(p.project.TopMenu->Background.ClipNumber, 4);
    EXPECT_EQ(p.project.Episodes.GetAt(0)->PlaylistNumber, 7);

    // Numbers in use anywhere are skipped; an empty top menu gets no clip; a logo gets one.
    p.project.TopMenu->RemoveAll();
    ASSERT_TRUE(p.project.Logo.AddFile(p.dir / "background.m2ts", true));
    taken.Clips = {0, 1, 2, 4, 7};
    taken.Playlists = {0, 1, 2, 3, 5};
    ASSERT_TRUE(p.project.AssignNumbers(taken, n));
    EXPECT_EQ(n.LogoClip, 3);
    EXPECT_EQ(n.LogoPlaylist, 4);
    EXPECT_EQ(n.TopMenuClip, -1);
    EXPECT_EQ(n.TopMenuPlaylist, 6);
    EXPECT_EQ(n.BackgroundClip, 5);
    EXPECT_EQ(n.PopupClip, 6);
    EXPECT_EQ(n.PopupPlaylist, 7);
    EXPECT_EQ(n.Episodes[0].Clip, 8);
    EXPECT_EQ(n.Episodes[0].Playlist, 8);

    // Running out is a message, not -1 in a file.
    for (int i = 0; i < CVxObject::kNumberLimit; ++i) taken.Clips.insert(i);
    // Declared before the call so that the message the call posts is collected.
    MessageCapture messages;
    EXPECT_FALSE(p.project.AssignNumbers(taken, n));
    EXPECT_EQ(messages.Texts(),
              std::vector<std::string>{"No free clip or playlist number is left on the disc! "});
}

// PlannedFilesAreNew is checked against an empty disc layout, then with one clashing file at a
// time. The three cases are: the episode's clip 7 present only under BACKUP/CLIPINF, the popup
// playlist 6, and the top menu's stream 3. Any one of them is enough to refuse.
TEST(ProjectNumbers, PlannedFilesMustBeNew) {
    test::TempDir dir;
    for (const char* sub : {"STREAM", "CLIPINF", "PLAYLIST", "BACKUP/CLIPINF", "BACKUP/PLAYLIST"})
        fs::create_directories(dir / sub);
    SNumbers numbers;
    numbers.TopMenuClip = 3;
    numbers.PopupPlaylist = 6;
    numbers.Episodes.push_back({7, 8, 2});
    EXPECT_TRUE(PlannedFilesAreNew(dir.Path(), numbers));
    for (const char* existing :
         {"BACKUP/CLIPINF/00007.clpi", "PLAYLIST/00006.mpls", "STREAM/00003.m2ts"}) {
        SCOPED_TRACE(existing);
        // A one-byte file is enough; only its presence is tested.
        WriteWholeFile(dir / existing, {1});
        MessageCapture messages;
        EXPECT_FALSE(PlannedFilesAreNew(dir.Path(), numbers));
        ASSERT_EQ(messages.Texts().size(), 1u);
        // rfind with position 0 is a starts-with test: the single message must begin with the full
        // path of the clashing file.
        EXPECT_EQ(messages.Texts()[0].rfind(dir / existing, 0), 0u) << messages.Texts()[0];
        // Removed so the next case sees only its own clashing file.
        fs::remove(dir / existing);
    }
}

// Builds a disc program from the three playlist numbers; -1 for the logo, as the cases use it,
// means there is no logo. The registers default unless given, and the default listings below use
// GPR2010, 2011 and 2012.
SDiscProgram Program(int logo, int topMenu, int popup, SMenuRegisters registers = {}) {
    SDiscProgram program;
    program.LogoPlaylist = logo;
    program.TopMenuPlaylist = topMenu;
    program.PopupPlaylist = popup;
    program.Registers = registers;
    return program;
}

// The object passed as 9 is the menu object the prologue jumps to. In the first case the prologue
// fills commands 0-6 and "Set GPR2010 = 0" fills command 7. The old commands start at 8, so "GoTo
// 2" becomes "GoTo 10". When GPR2010 holds 3, command 1 skips the logo and menu, resets GPR2010 to
// 0 and runs the disc's own commands. Otherwise the program sets GPR2010 to 2, plays logo playlist
// 4, clears GPR2011 and GPR2012, and jumps to object 9. Without a logo, the If's GoTo is 6. A new
// object ends with "JumpTitle 0". A GoTo through a register is not shifted.
TEST(FirstPlayProgram, PrologueAndGoToRelocation) {
    struct Case {
        const char* what;
        SDiscProgram program;
        bool existing;
        std::vector<std::string> before;
        std::vector<std::string> after;
    };
    const Case cases[] = {
        {"a logo before an object whose GoTo 2 jumps to its third command",
         Program(4, 5, 6),
         true,
         {"GoTo 2", "Nop", "JumpTitle 1"},
         {"If GPR2010 == 3", "GoTo 7", "Set GPR2010 = 2", "PlayPlaylist 4", "Set GPR2011 = 0",
          "Set GPR2012 = 0", "JumpObject 9", "Set GPR2010 = 0", "GoTo 10", "Nop", "JumpTitle 1"}},
        {"no logo, a new object",
         Program(-1, 5, 6),
         false,
         {},
         {"If GPR2010 == 3", "GoTo 6", "Set GPR2010 = 2", "Set GPR2011 = 0", "Set GPR2012 = 0",
          "JumpObject 9", "Set GPR2010 = 0", "JumpTitle 0"}},
        {"a GoTo through a register stays; registers of its own",
         Program(-1, 5, 6, {100, 101, 102, 103}),
         true,
         {"GoTo GPR3"},
         {"If GPR100 == 3", "GoTo 6", "Set GPR100 = 2", "Set GPR101 = 0", "Set GPR102 = 0",
          "JumpObject 9", "Set GPR100 = 0", "GoTo GPR3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MOVIE_OBJECT object;
        AddCommands(object, c.before);
        // The second argument says whether the object already held the disc's own commands; with
        // false, "JumpTitle 0" follows the prologue instead.
        ASSERT_TRUE(InsertFirstPlayProgram(object, c.existing, c.program, 9));
        EXPECT_EQ(Texts(object.Commands), Assembled(c.after));
    }
}

// The lines that apply the stream choices, then go on at next; off is their own label.
std::vector<std::string> StreamLines(int next, int off) {
    const std::string goNext = "GoTo " + std::to_string(next);
    return {"If GPR2011 != 0",           "SetStream GPR2011 X 0 X X",
            "If GPR2012 == 0",           goNext,
            "If GPR2012 == 4095",        "GoTo " + std::to_string(off),
            "SetStream X GPR2012 1 X X", goNext,
            "Set GPR2012 = PSR2",        "Set GPR2012 & 4095",
            "SetStream X GPR2012 0 X X", "Set GPR2012 = 4095"};
}

// Labels "@name" of the lines replaced by their places.
std::vector<std::string> Placed(std::vector<std::string> lines,
                                const std::map<std::string, int>& labels) {
    // Each label is replaced once per line, at its first occurrence. A line with the same label
    // twice would keep the second one.
    for (std::string& line : lines)
        for (const auto& [label, at] : labels)
            if (auto p = line.find(label); p != std::string::npos)
                line.replace(p, label.size(), std::to_string(at));
    return lines;
}

// The menu object as a listing: the one place where the whole protocol of the registers can be
// read at a glance. Its behaviour is judged through libbluray (the disc tests).
TEST(MenuProgram, WaitsLoopsOrGivesUpAfterItsPasses) {
    struct Case {
        const char* what;
        int passes;
        std::vector<std::string> head;
    };
    const Case cases[] = {
        {"waits for good: the background plays again",
         0,
         {"Set GPR2010 = 2", "PlayPlaylist 5", "If GPR2010 != 2", "GoTo 5", "GoTo 1",
          "If GPR2010 == 0", "GoTo @leave"}},
        {"gives up after three passes",
         3,
         {"Set GPR2010 = 2", "Set GPR2013 = 0", "PlayPlaylist 5", "If GPR2010 != 2", "GoTo 9",
          "Set GPR2013 + 1", "If GPR2013 < 3", "GoTo 2", "GoTo @leave", "If GPR2010 == 0",
          "GoTo @leave"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> lines = c.head;
        const int film = int(lines.size()) + 12, leave = film + 2;
        for (const std::string& line : StreamLines(film, film - 4)) lines.push_back(line);
        lines.insert(lines.end(), {"PlayPlaylist 6", "GoTo 0", "Set GPR2010 = 3", "JumpObject 2"});
        SDiscProgram program = Program(4, 5, 6);
        program.BackgroundPasses = c.passes;
        CNavCmds commands;
        // The 2 is the object the menu program jumps to when it leaves, as its last command
        // "JumpObject 2" shows.
        ASSERT_TRUE(MakeMenuProgram(program, 2, commands));
        EXPECT_EQ(Texts(commands), Assembled(Placed(lines, {{"@leave", leave}})));
    }
}

// A title of the source disc chosen in the top menu or the popup plays with the stream choices,
// the main film as the popup's playlist; it comes back to the top menu, or plays the next title
// a popup button chose.
TEST(MenuProgram, PlaysTheTitleAButtonChose) {
    // A 4 in GPR2010 picks the title path at 25. That path sets GPR2010 to 1, so only a new choice
    // brings 4 back, then applies the streams in 26-37, with off at 34. If GPR2014 names the main
    // playlist 1, it is replaced by the popup's playlist 6. The chosen playlist then plays from
    // the mark in GPR2015. After it, a fresh 4 goes round the title path again; anything else
    // returns to the top menu. Leave is 44, after the 6 title-path commands that follow the stream
    // block at 38.
    std::vector<std::string> lines = {"Set GPR2010 = 2", "PlayPlaylist 5",  "If GPR2010 != 2",
                                      "GoTo 5",          "GoTo 1",          "If GPR2010 == 0",
                                      "GoTo @leave",     "If GPR2010 == 4", "GoTo @title"};
    for (const std::string& line : StreamLines(21, 17)) lines.push_back(line);
    lines.insert(lines.end(),
                 {"PlayPlaylist 6", "If GPR2010 == 4", "GoTo @title", "GoTo 0", "Set GPR2010 = 1"});
    for (const std::string& line : StreamLines(38, 34)) lines.push_back(line);
    lines.insert(lines.end(),
                 {"If GPR2014 == 1", "Set GPR2014 = 6", "PlayPlaylistAtMark GPR2014 GPR2015",
                  "If GPR2010 == 4", "GoTo @title", "GoTo 0", "Set GPR2010 = 3", "JumpObject 2"});
    SDiscProgram program = Program(4, 5, 6);
    program.Titles = true;
    program.MainPlaylist = 1;
    CNavCmds commands;
    ASSERT_TRUE(MakeMenuProgram(program, 2, commands));
    EXPECT_EQ(Texts(commands), Assembled(Placed(lines, {{"@leave", 44}, {"@title", 25}})));
}

// GprsUsed gathers every general-purpose register a command names, including registers packed into
// SetStream and SetButtonPage operands. PSRs and immediates are not gathered. ChooseRegisters
// picks a first free Version register, with Subtitle two and Mark five above it. The run it needs
// grows with a time-out and with Title buttons: a used 2013 moves it to 2014 only with passes, and
// a used 2015 moves it to 2016 with titles.
TEST(MenuRegisters, TheDiscsOwnRegistersAreLeftAlone) {
    struct Case {
        const char* what;
        std::vector<std::string> program;
        std::set<int> used;
        bool withPasses;
        int first;  // the version register chosen
        bool withTitles = false;
    };
    const Case cases[] = {
        {"compare, set and jumps through registers; PSRs and immediates are not GPRs",
         {"If GPR7 == 3", "Set GPR8 = PSR2", "Set GPR9 + GPR10", "GoTo GPR11", "JumpTitle 2",
          "PlayPlaylist GPR12"},
         {7, 8, 9, 10, 11, 12},
         false,
         2010},
        {"SetStream and SetButtonPage name registers in their packed operands",
         {"SetStream GPR2011 GPR2012 1 X X", "SetButtonPage GPR2020 GPR2021 1"},
         {2011, 2012, 2020, 2021},
         false,
         2013},
        {"a free 2010-2012 but a used 2013 moves a program with a time-out",
         {"Set GPR2013 = 1"},
         {2013},
         true,
         2014},
        {"Title buttons need two more registers after the passes",
         {"Set GPR2015 = 1"},
         {2015},
         false,
         2016,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MOVIE_OBJECT object;
        AddCommands(object, c.program);
        const std::set<int> used = GprsUsed(object.Commands);
        EXPECT_EQ(used, c.used);
        SMenuRegisters r;
        ASSERT_TRUE(ChooseRegisters(used, c.withPasses, r, c.withTitles));
        EXPECT_EQ(r.Version, c.first);
        EXPECT_EQ(r.Subtitle, c.first + 2);
        EXPECT_EQ(r.Mark, c.first + 5);
    }
    // All 2048 even registers below 4096 are taken, so no two neighbouring registers are free and
    // no choice is possible.
    std::set<int> all;
    for (int n = 0; n < 4096; n += 2) all.insert(n);
    SMenuRegisters r;
    EXPECT_FALSE(ChooseRegisters(all, false, r));
}

// The index and movie objects of the fixture disc.
struct Records {
    // Parsed from the fixture disc's index.bdmv; Parse returning a positive value is taken as
    // success.
    INDEX_BDMV index;
    MOVIE_OBJECT_BDMV objects;
    Records() {
        const std::string disc = test::Fixture("disc-avc1080p24-ac3/BDMV");
        std::vector<uint8_t> data = ReadWholeFile(disc + "/index.bdmv");
        EXPECT_GT(index.Parse(data.data(), data.size()), 0);
        data = ReadWholeFile(disc + "/MovieObject.bdmv");
        EXPECT_GT(objects.Parse(data.data(), data.size()), 0);
    }
};

TEST(NewTitles, EpisodesBecomeTitlesWithTheirOwnMovieObjects) {
    Records r;
    // The fixture disc has one title; four more make five.
    for (int i = 0; i < 4; ++i) r.index.Titles.Add(*r.index.Titles.GetAt(0));
    const int objects = r.objects.MovieObjects.GetCount();  // 3; first play runs object 2
    ASSERT_TRUE(AddTitlesAndFirstPlay(r.index, r.objects, {7, 8, 9}, Program(4, 5, 6)));
    ASSERT_EQ(r.index.Titles.GetCount(), 8);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const TI& title = *r.index.Titles.GetAt(5 + i);  // titles 6, 7 and 8
        EXPECT_TRUE(title.IsHdmv());
        EXPECT_EQ(title.TitlePlaybackType, 0);
        EXPECT_EQ(title.MovieObjectId, objects + i);
        EXPECT_EQ(title.BdjoName(), "00000");
        const MOVIE_OBJECT& object = *r.objects.MovieObjects.GetAt(objects + i);
        EXPECT_EQ(object.MenuCallMask, 1);
        EXPECT_EQ(Texts(object.Commands),
                  Assembled({"PlayPlaylist " + std::to_string(7 + i), "Resume"}));
    }
    // The first-play object is the disc's own, with the prologue in front; the menu object and
    // the top-menu object follow the episodes', and the Top Menu key runs the new menu until
    // "Original Version" was chosen, then the disc's own top-menu object (1).
    EXPECT_EQ(r.index.FirstPlayback.MovieObjectId, 2);
    ASSERT_EQ(r.objects.MovieObjects.GetCount(), objects + 5);
    const CNavCmds& program = r.objects.MovieObjects.GetAt(2)->Commands;
    EXPECT_EQ(DisassembleCommand(*program.GetAt(6)), "JumpObject " + std::to_string(objects + 3));
    EXPECT_EQ(DisassembleCommand(*program.GetAt(program.GetCount() - 1)), "JumpTitle 0");
    EXPECT_TRUE(r.index.TopMenu.IsHdmv());
    EXPECT_EQ(r.index.TopMenu.MovieObjectId, objects + 4);
    // GPR2010 stays 0 once the prologue has seen 3, that is once "Original Version" was chosen.
    // The key then runs the disc's own top-menu object 1.
    EXPECT_EQ(Texts(r.objects.MovieObjects.GetAt(objects + 4)->Commands),
              Assembled({"If GPR2010 == 0", "JumpObject 1",
                         "JumpObject " + std::to_string(objects + 3)}));
}

// A BD-J first playback cannot take the prologue, so a new object 3 is added after the disc's
// three. An object that a title also runs is copied to 3 before the prologue goes in, keeping the
// copy's own last command "Break". A missing object 9 fails with one message. In the succeeding
// cases every object the disc had keeps its commands.
TEST(NewTitles, FirstPlayCases) {
    struct Case {
        const char* what;
        std::function<void(Records&)> change;
        bool ok;
        int firstPlay;     // the object first play runs afterwards
        std::string last;  // its last command: the new object's, or the copied object's own
        std::string message;
    };
    const Case cases[] = {
        {"a BD-J first playback gets a new object ending with JumpTitle 0",
         [](Records& r) { r.index.FirstPlayback.ObjectType = TI::kBdj; }, true, 3, "JumpTitle 0",
         ""},
        {"an object a title runs too is copied first",
         [](Records& r) { r.index.FirstPlayback.MovieObjectId = 0; }, true, 3, "Break", ""},
        {"an object that does not exist",
         [](Records& r) { r.index.FirstPlayback.MovieObjectId = 9; }, false, -1, "",
         "Wrong MovieObject ID for FirstPlay in original title! "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Records r;
        c.change(r);
        MOVIE_OBJECT_BDMV before;
        // Snapshot taken before the change is applied, so the loop below can prove the disc's own
        // objects were not edited.
        MOVIE_OBJECT_BDMV::Copy(r.objects, before);
        MessageCapture messages;
        EXPECT_EQ(AddTitlesAndFirstPlay(r.index, r.objects, {}, Program(-1, 5, 6)), c.ok);
        if (!c.ok) {
            EXPECT_EQ(messages.Texts(), std::vector<std::string>{c.message});
            continue;
        }
        EXPECT_TRUE(r.index.FirstPlayback.IsHdmv());
        EXPECT_EQ(r.index.FirstPlayback.TitlePlaybackType, 0);
        ASSERT_EQ(r.index.FirstPlayback.MovieObjectId, c.firstPlay);
        // The objects the disc had are as they were.
        for (int i = 0; i < before.MovieObjects.GetCount(); ++i)
            EXPECT_EQ(Texts(r.objects.MovieObjects.GetAt(i)->Commands),
                      Texts(before.MovieObjects.GetAt(i)->Commands))
                << i;
        const CNavCmds& program = r.objects.MovieObjects.GetAt(c.firstPlay)->Commands;
        EXPECT_EQ(DisassembleCommand(*program.GetAt(0)), "If GPR2010 == 3");
        EXPECT_EQ(DisassembleCommand(*program.GetAt(program.GetCount() - 1)), c.last);
    }
}

// A project that validates, and the top menu's button for a case to change.
CBdButton& Ready(Project& p) {
    // Sets what the default project lacks for validation: main playlist 0 and matching 1920x1080
    // menus. It then returns the top menu's first button. Calling it again returns the same
    // button, so a case can chain SetType and a parameter on it.
    p.project.MainPlaylist = 0;
    p.project.TopMenu->VideoDescriptor = {1920, 1080, 1};
    p.project.PopupMenu->VideoDescriptor = {1920, 1080, 1};
    return *p.project.TopMenu->OnlyDisplaySet()->GetAt(0)->GetAt(0)->GetAt(0);
}

const std::string kMainWhere =
    "\nSet it in the project file's \"main_playlist\", or in the property \"Main Mpls\" of the "
    "disc of the desktop application.";
const std::string kTopButton = "\"Top Menu\", page 0 \"Page#0\", button \"Button#0\" (id 0)";

std::string ParameterWhere(const std::string& menu, const std::string& key = "parameter",
                           const std::string& property = "Parameter") {
    // Builds the expected hint naming the project-file key and the desktop property of the
    // top-left button of the given menu.
    return "\nSet it in the project file's " + menu + " button {\"page\": 0, \"id\": 0} \"" + key +
           "\", or in the property \"" + property + "\" of the button of the desktop application.";
}

// Gives the top menu's page buttons full-screen pictures: each of them its own object per
// state, or one object for all states.
void FullScreenButtons(Project& p, int buttons, bool shared) {
    // Adds groups until the page has the requested number, each with one button. Every state's
    // start and end of a group's first button then points at a 1920x1080 object. The object
    // variable is reset per group, so a shared picture is shared within a button, not across
    // buttons.
    Ready(p);
    CEpoch& epoch = *p.project.TopMenu->GetAt(0);
    CPage& page = *epoch.GetAt(0)->GetAt(0);
    while (page.GetCount() < buttons) page.NewBog()->NewButton();
    for (CBog* bog : page.Children()) {
        CGraphicObject* object = nullptr;
        for (CButtonStateInfo& state : bog->GetAt(0)->States) {
            if (object == nullptr || !shared) {
                object = epoch.Graphics.NewObject();
                object->Width = 1920, object->Height = 1080;
            }
            state.Start.Set(object), state.End.Set(object);
        }
    }
}

TEST(ProjectValidation, MessagesBeforeAnythingIsWritten) {
    struct Case {
        const char* what;
        std::function<void(Project&)> change;
        std::string message;
    };
    // Each case starts from a fresh project. Validate must return false with exactly the one
    // expected message, or true with none. The default project has a popup menu but no main
    // playlist, so it fails first.
    const Case cases[] = {
        {"a popup menu but no main playlist", [](Project&) {},
         "Please set MPLS ID of the title! " + kMainWhere},
        {"a main playlist that is not on the disc", [](Project& p) { p.project.MainPlaylist = 4; },
         "The main playlist 4 is not a playlist of the source disc! " + kMainWhere},
        {"an empty popup menu",
         [](Project& p) {
             p.project.MainPlaylist = 0;
             p.project.PopupMenu->RemoveAll();
         },
         "\"Popup Menu\" has no button: load a PSD into it! \nSet it in the project file's "
         "popup_menu \"psd\", or in the property Load PSD... of the popup menu of the desktop "
         "application."},
        {"a top menu with a background but no buttons, which would never reach the film",
         [](Project& p) {
             p.project.MainPlaylist = 0;
             p.project.TopMenu->RemoveAll();
         },
         "\"Top Menu\" plays its background video but has no button, so the film with the popup "
         "menu can't be reached: load a PSD into it. \nSet it in the project file's top_menu "
         "\"psd\", or in the property Load PSD... of the top menu of the desktop application."},
        {"no background video for the top menu",
         [](Project& p) {
             p.project.MainPlaylist = 0;
             p.project.TopMenu->Background.Clear();
         },
         std::string("Please set m2ts for Top Menu! ") + BackgroundWhere()},
        {"an Audio button beyond the main playlist's one audio stream",
         [](Project& p) { Ready(p).SetType(buttonAudio), Ready(p).Parameters[0] = 1; },
         kTopButton +
             " chooses audio stream 1, but the main playlist 0 has 1 audio stream(s), "
             "numbered from 0. " +
             ParameterWhere("top_menu")},
        {"a Subtitle button on a film without subtitles",
         [](Project& p) { Ready(p).SetType(buttonSubtitle); },
         kTopButton +
             " chooses subtitle stream 0, but the main playlist 0 has 0 subtitle "
             "stream(s), numbered from 0 (\"off\" turns them off). " +
             ParameterWhere("top_menu")},
        {"a Page button beyond the menu's one page",
         [](Project& p) { Ready(p).SetType(buttonPage), Ready(p).Parameters[0] = 1; },
         kTopButton + " shows page 1, but the menu has 1 page(s), numbered from 0. " +
             ParameterWhere("top_menu")},
        {"a Title button for a playlist the disc does not have",
         [](Project& p) {
             Ready(p).SetType(buttonTitle), Ready(p).Parameters[kPlaylistParameter] = 9;
         },
         kTopButton + " plays playlist 9, which the source disc does not have. " +
             ParameterWhere("top_menu", "title")},
        {"a Chapter button past the playlist's marks",
         [](Project& p) {
             Ready(p).SetType(buttonChapter), Ready(p).Parameters[kMarkParameter] = 2;
         },
         kTopButton + " starts playlist 0 at mark 2, but it has 2 mark(s), numbered from 0. " +
             ParameterWhere("top_menu", "mark", "Mark")},
        {"an Episode button that leads nowhere",
         [](Project& p) { Ready(p).SetType(buttonEpisode), Ready(p).Parameters[0] = -1; },
         "\"Button#0\" hasn't no link object! \nThe button is " + kTopButton +
             ".\nSet it in the project file's top_menu button {\"page\": 0, \"id\": 0} "
             "\"episode\", or in the property \"Parameter\" of the button of the desktop "
             "application."},
        {"a button sound on a disc without sound.bdmv",
         [](Project& p) {
             Ready(p);
             p.project.PopupMenu->SetButtonSounds(1, 2);
         },
         "\"Popup Menu\", page 0 \"Page#0\", button \"Button#0\" (id 0) plays sound 2 when "
         "activated, but the disc has no sound.bdmv. \nSet it in the project file's popup_menu "
         "\"activated_sound\" or the button's \"sounds\", or in the property \"Button Sound\" of "
         "the menu or the button of the desktop application."},
        {"a menu smaller than its background video",
         [](Project& p) {
             p.project.MainPlaylist = 0;
             p.project.TopMenu->VideoDescriptor = {1280, 720, 1};
             p.project.PopupMenu->VideoDescriptor = {1920, 1080, 1};
         },
         "\"Top Menu\" is 1280x720 but its background video is 1920x1080! "},
        {"a popup larger than the film",
         [](Project& p) {
             p.project.MainPlaylist = 0;
             p.project.TopMenu->VideoDescriptor = {1920, 1080, 1};
             p.project.PopupMenu->VideoDescriptor = {3840, 2160, 1};
         },
         "\"Popup Menu\" is 3840x2160 but the main film is 1920x1080! "},
        {"an episode without video",
         [](Project& p) {
             p.project.MainPlaylist = 0;
             p.project.TopMenu->VideoDescriptor = {1920, 1080, 1};
             p.project.PopupMenu->VideoDescriptor = {1920, 1080, 1};
             p.project.NewEpisode();
         },
         "\"Episode#0\": Primary video track must be one! "},
        {"two episodes with one name, which a button or the project file could not tell apart",
         [](Project& p) {
             Ready(p);
             const std::string none;
             for (int i = 0; i < 2; ++i) {
                 CTitleStoryObject* episode = p.project.NewEpisode();
                 episode->SetName("Trailer");
                 ASSERT_TRUE(episode->AddFile(p.dir / "background.m2ts", true, {}, &none));
             }
         },
         "Two episodes are named \"Trailer\": give each a name of its own. "},
        {"three full-screen buttons of three pictures each: 17.8 MiB decoded",
         [](Project& p) { FullScreenButtons(p, 3, false); },
         "The button pictures of \"Top Menu\" take 17.8 MiB decoded (one byte a pixel, every "
         "state of every page), more than the 16 MiB a player's buffer for menu pictures "
         "holds: use fewer or smaller button pictures. "},
        {"the same three buttons with one picture for all states: 5.9 MiB",
         [](Project& p) { FullScreenButtons(p, 3, true); }, ""},
        {"ready", [](Project& p) { Ready(p); }, ""},
        {"a Subtitle button that turns subtitles off needs no subtitle stream",
         [](Project& p) {
             Ready(p).SetType(buttonSubtitle), Ready(p).Parameters[0] = kSubtitleOffParameter;
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Project p;
        c.change(p);
        MessageCapture messages;
        EXPECT_EQ(p.project.Validate(), c.message.empty());
        if (c.message.empty()) {
            EXPECT_TRUE(messages.Texts().empty()) << messages.Texts()[0];
        } else {
            EXPECT_EQ(messages.Texts(), std::vector<std::string>{c.message});
        }
    }
}

// What validation tells without stopping the build: an episode that no button reaches.
TEST(ProjectValidation, AnEpisodeNoButtonReachesIsAWarning) {
    // An unreached episode leaves Validate true and adds one warning. Validate recomputes the
    // warnings each time, so linking an Episode button to the episode's id clears them.
    Project p;
    Ready(p);
    const std::string none;
    CTitleStoryObject* episode = p.project.NewEpisode();
    ASSERT_TRUE(episode->AddFile(p.dir / "background.m2ts", true, {}, &none));
    MessageCapture messages;
    ASSERT_TRUE(p.project.Validate()) << messages.Texts()[0];
    EXPECT_EQ(p.project.Warnings, std::vector<std::string>{
                                      "\"Episode#0\" is reached by no Episode button: it "
                                      "becomes a title that only a player's title list can play."});
    Ready(p).SetType(buttonEpisode), Ready(p).Parameters[0] = episode->GetId();
    ASSERT_TRUE(p.project.Validate());
    EXPECT_TRUE(p.project.Warnings.empty());
}

// A name typed for an episode, a page, a group or a button loses the spaces around it; nothing
// left, or an episode name another episode has, leaves the name as it was.
TEST(ProjectRename, TrimsAndRefusesEmptyAndTakenEpisodeNames) {
    // Trimming removes spaces, tabs and newlines. A name that trims to nothing is refused, and so
    // is an episode name held by the other episode. Giving the first episode its own name again
    // succeeds. A button may take the episode name "Pilot", because only episodes are compared
    // with each other.
    Project p;
    CTitleStoryObject* first = p.project.NewEpisode();
    CTitleStoryObject* second = p.project.NewEpisode();
    CBdButton& button = Ready(p);
    CNamedObject& page = *button.GetParent()->GetParent();
    ASSERT_TRUE(p.project.Rename(*first, "Pilot"));
    struct Case {
        CNamedObject* object;
        std::string typed;
        bool renamed;
        std::string name;
    };
    const Case cases[] = {
        {second, "  Finale\t", true, "Finale"}, {second, "Pilot", false, "Finale"},
        {second, " Pilot ", false, "Finale"},   {first, "Pilot", true, "Pilot"},
        {first, "   ", false, "Pilot"},         {&button, " Play ", true, "Play"},
        {&button, "", false, "Play"},           {&button, "Pilot", true, "Pilot"},
        {&page, "\n", false, page.GetName()},   {&page, "Main page", true, "Main page"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(p.project.Rename(*c.object, c.typed), c.renamed) << c.typed;
        EXPECT_EQ(c.object->GetName(), c.name) << c.typed;
    }
}

}  // namespace
}  // namespace vx
