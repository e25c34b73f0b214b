/*
 * Builds the New Menu from Template dialog: a template list, a folder field and a fixed-size
 * preview label. The dialog keeps the titles it was given and redraws the preview from them
 * whenever the chosen template changes, through DrawMenuPreview and ShowMenuPreview. The OK button
 * is re-checked against the trimmed folder text on each edit.
 */
#include "ui/menu_template_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "project/menu_make.h"
#include "psd/psd_writer.h"
#include "templates/menu_template.h"
#include "ui/page_view.h"

namespace vx::ui {

// Returns a null image when the name is empty, no template file is found, or loading fails; the
// load error text is dropped. Each title becomes an entry numbered by its position from 1, so
// three titles get playlists 1, 2 and 3. The entries are drawn at 1920x1080 and the layers are
// flattened into one image.
QImage DrawMenuPreview(const QString& templateName, const QStringList& titles) {
    SMenuTemplate look;
    std::string error;
    const std::string path = FindTemplate(templateName.toStdString());
    if (templateName.isEmpty() || path.empty() || !LoadMenuTemplate(path, look, error))
        return {};
    std::vector<SMenuEntry> entries;
    for (const QString& title : titles) {
        SMenuEntry entry;
        entry.Name = title.toStdString();
        entry.Playlist = int(entries.size()) + 1;
        entries.push_back(std::move(entry));
    }
    CTextRenderer text;
    return ToQImage(ComposeLayers(DrawMenu(look, text, "Titles", entries, 1920, 1080)));
}

// Falls back to the first template when none is named grid. With no templates installed the list
// is empty, Template() returns an empty string, and the preview comes out null.
QComboBox* NewTemplateList(QWidget* parent) {
    auto* list = new QComboBox(parent);
    list->setObjectName("template");
    for (const std::string& name : TemplateNames()) list->addItem(QString::fromStdString(name));
    if (const int grid = list->findText("grid"); grid >= 0)
        list->setCurrentIndex(grid);
    return list;
}

// Scales to the label's current size, keeping the aspect ratio, so a 1920x1080 drawing fills the
// 480x270 label exactly.
void ShowMenuPreview(QLabel& label, const QImage& preview) {
    label.setPixmap(preview.isNull()
                        ? QPixmap()
                        : QPixmap::fromImage(preview.scaled(label.size(), Qt::KeepAspectRatio,
                                                            Qt::SmoothTransformation)));
}

CMenuTemplateDialog::CMenuTemplateDialog(QWidget* parent, const QStringList& titles,
                                         const QString& folder)
    : QDialog(parent), titles_(titles) {
    setWindowTitle("New Menu from Template");
    templates_ = NewTemplateList(this);
    folder_ = new QLineEdit(folder, this);
    folder_->setObjectName("folder");
    previewLabel_ = new QLabel(this);
    previewLabel_->setFixedSize(480, 270);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Redraws the preview on each later template change. The choice NewTemplateList made was set
    // before this connection, so the constructor's closing UpdatePreview draws the first preview.
    connect(templates_, &QComboBox::currentIndexChanged, this, [this] { UpdatePreview(); });
    // OK is disabled whenever an edit leaves the folder text empty after trimming, and enabled
    // again once it is not.
    connect(folder_, &QLineEdit::textChanged, this, [this, buttons] {
        buttons->button(QDialogButtonBox::Ok)->setEnabled(!Folder().isEmpty());
    });
    auto* form = new QFormLayout;
    form->addRow("Template:", templates_);
    form->addRow("PSDs and project file in:", folder_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(previewLabel_, 0, Qt::AlignHCenter);
    layout->addWidget(buttons);
    UpdatePreview();
}

QString CMenuTemplateDialog::Template() const {
    return templates_->currentText();
}

QString CMenuTemplateDialog::Folder() const {
    // Trimmed, so a folder of only spaces counts as empty.
    return folder_->text().trimmed();
}

void CMenuTemplateDialog::UpdatePreview() {
    // The full-size image is kept for Preview(); the label only gets a scaled copy.
    preview_ = DrawMenuPreview(Template(), titles_);
    ShowMenuPreview(*previewLabel_, preview_);
}

}  // namespace vx::ui
