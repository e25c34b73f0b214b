// A menu drawn as a layered PSD by a third-party writer, imported and encoded by vexilla encode,
// plays in libbluray: the IG plane shows what vexilla psd --render says a player first shows, in
// the palette's colours, and the arrow keys follow the neighbours vexilla psd --json printed.

#include <gtest/gtest.h>
#include <libbluray/bluray.h>
#include <libbluray/keys.h>

#include "bdmv/json.h"
#include "conformance/bluray_harness.h"
#include "conformance/command.h"
#include "graphics/bitmap.h"
#include "graphics/palette.h"
#include "support.h"

namespace vx {
namespace {

TEST(LibblurayPlaysOurPsdMenu, ShowsTheRenderAndFollowsTheNeighbours) {
    const std::string psd = test::Fixture("psd/menus/three-buttons-1080.psd");
    test::TempDir dir;
    auto model = test::RunVexilla({"psd", psd, "--json", "--render", dir.Path()});
    ASSERT_EQ(model.exitCode, 0) << model.err;
    auto encoded = test::RunVexilla({"encode", psd, "-o", dir / "menu.ig"});
    ASSERT_EQ(encoded.exitCode, 0) << encoded.err;
    ASSERT_EQ(test::MakeMenuDisc(dir.Path(), dir / "menu.ig"), "");

    const Json page = Json::parse(model.out)["pages"][0];
    std::map<std::string, Json> buttons;
    for (const Json& bog : page["bogs"]) buttons[bog["buttons"][0]["name"]] = bog["buttons"][0];
    ASSERT_EQ(buttons.size(), 3u);
    CBitmap player;
    ASSERT_TRUE(LoadImageFile(dir / "page0-player.png", player));

    test::BlurayLog log;
    test::Bluray bd = test::OpenDisc(dir.Path());
    ASSERT_NE(bd, nullptr);
    test::IgPlane plane;
    plane.Attach(bd.get());
    ASSERT_EQ(bd_play(bd.get()), 1);
    test::PlayUntilFlush(bd.get(), plane.flushes, 0);
    ASSERT_GE(plane.flushes, 1) << "libbluray never showed the menu";
    ASSERT_EQ(plane.width, player.Width());
    EXPECT_EQ(test::PlaneDifferences(plane, player), 0);

    // From the first button, Right twice and Left once go where the model's neighbours say.
    auto selectedX = [&]() {
        // The selected button is the one whose inside differs from its normal picture.
        CBitmap normal;
        EXPECT_TRUE(LoadImageFile(dir / "page0-normal.png", normal));
        std::string found;
        for (const auto& [name, b] : buttons) {
            const int x = b["rect"][0].get<int>() + 20, y = b["rect"][1].get<int>() + 20;
            if (PaletteEntryToArgb(plane.At(x, y), ColourMatrix::kBt709) != normal.ArgbAt(x, y))
                found = name;
        }
        return found;
    };
    std::string current = selectedX();
    EXPECT_EQ(current, "Left");
    for (auto [key, direction] : {std::pair{BD_VK_RIGHT, "right"}, std::pair{BD_VK_RIGHT, "right"},
                                  std::pair{BD_VK_LEFT, "left"}}) {
        const std::string expected = buttons[current]["neighbours"][direction];
        const int shown = plane.flushes;
        bd_user_input(bd.get(), -1, key);
        test::PlayUntilFlush(bd.get(), plane.flushes, shown);
        current = selectedX();
        EXPECT_EQ(current, expected) << direction;
    }
    EXPECT_TRUE(log.Lines().empty()) << log.Lines().front();
}

}  // namespace
}  // namespace vx
