// The application's settings and the opening of source folders.

#include <gtest/gtest.h>

#include <QDir>
#include <QSettings>

#include "foundation/messages.h"
#include "support.h"
#include "ui/app.h"
#include "ui/settings.h"
#include "ui/ui_support.h"

namespace vx::ui {
namespace {

// The fixture's BDMV folder without a trailing separator; the app reports and stores it with "/"
// appended.
const QString kDisc = QString::fromStdString(test::Fixture("disc-avc1080p24-ac3/BDMV"));

TEST(VexillaApp, BackgroundColourIsStoredWithRedInTheLowByte) {
    struct Case {
        uint32_t stored;
        int red, green, blue;
    };
    // Red is kept in the low byte and blue in the third: 0x123456 is red 0x56, green 0x34, blue
    // 0x12, and converting back gives the same number.
    for (const Case& c : {Case{0x808000, 0, 128, 128}, Case{0x0000FF, 255, 0, 0},
                          Case{0xFF0000, 0, 0, 255}, Case{0x123456, 0x56, 0x34, 0x12}}) {
        SCOPED_TRACE(c.stored);
        const QColor color = ColorFromBgr(c.stored);
        EXPECT_EQ(color, QColor(c.red, c.green, c.blue));
        EXPECT_EQ(BgrFromColor(color), c.stored);
    }
}

TEST(VexillaApp, SettingsRoundTripAndDefaults) {
    // Settings are cleared first so the values read below are the app's defaults and not values
    // left by an earlier test.
    test::ClearSettings();
    {
        CVexillaApp app;
        app.LoadSettings();
        EXPECT_EQ(app.Background(), 0x808000u);
        EXPECT_TRUE(app.RememberedSourcePath().isEmpty());
        app.SetBackground(BgrFromColor(QColor(1, 2, 3)));
        app.SaveSettings();
    }
    QSettings settings(ui::kSettingsOrganization, ui::kSettingsApplication);
    // QColor(1, 2, 3) stored with red in the low byte reads 0x030201.
    EXPECT_EQ(settings.value("General/BG Color").toUInt(), 0x030201u);
    // No disc was open: the source folder is not written.
    EXPECT_FALSE(settings.contains("General/SrcBdmv"));

    CVexillaApp app;
    app.LoadSettings();
    EXPECT_EQ(app.Background(), 0x030201u);
    ASSERT_EQ(app.OpenSource(kDisc), CVexillaApp::OpenResult::opened);
    app.SaveSettings();
    // sync lets this QSettings object see what the second app has just saved.
    settings.sync();
    EXPECT_EQ(settings.value("General/SrcBdmv").toString(), kDisc + "/");
    CVexillaApp next;
    next.LoadSettings();
    EXPECT_EQ(next.RememberedSourcePath(), kDisc + "/");
}

TEST(VexillaApp, OpenNamesTheProjectAndIgnoresTheSameFolder) {
    CVexillaApp app;
    ASSERT_EQ(app.OpenSource(kDisc), CVexillaApp::OpenResult::opened);
    CVxObject* first = app.Project();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetName(), "disc-avc1080p24-ac3");
    EXPECT_EQ(app.SourcePath(), kDisc + "/");
    // Letter case and the trailing separator do not make it another folder.
    EXPECT_EQ(app.OpenSource(kDisc.toUpper() + "/"), CVexillaApp::OpenResult::unchanged);
    EXPECT_EQ(app.Project(), first);
    // An empty path closes the project, and the current playlist folder is cleared with it.
    EXPECT_EQ(app.OpenSource({}), CVexillaApp::OpenResult::closed);
    EXPECT_EQ(app.Project(), nullptr);
    EXPECT_EQ(CurrentPlaylistFolder(), nullptr);
}

TEST(VexillaApp, FailedOpenKeepsTheProjectAndItsFolders) {
    test::TempDir dir;
    QDir().mkpath(QString::fromStdString(dir / "Empty/BDMV"));
    CVexillaApp app;
    ASSERT_EQ(app.OpenSource(kDisc), CVexillaApp::OpenResult::opened);
    CVxObject* kept = app.Project();
    MessageCapture messages;
    // A BDMV folder with nothing in it cannot be opened; the failure is reported as a message, and
    // the open project stays current.
    EXPECT_EQ(app.OpenSource(QString::fromStdString(dir / "Empty/BDMV")),
              CVexillaApp::OpenResult::failed);
    EXPECT_FALSE(messages.Texts().empty());
    EXPECT_EQ(app.Project(), kept);
    EXPECT_EQ(app.SourcePath(), kDisc + "/");
    EXPECT_EQ(CurrentPlaylistFolder(), kept->Playlists.get());
    EXPECT_EQ(CurrentClipFolder(), kept->Clips.get());
}

}  // namespace
}  // namespace vx::ui
