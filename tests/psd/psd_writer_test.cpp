// The PSD writer: what it writes reads back through our reader and menu import as it was drawn,
// and ag-psd (a third-party reader) reads the same layer tree and pixels.

#include "psd/psd_writer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "drawn_picture.h"
#include "foundation/file.h"
#include "psd/ag_psd_dump.h"
#include "psd/psd_document.h"
#include "psd/psd_import.h"
#include "psd/render_layer.h"
#include "support.h"

namespace vx {
namespace {

// Pictures that exercise every kind of PackBits run: literal runs longer than 128 bytes
// (a gradient), repeats longer than 128 (a flat area), pairs and single pixels, alpha from
// transparent through translucent to opaque.
std::vector<CBitmap> Pictures() {
    // A 300x3 opaque gradient whose red changes every pixel gives literal runs over 128 bytes; a
    // 200x2 flat translucent fill gives repeats over 128; a 7x5 picture gives pairs and singles;
    // one fully transparent pixel ends the list.
    return {
        test::DrawnPicture(
            300, 3, [](int x, int y) { return MakeArgb(255, uint8_t(x), uint8_t(y * 80), 7); }),
        test::DrawnPicture(200, 2, [](int, int) { return MakeArgb(128, 10, 20, 30); }),
        test::DrawnPicture(7, 5,
                           [](int x, int y) {
                               // x / 2 makes columns come in equal pairs (x = 0..6 gives
                               // 0,0,1,1,2,2,3), so alpha steps 0, 60, 120, 180 in runs of two
                               // with a single last column.
                               return MakeArgb(uint8_t((x / 2) * 60), uint8_t(x / 2 * 40), 0,
                                               uint8_t(y));
                           }),
        test::DrawnPicture(1, 1, [](int, int) { return MakeArgb(0, 0, 0, 0); }),
    };
}

// Writes the document to bytes in memory and parses them with the reader; a failed parse is
// reported with the reader's reason.
std::unique_ptr<CPsdDocument> Parsed(const SPsdWriteDocument& document) {
    auto doc = std::make_unique<CPsdDocument>();
    std::string reason;
    EXPECT_TRUE(doc->Parse(BuildLayeredPsd(document), &reason)) << reason;
    return doc;
}

// Four pixel layers in a group with a non-ASCII name, above a full-size background; each must come
// back with its name, place, hidden flag and exact pixels.
TEST(PsdWriter, LayersReadBackAsTheyWereDrawn) {
    SPsdWriteDocument document;
    document.Width = 720, document.Height = 480;
    const std::vector<CBitmap> pictures = Pictures();
    std::vector<SPsdWriteLayer> inner;
    // Layer i sits at (10i, 20i), so layer 3 is at (30, 60); only layer 1 is written hidden.
    for (size_t i = 0; i < pictures.size(); ++i)
        inner.push_back(PsdPixelLayer("layer " + std::to_string(i), int(i) * 10, int(i) * 20,
                                      pictures[i], i == 1));
    // The first entry is the top of the stack, so the group lies over the background.
    document.Layers = {PsdGroup("Меню 日本語", std::move(inner)),
                       PsdPixelLayer("background", 0, 0, test::DrawnPicture(720, 480, [](int, int) {
                                         return MakeArgb(255, 0, 0, 90);
                                     }))};
    auto doc = Parsed(document);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->Width, 720u);
    EXPECT_EQ(doc->Height, 480u);
    // File order: the bottom first, a group as its end marker, children and own record.
    const auto& layers = doc->LayerSet.Layers;
    // Seven records: background, the group's end marker, four children and the group's own record.
    ASSERT_EQ(layers.size(), 7u);
    EXPECT_EQ(layers[0].Name(), "background");
    EXPECT_EQ(int(layers[1].SectionDivider), int(psdGroupEnd));
    EXPECT_EQ(int(layers[6].SectionDivider), int(psdOpenGroup));
    EXPECT_EQ(layers[6].Name(), "Меню 日本語");
    // The Pascal name keeps one '?' per non-ASCII character: four for the Cyrillic word, three for
    // the Japanese, with the space kept.
    EXPECT_EQ(layers[6].PascalName, "???? ???");
    for (size_t i = 0; i < pictures.size(); ++i) {
        // Children are stored bottom first, so picture 0, the top child, is record 5 and picture 3
        // is record 2.
        const CLayerInfo& layer = layers[5 - i];  // the top child is the last of them
        SCOPED_TRACE(layer.Name());
        EXPECT_EQ(layer.Name(), "layer " + std::to_string(i));
        EXPECT_EQ(layer.IsHidden(), i == 1);
        EXPECT_EQ(layer.Rect.Left, int(i) * 10);
        EXPECT_EQ(layer.Rect.Top, int(i) * 20);
        std::string reason;
        auto rendered = RenderLayer(*doc, layer, &reason);
        ASSERT_TRUE(rendered) << reason;
        // Exact equality covers translucent and transparent pixels too, so alpha must survive
        // writing and reading unchanged.
        EXPECT_TRUE(*rendered == pictures[i]);
    }
    // A merged image larger than 2 bytes must be written as well.
    EXPECT_GT(doc->MergedImageSize, 2u);
}

// Visible layers are flattened bottom to top onto white: x0 sees only white; x1 is alpha 128 black
// over white, leaving 127 of 255, 0x7F per channel; x2 is the same black over opaque blue, so blue
// drops to 0x7F; x3 is blue alone. Hidden red and the green in the hidden group add nothing, and
// the 9-pixel blue is clipped to the canvas.
TEST(PsdWriter, TheCompositeShowsTheVisibleLayersOverWhite) {
    SPsdWriteDocument document;
    document.Width = 4, document.Height = 1;
    document.Layers = {
        PsdPixelLayer("hidden red", 0, 0,
                      test::DrawnPicture(4, 1, [](int, int) { return MakeArgb(255, 255, 0, 0); }),
                      true),
        PsdPixelLayer("half black", 1, 0,
                      test::DrawnPicture(2, 1, [](int, int) { return MakeArgb(128, 0, 0, 0); })),
        PsdGroup("hidden group",
                 {PsdPixelLayer(
                     "green", 0, 0,
                     test::DrawnPicture(4, 1, [](int, int) { return MakeArgb(255, 0, 255, 0); }))}),
        PsdPixelLayer("blue", 2, 0,
                      test::DrawnPicture(9, 1, [](int, int) { return MakeArgb(255, 0, 0, 255); }))};
    // Index 2 is the group; hiding it must hide its green child, whose own flag stays visible.
    document.Layers[2].Hidden = true;
    const CBitmap composite = ComposeLayers(document);
    // The composite takes the document's width, not the widest layer's.
    ASSERT_EQ(composite.Width(), 4);
    EXPECT_EQ(composite.ArgbAt(0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(composite.ArgbAt(1, 0), 0xFF7F7F7Fu);
    EXPECT_EQ(composite.ArgbAt(2, 0), 0xFF00007Fu);
    EXPECT_EQ(composite.ArgbAt(3, 0), 0xFF0000FFu);
}

// A menu drawn in groups named as the import reads them comes back as the same menu.
TEST(PsdWriter, AMenuLoadsBackAsTheSameMenu) {
    // Each state is 160x40 at (100, 200) with its first two columns transparent, so the size
    // checks below show the button keeps the full layer rectangle.
    auto state = [](const char* name, uint32_t argb) {
        return PsdPixelLayer(name, 100, 200, test::DrawnPicture(160, 40, [argb](int x, int) {
                                 return x < 2 ? 0u : argb;  // a transparent edge
                             }));
    };
    SPsdWriteDocument document;
    document.Width = 1920, document.Height = 1080;
    // Nested groups named with the prefixes the import reads; the test expects the page name after
    // "P:", and the button name "Глава 4", type 10 and parameters 1 and 3 from "B:Chapter 1
    // 3:Глава 4".
    document.Layers = {PsdGroup(
        "IG:Top menu",
        {PsdGroup("DS:Main",
                  {PsdGroup("P:Фильмы",
                            {PsdGroup("BOG:first", {PsdGroup("B:Chapter 1 3:Глава 4",
                                                             {state("A:activated", 0xFFFF0000),
                                                              state("S:selected", 0xFFFFFF00),
                                                              state("N:normal", 0x800000FF)})})})}),
         PsdPixelLayer("background", 0, 0, test::DrawnPicture(1920, 1080, [](int x, int y) {
                           return MakeArgb(255, uint8_t(x), uint8_t(y), 0);
                       }))})};
    auto doc = Parsed(document);
    CIgObject ig;
    std::string error;
    ASSERT_TRUE(BuildMenuFromPsd(ig, *doc, error)) << error;
    // Down the tree: the IG group, its DS child, then the page.
    const CPage* page = ig.GetAt(0)->GetAt(0)->GetAt(0);
    EXPECT_EQ(page->GetName(), "Фильмы");
    // From the page, the BOG group, then its button.
    const CBdButton* button = page->GetAt(0)->GetAt(0);
    EXPECT_EQ(button->GetName(), "Глава 4");
    EXPECT_EQ(button->GetType(), 10);
    EXPECT_EQ(button->Parameters[0], 1);
    EXPECT_EQ(button->Parameters[1], 3);
    EXPECT_EQ(button->HorPos, 100);
    EXPECT_EQ(button->VerPos, 200);
    // Every state of the button must carry a picture the size of its layer.
    for (const auto& s : button->States) {
        ASSERT_NE(s.Start.Ptr, nullptr);
        EXPECT_EQ(s.Start.Ptr->Width, 160);
        EXPECT_EQ(s.Start.Ptr->Height, 40);
    }
}

// ag-psd's reading of a written file: the same records, names, flags and straight RGBA pixels.
// Needs node and tools/psd's npm packages (npm ci in tools/psd); skipped without them.
TEST(PsdWriter, AgPsdReadsTheSameTree) {
    // tools/psd is reached from the fixtures folder.
    const std::string tools = std::string(VX_FIXTURES) + "/../../tools/psd";
    // Skips rather than fails when node is not on the PATH or the npm packages are not installed.
    if (std::system("command -v node >/dev/null") != 0 ||
        !std::filesystem::exists(tools + "/node_modules/ag-psd"))
        GTEST_SKIP() << "node or ag-psd missing (npm ci in tools/psd)";
    SPsdWriteDocument document;
    document.Width = 720, document.Height = 480;
    const std::vector<CBitmap> pictures = Pictures();
    document.Layers = {
        PsdGroup("B:Title 2:Фильм", {PsdPixelLayer("S:glow", 5, 6, pictures[0], true),
                                     PsdPixelLayer("N:plain", 5, 6, pictures[2])}),
        PsdPixelLayer("backdrop", 0, 0, pictures[1])};
    test::TempDir dir;
    std::string error;
    // Writing into a subfolder makes the dump name include the folder, "menu-written".
    std::filesystem::create_directories(dir / "menu");
    ASSERT_TRUE(WriteLayeredPsd(dir / "menu/written.psd", document, error)) << error;
    const std::string command = "node " + test::ShellQuote(tools + "/dump_ag_psd.js") + " " +
                                test::ShellQuote(dir / "dump") + " " +
                                test::ShellQuote(dir / "menu/written.psd") + " >/dev/null";
    std::filesystem::create_directories(dir / "dump");
    // The script writes its dump into dir/dump; its output is discarded and only the exit status
    // is checked.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    // The dump of menu/written.psd is named by the file's folder and stem.
    const test::AgPsdDump dump = test::ReadAgPsdDump(dir / "dump/menu-written");
    EXPECT_EQ(dump.width, 720);
    EXPECT_EQ(dump.height, 480);
    struct Expected {
        int divider;
        int hidden;
        const char* name;
        const CBitmap* picture;
    };
    // Records in file order, bottom first: the second is the group's end marker, checked only by
    // divider and name, and the group's own record comes last with no pixels to compare.
    const Expected expected[] = {{0, 0, "backdrop", &pictures[1]},
                                 {3, 0, "*", nullptr},
                                 {0, 0, "N:plain", &pictures[2]},
                                 {0, 1, "S:glow", &pictures[0]},
                                 {1, 0, "B:Title 2:Фильм", nullptr}};
    ASSERT_EQ(dump.lines.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        const test::AgPsdDumpLine& line = dump.lines[i];
        SCOPED_TRACE(line.name);
        EXPECT_EQ(line.divider, expected[i].divider);
        EXPECT_EQ(line.name, expected[i].name);
        if (expected[i].divider == 3)
            continue;
        EXPECT_EQ(line.hidden, expected[i].hidden);
        const CBitmap* picture = expected[i].picture;
        if (picture == nullptr)
            continue;
        // The dumped pixels are deflated; inflating must give exactly width x height x 4 bytes,
        // 3600 for the 300x3 glow.
        const std::vector<uint8_t> rgba =
            test::Inflated(dir / ("dump/menu-written/" + line.pixels),
                           size_t(picture->Width()) * picture->Height() * 4);
        int mismatches = 0;
        for (int y = 0; y < picture->Height(); ++y)
            for (int x = 0; x < picture->Width(); ++x) {
                const uint8_t* p = rgba.data() + (size_t(y) * picture->Width() + x) * 4;
                // The dump's bytes are R, G, B, A, so alpha is p[3]; matching straight values
                // means the colour is not premultiplied by alpha.
                mismatches += picture->ArgbAt(x, y) != MakeArgb(p[3], p[0], p[1], p[2]);
            }
        EXPECT_EQ(mismatches, 0);
    }
}

}  // namespace
}  // namespace vx
