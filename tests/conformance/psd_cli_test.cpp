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
#include "graphics/ig_model.h"
#include "graphics/segments.h"
#include "support.h"

namespace vx {
namespace {

using test::RunVexilla;

const std::string kMenu = test::Fixture("psd/menus/two-pages.psd");

// Runs the import with --json and checks the whole model of the two-page menu: the top-level keys,
// the video size, the display set, each page's palette, and the three buttons of the first page.
TEST(PsdCli, PrintsTheModelTheLayerNamesDescribe) {
    auto run = RunVexilla({"psd", kMenu, "--json"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Json menu = Json::parse(run.out);
    std::vector<std::string> keys;
    // Collects the keys in the order the Json yields them, so the comparison below checks their
    // order as well as which keys there are.
    for (auto it = menu.begin(); it != menu.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"video", "display_set", "pages", "warnings"}));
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
    // Each row is one BOG's only button. The left and right neighbours wrap around the three: "New
    // Version" (id 0) has "Audio" (id 2) on its left, and "Audio" has "New Version" on its right.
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
        // With one button per BOG, each BOG's default button can only be that button.
        EXPECT_EQ(start["bogs"][size_t(i)]["default_button"], expected[i].name);
    }
    // The first button's glow (at half opacity, 4 pixels around it) widens its rectangle and
    // makes its selected state two pictures.
    const Json& play = start["bogs"][0]["buttons"][0];
    // The rect is left, top, right, bottom, so the glow-widened button is 244 - 76 = 168 pixels
    // wide and 432 - 376 = 56 high.
    EXPECT_EQ(play["rect"], Json::array({76, 376, 244, 432}));
    // Counts the pictures per state. objects["selected"] then names the two object ids that make
    // up the selected state.
    EXPECT_EQ(play["states"], (Json{{"normal", 1}, {"selected", 2}, {"activated", 1}}));
    EXPECT_EQ(play["objects"]["selected"], Json::array({1, 2}));
    EXPECT_EQ(menu["pages"][1]["bogs"][0]["buttons"][0]["type"], 0);  // "Back"

    // Without --json the model is printed as text; only the first page's name is looked for.
    auto text = RunVexilla({"psd", kMenu});
    EXPECT_EQ(text.exitCode, 0);
    EXPECT_NE(text.out.find("Start page"), std::string::npos);
}

// One small menu per feature the import cannot show as the author sees it, each written by a
// third-party writer (tests/fixtures/psd/warnings/README.md): vexilla psd --json names it, and
// vexilla encode prints it and still writes the stream.
TEST(PsdCli, WarnsOfWhatTheMenuCannotShow) {
    struct Case {
        const char* file;
        std::vector<std::string> warnings;
    };
    // Each case lists every warning its file should give, in order. The colon case expects two,
    // Activated before Selected.
    const Case cases[] = {
        {"layer-effects.psd",
         {"layer \"N:normal\" has layer effects (a layer style), which the menu does not show"}},
        {"blend-mode.psd",
         {"layer \"S:selected\" uses the blend mode 'mul '; the menu shows it as normal"}},
        {"clipping.psd",
         {"layer \"S:highlight\" is clipped to the layer below; the menu shows it unclipped"}},
        {"fill-opacity.psd",
         {"layer \"N:normal\" has a fill opacity of 40 %, which the menu does not apply"}},
        {"vector-mask.psd",
         {"layer \"N:normal\" has a vector mask, which the menu does not apply"}},
        {"no-pixels-text.psd",
         {"layer \"N:label\" is a text layer without pixel data; rasterise it"}},
        {"no-pixels-smart-object.psd",
         {"layer \"N:placed\" is a smart object without pixel data; rasterise it"}},
        {"state-name-without-colon.psd",
         {"layer \"Activated\" in button \"Play\" is no state picture: a state layer's name "
          "needs its colon (\"N:\", \"S:\", \"A:\")",
          "layer \"Selected\" in button \"Play\" is no state picture: a state layer's name "
          "needs its colon (\"N:\", \"S:\", \"A:\")"}},
        {"group-named-as-state.psd",
         {"group \"Normal:\" is named as a state; only layers are state pictures, so nothing of "
          "it is shown"}},
        {"button-without-pictures.psd",
         {"button \"Play\" has no pictures (no N:, S: or A: layers)"}},
        {"animated-state.psd",
         {"the selected state of button \"Play\" has 3 layers, which play one after the other "
          "as an animation"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string psd = test::Fixture(std::string("psd/warnings/") + c.file);
        auto run = RunVexilla({"psd", psd, "--json"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        // Converting the vector to a Json array makes this an exact match: no warning may be
        // missing, extra or out of order.
        EXPECT_EQ(Json::parse(run.out)["warnings"], Json(c.warnings));
        // A new directory for each case, so no stream from an earlier case is read here.
        test::TempDir dir;
        auto encoded = RunVexilla({"encode", psd, "-o", dir / "menu.ig"});
        EXPECT_EQ(encoded.exitCode, 0) << encoded.err;
        for (const std::string& w : c.warnings)
            EXPECT_NE(encoded.err.find("warning: " + w + "\n"), std::string::npos) << encoded.err;
    }
    // A menu drawn the way the import reads it gives none.
    auto clean = RunVexilla({"psd", test::Fixture("psd/menus/three-buttons-1080.psd"), "--json"});
    ASSERT_EQ(clean.exitCode, 0) << clean.err;
    EXPECT_EQ(Json::parse(clean.out)["warnings"], Json::array());
}

TEST(PsdCli, RendersEachPageAndThePlayersFirstView) {
    test::TempDir dir;
    // With --render the import writes PNGs into the directory: four per page, named
    // page<N>-<state>.png.
    auto run = RunVexilla({"psd", kMenu, "--render", dir.Path()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    for (std::string page : {"page0", "page1"})
        for (std::string what : {"normal", "selected", "activated", "player"}) {
            CBitmap png;
            ASSERT_TRUE(LoadImageFile(dir / (page + "-" + what + ".png"), png)) << page << what;
            EXPECT_EQ(png.Width(), 720);
            EXPECT_EQ(png.Height(), 480);
            // The top bits of ARGB are alpha. A zero at the corner means nothing was drawn there.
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
    // Five bytes of text make a file the PSD reader must reject.
    test::WriteFile(dir / "text.psd", {'h', 'e', 'l', 'l', 'o'});
    struct Case {
        std::string file, error;
    };
    // The messages are compared exactly, trailing space included. The unreadable file's message
    // begins with its path, a colon and a newline.
    const Case cases[] = {
        {test::Fixture("third-party/psd/ag-psd/groups/src.psd"),
         "Wrong PSD format: No DisplaySet defined! "},
        {dir / "text.psd", dir / "text.psd" + ":\nWrong or unsupported PSD file! "},
    };
    for (const Case& c : cases) {
        auto run = RunVexilla({"psd", c.file, "--json"});
        // Failure exits with 2, and --json output holds only an "error" member.
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(Json::parse(run.out), (Json{{"error", c.error}}));
        auto encode = RunVexilla({"encode", c.file, "-o", dir / "out.ig"});
        EXPECT_EQ(encode.exitCode, 2);
        EXPECT_NE(encode.err.find(c.error), std::string::npos) << encode.err;
        // The same out.ig path is checked after every case, so a failing encode must not leave a
        // file behind.
        EXPECT_FALSE(FileExists(dir / "out.ig"));
    }
    // An unaccepted frame-rate code also fails with exit code 2 and writes no stream.
    auto badRate = RunVexilla({"encode", kMenu, "-o", dir / "out.ig", "--frame-rate", "5"});
    EXPECT_EQ(badRate.exitCode, 2);
    EXPECT_FALSE(FileExists(dir / "out.ig"));
}

// Without --frame-rate the encoder takes the rate from the document and reports it as code 4,
// 29.970 fps.
TEST(EncodeCli, WritesTheStreamAtTheDocumentsFrameRate) {
    test::TempDir dir;
    auto run = RunVexilla({"encode", kMenu, "-o", dir / "menu.ig"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("frame-rate code 4 (29.970 fps)"), std::string::npos) << run.out;
    // The written stream is read back by vexilla analyze. Its JSON output must contain the coding
    // type value shown.
    auto analyze = RunVexilla({"analyze", "--json", dir / "menu.ig"});
    ASSERT_EQ(analyze.exitCode, 0) << analyze.err;
    EXPECT_NE(analyze.out.find("\"CodingType\":145"), std::string::npos) << analyze.out;

    // Explicit flags override the document: --frame-rate 1 gives code 1 (23.976 fps), and --popup
    // adds "pop-up" to the summary.
    auto popup =
        RunVexilla({"encode", kMenu, "-o", dir / "popup.ig", "--popup", "10", "--frame-rate", "1"});
    ASSERT_EQ(popup.exitCode, 0) << popup.err;
    EXPECT_NE(popup.out.find("frame-rate code 1 (23.976 fps), pop-up"), std::string::npos);
}

// The menu's "New Version" button has two selected layers: by default they loop at about 12
// pictures a second (every 2nd frame at 29.97), else as the flags say.
TEST(EncodeCli, AnimatedStatesLoopAtAVisibleRate) {
    struct Case {
        std::vector<std::string> flags;
        int code, repeat;
    };
    // The default case expects animation rate code 2 and repeat flag 1. With --animation-fps 6 and
    // --animation-once it expects code 5 and repeat flag 0.
    const Case cases[] = {
        {{}, 2, 1},
        {{"--animation-fps", "6", "--animation-once"}, 5, 0},
    };
    for (const Case& c : cases) {
        test::TempDir dir;
        std::vector<std::string> args = {"encode", kMenu, "-o", dir / "menu.ig"};
        // Extra flags go after the output option.
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        auto run = RunVexilla(args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const std::vector<uint8_t> data = ReadWholeFile(dir / "menu.ig");
        CGsData stream;
        CIgObject menu;
        std::string why;
        // Reads the written bytes back into segments and then into a model. On failure, why holds
        // the reason and is printed.
        ASSERT_TRUE(ReadGraphicsStream(data.data(), data.size(), stream, &why)) << why;
        ASSERT_TRUE(ModelFromSegments(stream, menu, &why)) << why;
        // Descends through the first child at each level to the first page. This needs the stream
        // to hold at least one of each.
        const CPage* page = menu.GetAt(0)->GetAt(0)->GetAt(0);
        EXPECT_EQ(page->AnimationFrameRateCode, c.code);
        const CBdButton* animated = nullptr;
        // A button counts as animated when its selected state starts and ends on different object
        // ids. The last such button found is kept, and the ASSERT requires at least one.
        for (const CBog* bog : page->Children())
            for (const CBdButton* b : bog->Children())
                if (b->States[CBdButton::kSelected].Start.Id !=
                    b->States[CBdButton::kSelected].End.Id)
                    animated = b;
        ASSERT_NE(animated, nullptr);
        EXPECT_EQ(animated->States[CBdButton::kSelected].RepeatFlag, c.repeat);
    }
}

}  // namespace
}  // namespace vx
