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
#include "graphics/palette.h"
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
    const std::string made = test::MakeTwoButtonMenuDisc(dir.Path());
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


// Three buttons in a row, one per BOG, their neighbours computed from where they stand: the plane
// equals the page pixel for pixel in the palette's colours, Left and Right wrap at the ends of
// the row, Up and Down (no neighbour) keep the selection, Enter activates.
TEST(LibblurayPlaysOurMenu, PlaneEqualsThePageAndKeysFollowTheComputedNeighbours) {
    test::TempDir dir;
    struct Colour {
        uint8_t r, g, b;
    };
    const Colour normal{40, 60, 200}, selected{250, 220, 0}, activated{240, 20, 20};
    const int w = 160, h = 64, y = 800;
    const int xs[3] = {200, 700, 1200};
    test::WriteFile(dir / "n.bmp", test::SolidBmp(w, h, normal.r, normal.g, normal.b));
    test::WriteFile(dir / "s.bmp", test::SolidBmp(w, h, selected.r, selected.g, selected.b));
    test::WriteFile(dir / "a.bmp", test::SolidBmp(w, h, activated.r, activated.g, activated.b));
    std::string groups;
    for (int i = 0; i < 3; ++i)
        groups += std::string(i ? "," : "") + R"({"buttons": [{"id": )" + std::to_string(i + 1) +
                  R"(, "rect": [)" + std::to_string(xs[i]) + ", " + std::to_string(y) +
                  R"(], "normal": "n.bmp", "selected": "s.bmp", "activated": "a.bmp",
                      "commands": ["Nop"]}]})";
    const std::string menu = R"({"video": {"width": 1920, "height": 1080, "frameRate": 1},
      "interface": "always-on", "pages": [{"defaultSelected": 1, "groups": [)" +
                             groups + "]}]}";
    test::WriteFile(dir / "menu.json", std::vector<uint8_t>(menu.begin(), menu.end()));
    const auto encoded = test::RunVexilla({"igmenu", dir / "menu.json", "-o", dir / "menu.ig"});
    ASSERT_EQ(encoded.exitCode, 0) << encoded.err;
    ASSERT_EQ(test::MakeMenuDisc(dir.Path(), dir / "menu.ig"), "");

    test::BlurayLog log;
    test::Bluray bd = test::OpenDisc(dir.Path());
    ASSERT_NE(bd, nullptr);
    test::IgPlane plane;
    plane.Attach(bd.get());
    ASSERT_EQ(bd_play(bd.get()), 1);
    test::PlayUntilFlush(bd.get(), plane.flushes, 0);
    ASSERT_GE(plane.flushes, 1) << "libbluray never showed the menu";
    ASSERT_EQ(plane.width, 1920);
    ASSERT_EQ(plane.height, 1080);

    // Every pixel of the plane: the selected button in its selected picture, the others in
    // their normal one, nothing elsewhere.
    auto same = [](const BD_PG_PALETTE_ENTRY& drawn, const Colour& c) {
        const SYCbCr want = RgbToYCbCr(c.r, c.g, c.b, ColourMatrix::kBt709);
        return drawn.T == 255 && drawn.Y == want.Y && drawn.Cr == want.Cr && drawn.Cb == want.Cb;
    };
    auto differences = [&](int selectedButton) {
        int count = 0;
        for (int py = 0; py < plane.height; ++py)
            for (int px = 0; px < plane.width; ++px) {
                int inside = -1;
                for (int i = 0; i < 3; ++i)
                    if (px >= xs[i] && px < xs[i] + w && py >= y && py < y + h)
                        inside = i;
                const BD_PG_PALETTE_ENTRY& drawn = plane.At(px, py);
                if (inside < 0 ? drawn.T != 0
                               : !same(drawn, inside == selectedButton ? selected : normal))
                    ++count;
            }
        return count;
    };
    EXPECT_EQ(differences(0), 0);

    auto selectedButton = [&]() {
        int found = -1;
        for (int i = 0; i < 3; ++i)
            if (same(plane.At(xs[i] + w / 2, y + h / 2), selected))
                found = i;
        return found;
    };
    struct Step {
        uint32_t key;
        const char* name;
        int expected;  // the selected button afterwards
    } steps[] = {
        {BD_VK_LEFT, "left wraps to the last", 2}, {BD_VK_RIGHT, "right wraps to the first", 0},
        {BD_VK_RIGHT, "right", 1},                 {BD_VK_UP, "up: no neighbour", 1},
        {BD_VK_DOWN, "down: no neighbour", 1},
    };
    for (const Step& step : steps) {
        const int shown = plane.flushes;
        bd_user_input(bd.get(), -1, step.key);
        // Where the selection stays nothing is redrawn: a few reads let the key take effect.
        const bool moves = step.expected != selectedButton();
        test::PlayUntilFlush(bd.get(), plane.flushes, shown, moves ? 2000 : 20);
        EXPECT_EQ(selectedButton(), step.expected) << step.name;
    }
    EXPECT_EQ(differences(1), 0);

    plane.draws.clear();
    const int shown = plane.flushes;
    bd_user_input(bd.get(), -1, BD_VK_ENTER);
    test::PlayUntilFlush(bd.get(), plane.flushes, shown);
    bool activatedDrawn = false;
    for (const auto& draw : plane.draws)
        activatedDrawn = activatedDrawn || (draw.x == xs[1] && same(draw.first, activated));
    EXPECT_TRUE(activatedDrawn);
    EXPECT_TRUE(log.Lines().empty()) << log.Lines().front();
}

}  // namespace
}  // namespace vx
