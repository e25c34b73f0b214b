// The headless player (src/player) and vexilla play: the fixture disc from its first-play title
// to the end of its title, and a copy of it whose playlist carries a menu we encoded: the IG
// plane against the page in the palette's colours, keys that move the selection, the planes
// written as PNG pictures.

#include <gtest/gtest.h>
#include <libbluray/bluray.h>
#include <libbluray/keys.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

#include "bdmv/json.h"
#include "conformance/bluray_harness.h"
#include "conformance/command.h"
#include "foundation/messages.h"
#include "graphics/bitmap.h"
#include "graphics/palette.h"
#include "player/player.h"
#include "support.h"

namespace vx {
namespace {

using test::Described;
using test::InOrder;
using test::Joined;
using test::Script;

// The menu of test::MakeTwoButtonMenuDisc: two buttons side by side, one colour per state.
using test::Rgb;
constexpr Rgb kNormal = test::TwoButtonMenu::kNormal, kSelected = test::TwoButtonMenu::kSelected,
              kActivated = test::TwoButtonMenu::kActivated;
constexpr const int* kButtonX = test::TwoButtonMenu::kX;
constexpr int kButtonY = test::TwoButtonMenu::kY, kButtonW = test::TwoButtonMenu::kWidth,
              kButtonH = test::TwoButtonMenu::kHeight;

bool SameColour(const BD_PG_PALETTE_ENTRY& drawn, const Rgb& c) {
    const SYCbCr want = RgbToYCbCr(c.r, c.g, c.b, ColourMatrix::kBt709);
    return drawn.T == 255 && drawn.Y == want.Y && drawn.Cr == want.Cr && drawn.Cb == want.Cb;
}

// The pixels of the plane that differ from the page with button `selected` selected: buttons in
// their pictures' colours, nothing elsewhere.
int DifferencesFromPage(const SPlane& plane, int selected) {
    int count = 0;
    for (int y = 0; y < plane.height; ++y)
        for (int x = 0; x < plane.width; ++x) {
            int inside = -1;
            for (int i = 0; i < 2; ++i)
                if (x >= kButtonX[i] && x < kButtonX[i] + kButtonW && y >= kButtonY &&
                    y < kButtonY + kButtonH)
                    inside = i;
            const BD_PG_PALETTE_ENTRY& drawn = plane.At(x, y);
            if (inside < 0 ? drawn.T != 0
                           : !SameColour(drawn, inside == selected ? kSelected : kNormal))
                ++count;
        }
    return count;
}

TEST(DiscPlayer, PlaysTheFixtureDiscFromFirstPlayToTheEndOfItsTitle) {
    // The folder that holds BDMV, or BDMV itself.
    for (const char* form : {"", "/BDMV", "/BDMV/"}) {
        SCOPED_TRACE(form);
        CDiscPlayer player;
        ASSERT_TRUE(player.Open(test::Fixture("disc-avc1080p24-ac3") + form));
        EXPECT_EQ(player.TitleCount(), 1u);
        EXPECT_EQ(player.Run(500), 0);
        // First play jumps to the top menu program, which plays title 1: playlist 0 with its
        // two chapters, then the title's program breaks off.
        const std::vector<std::string> lines = Described(player.Events());
        EXPECT_TRUE(InOrder(
            lines, {"TITLE 65535", "TITLE 0", "TITLE 1", "PLAYLIST 0", "CHAPTER 1", "CHAPTER 2",
                    "END_OF_TITLE 0", "STOP the title ended and nothing follows"}))
            << Joined(lines);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "END_OF_TITLE 0"), 1);
        EXPECT_EQ(player.IgPlane().flushes, 0);
        EXPECT_TRUE(player.CriticalLog().empty()) << player.CriticalLog().front();
        EXPECT_LT(player.Reads(), 500);
    }
}

TEST(DiscPlayer, SaysSoWhenNoDiscIsThere) {
    test::TempDir dir;
    MessageCapture messages;
    CDiscPlayer player;
    EXPECT_FALSE(player.Open(dir.Path()));
    EXPECT_EQ(player.Run(10), 2);
    EXPECT_EQ(messages.Texts(),
              (std::vector<std::string>{
                  dir.Path() + ": libbluray finds no disc there (a BDMV folder with index.bdmv). ",
                  "No disc is open. "}));
}

TEST(KeyScript, ParsesKeysWaitsAndUntilSteps) {
    std::vector<SKeyStep> steps;
    std::string error;
    ASSERT_TRUE(ParseKeyScript(
        "Right enter # then Left\n  5 MENU popup\nwait 12 until playlist wait 120s", steps, &error))
        << error;
    std::vector<std::string> texts;
    for (const SKeyStep& step : steps) texts.push_back(step.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"Right", "Enter", "5", "Menu", "Popup", "wait 12",
                                               "until PLAYLIST", "wait 120s"}));
    EXPECT_EQ(steps[7].seconds, 120);
    EXPECT_EQ(steps[7].reads, 0);
    EXPECT_EQ(steps[0].key, uint32_t(BD_VK_RIGHT));
    EXPECT_EQ(steps[2].key, uint32_t(BD_VK_5));
    EXPECT_EQ(steps[3].key, uint32_t(BD_VK_ROOT_MENU));
    EXPECT_EQ(steps[5].kind, SKeyStep::Kind::wait);
    EXPECT_EQ(steps[5].reads, 12);
    EXPECT_EQ(steps[6].kind, SKeyStep::Kind::until);
    EXPECT_EQ(steps[6].event, uint32_t(BD_EVENT_PLAYLIST));

    const struct {
        const char* script;
        const char* error;
    } failures[] = {
        {"Up Jump",
         "\"Jump\" is not a key (Up Down Left Right Enter Popup Menu 0-9), wait N or "
         "until EVENT. "},
        {"12",
         "\"12\" is not a key (Up Down Left Right Enter Popup Menu 0-9), wait N or until "
         "EVENT. "},
        {"Enter wait", "\"wait\" at the end of the key script: a count must follow. "},
        {"wait -3", "\"wait -3\": a number of reads, or of seconds (\"120s\"), must follow. "},
        {"wait 5x", "\"wait 5x\": a number of reads, or of seconds (\"120s\"), must follow. "},
        {"wait s", "\"wait s\": a number of reads, or of seconds (\"120s\"), must follow. "},
        {"until NOTHING", "\"until NOTHING\": no event has that name. "},
    };
    for (const auto& failure : failures) {
        steps = {{}};
        EXPECT_FALSE(ParseKeyScript(failure.script, steps, &error)) << failure.script;
        EXPECT_EQ(error, failure.error);
        EXPECT_EQ(steps.size(), 1u) << "a failed parse leaves the steps as they were";
    }
}

// Overlay commands on a small plane: run-length rows end with a run of length 0, may be shorter
// than the picture, and are cut at the picture's width and the plane's edge.
TEST(GraphicsPlane, ComposesDrawsWipesAndClears) {
    BD_PG_PALETTE_ENTRY palette[256] = {};
    palette[1] = {100, 110, 120, 255};
    palette[2] = {50, 60, 70, 128};
    palette[3] = {200, 128, 128, 255};
    const BD_PG_RLE_ELEM image[] = {
        {2, 1}, {3, 2}, {0, 0},  // 5 pixels: the last one past the plane's edge
        {1, 3}, {0, 0},          // a short row
        {9, 1}, {0, 0},          // past the picture's width
    };
    auto command = [&](uint8_t cmd, int x, int y, int w, int h) {
        BD_OVERLAY overlay{};
        overlay.cmd = cmd, overlay.plane = BD_OVERLAY_IG;
        overlay.x = uint16_t(x), overlay.y = uint16_t(y), overlay.w = uint16_t(w),
        overlay.h = uint16_t(h);
        if (cmd == BD_OVERLAY_DRAW)
            overlay.img = image, overlay.palette = palette;
        return overlay;
    };

    SPlane plane;
    plane.Apply(command(BD_OVERLAY_INIT, 0, 0, 8, 4));
    EXPECT_FALSE(plane.HasContent());
    plane.Apply(command(BD_OVERLAY_DRAW, 4, 1, 5, 3));
    std::string rows;
    for (int y = 0; y < plane.height; ++y) {
        for (int x = 0; x < plane.width; ++x) {
            const BD_PG_PALETTE_ENTRY& p = plane.At(x, y);
            int index = 0;
            for (int i = 1; i <= 3; ++i)
                if (p.T != 0 && p.Y == palette[i].Y && p.T == palette[i].T)
                    index = i;
            rows += char('0' + index);
        }
        rows += '/';
    }
    EXPECT_EQ(rows, "00000000/00001122/00003000/00001111/");
    ASSERT_EQ(plane.draws.size(), 1u);
    EXPECT_EQ(plane.draws[0].x, 4);
    EXPECT_EQ(plane.draws[0].first.Y, palette[1].Y);

    plane.Apply(command(BD_OVERLAY_WIPE, 5, 1, 2, 3));
    EXPECT_EQ(plane.At(4, 1).Y, palette[1].Y);
    EXPECT_EQ(plane.At(5, 1).T, 0);
    EXPECT_EQ(plane.At(6, 3).T, 0);
    EXPECT_EQ(plane.At(7, 3).T, 255);
    EXPECT_FALSE(plane.shown);  // drawn, not shown before a flush
    plane.Apply(command(BD_OVERLAY_FLUSH, 0, 0, 0, 0));
    EXPECT_EQ(plane.flushes, 1);
    EXPECT_TRUE(plane.shown);
    // A title change closes the plane: its pixels stay, but a viewer no longer sees them.
    for (const uint8_t hides : {uint8_t(BD_OVERLAY_CLOSE), uint8_t(BD_OVERLAY_HIDE)}) {
        plane.Apply(command(hides, 0, 0, 0, 0));
        EXPECT_FALSE(plane.shown);
        EXPECT_TRUE(plane.HasContent());
        plane.Apply(command(BD_OVERLAY_FLUSH, 0, 0, 0, 0));
        EXPECT_TRUE(plane.shown);
    }
    plane.Apply(command(BD_OVERLAY_CLEAR, 0, 0, 0, 0));
    EXPECT_FALSE(plane.HasContent());
}

// Studio-range palette entries to RGB by the matrix of the video: BT.601 colours come back
// from BT.601 entries and BT.709 colours from BT.709 entries; the matrices differ.
TEST(GraphicsPlane, ConvertsPaletteEntriesByTheVideosMatrix) {
    const struct {
        bool hd;
        BD_PG_PALETTE_ENTRY entry;  // Y, Cr, Cb, T
        uint32_t argb;
    } cases[] = {
        {false, {81, 240, 90, 255}, 0xFFFE0000},    // BT.601 red (its Y 81.5 stored as 81)
        {false, {145, 34, 54, 200}, 0xC800FF01},    // BT.601 green, alpha from T
        {true, {63, 240, 102, 255}, 0xFFFF0100},    // BT.709 red
        {true, {81, 240, 90, 255}, 0xFFFF1800},     // BT.601 red read as BT.709
        {true, {16, 128, 128, 255}, 0xFF000000},    // black
        {true, {235, 128, 128, 255}, 0xFFFFFFFF},   // white
        {false, {235, 240, 240, 255}, 0xFFFF78FF},  // red and blue clipped at 255
    };
    for (const auto& c : cases)
        EXPECT_EQ(PaletteEntryToArgb(c.entry, c.hd ? ColourMatrix::kBt709 : ColourMatrix::kBt601),
                  c.argb)
            << int(c.entry.Y) << " " << int(c.entry.Cr) << " " << int(c.entry.Cb) << " hd " << c.hd;
}

TEST(DiscPlayer, ShowsOurMenuAndMovesTheSelectionWithKeys) {
    test::TempDir dir;
    ASSERT_EQ(test::MakeTwoButtonMenuDisc(dir.Path()), "");

    CDiscPlayer player;
    ASSERT_TRUE(player.Open(dir.Path()));
    ASSERT_EQ(player.Run(400), 0);
    EXPECT_EQ(player.StopReason(), "a menu waits for a key");
    const SPlane& plane = player.IgPlane();
    ASSERT_GE(plane.flushes, 1) << Joined(Described(player.Events()));
    ASSERT_EQ(plane.width, 1920);
    ASSERT_EQ(plane.height, 1080);
    EXPECT_EQ(DifferencesFromPage(plane, 0), 0);
    EXPECT_TRUE(InOrder(Described(player.Events()), {"TITLE 1", "PLAYLIST 0", "MENU 1"}));

    // Right selects button 2; the run then waits at the menu again.
    size_t seen = player.Events().size();
    player.SetKeyScript(Script("Right"));
    ASSERT_EQ(player.Run(400), 0);
    EXPECT_TRUE(InOrder(
        Described(player.Events(), seen),
        {"KEY Right", "FLUSH IG " + std::to_string(plane.flushes), "STOP a menu waits for a key"}))
        << Joined(Described(player.Events(), seen));
    EXPECT_EQ(DifferencesFromPage(plane, 1), 0);

    // Up has no neighbour and redraws nothing: Left follows it after the settling reads and
    // moves back; Enter shows button 1 activated, then selected again once its command ran.
    seen = player.Events().size();
    player.SetKeyScript(Script("Up Left Enter"));
    const size_t drawsBefore = plane.draws.size();
    ASSERT_EQ(player.Run(400), 0);
    std::map<std::string, int64_t> keyRead;
    for (size_t i = seen; i < player.Events().size(); ++i)
        if (player.Events()[i].kind == SPlayerEvent::Kind::key)
            keyRead[player.Events()[i].text] = player.Events()[i].read;
    ASSERT_EQ(keyRead.size(), 3u) << Joined(Described(player.Events(), seen));
    EXPECT_EQ(keyRead["Left"] - keyRead["Up"], CDiscPlayer::kSettleReads);
    EXPECT_GT(keyRead["Enter"], keyRead["Left"]);
    bool activated = false;
    for (size_t i = drawsBefore; i < plane.draws.size(); ++i)
        activated = activated || (plane.draws[i].x == kButtonX[0] &&
                                  SameColour(plane.draws[i].first, kActivated));
    EXPECT_TRUE(activated);
    EXPECT_EQ(DifferencesFromPage(plane, 0), 0);
    EXPECT_TRUE(player.CriticalLog().empty()) << player.CriticalLog().front();
}

TEST(DiscPlayer, UntilWaitsForTheEventPastAShownMenu) {
    test::TempDir dir;
    ASSERT_EQ(test::MakeTwoButtonMenuDisc(dir.Path()), "");
    CDiscPlayer player;
    ASSERT_TRUE(player.Open(dir.Path()));
    player.SetKeyScript(Script("until END_OF_TITLE Right"));
    ASSERT_EQ(player.Run(400), 0);
    // The menu stays up over the last picture when the title's program breaks off.
    EXPECT_TRUE(InOrder(Described(player.Events()), {"MENU 1", "CHAPTER 2", "END_OF_TITLE 0",
                                                     "KEY Right", "STOP a menu waits for a key"}))
        << Joined(Described(player.Events()));

    // A run that reaches its bound stops there and leaves the rest of the script.
    CDiscPlayer bounded;
    ASSERT_TRUE(bounded.Open(dir.Path()));
    bounded.SetKeyScript(Script("until END_OF_TITLE"));
    ASSERT_EQ(bounded.Run(30), 0);
    EXPECT_EQ(bounded.StopReason(), "the read bound");
    EXPECT_EQ(bounded.Reads(), 30);
}

Json::array_t JsonLines(const std::string& out) {
    Json::array_t lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) lines.push_back(Json::parse(line));
    return lines;
}

TEST(PlayCommand, PrintsTheEventsOfTheFixtureDisc) {
    const auto run = test::RunVexilla({"play", test::Fixture("disc-avc1080p24-ac3")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    std::vector<std::string> lines;
    std::istringstream in(run.out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    EXPECT_TRUE(
        InOrder(lines, {"TITLE 1", "PLAYLIST 0", "CHAPTER 1", "CHAPTER 2", "END_OF_TITLE 0"}))
        << run.out;
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "STOP the title ended and nothing follows");
}

TEST(PlayCommand, FailsWithoutADiscOrWithABadScript) {
    test::TempDir dir;
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"play", dir.Path()},
         dir.Path() + ": libbluray finds no disc there (a BDMV folder with index.bdmv). \n"},
        {{"play", test::Fixture("disc-avc1080p24-ac3"), "--keys", "Right Jump"},
         "vexilla play: --keys: \"Jump\" is not a key (Up Down Left Right Enter Popup Menu "
         "0-9), wait N or until EVENT. \n"},
    };
    for (const auto& c : cases) {
        const auto run = test::RunVexilla(c.args);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.out, "");
    }
}

TEST(PlayCommand, PrintsJsonSendsKeysAndWritesThePlanes) {
    test::TempDir dir;
    ASSERT_EQ(test::MakeTwoButtonMenuDisc(dir.Path()), "");
    const std::string script = "# to the second button\nRight\n";
    test::WriteFile(dir / "keys.txt", std::vector<uint8_t>(script.begin(), script.end()));

    const auto run = test::RunVexilla({"play", dir.Path(), "--json", "--keys", dir / "keys.txt",
                                       "--png", dir / "planes", "--max-reads", "400"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Json::array_t lines = JsonLines(run.out);
    std::vector<std::string> seen;
    std::vector<std::string> pngs;
    for (const Json& line : lines) {
        std::string text = line["event"];
        if (line.contains("param"))
            text += " " + std::to_string(line["param"].get<int>());
        if (line.contains("key"))
            text += " " + line["key"].get<std::string>();
        if (line.contains("png"))
            pngs.push_back(line["png"]);
        seen.push_back(text);
    }
    EXPECT_TRUE(InOrder(
        seen, {"TITLE 1", "FLUSH 1", "PLAYLIST 0", "MENU 1", "KEY Right", "FLUSH 2", "STOP"}))
        << run.out;
    EXPECT_EQ(lines.back()["reason"], "a menu waits for a key");
    ASSERT_EQ(pngs,
              (std::vector<std::string>{dir / "planes/ig-0001.png", dir / "planes/ig-0002.png"}));

    // Each picture: the selected button yellow and the other blue (BT.709 from the palette),
    // opaque, and nothing around them.
    for (int shown = 0; shown < 2; ++shown) {
        CBitmap picture;
        std::string error;
        ASSERT_TRUE(LoadImageFile(pngs[size_t(shown)], picture, &error)) << error;
        ASSERT_EQ(picture.Width(), 1920);
        ASSERT_EQ(picture.Height(), 1080);
        EXPECT_EQ(picture.ArgbAt(10, 10) >> 24, 0u);
        for (int button = 0; button < 2; ++button) {
            const uint32_t argb =
                picture.ArgbAt(kButtonX[button] + kButtonW / 2, kButtonY + kButtonH / 2);
            const int a = int(argb >> 24), r = int(argb >> 16 & 255), g = int(argb >> 8 & 255),
                      b = int(argb & 255);
            EXPECT_EQ(a, 255);
            if (button == shown)
                EXPECT_TRUE(r > 200 && g > 180 && b < 60) << std::hex << argb;
            else
                EXPECT_TRUE(r < 80 && g < 100 && b > 180) << std::hex << argb;
        }
    }
}

// Subtitles: a copy of the fixture disc whose playlist 0 plays a story with a PG stream (a
// third-party .sup file of 128 x 64 pictures). Each picture comes and goes: the plane is written
// with it, then empty.
TEST(PlayCommand, WritesThePresentationGraphicsPlaneAtEachFlush) {
    test::TempDir dir;
    const std::string bdmv = test::CopyFixtureDisc(dir.Path(), true);
    for (const char* sub : {"/BACKUP/CLIPINF", "/BACKUP/PLAYLIST"})
        std::filesystem::create_directory(bdmv + sub);
    std::filesystem::copy_file(test::Fixture("third-party/sup/test.sup"), dir / "episode.sup");
    const auto story =
        test::RunVexilla({"story", "-o", bdmv, "--clip", "3", "--playlist", "0", "--tracks",
                          "0x1011", test::Fixture("mux/avc_ac3.m2ts"), dir / "episode.sup"});
    ASSERT_EQ(story.exitCode, 0) << story.err;

    // libbluray 1.3.4 loses a few bytes of each PG display set it decodes (inside bd_read_ext,
    // with any overlay handler): the leak checker is off for this one run.
    const char* options = std::getenv("ASAN_OPTIONS");
    const std::string saved = options != nullptr ? options : "";
    setenv("ASAN_OPTIONS", (saved.empty() ? "" : saved + ":").append("detect_leaks=0").c_str(), 1);
    const auto run = test::RunVexilla({"play", dir.Path(), "--png", dir / "planes"});
    if (options != nullptr)
        setenv("ASAN_OPTIONS", saved.c_str(), 1);
    else
        unsetenv("ASAN_OPTIONS");
    ASSERT_EQ(run.exitCode, 0) << run.err;

    std::vector<std::string> pictures;
    std::istringstream in(run.out);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("FLUSH PG ", 0) == 0)
            pictures.push_back(line.substr(line.rfind(' ') + 1));
    ASSERT_GE(pictures.size(), 2u) << run.out;
    EXPECT_EQ(pictures[0], dir / "planes/pg-0001.png");
    for (size_t i = 0; i < 2; ++i) {
        CBitmap picture;
        std::string error;
        ASSERT_TRUE(LoadImageFile(pictures[i], picture, &error)) << error;
        ASSERT_EQ(picture.Width(), 128);
        int opaque = 0;
        for (int y = 0; y < picture.Height(); ++y)
            for (int x = 0; x < picture.Width(); ++x) opaque += picture.ArgbAt(x, y) >> 24 != 0;
        if (i == 0)
            EXPECT_GT(opaque, 0) << "the first subtitle";
        else
            EXPECT_EQ(opaque, 0) << "the subtitle taken away";
    }
}

}  // namespace
}  // namespace vx
