/*
 * Tests MenuFromDescription and LoadMenuDescription. A fixture writes small solid PNG pictures to
 * a temporary directory, and JSON menu descriptions that refer to them are parsed into a
 * CIgObject. The first test follows one full description down through epoch, display set, page,
 * group and button, then encodes the result. The second feeds malformed descriptions and files,
 * and each must fail with a reason that contains a given fragment.
 */
#include "graphics/menu_description.h"

#include <gtest/gtest.h>

#include <string>

#include "ig_menu_builder.h"
#include "support.h"

namespace vx {
namespace {

class MenuDescription : public ::testing::Test {
protected:
    // Every picture is 10 x 6 except big.png at 30 x 6, which is both larger than a 20 x 10
    // rectangle and a different size from n.png, as the error cases need.
    void SetUp() override {
        Save("n.png", 10, 6, 0xFF203040);
        Save("s.png", 10, 6, 0xFFFFD000);
        Save("a.png", 10, 6, 0xFFFF0000);
        Save("s2.png", 10, 6, 0xFFFFE000);
        Save("big.png", 30, 6, 0xFF000000);
    }
    void Save(const std::string& name, int w, int h, uint32_t argb) {
        // ASSERT_TRUE in a void helper records the failure and returns only from Save, so SetUp
        // carries on writing the other pictures.
        ASSERT_TRUE(SavePng(dir_ / name, *test::SolidPicture(w, h, argb)));
    }
    bool Read(const std::string& text, CIgObject& ig, std::string& why) {
        // The directory is passed with the parsed JSON, so bare names such as "n.png" resolve to
        // the files SetUp wrote.
        return MenuFromDescription(Json::parse(text), dir_.Path(), ig, why);
    }
    test::TempDir dir_;
};

// Two pages. The first has two groups: id 7 with a two-picture selected state and two commands,
// then an unnamed button and id 4 with autoAction and an explicit up neighbour.
const char* const kMenu = R"({
  "video": {"width": 1920, "height": 1080, "frameRate": 3},
  "interface": "pop-up", "timeOut": 30, "startFrame": 25,
  "pages": [{
    "defaultSelected": 7,
    "groups": [
      {"buttons": [{"id": 7, "value": 1, "rect": [100, 200, 20, 10],
                    "normal": "n.png", "selected": ["s.png", "s2.png"], "activated": "a.png",
                    "commands": ["PlayPlaylist 1", "SetButtonPage 0 1 1"]}]},
      {"default": 4,
       "buttons": [{"rect": [300, 200], "normal": "n.png"},
                   {"id": 4, "rect": [300, 200], "normal": "n.png", "autoAction": true,
                    "neighbours": {"up": 7}}]}
    ]}, {
    "groups": [{"buttons": [{"rect": [0, 0], "normal": "n.png"}]}]
  }]
})";

TEST_F(MenuDescription, BuildsTheModel) {
    CIgObject ig;
    std::string why;
    ASSERT_TRUE(Read(kMenu, ig, why)) << why;
    EXPECT_EQ(ig.VideoDescriptor, (SVideoDescriptor{1920, 1080, 3}));
    ASSERT_EQ(ig.GetCount(), 1);
    CEpoch* epoch = ig.GetAt(0);
    CDisplaySet* ds = epoch->GetAt(0);
    // "pop-up" in the description is expected to map to model value 1.
    EXPECT_EQ(ds->UserInterfaceModel, 1);
    // The timeout is counted in 90 kHz ticks: 30 seconds give 2 700 000.
    EXPECT_EQ(ds->UserTimeOutDuration, 30u * 90000u);
    EXPECT_EQ(ds->StartFrame, 25u);
    ASSERT_EQ(ds->GetCount(), 2);
    CPage* page = ds->GetAt(0);
    ASSERT_EQ(page->GetCount(), 2);

    CBdButton* play = page->GetAt(0)->GetAt(0);
    EXPECT_EQ(play->GetId(), 7);
    EXPECT_EQ(play->GetName(), "Button#7");
    EXPECT_EQ(play->NumbericValue, 1);
    EXPECT_EQ(page->DefaultSelectedButton.Ptr, play);
    EXPECT_EQ(play->Commands.GetCount(), 2);
    EXPECT_EQ(play->GetType(), 1);
    // The 10 x 6 picture sits at the top-left of the 20 x 10 rectangle.
    CGraphicObject* normal = play->States[CBdButton::kNormal].Start.Ptr;
    ASSERT_TRUE(normal);
    EXPECT_EQ(normal->Width, 20);
    EXPECT_EQ(normal->Height, 10);
    EXPECT_EQ(normal->GetImage()->ArgbAt(9, 5), 0xFF203040u);
    // Pixels just right of (x 10) and just below (y 6) the picture must be fully transparent
    // padding.
    EXPECT_EQ(normal->GetImage()->ArgbAt(10, 5) >> 24, 0u);
    EXPECT_EQ(normal->GetImage()->ArgbAt(9, 6) >> 24, 0u);
    // An animation: consecutive objects from start to end, looping at about 12 pictures a
    // second (every 2nd frame at 25).
    const CButtonStateInfo& selected = play->States[CBdButton::kSelected];
    ASSERT_TRUE(selected.Start.Ptr && selected.End.Ptr);
    EXPECT_EQ(selected.End.Ptr->GetId(), selected.Start.Ptr->GetId() + 1);
    EXPECT_EQ(page->AnimationFrameRateCode, 2);
    EXPECT_EQ(selected.RepeatFlag, 1);

    CBog* second = page->GetAt(1);
    CBdButton* unnamed = second->GetAt(0);
    CBdButton* four = second->GetAt(1);
    EXPECT_EQ(unnamed->GetId(), 0);  // the lowest id free when it was made
    EXPECT_EQ(second->DefaultButton.Ptr, four);
    EXPECT_EQ(four->AutoActionFlag, 1);
    // Computed: the two groups lead to each other left and right; explicit: up.
    EXPECT_EQ(play->Neighbors.Buttons[CNeighborInfo::kRight].Ptr, four);
    EXPECT_EQ(four->Neighbors.Buttons[CNeighborInfo::kLeft].Ptr, play);
    EXPECT_EQ(four->Neighbors.Buttons[CNeighborInfo::kUp].Ptr, play);
    // Only id 4 names an up neighbour, so id 7's up link stays empty.
    EXPECT_EQ(play->Neighbors.Buttons[CNeighborInfo::kUp].Ptr, nullptr);

    ByteWriter out;
    // Only success is checked, and any failure reason is printed.
    EXPECT_TRUE(ig.Encode(out, true, &why)) << why;

    // Set by the description: 5 a second, once.
    std::string once = kMenu;
    // Inserting before the "pages" key with a trailing comma keeps the JSON valid and adds a
    // top-level animation block.
    once.insert(once.find("\"pages\""), R"("animation": {"fps": 5, "repeat": false}, )");
    CIgObject slow;
    ASSERT_TRUE(Read(once, slow, why)) << why;
    const CPage* slowPage = slow.GetAt(0)->GetAt(0)->GetAt(0);
    EXPECT_EQ(slowPage->AnimationFrameRateCode, 5);
    EXPECT_EQ(slowPage->GetAt(0)->GetAt(0)->States[CBdButton::kSelected].RepeatFlag, 0);
}

TEST_F(MenuDescription, Errors) {
    struct Case {
        const char* name;
        std::string text;
        const char* reason;
    };
    const std::string video = R"("video": {"width": 1920, "height": 1080, "frameRate": 1}, )";
    // Wraps one button list in an otherwise valid description, so any failure must come from the
    // buttons.
    auto oneButton = [&](const std::string& button) {
        return "{" + video + R"("pages": [{"groups": [{"buttons": [)" + button + "]}]}]}";
    };
    // Examples: 1915 + 20 = 1935 runs past the 1920-wide video; id 8160 is one past the allowed
    // 0..8159; frameRate 5 is rejected as reserved.
    const Case cases[] = {
        {"not an object", "[1, 2]", "JSON object"},
        {"no video", R"({"pages": []})", "video"},
        {"reserved frame rate",
         R"({"video": {"width": 1920, "height": 1080, "frameRate": 5}, "pages": []})", "reserved"},
        {"no pages", "{" + video + R"("pages": []})", "at least one page"},
        {"unknown interface", "{" + video + R"("interface": "sometimes", "pages": [{}]})",
         "interface"},
        {"missing picture", oneButton(R"({"rect": [0, 0], "normal": "gone.png"})"), "gone.png"},
        {"picture larger than its rectangle",
         oneButton(R"({"rect": [0, 0, 20, 10], "normal": "big.png"})"), "larger than its button"},
        {"rectangle past the video", oneButton(R"({"rect": [1915, 0, 20, 10], "normal": "n.png"})"),
         "width must lie in"},
        {"bad command", oneButton(R"({"rect": [0, 0], "commands": ["Jump"]})"),
         "\"Jump\" is not a navigation command"},
        {"id past 8159", oneButton(R"({"id": 8160, "rect": [0, 0]})"), "0..8159"},
        {"id used twice", oneButton(R"({"id": 3, "rect": [0, 0]}, {"id": 3, "rect": [0, 0]})"),
         "used twice"},
        {"neighbour not on the page",
         oneButton(R"({"id": 3, "rect": [0, 0], "neighbours": {"left": 9}})"), "no button 9"},
        {"animation of two sizes", oneButton(R"({"rect": [0, 0], "normal": ["n.png", "big.png"]})"),
         "one size"},
        {"state of the wrong type", oneButton(R"({"rect": [0, 0], "normal": 3})"),
         "file name or a list"},
        {"rect of three numbers", oneButton(R"({"rect": [0, 0, 1]})"), "rect must be"},
        {"animation of no pictures a second",
         "{" + video + R"("animation": {"fps": 0}, "pages": [{"groups": []}]})", "above 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CIgObject ig;
        std::string why;
        // The same `why` is not reused between cases, so each reason comes from its own case.
        EXPECT_FALSE(Read(c.text, ig, why));
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    }

    CIgObject ig;
    std::string why;
    // The two bytes "{x" form an unterminated object, so the file must be reported as not JSON.
    test::WriteFile(dir_ / "menu.json", {'{', 'x'});
    EXPECT_FALSE(LoadMenuDescription(dir_ / "menu.json", ig, why));
    EXPECT_NE(why.find("not a JSON document"), std::string::npos) << why;
    // For a file that does not exist, the reason must name it.
    EXPECT_FALSE(LoadMenuDescription(dir_ / "none.json", ig, why));
    EXPECT_NE(why.find("none.json"), std::string::npos) << why;
}

}  // namespace
}  // namespace vx
