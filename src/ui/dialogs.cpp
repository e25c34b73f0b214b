#include "ui/dialogs.h"

#include <QColorDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

namespace vx::ui {

bool IsBdmvFolder(const QString& path) {
    QString cleaned = QDir::cleanPath(path);
    return QDir(cleaned).dirName().compare("BDMV", Qt::CaseInsensitive) == 0;
}

namespace {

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
    setOption(QFileDialog::DontUseNativeDialog, true);
    setOption(QFileDialog::ShowDirsOnly, true);
    setFileMode(QFileDialog::Directory);
    setAcceptMode(QFileDialog::AcceptOpen);
    if (!start.isEmpty()) {
        QDir startDir(start);
        if (startDir.cdUp())
            setDirectory(startDir);
        selectFile(QDir::cleanPath(start));
    }
    // The dialog re-enables its button itself whenever the typed name changes; ours decides last.
    connect(this, &QFileDialog::currentChanged, this, &CBdmvFolderDialog::UpdateAccept);
    connect(this, &QFileDialog::directoryEntered, this, &CBdmvFolderDialog::UpdateAccept);
    for (auto* edit : findChildren<QLineEdit*>())
        connect(edit, &QLineEdit::textChanged, this, [this] {
            const QStringList chosen = selectedFiles();
            UpdateAccept(chosen.isEmpty() ? directory().absolutePath() : chosen.first());
        });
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

void CBdmvFolderDialog::accept() {
    const QStringList chosen = selectedFiles();
    if (chosen.isEmpty() || !IsBdmvFolder(chosen.first()))
        return;
    const QFileInfo folder(chosen.first());
    if (forBuild_ && !folder.exists()) {
        // Qt's dialog refuses a folder that does not exist; a new destination is made by the
        // build in a folder that does.
        if (folder.dir().exists())
            QDialog::accept();
        return;
    }
    QFileDialog::accept();
}

std::optional<QString> CQtDialogs::PickBdmvFolder(QWidget* parent, const QString& start) {
    CBdmvFolderDialog dialog(parent, start);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().first();
}

QStringList CQtDialogs::OpenFiles(QWidget* parent, const QString& filters) {
    return QFileDialog::getOpenFileNames(parent, {}, {}, filters);
}

void CQtDialogs::Message(QWidget* parent, const QString& text, Icon icon) {
    switch (icon) {
        case Icon::information:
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
    CBdmvFolderDialog dialog(parent, start, true);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().first();
}

std::optional<QString> CQtDialogs::OpenProjectFile(QWidget* parent, const QString& start) {
    const QString chosen =
        QFileDialog::getOpenFileName(parent, "Open Project", start, kProjectFilter);
    if (chosen.isEmpty())
        return std::nullopt;
    return chosen;
}

std::optional<QString> CQtDialogs::SaveProjectFileAs(QWidget* parent, const QString& start) {
    QFileDialog dialog(parent, "Save Project As", start, kProjectFilter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix("json");
    if (!start.isEmpty())
        dialog.selectFile(start);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().first();
}

CDialogs::Answer CQtDialogs::AskSaveChanges(QWidget* parent, const QString& name) {
    const auto button = QMessageBox::warning(
        parent, "Vexilla", QString("The project \"%1\" has unsaved changes.").arg(name),
        QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Save);
    if (button == QMessageBox::Save)
        return Answer::save;
    return button == QMessageBox::Discard ? Answer::discard : Answer::cancel;
}

std::optional<QColor> CQtDialogs::PickColor(QWidget* parent, const QColor& initial) {
    const QColor chosen = QColorDialog::getColor(initial, parent, "BG color");
    if (!chosen.isValid())
        return std::nullopt;
    return chosen;
}

bool CQtDialogs::Confirm(QWidget* parent, const QString& question) {
    return QMessageBox::question(parent, "Vexilla", question, QMessageBox::Yes | QMessageBox::No) ==
           QMessageBox::Yes;
}

}  // namespace vx::ui
