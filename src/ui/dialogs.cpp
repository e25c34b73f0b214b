#include "ui/dialogs.h"

#include <QColorDialog>
#include <QDialogButtonBox>
#include <QDir>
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

CBdmvFolderDialog::CBdmvFolderDialog(QWidget* parent, const QString& start)
    : QFileDialog(parent, "Open source BDMV folder") {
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

void CQtDialogs::Message(QWidget* parent, const QString& text) {
    QMessageBox::information(parent, "Vexilla", text);
}

std::optional<QColor> CQtDialogs::PickColor(QWidget* parent, const QColor& initial) {
    const QColor chosen = QColorDialog::getColor(initial, parent, "BG color");
    if (!chosen.isValid())
        return std::nullopt;
    return chosen;
}

}  // namespace vx::ui
