#pragma once
// "New Disc from Videos...": the video files a new source disc is made of, in the order of its
// titles, and the folder it goes to. Files come from Add... or are dropped on the list; Up and
// Down order them, Remove takes them out. Under the list, what becomes of each track of the
// file selected: kept, converted (and why), or why the file cannot go on a disc; and the size
// of the disc against a BD-25 and a BD-50 (with converted video: the average rate at which it
// fits, as disc new --fit would choose it). "Make menus" draws the disc's menus from the
// template chosen in the list beside it; the preview shows the first page of the top menu with
// the videos' names. OK is enabled once there is a file and a destination.

#include <QDialog>
#include <QHash>
#include <QImage>
#include <QStringList>
#include <map>

#include "media/container.h"

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QLabel;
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
    // "About 1.2 GB: fits a BD-25", "Its converted video fits a BD-25 at up to 16.4 Mbit/s on
    // average (disc new --fit bd25)"; empty while a file cannot go on a disc.
    QLabel* Estimate() const { return estimate_; }
    // "video: H.264 1920x1080 23.976: kept", "audio: aac (eng): converted to AC-3 256 kbit/s"
    // for a file (looked into once), or why it cannot go on a disc.
    QStringList TrackPlan(const QString& file);
    bool AcceptEnabled() const;

    // The template the menus are drawn from, "" when no menus are to be made; choosing one
    // ticks "Make menus".
    QString MenuTemplate() const;
    void SetMenuTemplate(const QString& name);
    QCheckBox* MakeMenus() const { return makeMenus_; }
    QComboBox* Templates() const { return templates_; }
    // The first page of the top menu as the template draws it (null without menus).
    const QImage& MenuPreview() const { return preview_; }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void Move(int step);
    void UpdateButtons();
    void ShowTracks();
    void UpdateEstimate();
    void UpdatePreview();

    CDialogs& dialogs_;
    QListWidget* list_;
    QLineEdit* destination_;
    QTreeWidget* tracks_;
    QHash<QString, QStringList> plans_;
    std::map<QString, SConvertedContainer> probes_;  // the container files that can go on a disc
    QLabel* estimate_;
    QDialogButtonBox* buttons_;
    QCheckBox* makeMenus_;
    QComboBox* templates_;
    QLabel* previewLabel_;
    QImage preview_;
    QHash<QString, QString> titles_;  // the menu's name of each video, looked up once
};

}  // namespace vx::ui
