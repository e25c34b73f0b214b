// vexilla menu make: menus drawn from a template for a disc, built with the project file it
// writes and played through libbluray.

#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>

#include "bdmv/movie_object.h"
#include "bdmv/mpls.h"
#include "bdmv/nav_command.h"
#include "bluray_harness.h"
#include "command.h"
#include "foundation/file.h"
#include "player/key_script.h"
#include "player/player.h"
#include "project/menu_make.h"
#include "psd/psd_document.h"
#include "psd/psd_import.h"
#include "support.h"

namespace vx {
namespace {

// The number the build's report gives a menu's playlist ("Popup Menu: ... playlist 00004").
int PlaylistOf(const std::string& report, const std::string& menu) {
    std::smatch match;
    const std::regex line(menu + ": [^\n]*playlist (\\d+)");
    return std::regex_search(report, match, line) ? std::stoi(match[1]) : -1;
}

// Menus made for the disc in dir/disc (what the popup holds as the command says it) and built
// into dir/out; the build's report in built.
void MakeAndBuild(const test::TempDir& dir, const std::string& popup, std::string& built) {
    const test::CommandResult made =
        test::RunVexilla({"menu", "make", dir / "disc", "-o", dir / "menus"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    EXPECT_NE(made.out.find("popup-menu.psd: " + popup), std::string::npos) << made.out;
    const test::CommandResult build =
        test::RunVexilla({"build", dir / "menus/project.json", "--dest", dir / "out"});
    ASSERT_EQ(build.exitCode, 0) << build.err;
    built = build.out;
}

// The two-track disc's one title plays playlist 0 with two chapters: its top menu holds one
// thumbnail button, which plays the film with the popup; the popup's second chapter button
// starts the film at its second chapter, and its Top Menu button brings the top menu back.
TEST(MenuMake, MenusForADiscPlayItsTitleAndChapters) {
    test::TempDir dir;
    test::MakeTwoTrackDisc(dir / "disc");
    std::string built;
    ASSERT_NO_FATAL_FAILURE(
        MakeAndBuild(dir, "2 chapter(s) of playlist 0, 0 stream choice(s) and Top Menu", built));
    const int top = PlaylistOf(built, "Top Menu"), popup = PlaylistOf(built, "Popup Menu");
    ASSERT_GE(top, 0) << built;
    ASSERT_GE(popup, 0) << built;

    CDiscPlayer player;
    ASSERT_TRUE(player.Open(dir / "out"));
    player.SetKeyScript(test::Script("until MENU"));
    ASSERT_EQ(player.Run(20000), 0);
    // The thumbnail shows the title's picture (the fixture's colour bars), not black.
    const CBitmap plane = player.IgPlane().ToBitmap();
    int colourful = 0;
    for (int y = 0; y < plane.Height(); ++y)
        for (int x = 0; x < plane.Width(); ++x) {
            const uint32_t p = plane.ArgbAt(x, y);
            const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
            colourful += (p >> 24) > 200 && std::max({r, g, b}) - std::min({r, g, b}) > 150;
        }
    EXPECT_GT(colourful, 20000);

    ASSERT_TRUE(player.Open(dir / "out"));
    player.SetKeyScript(test::Script(
        "until MENU Enter until POPUP Popup Right Enter until CHAPTER wait 1s Popup Right Enter "
        "until PLAYLIST"));
    ASSERT_EQ(player.Run(20000), 0);
    const std::vector<std::string> events = test::Described(player.Events());
    EXPECT_TRUE(test::InOrder(
        events, {"PLAYLIST " + std::to_string(top), "MENU 1", "KEY Enter",
                 "PLAYLIST " + std::to_string(popup), "KEY Popup", "KEY Enter", "CHAPTER 2",
                 "KEY Popup", "KEY Enter", "PLAYLIST " + std::to_string(top)}))
        << test::Joined(events);
}

// With the disc's title playing its playlist of two audio and two subtitle streams, the popup
// offers them by language: "Audio: French" selects the second audio stream, "Subtitles: German"
// the second subtitle stream with its display on.
TEST(MenuMake, ThePopupChoosesAudioAndSubtitlesByLanguage) {
    test::TempDir dir;
    test::MakeTwoTrackDisc(dir / "disc");
    MOVIE_OBJECT_BDMV objects;
    const std::string file = dir / "disc/BDMV/MovieObject.bdmv";
    const std::vector<uint8_t> data = ReadWholeFile(file);
    ASSERT_GT(objects.Parse(data.data(), data.size()), 0);
    CNavCmds& title = objects.MovieObjects.GetAt(0)->Commands;
    title.RemoveAll();
    ASSERT_TRUE(AppendCommand(title, "PlayPlaylist 1"));
    std::vector<uint8_t> image;
    objects.Build(&image);
    WriteWholeFile(file, image);

    std::string built;
    ASSERT_NO_FATAL_FAILURE(
        MakeAndBuild(dir, "1 chapter(s) of playlist 1, 5 stream choice(s) and Top Menu", built));
    CDiscPlayer player;
    ASSERT_TRUE(player.Open(dir / "out"));
    // The popup's first page: Chapter 1, Audio: English, Audio: French; Subtitles: English,
    // Subtitles: German, Subtitles off.
    player.SetKeyScript(test::Script(
        "until MENU Enter until POPUP Popup Right Right Enter wait 1s Left Down Enter wait 1s"));
    ASSERT_EQ(player.Run(20000), 0);
    const std::vector<std::string> events = test::Described(player.Events());
    // The popup stays open after a choice: the next keys move on in it.
    EXPECT_TRUE(test::InOrder(events, {"KEY Popup", "KEY Enter", "AUDIO_STREAM 2", "KEY Down",
                                       "KEY Enter", "PG_TEXTST_STREAM 2"}))
        << test::Joined(events);
}

// Where a viewer stands in a menu: a page and its selected button.
struct SStand {
    int page = 0;
    int button = 0;
    bool operator<(const SStand& o) const {
        return std::pair{page, button} < std::pair{o.page, o.button};
    }
};

// The keys that take a viewer of the menu from a button to the first button that is wanted,
// along the buttons' neighbours and through the Page buttons (whose page opens with its button
// 0 selected), as a player follows them; the button reached in at. Fails the test when none is.
std::string KeysTo(const CIgObject& menu, SStand& at,
                   const std::function<bool(const CBdButton&)>& wanted) {
    const CDisplaySet* pages = menu.GetAt(0)->GetAt(0);
    std::map<SStand, std::pair<SStand, std::string>> cameFrom;
    std::deque<SStand> next = {at};
    cameFrom[at] = {at, ""};
    static const char* const kArrows[4] = {"Up", "Down", "Left", "Right"};
    while (!next.empty()) {
        const SStand stand = next.front();
        next.pop_front();
        CPage* page = const_cast<CDisplaySet*>(pages)->GetAt(stand.page);
        const CBdButton* button = page ? page->FindButton(stand.button) : nullptr;
        if (button == nullptr)
            continue;
        if (wanted(*button)) {
            std::string keys;
            for (SStand s = stand; s.page != at.page || s.button != at.button;
                 s = cameFrom[s].first)
                keys = cameFrom[s].second + " " + keys;
            at = stand;
            return keys;
        }
        std::vector<std::pair<SStand, std::string>> moves;
        for (int d = 0; d < 4; ++d)
            if (const CBdButton* to = button->Neighbors.Buttons[size_t(d)].Ptr)
                moves.push_back({{stand.page, to->GetId()}, kArrows[d]});
        if (button->GetType() == 6)
            moves.push_back({{button->Parameters[0], 0}, "Enter"});
        for (const auto& [to, key] : moves)
            if (cameFrom.emplace(to, std::pair{stand, key}).second)
                next.push_back(to);
    }
    ADD_FAILURE() << "no way to the button from page " << at.page << " button " << at.button;
    return "";
}

void LoadMenu(const std::string& psdPath, CIgObject& menu) {
    CPsdDocument psd;
    std::string error;
    ASSERT_TRUE(psd.Parse(ReadWholeFile(psdPath)));
    ASSERT_TRUE(BuildMenuFromPsd(menu, psd, error)) << error;
}

// A disc of fourteen video files, each of two seconds with two chapters ("Arrival" at its start,
// "Departure" a second in) and two audio tracks (English, French), made with its menus by one
// run of disc new --menu in the folder that holds the files (its paths relative). Played
// through libbluray from its top menu:
// - every title's button, on whichever of the three pages it is, plays its playlist;
// - a Chapter button on a Scenes page starts its title at its mark (the seek to the mark's
//   time, chapter 2);
// - in the film (the first title) the popup's chapter button jumps to its chapter, its Audio
//   button selects the French stream and its Top Menu button brings the top menu back, as
//   does the Top Menu key in another title.
TEST(MenuMake, ADiscOfFourteenFilesPlaysThroughItsMenus) {
    test::TempDir dir;
    std::ofstream(dir / "chapters.txt") << ";FFMETADATA1\n"
                                        << "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1000\n"
                                        << "title=Arrival\n"
                                        << "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1000\nEND=2000\n"
                                        << "title=Departure\n";
    std::string files,
        made = test::CommandOutput(
            "cd " + test::ShellQuote(dir.Path()) + " && " +
                test::TestFilmCommand(
                    "film.mkv", 2, 24,
                    "-f lavfi -i sine=f=440:d=2:r=48000 -f lavfi -i sine=f=660:d=2:r=48000 -i "
                    "chapters.txt",
                    "-map 0:v -map 1:a -map 2:a -map_chapters 3 -c:a ac3 -b:a 96k "
                    "-metadata:s:a:0 language=eng -metadata:s:a:1 language=fra") +
                " && echo made",
            true);
    ASSERT_EQ(made, "made\n");
    for (int n = 1; n <= 14; ++n) {
        const std::string name = "film" + std::to_string(n) + ".mkv";
        files += " " + name;
        ASSERT_EQ(test::CommandOutput("cd " + test::ShellQuote(dir.Path()) +
                                          " && ffmpeg -nostdin -v error -i film.mkv -map 0 -c "
                                          "copy -metadata title='Film " +
                                          std::to_string(n) + "' " + name + " && echo made",
                                      true),
                  "made\n");
    }
    const std::string run =
        test::CommandOutput("cd " + test::ShellQuote(dir.Path()) + " && " + VEXILLA_EXE +
                                " disc new disc" + files + " --menu 2>&1; echo exit $?",
                            true);
    ASSERT_NE(run.find("\nexit 0\n"), std::string::npos) << run;
    const int top = PlaylistOf(run, "Top Menu"), popup = PlaylistOf(run, "Popup Menu");
    ASSERT_GE(top, 0) << run;
    ASSERT_GE(popup, 0) << run;
    EXPECT_NE(run.find("14 title(s), 14 with Scenes pages, Audio and Subtitles"), std::string::npos)
        << run;
    CIgObject topMenu, popupMenu;
    ASSERT_NO_FATAL_FAILURE(LoadMenu(dir / "disc-menus/top-menu.psd", topMenu));
    ASSERT_NO_FATAL_FAILURE(LoadMenu(dir / "disc-menus/popup-menu.psd", popupMenu));
    // Where the second chapter starts in each title (45 kHz from its start).
    MPLS playlist;
    const std::vector<uint8_t> data = ReadWholeFile(dir / "disc/BDMV/PLAYLIST/00009.mpls");
    ASSERT_GT(playlist.Parse(data.data(), data.size()), 0);
    ASSERT_EQ(playlist.PlayListMarks.GetCount(), 2);
    const std::string secondChapter = std::to_string(
        playlist.PlayListMarks.GetAt(1)->MarkTimeStamp - playlist.PlayItems.GetAt(0)->InTime);

    auto play = [&](const std::string& script) {
        CDiscPlayer player;
        EXPECT_TRUE(player.Open(dir / "disc"));
        player.SetKeyScript(test::Script(script));
        EXPECT_EQ(player.Run(20000), 0);
        return test::Described(player.Events());
    };
    auto title = [](int n) {
        return [n](const CBdButton& b) { return b.GetType() == 9 && b.Parameters[0] == n; };
    };
    for (int n = 1; n <= 14; ++n) {
        SCOPED_TRACE("title " + std::to_string(n));
        SStand at;
        const std::string keys = KeysTo(topMenu, at, title(n));
        const bool last = n == 14;
        const std::vector<std::string> events = play("until MENU " + keys + "Enter until PLAYLIST" +
                                                     (last ? " Menu until PLAYLIST" : ""));
        std::vector<std::string> wanted = {
            "KEY Enter", "PLAYLIST " + std::to_string(n == 1 ? popup : n), "SEEK 0"};
        if (last)
            wanted.insert(wanted.end(), {"KEY Menu", "PLAYLIST " + std::to_string(top)});
        EXPECT_TRUE(test::InOrder(events, wanted)) << keys << "\n" << test::Joined(events);
        EXPECT_EQ(at.page, (n - 1) / 6);
    }
    {
        SCOPED_TRACE("the Departure chapter of title 9");
        SStand at;
        const std::string keys = KeysTo(topMenu, at, [](const CBdButton& b) {
            return b.GetType() == 10 && b.Parameters[0] == 9 && b.Parameters[1] == 1;
        });
        const std::vector<std::string> events = play("until MENU " + keys + "Enter until PLAYLIST");
        EXPECT_TRUE(test::InOrder(
            events, {"KEY Enter", "PLAYLIST 9", "SEEK " + secondChapter, "CHAPTER 2"}))
            << keys << "\n"
            << test::Joined(events);
    }
    {
        SCOPED_TRACE("the film's popup");
        SStand at, in;
        const std::string toFilm = KeysTo(topMenu, at, title(1));
        const std::string toChapter = KeysTo(popupMenu, in, [](const CBdButton& b) {
            return b.GetType() == 10 && b.Parameters[1] == 1;
        });
        const std::string toFrench = KeysTo(
            popupMenu, in, [](const CBdButton& b) { return b.GetName() == "Audio: French"; });
        const std::string toTop =
            KeysTo(popupMenu, in, [](const CBdButton& b) { return b.GetName() == "Top Menu"; });
        const std::vector<std::string> events =
            play("until MENU " + toFilm + "Enter until POPUP Popup " + toChapter +
                 "Enter until CHAPTER wait 5 Popup " + toFrench + "Enter until AUDIO_STREAM " +
                 toTop + "Enter until PLAYLIST");
        EXPECT_TRUE(test::InOrder(
            events,
            {"PLAYLIST " + std::to_string(top), "KEY Enter", "PLAYLIST " + std::to_string(popup),
             "KEY Popup", "KEY Enter", "SEEK " + secondChapter, "CHAPTER 2", "KEY Popup",
             "KEY Enter", "AUDIO_STREAM 2", "KEY Enter", "PLAYLIST " + std::to_string(top)}))
            << test::Joined(events);
    }
}

// Chapters half a second apart, each starting on a key picture: every chapter button of the
// popup carries the name of its own chapter (the one starting nearest its mark), not that of
// a neighbour that starts within the same half second.
TEST(MenuMake, ChapterButtonsTakeTheNamesOfTheirOwnChapters) {
    test::TempDir dir;
    std::ofstream chapters(dir / "chapters.txt");
    chapters << ";FFMETADATA1\n";
    for (int c = 0; c < 6; ++c)
        chapters << "[CHAPTER]\nTIMEBASE=1/1000\nSTART=" << c * 500 << "\nEND=" << c * 500 + 500
                 << "\ntitle=Part " << c + 1 << "\n";
    chapters.close();
    const std::string run = test::CommandOutput(
        "cd " + test::ShellQuote(dir.Path()) + " && " +
            test::TestFilmCommand("film.mkv", 3, 12, "-i chapters.txt",
                                  "-map 0:v -map_chapters 1") +
            " && " + VEXILLA_EXE + " disc new disc film.mkv --menu 2>&1; echo exit $?",
        true);
    ASSERT_NE(run.find("\nexit 0\n"), std::string::npos) << run;
    CIgObject popup;
    ASSERT_NO_FATAL_FAILURE(LoadMenu(dir / "disc-menus/popup-menu.psd", popup));
    std::vector<std::string> names;
    for (const CBog* bog : popup.GetAt(0)->GetAt(0)->GetAt(0)->Children())
        for (const CBdButton* button : bog->Children())
            if (button->GetType() == 10)
                names.push_back(button->GetName());
    EXPECT_EQ(names, (std::vector<std::string>{"Part 1", "Part 2", "Part 3", "Part 4", "Part 5",
                                               "Part 6"}));
}

// The thumbnails' key pictures are read from where a seek lands, past the parameter sets before
// them: FFmpeg's parser logs a line for each slice it cannot place. Those lines reach stderr only
// when VEXILLA_VERBOSE asks for them, each marked as FFmpeg's.
TEST(MenuMake, FfmpegLogsOnlyWhenAskedTo) {
    test::TempDir dir;
    ASSERT_EQ(test::CommandOutput("cd " + test::ShellQuote(dir.Path()) + " && " +
                                  test::TestFilmCommand("film.mkv", 4, 24) + " && " + VEXILLA_EXE +
                                  " disc new disc film.mkv > /dev/null && echo made"),
              "made\n");
    struct Case {
        std::string verbose;
        bool logged;
    };
    for (const Case& c : {Case{"", false}, Case{"1", true}}) {
        SCOPED_TRACE("VEXILLA_VERBOSE=" + c.verbose);
        const test::ScopedEnv verbose("VEXILLA_VERBOSE", c.verbose);
        const test::CommandResult made =
            test::RunVexilla({"menu", "make", dir / "disc", "-o", dir / ("menus" + c.verbose)});
        ASSERT_EQ(made.exitCode, 0) << made.err;
        int ffmpegLines = 0;
        std::istringstream lines(made.err);
        for (std::string line; std::getline(lines, line);) {
            EXPECT_FALSE(line.starts_with("[")) << line;
            ffmpegLines += line.starts_with("ffmpeg: ");
        }
        EXPECT_EQ(ffmpegLines > 0, c.logged) << made.err;
    }
}

// What the menus cannot draw as asked they draw otherwise and say so: the text of a font family
// that fontconfig does not have in the family it offers instead (as fc-match names it); names
// without the control characters no font has glyphs for, drawn as the names without them are.
TEST(MenuMake, WarnsOfWhatItDrawsOtherwise) {
    test::TempDir dir;
    test::MakeTwoTrackDisc(dir / "disc");
    const std::string offered = test::CommandOutput("fc-match -f '%{family[0]}' NoSuchFont");
    ASSERT_FALSE(offered.empty());
    const KeyPictureReaders noPictures = [] {
        return [](const std::string&, int64_t) { return CBitmap(); };
    };
    // The disc's one title plays playlist 0, whose first chapter starts at its start.
    auto make = [&](const std::string& folder, const std::string& font, const std::string& title,
                    const std::string& chapter, std::vector<std::string>& warnings) {
        SMenuMakeOptions options;
        options.source = dir / "disc";
        options.output = dir / folder;
        options.font = font;
        options.titleNames[0] = title;
        options.chapterNames[0][0] = chapter;
        std::ostringstream report;
        return MakeMenus(options, noPictures, report, &warnings);
    };
    struct Case {
        std::string font, title, chapter;
        std::vector<std::string> warnings;
        std::string shownTitle, shownChapter;  // drawn as these are; "": as given
    };
    const Case cases[] = {
        {"DejaVu Sans", "Film", "Arrival", {}, "", ""},
        {"dejavu sans", "Film", "Arrival", {}, "", ""},
        {"NoSuchFont",
         "Film",
         "Arrival",
         {"No font of the family \"NoSuchFont\": the menus' text is drawn in \"" + offered +
          "\" (fontconfig's choice)."},
         "",
         ""},
        {"DejaVu Sans",
         "A\aB\x7f",
         "\x1b[1mArrival\u0085",
         {"The title \"A\\x07B\\x7F\" holds control characters, which have no glyphs: the menus "
          "show it as \"AB\".",
          "The chapter \"\\x1B[1mArrival\\x85\" of playlist 0 holds control characters, which "
          "have no glyphs: the menus show it as \"[1mArrival\"."},
         "AB",
         "[1mArrival"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.font + ", " + c.title);
        std::vector<std::string> warnings;
        ASSERT_EQ(make("menus", c.font, c.title, c.chapter, warnings), 0);
        EXPECT_EQ(warnings, c.warnings);
        if (c.shownTitle.empty())
            continue;
        std::vector<std::string> none;
        ASSERT_EQ(make("shown", c.font, c.shownTitle, c.shownChapter, none), 0);
        EXPECT_TRUE(none.empty());
        for (const char* psd : {"top-menu.psd", "popup-menu.psd"})
            EXPECT_TRUE(ReadWholeFile(dir / "menus/" + psd) == ReadWholeFile(dir / "shown/" + psd))
                << psd;
    }
    // The command line shows the warnings on stderr and goes on.
    const test::CommandResult made =
        test::RunVexilla({"menu", "make", dir / "disc", "-o", dir / "cli", "--font", "NoSuchFont"});
    EXPECT_EQ(made.exitCode, 0) << made.err;
    EXPECT_NE(made.err.find("warning: No font of the family \"NoSuchFont\""), std::string::npos)
        << made.err;
}

TEST(MenuMake, RefusesWhatItCannotUse) {
    test::TempDir dir;
    // A file that is not a template (the refusals come before it is read).
    std::ofstream(dir / "film.mkv") << "not read";
    struct Case {
        std::vector<std::string> args;
        std::string message;
        std::string unmade;
    };
    const Case cases[] = {
        {{"menu", "make", dir / "nothing", "-o", dir / "menus"},
         dir / "nothing/BDMV/index.bdmv:\nNo such file or directory",
         dir / "menus"},
        {{"menu", "make", dir / "nothing", "-o", dir / "menus", "--template", "nosuch"},
         "No template \"nosuch\"",
         dir / "menus"},
        // --menu takes the word after it for the template: the film, here.
        {{"disc", "new", dir / "disc", "--menu", dir / "film.mkv", dir / "film.mkv"},
         "--menu took " + dir / "film.mkv" + " for the name of a template, but it is a file",
         dir / "disc"},
        {{"disc", "new", dir / "disc", dir / "film.mkv", "--menu=nosuch"},
         "No template \"nosuch\"",
         dir / "disc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args.back());
        const test::CommandResult result = test::RunVexilla(c.args);
        EXPECT_EQ(result.exitCode, 2) << result.err;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        EXPECT_FALSE(FolderExists(c.unmade));
        EXPECT_FALSE(FolderExists(c.unmade + "-menus"));
    }
}

}  // namespace
}  // namespace vx
