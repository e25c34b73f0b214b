#pragma once
// "New Menu from Template...": the template a source disc's menus are drawn from, with a preview
// of the top menu's first page, and the folder the PSDs and their project file go to.

#include <QDialog>
#include <QImage>
#include <QStringList>

class QComboBox;
class QWidget;
class QLabel;
class QLineEdit;

namespace vx::ui {

// The first page of a top menu the template draws for the titles (1920x1080), without their
// pictures; null when no template of that name loads.
QImage DrawMenuPreview(const QString& templateName, const QStringList& titles);
// A list of the templates installed, the grid chosen.
QComboBox* NewTemplateList(QWidget* parent);
// Shows a preview scaled into the label (nothing for a null one).
void ShowMenuPreview(QLabel& label, const QImage& preview);

class CMenuTemplateDialog : public QDialog {
public:
    CMenuTemplateDialog(QWidget* parent, const QStringList& titles, const QString& folder);

    QString Template() const;
    QString Folder() const;
    QComboBox* Templates() const { return templates_; }
    QLineEdit* FolderEdit() const { return folder_; }
    const QImage& Preview() const { return preview_; }

private:
    void UpdatePreview();

    QStringList titles_;
    QComboBox* templates_;
    QLineEdit* folder_;
    QLabel* previewLabel_;
    QImage preview_;
};

}  // namespace vx::ui
