/*
 * Implements the real modal dialogs behind CDialogs and a folder picker limited to BDMV folders.
 * CBdmvFolderDialog re-evaluates its accept button on each selection, folder change and keystroke,
 * and accept() checks the chosen path again, since Chosen() reads the typed name rather than Qt's
 * selection. The file dialogs start in a per-kind last folder kept under "Folders/<kind>" in
 * QSettings and write the chosen folder back, the kind being a fixed name or, for OpenFiles, the
 * first filter's label. Cancelling yields std::nullopt or an empty list.
 */
#include "ui/dialogs.h"

#include <QColorDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>

#include "ui/menu_template_dialog.h"
#include "ui/new_disc_dialog.h"
#include "ui/settings.h"

namespace vx::ui {

bool IsBdmvFolder(const QString& path) {
    // cleanPath drops a trailing slash and resolves "..", so "/discs/Movie/bdmv/" ends in "bdmv"
    // and matches, while "/discs/BDMV/.." becomes "/discs" and does not.
    QString cleaned = QDir::cleanPath(path);
    return QDir(cleaned).dirName().compare("BDMV", Qt::CaseInsensitive) == 0;
}

namespace {

// Returns null when the dialog has no button box; UpdateAccept then does nothing and AcceptEnabled
// reports false.
QPushButton* AcceptButton(const QFileDialog& dialog) {
    auto* box = dialog.findChild<QDialogButtonBox*>();
    if (box == nullptr)
        return nullptr;
    QPushButton* open = box->button(QDialogButtonBox::Open);
    return open ? open : box->button(QDialogButtonBox::Ok);
}

}  // namespace

CBdmvFolderDialog::CBdmvFolderDialog(QWidget* parent, const QString& start, bool forBuild)
    : QFileDialog(parent, forBuild ? "Build into BDMV folder" : "Open source BDMV folder"),
      forBuild_(forBuild) {
    // The non-native dialog is needed so findChild can reach the button box and the name edit.
    setOption(QFileDialog::DontUseNativeDialog, true);
    setOption(QFileDialog::ShowDirsOnly, true);
    setFileMode(QFileDialog::Directory);
    setAcceptMode(QFileDialog::AcceptOpen);
    // Example: start "/discs/Movie/BDMV" shows "/discs/Movie" with BDMV selected; when cdUp fails
    // the shown folder is left as it is.
    if (!start.isEmpty()) {
        QDir startDir(start);
        if (startDir.cdUp())
            setDirectory(startDir);
        selectFile(QDir::cleanPath(start));
    }
    // The dialog re-enables its button itself whenever the typed name changes; ours decides last.
    connect(this, &QFileDialog::currentChanged, this, &CBdmvFolderDialog::UpdateAccept);
    connect(this, &QFileDialog::directoryEntered, this, &CBdmvFolderDialog::UpdateAccept);
    // The handler ignores the signal's text and calls Chosen(), so relative and "~/" names are
    // resolved against the shown folder.
    for (auto* edit : findChildren<QLineEdit*>())
        connect(edit, &QLineEdit::textChanged, this, [this] { UpdateAccept(Chosen()); });
    // Sets the button's first state before any signal arrives.
    UpdateAccept(start.isEmpty() ? directory().absolutePath() : start);
}

void CBdmvFolderDialog::UpdateAccept(const QString& folder) {
    if (QPushButton* button = AcceptButton(*this))
        button->setEnabled(IsBdmvFolder(folder));
}

bool CBdmvFolderDialog::AcceptEnabled() const {
    const QPushButton* button = AcceptButton(*this);
    return button != nullptr && button->isEnabled();
}

QString CBdmvFolderDialog::Chosen() const {
    // Qt's dialog takes a typed path that does not exist for a file name in the shown folder;
    // the name box is read as it stands.
    if (const auto* edit = findChild<QLineEdit*>("fileNameEdit")) {
        const QString typed = edit->text().trimmed();
        // A name holding a quote is not read as a path; the view's selection decides instead.
        if (!typed.isEmpty() && !typed.contains('"')) {
            // Only a leading "~/" is expanded; absoluteFilePath keeps absolute paths and resolves
            // relative ones, so "BDMV" typed in "/discs/Movie" gives "/discs/Movie/BDMV".
            const QString expanded =
                typed.startsWith("~/") ? QDir::homePath() + typed.mid(1) : typed;
            return QDir::cleanPath(directory().absoluteFilePath(expanded));
        }
    }
    const QStringList chosen = selectedFiles();
    // With nothing selected the shown folder itself is the choice.
    return chosen.isEmpty() ? directory().absolutePath() : QDir::cleanPath(chosen.first());
}

void CBdmvFolderDialog::accept() {
    const QString chosen = Chosen();
    // Returning without QDialog::accept keeps the dialog open with the chosen path unchanged.
    if (!IsBdmvFolder(chosen))
        return;
    const QFileInfo folder(chosen);
    // An existing file named BDMV is refused.
    if (folder.exists() && !folder.isDir())
        return;
    if (!folder.exists()) {
        // A source must already exist; only a build may name a new folder.
        if (!forBuild_)
            return;
        // A new destination: the build makes it and the folders above it, below the nearest
        // one that exists.
        QFileInfo parent(folder.absolutePath());
        // Walks up to the nearest existing ancestor, with the root checks ending the loop:
        // "/mnt/new/disc/BDMV" with only "/mnt" present tries "/mnt/new/disc", "/mnt/new", then
        // "/mnt".
        while (!parent.exists() && !parent.isRoot() && parent.absoluteFilePath() != "/")
            parent = QFileInfo(parent.absolutePath());
        // That ancestor must be a folder, not a file.
        if (!parent.isDir())
            return;
    }
    QDialog::accept();
}

QString LastFolder(const QString& kind) {
    const QString folder =
        QSettings(kSettingsOrganization, kSettingsApplication).value("Folders/" + kind).toString();
    // A remembered folder that no longer exists gives an empty string.
    return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QString();
}

void RememberFolder(const QString& kind, const QString& chosen) {
    if (chosen.isEmpty())
        return;
    const QFileInfo info(chosen);
    // A chosen file, or a path that does not exist, remembers its parent folder.
    const QString folder = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
    QSettings(kSettingsOrganization, kSettingsApplication).setValue("Folders/" + kind, folder);
}

QString StartFolder(const QString& kind, const QString& start) {
    return start.isEmpty() ? LastFolder(kind) : start;
}

QString FilterKind(const QString& filters) {
    // Example: "Psd file (*.psd);;All files (*)" gives "Psd file"; a first filter without '(' is
    // taken whole, trimmed.
    const QString first = filters.section(";;", 0, 0);
    return first.section('(', 0, 0).trimmed();
}

std::optional<QString> CQtDialogs::PickBdmvFolder(QWidget* parent, const QString& start) {
    CBdmvFolderDialog dialog(parent, StartFolder("Source", start));
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    // Chosen() is read after exec while the dialog still exists, the same path that accept()
    // checked.
    RememberFolder("Source", dialog.Chosen());
    return dialog.Chosen();
}

QStringList CQtDialogs::OpenFiles(QWidget* parent, const QString& filters) {
    const QString kind = FilterKind(filters);
    const QStringList files = QFileDialog::getOpenFileNames(parent, {}, LastFolder(kind), filters);
    // Only the first chosen file's folder is remembered.
    if (!files.isEmpty())
        RememberFolder(kind, files.front());
    return files;
}

void CQtDialogs::Message(QWidget* parent, const QString& text, Icon icon) {
    switch (icon) {
        case Icon::information:
            // The button pressed is ignored; each message just waits to be closed.
            QMessageBox::information(parent, "Vexilla", text);
            break;
        case Icon::warning:
            QMessageBox::warning(parent, "Vexilla", text);
            break;
        case Icon::critical:
            QMessageBox::critical(parent, "Vexilla", text);
            break;
    }
}

std::optional<QString> CQtDialogs::PickBuildFolder(QWidget* parent, const QString& start) {
    CBdmvFolderDialog dialog(parent, StartFolder("Build", start), true);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    // The folder that holds the BDMV folder: a new one does not exist yet.
    RememberFolder("Build", QFileInfo(dialog.Chosen()).absolutePath());
    return dialog.Chosen();
}

std::optional<QString> CQtDialogs::OpenProjectFile(QWidget* parent, const QString& start) {
    const QString chosen = QFileDialog::getOpenFileName(
        parent, "Open Project", StartFolder("Project", start), kProjectFilter);
    if (chosen.isEmpty())
        return std::nullopt;
    RememberFolder("Project", chosen);
    return chosen;
}

std::optional<QString> CQtDialogs::SaveProjectFileAs(QWidget* parent, const QString& start) {
    // start is used as given; the remembered "Project" folder is written below but not read here.
    QFileDialog dialog(parent, "Save Project As", start, kProjectFilter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // A name typed without a suffix gets ".json".
    dialog.setDefaultSuffix("json");
    if (!start.isEmpty())
        dialog.selectFile(start);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    RememberFolder("Project", dialog.selectedFiles().first());
    return dialog.selectedFiles().first();
}

std::optional<QString> CQtDialogs::OpenImageFile(QWidget* parent) {
    const QString chosen =
        QFileDialog::getOpenFileName(parent, "Open Image", LastFolder("Disc image"), kImageFilter);
    if (chosen.isEmpty())
        return std::nullopt;
    RememberFolder("Disc image", chosen);
    return chosen;
}

std::optional<QString> CQtDialogs::SaveImageFileAs(QWidget* parent, const QString& start) {
    // The start folder is always the remembered "Disc image" one; start only preselects a file
    // name.
    QFileDialog dialog(parent, "Build to Image", StartFolder("Disc image", {}), kImageFilter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix("iso");
    if (!start.isEmpty())
        dialog.selectFile(start);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    RememberFolder("Disc image", dialog.selectedFiles().first());
    return dialog.selectedFiles().first();
}

CDialogs::Answer CQtDialogs::AskSaveChanges(QWidget* parent, const QString& name) {
    // Save is the default button; any button other than Save or Discard counts as cancel.
    const auto button = QMessageBox::warning(
        parent, "Vexilla", QString("The project \"%1\" has unsaved changes.").arg(name),
        QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Save);
    if (button == QMessageBox::Save)
        return Answer::save;
    return button == QMessageBox::Discard ? Answer::discard : Answer::cancel;
}

std::optional<QColor> CQtDialogs::PickColor(QWidget* parent, const QColor& initial) {
    const QColor chosen = QColorDialog::getColor(initial, parent, "BG color");
    // An invalid colour means the user cancelled.
    if (!chosen.isValid())
        return std::nullopt;
    return chosen;
}

std::optional<CDialogs::SNewDisc> CQtDialogs::AskNewDisc(QWidget* parent, const SNewDisc& start) {
    CNewDiscDialog dialog(parent, *this);
    // The dialog is refilled from start, so after a failed attempt the earlier choices are shown
    // again.
    dialog.AddVideos(start.Videos);
    dialog.DestinationEdit()->setText(start.Destination);
    dialog.SetMenuTemplate(start.MenuTemplate);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return SNewDisc{dialog.Videos(), dialog.Destination(), dialog.MenuTemplate()};
}

std::optional<CDialogs::SMenuFromTemplate> CQtDialogs::AskMenuTemplate(QWidget* parent,
                                                                       const QStringList& titles,
                                                                       const QString& folder) {
    CMenuTemplateDialog dialog(parent, titles, folder);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return SMenuFromTemplate{dialog.Template(), dialog.Folder()};
}

std::optional<QString> CQtDialogs::FindMovedFile(QWidget* parent, const QString& missing) {
    const QFileInfo old(missing);
    // The first filter lists only files with the missing file's exact name, e.g. "movie.m2ts
    // (movie.m2ts);;All files (*)"; LastFolder("Moved file") is read but not written here.
    const QString file = QFileDialog::getOpenFileName(
        parent, QString("Where is %1 now?").arg(old.fileName()), LastFolder("Moved file"),
        QString("%1 (%1);;All files (*)").arg(old.fileName()));
    if (file.isEmpty())
        return std::nullopt;
    return file;
}

bool CQtDialogs::Confirm(QWidget* parent, const QString& question) {
    // Any result but Yes, closing the box included, counts as no.
    return QMessageBox::question(parent, "Vexilla", question, QMessageBox::Yes | QMessageBox::No) ==
           QMessageBox::Yes;
}

}  // namespace vx::ui
