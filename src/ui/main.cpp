// vexilla-gui: the desktop application.

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>

#include "ui/app.h"
#include "ui/dialogs.h"
#include "ui/main_frame.h"

namespace {

// A BDMV folder given directly, or the folder that holds one.
QString BdmvFolderOf(const QString& path) {
    const QFileInfo info(path);
    if (vx::ui::IsBdmvFolder(info.absoluteFilePath()))
        return info.absoluteFilePath();
    const QDir dir(info.absoluteFilePath());
    for (const QString& entry : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        if (vx::ui::IsBdmvFolder(entry))
            return dir.filePath(entry);
    return info.absoluteFilePath();
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName("vexilla-gui");
    QApplication::setApplicationDisplayName("Vexilla");
    QApplication::setOrganizationName("Corvane");
    QApplication::setApplicationVersion(VEXILLA_VERSION);

    QCommandLineParser parser;
    parser.setApplicationDescription("Vexilla: authoring the navigation layer of Blu-ray discs");
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(
        "PATH",
        "A project file (.json), a BDMV folder (or the folder holding one) or a disc image (.iso) "
        "to open",
        "[PATH]");
    parser.process(application);

    vx::ui::CVexillaApp app;
    app.LoadSettings();
    vx::ui::CQtDialogs dialogs;
    vx::ui::CMainFrame frame(app, dialogs);
    frame.show();
    const QStringList paths = parser.positionalArguments();
    if (!paths.isEmpty()) {
        const QFileInfo path(paths.first());
        if (path.isFile() && path.suffix().compare("iso", Qt::CaseInsensitive) == 0)
            frame.OpenFolder(path.absoluteFilePath());
        else if (path.isFile())
            frame.OpenProjectPath(path.absoluteFilePath());
        else
            frame.OpenFolder(BdmvFolderOf(paths.first()));
    }
    return QApplication::exec();
}
