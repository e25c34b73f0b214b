// The preview window: a built menu disc played through libbluray, the IG plane drawn over the
// video, keys from the keyboard and from the buttons under the picture, and the
// log of what the disc did.

#include "ui/preview_wnd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include <libbluray/bluray.h>
#include <libbluray/keys.h>
#include <libbluray/overlay.h>

#include <QApplication>
#include <QKeyEvent>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>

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
    ASSERT_TRUE(test::PlayUntil(window, [&] { return window.MenuShown(); }))
        << window.State().toStdString();

    const QRgb normal = Shown(Menu::kNormal), selected = Shown(Menu::kSelected);
    ASSERT_EQ(window.Picture().size(), QSize(1920, 1080));
    EXPECT_EQ(ButtonColours(window), std::make_pair(selected, normal));
    EXPECT_TRUE(window.VideoPosition().file.ends_with("/STREAM/00000.m2ts"));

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

// The pictures of the stream file in its presentation order, as ffprobe lists them.
std::vector<int64_t> PictureTimes(const std::string& file) {
    std::istringstream lines(test::CommandOutput(
        "ffprobe -v error -select_streams v -show_entries frame=pts -of csv=p=0 " +
        test::ShellQuote(file)));
    std::vector<int64_t> times;
    for (std::string line; std::getline(lines, line);)
        if (!line.empty())
            times.push_back(std::stoll(line));
    std::sort(times.begin(), times.end());
    return times;
}

// The fixture video's time code (its top left corner) in the picture ffmpeg decodes at pts,
// as RGB by the high-definition matrix.
constexpr int kCodeWidth = 160, kCodeHeight = 40;
std::string TimeCodeByFfmpeg(const std::string& file, int64_t pts) {
    return test::CommandOutput(
        "ffmpeg -loglevel error -copyts -i " + test::ShellQuote(file) + " -vf 'select=eq(pts\\," +
        std::to_string(pts) + "),crop=" + std::to_string(kCodeWidth) + ":" +
        std::to_string(kCodeHeight) +
        ":0:0,scale=in_color_matrix=bt709:in_range=tv:out_range=pc,format=rgb24' "
        "-frames:v 1 -f rawvideo -");
}

// The share of the time code's pixels in which the picture differs clearly from ffmpeg's.
double Differing(const QImage& picture, const std::string& rgb) {
    if (rgb.size() != size_t(kCodeWidth) * kCodeHeight * 3)
        return 1;
    int differing = 0;
    for (int y = 0; y < kCodeHeight; ++y)
        for (int x = 0; x < kCodeWidth; ++x) {
            const QRgb shown = picture.pixel(x, y);
            const auto* p =
                reinterpret_cast<const uint8_t*>(rgb.data()) + (size_t(y) * kCodeWidth + x) * 3;
            const int distance = std::abs(qRed(shown) - p[0]) + std::abs(qGreen(shown) - p[1]) +
                                 std::abs(qBlue(shown) - p[2]);
            differing += distance > 60;
        }
    return double(differing) / (kCodeWidth * kCodeHeight);
}

// Under the menu the preview shows the video where the disc has got to: the picture the
// stream file presents at that time, as ffmpeg decodes it, and not one a little before or
// after (the fixture's time code tells them apart).
TEST(PreviewWnd, DrawsTheVideoPictureOfTheDiscsTimeUnderTheMenu) {
    test::TempDir dir;
    ASSERT_EQ(test::MakeTwoButtonMenuDisc(dir.Path()), "");
    CPreviewWnd window(nullptr, Qt::black);
    ASSERT_TRUE(window.Play(QString::fromStdString(dir.Path())));
    ASSERT_TRUE(test::PlayUntil(window, [&] { return window.MenuShown(); }));
    for (int press = 0; press < 3; ++press) {
        if (press > 0)
            window.Press(BD_VK_RIGHT);
        const SStreamPosition position = window.VideoPosition();
        ASSERT_FALSE(position.file.empty()) << press;
        const std::vector<int64_t> times = PictureTimes(position.file);
        auto after = std::upper_bound(times.begin(), times.end(), position.pts);
        ASSERT_NE(after, times.begin()) << position.pts;
        const size_t shown = size_t(after - times.begin()) - 1;
        SCOPED_TRACE("picture " + std::to_string(shown) + " at " + std::to_string(times[shown]));
        EXPECT_LT(Differing(window.Picture(), TimeCodeByFfmpeg(position.file, times[shown])), 0.01);
        for (const size_t other : {shown + 6, shown >= 6 ? shown - 6 : shown + 12}) {
            if (other < times.size()) {
                EXPECT_GT(
                    Differing(window.Picture(), TimeCodeByFfmpeg(position.file, times[other])),
                    0.02);
            }
        }
    }
}

// The seek bar follows the playlist being played and seeking moves the disc and its picture:
// the fixture's 4 s playlist, sought to 2.5 s (libbluray goes to the entry point at or before
// it) and back to its start; paused, the disc's time stands still.
TEST(PreviewWnd, TheSeekBarFollowsThePlaylistAndSeeksIt) {
    test::TempDir dir;
    ASSERT_EQ(test::MakeTwoButtonMenuDisc(dir.Path()), "");
    CPreviewWnd window(nullptr, Qt::black);
    ASSERT_TRUE(window.Play(QString::fromStdString(dir.Path())));
    ASSERT_TRUE(test::PlayUntil(window, [&] { return window.MenuShown(); }));
    EXPECT_EQ(window.Position().duration, 360360);
    EXPECT_EQ(window.SeekBar()->maximum(), 4004);
    EXPECT_TRUE(window.SeekBar()->isEnabled());

    window.Seek(225000);
    const int64_t sought = window.Position().time;
    EXPECT_GE(sought, 90000);
    EXPECT_LE(sought, 225000 + 9000);
    EXPECT_EQ(window.SeekBar()->value(), int(sought / 90));
    const int64_t picture = window.VideoPosition().pts;
    window.Seek(0);
    EXPECT_LT(window.Position().time, 45000);
    EXPECT_LT(window.VideoPosition().pts, picture);

    window.SetPaused(true);
    EXPECT_EQ(window.State(), "Paused");
    EXPECT_EQ(window.PlayButton()->text(), "Play");
}

// The log lists what the disc does and the keys, not libbluray's own log lines nor the planes'
// flushes.
TEST(PreviewWnd, TheLogListsWhatTheDiscDoesNotLibbluraysInsides) {
    CPreviewWnd window(nullptr, Qt::black);
    struct Case {
        SPlayerEvent event;
        bool listed;
    };
    const Case cases[] = {
        {{SPlayerEvent::Kind::log, 0, 0, "src/libbluray/bluray.c:1234: no timestamp for SPN 0"},
         false},
        {{SPlayerEvent::Kind::flush, BD_OVERLAY_IG, 1, "IG"}, false},
        {{SPlayerEvent::Kind::event, BD_EVENT_PLAYMARK, 0, "PLAYMARK"}, false},
        {{SPlayerEvent::Kind::event, BD_EVENT_TITLE, 1, "TITLE"}, true},
        {{SPlayerEvent::Kind::key, BD_VK_ENTER, 0, "ENTER"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.event.text);
        const int before = window.Log()->count();
        window.OnEvent(c.event);
        EXPECT_EQ(window.Log()->count(), before + (c.listed ? 1 : 0));
    }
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
