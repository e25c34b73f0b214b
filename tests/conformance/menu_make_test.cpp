// vexilla menu make: menus drawn from a template for a disc, built with the project file it
// writes and played through libbluray.

#include <gtest/gtest.h>

#include <regex>

#include "bdmv/movie_object.h"
#include "bdmv/nav_command.h"
#include "bluray_harness.h"
#include "command.h"
#include "foundation/file.h"
#include "player/key_script.h"
#include "player/player.h"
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

TEST(MenuMake, RefusesWhatItCannotUse) {
    test::TempDir dir;
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"menu", "make", dir / "nothing", "-o", dir / "menus"},
         dir / "nothing/BDMV/index.bdmv:\nNo such file or directory"},
        {{"menu", "make", dir / "nothing", "-o", dir / "menus", "--template", "nosuch"},
         "No template \"nosuch\""},
    };
    for (const Case& c : cases) {
        const test::CommandResult result = test::RunVexilla(c.args);
        EXPECT_EQ(result.exitCode, 2) << result.err;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        EXPECT_FALSE(FolderExists(dir / "menus"));
    }
}

}  // namespace
}  // namespace vx
