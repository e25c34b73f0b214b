// Discs built from PSD menus play as designed: libbluray runs the first-play program (logo, top
// menu), shows the top menu as vexilla psd renders it, "New Version" plays the main film with
// the popup menu, whose Audio and Subtitle buttons choose the streams, an Episode button plays
// its new title and "Original Version" runs the disc's own first-play program. Every stream
// file the build writes passes the checker.

#include <gtest/gtest.h>

#include <filesystem>

#include "bdmv/json.h"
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
    bool twoTrackSource;  // the source's main film has two audio and two PG streams
    bool logo;
    enum { none, newEpisode, existingClip } episode;
};

// libbluray logs this at its critical level when a key arrives while a clip's first packets
// (before its first entry point) are being read: a property of its time lookup, also for the
// tsMuxer fixture's own clip.
bool IsKnownTimeLookupLine(const std::string& line) {
    return line.find("no timestamp for SPN 0") != std::string::npos;
}

std::vector<std::string> Critical(const CDiscPlayer& player) {
    std::vector<std::string> lines;
    for (const std::string& line : player.CriticalLog())
        if (!IsKnownTimeLookupLine(line))
            lines.push_back(line);
    return lines;
}

std::string PlaylistLine(int number) {
    return "PLAYLIST " + std::to_string(number);
}

class BuiltDiscs : public ::testing::TestWithParam<Scenario> {
protected:
    // Builds the demo project changed for the scenario into a copy of its source; the built
    // disc is in dir/out.
    void Build() {
        const Scenario& s = GetParam();
        test::MakeDemoProjectFolder(dir);
        Json document = Json::parse(ReadWholeFile(test::DemoProjectPath()));
        if (s.twoTrackSource) {
            fs::remove_all(dir / "disc");
            const std::string tool =
                std::string(VX_FIXTURES) + "/../../tools/make_two_track_disc.sh";
            ASSERT_EQ(std::system((test::ShellQuote(tool) + " " + test::ShellQuote(VEXILLA_EXE) +
                                   " " + test::ShellQuote(dir / "disc") + " >/dev/null")
                                      .c_str()),
                      0);
            document["main_playlist"] = 1;
        }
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
        MessageCapture messages;
        ASSERT_TRUE(LoadProjectJson(document, dir.Path(), project) && project.Validate())
            << Joined(messages.Texts());
        source = test::TakeSnapshot(dir / "disc/BDMV");
        ASSERT_TRUE(CopyDiscFolder(dir / "disc/BDMV", dir / "out/BDMV"));
        ASSERT_TRUE(project.Build(dir / "out/BDMV")) << Joined(messages.Texts());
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
    if (s.twoTrackSource) {
        EXPECT_TRUE(InOrder(events, {"AUDIO_STREAM 2", "KEY Enter", "PG_TEXTST_STREAM 2"}))
            << Joined(events);
    }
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
    ::testing::Values(Scenario{"BothMenus", false, false, Scenario::none},
                      Scenario{"WithALogo", false, true, Scenario::none},
                      Scenario{"WithAnEpisode", false, false, Scenario::newEpisode},
                      Scenario{"WithAnExistingClipEpisode", false, true, Scenario::existingClip},
                      Scenario{"TwoAudioAndTwoSubtitleStreams", true, true, Scenario::newEpisode}),
    [](const ::testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vx
