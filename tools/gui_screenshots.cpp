// Takes the screenshots of docs/screenshots with the desktop application's own widgets: the
// main window with the fixture disc open, the project tree and the property grid on a button of
// a loaded menu with the Type and Parameter lists open, a menu page at two zoom levels with a
// button selected and the buttons' routes drawn, the validation pane, the episode view with
// tracks and their durations, the progress window while an AC-3 file added to the episode is
// analysed and while the example project is built, and the preview window playing the built
// disc: its top menu over its video, then what a button of it plays, with the seek bar.
//
// Run in a real X server with a window manager (tools/desktop_screenshots.sh starts Xvfb and
// openbox), the pictures are taken from the screen, with the window manager's frames and the
// lists that open as windows of their own, as a user sees them; on Qt's offscreen platform
// (the default without a display) they are the widgets' own drawings.
// Usage: vexilla-gui-screenshots REPOSITORY OUTPUT_FOLDER VEXILLA_EXECUTABLE

#include <libbluray/keys.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QStandardItem>
#include <QTemporaryDir>
#include <QThread>
#include <QTreeView>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>

#include "../tests/demo_inputs.h"
#include "graphics/ig_model.h"
#include "project/project_file.h"
#include "project/safe_files.h"
#include "ui/app.h"
#include "ui/dialogs.h"
#include "ui/file_view.h"
#include "ui/main_frame.h"
#include "ui/mpls_view.h"
#include "ui/page_view.h"
#include "ui/preview_wnd.h"
#include "ui/progress_wnd.h"
#include "ui/properties_wnd.h"
#include "ui/track_view.h"

namespace {

// No window waits for a person: the files and the build folder are given in advance, every
// other question is answered "cancel", messages go to stderr.
class CQuietDialogs : public vx::ui::CDialogs {
public:
    std::deque<QStringList> Files;
    QString BuildFolder;

    std::optional<QString> PickBdmvFolder(QWidget*, const QString&) override { return {}; }
    QStringList OpenFiles(QWidget*, const QString&) override {
        if (Files.empty())
            return {};
        QStringList files = Files.front();
        Files.pop_front();
        return files;
    }
    void Message(QWidget*, const QString& text, Icon) override {
        std::fprintf(stderr, "%s\n", qPrintable(text));
    }
    bool Confirm(QWidget*, const QString&) override { return true; }
    std::optional<SNewDisc> AskNewDisc(QWidget*, const SNewDisc&) override { return {}; }
    std::optional<QString> FindMovedFile(QWidget*, const QString&) override { return {}; }
    std::optional<QColor> PickColor(QWidget*, const QColor&) override { return {}; }
    std::optional<QString> PickBuildFolder(QWidget*, const QString&) override {
        return BuildFolder;
    }
    std::optional<QString> OpenProjectFile(QWidget*, const QString&) override { return {}; }
    std::optional<QString> SaveProjectFileAs(QWidget*, const QString&) override { return {}; }
    std::optional<QString> OpenImageFile(QWidget*) override { return {}; }
    std::optional<QString> SaveImageFileAs(QWidget*, const QString&) override { return {}; }
    Answer AskSaveChanges(QWidget*, const QString&) override { return Answer::discard; }
};

bool OnScreen() {
    return QGuiApplication::platformName() == "xcb";
}

// Lets the application and the window manager draw what changed.
void Settle() {
    QElapsedTimer timer;
    timer.start();
    do {
        QApplication::processEvents();
        QThread::msleep(20);
    } while (timer.elapsed() < (OnScreen() ? 600 : 0));
}

// The window as the screen shows it (its frame from the window manager included), or the
// widget's own drawing off screen.
QPixmap Picture(QWidget& widget) {
    Settle();
    if (!OnScreen())
        return widget.grab();
    const QRect frame = widget.window()->frameGeometry();
    return widget.screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
}

bool Save(QWidget& widget, const QString& path) {
    const bool saved = Picture(widget).save(path);
    std::fprintf(stderr, "%s %s\n", saved ? "wrote" : "could not write", qPrintable(path));
    return saved;
}

// The main window with a list open over it (a combo box's pop-up is a window of its own, which
// the screen shows; off screen it is drawn in).
bool SaveWithPopup(QWidget& frame, QComboBox& box, const QString& path) {
    box.showPopup();
    if (OnScreen()) {
        const bool saved = Save(frame, path);
        box.hidePopup();
        return saved;
    }
    QApplication::processEvents();
    QPixmap picture = frame.grab();
    QWidget* popup = box.view()->window();
    if (popup != nullptr && popup->isVisible()) {
        QPainter painter(&picture);
        painter.drawPixmap(popup->mapToGlobal(QPoint()) - frame.mapToGlobal(QPoint()),
                           popup->grab());
    }
    box.hidePopup();
    const bool saved = picture.save(path);
    std::fprintf(stderr, "%s %s\n", saved ? "wrote" : "could not write", qPrintable(path));
    return saved;
}

// Opens the grid's editor of a property (making it current does, as a click does): a combo box
// for a list. The editor before it closes.
QComboBox* OpenEditor(vx::ui::CPropertiesWnd& grid, const QString& property) {
    QStandardItem* value = grid.Value(property);
    if (value == nullptr)
        return nullptr;
    grid.View()->setCurrentIndex(value->index());
    QApplication::processEvents();
    return qobject_cast<QComboBox*>(grid.View()->indexWidget(value->index()));
}

// Makes the example project's folder as its file names it: the two-track source disc made by
// tools/make_two_track_disc.sh, and the inputs.
bool MakeExampleFolder(const QString& fixtures, const QString& repository, const QString& vexilla,
                       const QString& to) {
    bool ok = QDir().mkpath(to + "/inputs");
    for (const auto& [from, name] : vx::test::kDemoInputs)
        ok = ok && QFile::copy(fixtures + "/" + from, to + "/inputs/" + name);
    const QString command = QString("'%1/tools/make_two_track_disc.sh' '%2' '%3/disc' >/dev/null")
                                .arg(repository, vexilla, to);
    ok = ok && std::system(qPrintable(command)) == 0;
    return ok && QFile::copy(repository + "/docs/examples/demo-project.json", to + "/project.json");
}

struct SGrabContext {
    vx::ui::CMainFrame* frame;
    vx::ProgressCallback inner;
    QString path;
    bool taken = false;
};

// Passes every report on to the progress window and photographs it once it passed 40 %.
bool GrabbingCallback(void* context, const vx::ProgressRecord& record) {
    auto& grab = *static_cast<SGrabContext*>(context);
    const bool goOn = grab.inner.Report(record);
    if (!grab.taken && record.status == vx::ProgressRecord::percent && record.percentDone >= 40 &&
        record.percentDone < 100 && grab.frame->Progress() != nullptr) {
        grab.taken = Save(*grab.frame->Progress(), grab.path);
    }
    return goOn;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(
            stderr, "usage: vexilla-gui-screenshots REPOSITORY OUTPUT_FOLDER VEXILLA_EXECUTABLE\n");
        return 2;
    }
    QTemporaryDir config;
    setenv("XDG_CONFIG_HOME", qPrintable(config.path()), 1);
    if (getenv("QT_QPA_PLATFORM") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    const QString repository = QString::fromLocal8Bit(argv[1]);
    const QString out = QString::fromLocal8Bit(argv[2]);
    const QString vexilla = QString::fromLocal8Bit(argv[3]);
    QDir().mkpath(out);
    const QString fixtures = repository + "/tests/fixtures";

    vx::ui::CVexillaApp app;
    app.LoadSettings();
    CQuietDialogs dialogs;
    vx::ui::CMainFrame frame(app, dialogs);
    frame.resize(1400, 860);
    frame.show();
    frame.resizeDocks({frame.ProjectPane()}, {340}, Qt::Horizontal);
    frame.PropertiesWnd()->View()->setColumnWidth(0, 130);
    frame.OpenFolder(fixtures + "/disc-avc1080p24-ac3/BDMV");
    vx::CVxObject* project = app.Project();
    if (project == nullptr)
        return 1;
    bool ok = true;
    frame.Tabs()->setCurrentWidget(frame.MplsView());
    ok &= Save(frame, out + "/main-window-playlists.png");

    // The top menu loaded through the tree's Load PSD command; a Page button in the grid, with
    // the Type list open, then the Parameter list (the menu's pages).
    dialogs.Files.push_back({fixtures + "/psd/menus/top-menu-1080.psd"});
    frame.FileView()->Select(project->TopMenu.get());
    frame.FileView()->OnLoadPsd();
    vx::CDisplaySet* set = project->TopMenu->OnlyDisplaySet();
    if (set == nullptr)
        return 1;
    vx::CPage* page = set->GetAt(0);
    vx::CBdButton* pageButton = page->FindButton(3);
    if (pageButton == nullptr)
        return 1;
    frame.FileView()->Select(pageButton);
    frame.FileView()->expandAll();
    ok &= Save(frame, out + "/tree-and-properties.png");
    // The validation pane: what the build would stop at and the traps of the menu just loaded.
    frame.ReviewNow();
    ok &= Save(frame, out + "/validation-pane.png");
    for (const char* property : {"Type", "Parameter"}) {
        QComboBox* box = OpenEditor(*frame.PropertiesWnd(), property);
        if (box == nullptr)
            return 1;
        ok &= SaveWithPopup(
            frame, *box, out + QString("/property-%1-list.png").arg(QString(property).toLower()));
    }

    // The page at two zoom levels, its second button selected.
    const auto& video = project->TopMenu->VideoDescriptor;
    frame.ShowPage(page, QSize(video.Width, video.Height));
    vx::ui::CPageView& view = *frame.PageView();
    for (int zoom : {2, 3}) {
        frame.ZoomBox()->setCurrentIndex(zoom);
        QApplication::processEvents();
        vx::CBdButton* button = page->GetAt(0)->GetAt(page->GetAt(0)->GetCount() > 1 ? 1 : 0);
        const vx::SRect r = button->Rect();
        const QRect picture = view.PictureRect();
        const QPoint centre(picture.x() + int((r.Left + r.Right) / 2 * view.Zoom()),
                            picture.y() + int((r.Top + r.Bottom) / 2 * view.Zoom()));
        view.Click(centre, Qt::NoModifier);
        ok &= Save(frame, out + QString("/page-view-zoom%1.png").arg(zoom == 2 ? "50" : "25"));
    }

    // An episode with a stream file and a long AC-3 file (the fixture's frames 220 times over,
    // 21 MB: the analysis reports every 5 MiB), photographed in the progress window on its way.
    QTemporaryDir work;
    QFile::copy(fixtures + "/mux/avc_ac3_pg.m2ts", work.path() + "/episode.m2ts");
    QFile ac3(fixtures + "/es/a_stereo192.ac3");
    QFile longAc3(work.path() + "/commentary_deu.ac3");
    if (!ac3.open(QIODevice::ReadOnly) || !longAc3.open(QIODevice::WriteOnly))
        return 1;
    const QByteArray frames = ac3.readAll();
    for (int i = 0; i < 220; ++i) longAc3.write(frames);
    longAc3.close();

    SGrabContext grab{&frame, {}, out + "/progress-window.png"};
    frame.EpisodeView()->RunLongWork =
        [&](const QString& caption, const std::function<void(const vx::ProgressCallback&)>& job) {
            return frame.RunLongWork(caption, [&](const vx::ProgressCallback& progress) {
                grab.inner = progress;
                job(vx::ProgressCallback{&GrabbingCallback, &grab});
            });
        };
    vx::CTitleStoryObject* episode = project->NewEpisode();
    frame.ShowStory(episode);
    frame.EpisodeView()->AddFiles(
        {work.path() + "/episode.m2ts", work.path() + "/commentary_deu.ac3"});
    ok &= Save(frame, out + "/episode-view.png");
    ok &= grab.taken;

    // The example project built into a new folder with the progress window photographed on its
    // way (its commentary made 70 MB long, so that multiplexing the episode passes several
    // progress reports, one every 24 MiB); then built again by the Build command, and its top
    // menu in the preview window.
    const QString example = work.path() + "/example";
    if (!MakeExampleFolder(fixtures, repository, vexilla, example))
        return 1;
    QFile commentary(example + "/inputs/commentary_deu.ac3");
    if (!commentary.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 1;
    for (int i = 0; i < 720; ++i) commentary.write(frames);
    commentary.close();
    if (!frame.OpenProjectPath(example + "/project.json"))
        return 1;
    project = app.Project();
    SGrabContext building{&frame, {}, out + "/progress-build.png"};
    frame.RunLongWork("Build", [&](const vx::ProgressCallback& progress) {
        building.inner = progress;
        const std::string dest = (example + "/first/BDMV").toStdString();
        if (vx::CopyDiscFolder(project->BdmvPath, dest, progress))
            project->Build(dest, vx::ProgressCallback{&GrabbingCallback, &building});
    });
    ok &= building.taken;
    dialogs.BuildFolder = example + "/built/BDMV";
    frame.OnBuild();
    vx::ui::CPreviewWnd* preview = frame.OnPreview();
    if (preview == nullptr || !preview->Playing())
        return 1;
    preview->resize(1100, 600);
    // The preview plays in real time: the logo, then the top menu over its background.
    auto playFor = [](int ms, const std::function<bool()>& until = {}) {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ms && !(until && until()))
            QApplication::processEvents(QEventLoop::AllEvents, 20);
    };
    playFor(20000, [&] { return preview->MenuShown(); });
    preview->Press(BD_VK_DOWN);
    playFor(600);
    ok &= Save(*preview, out + "/preview-window.png");
    // A button activated: what it plays goes on with the seek bar moving under it.
    preview->Press(BD_VK_ENTER);
    playFor(1500);
    ok &= Save(*preview, out + "/preview-playing.png");
    frame.close();
    return ok ? 0 : 1;
}
