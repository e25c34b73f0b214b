#pragma once
// The episode view: the source files of a story above the tracks they bring. Files are added
// (through the file dialog or dropped on the view) and removed here; each track has a check
// box that says whether the build uses it and, but for video, a language.

#include <QStringList>
#include <QWidget>
#include <functional>
#include <map>

#include "foundation/messages.h"

class QComboBox;
class QLabel;
class QPushButton;
class QTreeWidget;

namespace vx {
struct CStreamInfo;
class CStoryObject;
}  // namespace vx

namespace vx::ui {

class CDialogs;

// Runs work with a progress window; false when it could not start.
using LongWorkRunner = std::function<bool(
    const QString& caption, const std::function<void(const ProgressCallback&)>& work)>;

class CTrackView : public QWidget {
public:
    CTrackView(CDialogs& dialogs, QWidget* parent = nullptr);

    // Shows a story's files and tracks; null shows nothing.
    void SetStory(CStoryObject* story);
    CStoryObject* Story() const { return story_; }

    // "Stream file(*.m2ts;*.wav;...)|...": the dialog's filter, in Qt's form.
    static QString FileFilter();
    // Whether the story takes a file of this name: a transport stream (.m2ts) or an
    // elementary stream of a kind the parsers know, letter case ignored.
    static bool Accepts(const QString& path);

    // The Add button: asks for files and adds those the story accepts.
    void OnAdd();
    // Adds files (sorted first) one by one under a progress window until it is cancelled;
    // returns how many were added.
    int AddFiles(QStringList files);
    // The Remove button: removes every selected source file.
    void OnRemove();
    // Moves a source file to another row, as dragging it there in the list does; its tracks
    // follow. An edit.
    bool MoveFile(int from, int to);

    // Names the story shown again (after a rename) and enables Add only while a story is shown,
    // Remove only while some of its files are selected.
    void UpdateCaption();

    QTreeWidget* Files() const { return files_; }
    QLabel* FilesLabel() const { return filesLabel_; }
    QPushButton* AddButton() const { return add_; }
    QPushButton* RemoveButton() const { return remove_; }
    QTreeWidget* Tracks() const { return tracks_; }
    QComboBox* LanguageBox(int row) const;

    // Replaces the progress window of the view's own (for the main window's).
    LongWorkRunner RunLongWork;
    // Told when the story's files, a track's tick or a track's language changed.
    std::function<void(const QString& what)> OnChanged;

    // The duration shown for a track of a stream file: its clip's span (cached per file).
    QString ClipDurationText(const std::string& file);
    // An elementary stream's: its AUs', or for graphics the span of its display sets.
    QString ElementaryDurationText(const std::string& file, const CStreamInfo& info);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    // Drags inside the file list (a file to another row) and files dropped on it.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Refill();
    void FillFiles();
    void FillTracks();
    void Layout();

    CDialogs& dialogs_;
    CStoryObject* story_ = nullptr;
    QLabel* filesLabel_;
    std::map<std::string, QString> durations_;
    QLabel* tracksLabel_;
    QPushButton* add_;
    QPushButton* remove_;
    QTreeWidget* files_;
    QTreeWidget* tracks_;
};

}  // namespace vx::ui
