// The desktop application driven as a person drives it, its dialogs answered by the test: a
// source disc opened, both menus loaded from PSDs, a background video, a logo and an episode
// with their files and ticks, a button's action set in the property grid, the main playlist
// chosen, the project saved and built into a new folder. The folder must be what the command
// line builds from the saved project, and it must play in libbluray through first play, the
// logo and the top menu, in the preview window too.

#include <gtest/gtest.h>

#include <QAction>
#include <QListWidget>
#include <QTreeWidget>

#include "conformance/bluray_harness.h"
#include "conformance/command.h"
#include "project/project.h"
#include "support.h"
#include "ui/app.h"
#include "ui/file_view.h"
#include "ui/main_frame.h"
#include "ui/mpls_view.h"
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
    EXPECT_EQ(dialogs.Messages.back(), QString("\"disc\" was built sucessfully !"))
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
    std::vector<std::string> logged;
    for (int row = 0; row < preview->Log()->count(); ++row)
        logged.push_back(preview->Log()->item(row)->text().toStdString());
    EXPECT_TRUE(test::InOrder(logged, wanted)) << test::Joined(logged);
    const QImage& picture = preview->Picture();
    int drawn = 0;
    const QRgb background = ColorFromBgr(app.Background()).rgb();
    for (int y = 0; y < picture.height(); y += 8)
        for (int x = 0; x < picture.width(); x += 8) drawn += picture.pixel(x, y) != background;
    EXPECT_GT(drawn, 100) << "the menu's page is drawn over the background";
    preview->close();

    // A new project has nothing built to preview.
    frame.NewAction()->trigger();
    EXPECT_EQ(app.Project(), nullptr);
    EXPECT_FALSE(frame.PreviewAction()->isEnabled());
}

}  // namespace
}  // namespace vx::ui
