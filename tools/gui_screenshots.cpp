// Takes the screenshots of docs/screenshots with the desktop application's own widgets on Qt's
// offscreen platform: the main window with the fixture disc open, a menu page at two zoom
// levels with a button selected, the episode view with tracks, and the progress window while
// an AC-3 file added to the episode is analysed.
// Usage: vexilla-gui-screenshots REPOSITORY OUTPUT_FOLDER

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>

#include "graphics/ig_model.h"
#include "project/project_file.h"
#include "ui/app.h"
#include "ui/dialogs.h"
#include "ui/main_frame.h"
#include "ui/mpls_view.h"
#include "ui/page_view.h"
#include "ui/progress_wnd.h"
#include "ui/track_view.h"

namespace {

// No window waits for a person: every question is answered "cancel", messages go to stderr.
class CQuietDialogs : public vx::ui::CDialogs {
public:
    std::optional<QString> PickBdmvFolder(QWidget*, const QString&) override { return {}; }
    QStringList OpenFiles(QWidget*, const QString&) override { return {}; }
    void Message(QWidget*, const QString& text) override {
        std::fprintf(stderr, "%s\n", qPrintable(text));
    }
    std::optional<QColor> PickColor(QWidget*, const QColor&) override { return {}; }
    std::optional<QString> PickBuildFolder(QWidget*, const QString&) override { return {}; }
    std::optional<QString> OpenProjectFile(QWidget*, const QString&) override { return {}; }
    std::optional<QString> SaveProjectFileAs(QWidget*, const QString&) override { return {}; }
    Answer AskSaveChanges(QWidget*, const QString&) override { return Answer::discard; }
};

bool Save(QWidget& widget, const QString& path) {
    QApplication::processEvents();
    const bool saved = widget.grab().save(path);
    std::fprintf(stderr, "%s %s\n", saved ? "wrote" : "could not write", qPrintable(path));
    return saved;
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
    if (argc != 3) {
        std::fprintf(stderr, "usage: vexilla-gui-screenshots REPOSITORY OUTPUT_FOLDER\n");
        return 2;
    }
    QTemporaryDir config;
    setenv("XDG_CONFIG_HOME", qPrintable(config.path()), 1);
    if (getenv("QT_QPA_PLATFORM") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    const QString repository = QString::fromLocal8Bit(argv[1]);
    const QString out = QString::fromLocal8Bit(argv[2]);
    QDir().mkpath(out);
    const QString fixtures = repository + "/tests/fixtures";

    vx::ui::CVexillaApp app;
    app.LoadSettings();
    CQuietDialogs dialogs;
    vx::ui::CMainFrame frame(app, dialogs);
    frame.resize(1400, 860);
    frame.show();
    frame.OpenFolder(fixtures + "/disc-avc1080p24-ac3/BDMV");
    vx::CVxObject* project = app.Project();
    if (project == nullptr)
        return 1;
    bool ok = true;
    frame.Tabs()->setCurrentWidget(frame.MplsView());
    ok &= Save(frame, out + "/main-window-playlists.png");

    // A menu page from the PSD fixture, its second button selected.
    if (!vx::ImportMenuPsd(*project->TopMenu,
                           (fixtures + "/psd/menus/top-menu-1080.psd").toStdString()))
        return 1;
    vx::CPage* page = project->TopMenu->GetAt(0)->GetAt(0)->GetAt(0);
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
    frame.close();
    return ok ? 0 : 1;
}
