// vexilla igmenu as a user runs it: a menu described in JSON becomes a graphics stream file
// that vexilla analyze reads as interactive graphics; a failing description writes nothing.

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


// Runs the path a user takes: writes pictures and a JSON description, runs igmenu, then checks the
// result with analyze. The second half reuses the same output to check that a failing run leaves
// it untouched.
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

    // The output is named with -o. Without it, as the last run shows, the command is refused with
    // exit code 2.
    auto run = RunVexilla({"igmenu", dir / "menu.json", "-o", dir / "menu.ig"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // This is an ASSERT rather than an EXPECT because analyze and the later byte comparison both
    // need the file.
    ASSERT_TRUE(FileExists(dir / "menu.ig"));

    // With --json, analyze's findings can be checked by field name.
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
    // The only button names a picture that was never written, so the run must fail when it comes
    // to that picture.
    const std::string bad = R"({"video": {"width": 1920, "height": 1080, "frameRate": 1},
      "pages": [{"groups": [{"buttons": [{"rect": [0, 0], "normal": "missing.png"}]}]}]})";
    test::WriteFile(dir / "bad.json", std::vector<uint8_t>(bad.begin(), bad.end()));
    auto failed = RunVexilla({"igmenu", dir / "bad.json", "-o", dir / "menu.ig"});
    EXPECT_EQ(failed.exitCode, 2);
    // rfind from position 0 can only match at the start, so this checks that the message begins
    // with the command's prefix.
    EXPECT_EQ(failed.err.rfind("vexilla igmenu: ", 0), 0u) << failed.err;
    EXPECT_NE(failed.err.find("missing.png"), std::string::npos) << failed.err;
    EXPECT_EQ(ReadWholeFile(dir / "menu.ig"), before);
    // Only menu.ig matches *.ig afterwards, so the failing run left no second .ig file beside it.
    EXPECT_EQ(EnumerateFolder(dir.Path() + "/*.ig").size(), 1u);

    // No -o: refused as a usage error, with the same exit code 2.
    auto usage = RunVexilla({"igmenu", dir / "menu.json"});
    EXPECT_EQ(usage.exitCode, 2);
}

// Indexed PNGs with a tRNS chunk keep their alpha, also when a page's several pictures share
// one palette: a translucent band and transparent corners come out of the stream as drawn.
TEST(IgMenuCommand, IndexedPngsKeepTheirAlpha) {
    test::TempDir dir;
    // Both pictures share this table: entry 2 for the left columns, entry 1 for the top band, and
    // entry 0 or 3 for the rest, depending on the picture.
    const uint32_t table[] = {0xFFC02020, 0x80FFFFFF, 0x00000000, 0xFF2040C0};
    for (int k = 0; k < 2; ++k) {
        CBitmap picture;
        ASSERT_TRUE(picture.Create(40, 12, PixelFormat::kIndexed8));
        // Marks the table as holding alpha, which is the case this test is about.
        picture.Colors().Flags = ColorTable::kHasAlpha;
        picture.Colors().Entries.assign(std::begin(table), std::end(table));
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 40; ++x)
                picture.Row(y)[x] = uint8_t(x < 2 ? 2 : y < 4 ? 1 : k == 0 ? 0 : 3);
        ASSERT_TRUE(SavePng(dir / ("p" + std::to_string(k) + ".png"), picture));
    }
    // Each picture is the normal picture of one button and the selected picture of the other, so
    // the page has to draw both from its one palette.
    const std::string menu = R"({"video": {"width": 1920, "height": 1080, "frameRate": 1},
      "pages": [{"groups": [
        {"buttons": [{"id": 1, "rect": [100, 900], "normal": "p0.png", "selected": "p1.png"}]},
        {"buttons": [{"id": 2, "rect": [300, 900], "normal": "p1.png", "selected": "p0.png"}]}]}]})";
    test::WriteFile(dir / "menu.json", std::vector<uint8_t>(menu.begin(), menu.end()));
    auto run = RunVexilla({"igmenu", dir / "menu.json", "-o", dir / "menu.ig"});
    ASSERT_EQ(run.exitCode, 0) << run.err;

    const std::vector<uint8_t> data = ReadWholeFile(dir / "menu.ig");
    CGsData stream;
    CIgObject model;
    std::string why;
    // The bytes become segments first and the model second. why holds the reason either step gives
    // when it fails.
    ASSERT_TRUE(ReadGraphicsStream(data.data(), data.size(), stream, &why)) << why;
    ASSERT_TRUE(ModelFromSegments(stream, model, &why)) << why;
    const CEpoch* epoch = model.GetAt(0);
    const CErgbPalette* palette = epoch->Palettes.GetAt(0);
    ASSERT_NE(palette, nullptr);
    // Takes the first entry at each level down to a button, then the object that the button's
    // normal state starts with.
    const CGraphicObject* object =
        epoch->GetAt(0)->GetAt(0)->GetAt(0)->GetAt(0)->States[CBdButton::kNormal].Start.Ptr;
    ASSERT_NE(object, nullptr);
    // Takes a pixel's index in the encoded image and looks it up in the palette. It yields -1 when
    // the palette has no entry for that index, which fails any of the checks below.
    auto alphaAt = [&](int x, int y) {
        const ERGBQUAD* e = palette->GetAt(object->GetImage()->IndexAt(x, y));
        return e ? int(e->Alpha) : -1;
    };
    // Column 0 was drawn with entry 2, (10, 1) lies in the band of entry 1, and (10, 8) lies in
    // the body.
    EXPECT_EQ(alphaAt(0, 0), 0);     // transparent
    EXPECT_EQ(alphaAt(10, 1), 128);  // the translucent band
    EXPECT_EQ(alphaAt(10, 8), 255);  // opaque red
}

}  // namespace
}  // namespace vx
