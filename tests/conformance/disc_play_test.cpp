// Discs built from PSD menus play as designed: libbluray runs the first-play program (logo, top
// menu), shows the top menu as vexilla psd renders it, "New Version" plays the main film with
// the popup menu, whose Audio and Subtitle buttons choose the streams, an Episode button plays
// its new title and "Original Version" runs the disc's own first-play program. Every stream
// file the build writes passes the checker.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "bdmv/json.h"
#include "bdmv/movie_object.h"
#include "bdmv/nav_command.h"
#include "conformance/bluray_harness.h"
#include "conformance/command.h"
#include "foundation/file.h"
#include "foundation/messages.h"
#include "graphics/bitmap.h"
#include "player/player.h"
#include "project/project_file.h"
#include "project/safe_files.h"
#include "support.h"

namespace vx {
namespace {

namespace fs = std::filesystem;
using test::Described;
using test::InOrder;
using test::Joined;
using test::Script;

struct Scenario {
    const char* name;
    bool logo;
    enum { none, newEpisode, existingClip } episode;
};

// Lines libbluray logs at its critical level for what a disc may rightly do:
// - when a key arrives while a clip's first packets (before its first entry point) are being
//   read: a property of its time lookup, also for the tsMuxer fixture's own clip;
// - when subtitles are switched off in the middle of an epoch: its decoder lets go of the
//   epoch's palettes and then meets the epoch's next display set, which uses them.
bool IsKnownLibblurayLine(const std::string& line) {
    return line.find("no timestamp for SPN 0") != std::string::npos ||
           line.find("_render_pg(): unknown palette id") != std::string::npos;
}

std::vector<std::string> Critical(const CDiscPlayer& player) {
    std::vector<std::string> lines;
    for (const std::string& line : player.CriticalLog())
        if (!IsKnownLibblurayLine(line))
            lines.push_back(line);
    return lines;
}

std::string PlaylistLine(int number) {
    return "PLAYLIST " + std::to_string(number);
}

// Builds the demo project (over the source disc whose main film has two audio and two PG
// streams), changed by change, into a copy of its source in dir/out.
void BuildDemo(const test::TempDir& dir, CVxObject& project, test::Snapshot& source,
               const std::function<void(Json&)>& change,
               const std::function<void(const std::string& bdmv)>& changeSource = {}) {
    test::MakeDemoProjectFolder(dir);
    if (changeSource)
        changeSource(dir / "disc/BDMV");
    Json document = Json::parse(ReadWholeFile(test::DemoProjectPath()));
    change(document);
    MessageCapture messages;
    ASSERT_TRUE(LoadProjectJson(document, dir.Path(), project) && project.Validate())
        << Joined(messages.Texts());
    source = test::TakeSnapshot(dir / "disc/BDMV");
    ASSERT_TRUE(CopyDiscFolder(dir / "disc/BDMV", dir / "out/BDMV"));
    ASSERT_TRUE(project.Build(dir / "out/BDMV")) << Joined(messages.Texts());
}

class BuiltDiscs : public ::testing::TestWithParam<Scenario> {
protected:
    // Builds the demo project changed for the scenario into a copy of its source; the built
    // disc is in dir/out.
    void Build() {
        const Scenario& s = GetParam();
        BuildDemo(dir, project, source, [&](Json& document) {
            if (!s.logo)
                document.erase("logo");
            Json& topButtons = document["top_menu"]["buttons"];
            if (s.episode == Scenario::none) {
                document.erase("episodes");
                topButtons[0] = {{"page", 0}, {"id", 2}, {"type", "Image Only"}};
            } else if (s.episode == Scenario::existingClip) {
                document["episodes"][0] = {{"name", "Making of"},
                                           {"files", Json::array({"disc/BDMV/STREAM/00000.m2ts"})}};
            }
        });
    }

    // A player at the start of the built disc.
    std::unique_ptr<CDiscPlayer> Player() {
        auto player = std::make_unique<CDiscPlayer>();
        EXPECT_TRUE(player->Open(dir / "out"));
        return player;
    }

    test::TempDir dir;
    CVxObject project;
    test::Snapshot source;
};

TEST_P(BuiltDiscs, PlayAsDesigned) {
    ASSERT_NO_FATAL_FAILURE(Build());
    const Scenario& s = GetParam();
    const int logo = project.Logo.PlaylistNumber, top = project.TopMenu->PlaylistNumber,
              popup = project.PopupMenu->PlaylistNumber;

    // Every new stream file passes the checker; the source disc's files are as they were.
    const test::Snapshot built = test::TakeSnapshot(dir / "out/BDMV");
    for (const auto& [name, data] : built) {
        if (name.rfind("STREAM/", 0) != 0 || source.count(name))
            continue;
        const std::string clip = "CLIPINF/" + name.substr(7, 5) + ".clpi";
        const auto verify = test::RunVexilla(
            {"verify", dir / ("out/BDMV/" + name), "--clpi", dir / ("out/BDMV/" + clip)});
        EXPECT_EQ(verify.exitCode, 0) << name << "\n" << verify.out;
    }
    for (const auto& [name, data] : source)
        if (name != "index.bdmv" && name != "MovieObject.bdmv" && name.rfind("BACKUP/", 0) != 0) {
            EXPECT_TRUE(built.at(name) == data) << name;
        }

    // First play: the logo, then the top menu with its first page as vexilla psd renders it.
    const auto render =
        test::RunVexilla({"psd", dir / "inputs/top-menu-1080.psd", "--render", dir.Path()});
    ASSERT_EQ(render.exitCode, 0) << render.err;
    CBitmap page;
    ASSERT_TRUE(LoadImageFile(dir / "page0-player.png", page));
    auto player = Player();
    player->SetKeyScript(Script("until MENU"));
    ASSERT_EQ(player->Run(3000), 0);
    std::vector<std::string> wanted = {PlaylistLine(top), "MENU 1"};
    if (s.logo)
        wanted.insert(wanted.begin(), PlaylistLine(logo));
    std::vector<std::string> events = Described(player->Events());
    EXPECT_TRUE(InOrder(events, wanted)) << Joined(events);
    if (!s.logo) {
        EXPECT_FALSE(InOrder(events, {PlaylistLine(logo)})) << Joined(events);
    }
    EXPECT_EQ(test::PlaneDifferences(player->IgPlane(), page), 0);

    // New Version: the main film with the popup menu; its second Audio button and second
    // Subtitle button choose the second audio and subtitle streams.
    size_t seen = player->Events().size();
    player->SetKeyScript(Script("Enter until POPUP Popup Right Enter Right Right Enter"));
    ASSERT_EQ(player->Run(3000), 0);
    events = Described(player->Events(), seen);
    EXPECT_TRUE(InOrder(events, {"KEY Enter", PlaylistLine(popup), "POPUP 1", "KEY Popup", "MENU 1",
                                 "KEY Right", "KEY Enter", "AUDIO_STREAM 2"}))
        << Joined(events);
    EXPECT_TRUE(InOrder(events, {"AUDIO_STREAM 2", "KEY Enter", "PG_TEXTST_STREAM 2"}))
        << Joined(events);
    EXPECT_TRUE(Critical(*player).empty()) << Joined(Critical(*player));

    // Original Version: the disc's own first-play program, which plays playlist 0.
    player = Player();
    player->SetKeyScript(Script("until MENU Down Enter until PLAYLIST"));
    ASSERT_EQ(player->Run(3000), 0);
    events = Described(player->Events());
    EXPECT_TRUE(InOrder(events, {"MENU 1", "KEY Down", "KEY Enter", PlaylistLine(0)}))
        << Joined(events);

    // Episode: its new title and playlist.
    if (s.episode != Scenario::none) {
        const CTitleStoryObject& episode = *project.Episodes.GetAt(0);
        player = Player();
        player->SetKeyScript(Script("until MENU Down Down Enter until PLAYLIST"));
        ASSERT_EQ(player->Run(3000), 0);
        events = Described(player->Events());
        EXPECT_TRUE(InOrder(events, {"KEY Enter", "TITLE " + std::to_string(episode.TitleNumber),
                                     PlaylistLine(episode.PlaylistNumber)}))
            << Joined(events);
        EXPECT_TRUE(Critical(*player).empty()) << Joined(Critical(*player));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Matrix, BuiltDiscs,
    ::testing::Values(Scenario{"BothMenus", false, Scenario::none},
                      Scenario{"WithALogo", true, Scenario::none},
                      Scenario{"WithAnEpisode", false, Scenario::newEpisode},
                      Scenario{"WithAnExistingClipEpisode", true, Scenario::existingClip}),
    [](const ::testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

// A viewer's evening with the built disc: the top menu waits as long as nobody chooses, the
// film starts with the player's own streams and subtitles off, the remote's Top Menu key brings
// the new top menu back, a Subtitle button turns its stream on and "off" turns it off again, and
// after "Original Version" the disc is its old self, the Top Menu key included.
class Viewer : public ::testing::Test {
protected:
    void SetUp() override {
        Build([](Json&) {});
    }

    void Build(const std::function<void(Json&)>& change,
               const std::function<void(const std::string&)>& changeSource = {}) {
        dir = std::make_unique<test::TempDir>();
        project = std::make_unique<CVxObject>();
        ASSERT_NO_FATAL_FAILURE(BuildDemo(
            *dir, *project, source,
            [&](Json& document) {
                // The popup's second Subtitle button turns subtitles off.
                document["popup_menu"]["buttons"][3]["parameter"] = "off";
                change(document);
            },
            changeSource));
        top = PlaylistLine(project->TopMenu->PlaylistNumber);
        popup = PlaylistLine(project->PopupMenu->PlaylistNumber);
    }

    // Plays from the start with the script; the events it brought.
    std::vector<std::string> Play(const std::string& script, int maxReads = 20000) {
        player = std::make_unique<CDiscPlayer>();
        EXPECT_TRUE(player->Open(*dir / "out"));
        player->SetKeyScript(Script(script));
        EXPECT_EQ(player->Run(maxReads), 0);
        EXPECT_TRUE(Critical(*player).empty()) << Joined(Critical(*player));
        return Described(player->Events());
    }

    static size_t Count(const std::vector<std::string>& events, const std::string& line) {
        return size_t(std::count(events.begin(), events.end(), line));
    }

    std::unique_ptr<test::TempDir> dir;
    std::unique_ptr<CVxObject> project;
    test::Snapshot source;
    std::unique_ptr<CDiscPlayer> player;
    std::string top, popup;
};

TEST_F(Viewer, TheTopMenuWaitsForAChoice) {
    const std::vector<std::string> events = Play("until MENU wait 120s");
    EXPECT_GE(player->PlayedTime(), int64_t(120) * 90000);
    const std::string logo = PlaylistLine(project->Logo.PlaylistNumber);
    EXPECT_TRUE(InOrder(events, {logo, top, "MENU 1"})) << Joined(events);
    // Nothing but the logo and the top menu's background, over and over.
    for (const std::string& line : events)
        if (line.rfind("PLAYLIST ", 0) == 0) {
            EXPECT_TRUE(line == top || line == logo) << line;
        }
    EXPECT_GT(Count(events, top), 10u) << Joined(events);
    EXPECT_TRUE(player->IgPlane().HasContent());
}

TEST_F(Viewer, NewVersionTopMenuKeyAndSubtitleButtons) {
    const std::vector<std::string> events = Play(
        "until MENU Enter until POPUP wait 2s Menu until MENU Enter until POPUP "
        "Popup Right Right Enter wait 1s Right Enter wait 1s");
    // New Version: the film with its popup, the player's own streams and subtitles off.
    const auto film = std::find(events.begin(), events.end(), popup);
    ASSERT_NE(film, events.end()) << Joined(events);
    const auto topMenuKey = std::find(film, events.end(), "KEY Menu");
    ASSERT_NE(topMenuKey, events.end()) << Joined(events);
    for (auto it = film; it != topMenuKey; ++it) {
        EXPECT_NE(*it, "PG_TEXTST 1") << Joined(events);
        EXPECT_NE(*it, "AUDIO_STREAM 2") << Joined(events);
    }
    // The Top Menu key brings back the new top menu; from there the film again, where the
    // first Subtitle button turns its stream on and the "off" button turns it off.
    EXPECT_TRUE(InOrder(std::vector<std::string>(topMenuKey, events.end()),
                        {"KEY Menu", top, "MENU 1", "KEY Enter", popup, "KEY Popup", "KEY Enter",
                         "PG_TEXTST 1", "KEY Enter", "PG_TEXTST 0"}))
        << Joined(events);
}

TEST_F(Viewer, OriginalVersionIsTheDiscsOwnSelf) {
    const std::vector<std::string> events =
        Play("until MENU Down Enter until PLAYLIST wait 1s Menu until PLAYLIST wait 1s");
    const auto chosen = std::find(events.begin(), events.end(), "KEY Enter");
    ASSERT_NE(chosen, events.end());
    const std::vector<std::string> after(chosen, events.end());
    // The disc's own program plays its film; its own top menu does so again.
    EXPECT_TRUE(
        InOrder(after, {"KEY Enter", PlaylistLine(0), "KEY Menu", "TITLE 0", PlaylistLine(0)}))
        << Joined(events);
    EXPECT_EQ(Count(after, top), 0u) << Joined(events);
    EXPECT_EQ(Count(after, popup), 0u) << Joined(events);
}

// The project's options for a top menu nobody answers: hold the background's last frame, or
// give up after a time and run the disc's own program.
TEST_F(Viewer, TheTopMenuHoldsItsLastFrameOrGivesUp) {
    Build([](Json& document) { document["top_menu"]["hold_last_frame"] = true; });
    std::vector<std::string> events = Play("until MENU wait 3000");
    EXPECT_EQ(Count(events, top), 1u) << Joined(events);
    EXPECT_EQ(player->StopReason(), "a menu waits for a key");
    EXPECT_TRUE(player->IgPlane().HasContent());

    Build([](Json& document) { document["top_menu"]["original_after_seconds"] = 20; });
    events = Play("until MENU until TITLE");
    // The background lasts 4 s: five passes, then the disc's own program and its film.
    EXPECT_EQ(Count(events, top), 5u) << Joined(events);
    const auto last = std::find(events.rbegin(), events.rend(), top);
    EXPECT_TRUE(InOrder(std::vector<std::string>(last.base(), events.end()), {PlaylistLine(0)}))
        << Joined(events);
}

// A source disc whose own program keeps something in GPR 2011: the build takes other registers
// for the menus, says which, and the disc's own value stays untouched by the buttons.
TEST_F(Viewer, RegistersTheDiscUsesAreLeftToIt) {
    Build([](Json&) {},
          [](const std::string& bdmv) {
              MOVIE_OBJECT_BDMV objects;
              const std::vector<uint8_t> data = ReadWholeFile(bdmv + "/MovieObject.bdmv");
              ASSERT_GT(objects.Parse(data.data(), data.size()), 0);
              CNavCmds& firstPlay = objects.MovieObjects.GetAt(2)->Commands;
              CNavCmds program;
              ASSERT_TRUE(AppendCommand(program, "Set GPR2011 = 7"));
              for (const CNavCmd* command : firstPlay.Records()) program.Add(*command);
              firstPlay.RemoveAll();
              for (const CNavCmd* command : program.Records()) firstPlay.Add(*command);
              std::vector<uint8_t> image;
              objects.Build(&image);
              WriteWholeFile(bdmv + "/MovieObject.bdmv", image);
          });
    EXPECT_EQ(project->Registers.Version, 2012);
    EXPECT_EQ(project->Warnings,
              std::vector<std::string>{"The disc's own programs use GPR2011: the menus use "
                                       "GPR2012, GPR2013 and GPR2014 instead."});
    const std::vector<std::string> events =
        Play("until MENU Enter until POPUP Popup Right Enter Right Enter wait 1s");
    EXPECT_TRUE(InOrder(
        events, {popup, "KEY Popup", "KEY Enter", "AUDIO_STREAM 2", "KEY Enter", "PG_TEXTST 1"}))
        << Joined(events);
}

// Buttons that play titles of the source disc: a Chapter button of the top menu starts the
// disc's own film at its second mark and the top menu comes back when it ends; a Title button of
// the popup naming the main film starts it again from its start, as the popup's playlist, with
// the popup still at hand.
TEST_F(Viewer, TitleAndChapterButtonsPlayTheSourceDisc) {
    Build([](Json& document) {
        document["top_menu"]["buttons"].push_back(
            {{"page", 0}, {"id", 1}, {"type", "Chapter"}, {"title", 0}, {"mark", 1}});
        document["popup_menu"]["buttons"][3] = {
            {"page", 0}, {"id", 3}, {"type", "Title"}, {"title", 1}};
    });
    std::vector<std::string> events = Play("until MENU Down Enter until PLAYLIST until MENU");
    const auto chosen = std::find(events.begin(), events.end(), "KEY Enter");
    ASSERT_NE(chosen, events.end()) << Joined(events);
    EXPECT_TRUE(InOrder(std::vector<std::string>(chosen, events.end()),
                        {"KEY Enter", PlaylistLine(0), "CHAPTER 2", top, "MENU 1"}))
        << Joined(events);

    events = Play(
        "until MENU Enter until POPUP Popup Right Right Right Enter until PLAYLIST Popup "
        "until MENU Menu until PLAYLIST");
    const auto pressed = std::find(events.begin(), events.end(), "KEY Enter");
    ASSERT_NE(pressed, events.end()) << Joined(events);
    const std::vector<std::string> after(std::next(pressed), events.end());
    EXPECT_TRUE(InOrder(after, {"KEY Enter", popup, "KEY Popup", "MENU 1", "KEY Menu", top}))
        << Joined(events);
    EXPECT_EQ(Count(after, PlaylistLine(1)), 0u) << Joined(events);
}

}  // namespace
}  // namespace vx
