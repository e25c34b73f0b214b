// The project: number allocation, the first-play program, new titles, validation.

#include "project/project.h"

#include <gtest/gtest.h>

#include <filesystem>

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
    test::TempDir dir;
    std::string bdmv;
    CVxObject project;

    Project() {
        bdmv = dir / "BDMV";
        fs::copy(test::Fixture("disc-avc1080p24-ac3/BDMV"), bdmv, fs::copy_options::recursive);
        EXPECT_TRUE(project.Open(bdmv));
        for (CVxIgObject* menu : {project.TopMenu.get(), project.PopupMenu.get()}) {
            menu->NewEpoch()->NewDisplaySet()->NewPage()->NewBog()->NewButton();
            menu->VideoDescriptor = {1920, 1080, 1};
        }
        const std::string none;
        fs::copy_file(bdmv + "/STREAM/00000.m2ts", dir / "background.m2ts");
        EXPECT_TRUE(project.TopMenu->Background.AddFile(dir / "background.m2ts", true, {}, &none));
    }
};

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
    EXPECT_EQ(n.Episodes[0].Title, 2);  // the fixture disc has one title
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
    MessageCapture messages;
    EXPECT_FALSE(p.project.AssignNumbers(taken, n));
    EXPECT_EQ(messages.Texts(),
              std::vector<std::string>{"No free clip or playlist number is left on the disc! "});
}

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
        WriteWholeFile(dir / existing, {1});
        MessageCapture messages;
        EXPECT_FALSE(PlannedFilesAreNew(dir.Path(), numbers));
        ASSERT_EQ(messages.Texts().size(), 1u);
        EXPECT_EQ(messages.Texts()[0].rfind(dir / existing, 0), 0u) << messages.Texts()[0];
        fs::remove(dir / existing);
    }
}

TEST(FirstPlayProgram, CommandsAndGoToRelocation) {
    struct Case {
        const char* what;
        SFirstPlayProgram program;
        bool existing;
        std::vector<std::string> before;
        std::vector<std::string> after;
    };
    const Case cases[] = {
        {"logo and top menu before an object whose GoTo 2 jumps to its third command",
         {4, 5, 6},
         true,
         {"GoTo 2", "Nop", "JumpTitle 1"},
         {"Set GPR2010 = 0", "PlayPlaylist 4", "Set GPR2011 = 1", "Set GPR2012 = 1",
          "PlayPlaylist 5", "If GPR2010 == 0", "GoTo 10", "SetStream GPR2011 GPR2012 1 X X",
          "PlayPlaylist 6", "GoTo 4", "GoTo 12", "Nop", "JumpTitle 1"}},
        {"no logo, no top menu, a new object",
         {-1, -1, 6},
         false,
         {},
         {"Set GPR2010 = 0", "Set GPR2011 = 1", "Set GPR2012 = 1", "If GPR2010 == 0", "GoTo 7",
          "SetStream GPR2011 GPR2012 1 X X", "PlayPlaylist 6", "JumpTitle 0"}},
        {"a GoTo through a register stays",
         {-1, 5, 6},
         true,
         {"GoTo GPR3"},
         {"Set GPR2010 = 0", "Set GPR2011 = 1", "Set GPR2012 = 1", "PlayPlaylist 5",
          "If GPR2010 == 0", "GoTo 9", "SetStream GPR2011 GPR2012 1 X X", "PlayPlaylist 6",
          "GoTo 3", "GoTo GPR3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MOVIE_OBJECT object;
        AddCommands(object, c.before);
        ASSERT_TRUE(InsertFirstPlayProgram(object, c.existing, c.program));
        EXPECT_EQ(Texts(object.Commands), Assembled(c.after));
    }
}

// The index and movie objects of the fixture disc.
struct Records {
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
    ASSERT_TRUE(AddTitlesAndFirstPlay(r.index, r.objects, {7, 8, 9}, {4, 5, 6}));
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
    // The first-play object is the disc's own, with the program in front.
    EXPECT_EQ(r.index.FirstPlayback.MovieObjectId, 2);
    EXPECT_EQ(r.objects.MovieObjects.GetCount(), objects + 3);
    const CNavCmds& program = r.objects.MovieObjects.GetAt(2)->Commands;
    EXPECT_EQ(DisassembleCommand(*program.GetAt(0)), "Set GPR2010 = 0");
    EXPECT_EQ(DisassembleCommand(*program.GetAt(program.GetCount() - 1)), "JumpTitle 0");
}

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
        MOVIE_OBJECT_BDMV::Copy(r.objects, before);
        MessageCapture messages;
        EXPECT_EQ(AddTitlesAndFirstPlay(r.index, r.objects, {}, {-1, 5, 6}), c.ok);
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
        EXPECT_EQ(DisassembleCommand(*program.GetAt(0)), "Set GPR2010 = 0");
        EXPECT_EQ(DisassembleCommand(*program.GetAt(program.GetCount() - 1)), c.last);
    }
}

TEST(ProjectValidation, MessagesBeforeAnythingIsWritten) {
    struct Case {
        const char* what;
        std::function<void(Project&)> change;
        std::string message;
    };
    const Case cases[] = {
        {"a popup menu but no main playlist", [](Project&) {}, "Please set MPLS ID of the title! "},
        {"a main playlist that is not on the disc", [](Project& p) { p.project.MainPlaylist = 4; },
         "The main playlist 4 is not a playlist of the source disc! "},
        {"an empty popup menu",
         [](Project& p) {
             p.project.MainPlaylist = 0;
             p.project.PopupMenu->RemoveAll();
         },
         "\"Popup Menu\" has no button: load a PSD into it! "},
        {"no background video for the top menu",
         [](Project& p) {
             p.project.MainPlaylist = 0;
             p.project.TopMenu->Background.Clear();
         },
         "Please set m2ts for Top Menu! "},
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
        {"ready",
         [](Project& p) {
             p.project.MainPlaylist = 0;
             p.project.TopMenu->VideoDescriptor = {1920, 1080, 1};
             p.project.PopupMenu->VideoDescriptor = {1920, 1080, 1};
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

}  // namespace
}  // namespace vx
