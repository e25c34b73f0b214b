// The project commands of the main window: New, Open Project..., Save Project, Save Project
// As..., the recent projects, the unsaved-changes mark in the title and the question before
// unsaved changes are discarded.

#include <gtest/gtest.h>

#include <QAction>
#include <QFile>
#include <QMenu>
#include <QStatusBar>

#include <filesystem>

#include "project/project.h"
#include "project/project_file.h"
#include "support.h"
#include "ui/app.h"
#include "ui/file_view.h"
#include "ui/main_frame.h"
#include "ui/ui_support.h"

namespace vx::ui {
namespace {

using Answer = CDialogs::Answer;

class ProjectCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::ClearSettings();
        app.LoadSettings();
        std::filesystem::create_directories(dir / "disc");
        std::filesystem::copy(test::Fixture("disc-avc1080p24-ac3/BDMV"), dir / "disc/BDMV",
                              std::filesystem::copy_options::recursive);
    }
    // A change made as the user makes it: a new episode in the project tree.
    void AddEpisode(CMainFrame& frame) {
        frame.FileView()->Select(&app.Project()->Episodes);
        frame.FileView()->NewEpisodeAction()->trigger();
    }
    QString Path(const std::string& name) const { return QString::fromStdString(dir / name); }

    test::TempDir dir;
    CVexillaApp app;
    test::FakeDialogs dialogs;
};

TEST_F(ProjectCommandsTest, SavingOpeningAndTheQuestionBeforeChangesAreLost) {
    CMainFrame frame(app, dialogs);
    frame.show();
    EXPECT_FALSE(frame.SaveAction()->isEnabled());
    EXPECT_FALSE(frame.RecentMenu()->isEnabled());
    frame.OpenFolder(Path("disc/BDMV"));
    ASSERT_NE(app.Project(), nullptr);
    EXPECT_EQ(frame.windowTitle(), "Untitled - Vexilla");
    EXPECT_TRUE(frame.SaveAction()->isEnabled());

    frame.SetMainPlaylist(0);
    EXPECT_EQ(frame.windowTitle(), "Untitled* - Vexilla");

    // The first save asks for a name, beside the disc folder and named after it.
    dialogs.ProjectFiles.push_back(Path("movie.json"));
    frame.SaveAction()->trigger();
    ASSERT_EQ(dialogs.ProjectStarts, std::vector<QString>{Path("disc.json")});
    ASSERT_TRUE(QFile::exists(Path("movie.json")));
    EXPECT_EQ(frame.windowTitle(), "movie.json - Vexilla");
    EXPECT_EQ(app.RecentProjects(), QStringList{Path("movie.json")});
    ASSERT_EQ(frame.RecentMenu()->actions().size(), 1);
    EXPECT_EQ(frame.RecentMenu()->actions()[0]->text(), "&1 " + Path("movie.json"));

    // New asks before the changes go: cancel keeps them, discard lets them go.
    AddEpisode(frame);
    EXPECT_EQ(frame.windowTitle(), "movie.json* - Vexilla");
    CVxObject* project = app.Project();
    dialogs.Answers = {Answer::cancel, Answer::discard};
    frame.NewAction()->trigger();
    EXPECT_EQ(app.Project(), project);
    frame.NewAction()->trigger();
    EXPECT_EQ(app.Project(), nullptr);
    EXPECT_EQ(dialogs.Asked, (std::vector<QString>{"movie.json", "movie.json"}));
    EXPECT_EQ(frame.windowTitle(), "Vexilla");
    EXPECT_EQ(frame.statusBar()->currentMessage(),
              "New project: open a source disc with File > Open");
    EXPECT_FALSE(frame.SaveAction()->isEnabled());

    // The recent project opens as it was saved: the main playlist, not the discarded episode.
    frame.RecentMenu()->actions()[0]->trigger();
    ASSERT_NE(app.Project(), nullptr);
    EXPECT_EQ(app.Project()->MainPlaylist, 0);
    EXPECT_EQ(app.Project()->Episodes.GetCount(), 0);
    EXPECT_EQ(app.ProjectPath(), Path("movie.json"));
    EXPECT_EQ(frame.windowTitle(), "movie.json - Vexilla");
    EXPECT_EQ(frame.LastSource(), Path("disc/BDMV/"));

    // Answering "save" saves before Open Project... asks for the file to open.
    AddEpisode(frame);
    dialogs.Answers = {Answer::save};
    frame.OpenProjectAction()->trigger();  // the picker is cancelled
    CVxObject reloaded;
    ASSERT_TRUE(LoadProjectFile(dir / "movie.json", reloaded));
    EXPECT_EQ(reloaded.Episodes.GetCount(), 1);
    EXPECT_EQ(dialogs.ProjectStarts.back(), QString::fromStdString(dir.Path()));
    EXPECT_EQ(frame.windowTitle(), "movie.json - Vexilla");

    // Closing the window asks too; a cancel keeps it open.
    AddEpisode(frame);
    dialogs.Answers = {Answer::cancel, Answer::discard};
    EXPECT_FALSE(frame.close());
    EXPECT_TRUE(frame.isVisible());
    EXPECT_TRUE(frame.close());
    EXPECT_FALSE(frame.isVisible());
}

TEST_F(ProjectCommandsTest, FailuresLeaveTheProjectAndTheMarkAsTheyWere) {
    CMainFrame frame(app, dialogs);
    frame.OpenFolder(Path("disc/BDMV"));
    ASSERT_NE(app.Project(), nullptr);
    AddEpisode(frame);

    // A folder that does not exist: the failure is shown and nothing counts as saved.
    dialogs.ProjectFiles.push_back(Path("missing/movie.json"));
    EXPECT_FALSE(frame.OnSaveAs());
    EXPECT_EQ(dialogs.Messages.size(), 1u);
    EXPECT_TRUE(app.IsModified());
    EXPECT_TRUE(app.ProjectPath().isEmpty());
    EXPECT_TRUE(app.RecentProjects().isEmpty());

    // A file that is no project: the message, and the current project stays.
    test::WriteFile(dir / "notes.json", {'[', ']'});
    CVxObject* project = app.Project();
    EXPECT_FALSE(frame.OpenProjectPath(Path("notes.json")));
    EXPECT_EQ(app.Project(), project);
    EXPECT_EQ(dialogs.Messages.size(), 2u);

    // A recent project that was deleted leaves the list when it fails to open.
    dialogs.ProjectFiles.push_back(Path("movie.json"));
    ASSERT_TRUE(frame.OnSaveAs());
    std::filesystem::remove(dir / "movie.json");
    ASSERT_EQ(frame.RecentMenu()->actions().size(), 1);
    frame.RecentMenu()->actions()[0]->trigger();
    EXPECT_EQ(app.Project(), project);
    EXPECT_TRUE(app.RecentProjects().isEmpty());
    EXPECT_TRUE(frame.RecentMenu()->actions().isEmpty());
    // The list lives in the settings.
    CVexillaApp other;
    other.LoadSettings();
    EXPECT_TRUE(other.RecentProjects().isEmpty());
}

}  // namespace
}  // namespace vx::ui
