// The preview window: a built menu disc played through libbluray, the IG plane drawn over the
// background colour, keys from the keyboard and from the buttons under the picture, and the
// log of what the disc did.

#include "ui/preview_wnd.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QListWidget>
#include <QPushButton>

#include "conformance/bluray_harness.h"
#include "graphics/palette.h"
#include "support.h"
#include "ui/ui_support.h"

namespace vx::ui {
namespace {

// The menu of test::MakeTwoButtonMenuDisc: two buttons side by side; the first is selected
// first.
using Menu = test::TwoButtonMenu;

// A colour of the menu's pictures as the preview shows it: through the palette entry the
// encoder made of it, converted back for a high-definition picture.
QRgb Shown(const test::Rgb& c) {
    return AsPlayerShows(MakeArgb(255, c.r, c.g, c.b), ColourMatrix::kBt709);
}

// The colours at the two buttons' centres.
std::pair<QRgb, QRgb> ButtonColours(const CPreviewWnd& window) {
    const QImage& picture = window.Picture();
    auto at = [&](int i) {
        return picture.pixel(Menu::kX[i] + Menu::kWidth / 2, Menu::kY + Menu::kHeight / 2);
    };
    return {at(0), at(1)};
}

QStringList LogLines(const CPreviewWnd& window) {
    QStringList lines;
    for (int row = 0; row < window.Log()->count(); ++row) lines << window.Log()->item(row)->text();
    return lines;
}

TEST(PreviewWnd, ShowsTheMenuOverTheBackgroundAndTheKeysMoveTheSelection) {
    test::TempDir dir;
    ASSERT_EQ(test::MakeTwoButtonMenuDisc(dir.Path()), "");
    const QColor background(0, 128, 128);
    CPreviewWnd window(nullptr, background);
    window.show();
    ASSERT_TRUE(window.Play(QString::fromStdString(dir.Path())))
        << LogLines(window).join('\n').toStdString();

    const QRgb normal = Shown(Menu::kNormal), selected = Shown(Menu::kSelected);
    ASSERT_EQ(window.Picture().size(), QSize(1920, 1080));
    EXPECT_EQ(ButtonColours(window), std::make_pair(selected, normal));
    EXPECT_EQ(window.Picture().pixel(10, 10), background.rgb());  // nothing drawn there

    // The keyboard's Right selects the second button; the on-screen Left the first again.
    QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
    QApplication::sendEvent(&window, &right);
    EXPECT_EQ(ButtonColours(window), std::make_pair(normal, selected));
    ASSERT_EQ(window.KeyButton(2)->text(), "Left");
    window.KeyButton(2)->click();
    EXPECT_EQ(ButtonColours(window), std::make_pair(selected, normal));

    const QStringList lines = LogLines(window);
    const int playlist = lines.indexOf("PLAYLIST 0");
    const int rightKey = lines.indexOf("KEY Right");
    const int leftKey = lines.indexOf("KEY Left");
    EXPECT_GE(playlist, 0) << lines.join('\n').toStdString();
    EXPECT_GT(rightKey, playlist);
    EXPECT_GT(leftKey, rightKey);
    // Flushes show in the picture; angle and secondary-stream events repeat at every playlist.
    for (const char* left : {"^FLUSH", "^ANGLE", "^SECONDARY_", "^PLAYMARK"})
        EXPECT_TRUE(lines.filter(QRegularExpression(left)).isEmpty()) << left;
    EXPECT_GE(lines.indexOf("MENU 1"), 0) << lines.join('\n').toStdString();
}

TEST(PreviewWnd, AFolderWithoutADiscIsSaidInTheLogAndTakesNoKeys) {
    test::TempDir dir;
    CPreviewWnd window(nullptr, Qt::black);
    EXPECT_FALSE(window.Play(QString::fromStdString(dir.Path())));
    EXPECT_FALSE(window.Playing());
    const QStringList lines = LogLines(window);
    EXPECT_EQ(lines.filter("libbluray finds no disc there").size(), 1)
        << lines.join('\n').toStdString();
    window.KeyButton(4)->click();  // Enter: nothing plays, nothing is added
    EXPECT_EQ(LogLines(window), lines);
}

}  // namespace
}  // namespace vx::ui
