#pragma once
// "New Disc from Videos...": the video files a new source disc is made of, in the order of its
// titles, and the folder it goes to. Files come from Add... or are dropped on the list; Up and
// Down order them, Remove takes them out. Under the list, what becomes of each track of the
// file selected: kept, converted (and why), or why the file cannot go on a disc. OK is enabled
// once there is a file and a destination.

#include <QDialog>
#include <QHash>
#include <QStringList>

class QDialogButtonBox;
class QLineEdit;
class QListWidget;
class QTreeWidget;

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
    // The tracks of the file selected, each with what becomes of it.
    QTreeWidget* Tracks() const { return tracks_; }
    // "video: H.264 1920x1080 23.976: kept", "audio: aac (eng): converted to AC-3 256 kbit/s"
    // for a file (looked into once), or why it cannot go on a disc.
    QStringList TrackPlan(const QString& file);
    bool AcceptEnabled() const;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void Move(int step);
    void UpdateButtons();
    void ShowTracks();

    CDialogs& dialogs_;
    QListWidget* list_;
    QLineEdit* destination_;
    QTreeWidget* tracks_;
    QHash<QString, QStringList> plans_;
    QDialogButtonBox* buttons_;
};

}  // namespace vx::ui
