// vexilla psd and vexilla encode as a user runs them on a menu drawn with a third-party PSD
// writer (tools/psd/make_menu_psd.js): the model printed, the pages rendered, the stream
// written, and failures reported without writing anything.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bdmv/json.h"
#include "conformance/command.h"
#include "foundation/file.h"
#include "graphics/bitmap.h"
#include "support.h"

namespace vx {
namespace {

using test::RunVexilla;

const std::string kMenu = test::Fixture("psd/menus/two-pages.psd");

TEST(PsdCli, PrintsTheModelTheLayerNamesDescribe) {
    auto run = RunVexilla({"psd", kMenu, "--json"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Json menu = Json::parse(run.out);
    std::vector<std::string> keys;
    for (auto it = menu.begin(); it != menu.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"video", "display_set", "pages"}));
    EXPECT_EQ(menu["video"], Json::array({720, 480}));
    EXPECT_EQ(menu["display_set"], "Main");
    ASSERT_EQ(menu["pages"].size(), 2u);
    const Json& start = menu["pages"][0];
    EXPECT_EQ(start["name"], "Start page");
    EXPECT_EQ(start["palette"], 0);
    EXPECT_EQ(menu["pages"][1]["palette"], 1);
    // The guides group and the artwork made nothing; three BOGs of one button each.
    ASSERT_EQ(start["bogs"].size(), 3u);
    struct Expected {
        const char* name;
        int id, type;
        const char* left;
        const char* right;
    };
    const Expected expected[] = {{"New Version", 0, 1, "Audio", "Page"},
                                 {"Page", 1, 6, "New Version", "Audio"},
                                 {"Audio", 2, 7, "Page", "New Version"}};
    for (int i = 0; i < 3; ++i) {
        const Json& b = start["bogs"][size_t(i)]["buttons"][0];
        EXPECT_EQ(b["name"], expected[i].name);
        EXPECT_EQ(b["id"], expected[i].id);
        EXPECT_EQ(b["numeric_value"], expected[i].id);
        EXPECT_EQ(b["type"], expected[i].type);
        EXPECT_EQ(b["neighbours"]["left"], expected[i].left);
        EXPECT_EQ(b["neighbours"]["right"], expected[i].right);
        EXPECT_EQ(start["bogs"][size_t(i)]["default_button"], expected[i].name);
    }
    // The first button's glow (at half opacity, 4 pixels around it) widens its rectangle and
    // makes its selected state two pictures.
    const Json& play = start["bogs"][0]["buttons"][0];
    EXPECT_EQ(play["rect"], Json::array({76, 376, 244, 432}));
    EXPECT_EQ(play["states"], (Json{{"normal", 1}, {"selected", 2}, {"activated", 1}}));
    EXPECT_EQ(play["objects"]["selected"], Json::array({1, 2}));
    EXPECT_EQ(menu["pages"][1]["bogs"][0]["buttons"][0]["type"], 0);  // "Back"

    auto text = RunVexilla({"psd", kMenu});
    EXPECT_EQ(text.exitCode, 0);
    EXPECT_NE(text.out.find("Start page"), std::string::npos);
}

TEST(PsdCli, RendersEachPageAndThePlayersFirstView) {
    test::TempDir dir;
    auto run = RunVexilla({"psd", kMenu, "--render", dir.Path()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    for (std::string page : {"page0", "page1"})
        for (std::string what : {"normal", "selected", "activated", "player"}) {
            CBitmap png;
            ASSERT_TRUE(LoadImageFile(dir / (page + "-" + what + ".png"), png)) << page << what;
            EXPECT_EQ(png.Width(), 720);
            EXPECT_EQ(png.Height(), 480);
            EXPECT_EQ(png.ArgbAt(0, 0) >> 24, 0u);  // no background: only buttons are drawn
        }
    CBitmap normal, player;
    ASSERT_TRUE(LoadImageFile(dir / "page0-normal.png", normal));
    ASSERT_TRUE(LoadImageFile(dir / "page0-player.png", player));
    // The second button's inside (normal in both), the first's (selected only in the player's).
    EXPECT_EQ(player.ArgbAt(360, 404), normal.ArgbAt(360, 404));
    EXPECT_NE(player.ArgbAt(160, 404), normal.ArgbAt(160, 404));
}

TEST(PsdCli, FailuresPrintTheMessageAndWriteNothing) {
    test::TempDir dir;
    test::WriteFile(dir / "text.psd", {'h', 'e', 'l', 'l', 'o'});
    struct Case {
        std::string file, error;
    };
    const Case cases[] = {
        {test::Fixture("third-party/psd/ag-psd/groups/src.psd"),
         "Wrong PSD format: No DisplaySet defined! "},
        {dir / "text.psd", dir / "text.psd" + ":\nWrong or unsupported PSD file! "},
    };
    for (const Case& c : cases) {
        auto run = RunVexilla({"psd", c.file, "--json"});
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(Json::parse(run.out), (Json{{"error", c.error}}));
        auto encode = RunVexilla({"encode", c.file, "-o", dir / "out.ig"});
        EXPECT_EQ(encode.exitCode, 2);
        EXPECT_NE(encode.err.find(c.error), std::string::npos) << encode.err;
        EXPECT_FALSE(FileExists(dir / "out.ig"));
    }
    auto badRate = RunVexilla({"encode", kMenu, "-o", dir / "out.ig", "--frame-rate", "5"});
    EXPECT_EQ(badRate.exitCode, 2);
    EXPECT_FALSE(FileExists(dir / "out.ig"));
}

TEST(EncodeCli, WritesTheStreamAtTheDocumentsFrameRate) {
    test::TempDir dir;
    auto run = RunVexilla({"encode", kMenu, "-o", dir / "menu.ig"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("frame-rate code 4 (29.970 fps)"), std::string::npos) << run.out;
    auto analyze = RunVexilla({"analyze", "--json", dir / "menu.ig"});
    ASSERT_EQ(analyze.exitCode, 0) << analyze.err;
    EXPECT_NE(analyze.out.find("\"CodingType\":145"), std::string::npos) << analyze.out;

    auto popup = RunVexilla(
        {"encode", kMenu, "-o", dir / "popup.ig", "--popup", "10", "--frame-rate", "1"});
    ASSERT_EQ(popup.exitCode, 0) << popup.err;
    EXPECT_NE(popup.out.find("frame-rate code 1 (23.976 fps), pop-up"), std::string::npos);
}

}  // namespace
}  // namespace vx
