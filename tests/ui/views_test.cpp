// The page view (drawing, zoom, mouse selection) and the playlist view's rows.

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <memory>

#include "graphics/colour_matrix.h"
#include "graphics/graphic_object.h"
#include "graphics/ig_model.h"
#include "project/bd_disc.h"
#include "ui/mpls_view.h"
#include "ui/page_view.h"
#include "ui/ui_support.h"

namespace vx::ui {
namespace {

// A page of 1920 x 1080 with two groups: group 0 holds a 200 x 100 button at (100, 100) and one
// without graphics; group 1 a 200 x 100 button at (1000, 500) whose selected state is another
// colour.
class PageFixture : public ::testing::Test {
protected:
    void SetUp() override {
        CBog* first = page.NewBog();
        a = first->NewButton();
        Place(*a, 100, 100, CBdButton::kNormal, Solid(0xFFFF0000));
        bare = first->NewButton();
        bare->HorPos = 0;
        bare->VerPos = 0;
        CBog* second = page.NewBog();
        b = second->NewButton();
        Place(*b, 1000, 500, CBdButton::kNormal, Solid(0xFF00FF00));
        b->States[CBdButton::kSelected].Start.Set(Solid(0xFF0000FF));
        view.resize(1000, 600);
        view.show();
        view.SetPage(&page);
    }
    CGraphicObject* Solid(uint32_t argb) {
        auto bitmap = std::make_unique<CBitmap>();
        bitmap->Create(200, 100, PixelFormat::kArgb32);
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 200; ++x) bitmap->SetArgb(x, y, argb);
        objects.push_back(std::make_unique<CGraphicObject>());
        EXPECT_TRUE(objects.back()->SetImage(std::move(bitmap)));
        return objects.back().get();
    }
    static void Place(CBdButton& button, int x, int y, int state, CGraphicObject* object) {
        button.HorPos = uint16_t(x);
        button.VerPos = uint16_t(y);
        button.States[size_t(state)].Start.Set(object);
    }
    // The viewport point of a page point.
    QPoint At(int x, int y) const {
        const QRect picture = view.PictureRect();
        return picture.topLeft() + QPoint(int(x * view.Zoom()), int(y * view.Zoom()));
    }
    std::vector<std::unique_ptr<CGraphicObject>> objects;
    CPage page;
    CBdButton* a = nullptr;
    CBdButton* bare = nullptr;
    CBdButton* b = nullptr;
    CPageView view;
};

// A colour of a button's picture as the page view shows it: as a player of the full-HD page
// shows it (BT.709), so pure red comes out as (255, 1, 0).
QRgb Shown(uint32_t argb) {
    return AsPlayerShows(argb, ColourMatrix::kBt709);
}

TEST_F(PageFixture, ZoomIndexTwoShowsAFullHdPageAtHalfSizeCentred) {
    EXPECT_EQ(view.ZoomIndex(), 2);
    view.resize(1200, 800);
    const QRect picture = view.PictureRect();
    EXPECT_EQ(picture.size(), QSize(960, 540));
    const QSize area = view.viewport()->size();
    EXPECT_EQ(picture.topLeft(), QPoint((area.width() - 960) / 2, (area.height() - 540) / 2));
    EXPECT_DOUBLE_EQ(view.FrameWidth(), 8.0);
    EXPECT_EQ(CVideoView::SafeArea(picture, 90).size(), QSize(864, 486));
    EXPECT_EQ(CVideoView::SafeArea(picture, 80).size(), QSize(768, 432));

    const QImage screen = view.grab().toImage();
    const QPoint origin = view.viewport()->mapTo(&view, picture.topLeft());
    EXPECT_EQ(screen.pixel(origin - QPoint(3, 3)), 0xFF555555u);  // outside the page
    EXPECT_EQ(screen.pixel(origin + QPoint(20, 20)), QColor(0, 128, 128).rgb());  // background
    EXPECT_EQ(screen.pixel(origin + QPoint(100, 75)), Shown(0xFFFF0000));         // inside button a
}

TEST_F(PageFixture, ComposesTheDisplayModeAndFramesOnlyButtonsWithGraphics) {
    const QImage normal = view.Image();
    EXPECT_EQ(normal.size(), QSize(1920, 1080));
    EXPECT_EQ(normal.pixel(1100, 550), Shown(0xFF00FF00));
    EXPECT_EQ(qAlpha(normal.pixel(50, 50)), 0);  // the bare button at (0, 0) draws nothing
    view.SetDisplayMode(1);
    EXPECT_EQ(view.Image().pixel(1100, 550), Shown(0xFF0000FF));
    // The selected state of a has no picture of its own: nothing is drawn for it.
    EXPECT_EQ(qAlpha(view.Image().pixel(200, 150)), 0);
    // Frames lie on the rectangles' edges, 8 page pixels wide at zoom index 2.
    EXPECT_NE(qAlpha(view.Image().pixel(100, 150)), 0);
    EXPECT_NE(qAlpha(view.Image().pixel(103, 150)), 0);
    EXPECT_EQ(qAlpha(view.Image().pixel(110, 150)), 0);
}

TEST_F(PageFixture, ClicksSelectThroughZoomScrollAndCentring) {
    view.Click(At(150, 120), Qt::NoModifier);
    EXPECT_EQ(view.Current(), std::make_pair(0, 0));
    EXPECT_EQ(view.Marked(), std::vector<const CBdButton*>{a});

    // At 100 % the page scrolls; the same page point is found after scrolling.
    view.SetZoomIndex(0);
    view.horizontalScrollBar()->setValue(900);
    view.verticalScrollBar()->setValue(450);
    CBdButton* picked = nullptr;
    view.OnButtonPicked = [&](CBdButton* button) { picked = button; };
    const QPoint onB = At(1050, 520);
    EXPECT_EQ(onB, QPoint(150, 70));
    view.Click(onB, Qt::NoModifier);
    EXPECT_EQ(picked, b);
    EXPECT_EQ(view.Current(), std::make_pair(1, 0));
    EXPECT_EQ(view.Marked(), std::vector<const CBdButton*>{b});
    // A point outside every button changes nothing, nor does the bare button's place.
    picked = nullptr;
    view.horizontalScrollBar()->setValue(0);
    view.verticalScrollBar()->setValue(0);
    view.Click(At(10, 10), Qt::NoModifier);
    view.Click(At(600, 600), Qt::NoModifier);
    EXPECT_EQ(picked, nullptr);
    EXPECT_EQ(view.Current(), std::make_pair(1, 0));
}

TEST_F(PageFixture, CtrlAndShiftClicks) {
    view.Click(At(150, 120), Qt::NoModifier);  // a
    view.Click(At(1050, 520), Qt::ControlModifier);
    EXPECT_EQ(view.Current(), std::make_pair(1, 0));
    EXPECT_EQ(view.Marked(), (std::vector<const CBdButton*>{a, b}));

    // Shift on the current button unmarks it; the first marked button becomes current.
    view.Click(At(1050, 520), Qt::ShiftModifier);
    EXPECT_EQ(view.Marked(), std::vector<const CBdButton*>{a});
    EXPECT_EQ(view.Current(), std::make_pair(0, 0));

    // Shift on the only marked button, which is current: unmarked, current stays.
    view.Click(At(150, 120), Qt::ShiftModifier);
    EXPECT_TRUE(view.Marked().empty());
    EXPECT_EQ(view.Current(), std::make_pair(0, 0));

    // Shift marks and makes current.
    view.Click(At(1050, 520), Qt::ShiftModifier);
    EXPECT_EQ(view.Marked(), std::vector<const CBdButton*>{b});
    EXPECT_EQ(view.Current(), std::make_pair(1, 0));

    // A plain click on the only marked, current button reports nothing.
    bool reported = false;
    view.OnButtonPicked = [&](CBdButton*) { reported = true; };
    view.Click(At(1050, 520), Qt::NoModifier);
    EXPECT_FALSE(reported);
    view.Click(At(1050, 520), Qt::ControlModifier);
    EXPECT_FALSE(reported);
}

// The mouse on the viewport as a person uses it: press, move, release.
void Drag(CPageView& view, const QPoint& from, const QPoint& to) {
    QWidget* viewport = view.viewport();
    auto send = [viewport](QEvent::Type type, const QPoint& at, Qt::MouseButtons buttons) {
        QMouseEvent event(type, QPointF(at), viewport->mapToGlobal(QPointF(at)),
                          type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                          Qt::NoModifier);
        QApplication::sendEvent(viewport, &event);
    };
    send(QEvent::MouseButtonPress, from, Qt::LeftButton);
    send(QEvent::MouseMove, (from + to) / 2, Qt::LeftButton);
    send(QEvent::MouseMove, to, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, to, Qt::NoButton);
}

void PressKey(QWidget& widget, int key) {
    QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(&widget, &event);
}

// A route is dragged from the edge of its direction onto the button it leads to, drawn as an
// arrow between them and followed by the arrow keys; dragged back onto the button itself it
// goes; a drag from a button's middle sets none.
TEST_F(PageFixture, RoutesAreDraggedFromEdgesDrawnAndFollowedByTheArrowKeys) {
    using N = CNeighborInfo;
    // The edges: a band inside the button, 6 screen pixels (12 page pixels at half size).
    EXPECT_EQ(view.EdgeAt(At(295, 150)), N::kRight);
    EXPECT_EQ(view.EdgeAt(At(104, 150)), N::kLeft);
    EXPECT_EQ(view.EdgeAt(At(200, 104)), N::kUp);
    EXPECT_EQ(view.EdgeAt(At(200, 196)), N::kDown);
    EXPECT_EQ(view.EdgeAt(At(200, 150)), -1);
    EXPECT_EQ(view.EdgeAt(At(600, 600)), -1);

    std::vector<std::pair<CBdButton*, int>> set;
    view.OnRouteSet = [&](CBdButton* button, int direction) {
        set.emplace_back(button, direction);
    };
    Drag(view, At(295, 150), At(1100, 550));
    EXPECT_EQ(a->Neighbors.Buttons[N::kRight].Ptr, b);
    EXPECT_EQ(set, (std::vector<std::pair<CBdButton*, int>>{{a, N::kRight}}));
    EXPECT_EQ(view.Current(), std::make_pair(0, 0));

    // The arrow runs from a's right edge to b's left edge, 10 page pixels below their middles
    // (so that a route back stays apart): the current button's routes are magenta, the others'
    // orange; hidden, nothing is there.
    auto arrowAt = [&] { return view.Image().pixelColor(650, 360); };
    EXPECT_GT(arrowAt().alpha(), 150);
    EXPECT_EQ(std::make_tuple(arrowAt().red(), arrowAt().green(), arrowAt().blue()),
              std::make_tuple(255, 0, 255));
    view.SetCurrent(1, 0);
    EXPECT_EQ(std::make_tuple(arrowAt().red(), arrowAt().green(), arrowAt().blue()),
              std::make_tuple(255, 165, 0));
    view.SetCurrent(0, 0);
    view.SetShowRoutes(false);
    EXPECT_EQ(arrowAt().alpha(), 0);
    view.SetShowRoutes(true);

    // Right follows the route to b; b has no route to the left and stays.
    view.setFocus();
    PressKey(view, Qt::Key_Right);
    EXPECT_EQ(view.Current(), std::make_pair(1, 0));
    PressKey(view, Qt::Key_Left);
    EXPECT_EQ(view.Current(), std::make_pair(1, 0));

    // From the middle of a onto b: a click on a, no route.
    Drag(view, At(200, 150), At(1100, 550));
    EXPECT_EQ(view.Current(), std::make_pair(0, 0));
    EXPECT_EQ(a->Neighbors.Buttons[N::kLeft].Ptr, nullptr);
    EXPECT_EQ(set.size(), 1u);
    // From the right edge back onto a: the route goes, and Right stays on a.
    Drag(view, At(295, 150), At(200, 150));
    EXPECT_EQ(a->Neighbors.Buttons[N::kRight].Ptr, nullptr);
    EXPECT_EQ(set.size(), 2u);
    PressKey(view, Qt::Key_Right);
    EXPECT_EQ(view.Current(), std::make_pair(0, 0));
    EXPECT_EQ(arrowAt().alpha(), 0);
}

class PlaylistRowTest : public ::testing::Test {
protected:
    static void AddItem(CMplsObject& playlist, const char* clip, uint32_t in, uint32_t out) {
        PLAY_ITEM* item = playlist.PlayItems.Add(std::make_unique<PLAY_ITEM>());
        std::copy(clip, clip + 5, item->ClipInformationFileName.begin());
        item->InTime = in;
        item->OutTime = out;
    }
};

TEST_F(PlaylistRowTest, OneItemShowsItsClipFirstAndLast) {
    CMplsObject playlist;
    playlist.SetId(7);
    AddItem(playlist, "00042", 45000, 45000 + 45 * 61234);
    const QStringList row = PlaylistRow(playlist, 3);
    ASSERT_EQ(row.size(), 15);
    EXPECT_EQ(row[0], " #3");
    EXPECT_EQ(row[1], "00007.mpls");
    EXPECT_EQ(row[2], "0:01:01.234");
    EXPECT_EQ(row[3], "1");
    EXPECT_EQ(row[4], "00042.m2ts");
    EXPECT_EQ(row[5], "00042.m2ts");
    EXPECT_EQ(row[6], "1");
    for (int i = 9; i < 15; ++i) EXPECT_EQ(row[i], "0");
}

TEST_F(PlaylistRowTest, TwoItemsOfOneClipCountItOnceAndNoItemsLeaveCellsBlank) {
    CMplsObject two;
    AddItem(two, "00001", 0, 45000);
    AddItem(two, "00002", 0, 45000);
    AddItem(two, "00001", 45000, 90000);
    QStringList row = PlaylistRow(two, 1);
    EXPECT_EQ(row[2], "0:00:03.000");
    EXPECT_EQ(row[3], "2");
    EXPECT_EQ(row[4], "00001.m2ts");
    EXPECT_EQ(row[5], "00001.m2ts");

    CMplsObject empty;
    row = PlaylistRow(empty, 1);
    ASSERT_EQ(row.size(), 15);
    EXPECT_EQ(row[4], "");
    EXPECT_EQ(row[5], "");
    for (int i = 9; i < 15; ++i) EXPECT_EQ(row[i], "");
}

}  // namespace
}  // namespace vx::ui
