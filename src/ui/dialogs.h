#pragma once
// Every modal window the application shows goes through CDialogs, so that tests replace it with
// answers of their own and no modal window ever waits for a person during a test.

#include <QColor>
#include <QFileDialog>
#include <QString>
#include <QStringList>
#include <optional>

class QWidget;

namespace vx::ui {

class CDialogs {
public:
    virtual ~CDialogs() = default;
    // A BDMV folder, or nothing when the user cancels; start preselects a folder when not empty.
    virtual std::optional<QString> PickBdmvFolder(QWidget* parent, const QString& start) = 0;
    // Files to open (several may be chosen); filters as QFileDialog takes them.
    virtual QStringList OpenFiles(QWidget* parent, const QString& filters) = 0;
    // How a message looks: news, something to look at, or a failure.
    enum class Icon { information, warning, critical };
    virtual void Message(QWidget* parent, const QString& text, Icon icon) = 0;
    // A colour, or nothing when the user cancels.
    virtual std::optional<QColor> PickColor(QWidget* parent, const QColor& initial) = 0;
    // A BDMV folder to build into, which need not exist yet (the folder that would hold it
    // must); start preselects a folder when not empty.
    virtual std::optional<QString> PickBuildFolder(QWidget* parent, const QString& start) = 0;
    // A project file to open, or the name to save the project under (start preselects one).
    virtual std::optional<QString> OpenProjectFile(QWidget* parent, const QString& start) = 0;
    virtual std::optional<QString> SaveProjectFileAs(QWidget* parent, const QString& start) = 0;
    // A disc image (.iso) to open as the source disc, or the image file to build into.
    virtual std::optional<QString> OpenImageFile(QWidget* parent) = 0;
    virtual std::optional<QString> SaveImageFileAs(QWidget* parent, const QString& start) = 0;

    // The video files of a new source disc, in the order of its titles, where it goes (the
    // BDMV folder or an empty folder to hold it) and the template of its menus ("": none);
    // nothing when the user cancels.
    struct SNewDisc {
        QStringList Videos;
        QString Destination;
        QString MenuTemplate = {};
    };
    // The dialog starts with what start holds: after a new disc failed, the files and the
    // folder the author chose, so that nothing chosen is lost.
    virtual std::optional<SNewDisc> AskNewDisc(QWidget* parent, const SNewDisc& start) = 0;

    // The template a source disc's menus are drawn from and the folder their PSDs and project
    // file go to (folder proposes one); the preview names the disc's titles. Nothing when the
    // user cancels.
    struct SMenuFromTemplate {
        QString Template;
        QString Folder;
    };
    virtual std::optional<SMenuFromTemplate> AskMenuTemplate(QWidget* parent,
                                                             const QStringList& titles,
                                                             const QString& folder) = 0;

    // Where a file a project names went (it is not where the project says); none: not found.
    virtual std::optional<QString> FindMovedFile(QWidget* parent, const QString& missing) = 0;

    // Whether to go on with something that loses work (a yes/no question).
    virtual bool Confirm(QWidget* parent, const QString& question) = 0;

    enum class Answer { save, discard, cancel };
    // Whether to save the changes of the named project before they are discarded.
    virtual Answer AskSaveChanges(QWidget* parent, const QString& name) = 0;
};

// The real dialogs.
class CQtDialogs : public CDialogs {
public:
    std::optional<QString> PickBdmvFolder(QWidget* parent, const QString& start) override;
    QStringList OpenFiles(QWidget* parent, const QString& filters) override;
    void Message(QWidget* parent, const QString& text, Icon icon) override;
    std::optional<QColor> PickColor(QWidget* parent, const QColor& initial) override;
    std::optional<QString> PickBuildFolder(QWidget* parent, const QString& start) override;
    std::optional<QString> OpenProjectFile(QWidget* parent, const QString& start) override;
    std::optional<QString> SaveProjectFileAs(QWidget* parent, const QString& start) override;
    std::optional<QString> OpenImageFile(QWidget* parent) override;
    std::optional<QString> SaveImageFileAs(QWidget* parent, const QString& start) override;
    Answer AskSaveChanges(QWidget* parent, const QString& name) override;
    bool Confirm(QWidget* parent, const QString& question) override;
    std::optional<SNewDisc> AskNewDisc(QWidget* parent, const SNewDisc& start) override;
    std::optional<QString> FindMovedFile(QWidget* parent, const QString& missing) override;
    std::optional<SMenuFromTemplate> AskMenuTemplate(QWidget* parent, const QStringList& titles,
                                                     const QString& folder) override;
};

// The folder each kind of file dialog last went to, kept in the settings ("Folders/<kind>"),
// so that the next dialog of the kind starts there. A file dialog's kind is the name of its
// first filter ("Psd file", "Stream file", ...).
QString LastFolder(const QString& kind);
// Remembers the folder of a chosen path: the path itself when it is a folder that exists, else
// the folder that holds it.
void RememberFolder(const QString& kind, const QString& chosen);
// A dialog's start: the one given, else the kind's last folder.
QString StartFolder(const QString& kind, const QString& start);
QString FilterKind(const QString& filters);

// The filter of project files in the file dialogs.
inline constexpr const char* kProjectFilter = "Vexilla project (*.json);;All files (*)";

// The filter of disc images in the file dialogs.
inline constexpr const char* kImageFilter = "Disc image (*.iso);;All files (*)";

// Whether a folder's last name is BDMV, letter case ignored ("/discs/Movie/bdmv/" is one).
bool IsBdmvFolder(const QString& path);

// A folder picker (Qt's own dialog, not the desktop's) whose OK button is enabled only while the
// chosen folder is a BDMV folder. For a build destination (forBuild) the folder may be one that
// does not exist yet, typed as a new name in a folder that does.
class CBdmvFolderDialog : public QFileDialog {
public:
    explicit CBdmvFolderDialog(QWidget* parent, const QString& start = {}, bool forBuild = false);
    // Whether OK may be pressed now.
    bool AcceptEnabled() const;
    // Enables OK for this folder when it is a BDMV folder.
    void UpdateAccept(const QString& folder);
    // Closes with the chosen folder only when it is a BDMV folder; for a build it may be a new
    // one, wherever its nearest existing parent is a folder.
    void accept() override;
    // The folder chosen: a path typed in the name box (relative to the shown folder), else
    // what the view selects.
    QString Chosen() const;

private:
    bool forBuild_ = false;
};

}  // namespace vx::ui
