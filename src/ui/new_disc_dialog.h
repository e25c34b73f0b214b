#pragma once
// "New Disc from Videos...": the video files a new source disc is made of, in the order of its
// titles, and the folder it goes to. Files come from Add... or are dropped on the list; Up and
// Down order them, Remove takes them out. OK is enabled once there is a file and a destination.

#include <QDialog>
#include <QStringList>

class QDialogButtonBox;
class QLineEdit;
class QListWidget;

namespace vx::ui {

class CDialogs;

class CNewDiscDialog : public QDialog {
public:
    // The patterns of the files offered by Add...: the containers a new disc converts (stream
    // files without clip information among them).
    static QString VideoFilter();

    // Files and folders come through dialogs (Add..., Browse...).
    CNewDiscDialog(QWidget* parent, CDialogs& dialogs);

    QStringList Videos() const;
    QString Destination() const;
    void AddVideos(const QStringList& files);
    QListWidget* List() const { return list_; }
    QLineEdit* DestinationEdit() const { return destination_; }
    bool AcceptEnabled() const;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void Move(int step);
    void UpdateButtons();

    CDialogs& dialogs_;
    QListWidget* list_;
    QLineEdit* destination_;
    QDialogButtonBox* buttons_;
};

}  // namespace vx::ui
