// The PSD files vexilla menu make writes, as readers outside Vexilla open them: GIMP and ag-psd
// see the layer tree our reader sees, and the menus loaded from the files are those the command
// describes.
//
// tests/fixtures/psd/outside/ holds the menus the command drew for the disc that
// tools/psd/make_outside_disc.sh makes (top-menu.psd, popup-menu.psd, the command's report in
// made.txt), GIMP's listing of their layers (gimp/) and ag-psd's (ag-psd/). To regenerate them
// after a change to what menus look like: tools/psd/outside_readers.sh build/src/cli/vexilla
// (needs gimp, node and npm; the tests need neither). The last test checks that the program
// still writes these trees, so that the fixtures stay the files it writes.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "command.h"
#include "foundation/file.h"
#include "psd/ag_psd_dump.h"
#include "psd/psd_document.h"
#include "psd/psd_import.h"
#include "support.h"

namespace vx {
namespace {

const std::string kOutside = std::string(VX_FIXTURES) + "/psd/outside";
const char* const kMenus[] = {"top-menu", "popup-menu"};

// A layer record as a reader reports it, in file order (the bottom of the stack first, a group
// as its end marker, its children and then its own record).
struct SRecord {
    uint32_t divider = psdLayer;
    bool hidden = false;
    SPsdRect rect;
    std::string name;
};

// One line of a layer tree, from the top of the stack down, a group's children after it and
// indented below it: "G" or "L", "hidden" when so, a pixel layer's left,top and width x height
// (a group has no rectangle of its own in a PSD file), the name.
std::string TreeLine(int depth, bool group, bool hidden, const SPsdRect& rect,
                     const std::string& name) {
    std::ostringstream line;
    line << std::string(size_t(depth) * 2, ' ') << (group ? "G " : "L ")
         << (hidden ? "hidden " : "");
    if (!group)
        line << rect.Left << "," << rect.Top << " " << rect.Width() << "x" << rect.Height() << " ";
    line << name;
    return line.str();
}

std::vector<std::string> TreeOf(const std::vector<SRecord>& records) {
    std::vector<std::string> tree;
    int depth = 0;
    for (auto record = records.rbegin(); record != records.rend(); ++record) {
        if (record->divider == psdGroupEnd) {
            --depth;
            continue;
        }
        const bool group = record->divider == psdOpenGroup || record->divider == psdClosedGroup;
        tree.push_back(TreeLine(depth, group, record->hidden, record->rect, record->name));
        depth += group;
    }
    return tree;
}

std::vector<std::string> OurTree(const CPsdDocument& psd) {
    std::vector<SRecord> records;
    for (const CLayerInfo& layer : psd.LayerSet.Layers)
        records.push_back({layer.SectionDivider, layer.IsHidden(), layer.Rect, layer.Name()});
    return TreeOf(records);
}

// The line of menu make's report (made.txt) about a menu's file.
std::string MadeLine(const std::string& menu) {
    const std::vector<uint8_t> text = ReadWholeFile(kOutside + "/made.txt");
    std::istringstream lines(std::string(text.begin(), text.end()));
    std::string line;
    while (std::getline(lines, line))
        if (line.rfind(menu + ".psd: ", 0) == 0)
            return line;
    ADD_FAILURE() << "made.txt says nothing of " << menu;
    return "";
}

CPsdDocument Parsed(const std::string& path) {
    CPsdDocument psd;
    std::string reason;
    EXPECT_TRUE(psd.Parse(ReadWholeFile(path), &reason)) << path << ": " << reason;
    return psd;
}

// ag-psd's dump (tools/psd/dump_ag_psd.js) of a menu, with the document's size first.
std::vector<std::string> AgPsdTree(const std::string& menu) {
    const test::AgPsdDump dump = test::ReadAgPsdDump(kOutside + "/ag-psd/outside-" + menu);
    std::vector<SRecord> records;
    for (const test::AgPsdDumpLine& line : dump.lines)
        records.push_back({uint32_t(line.divider), line.hidden != 0, line.rect, line.name});
    std::vector<std::string> tree = TreeOf(records);
    tree.insert(tree.begin(), std::to_string(dump.width) + "x" + std::to_string(dump.height));
    return tree;
}

// GIMP's listing (tools/psd/list_layers_gimp.scm) of a menu, with the document's size first.
// GIMP gives every layer a name of its own: where names repeat in the file it appends " #N" to
// all but one. Such a name is read back without it when the file has the name more than once.
std::vector<std::string> GimpTree(const std::string& menu,
                                  const std::map<std::string, int>& namesInFile) {
    std::ifstream in(kOutside + "/gimp/" + menu + ".txt");
    int width = 0, height = 0;
    in >> width >> height;
    std::vector<std::string> tree = {std::to_string(width) + "x" + std::to_string(height)};
    std::string line;
    std::getline(in, line);
    const std::regex numbered("(.*) #[0-9]+");
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        int depth = 0, hidden = 0;
        std::string kind, name;
        SPsdRect rect;
        fields >> depth >> kind >> hidden >> rect.Left >> rect.Top >> rect.Right >> rect.Bottom;
        rect.Right += rect.Left, rect.Bottom += rect.Top;
        fields.ignore(1);
        std::getline(fields, name);
        std::smatch match;
        if (std::regex_match(name, match, numbered) && namesInFile.count(match[1]) &&
            namesInFile.at(match[1]) > 1)
            name = match[1];
        tree.push_back(TreeLine(depth, kind == "G", hidden != 0, rect, name));
    }
    return tree;
}

// Each menu's tree as our reader, GIMP and ag-psd see it: the same groups in the same nesting
// with the same names, pixel layers at the same places, the same layers hidden.
TEST(PsdOutside, GimpAndAgPsdSeeOurLayerTree) {
    for (const char* menu : kMenus) {
        SCOPED_TRACE(menu);
        const CPsdDocument psd = Parsed(kOutside + "/" + menu + ".psd");
        std::vector<std::string> ours = OurTree(psd);
        std::map<std::string, int> names;
        for (const CLayerInfo& layer : psd.LayerSet.Layers) ++names[layer.Name()];
        ours.insert(ours.begin(), std::to_string(psd.Width) + "x" + std::to_string(psd.Height));
        // Pages, button groups, buttons and their three state layers each, the background.
        EXPECT_GT(ours.size(), 20u);
        const struct {
            const char* reader;
            std::vector<std::string> tree;
        } readers[] = {{"GIMP", GimpTree(menu, names)}, {"ag-psd", AgPsdTree(menu)}};
        for (const auto& reader : readers) EXPECT_EQ(reader.tree, ours) << reader.reader;
    }
}

// A menu as a viewer meets it: per page, its buttons with their actions ("page | button ->
// type's name and its four numbers").
std::vector<std::string> Described(const std::string& psdPath) {
    CIgObject menu;
    std::string error;
    EXPECT_TRUE(BuildMenuFromPsd(menu, Parsed(psdPath), error)) << psdPath << ": " << error;
    std::vector<std::string> lines;
    if (menu.GetCount() == 0 || menu.GetAt(0)->GetCount() == 0)
        return lines;
    for (const CPage* page : menu.GetAt(0)->GetAt(0)->Children())
        for (const CBog* bog : page->Children())
            for (const CBdButton* button : bog->Children()) {
                std::string line = page->GetName() + " | " + button->GetName() + " -> " +
                                   kButtonTypeNames[button->GetType()];
                for (int32_t parameter : button->Parameters)
                    line += " " + std::to_string(parameter);
                lines.push_back(line);
            }
    return lines;
}

// The menus loaded from the files are what menu make reported drawing for the disc (made.txt):
// one title (playlist 1) with a Scenes page of its two chapters and an Audio and Subtitles page
// of its two audio streams; a popup of the two chapters, the two audio streams and Top Menu.
TEST(PsdOutside, TheMenusAreThoseMenuMakeDescribes) {
    EXPECT_THAT(
        MadeLine("top-menu"),
        testing::StartsWith("top-menu.psd: 1 title(s), 1 with Scenes pages, Audio and Subtitles;"));
    EXPECT_THAT(
        MadeLine("popup-menu"),
        testing::StartsWith(
            "popup-menu.psd: 2 chapter(s) of playlist 1, 2 stream choice(s) and Top Menu;"));
    const std::vector<std::string> top = {
        "Titles 1 | Title 1 -> Title 1 0 0 0",
        "Titles 1 | Scenes: Title 1 -> Page 1 0 0 0",
        "Titles 1 | Audio and Subtitles -> Page 2 0 0 0",
        "Scenes - Title 1 1 | Chapter 1 -> Chapter 1 0 0 0",
        "Scenes - Title 1 1 | Chapter 2 -> Chapter 1 1 0 0",
        "Scenes - Title 1 1 | Titles -> Page 0 0 0 0",
        "Audio and Subtitles 1 | Audio: English -> Audio 0 0 0 0",
        "Audio and Subtitles 1 | Audio: French -> Audio 1 0 0 0",
        "Audio and Subtitles 1 | Titles -> Page 0 0 0 0",
    };
    const std::vector<std::string> popup = {
        "Chapters 1 | Chapter 1 -> Chapter 1 0 0 0",
        "Chapters 1 | Chapter 2 -> Chapter 1 1 0 0",
        "Chapters 1 | Audio: English -> Audio 0 0 0 0",
        "Chapters 1 | Audio: French -> Audio 1 0 0 0",
        "Chapters 1 | Top Menu -> Top Menu 0 0 0 0",
    };
    EXPECT_EQ(Described(kOutside + "/top-menu.psd"), top);
    EXPECT_EQ(Described(kOutside + "/popup-menu.psd"), popup);
}

// Menu make writes today, for the same disc, the layer trees of the committed files (their
// pictures may differ with the encoder that made the disc) and the same menus.
TEST(PsdOutside, MenuMakeStillWritesTheseTrees) {
    test::TempDir dir;
    const std::string tool = std::string(VX_FIXTURES) + "/../../tools/psd/make_outside_disc.sh";
    ASSERT_EQ(test::CommandOutput(test::ShellQuote(tool) + " " + test::ShellQuote(VEXILLA_EXE) +
                                      " " + test::ShellQuote(dir / "disc") + " && echo made",
                                  true),
              "made\n");
    const test::CommandResult made =
        test::RunVexilla({"menu", "make", dir / "disc", "-o", dir / "menus"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    for (const char* menu : kMenus) {
        SCOPED_TRACE(menu);
        const std::string written = dir / ("menus/" + std::string(menu) + ".psd");
        EXPECT_NE(made.out.find(dir / ("menus/" + MadeLine(menu))), std::string::npos) << made.out;
        EXPECT_EQ(OurTree(Parsed(written)), OurTree(Parsed(kOutside + "/" + menu + ".psd")));
        EXPECT_EQ(Described(written), Described(kOutside + "/" + menu + ".psd"));
    }
}

}  // namespace
}  // namespace vx
