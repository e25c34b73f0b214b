// Menus drawn from templates: the template file, the pictures chosen for the buttons, and the
// drawn PSD, which loads back as a menu whose buttons play the titles and turn the pages.

#include "templates/menu_template.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "drawn_picture.h"
#include "graphics/ig_encode.h"
#include "graphics/safe_area.h"
#include "psd/psd_document.h"
#include "psd/psd_import.h"
#include "support.h"
#include "templates/thumbnail.h"

namespace vx {
namespace {

const std::string kTemplates = std::string(VX_FIXTURES) + "/../../templates";

// A button that lies inside an area (the safe area of the picture).
void ExpectInside(const CBdButton& button, const SRect& area) {
    const SRect r = button.Rect();
    EXPECT_TRUE(r.Left >= area.Left && r.Top >= area.Top && r.Right <= area.Right &&
                r.Bottom <= area.Bottom)
        << button.GetName();
}

TEST(MenuTemplate, FilesAndTheirFaults) {
    SMenuTemplate grid;
    std::string error;
    ASSERT_TRUE(LoadMenuTemplate(kTemplates + "/grid.json", grid, error)) << error;
    EXPECT_EQ(grid.Name, "grid");
    EXPECT_EQ(grid.Columns, 3);
    EXPECT_EQ(grid.States[1].Outline, 0xFFFFD21Fu);
    EXPECT_EQ(grid.States[2].Tint, 0x50FF5A1Fu);

    struct Case {
        const char* text;
        const char* reason;
    };
    const Case cases[] = {
        {R"({"rows": 0})", "rows: 0 is no whole number from 1 to 8"},
        {R"({"label": {"colour": "white"}})",
         "colour: \"white\" is no \"#RRGGBB\" or \"#RRGGBBAA\""},
        {R"({"background": ["#000000"]})", "background: two colours, top and bottom"},
        {R"({"selected": {"width": 1}})", "width: 1 is no number from 0 to 0.05"},
        {R"([1, 2])", "a template is a JSON object"},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::ofstream(dir / "t.json") << c.text;
        SMenuTemplate t;
        EXPECT_FALSE(LoadMenuTemplate(dir / "t.json", t, error));
        EXPECT_EQ(error, dir / "t.json" + ": " + c.reason);
    }
}

TEST(Thumbnails, PlainPicturesAreSkipped) {
    struct Case {
        const char* what;
        CBitmap picture;
        bool plain;
    };
    const Case cases[] = {
        {"black", test::DrawnPicture(64, 36, [](int, int) { return 0xFF000000u; }), true},
        {"dark noise",
         test::DrawnPicture(64, 36,
                            [](int x, int y) { return 0xFF000000u | ((x * 7 + y * 13) % 20); }),
         true},
        {"one grey", test::DrawnPicture(64, 36, [](int, int) { return 0xFF808080u; }), true},
        {"a gradient",
         test::DrawnPicture(64, 36, [](int x, int) { return 0xFF000000u | uint32_t(x * 4) << 8; }),
         false},
        {"a scene",
         test::DrawnPicture(
             64, 36, [](int x, int y) { return (x / 8 + y / 6) % 2 ? 0xFFC0A080u : 0xFF204060u; }),
         false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsPlainPicture(c.picture), c.plain) << c.what;

    // From 10 % in, a second apart: the first picture that is not plain.
    std::vector<int64_t> asked;
    const auto film = [&](int64_t pts) {
        asked.push_back(pts);
        return pts < 900000 + 2 * 90000
                   ? test::DrawnPicture(8, 8, [](int, int) { return 0xFF000000u; })
                   : test::DrawnPicture(
                         8, 8, [](int x, int) { return x % 2 ? 0xFFFFFFFFu : 0xFF000000u; });
    };
    const CBitmap chosen = PickThumbnail(film, 0, 9000000);
    EXPECT_EQ(asked, (std::vector<int64_t>{900000, 990000, 1080000}));
    EXPECT_FALSE(IsPlainPicture(chosen));
    // All plain: the first; nothing to decode: nothing.
    asked.clear();
    const CBitmap black = PickThumbnail(
        [&](int64_t pts) {
            asked.push_back(pts);
            return test::DrawnPicture(
                8, 8, [pts](int, int) { return 0xFF000000u | uint32_t(pts / 90000); });
        },
        0, 90000 * 100, 3);
    EXPECT_EQ(asked.size(), 3u);
    EXPECT_EQ(black.ArgbAt(0, 0), 0xFF00000Au);
    // A chapter at the end of the video with no key picture after 10 % into it: its start.
    asked.clear();
    const CBitmap start = PickThumbnail(
        [&](int64_t pts) {
            asked.push_back(pts);
            return pts > 90000 ? CBitmap{} : test::DrawnPicture(8, 8, [](int x, int) {
                return x % 2 ? 0xFFFFFFFFu : 0xFF000000u;
            });
        },
        90000, 90000);
    EXPECT_EQ(asked, (std::vector<int64_t>{99000, 90000}));
    EXPECT_FALSE(start.Empty());
    EXPECT_TRUE(PickThumbnail([](int64_t) { return CBitmap{}; }, 0, 90000).Empty());

    // Each pixel of a scaled picture is the mean of those it covers.
    const CBitmap checker = test::DrawnPicture(
        4, 2, [](int x, int y) { return (x + y) % 2 ? 0xFFFFFFFFu : 0xFF000000u; });
    const CBitmap half = Scaled(checker, 2, 1);
    EXPECT_EQ(half.ArgbAt(0, 0), 0xFF808080u);
    EXPECT_EQ(half.ArgbAt(1, 0), 0xFF808080u);
}

// Fourteen titles on a grid of six: three pages, every title once with its playlist, Previous
// and Next between the pages, everything inside the safe area, three distinct states and text
// on the label plates.
TEST(MenuTemplate, DrawnMenuLoadsBackAsTheMenuOfItsTitles) {
    SMenuTemplate look;
    std::string error;
    ASSERT_TRUE(LoadMenuTemplate(kTemplates + "/grid.json", look, error)) << error;
    CTextRenderer text;
    std::vector<SMenuEntry> entries;
    for (int i = 0; i < 14; ++i) {
        SMenuEntry e;
        e.Name = i == 3   ? "Война и мир"
                 : i == 4 ? "千と千尋の神隠し"
                          : "Title " + std::to_string(i + 1);
        e.Playlist = i + 1;
        if (i % 2)
            e.Thumbnail = test::DrawnPicture(320, 180, [i](int x, int y) {
                return 0xFF000000u | uint32_t(x * i) << 8 | uint32_t(y);
            });
        entries.push_back(std::move(e));
    }
    const SPsdWriteDocument document = DrawMenu(look, text, "Titles", entries, 1920, 1080);
    CPsdDocument psd;
    ASSERT_TRUE(psd.Parse(BuildLayeredPsd(document)));
    CIgObject ig;
    ASSERT_TRUE(BuildMenuFromPsd(ig, psd, error)) << error;
    const CDisplaySet* set = ig.GetAt(0)->GetAt(0);
    ASSERT_EQ(set->GetCount(), 3);
    const SRect safe = SafeArea(1920, 1080);
    std::vector<int> playlists;
    for (int p = 0; p < 3; ++p) {
        SCOPED_TRACE("page " + std::to_string(p));
        std::vector<int> pageTargets;
        for (const CBog* bog : set->GetAt(p)->Children())
            for (const CBdButton* button : bog->Children()) {
                ExpectInside(*button, safe);
                if (button->GetType() == 9) {
                    playlists.push_back(button->Parameters[0]);
                    EXPECT_EQ(button->GetName(), entries[size_t(button->Parameters[0] - 1)].Name);
                } else {
                    EXPECT_EQ(button->GetType(), 6) << button->GetName();
                    pageTargets.push_back(button->Parameters[0]);
                }
            }
        const std::vector<std::vector<int>> expected = {{1}, {0, 2}, {1}};
        EXPECT_EQ(pageTargets, expected[size_t(p)]);
    }
    std::vector<int> all(14);
    for (int i = 0; i < 14; ++i) all[size_t(i)] = i + 1;
    EXPECT_EQ(playlists, all);

    // The pictures of the fourth title (Cyrillic): three states that differ, and white text on
    // the label plate.
    const SPsdWriteLayer& button =
        document.Layers[0].Children[0].Children[0].Children[3].Children[0];
    ASSERT_EQ(button.Name, "B:Title 4:Война и мир");
    const CBitmap& activated = button.Children[0].Picture;
    const CBitmap& selected = button.Children[1].Picture;
    const CBitmap& normal = button.Children[2].Picture;
    EXPECT_FALSE(normal == selected);
    EXPECT_FALSE(selected == activated);
    const int labelTop = normal.Height() * 3 / 4;
    int white = 0;
    for (int y = labelTop; y < normal.Height(); ++y)
        for (int x = 0; x < normal.Width(); ++x) white += normal.ArgbAt(x, y) == 0xFFFFFFFFu;
    EXPECT_GT(white, 50);
}

// Every template file of templates/ loads and draws a menu that loads back with all its
// buttons inside the safe area, at HD and SD sizes alike.
TEST(MenuTemplate, EveryTemplateFileDrawsAMenu) {
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(kTemplates)) {
        if (entry.path().extension() != ".json")
            continue;
        ++files;
        SCOPED_TRACE(entry.path().string());
        SMenuTemplate look;
        std::string error;
        ASSERT_TRUE(LoadMenuTemplate(entry.path().string(), look, error)) << error;
        CTextRenderer text;
        std::vector<SMenuEntry> entries(9);
        for (size_t i = 0; i < entries.size(); ++i)
            entries[i].Name = "Title " + std::to_string(i + 1), entries[i].Playlist = int(i);
        for (const auto& [width, height] : {std::pair{1920, 1080}, {720, 576}}) {
            CPsdDocument psd;
            ASSERT_TRUE(
                psd.Parse(BuildLayeredPsd(DrawMenu(look, text, "Titles", entries, width, height))));
            CIgObject ig;
            ASSERT_TRUE(BuildMenuFromPsd(ig, psd, error)) << error;
            const SRect safe = SafeArea(width, height);
            int titles = 0;
            for (const CPage* page : ig.GetAt(0)->GetAt(0)->Children())
                for (const CBog* bog : page->Children())
                    for (const CBdButton* button : bog->Children()) {
                        ExpectInside(*button, safe);
                        titles += button->GetType() == 9;
                    }
            EXPECT_EQ(titles, 9);
        }
    }
    EXPECT_GE(files, 2);
}

// A menu of sections: seven titles (two pages), the scenes of the first title (thirteen chapters
// on a grid of twelve: two pages) and of the last, and the audio choices. Every button that
// opens a page opens the right one: a title's Scenes button the first page of its scenes, the
// links below the grid the page of their section that holds their entry, Previous and Next
// the pages of their own section. The arrow keys follow the grid: along a row (round at its
// ends), down a column, from a title to its Scenes button.
TEST(MenuTemplate, SectionsOpenEachOthersPagesAndTheKeysFollowTheGrid) {
    SMenuTemplate look;
    std::string error;
    ASSERT_TRUE(LoadMenuTemplate(kTemplates + "/grid.json", look, error)) << error;
    ASSERT_EQ(look.SceneColumns * look.SceneRows, 12);
    CTextRenderer text;
    auto entry = [](const std::string& name, int playlist, int mark) {
        SMenuEntry e;
        e.Name = name, e.Playlist = playlist, e.Mark = mark;
        return e;
    };
    std::vector<SMenuSection> sections(4);
    sections[0].Heading = "Titles";
    for (int t = 1; t <= 7; ++t)
        sections[0].Entries.push_back(entry("Title " + std::to_string(t), t, -1));
    sections[0].Entries[0].Scenes = 1;
    sections[0].Entries[6].Scenes = 2;
    sections[0].Links = {{"Audio and Subtitles", 3, 0}};
    sections[1].Heading = "Scenes: Title 1";
    for (int m = 0; m < 13; ++m) sections[1].Entries.push_back(entry("Chapter", 1, m));
    sections[1].Links = {{"Titles", 0, 0}};
    sections[1].Columns = look.SceneColumns, sections[1].Rows = look.SceneRows;
    sections[2].Heading = "Scenes: Title 7";
    for (int m = 0; m < 2; ++m) sections[2].Entries.push_back(entry("Chapter", 7, m));
    sections[2].Links = {{"Titles", 0, 6}};
    sections[3].Heading = "Audio and Subtitles";
    for (int a = 0; a < 2; ++a) {
        sections[3].Entries.push_back(entry("Audio " + std::to_string(a), 0, -1));
        sections[3].Entries.back().Action = "Audio " + std::to_string(a);
    }
    sections[3].Links = {{"Titles", 0, 0}};

    CPsdDocument psd;
    ASSERT_TRUE(psd.Parse(BuildLayeredPsd(DrawMenu(look, text, sections, 1920, 1080))));
    CIgObject ig;
    ASSERT_TRUE(BuildMenuFromPsd(ig, psd, error)) << error;
    const CDisplaySet* set = ig.GetAt(0)->GetAt(0);
    ASSERT_EQ(set->GetCount(), 6);
    // Per page: the pages its Page buttons open, in drawing order (entries' Scenes buttons,
    // Previous, the links, Next), and its Chapter buttons' marks.
    const std::vector<std::vector<int>> targets = {{2, 5, 1}, {4, 0, 5}, {0, 3}, {2, 0}, {1}, {0}};
    const std::vector<int> chaptersOfPage = {0, 0, 12, 1, 2, 0};
    const SRect safe = SafeArea(1920, 1080);
    int mark = 0;
    for (int p = 0; p < 6; ++p) {
        SCOPED_TRACE("page " + std::to_string(p));
        std::vector<int> pages;
        int chapters = 0;
        for (const CBog* bog : set->GetAt(p)->Children())
            for (const CBdButton* button : bog->Children()) {
                ExpectInside(*button, safe);
                if (button->GetType() == 6)
                    pages.push_back(button->Parameters[0]);
                if (button->GetType() == 10) {
                    ++chapters;
                    EXPECT_EQ(button->Parameters[0], p == 4 ? 7 : 1);
                    if (p != 4) {
                        EXPECT_EQ(button->Parameters[1], mark++);
                    }
                }
            }
        EXPECT_EQ(pages, targets[size_t(p)]);
        EXPECT_EQ(chapters, chaptersOfPage[size_t(p)]);
    }

    auto named = [](const CPage* page, const std::string& name) -> const CBdButton* {
        for (const CBog* bog : page->Children())
            for (const CBdButton* button : bog->Children())
                if (button->GetName() == name)
                    return button;
        return nullptr;
    };
    struct Route {
        int page;
        const char* from;
        CNeighborInfo::Direction key;
        const char* to;
    };
    const Route routes[] = {
        {0, "Title 1", CNeighborInfo::kRight, "Title 2"},
        {0, "Title 3", CNeighborInfo::kRight, "Title 1"},
        {0, "Title 1", CNeighborInfo::kLeft, "Title 3"},
        {0, "Title 1", CNeighborInfo::kDown, "Scenes: Title 1"},
        {0, "Scenes: Title 1", CNeighborInfo::kDown, "Title 4"},
        {0, "Scenes: Title 1", CNeighborInfo::kUp, "Title 1"},
        {0, "Title 2", CNeighborInfo::kDown, "Title 5"},
        {0, "Title 6", CNeighborInfo::kUp, "Title 3"},
        {0, "Title 6", CNeighborInfo::kDown, "Next"},
        {0, "Next", CNeighborInfo::kLeft, "Audio and Subtitles"},
        {1, "Title 7", CNeighborInfo::kDown, "Scenes: Title 7"},
    };
    for (const Route& route : routes) {
        SCOPED_TRACE(std::string(route.from) + " on page " + std::to_string(route.page));
        const CBdButton* from = named(set->GetAt(route.page), route.from);
        ASSERT_NE(from, nullptr);
        const CBdButton* to = from->Neighbors.Buttons[size_t(route.key)].Ptr;
        ASSERT_NE(to, nullptr);
        EXPECT_EQ(to->GetName(), route.to);
    }
    // The chapters' grid of four by three: right along the row and round, down the column.
    const CPage* scenes = set->GetAt(2);
    std::vector<const CBdButton*> grid;
    for (const CBog* bog : scenes->Children())
        if (bog->GetAt(0)->GetType() == 10)
            grid.push_back(bog->GetAt(0));
    ASSERT_EQ(grid.size(), 12u);
    for (size_t k = 0; k < 12; ++k) {
        SCOPED_TRACE("chapter " + std::to_string(k));
        EXPECT_EQ(grid[k]->Neighbors.Buttons[CNeighborInfo::kRight].Ptr,
                  grid[k / 4 * 4 + (k + 1) % 4]);
        if (k < 8) {
            EXPECT_EQ(grid[k]->Neighbors.Buttons[CNeighborInfo::kDown].Ptr, grid[k + 4]);
        }
    }
}

// A chapter entry makes a Chapter button with its mark; a small picture draws the same layout.
TEST(MenuTemplate, ChaptersAndStandardDefinition) {
    SMenuTemplate look;
    CTextRenderer text;
    std::vector<SMenuEntry> entries(2);
    entries[0].Name = "Chapter 1", entries[0].Playlist = 5, entries[0].Mark = 0;
    entries[1].Name = "Chapter 2", entries[1].Playlist = 5, entries[1].Mark = 3;
    const SPsdWriteDocument document = DrawMenu(look, text, "Scenes", entries, 720, 576);
    CPsdDocument psd;
    ASSERT_TRUE(psd.Parse(BuildLayeredPsd(document)));
    CIgObject ig;
    std::string error;
    ASSERT_TRUE(BuildMenuFromPsd(ig, psd, error)) << error;
    const CPage* page = ig.GetAt(0)->GetAt(0)->GetAt(0);
    ASSERT_EQ(page->GetCount(), 2);
    const CBdButton* second = page->GetAt(1)->GetAt(0);
    EXPECT_EQ(second->GetType(), 10);
    EXPECT_EQ(second->Parameters[0], 5);
    EXPECT_EQ(second->Parameters[1], 3);
    EXPECT_EQ(ig.VideoDescriptor.Width, 720);
    const SRect safe = SafeArea(720, 576);
    EXPECT_GE(page->GetAt(0)->GetAt(0)->Rect().Left, safe.Left);
}

// A player keeps every button picture of a menu decoded, one byte a pixel, in 16 MiB: menus of
// many chapters are drawn with smaller thumbnails until they fit, and the figure the drawing
// gives is what the menu loaded back from its PSD takes.
// The pixel layer of that name in a tree of layers; null when there is none.
const SPsdWriteLayer* FindLayer(const std::vector<SPsdWriteLayer>& layers,
                                const std::string& name) {
    for (const SPsdWriteLayer& layer : layers) {
        if (layer.Name == name)
            return &layer;
        if (const SPsdWriteLayer* found = FindLayer(layer.Children, name))
            return found;
    }
    return nullptr;
}

// A chequer of single black and white pixels: any scaling greys it.
CBitmap Chequer(std::pair<int, int> size) {
    return test::DrawnPicture(size.first, size.second,
                              [](int x, int y) { return (x + y) % 2 ? 0xFFFFFFFFu : 0xFF000000u; });
}

// The thumbnails shrink as a whole menu's buttons need; FitMenu tells how without drawing, and
// a picture of the size it gives a section is drawn as it is (one button of each kind looked
// at inside its outline).
TEST(MenuTemplate, ManyChaptersShrinkTheThumbnailsToFitAPlayersBuffer) {
    SMenuTemplate look;
    std::string error;
    ASSERT_TRUE(LoadMenuTemplate(kTemplates + "/grid.json", look, error)) << error;
    CTextRenderer text;
    struct Case {
        int titles, chapters;
        bool fullSize, fits;
    };
    for (const Case& c :
         {Case{6, 2, true, true}, Case{20, 12, false, true}, Case{10, 99, false, false}}) {
        SCOPED_TRACE(std::to_string(c.titles) + " titles of " + std::to_string(c.chapters) +
                     " chapters");
        std::vector<SMenuSection> sections(size_t(c.titles) + 1);
        sections[0].Heading = "Titles";
        for (int t = 1; t <= c.titles; ++t) {
            SMenuEntry& title = sections[0].Entries.emplace_back();
            title.Name = "Title " + std::to_string(t), title.Playlist = t, title.Scenes = t;
            SMenuSection& scenes = sections[size_t(t)];
            scenes.Heading = "Scenes: " + title.Name;
            scenes.Links = {{"Titles", 0, size_t(t - 1)}};
            scenes.Columns = look.SceneColumns, scenes.Rows = look.SceneRows;
            for (int m = 0; m < c.chapters; ++m) {
                SMenuEntry& chapter = scenes.Entries.emplace_back();
                chapter.Name = "Chapter " + std::to_string(m + 1);
                chapter.Playlist = t, chapter.Mark = m;
            }
        }
        const SMenuFit measured = FitMenu(look, text, sections, 1920, 1080);
        ASSERT_EQ(measured.Thumbnails.size(), sections.size());
        for (size_t s = 0; s < sections.size(); ++s)
            for (SMenuEntry& entry : sections[s].Entries)
                entry.Thumbnail = Chequer(measured.Thumbnails[s]);
        SMenuFit fit;
        const SPsdWriteDocument document = DrawMenu(look, text, sections, 1920, 1080, &fit);
        EXPECT_EQ(fit.Scale, measured.Scale);
        EXPECT_EQ(fit.DecodedBytes, measured.DecodedBytes);
        EXPECT_EQ(fit.Scale == 1, c.fullSize) << fit.Scale;
        EXPECT_EQ(fit.DecodedBytes <= kDecodedObjectBufferBytes, c.fits) << fit.DecodedBytes;
        if (!c.fits) {
            EXPECT_EQ(fit.Scale, kSmallestThumbnails);
            EXPECT_TRUE(document.Layers.empty());
            continue;
        }
        for (const auto& [button, size] : {std::pair{"B:Title 1:Title 1", measured.Thumbnails[0]},
                                           {"B:Chapter 1 0:Chapter 1", measured.Thumbnails[1]}}) {
            SCOPED_TRACE(button);
            const SPsdWriteLayer* group = FindLayer(document.Layers, button);
            ASSERT_NE(group, nullptr);
            const SPsdWriteLayer* normal = FindLayer(group->Children, "N:normal");
            ASSERT_NE(normal, nullptr);
            ASSERT_EQ(normal->Picture.Width(), size.first);
            ASSERT_GT(normal->Picture.Height(), size.second);
            const CBitmap chequer = Chequer(size);
            int differ = 0;
            for (int y = 8; y < size.second - 8; ++y)
                for (int x = 8; x < size.first - 8; ++x)
                    differ += normal->Picture.ArgbAt(x, y) != chequer.ArgbAt(x, y);
            EXPECT_EQ(differ, 0);
        }
        CPsdDocument psd;
        ASSERT_TRUE(psd.Parse(BuildLayeredPsd(document)));
        CIgObject ig;
        ASSERT_TRUE(BuildMenuFromPsd(ig, psd, error)) << error;
        EXPECT_EQ(DecodedObjectBytes(*ig.GetAt(0), *ig.GetAt(0)->GetAt(0)), fit.DecodedBytes);
        // Shrunk no further than it must: the next larger step would not fit.
        if (!c.fullSize) {
            EXPECT_GT(fit.DecodedBytes, kDecodedObjectBufferBytes * 3 / 4);
        }
    }
}

}  // namespace
}  // namespace vx
