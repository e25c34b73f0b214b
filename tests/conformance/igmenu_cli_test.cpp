// vexilla igmenu as a user runs it: a menu described in JSON becomes a graphics stream file
// that vexilla analyze reads as interactive graphics; a failing description writes nothing.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bdmv/json.h"
#include "conformance/command.h"
#include "foundation/file.h"
#include "support.h"

namespace vx {
namespace {

using test::RunVexilla;


TEST(IgMenuCommand, EncodesAMenuThatAnalysesAsIg) {
    test::TempDir dir;
    test::WriteFile(dir / "n.bmp", test::SolidBmp(120, 40, 40, 60, 160, true));
    test::WriteFile(dir / "s.bmp", test::SolidBmp(120, 40, 250, 200, 0, true));
    test::WriteFile(dir / "a.bmp", test::SolidBmp(120, 40, 250, 30, 0, true));
    const std::string menu = R"({"video": {"width": 1920, "height": 1080, "frameRate": 1},
      "interface": "pop-up", "timeOut": 20,
      "pages": [{"defaultSelected": 1, "groups": [
        {"buttons": [{"id": 1, "rect": [100, 900], "normal": "n.bmp", "selected": "s.bmp",
                      "activated": "a.bmp", "commands": ["PlayPlaylist 1"]}]},
        {"buttons": [{"id": 2, "rect": [300, 900], "normal": "n.bmp", "selected": "s.bmp",
                      "activated": "a.bmp", "commands": ["PopUpMenuOff"]}]}]}]})";
    test::WriteFile(dir / "menu.json", std::vector<uint8_t>(menu.begin(), menu.end()));

    auto run = RunVexilla({"igmenu", dir / "menu.json", "-o", dir / "menu.ig"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    ASSERT_TRUE(FileExists(dir / "menu.ig"));

    auto analyze = RunVexilla({"analyze", "--json", dir / "menu.ig"});
    ASSERT_EQ(analyze.exitCode, 0) << analyze.err;
    Json j = Json::parse(analyze.out);
    EXPECT_EQ(j["CodingType"], 0x91);
    EXPECT_EQ(j["CodingTypeName"], "IG/Menu");
    // ICS, PDS, six objects, END.
    EXPECT_EQ(j["AuCount"], 9);
    EXPECT_EQ(j["Attributes"]["Width"], 1920);
    EXPECT_EQ(j["Attributes"]["StreamModel"], 1);

    // A description that fails leaves an existing output as it was and writes no other file.
    const std::vector<uint8_t> before = ReadWholeFile(dir / "menu.ig");
    const std::string bad = R"({"video": {"width": 1920, "height": 1080, "frameRate": 1},
      "pages": [{"groups": [{"buttons": [{"rect": [0, 0], "normal": "missing.png"}]}]}]})";
    test::WriteFile(dir / "bad.json", std::vector<uint8_t>(bad.begin(), bad.end()));
    auto failed = RunVexilla({"igmenu", dir / "bad.json", "-o", dir / "menu.ig"});
    EXPECT_EQ(failed.exitCode, 2);
    EXPECT_EQ(failed.err.rfind("vexilla igmenu: ", 0), 0u) << failed.err;
    EXPECT_NE(failed.err.find("missing.png"), std::string::npos) << failed.err;
    EXPECT_EQ(ReadWholeFile(dir / "menu.ig"), before);
    EXPECT_EQ(EnumerateFolder(dir.Path() + "/*.ig").size(), 1u);

    auto usage = RunVexilla({"igmenu", dir / "menu.json"});
    EXPECT_EQ(usage.exitCode, 2);
}

}  // namespace
}  // namespace vx
