#pragma once
// The project tree of the "Project View" pane: the project (bold, named after the disc's
// folder), "Logo", the two menus with their pages, button overlap groups and buttons, and the
// new episodes. Every item keeps a pointer to the object it shows; its context menu (also on
// Shift+F10 and the menu key) holds the project commands, which the main window's Project menu
// lists too. Episodes, pages, groups and buttons are renamed in place (F2); a PSD file dropped
// on a menu is loaded into it.

#include <QMenu>
#include <QTreeWidget>
#include <functional>
#include <vector>

namespace vx {
class CBog;
class CNamedObject;
class CTitleStoryObject;
class CVxIgObject;
}  // namespace vx

namespace vx::ui {

class CDialogs;
class CMainFrame;
class CVexillaApp;

class CFileView : public QTreeWidget {
public:
    // Image numbers of the tree's nodes.
    enum Image {
        kImageEpisodes = 0,
        kImageLogo = 1,
        kImageStory = 2,
        kImageMenu = 5,
        kImagePage = 9,
        kImageBog = 10,
        kImageButton = 11,
        kImageProject = 13,
    };
    static constexpr const char* kPsdFilter = "Psd file (*.psd);;All files (*)";

    CFileView(CMainFrame& frame, CVexillaApp& app, CDialogs& dialogs, QWidget* parent = nullptr);

    // Builds the tree anew from the current project (empty without one).
    void Rebuild();
    // The object an item shows, or null.
    static CNamedObject* ObjectOf(const QTreeWidgetItem* item);
    static int ImageOf(const QTreeWidgetItem* item);
    // The item showing this object, or null.
    QTreeWidgetItem* ItemOf(const CNamedObject* object) const;
    CNamedObject* SelectedObject() const;
    // Makes the item of this object the current one.
    void Select(const CNamedObject* object);
    // The current item as the child indices leading to it from the top, and the item at such
    // a path (the deepest one that still exists) made current.
    std::vector<int> CurrentPath() const;
    void SelectPath(const std::vector<int>& path);
    // The paths (as CurrentPath gives them) of every expanded node, and a tree filled anew with
    // exactly those nodes expanded: what an undo keeps open and closed.
    std::vector<std::vector<int>> ExpandedPaths() const;
    void ExpandPaths(const std::vector<std::vector<int>>& paths);

    // Shows the item's object in the tabbed view as a double-click does.
    void Activate(QTreeWidgetItem* item);

    // The context commands on the selected node.
    void OnLoadPsd();
    void OnNewBog();
    void OnNewEpisode();
    void OnDelete();
    void OnRename();
    void UpdateCommands();
    // Loads a PSD file into a menu as Load PSD... does after its picker.
    void LoadPsd(CVxIgObject* menu, const QString& file);
    // Moves an episode to another place in the episodes' order (the order of their titles),
    // as dragging its node onto another episode does: it takes that episode's place. An edit.
    bool MoveEpisode(CTitleStoryObject* episode, int to);

    QAction* LoadPsdAction() const { return loadPsd_; }
    QAction* NewBogAction() const { return newBog_; }
    QAction* NewEpisodeAction() const { return newEpisode_; }
    QAction* DeleteAction() const { return delete_; }
    QAction* RenameAction() const { return rename_; }
    // Shows the context menu at a global position and returns the chosen action (null for
    // none); tests replace it.
    std::function<QAction*(QMenu& menu, const QPoint& globalPos)> ExecMenu =
        [](QMenu& menu, const QPoint& globalPos) { return menu.exec(globalPos); };

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // The menu item under a drag of one PSD file, or null.
    CVxIgObject* DropTarget(const QMimeData* data, const QPoint& position) const;
    // An episode's node dragged inside the tree: the episode, else null; and the place in the
    // episodes' order a drop at position gives it (-1: none).
    CTitleStoryObject* DraggedEpisode(const QDropEvent& event) const;
    int EpisodeDropIndex(const QPoint& position) const;
    QTreeWidgetItem* AddItem(QTreeWidgetItem* parent, CNamedObject* object, int image);
    // The button overlap group the object is (or whose button it is) when it was added in the
    // application after the import, else null: those the author may delete.
    CBog* AddedBog(CNamedObject* object) const;
    void DeleteBog(CBog& bog);
    void OnRenamed(QTreeWidgetItem* item);
    void AddMenu(QTreeWidgetItem* root, CVxIgObject* menu);
    void FillMenu(QTreeWidgetItem* menuItem, CVxIgObject* menu);

    CMainFrame& frame_;
    CVexillaApp& app_;
    CDialogs& dialogs_;
    QAction* loadPsd_ = nullptr;
    QAction* newBog_ = nullptr;
    QAction* newEpisode_ = nullptr;
    QAction* delete_ = nullptr;
    QAction* rename_ = nullptr;
};

}  // namespace vx::ui
