// The progress window: its texts, its estimate, its position and how it cancels.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QSettings>

#include "ui/progress_wnd.h"
#include "ui/settings.h"
#include "ui/ui_support.h"

namespace vx::ui {
namespace {

// Expected labels at each threshold: above 3600 s shows hours and whole minutes (3700 s gives 1
// hour and 100 s, so 1 min, with seconds dropped); exactly 3600 stays in minutes; above 60 shows
// minutes and seconds; 60 or less shows seconds alone; a negative count leaves the label bare.
TEST(ProgressWnd, TimeLeftThresholds) {
    struct Case {
        int seconds;
        const char* text;
    };
    for (const Case& c : {
             Case{3700, "Estimated time left:  1 hour 1 min"},
             Case{3601, "Estimated time left:  1 hour 0 min"},
             Case{3600, "Estimated time left:  60 min 0 sec"},
             Case{61, "Estimated time left:  1 min 1 sec"},
             Case{60, "Estimated time left:  60 sec"},
             Case{0, "Estimated time left:  0 sec"},
             Case{-1, "Estimated time left:"},
         }) {
        EXPECT_EQ(CProgressWnd::TimeLeftText(c.seconds), c.text) << c.seconds;
    }
}

// Each argument that could make the estimate meaningless or divide by zero gets -1: no elapsed
// time, no percent done, or an empty range. With 10000 ms at 10%, the remaining 90% takes 90000
// ms, so 90 s.
TEST(ProgressWnd, RemainingSecondsNeverDividesByZero) {
    struct Case {
        qint64 elapsed;
        int range, position, percent, seconds;
    };
    for (const Case& c : {
             Case{0, 100, 0, 0, -1},  // nothing done yet: no estimate
             Case{5000, 100, 0, 0, -1},
             Case{5000, 0, 0, 0, -1},  // an empty range
             Case{10000, 100, 10, 10, 90},
             Case{100, 100, 99, 99, 1},  // rounds to 0 before the end: one second
             Case{1000, 100, 100, 100, 0},
         }) {
        EXPECT_EQ(CProgressWnd::RemainingSeconds(c.elapsed, c.range, c.position, c.percent),
                  c.seconds)
            << c.elapsed << " " << c.position;
    }
}

// Settings are cleared so that a position remembered by an earlier run cannot move the window. The
// owner is shown at a known size because the window centres on it and disables it.
class ProgressWndTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::ClearSettings();
        owner.resize(800, 600);
        owner.show();
    }
    QWidget owner;
};

TEST_F(ProgressWndTest, CaptionStatusAndTheOwnerDisabledWhileOpen) {
    std::vector<int> pauses;
    {
        CProgressWnd window(&owner, "Progress", false);
        // Both hooks are replaced so the test controls time. Elapsed stays fixed at 30000 ms, so
        // 25% done gives 30000 / 25 * 75 = 90000 ms, shown as 1 min 30 sec.
        window.Pause = [&](int ms) { pauses.push_back(ms); };
        window.Elapsed = [] { return qint64(30000); };
        EXPECT_FALSE(owner.isEnabled());
        EXPECT_EQ(window.windowTitle(), "Progress");
        const ProgressCallback callback = window.Callback();
        EXPECT_TRUE(callback.Title("Muxing"));
        EXPECT_TRUE(callback.Percent(25));
        EXPECT_EQ(window.windowTitle(), "Muxing [25%]");
        EXPECT_EQ(window.TimeLeftShown(), "Estimated time left:  1 min 30 sec");
        EXPECT_TRUE(pauses.empty());
        EXPECT_TRUE(callback.Percent(100));
        // The pause is requested only on reaching 100%, once, for 50 ms; nothing is recorded at
        // 25%.
        EXPECT_EQ(pauses, std::vector<int>{50});
        EXPECT_EQ(window.windowTitle(), "Muxing [100%]");

        // A long path keeps its head and its tail.
        const QString path = "/media/discs/" + QString(300, 'x') + "/BDMV/STREAM/00001.m2ts";
        EXPECT_TRUE(callback.Status(path.toStdString()));
        // The full status text is kept unchanged, while the label shows a shortened form that
        // still fits.
        EXPECT_EQ(window.StatusText(), path);
        const QString shown = window.StatusShown();
        EXPECT_TRUE(shown.startsWith("/media")) << shown.toStdString();
        EXPECT_TRUE(shown.endsWith("00001.m2ts")) << shown.toStdString();
        EXPECT_LT(shown.size(), path.size());
        window.Destroy();
        // Destroy gives the owner back its enabled state, and leaving the scope afterwards must
        // not disable it again.
        EXPECT_TRUE(owner.isEnabled());
    }
    EXPECT_TRUE(owner.isEnabled());
}

TEST_F(ProgressWndTest, OnlyTheCancelButtonTheCloseBoxAndEscCancel) {
    enum class How { click, esc, close };
    for (How how : {How::click, How::esc, How::close}) {
        CProgressWnd window(&owner, "Progress", false);
        // A click inside the window but not on the button goes on.
        const QPoint inside(5, 5);
        QMouseEvent press(QEvent::MouseButtonPress, inside, window.mapToGlobal(inside),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, inside, window.mapToGlobal(inside),
                            Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&window, &press);
        QCoreApplication::sendEvent(&window, &release);
        // The click elsewhere in the window did not cancel, so progress is still accepted.
        EXPECT_TRUE(window.Callback().Percent(10));
        switch (how) {
            case How::click:
                window.CancelButton()->click();
                break;
            case How::esc: {
                QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                QCoreApplication::sendEvent(&window, &esc);
                break;
            }
            case How::close:
                window.close();
                break;
        }
        // Whichever way was used, the window hides and every later callback returns false, which
        // is how the running work learns it should stop.
        EXPECT_TRUE(window.Cancelled());
        EXPECT_FALSE(window.isVisible());
        EXPECT_FALSE(window.Callback().Percent(20));
        EXPECT_FALSE(window.Callback().Status("more"));
    }
}

TEST_F(ProgressWndTest, RememberedPositionIsUsedOnlyWhenItsTitleBarIsOnAScreen) {
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const QPoint onScreen = screen.topLeft() + QPoint(20, 30);
    struct Case {
        QPoint stored;
        bool used;
    };
    // The three stored positions are fully on screen, far off every screen, and near the top-right
    // corner, where most of the title bar would lie past the screen's edge.
    for (const Case& c : {Case{onScreen, true}, Case{QPoint(-5000, -5000), false},
                          Case{screen.topRight() - QPoint(50, 0), false}}) {
        QSettings settings(ui::kSettingsOrganization, ui::kSettingsApplication);
        settings.setValue("ProgressWnd/X", c.stored.x());
        settings.setValue("ProgressWnd/Y", c.stored.y());
        settings.sync();
        CProgressWnd window(&owner, "Progress", true);
        if (c.used) {
            EXPECT_EQ(window.pos(), c.stored);
        } else {
            const QPoint centre = window.frameGeometry().center();
            // A rejected position falls back to centring the window on its owner, within 2 pixels
            // of tolerance.
            EXPECT_LE((centre - owner.frameGeometry().center()).manhattanLength(), 2)
                << c.stored.x();
        }
        // Destroy stores where the window was last, so the moved position is expected in the
        // settings rather than the one read at start.
        window.move(onScreen + QPoint(7, 9));
        window.Destroy();
        settings.sync();
        EXPECT_EQ(settings.value("ProgressWnd/X").toInt(), onScreen.x() + 7);
        EXPECT_EQ(settings.value("ProgressWnd/Y").toInt(), onScreen.y() + 9);
    }
}

}  // namespace
}  // namespace vx::ui
