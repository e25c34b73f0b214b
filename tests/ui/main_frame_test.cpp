// The main window: opening source folders, its commands, long work and closing.

#include <gtest/gtest.h>

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QMenu>
#include <QMenuBar>

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStatusBar>
#include <QTabWidget>
#include <QToolButton>
#include <QWheelEvent>
#include <nlohmann/json.hpp>

#include <filesystem>

#include "bdmv/index_bdmv.h"
#include "foundation/file.h"
#include "foundation/messages.h"
#include "project/project.h"
#include "project/project_file.h"
#include "support.h"
#include "ui/app.h"
#include "ui/file_view.h"
#include "ui/main_frame.h"
#include "ui/mpls_view.h"
#include "ui/page_view.h"
#include "ui/progress_wnd.h"
#include "ui/settings.h"
#include "ui/ui_support.h"

namespace vx::ui {
namespace {

const QString kDisc = QString::fromStdString(test::Fixture("disc-avc1080p24-ac3/BDMV"));

class MainFrameTest : public ::testing::Test {
protected:
    void SetUp() override { test::ClearSettings(); }
    CVexillaApp app;
    test::FakeDialogs dialogs;
};

// "0:01:02.345" in milliseconds.
int64_t Milliseconds(const QString& text) {
    const QStringList parts = text.split(QRegularExpression("[:.]"));
    return ((parts[0].toLongLong() * 60 + parts[1].toLongLong()) * 60 + parts[2].toLongLong()) *
               1000 +
           parts[3].toLongLong();
}

TEST(CommandLine, VersionAndHelpPrintAndExit) {
    const std::string program = std::string("QT_QPA_PLATFORM=offscreen ") + VEXILLA_GUI_EXE;
    EXPECT_EQ(test::CommandOutput(program + " --version"),
              std::string("vexilla-gui ") + VEXILLA_VERSION + "\n");
    const std::string help = test::CommandOutput(program + " --help");
    EXPECT_NE(help.find("--version"), std::string::npos) << help;
    EXPECT_NE(help.find("PATH"), std::string::npos) << help;
}

TEST_F(MainFrameTest, OpeningTheFixtureDiscListsItsPlaylistAsTheCommandLineShowsIt) {
    const std::string printed = test::CommandOutput(std::string(VEXILLA_EXE) + " info --json " +
                                                    test::ShellQuote(kDisc.toStdString()));
    ASSERT_FALSE(printed.empty());
    const auto info = nlohmann::json::parse(printed);
    const auto& playlists = info.at("playlists");

    CMainFrame frame(app, dialogs);
    EXPECT_FALSE(frame.BuildAction()->isEnabled());
    dialogs.Folders.push_back(kDisc);
    frame.OpenAction()->trigger();
    ASSERT_NE(app.Project(), nullptr);
    EXPECT_TRUE(frame.BuildAction()->isEnabled());
    EXPECT_EQ(frame.LastSource(), kDisc + "/");

    CMplsView& view = *frame.MplsView();
    ASSERT_EQ(view.topLevelItemCount(), int(playlists.size()));
    for (int row = 0; row < view.topLevelItemCount(); ++row) {
        const auto& expected = playlists[size_t(row)];
        const QTreeWidgetItem& item = *view.topLevelItem(row);
        EXPECT_EQ(item.text(0), QString(" #%1").arg(row + 1));
        EXPECT_EQ(item.text(1), QString::asprintf("%05d.mpls", expected.at("playlist").get<int>()));
        EXPECT_EQ(Milliseconds(item.text(2)), expected.at("duration_ms").get<int64_t>());
        const auto& clips = expected.at("clips");
        EXPECT_EQ(item.text(4), QString::fromStdString(clips.front().get<std::string>() + ".m2ts"));
        EXPECT_EQ(item.text(5), QString::fromStdString(clips.back().get<std::string>() + ".m2ts"));
        EXPECT_EQ(item.text(6).toInt(), expected.at("play_items").get<int>());
        EXPECT_EQ(item.text(7).toInt(), expected.at("sub_paths").get<int>());
        EXPECT_EQ(item.text(8).toInt(), expected.at("marks").get<int>());
        const auto& streams = expected.at("streams");
        const char* kinds[] = {"video", "audio", "pg", "ig", "secondary_video", "secondary_audio"};
        for (int k = 0; k < 6; ++k)
            EXPECT_EQ(item.text(9 + k).toInt(), int(streams.at(kinds[k]).size())) << kinds[k];
    }
    // The playlist view's title names the main playlist, not the selected row.
    frame.Tabs()->setCurrentWidget(frame.MplsView());
    view.setCurrentItem(view.topLevelItem(0));
    EXPECT_EQ(frame.windowTitle(), "Untitled - Vexilla");
    frame.SetMainPlaylist(view.PlaylistAt(0)->GetId());
    EXPECT_EQ(frame.windowTitle(), QString::fromStdString(view.PlaylistAt(0)->GetName()) +
                                       " (main) - Untitled* - Vexilla");
}

// The status bar names an Ultra HD disc as one (its index version "0300").
TEST_F(MainFrameTest, AnUltraHdDiscIsNamedAsOneWhenOpened) {
    test::TempDir dir;
    std::filesystem::copy(kDisc.toStdString(), dir / "BDMV",
                          std::filesystem::copy_options::recursive);
    for (const std::string& path : {dir / "BDMV/index.bdmv", dir / "BDMV/BACKUP/index.bdmv"}) {
        INDEX_BDMV index;
        const std::vector<uint8_t> bytes = ReadWholeFile(path);
        ASSERT_GT(index.Parse(bytes.data(), bytes.size()), 0);
        SetUltraHdIndex(index, SUltraHdIndex{});
        std::vector<uint8_t> image;
        ASSERT_GT(index.Build(&image), 0u);
        std::filesystem::remove(path);
        WriteWholeFile(path, image);
    }
    CMainFrame frame(app, dialogs);
    const QString folder = QString::fromStdString(dir / "BDMV");
    dialogs.Folders.push_back(folder);
    frame.OpenAction()->trigger();
    ASSERT_NE(app.Project(), nullptr);
    EXPECT_EQ(frame.statusBar()->currentMessage(), "Opened the Ultra HD disc " + app.SourcePath());
    // An HD disc stays a disc.
    dialogs.Folders.push_back(kDisc);
    dialogs.Answers.push_back(CDialogs::Answer::discard);
    frame.OpenAction()->trigger();
    EXPECT_EQ(frame.statusBar()->currentMessage(), "Opened the disc " + app.SourcePath());
}

TEST_F(MainFrameTest, SameFolderAndFailedOpenKeepTheProject) {
    test::TempDir dir;
    const QString broken = QString::fromStdString(dir / "Broken/bdmv");
    QDir().mkpath(broken);
    CMainFrame frame(app, dialogs);
    dialogs.Folders = {kDisc, kDisc + "/", broken};
    frame.OnOpen();
    CVxObject* project = app.Project();
    ASSERT_NE(project, nullptr);
    QTreeWidgetItem* row = frame.MplsView()->topLevelItem(0);
    frame.Tabs()->setCurrentWidget(frame.MplsView());
    const QString title = frame.windowTitle();

    frame.OnOpen();  // the same folder: no reload, the views keep their rows
    EXPECT_EQ(app.Project(), project);
    EXPECT_EQ(frame.MplsView()->topLevelItem(0), row);
    EXPECT_TRUE(dialogs.Messages.empty());

    frame.OnOpen();  // a folder that fails: its message is shown, nothing else changes
    EXPECT_EQ(app.Project(), project);
    EXPECT_EQ(frame.MplsView()->topLevelItem(0), row);
    EXPECT_EQ(frame.windowTitle(), title);
    EXPECT_EQ(frame.LastSource(), kDisc + "/");
    EXPECT_EQ(dialogs.Messages.size(), 1u);
}

TEST_F(MainFrameTest, ToolbarDrivesThePageViewAndTheBackground) {
    CMainFrame frame(app, dialogs);
    EXPECT_EQ(frame.ZoomBox()->count(), 5);
    EXPECT_EQ(frame.ZoomBox()->itemText(4), "12.5%");
    EXPECT_EQ(frame.ZoomBox()->currentIndex(), frame.PageView()->ZoomIndex());
    frame.ZoomBox()->setCurrentIndex(3);
    EXPECT_EQ(frame.PageView()->ZoomIndex(), 3);
    EXPECT_DOUBLE_EQ(frame.PageView()->Zoom(), 0.25);

    EXPECT_TRUE(frame.ModeAction(0)->isChecked());
    frame.ModeAction(2)->trigger();
    EXPECT_EQ(frame.PageView()->DisplayMode(), 2);
    EXPECT_TRUE(frame.ModeAction(2)->isChecked());
    EXPECT_FALSE(frame.ModeAction(0)->isChecked());

    EXPECT_EQ(frame.PageView()->BackgroundColor(), QColor(0, 128, 128));
    dialogs.Colors.push_back(QColor(10, 20, 30));
    frame.ColorButton()->click();
    EXPECT_EQ(app.Background(), 0x1E140Au);
    EXPECT_EQ(frame.PageView()->BackgroundColor(), QColor(10, 20, 30));
    frame.ColorButton()->click();  // cancelled: nothing changes
    EXPECT_EQ(app.Background(), 0x1E140Au);

    EXPECT_EQ(frame.ProjectViewAction()->text(), "&Project View");
    EXPECT_EQ(frame.PropertiesViewAction()->text(), "Properties View");
    EXPECT_EQ(frame.OpenAction()->statusTip(), "Open source BDMV folder");
    EXPECT_EQ(frame.OpenAction()->toolTip(), "Open");
    const QStringList tabs{frame.Tabs()->tabText(0), frame.Tabs()->tabText(1),
                           frame.Tabs()->tabText(2)};
    EXPECT_EQ(tabs, QStringList({"Page View", "Episode View", "Mpls View"}));
}

// The keys a desktop application's user expects, and the icons beside the commands.
// The window's layout is kept with every other setting, which ClearSettings clears.
TEST_F(MainFrameTest, TheWindowLayoutIsKeptWithTheOtherSettings) {
    {
        CMainFrame frame(app, dialogs);
        frame.show();
        frame.close();
    }
    QSettings settings(kSettingsOrganization, kSettingsApplication);
    EXPECT_FALSE(settings.value("Window/Geometry").toByteArray().isEmpty());
    EXPECT_TRUE(settings.contains("General/BG Color"));
}

TEST_F(MainFrameTest, ShortcutsZoomAndIcons) {
    CMainFrame frame(app, dialogs);
    EXPECT_EQ(frame.BuildAction()->shortcut(), QKeySequence("Ctrl+B"));
    EXPECT_EQ(frame.ExitAction()->shortcut(), QKeySequence("Ctrl+Q"));
    EXPECT_EQ(frame.PreviewAction()->shortcut(), QKeySequence(Qt::Key_F5));
    EXPECT_EQ(frame.ModeAction(1)->shortcut(), QKeySequence("Ctrl+2"));
    for (QAction* action :
         {frame.OpenAction(), frame.SaveAction(), frame.BuildAction(), frame.PreviewAction()})
        EXPECT_FALSE(action->icon().isNull()) << action->text().toStdString();
    frame.ZoomBox()->setCurrentIndex(2);
    frame.ZoomInAction()->trigger();
    EXPECT_EQ(frame.PageView()->ZoomIndex(), 1);
    frame.ZoomOutAction()->trigger();
    frame.ZoomOutAction()->trigger();
    EXPECT_EQ(frame.PageView()->ZoomIndex(), 3);
    frame.ZoomResetAction()->trigger();
    EXPECT_DOUBLE_EQ(frame.PageView()->Zoom(), 1.0);
    for (int i = 0; i < 6; ++i) frame.ZoomOutAction()->trigger();
    EXPECT_EQ(frame.PageView()->ZoomIndex(), 4);  // the smallest stays the smallest

    // Ctrl and the wheel zoom in and out, the toolbar's box following; the wheel alone scrolls.
    auto wheel = [&](int delta, Qt::KeyboardModifiers modifiers) {
        QWheelEvent event(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, delta),
                          Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(frame.PageView()->viewport(), &event);
    };
    wheel(120, Qt::ControlModifier);
    EXPECT_EQ(frame.PageView()->ZoomIndex(), 3);
    EXPECT_EQ(frame.ZoomBox()->currentIndex(), 3);
    wheel(120, Qt::NoModifier);
    EXPECT_EQ(frame.PageView()->ZoomIndex(), 3);
    wheel(-120, Qt::ControlModifier);
    EXPECT_EQ(frame.ZoomBox()->currentIndex(), 4);

    // Fit to window: the largest step that shows the whole 1920 x 1080 page.
    frame.resize(1400, 900);
    frame.show();
    QCoreApplication::processEvents();
    frame.ZoomFitAction()->trigger();
    const QSize room = frame.PageView()->viewport()->size();
    const double zoom = frame.PageView()->Zoom();
    EXPECT_LE(1920 * zoom, room.width());
    EXPECT_LE(1080 * zoom, room.height());
    EXPECT_TRUE(zoom == 1.0 ||
                1920 * CPageView::kZoomTable[frame.PageView()->ZoomIndex() - 1] > room.width() ||
                1080 * CPageView::kZoomTable[frame.PageView()->ZoomIndex() - 1] > room.height());
    EXPECT_EQ(frame.ZoomBox()->currentIndex(), frame.PageView()->ZoomIndex());
}

TEST_F(MainFrameTest, SetItAsMainMplsMarksTheRowAndTheProject) {
    CMainFrame frame(app, dialogs);
    frame.OpenFolder(kDisc);
    ASSERT_NE(app.Project(), nullptr);
    frame.MplsView()->SetMainFromRow(0);
    const int number = frame.MplsView()->PlaylistAt(0)->GetId();
    EXPECT_EQ(app.Project()->MainPlaylist, number);
    EXPECT_EQ(frame.MplsView()->topLevelItem(0)->foreground(1).color(), QColor(255, 37, 0));
}

// The context menu of the playlist view acts on the row under the pointer.
TEST_F(MainFrameTest, SetItAsMainMplsTakesTheRowUnderThePointer) {
    test::TempDir dir;
    test::MakeDemoProjectFolder(dir);
    CMainFrame frame(app, dialogs);
    frame.OpenFolder(QString::fromStdString(dir / "disc/BDMV"));
    CMplsView& view = *frame.MplsView();
    frame.Tabs()->setCurrentWidget(&view);
    frame.show();
    ASSERT_GE(view.topLevelItemCount(), 2);
    view.ExecMenu = [](QMenu& menu, const QPoint&) { return menu.actions().value(0); };
    for (int row : {1, 0}) {
        SCOPED_TRACE(row);
        const QPoint at = view.visualItemRect(view.topLevelItem(row)).center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, view.viewport()->mapToGlobal(at));
        QCoreApplication::sendEvent(view.viewport(), &event);
        EXPECT_EQ(app.Project()->MainPlaylist, view.PlaylistAt(row)->GetId());
    }
}

TEST_F(MainFrameTest, BuildValidatesAsksForTheDestinationAndReportsSuccess) {
    CMainFrame frame(app, dialogs);
    frame.show();
    test::TempDir dir;
    test::MakeDemoProjectFolder(dir);
    const QString source = QString::fromStdString(dir / "disc/BDMV");
    frame.OpenFolder(source);
    ASSERT_NE(app.Project(), nullptr);

    // Without menus the project does not validate: no destination is asked for.
    frame.BuildAction()->trigger();
    EXPECT_TRUE(dialogs.BuildStarts.empty());
    ASSERT_EQ(dialogs.Messages.size(), 1u);

    std::filesystem::copy_file(test::DemoProjectPath(), dir / "project.json");
    ASSERT_TRUE(LoadProjectFile(dir / "project.json", *app.Project()));
    std::filesystem::create_directories(dir / "out");
    std::filesystem::copy(dir / "disc/BDMV", dir / "out/BDMV",
                          std::filesystem::copy_options::recursive);
    const QString destination = QString::fromStdString(dir / "out/BDMV");
    dialogs.BuildFolders.push_back(destination);
    frame.BuildAction()->trigger();
    ASSERT_EQ(dialogs.BuildStarts.size(), 1u);
    EXPECT_TRUE(dialogs.BuildStarts[0].isEmpty());
    EXPECT_EQ(frame.LastDestination(), destination + "/");
    ASSERT_EQ(dialogs.Messages.size(), 2u);
    EXPECT_EQ(dialogs.Messages[1], QString("\"%1\" was built successfully !")
                                       .arg(QString::fromStdString(app.Project()->GetName())));
    EXPECT_EQ(dialogs.Icons[0], CDialogs::Icon::critical);  // the failed validation
    EXPECT_EQ(dialogs.Icons[1], CDialogs::Icon::information);
    EXPECT_EQ(frame.statusBar()->currentMessage(), "Built into " + destination + "/");
    EXPECT_TRUE(frame.isEnabled());
    // The next build preselects the last destination; cancelling it builds nothing.
    frame.BuildAction()->trigger();
    ASSERT_EQ(dialogs.BuildStarts.size(), 2u);
    EXPECT_EQ(dialogs.BuildStarts[1], destination + "/");
    EXPECT_EQ(dialogs.Messages.size(), 2u);

    // A folder that exists but holds no disc is refused by name, and nothing is built in it.
    std::filesystem::create_directories(dir / "empty/BDMV");
    dialogs.BuildFolders.push_back(QString::fromStdString(dir / "empty/BDMV"));
    frame.BuildAction()->trigger();
    ASSERT_EQ(dialogs.Messages.size(), 3u);
    EXPECT_TRUE(dialogs.Messages[2].startsWith(QString::fromStdString(dir / "empty/BDMV") +
                                               ":\nThis folder is not a whole disc: it "
                                               "has no index.bdmv."))
        << dialogs.Messages[2].toStdString();
    EXPECT_EQ(dialogs.Icons[2], CDialogs::Icon::critical);
    EXPECT_TRUE(std::filesystem::is_empty(dir / "empty/BDMV"));
}

// Build to Image writes the image alone (its work folder goes) and says which discs it fits;
// Open Image opens that image as the source disc, listing what the folder lists, and undo
// works on it without unpacking it again.
TEST_F(MainFrameTest, BuildToImageAndOpenImage) {
    CMainFrame frame(app, dialogs);
    frame.show();
    test::TempDir dir;
    test::MakeDemoProjectFolder(dir);
    std::filesystem::copy_file(test::DemoProjectPath(), dir / "project.json");
    frame.OpenFolder(QString::fromStdString(dir / "disc/BDMV"));
    ASSERT_NE(app.Project(), nullptr);
    ASSERT_TRUE(LoadProjectFile(dir / "project.json", *app.Project()));
    const size_t playlists = app.Project()->Playlists->GetCount();

    std::filesystem::create_directories(dir / "images");
    const QString image = QString::fromStdString(dir / "images/Holiday.iso");
    dialogs.ImageFiles.push_back(image);
    frame.BuildImageAction()->trigger();
    ASSERT_EQ(dialogs.ImageStarts.size(), 1u);
    EXPECT_EQ(dialogs.ImageStarts[0], QString::fromStdString(app.Project()->GetName()) + ".iso");
    ASSERT_EQ(dialogs.Messages.size(), 1u) << dialogs.Messages.back().toStdString();
    EXPECT_TRUE(dialogs.Messages[0].contains("was built into the image " + image))
        << dialogs.Messages[0].toStdString();
    EXPECT_TRUE(dialogs.Messages[0].contains("fits on BD-25, BD-50, BD-66, BD-100"))
        << dialogs.Messages[0].toStdString();
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "images"))
        left.push_back(entry.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"Holiday.iso"});

    dialogs.ImageFiles.push_back(image);
    dialogs.Answers.push_back(CDialogs::Answer::discard);  // the project's changes
    frame.OpenImageAction()->trigger();
    ASSERT_NE(app.Project(), nullptr);
    EXPECT_EQ(app.SourcePath(), image);
    EXPECT_EQ(app.Project()->GetName(), "Holiday");
    // The image carries the build's record: the disc opens as its source was, without the
    // playlists the build added, as its folder would.
    EXPECT_EQ(app.Project()->Playlists->GetCount(), playlists);
    EXPECT_EQ(frame.statusBar()->currentMessage(), "Opened the disc " + image);
    // The disc is named after its image, and its project goes beside the image by default.
    EXPECT_EQ(frame.FileView()->topLevelItem(0)->text(0), "Holiday");
    frame.SaveAsAction()->trigger();  // the picker is cancelled
    ASSERT_FALSE(dialogs.ProjectStarts.empty());
    EXPECT_EQ(dialogs.ProjectStarts.back(), QString::fromStdString(dir / "images/Holiday.json"));
    const std::string unpacked = app.Project()->BdmvPath;
    EXPECT_TRUE(std::filesystem::exists(unpacked + "index.bdmv"));
    ASSERT_TRUE(app.RestoreState(app.State()));
    EXPECT_EQ(app.Project()->BdmvPath, unpacked);
    EXPECT_EQ(app.Project()->ImagePath, image.toStdString());
    // Closing the disc removes what it was unpacked into.
    dialogs.Answers.push_back(CDialogs::Answer::discard);
    frame.OnNew();
    EXPECT_FALSE(std::filesystem::exists(unpacked));
}

TEST_F(MainFrameTest, ClosingDuringLongWorkCancelsItAndClosesAfterItReturned) {
    CMainFrame frame(app, dialogs);
    frame.show();
    int reports = 0;
    bool nestedRan = false;
    bool ranAgain = true;
    const bool ran = frame.RunLongWork("Work", [&](const ProgressCallback& progress) {
        EXPECT_FALSE(frame.isEnabled());
        ranAgain = frame.RunLongWork("Again", [&](const ProgressCallback&) { nestedRan = true; });
        frame.OpenFolder(kDisc);
        for (int percent = 0; percent <= 100; ++percent) {
            if (percent == 10)
                frame.close();  // the user closes the main window
            ++reports;
            if (!progress.Percent(percent))
                return;
        }
    });
    EXPECT_TRUE(ran);
    EXPECT_FALSE(ranAgain);
    EXPECT_EQ(app.Project(), nullptr);  // an open asked for meanwhile was refused
    EXPECT_FALSE(nestedRan);
    EXPECT_EQ(reports, 11);  // the report after the close saw the cancel
    EXPECT_FALSE(frame.Busy());
    EXPECT_TRUE(frame.isEnabled());
    EXPECT_FALSE(frame.isVisible());
}

// Work over within a moment flashes no progress window at 0 %; longer work shows it at its
// first report after the moment, with the percent and the estimate it has reached.
TEST_F(MainFrameTest, QuickWorkShowsNoProgressWindowLongWorkShowsHowFarItGot) {
    CMainFrame frame(app, dialogs);
    frame.show();
    bool shownAtAll = false;
    frame.RunLongWork("Quick", [&](const ProgressCallback& progress) {
        for (int percent = 0; percent <= 100; percent += 10) {
            progress.Percent(percent);
            shownAtAll = shownAtAll || frame.Progress()->isVisible();
        }
    });
    EXPECT_FALSE(shownAtAll);

    bool shownBefore = true, shownAfter = false;
    QString caption, left;
    frame.RunLongWork("Slow", [&](const ProgressCallback& progress) {
        CProgressWnd* window = frame.Progress();
        qint64 now = 0;
        window->Elapsed = [&now] { return now; };
        progress.Percent(0);
        shownBefore = window->isVisible();
        now = 1000;
        progress.Percent(25);
        shownAfter = window->isVisible();
        caption = window->windowTitle();
        left = window->TimeLeftShown();
    });
    EXPECT_FALSE(shownBefore);
    EXPECT_TRUE(shownAfter);
    EXPECT_EQ(caption, "Slow [25%]");
    EXPECT_EQ(left, "Estimated time left:  3 sec");
    EXPECT_FALSE(frame.Busy());
}

// New Disc from Videos...: the files picked become a source disc in the destination, which is
// then the open project's source; a cancelled question makes nothing, a destination that holds
// something else is refused with its name.
TEST_F(MainFrameTest, NewDiscFromVideosMakesADiscAndOpensIt) {
    test::TempDir dir;
    const std::string video = test::VideoInputs() + "/movie.mkv";
    CMainFrame frame(app, dialogs);
    frame.show();
    frame.OnNewDisc();  // the question is cancelled
    EXPECT_EQ(app.Project(), nullptr);

    std::filesystem::create_directories(dir / "taken");
    test::WriteFile(dir / "taken/notes.txt", {'x'});
    dialogs.NewDiscs.push_back(
        CDialogs::SNewDisc{{QString::fromStdString(video)}, QString::fromStdString(dir / "taken")});
    frame.NewDiscAction()->trigger();
    EXPECT_EQ(app.Project(), nullptr);
    ASSERT_FALSE(dialogs.Messages.empty());
    EXPECT_TRUE(dialogs.Messages.back().contains(QString::fromStdString(dir / "taken")))
        << dialogs.Messages.back().toStdString();
    // After the failure the dialog came back with the files and the folder chosen (and was
    // cancelled here).
    ASSERT_EQ(dialogs.NewDiscStarts.size(), 3u);
    EXPECT_TRUE(dialogs.NewDiscStarts[1].Videos.isEmpty());
    EXPECT_EQ(dialogs.NewDiscStarts[2].Videos, QStringList{QString::fromStdString(video)});
    EXPECT_EQ(dialogs.NewDiscStarts[2].Destination, QString::fromStdString(dir / "taken"));

    dialogs.NewDiscs.push_back(CDialogs::SNewDisc{{QString::fromStdString(video)},
                                                  QString::fromStdString(dir / "Holiday")});
    frame.NewDiscAction()->trigger();
    ASSERT_NE(app.Project(), nullptr);
    EXPECT_EQ(app.SourcePath(), QString::fromStdString(dir / "Holiday/BDMV/"));
    EXPECT_EQ(app.Project()->Playlists->GetCount(), 1);
    EXPECT_TRUE(frame.statusBar()->currentMessage().startsWith("Made the disc"));
    // Its title's playlist is the main one: a build does not stop for the lack of one.
    EXPECT_EQ(app.Project()->MainPlaylist, app.Project()->Playlists->GetAt(0)->GetId());
    MessageCapture messages;
    app.Project()->Validate();
    for (const std::string& text : messages.Texts())
        EXPECT_EQ(text.find("Please set MPLS ID of the title!"), std::string::npos) << text;

    // With "Make menus": the menus drawn from the template beside the disc, opened as the
    // project that builds them, its top menu's first button playing the title. (The disc
    // opened before, its main playlist set, is left without saving.)
    dialogs.Answers.push_back(CDialogs::Answer::discard);
    dialogs.NewDiscs.push_back(CDialogs::SNewDisc{
        {QString::fromStdString(video)}, QString::fromStdString(dir / "Menus"), "grid"});
    frame.NewDiscAction()->trigger();
    ASSERT_NE(app.Project(), nullptr);
    EXPECT_EQ(app.SourcePath(), QString::fromStdString(dir / "Menus/BDMV/"));
    EXPECT_EQ(app.ProjectPath(), QString::fromStdString(dir / "Menus-menus/project.json"));
    EXPECT_EQ(frame.statusBar()->currentMessage(),
              "Made the menus of the disc " + QString::fromStdString(dir / "Menus/BDMV") + " in " +
                  QString::fromStdString(dir / "Menus-menus"));
    const CDisplaySet* set = app.Project()->TopMenu->OnlyDisplaySet();
    ASSERT_NE(set, nullptr);
    const CBdButton* first = set->GetAt(0)->GetAt(0)->GetAt(0);
    EXPECT_EQ(first->GetType(), buttonTitle);
    EXPECT_EQ(first->Parameters[0], 1);
    EXPECT_NE(app.Project()->PopupMenu->OnlyDisplaySet(), nullptr);
}

// Project > New Menu from Template... (in the one Project menu of the window, beside the tree's
// commands): disabled without a source disc; with one, the folder proposed beside it, a
// cancelled question makes nothing, and the template chosen draws the menus into the folder
// chosen and opens the project that builds them.
TEST_F(MainFrameTest, NewMenuFromTemplateDrawsTheMenusOfTheSourceDisc) {
    test::TempDir dir;
    test::MakeTwoTrackDisc(dir / "disc");
    CMainFrame frame(app, dialogs);
    std::vector<QMenu*> projectMenus;
    for (QAction* entry : frame.menuBar()->actions())
        if (entry->menu() && entry->text() == "&Project")
            projectMenus.push_back(entry->menu());
    ASSERT_EQ(projectMenus.size(), 1u);
    EXPECT_TRUE(projectMenus[0]->actions().contains(frame.NewMenuAction()));
    EXPECT_FALSE(frame.NewMenuAction()->isEnabled());
    frame.OpenFolder(QString::fromStdString(dir / "disc/BDMV"));
    ASSERT_NE(app.Project(), nullptr);
    ASSERT_TRUE(frame.NewMenuAction()->isEnabled());
    frame.NewMenuAction()->trigger();  // cancelled
    ASSERT_EQ(dialogs.MenuFolders.size(), 1u);
    EXPECT_EQ(dialogs.MenuFolders[0], QString::fromStdString(dir / "disc-menus"));
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(dir / "disc-menus")));

    dialogs.MenuTemplates.push_back(
        CDialogs::SMenuFromTemplate{"wide", QString::fromStdString(dir / "menus")});
    frame.NewMenuAction()->trigger();
    EXPECT_EQ(app.ProjectPath(), QString::fromStdString(dir / "menus/project.json"));
    ASSERT_NE(app.Project(), nullptr);
    const CDisplaySet* set = app.Project()->TopMenu->OnlyDisplaySet();
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->GetAt(0)->GetAt(0)->GetAt(0)->GetType(), buttonTitle);
    EXPECT_TRUE(frame.statusBar()->currentMessage().startsWith("Made the menus of the disc "))
        << frame.statusBar()->currentMessage().toStdString();
}

// A project whose files were moved opens: the first missing file is asked for, the others of
// its old folder are found beside it, and the project differs from its file until saved. An
// author who finds nothing gets the project refused as before, asked once.
TEST_F(MainFrameTest, AProjectWhoseFilesMovedAsksForTheFirstAndFindsTheRest) {
    test::TempDir dir;
    test::MakeDemoProjectFolder(dir);
    const QString project = QString::fromStdString(dir / "demo.json");
    ASSERT_TRUE(QFile::copy(QString::fromStdString(test::DemoProjectPath()), project));
    std::filesystem::rename(dir / "inputs", dir / "moved");
    CMainFrame frame(app, dialogs);

    EXPECT_FALSE(frame.OpenProjectPath(project));  // not found
    EXPECT_EQ(dialogs.Missing.size(), 1u);
    EXPECT_EQ(app.Project(), nullptr);

    dialogs.Missing.clear();
    dialogs.MovedFiles.push_back(QString::fromStdString(dir / "moved/top-menu-1080.psd"));
    ASSERT_TRUE(frame.OpenProjectPath(project))
        << (dialogs.Messages.empty() ? "" : dialogs.Messages.back().toStdString());
    ASSERT_EQ(dialogs.Missing.size(), 1u);
    EXPECT_EQ(dialogs.Missing[0], QString::fromStdString(dir / "inputs/top-menu-1080.psd"));
    const CVxObject* opened = app.Project();
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->TopMenu->PsdPath, dir / "moved/top-menu-1080.psd");
    EXPECT_EQ(opened->PopupMenu->PsdPath, dir / "moved/popup-menu-1080.psd");
    ASSERT_EQ(opened->Episodes.GetCount(), 1);
    for (const std::string& file : opened->Episodes.GetAt(0)->Files)
        EXPECT_TRUE(file.starts_with(dir / "moved/")) << file;
    EXPECT_TRUE(app.IsModified());
    EXPECT_TRUE(frame.statusBar()->currentMessage().contains("found in new places"));
}

}  // namespace
}  // namespace vx::ui
