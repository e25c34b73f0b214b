// The menu import: layer names, the structure groups make, pictures and palettes of pages, and
// every failure text.

#include <gtest/gtest.h>

#include <array>

#include "psd/psd_builder.h"
#include "psd/psd_document.h"
#include "psd/psd_import.h"
#include "support.h"

namespace vx {
namespace {

using test::Group;
using test::PsdFile;
using test::PsdLayer;
using test::SolidLayer;

struct NameCase {
    const char* name;
    int kind;
    const char* text;
};

// In these cases a keyword is matched ignoring case and the blanks around it, and the text is what
// follows the last colon, trimmed. No colon, an empty keyword or an unknown one gives kindNone
// with empty text, and a group's end record in any case gives kindGroupEnd.
TEST(ParseLayerName, KeywordsAndTexts) {
    const NameCase cases[] = {
        {"n 2 : glow", kindNormal, "glow"},
        {"B:Play", kindButton, "Play"},
        {"P:Main:Page One", kindPage, "Page One"},
        {"P:Main: Page One", kindPage, "Page One"},
        {"B:4:Audio", kindButton, "Audio"},
        {"  bog : x ", kindBog, "x"},
        {"DS:", kindDisplaySet, ""},
        {"ig:Top", kindInteractiveGraphics, "Top"},
        {"S:sel", kindSelected, "sel"},
        {"Selected: big", kindSelected, "big"},
        {"a:", kindActivated, ""},
        {"Shadow", kindNone, ""},
        {"Artwork", kindNone, ""},
        {"N", kindNone, ""},
        {":N", kindNone, ""},
        {"Bogus:x", kindNone, ""},
        {"Background", kindNone, ""},
        {"</Layer group>", kindGroupEnd, ""},
        {"</LAYER GROUP>", kindGroupEnd, ""},
    };
    for (const NameCase& c : cases) {
        CLayerInfo layer;
        layer.PascalName = c.name;
        // CLayerInfo's rectangle is top, left, bottom, right, and the token's SRect is left, top,
        // right, bottom, so {1, 2, 3, 4} must come out as {2, 1, 4, 3} for every name.
        layer.Rect = {1, 2, 3, 4};  // top, left, bottom, right
        LayerToken token;
        ParseLayerName(token, layer);
        EXPECT_EQ(token.Kind, c.kind) << c.name;
        EXPECT_EQ(token.Text, c.text) << c.name;
        EXPECT_EQ(token.Rect, (SRect{2, 1, 4, 3})) << c.name;
    }
}

// In these cases a type name is matched ignoring case and only as a whole word, and it may contain
// blanks. Up to four decimal numbers follow, with leading zeros or a minus sign allowed. Five
// numbers, a word in place of a number, a number past int32_t, or a number alone all fail.
TEST(ParseButtonAction, TypeNameAndNumbers) {
    struct Case {
        const char* text;
        bool ok;
        uint8_t type;
        std::array<int32_t, 4> parameters;
    };
    const Case cases[] = {
        {"Title 2", true, 9, {2, 0, 0, 0}},
        {"chapter 00002 5", true, 10, {2, 5, 0, 0}},
        {"Page", true, 6, {}},
        {"Subtitle -1", true, 8, {-1, 0, 0, 0}},
        {"Popup Menu Off", true, 4, {}},  // a name with blanks, longer than "Popup"
        {"Top Menu 1", true, 3, {1, 0, 0, 0}},
        {"Titles 2", false, 0, {}},  // a name only as a whole word
        {"Title two", false, 0, {}},
        {"Chapter 1 2 3 4 5", false, 0, {}},
        {"Title 99999999999", false, 0, {}},
        {"4", false, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        uint8_t type = 0;
        // The 7s show what each call changes: success zeroes the parameters it is not given
        // ("Page" gives all zero), and failure leaves all four as they were.
        std::array<int32_t, 4> parameters{7, 7, 7, 7};
        ASSERT_EQ(ParseButtonAction(c.text, type, parameters), c.ok);
        if (c.ok) {
            EXPECT_EQ(type, c.type);
            EXPECT_EQ(parameters, c.parameters);
        } else {
            EXPECT_EQ(parameters, (std::array<int32_t, 4>{7, 7, 7, 7}));
        }
    }
}

// A button group with one solid layer per state named N:, S:, A:.
PsdLayer Button(const std::string& name, int x, int y, uint8_t shade = 0) {
    // The three states share one 60 x 30 rectangle and differ in red and green, with shade going
    // to blue. They are listed A, S, N, top layer first.
    return Group("B:" + name, {SolidLayer("A:act", x, y, 60, 30, 200, 40, shade),
                               SolidLayer("S:sel", x, y, 60, 30, 40, 200, shade),
                               SolidLayer("N:norm", x, y, 60, 30, 40, 40, shade)});
}

// Builds and parses a file of the given layers, 720 x 480 by default, a size BuildMenuFromPsd
// accepts. A failed parse is recorded, but the document is still returned.
std::unique_ptr<CPsdDocument> Document(std::vector<PsdLayer> layers, uint32_t width = 720,
                                       uint32_t height = 480) {
    PsdFile file;
    file.width = width, file.height = height;
    file.layers = std::move(layers);
    auto doc = std::make_unique<CPsdDocument>();
    EXPECT_TRUE(doc->Parse(BuildPsd(file)));
    return doc;
}

struct FailureCase {
    const char* what;
    std::vector<PsdLayer> layers;
    const char* text;
    // Defaults to 720 so that only the last case has a size outside the list in its text.
    uint32_t width = 720;
};

// A menu must nest IG, DS, P, BOG, B and state layers in that order, with one IG and one DS. Each
// case breaks one rule and must get exactly its text, trailing space included.
TEST(BuildMenuFromPsd, EveryFailureText) {
    // A valid BOG of one button, reused wherever a case needs a correct level.
    const PsdLayer bog = Group("BOG:g", {Button("b", 10, 10)});
    const FailureCase cases[] = {
        {"no layers", {}, "Wrong or unsupported PSD file! "},
        {"state layer outside a button",
         {Group("IG:m", {Group("DS:d", {Group("P:p", {Group("BOG:g", {SolidLayer("N:x", 0, 0, 4, 4,
                                                                                 1, 1, 1)})})})})},
         "Undefined Button Layer group: B! "},
        {"a new BOG ends the current button",
         {Group(
             "IG:m",
             {Group("DS:d", {Group("P:p", {Group("BOG:h", {SolidLayer("N:x", 0, 0, 4, 4, 1, 1, 1)}),
                                           bog})})})},
         "Undefined Button Layer group: B! "},
        {"button outside a BOG",
         {Group("IG:m", {Group("DS:d", {Group("P:p", {Button("b", 0, 0)})})})},
         "Undefined Bog Layer group: Bog! "},
        {"BOG before its page",
         {Group("IG:m", {Group("DS:d", {bog})})},
         "Undefined Page Layer group:P! "},
        {"page without a display set",
         {Group("IG:m", {Group("P:p", {bog})})},
         "Undefined DS Layer group:DS! "},
        {"display set without an IG group",
         {Group("DS:d", {Group("P:p", {bog})})},
         "Undefined IG Layer group:Ig! "},
        {"second display set",
         {Group("IG:m",
                {Group("DS:d", {Group("P:p", {bog})}), Group("DS:e", {Group("P:q", {bog})})})},
         "Multi-DS Layer groups are defined! "},
        {"second IG group",
         {Group("IG:m", {Group("DS:d", {Group("P:p", {bog})})}), Group("IG:n", {})},
         "Multi-IG Layer groups are defined! "},
        {"page whose state layers are all empty",
         {Group("IG:m",
                {Group("DS:d",
                       {Group("P:p", {Group("BOG:g", {Group("B:b", {SolidLayer("N:x", 0, 0, 0, 0, 1,
                                                                               1, 1)})})})})})},
         "Failed to create layer image, layer may be empty? "},
        {"IG group without a display set",
         {Group("IG:m", {SolidLayer("Title", 0, 0, 9, 9, 1, 1, 1)})},
         "Wrong PSD format: No DisplaySet defined! "},
        {"not a video size",
         {Group("IG:m", {Group("DS:d", {Group("P:p", {bog})})})},
         "The document is 640x480, not a Blu-ray video size (720x480, 720x576, 1280x720, "
         "1920x1080)! ",
         640},
    };
    for (const FailureCase& c : cases) {
        auto doc = Document(c.layers, c.width);
        // An empty layer list must give an empty document, so the failure text comes from a
        // document with no layers.
        if (c.layers.empty()) {
            EXPECT_TRUE(doc->LayerSet.Layers.empty());
        }
        CIgObject ig;
        std::string error;
        EXPECT_FALSE(BuildMenuFromPsd(ig, *doc, error)) << c.what;
        EXPECT_EQ(error, c.text) << c.what;
    }
}

// One IG holds one epoch with one DS of two pages. The first page has two BOGs, of two buttons and
// of one; the second page has one BOG of one button.
TEST(BuildMenuFromPsd, PagesBogsAndButtonsAsTheGroupsSay) {
    auto doc = Document({Group(
        "IG:Top menu",
        {Group("DS:Main set",
               {Group("P:Main:Page One",
                      {Group("BOG:row", {Button("Play", 100, 400), Button("Extras", 300, 400, 9)}),
                       Group("BOG:", {Button("Setup", 500, 400, 18)})}),
                Group("P:", {Group("BOG:back", {Button("Back", 100, 100)})})})})});
    CIgObject ig;
    ig.SetName("Top");
    std::string error;
    ASSERT_TRUE(BuildMenuFromPsd(ig, *doc, error)) << error;
    EXPECT_EQ(ig.GetName(), "Top");  // the IG group's text names no file
    EXPECT_EQ(ig.VideoDescriptor.Width, 720);
    EXPECT_EQ(ig.VideoDescriptor.Height, 480);
    ASSERT_EQ(ig.GetCount(), 1);
    CEpoch* epoch = ig.GetAt(0);
    ASSERT_EQ(epoch->GetCount(), 1);
    CDisplaySet* ds = epoch->GetAt(0);
    EXPECT_EQ(ds->GetName(), "Main set");
    ASSERT_EQ(ds->GetCount(), 2);
    CPage* first = ds->GetAt(0);
    CPage* second = ds->GetAt(1);
    EXPECT_EQ(first->GetName(), "Page One");
    // A group with no text is named by its place, counting from 0: the second page "Page#1", the
    // second BOG "Bog#1", the second palette "Palettte#1".
    EXPECT_EQ(second->GetName(), "Page#1");
    // Two pages, two palettes of the epoch, numbered 0 and 1 in their names.
    ASSERT_EQ(epoch->Palettes.GetCount(), 2);
    EXPECT_EQ(first->Palette.Ptr, epoch->Palettes.GetAt(0));
    EXPECT_EQ(second->Palette.Ptr, epoch->Palettes.GetAt(1));
    EXPECT_EQ(epoch->Palettes.GetAt(1)->GetName(), "Palettte#1");

    ASSERT_EQ(first->GetCount(), 2);
    EXPECT_EQ(first->GetAt(0)->GetName(), "row");
    EXPECT_EQ(first->GetAt(1)->GetName(), "Bog#1");
    CBdButton* play = first->GetAt(0)->GetAt(0);
    CBdButton* extras = first->GetAt(0)->GetAt(1);
    CBdButton* setup = first->GetAt(1)->GetAt(0);
    // Numbered across the BOGs; the numeric value is the id.
    EXPECT_EQ(play->GetName(), "Play");
    // Ids count 0, 1, 2 across both BOGs of the first page and start again at 0 on the second
    // page.
    EXPECT_EQ(play->GetId(), 0);
    EXPECT_EQ(extras->GetId(), 1);
    EXPECT_EQ(setup->GetId(), 2);
    EXPECT_EQ(setup->NumbericValue, 2);
    EXPECT_EQ(second->GetAt(0)->GetAt(0)->GetId(), 0);
    EXPECT_EQ(play->HorPos, 100);
    EXPECT_EQ(play->VerPos, 400);
    // One layer per state makes one picture, so Start and End are the same object, 60 pixels wide
    // like its layer.
    for (auto& state : play->States) {
        ASSERT_NE(state.Start.Ptr, nullptr);
        EXPECT_EQ(state.Start.Ptr, state.End.Ptr);
        EXPECT_EQ(state.Start.Ptr->Width, 60);
    }
    // The row's default button and the other BOG's sit side by side.
    EXPECT_EQ(play->Neighbors.Buttons[CNeighborInfo::kRight].Ptr, setup);
    EXPECT_EQ(setup->Neighbors.Buttons[CNeighborInfo::kLeft].Ptr, play);
}

// Three N: layers of one button become three graphic objects, with Start the top layer's and End
// the bottom layer's.
TEST(BuildMenuFromPsd, StateLayersRunTopToBottomIntoConsecutiveObjects) {
    auto doc = Document({Group(
        "IG:m",
        {Group("DS:d",
               {Group("P:p", {Group("BOG:g",
                                    {Group("B:anim", {SolidLayer("N:1", 10, 10, 20, 20, 255, 0, 0),
                                                      SolidLayer("N:2", 10, 10, 20, 20, 0, 255, 0),
                                                      SolidLayer("N:3", 10, 10, 20, 20, 0, 0,
                                                                 255)})})})})})});
    CIgObject ig;
    std::string error;
    ASSERT_TRUE(BuildMenuFromPsd(ig, *doc, error)) << error;
    CEpoch* epoch = ig.GetAt(0);
    int32_t next = 0;
    // Ids come from Renumber counting up from next, so End minus Start is 2 when the three
    // pictures sit next to each other.
    epoch->Graphics.Renumber(next);
    CBdButton* b = epoch->GetAt(0)->GetAt(0)->GetAt(0)->GetAt(0);
    const CButtonStateInfo& normal = b->States[CBdButton::kNormal];
    ASSERT_TRUE(normal.Start.Ptr && normal.End.Ptr);
    EXPECT_EQ(normal.End.Ptr->GetId() - normal.Start.Ptr->GetId(), 2);
    CBitmap start, end;
    ASSERT_TRUE(normal.Start.Ptr->LoadPicture(start));
    ASSERT_TRUE(normal.End.Ptr->LoadPicture(end));
    EXPECT_EQ(start.ArgbAt(0, 0), 0xFFFF0000u);  // N:1, the top layer
    EXPECT_EQ(end.ArgbAt(0, 0), 0xFF0000FFu);    // N:3
}

// A page of more than 255 colours whose selected layer is smaller than its button: the pixels it
// leaves uncovered point to a defined, fully transparent entry of the page's palette, as do the
// transparent pixels of the layers; every index a picture uses is an entry of the palette.
TEST(BuildMenuFromPsd, UncoveredPixelsShowNothingThroughADefinedEntry) {
    // The 200 x 40 plate has red 0 to 199 along x and green in steps of 6 along y, giving 200 x 40
    // = 8000 colours, far more than 255. Every seventh pixel in file order is transparent. The
    // selected layer, 50 x 10 at (150, 110), covers button pixels x 50 to 99 and y 10 to 19.
    PsdLayer gradient = SolidLayer("N:plate", 100, 100, 200, 40, 0, 0, 0);
    for (size_t i = 0; i < gradient.channels[1].samples.size(); ++i) {
        gradient.channels[1].samples[i] = uint8_t(i % 200);      // red along x
        gradient.channels[2].samples[i] = uint8_t(i / 200 * 6);  // green along y
        gradient.channels[0].samples[i] = i % 7 == 0 ? 0 : 255;  // some pixels transparent
    }
    auto doc = Document({Group(
        "IG:m",
        {Group("DS:d", {Group("P:p", {Group("BOG:g", {Group("B:b", {SolidLayer("S:small", 150, 110,
                                                                               50, 10, 250, 220, 0),
                                                                    gradient})})})})})});
    CIgObject ig;
    std::string error;
    ASSERT_TRUE(BuildMenuFromPsd(ig, *doc, error)) << error;
    // The first epoch, DS and page; the button is the first one of the page's first BOG.
    const CPage* page = ig.GetAt(0)->GetAt(0)->GetAt(0);
    const CErgbPalette& palette = *page->Palette.Ptr;
    const CBdButton* b = page->GetAt(0)->GetAt(0);
    EXPECT_EQ(b->HorPos, 100);
    EXPECT_EQ(b->VerPos, 100);
    for (int s : {CBdButton::kNormal, CBdButton::kSelected}) {
        CBitmap picture;
        ASSERT_TRUE(b->States[size_t(s)].Start.Ptr->LoadPicture(picture));
        ASSERT_EQ(picture.Width(), 200);
        for (int y = 0; y < picture.Height(); ++y)
            for (int x = 0; x < picture.Width(); ++x) {
                const ERGBQUAD* e = palette.GetAt(picture.IndexAt(x, y));
                ASSERT_NE(e, nullptr) << s << " at " << x << "," << y;
                // A normal pixel counts as covered where the plate's alpha is 255, that is at file
                // index y x 200 + x not divisible by 7. A selected pixel counts only inside the
                // small layer.
                const bool covered = s == CBdButton::kNormal
                                         ? (y * 200 + x) % 7 != 0
                                         : x >= 50 && x < 100 && y >= 10 && y < 20;
                EXPECT_EQ(e->Alpha, covered ? 255 : 0) << s << " at " << x << "," << y;
            }
    }
}

// What designers leave in their files: hidden state layers, a state at half opacity, artwork
// that is no state, a guides group, a group of decoration inside a button, a layer reaching
// past the document's edge.
TEST(BuildMenuFromPsd, DesignerHabits) {
    // Flags 0x02 hides a layer, as for the guides group below; the hidden selected layer is still
    // imported.
    PsdLayer hiddenSelected = SolidLayer("S:sel", 600, 440, 60, 30, 0, 0, 255);
    hiddenSelected.flags = 0x02;
    PsdLayer halfActivated = SolidLayer("A:act", 600, 440, 60, 30, 0, 255, 0);
    halfActivated.opacity = 128;
    PsdLayer guides = Group("Grid guides", {SolidLayer("line", 0, 0, 720, 1, 0, 0, 0)});
    guides.flags = 0x02;
    // Title inside the IG group and Background outside it carry no keyword and become no state.
    // The Deco group inside the button holds Shadow, which is not drawn into the normal picture,
    // and N:glow.
    auto doc = Document(
        {Group("IG:m",
               {SolidLayer("Title", 0, 0, 720, 60, 1, 2, 3),
                Group("DS:d",
                      {Group("P:p", {guides,
                                     Group("BOG:g",
                                           {Group("B:Edge",
                                                  {Group("Deco", {SolidLayer("Shadow", 600, 440, 60,
                                                                             30, 9, 9, 9),
                                                                  SolidLayer("N:glow", 690, 460, 60,
                                                                             40, 255, 255, 0)}),
                                                   hiddenSelected, halfActivated})})})})}),
         SolidLayer("Background", 0, 0, 720, 480, 20, 20, 20)});
    CIgObject ig;
    std::string error;
    ASSERT_TRUE(BuildMenuFromPsd(ig, *doc, error)) << error;
    CEpoch* epoch = ig.GetAt(0);
    CPage* page = epoch->GetAt(0)->GetAt(0);
    ASSERT_EQ(page->GetCount(), 1);  // the guides group made nothing
    CBdButton* b = page->GetAt(0)->GetAt(0);
    // The glow layer is clipped at the document's edge (720 x 480); the button spans its states.
    EXPECT_EQ(b->HorPos, 600);
    EXPECT_EQ(b->VerPos, 440);
    const CGraphicObject* normal = b->States[CBdButton::kNormal].Start.Ptr;
    ASSERT_NE(normal, nullptr);
    // The glow reaches 690 + 60 = 750 and 460 + 40 = 500, clipped to 720 and 480. The button
    // therefore spans 600 to 720 by 440 to 480, which is 120 x 40.
    EXPECT_EQ(normal->Width, 120);
    EXPECT_EQ(normal->Height, 40);
    ASSERT_NE(b->States[CBdButton::kSelected].Start.Ptr, nullptr);  // hidden, still imported
    // The activated picture's green shows at the layer's opacity; the glow's uncovered corner of
    // the button shows nothing.
    CBitmap activated, glow;
    ASSERT_TRUE(b->States[CBdButton::kActivated].Start.Ptr->LoadPicture(activated));
    ASSERT_TRUE(normal->LoadPicture(glow));
    // Alpha 0x80 over pure green: the opacity shows in the alpha, and the colour is not
    // premultiplied.
    EXPECT_EQ(activated.ArgbAt(0, 0), 0x8000FF00u);
    // Picture (0, 0) is the document's (600, 440), left of and above the glow, which starts at
    // (690, 460).
    EXPECT_EQ(glow.ArgbAt(0, 0) >> 24, 0u);
    // Picture (119, 39) is the document's (719, 479), inside the glow, so it shows opaque yellow.
    EXPECT_EQ(glow.ArgbAt(119, 39), 0xFFFFFF00u);
    // The pictures' indices are entries of the page's palette.
    const ERGBQUAD* entry = page->Palette.Ptr->GetAt(activated.IndexAt(0, 0));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->Alpha, 128);
    EXPECT_EQ(entry->Green, 255);
}

// A button group's action gives the button its type and parameters; a name gives it one only
// where the group says nothing it understands.
TEST(BuildMenuFromPsd, ButtonActionsBetweenTheColons) {
    // The text between a B: group's colons is the action and the part after the last colon is the
    // name; "Audio" has no action.
    auto doc = Document(
        {Group("IG:Top",
               {Group("DS:", {Group("P:", {Group("BOG:", {Button("Chapter 1 3:Scene 4", 100, 100),
                                                          Button("Title 1:Page", 300, 100),
                                                          Button("Jump 1:Page", 500, 100),
                                                          Button("Audio", 100, 300)})})})})});
    CIgObject ig;
    std::string error;
    std::vector<std::string> warnings;
    ASSERT_TRUE(BuildMenuFromPsd(ig, *doc, error, &warnings)) << error;
    // Applied after the build and, by the expectations below, changes only buttons whose action
    // was absent or not understood.
    ApplyButtonTypesByName(ig);
    const CBog* bog = ig.GetAt(0)->GetAt(0)->GetAt(0)->GetAt(0);
    struct Expected {
        const char* name;
        uint8_t type;
        std::array<int32_t, 4> parameters;
    };
    // The numbers match ParseButtonAction: Chapter 10, Title 9, Page 6. Audio's 7 comes from its
    // name alone.
    const Expected expected[] = {{"Scene 4", 10, {1, 3, 0, 0}},
                                 {"Page", 9, {1, 0, 0, 0}},  // the action wins over the name
                                 {"Page", 6, {}},
                                 {"Audio", 7, {}}};
    ASSERT_EQ(bog->GetCount(), 4);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(bog->GetAt(i)->GetName(), expected[i].name);
        EXPECT_EQ(bog->GetAt(i)->GetType(), expected[i].type);
        EXPECT_EQ(bog->GetAt(i)->Parameters, expected[i].parameters);
    }
    // Only the action that could not be read makes a warning; a button with no action makes none.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0],
              "button group \"B:Jump 1:Page\": \"Jump 1\" is no button type with its numbers, so "
              "the button's type comes from its name");
}

}  // namespace
}  // namespace vx
