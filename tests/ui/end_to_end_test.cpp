// The desktop application driven as a person drives it, its dialogs answered by the test: a
// source disc opened, both menus loaded from PSDs, a background video, a logo and an episode
// with their files and ticks, a button's action set in the property grid, the main playlist
// chosen, the project saved and built into a new folder. The folder must be what the command
// line builds from the saved project, and it must play in libbluray through first play, the
// logo and the top menu, in the preview window too. Undo and redo step through the edits.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QListWidget>
#include <QMouseEvent>
#include <QScreen>
#include <QSlider>
#include <QTreeWidget>
#include <QUndoStack>

#include "conformance/bluray_harness.h"
#include "conformance/command.h"
#include "foundation/file.h"
#include "project/project.h"
#include "support.h"
#include "ui/app.h"
#include "ui/file_view.h"
#include "ui/main_frame.h"
#include "ui/mpls_view.h"
#include "ui/page_view.h"
#include "ui/preview_wnd.h"
#include "ui/properties_wnd.h"
#include "ui/track_view.h"
#include "ui/ui_support.h"

namespace vx::ui {
namespace {

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        test::ClearSettings();
        test::MakeDemoProjectFolder(dir);
        frame.show();
    }
    QString Input(const std::string& name) const {
        return QString::fromStdString(dir / ("inputs/" + name));
    }
    // Shows the story in the episode view as a double-click on its node does, adds the files
    // through the Add button's dialog and unticks the tracks of these PIDs.
    void FillStory(CStoryObject& story, const QStringList& files, const QStringList& untick) {
        frame.FileView()->Select(&story);
        frame.FileView()->Activate(frame.FileView()->currentItem());
        ASSERT_EQ(frame.EpisodeView()->Story(), &story);
        dialogs.Files.push_back(files);
        frame.EpisodeView()->OnAdd();
        QTreeWidget& tracks = *frame.EpisodeView()->Tracks();
        ASSERT_EQ(tracks.topLevelItemCount(), int(story.TrackList.size()));
        for (int row = 0; row < tracks.topLevelItemCount(); ++row)
            if (untick.contains(tracks.topLevelItem(row)->text(2)))
                tracks.topLevelItem(row)->setCheckState(0, Qt::Unchecked);
    }
    void LoadPsd(CVxIgObject* menu, const QString& psd) {
        frame.FileView()->Select(menu);
        dialogs.Files.push_back({psd});
        frame.FileView()->LoadPsdAction()->trigger();
        ASSERT_NE(menu->OnlyDisplaySet(), nullptr) << psd.toStdString();
    }
    void Edit(CBdButton* button, const QString& property, int index) {
        ASSERT_NE(button, nullptr);
        frame.FileView()->Select(button);
        ASSERT_EQ(frame.PropertiesWnd()->Shown(), button);
        test::EditProperty(*frame.PropertiesWnd(), property, index);
    }

    test::TempDir dir;
    CVexillaApp app;
    test::FakeDialogs dialogs;
    CMainFrame frame{app, dialogs};
};

TEST_F(EndToEnd, AProjectMadeInTheWindowBuildsAsTheCommandLineBuildsItAndPlays) {
    dialogs.Folders.push_back(QString::fromStdString(dir / "disc/BDMV"));
    frame.OpenAction()->trigger();
    CVxObject* project = app.Project();
    ASSERT_NE(project, nullptr);

    LoadPsd(project->TopMenu.get(), Input("top-menu-1080.psd"));
    LoadPsd(project->PopupMenu.get(), Input("popup-menu-1080.psd"));
    FillStory(project->TopMenu->Background, {Input("background.m2ts")}, {"0x1100"});
    FillStory(project->Logo, {Input("logo.m2ts")}, {"0x1100"});

    frame.FileView()->Select(&project->Episodes);
    frame.FileView()->NewEpisodeAction()->trigger();
    ASSERT_EQ(project->Episodes.GetCount(), 1);
    CTitleStoryObject* episode = project->Episodes.GetAt(0);
    FillStory(*episode, {Input("episode.m2ts"), Input("commentary_deu.ac3")}, {"0x1100"});
    ASSERT_EQ(episode->TrackList.size(), 3u);

    // The top menu's Episode button plays the episode; its Page buttons turn the pages.
    CPage* first = project->TopMenu->OnlyDisplaySet()->GetAt(0);
    CPage* second = project->TopMenu->OnlyDisplaySet()->GetAt(1);
    ASSERT_NE(second, nullptr);
    Edit(first->FindButton(2), "Type", buttonEpisode);
    Edit(first->FindButton(2), "Parameter", 0);
    EXPECT_EQ(first->FindButton(2)->Parameters[0], episode->GetId());
    Edit(first->FindButton(3), "Type", buttonPage);
    Edit(first->FindButton(3), "Parameter", 1);
    Edit(second->FindButton(0), "Parameter", 0);
    // The film with two audio and two subtitle streams, which the popup's buttons choose.
    frame.MplsView()->SetMainFromRow(1);
    EXPECT_EQ(project->MainPlaylist, frame.MplsView()->PlaylistAt(1)->GetId());
    EXPECT_TRUE(frame.windowTitle().contains("Untitled* - Vexilla"))
        << frame.windowTitle().toStdString();

    const QString saved = QString::fromStdString(dir / "gui.json");
    dialogs.ProjectFiles.push_back(saved);
    frame.SaveAction()->trigger();
    EXPECT_FALSE(app.IsModified());

    // Build into a folder that does not exist yet.
    const std::string built = dir / "from-window/BDMV";
    EXPECT_FALSE(frame.PreviewAction()->isEnabled());
    dialogs.BuildFolders.push_back(QString::fromStdString(built));
    frame.BuildAction()->trigger();
    ASSERT_FALSE(dialogs.Messages.empty());
    EXPECT_EQ(dialogs.Messages.back(), QString("\"disc\" was built successfully !"))
        << dialogs.Messages.back().toStdString();

    const std::string fromCommandLine = dir / "from-command-line/BDMV";
    const test::CommandResult cli =
        test::RunVexilla({"build", saved.toStdString(), "--dest", fromCommandLine});
    ASSERT_EQ(cli.exitCode, 0) << cli.err;
    const auto window = test::TakeSnapshot(built), command = test::TakeSnapshot(fromCommandLine);
    EXPECT_GT(window.size(), 20u);
    EXPECT_EQ(window.size(), command.size());
    for (const auto& [name, data] : window) {
        auto it = command.find(name);
        ASSERT_NE(it, command.end()) << name;
        EXPECT_TRUE(it->second == data) << name << " differs";
    }

    // First play, the logo, the top menu: through vexilla play and in the preview window.
    const std::vector<std::string> wanted = {
        "PLAYLIST " + std::to_string(project->Logo.PlaylistNumber),
        "PLAYLIST " + std::to_string(project->TopMenu->PlaylistNumber), "MENU 1"};
    const test::CommandResult play = test::RunVexilla({"play", dir / "from-window"});
    ASSERT_EQ(play.exitCode, 0) << play.err;
    std::vector<std::string> lines;
    for (size_t at = 0, end; at < play.out.size(); at = end + 1) {
        end = play.out.find('\n', at);
        if (end == std::string::npos)
            end = play.out.size();
        lines.push_back(play.out.substr(at, end - at));
    }
    EXPECT_TRUE(test::InOrder(lines, wanted)) << play.out;

    ASSERT_TRUE(frame.PreviewAction()->isEnabled());
    CPreviewWnd* preview = frame.OnPreview();
    ASSERT_NE(preview, nullptr);
    EXPECT_TRUE(preview->Playing());
    auto logged = [preview] {
        std::vector<std::string> lines;
        for (int row = 0; row < preview->Log()->count(); ++row)
            lines.push_back(preview->Log()->item(row)->text().toStdString());
        return lines;
    };
    // The preview plays the logo in real time; played on by the disc's time, the top menu
    // comes.
    EXPECT_TRUE(test::PlayUntil(*preview, [&] { return preview->MenuShown(); }));
    EXPECT_TRUE(test::InOrder(logged(), wanted)) << test::Joined(logged());
    const QImage& picture = preview->Picture();
    int drawn = 0;
    const QRgb background = ColorFromBgr(app.Background()).rgb();
    for (int y = 0; y < picture.height(); y += 8)
        for (int x = 0; x < picture.width(); x += 8) drawn += picture.pixel(x, y) != background;
    EXPECT_GT(drawn, 100) << "the menu's page is drawn over the background";

    // A click on the Episode button of the picture (the mouse over the screen, where the
    // button is drawn) plays the episode.
    {
        const SRect button = first->FindButton(2)->Rect();
        QWidget* screen = preview->Screen();
        const QSize shown = picture.size().scaled(screen->size(), Qt::KeepAspectRatio);
        const QPointF origin((screen->width() - shown.width()) / 2,
                             (screen->height() - shown.height()) / 2);
        const double scale = double(shown.width()) / picture.width();
        const QPointF at = origin + QPointF((button.Left + button.Width() / 2.0) * scale,
                                            (button.Top + button.Height() / 2.0) * scale);
        QMouseEvent move(QEvent::MouseMove, at, screen->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(screen, &move);
        QMouseEvent press(QEvent::MouseButtonPress, at, screen->mapToGlobal(at), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(screen, &press);
    }
    const std::string episodePlaylist = "PLAYLIST " + std::to_string(episode->PlaylistNumber);
    EXPECT_TRUE(test::PlayUntil(
        *preview,
        [&] {
            const auto lines = logged();
            return std::find(lines.begin(), lines.end(), episodePlaylist) != lines.end();
        },
        1))
        << test::Joined(logged());
    EXPECT_TRUE(test::InOrder(logged(), {"MENU 1", "KEY Click", episodePlaylist}))
        << test::Joined(logged());

    // The episode plays in real time: 3 s of the clock move the seek bar on by about 3 s, and
    // the pictures with it.
    preview->SetPaused(false);
    const int64_t startTime = preview->Position().time;
    const SStreamPosition startPicture = preview->VideoPosition();
    const QImage startImage = preview->Picture();
    QElapsedTimer wall;
    wall.start();
    while (wall.elapsed() < 3000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    const double advanced = double(preview->Position().time - startTime) / 90000;
    EXPECT_NEAR(advanced, 3.0, 0.5) << preview->State().toStdString();
    EXPECT_EQ(preview->Position().playlist, uint32_t(episode->PlaylistNumber));
    EXPECT_EQ(preview->SeekBar()->value(), int(preview->Position().time / 90));
    EXPECT_GT(preview->VideoPosition().pts, startPicture.pts + 2 * 90000);
    EXPECT_NE(preview->Picture(), startImage);
    // One preview window, inside the screen: Preview again replaces it.
    auto previews = [this] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        int count = 0;
        for (QObject* child : frame.children())
            count += dynamic_cast<CPreviewWnd*>(child) != nullptr;
        return count;
    };
    // (A window larger than the screen, at its minimum size, keeps its top left corner on it.)
    const QRect area = preview->screen()->availableGeometry(), placed = preview->frameGeometry();
    EXPECT_TRUE(area.contains(placed.topLeft()));
    if (placed.width() <= area.width() && placed.height() <= area.height()) {
        EXPECT_TRUE(area.contains(placed));
    }
    ASSERT_NE(frame.OnPreview(), nullptr);
    EXPECT_EQ(previews(), 1);
    EXPECT_TRUE(frame.Preview()->Playing());

    // A new project has nothing built to preview, and the preview goes.
    frame.NewAction()->trigger();
    EXPECT_EQ(app.Project(), nullptr);
    EXPECT_FALSE(frame.PreviewAction()->isEnabled());
    EXPECT_EQ(previews(), 0);
}

// Every edit of the project is one step of the undo stack: undoing them all gives back the
// project as it was saved, byte for byte, without the unsaved mark; redoing them all gives the
// edited project again.
TEST_F(EndToEnd, UndoAndRedoStepThroughEveryEdit) {
    const QString opened = QString::fromStdString(dir / "demo.json");
    ASSERT_TRUE(QFile::copy(QString::fromStdString(test::DemoProjectPath()), opened));
    ASSERT_TRUE(frame.OpenProjectPath(opened));
    EXPECT_FALSE(frame.UndoAction()->isEnabled());
    const QString saved = QString::fromStdString(dir / "saved.json");
    dialogs.ProjectFiles.push_back(saved);
    ASSERT_TRUE(frame.OnSaveAs());
    const std::vector<uint8_t> savedBytes = ReadWholeFile(saved.toStdString());

    // The edits, as the user makes them; the objects are looked up anew before each.
    auto page = [&](int index) { return app.Project()->TopMenu->OnlyDisplaySet()->GetAt(index); };
    auto rename = [&](CNamedObject* object, const QString& name) {
        frame.FileView()->Select(object);
        frame.FileView()->currentItem()->setText(0, name);
    };
    Edit(page(0)->FindButton(1), "Type", buttonPage);  // a property
    {
        // A route dragged in the page view, from the right edge of a button onto another.
        frame.FileView()->Select(page(0));
        CPageView& view = *frame.PageView();
        ASSERT_EQ(view.Page(), page(0));
        const SRect from = page(0)->FindButton(1)->Rect(), to = page(0)->FindButton(2)->Rect();
        auto at = [&](double x, double y) {
            return view.PictureRect().topLeft() +
                   QPoint(int(x * view.Zoom()), int(y * view.Zoom()));
        };
        ASSERT_TRUE(view.DragRoute(at(from.Right - 2, (from.Top + from.Bottom) / 2.0),
                                   at((to.Left + to.Right) / 2.0, (to.Top + to.Bottom) / 2.0)));
        EXPECT_EQ(page(0)->FindButton(1)->Neighbors.Buttons[CNeighborInfo::kRight].Ptr,
                  page(0)->FindButton(2));
    }
    rename(page(0)->FindButton(1), "More");    // a button's name
    rename(page(1), "Second page");            // a page's name
    rename(page(0)->GetAt(0), "First group");  // a group's name
    frame.FileView()->Select(page(1));
    frame.FileView()->NewBogAction()->trigger();  // a new group
    CTitleStoryObject* episode = app.Project()->Episodes.GetAt(0);
    frame.FileView()->Select(episode);
    frame.FileView()->Activate(frame.FileView()->currentItem());
    QTreeWidget& tracks = *frame.EpisodeView()->Tracks();
    ASSERT_GE(tracks.topLevelItemCount(), 3);
    tracks.topLevelItem(2)->setCheckState(0, Qt::Unchecked);  // a track unticked
    auto* language = qobject_cast<QComboBox*>(tracks.itemWidget(tracks.topLevelItem(1), 4));
    ASSERT_NE(language, nullptr);
    language->setCurrentIndex(language->currentIndex() == 0 ? 1 : 0);  // a language
    frame.MplsView()->SetMainFromRow(0);                               // the main playlist
    frame.FileView()->Select(&app.Project()->Episodes);
    frame.FileView()->NewEpisodeAction()->trigger();                      // a new episode
    LoadPsd(app.Project()->PopupMenu.get(), Input("top-menu-1080.psd"));  // another PSD

    constexpr int kEdits = 11;
    ASSERT_EQ(frame.UndoStack()->count(), kEdits);
    EXPECT_EQ(frame.UndoAction()->text(), "&Undo Load PSD");
    const std::string edited = app.State();
    EXPECT_TRUE(frame.windowTitle().startsWith("saved.json* - "))
        << frame.windowTitle().toStdString();

    for (int step = 0; step < kEdits; ++step) {
        ASSERT_TRUE(frame.UndoAction()->isEnabled()) << step;
        frame.UndoAction()->trigger();
    }
    EXPECT_TRUE(frame.UndoStack()->isClean());
    EXPECT_FALSE(app.IsModified());
    EXPECT_TRUE(frame.windowTitle().startsWith("saved.json - "))
        << frame.windowTitle().toStdString();
    const QString undone = QString::fromStdString(dir / "undone.json");
    dialogs.ProjectFiles.push_back(undone);
    ASSERT_TRUE(frame.OnSaveAs());
    EXPECT_TRUE(ReadWholeFile(undone.toStdString()) == savedBytes);

    for (int step = 0; step < kEdits; ++step) frame.RedoAction()->trigger();
    EXPECT_EQ(app.State(), edited);
    EXPECT_TRUE(frame.windowTitle().startsWith("undone.json* - "));
    EXPECT_EQ(app.Project()->TopMenu->OnlyDisplaySet()->GetAt(1)->GetName(), "Second page");
    // The tree shows the project undo and redo made, its nodes the objects of that project.
    EXPECT_NE(frame.FileView()->ItemOf(app.Project()->Episodes.GetAt(1)), nullptr);
}

// After a project file is opened, the episode view's rows are as tall as their language boxes.
TEST_F(EndToEnd, TrackRowsHoldTheirLanguageBoxesAfterOpeningAProject) {
    const QString opened = QString::fromStdString(dir / "demo.json");
    ASSERT_TRUE(QFile::copy(QString::fromStdString(test::DemoProjectPath()), opened));
    ASSERT_TRUE(frame.OpenProjectPath(opened));
    frame.FileView()->Select(app.Project()->Episodes.GetAt(0));
    frame.FileView()->Activate(frame.FileView()->currentItem());
    QCoreApplication::processEvents();
    QTreeWidget& tracks = *frame.EpisodeView()->Tracks();
    int boxes = 0;
    for (int row = 0; row < tracks.topLevelItemCount(); ++row) {
        QTreeWidgetItem* item = tracks.topLevelItem(row);
        if (auto* box = qobject_cast<QComboBox*>(tracks.itemWidget(item, 4))) {
            ++boxes;
            EXPECT_GE(tracks.visualItemRect(item).height(), box->sizeHint().height()) << row;
            EXPECT_GE(box->height(), box->sizeHint().height()) << row;
        }
    }
    EXPECT_GE(boxes, 2);
}

}  // namespace
}  // namespace vx::ui
