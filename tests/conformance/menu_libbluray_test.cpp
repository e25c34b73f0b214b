// A menu we encoded, in a menu clip we multiplexed, carried by a playlist's sub path: libbluray
// decodes it and draws its buttons on the interactive-graphics plane, and the arrow keys move
// the selection between them.

#include <gtest/gtest.h>
#include <libbluray/bluray.h>
#include <libbluray/keys.h>
#include <libbluray/overlay.h>

#include <map>

#include "conformance/bluray_harness.h"
#include "conformance/command.h"
#include "foundation/file.h"
#include "support.h"

namespace vx {
namespace {


// What libbluray drew on the IG plane: per object position, the palette entry of its first
// pixel (the pictures are of one colour each).
struct Plane {
    std::map<std::pair<int, int>, BD_PG_PALETTE_ENTRY> drawn;  // (x, y) -> colour
    std::vector<std::pair<int, BD_PG_PALETTE_ENTRY>> history;  // x and colour of every draw
    int flushes = 0;

    static void On(void* handle, const BD_OVERLAY* overlay) {
        auto* plane = static_cast<Plane*>(handle);
        if (overlay == nullptr || overlay->plane != BD_OVERLAY_IG)
            return;
        if (overlay->cmd == BD_OVERLAY_DRAW && overlay->img && overlay->palette) {
            const BD_PG_PALETTE_ENTRY colour = overlay->palette[overlay->img[0].color];
            plane->drawn[{overlay->x, overlay->y}] = colour;
            plane->history.push_back({overlay->x, colour});
        } else if (overlay->cmd == BD_OVERLAY_FLUSH)
            ++plane->flushes;
        else if (overlay->cmd == BD_OVERLAY_CLEAR)
            plane->drawn.clear();
    }
};

TEST(LibblurayPlaysOurMenu, DrawsTheButtonsAndMovesTheSelection) {
    test::TempDir dir;

    // Two buttons side by side, blue when normal, yellow when selected, red when activated.
    test::WriteFile(dir / "n.bmp", test::SolidBmp(160, 64, 40, 60, 200));
    test::WriteFile(dir / "s.bmp", test::SolidBmp(160, 64, 250, 220, 0));
    test::WriteFile(dir / "a.bmp", test::SolidBmp(160, 64, 240, 20, 20));
    const std::string menu = R"({"video": {"width": 1920, "height": 1080, "frameRate": 1},
      "interface": "always-on",
      "pages": [{"defaultSelected": 1, "groups": [
        {"buttons": [{"id": 1, "rect": [400, 800], "normal": "n.bmp", "selected": "s.bmp",
                      "activated": "a.bmp", "commands": ["Nop"]}]},
        {"buttons": [{"id": 2, "rect": [800, 800], "normal": "n.bmp", "selected": "s.bmp",
                      "activated": "a.bmp", "commands": ["Nop"]}]}]}]})";
    test::WriteFile(dir / "menu.json", std::vector<uint8_t>(menu.begin(), menu.end()));
    const auto encoded = test::RunVexilla({"igmenu", dir / "menu.json", "-o", dir / "menu.ig"});
    ASSERT_EQ(encoded.exitCode, 0) << encoded.err;

    const std::string made = test::MakeMenuDisc(dir.Path(), dir / "menu.ig");
    ASSERT_EQ(made, "");

    test::BlurayLog log;
    test::Bluray bd = test::OpenDisc(dir.Path());
    ASSERT_NE(bd, nullptr);
    Plane plane;
    bd_register_overlay_proc(bd.get(), &plane, &Plane::On);
    ASSERT_EQ(bd_play(bd.get()), 1);
    test::PlayUntilFlush(bd.get(), plane.flushes, 0);
    ASSERT_GE(plane.flushes, 1) << "libbluray never showed the menu";
    // Button 1 selected (yellow: high Y), button 2 normal (blue: low Y, high Cb).
    ASSERT_EQ(plane.drawn.size(), 2u);
    const auto first = plane.drawn.at({400, 800});
    const auto second = plane.drawn.at({800, 800});
    EXPECT_GT(first.Y, 150) << "selected";
    EXPECT_LT(second.Y, 100) << "normal";
    EXPECT_EQ(first.T, 255);

    // Right moves the selection to button 2 (libbluray may redraw at once).
    const int shown = plane.flushes;
    bd_user_input(bd.get(), -1, BD_VK_RIGHT);
    test::PlayUntilFlush(bd.get(), plane.flushes, shown);
    EXPECT_LT(plane.drawn.at({400, 800}).Y, 100);
    EXPECT_GT(plane.drawn.at({800, 800}).Y, 150);

    // Enter shows button 2 activated (red: Cr far above grey).
    plane.history.clear();
    const int selected = plane.flushes;
    bd_user_input(bd.get(), -1, BD_VK_ENTER);
    test::PlayUntilFlush(bd.get(), plane.flushes, selected);
    bool activated = false;
    for (const auto& [x, colour] : plane.history)
        activated = activated || (x == 800 && colour.Cr > 200);
    EXPECT_TRUE(activated);
    EXPECT_TRUE(log.Lines().empty()) << log.Lines().front();
}

}  // namespace
}  // namespace vx
