// The episode view: adding and removing source files, and the tracks they bring.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QTreeWidget>
#include <QUrl>
#include <memory>

#include "foundation/language.h"
#include "foundation/messages.h"
#include "foundation/paths.h"
#include "project/story.h"
#include "support.h"
#include "ui/track_view.h"
#include "ui/ui_support.h"

namespace vx::ui {
namespace {

// The view of an episode, shown, and a folder to copy the files it adds into; the changes it
// reports counted.
struct ShownView {
    test::TempDir dir;
    const QString folder = QString::fromStdString(dir.Path());
    test::FakeDialogs dialogs;
    CTrackView view{dialogs};
    CTitleStoryObject story;
    int changes = 0;

    ShownView() {
        view.resize(900, 600);
        view.show();
        view.SetStory(&story);
        view.OnChanged = [this](const QString&) { ++changes; };
    }
    // Copies a fixture into the folder as name: false when it could not be.
    bool Copy(const char* fixture, const QString& name) const {
        return QFile::copy(QString::fromStdString(test::Fixture(fixture)), folder + "/" + name);
    }
};

TEST(TrackView, FilterAndAcceptedFiles) {
    const QString filter = CTrackView::FileFilter();
    // Qt's file dialog takes the patterns of one filter separated by spaces.
    EXPECT_TRUE(filter.startsWith("Stream file(*.m2ts *.")) << filter.toStdString();
    EXPECT_FALSE(filter.section(";;", 0, 0).contains(';')) << filter.toStdString();
    EXPECT_TRUE(filter.endsWith(";;All files(*.*)")) << filter.toStdString();
    for (const char* video : {" *.mkv", " *.mp4"})
        EXPECT_TRUE(filter.section(";;", 0, 0).contains(video)) << filter.toStdString();
    struct Case {
        const char* path;
        bool accepted;
    };
    for (const Case& c :
         {Case{"/a/00001.m2ts", true}, Case{"/a/MOVIE.M2TS", true}, Case{"/a/sound.ac3", true},
          Case{"/a/sound.WAV", true}, Case{"/a/notes.txt", false}, Case{"/a/m2ts", false},
          Case{"/a/film.mkv", true}, Case{"/a/clip.MP4", true}}) {
        EXPECT_EQ(CTrackView::Accepts(c.path), c.accepted) << c.path;
    }
}

// Without an episode the buttons are disabled; a call that comes all the same asks for one.
TEST(TrackView, AddWithoutAnEpisodeAsksForOne) {
    test::FakeDialogs dialogs;
    CTrackView view(dialogs);
    EXPECT_FALSE(view.AddButton()->isEnabled());
    EXPECT_FALSE(view.RemoveButton()->isEnabled());
    view.OnAdd();
    EXPECT_EQ(dialogs.Messages, std::vector<QString>{"Please select episode first! "});
    EXPECT_TRUE(dialogs.Filters.empty());
}

TEST(TrackView, AddingThreeFilesOfWhichTheSecondFailsAddsTheOthersAndRefillsOnce) {
    ShownView shown;
    auto& [dir, folder, dialogs, view, story, changes] = shown;
    ASSERT_TRUE(shown.Copy("es/a_stereo192.ac3", "1.ac3"));
    test::WriteFile(dir / "2.ac3", std::vector<uint8_t>(4000, 0x5A));
    ASSERT_TRUE(shown.Copy("es/a_pcm16.wav", "3.wav"));
    EXPECT_TRUE(view.AddButton()->isEnabled());
    EXPECT_FALSE(view.RemoveButton()->isEnabled());  // no file selected
    dialogs.Files.push_back(
        {folder + "/3.wav", folder + "/notes.txt", folder + "/2.ac3", folder + "/1.ac3"});
    MessageCapture messages;
    view.OnAdd();
    EXPECT_EQ(dialogs.Filters, std::vector<QString>{CTrackView::FileFilter()});
    EXPECT_EQ(messages.Texts().size(), 1u);
    EXPECT_EQ(changes, 1);
    ASSERT_EQ(story.Files.size(), 2u);
    EXPECT_EQ(QString::fromStdString(story.Files[0]), folder + "/1.ac3");
    EXPECT_EQ(QString::fromStdString(story.Files[1]), folder + "/3.wav");

    ASSERT_EQ(view.Files()->topLevelItemCount(), 2);
    EXPECT_EQ(view.Files()->topLevelItem(1)->text(0), "#2");
    EXPECT_EQ(view.Files()->topLevelItem(1)->text(2), folder + "/3.wav");
    ASSERT_EQ(view.Tracks()->topLevelItemCount(), 2);
    const QTreeWidgetItem& ac3 = *view.Tracks()->topLevelItem(0);
    EXPECT_EQ(ac3.checkState(0), Qt::Checked);
    EXPECT_FALSE(ac3.text(3).isEmpty());
    EXPECT_FALSE(ac3.text(5).isEmpty());

    // Every language of the table, offered as "code (name)", the track's own selected.
    QComboBox* languages = view.LanguageBox(0);
    ASSERT_NE(languages, nullptr);
    EXPECT_EQ(languages->count(), kLanguageCount);
    EXPECT_EQ(languages->currentText(), "eng (English)");
    const int deu = IndexOfCode("deu");
    languages->setCurrentIndex(languages->findData(deu));
    EXPECT_EQ(story.TrackList[0].Track->Language, deu);
    EXPECT_EQ(changes, 2);  // a language is a change of the project

    view.Tracks()->topLevelItem(1)->setCheckState(0, Qt::Unchecked);
    EXPECT_FALSE(story.TrackList[1].Checked);
    EXPECT_EQ(changes, 3);  // and so is a tick

    // Remove the first file: its track goes with it.
    view.Files()->setCurrentItem(view.Files()->topLevelItem(0));
    EXPECT_TRUE(view.RemoveButton()->isEnabled());
    view.OnRemove();
    EXPECT_EQ(changes, 4);
    ASSERT_EQ(story.Files.size(), 1u);
    EXPECT_EQ(QString::fromStdString(story.Files[0]), folder + "/3.wav");
    EXPECT_EQ(view.Files()->topLevelItemCount(), 1);
    EXPECT_EQ(view.Tracks()->topLevelItemCount(), 1);
}

// A source file dragged to another row of the list moves there, and its tracks with it (the
// order the build writes them in); dropped below the last row it goes last; files from outside
// dropped on the list are added.
TEST(TrackView, AFileDraggedToAnotherRowTakesItsTracksAlong) {
    ShownView shown;
    auto& [dir, folder, dialogs, view, story, changes] = shown;
    ASSERT_TRUE(shown.Copy("es/a_stereo192.ac3", "1.ac3"));
    ASSERT_TRUE(shown.Copy("es/a_pcm16.wav", "2.wav"));
    ASSERT_TRUE(shown.Copy("es/a_stereo192.ac3", "3.ac3"));
    ASSERT_EQ(view.AddFiles({folder + "/1.ac3", folder + "/2.wav"}), 2);
    changes = 0;
    auto order = [&] {
        std::vector<std::string> files, tracks;
        for (const std::string& file : story.Files) files.push_back(PathFileName(file));
        for (const SStoryTrack& track : story.TrackList) tracks.push_back(PathFileName(track.File));
        return std::make_pair(files, tracks);
    };
    QTreeWidget& list = *view.Files();
    auto drag = [&](int from, const QPoint& at) {
        list.setCurrentItem(list.topLevelItem(from));
        std::unique_ptr<QMimeData> data(list.model()->mimeData({list.currentIndex()}));
        QDragEnterEvent enter(at, Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(list.viewport(), &enter);
        QDragMoveEvent move(at, Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(list.viewport(), &move);
        QDropEvent drop(at, Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(list.viewport(), &drop);
        return move.isAccepted() && drop.isAccepted();
    };
    using Order = std::pair<std::vector<std::string>, std::vector<std::string>>;
    EXPECT_TRUE(drag(1, list.visualItemRect(list.topLevelItem(0)).center()));
    EXPECT_EQ(order(), (Order{{"2.wav", "1.ac3"}, {"2.wav", "1.ac3"}}));
    EXPECT_EQ(list.topLevelItem(0)->text(2), folder + "/2.wav");
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(drag(0, QPoint(10, list.viewport()->height() - 5)));  // below the last row
    EXPECT_EQ(order(), (Order{{"1.ac3", "2.wav"}, {"1.ac3", "2.wav"}}));
    EXPECT_EQ(changes, 2);

    QMimeData outside;
    outside.setUrls({QUrl::fromLocalFile(folder + "/3.ac3")});
    const QPoint at = list.visualItemRect(list.topLevelItem(0)).center();
    QDragEnterEvent enter(at, Qt::CopyAction, &outside, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(list.viewport(), &enter);
    QDropEvent drop(at, Qt::CopyAction, &outside, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(list.viewport(), &drop);
    EXPECT_EQ(story.Files.size(), 3u);
}

TEST(TrackView, CancellingStopsBeforeTheNextFile) {
    ShownView shown;
    auto& [dir, folder, dialogs, view, story, changes] = shown;
    ASSERT_TRUE(shown.Copy("es/a_stereo192.ac3", "1.ac3"));
    // A stream file is added without progress reports of its own: only the view's check
    // between files can stop it.
    ASSERT_TRUE(shown.Copy("mux/avc_ac3.m2ts", "2.m2ts"));
    // The user cancels once the first file is in: every later report is answered "stop".
    view.RunLongWork = [&story](const QString&,
                                const std::function<void(const ProgressCallback&)>& work) {
        auto stopAfterFirst = [](void* context, const ProgressRecord&) {
            return static_cast<CTitleStoryObject*>(context)->Files.empty();
        };
        work(ProgressCallback{stopAfterFirst, &story});
        return true;
    };
    EXPECT_EQ(view.AddFiles({folder + "/2.m2ts", folder + "/1.ac3"}), 1);
    ASSERT_EQ(story.Files.size(), 1u);
    EXPECT_EQ(QString::fromStdString(story.Files[0]), folder + "/1.ac3");
    EXPECT_EQ(view.Files()->topLevelItemCount(), 1);
}

// The tracks of a video file (an MKV of 2 s), read straight from it, show its name, the PIDs that
// name them and their durations, which no stream file of their own tells; the audio has a
// language box. Its subtitles are timed by the graphics stream files drawn from them.
TEST(TrackView, TracksOfAVideoFileShowTheirPidsAndDurations) {
    test::FakeDialogs dialogs;
    CTrackView view(dialogs);
    CTitleStoryObject story;
    view.SetStory(&story);
    const QString movie = QString::fromStdString(test::VideoInputs() + "/movie.mkv");
    ASSERT_EQ(view.AddFiles({movie}), 1);
    ASSERT_GE(view.Tracks()->topLevelItemCount(), 2);
    const char* pids[] = {"0x1011", "0x1100"};
    for (int row = 0; row < 2; ++row) {  // the video and the audio
        SCOPED_TRACE(row);
        const QTreeWidgetItem& item = *view.Tracks()->topLevelItem(row);
        EXPECT_EQ(item.text(1), "movie.mkv");
        EXPECT_EQ(item.text(2), pids[row]);
        const QString duration = item.text(3);
        EXPECT_TRUE(duration.startsWith("0:00:01.9") || duration.startsWith("0:00:02.0"))
            << duration.toStdString();
        EXPECT_EQ(view.LanguageBox(row) != nullptr, row == 1);
    }
    // The subtitles: the span of the display sets drawn from the cues (0.40 s to 1.80 s).
    ASSERT_EQ(view.Tracks()->topLevelItemCount(), 3);
    const QString span = view.Tracks()->topLevelItem(2)->text(3);
    EXPECT_TRUE(span.startsWith("0:00:01.4")) << span.toStdString();
    view.SetStory(nullptr);
}

TEST(TrackView, StreamFileTracksShowTheirPidsAndTheVideoHasNoLanguage) {
    test::TempDir dir;
    const QString path = QString::fromStdString(dir / "movie.m2ts");
    ASSERT_TRUE(QFile::copy(QString::fromStdString(test::Fixture("mux/avc_ac3.m2ts")), path));
    test::FakeDialogs dialogs;
    CTrackView view(dialogs);
    CTitleStoryObject story;
    story.SetName("Making of");
    view.SetStory(&story);
    EXPECT_EQ(view.findChild<QLabel*>()->text(), "Source files of \"Making of\":");
    // Dropped like from a file manager, beside a file the episode does not take.
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(path), QUrl::fromLocalFile(path + ".txt")});
    view.resize(600, 400);
    view.show();
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &drop);
    ASSERT_EQ(story.Files.size(), 1u);
    EXPECT_EQ(QString::fromStdString(story.Files[0]), path);
    ASSERT_EQ(view.Tracks()->topLevelItemCount(), 2);
    EXPECT_EQ(view.Tracks()->topLevelItem(0)->text(1), "movie.m2ts");
    EXPECT_EQ(view.Tracks()->topLevelItem(0)->text(2), "0x1011");
    EXPECT_EQ(view.LanguageBox(0), nullptr);
    EXPECT_NE(view.LanguageBox(1), nullptr);
    // A stream file without clip information: its duration from its time stamps (4 s).
    EXPECT_TRUE(view.Tracks()->topLevelItem(0)->text(3).startsWith("0:00:04."))
        << view.Tracks()->topLevelItem(0)->text(3).toStdString();
    // A subtitle stream: the span of its display sets.
    const QString sup = QString::fromStdString(dir / "subtitles.sup");
    ASSERT_TRUE(
        QFile::copy(QString::fromStdString(test::Fixture("third-party/sup/test.sup")), sup));
    ASSERT_EQ(view.AddFiles({sup}), 1);
    ASSERT_EQ(view.Tracks()->topLevelItemCount(), 3);
    const QString span = view.Tracks()->topLevelItem(2)->text(3);
    EXPECT_FALSE(span.isEmpty());
    EXPECT_NE(span, "0:00:00.000");
    view.SetStory(nullptr);
    EXPECT_EQ(view.Files()->topLevelItemCount(), 0);
    EXPECT_EQ(view.Tracks()->topLevelItemCount(), 0);
}

}  // namespace
}  // namespace vx::ui
