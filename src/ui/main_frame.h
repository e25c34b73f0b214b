#pragma once
// The main window: menu, the "Standard" toolbar, the status bar, the project tree and property
// panes, and the tabbed view with the page, episode and playlist views.

#include <QMainWindow>
#include <QPointer>
#include <QSize>
#include <QString>
#include <functional>
#include <string>

#include "foundation/messages.h"
#include "project/menu_make.h"

class QAction;
class QActionGroup;
class QComboBox;
class QDockWidget;
class QMenu;
class QTabWidget;
class QTimer;
class QToolButton;
class QUndoStack;

namespace vx {
class CNamedObject;
class CPage;
class CStoryObject;
}  // namespace vx

namespace vx::ui {

class CDialogs;
class CFileView;
class CPreviewWnd;
class CPropertiesWnd;
class CMplsView;
class CPageView;
class CProgressWnd;
class CValidationPane;
class CTrackView;
class CVexillaApp;

class CMainFrame : public QMainWindow {
public:
    // The application name the title shows after the shown object's name.
    static constexpr const char* kTitle = "Vexilla";

    CMainFrame(CVexillaApp& app, CDialogs& dialogs);
    ~CMainFrame() override;

    // File > New: closes the project (after asking about unsaved changes).
    void OnNew();
    // The Open command: asks for a BDMV folder and opens it.
    void OnOpen();
    // Open Image...: asks for a disc image and opens it as the source disc, unpacked with the
    // progress window.
    void OnOpenImage();
    // New Disc from Videos...: asks for video files and a destination, makes a source disc of
    // them with the progress window, and opens it.
    void OnNewDisc();
    // Open Project...: asks for a project file and opens it.
    void OnOpenProject();
    // Project > New Menu from Template...: asks for a template and a folder, draws the open
    // source disc's menus there (PSDs and the project file that builds them) and opens that
    // project.
    void OnNewMenuFromTemplate();
    // Opens a project file as Open Project... does after the picker (no question asked).
    bool OpenProjectPath(const QString& path);
    // Save Project (Save Project As... while the project has no file) and Save Project As...;
    // false when nothing was saved.
    bool OnSave();
    bool OnSaveAs();
    // Asks whether to save unsaved changes; false when the user cancels (or saving failed).
    bool MaybeSave();
    // Opens a folder or a disc image as the Open commands do after the picker (an empty path
    // closes).
    void OpenFolder(const QString& path);
    // Shows a menu page of this picture size in the page view and makes it the active tab.
    void ShowPage(CPage* page, const QSize& size);
    // Shows a story's files and tracks in the episode view and makes it the active tab.
    void ShowStory(CStoryObject* story);
    // The Build command: a destination that does not exist becomes a copy of the source first.
    void OnBuild();
    // Build to Image...: asks for an image file, builds the disc in a folder of its own beside
    // it, writes the image and removes the folder. The image is the only thing left.
    void OnBuildImage();
    // The Preview command: opens a window playing the last built disc's menus (null before a
    // build), inside the screen. There is one such window: Preview again replaces it where it
    // was; it goes with File > New, an open, or when closed, and a build replaces it with one
    // playing the new disc.
    CPreviewWnd* OnPreview();
    // The preview window shown, null when none is.
    CPreviewWnd* Preview() const;
    // The BDMV folder the last successful build wrote, ending in '/'; empty before one.
    const QString& LastBuilt() const { return lastBuilt_; }
    // Draws a disc's menus as the options say (the progress window showing) and opens the
    // project file made; false when either fails (the failure shown).
    bool MakeMenusAndOpen(const SMenuMakeOptions& options, const QString& disc);
    // Runs long work with a progress window, the main window disabled meanwhile. Returns false
    // without running it while other long work runs.
    bool RunLongWork(const QString& caption,
                     const std::function<void(const ProgressCallback&)>& work);
    bool Busy() const { return progress_ != nullptr; }
    CProgressWnd* Progress() const { return progress_; }

    void SetBackground(uint32_t bgr);
    // Makes a chosen playlist the project's main playlist.
    void SetMainPlaylist(int number);
    // The last source folder opened and the last build destination.
    const QString& LastSource() const { return lastSource_; }
    const QString& LastDestination() const { return lastDestination_; }

    CFileView* FileView() const { return fileView_; }
    CPropertiesWnd* PropertiesWnd() const { return propertiesWnd_; }
    // Shows an object's properties in the property grid (null empties it).
    void ShowProperties(vx::CNamedObject* object);
    CPageView* PageView() const { return pageView_; }
    CMplsView* MplsView() const { return mplsView_; }
    CTrackView* EpisodeView() const { return episodeView_; }
    QTabWidget* Tabs() const { return tabs_; }
    QComboBox* ZoomBox() const { return zoomBox_; }
    QAction* NewAction() const { return newAction_; }
    QAction* OpenAction() const { return openAction_; }
    QAction* OpenImageAction() const { return openImageAction_; }
    QAction* BuildImageAction() const { return buildImageAction_; }
    QAction* OpenProjectAction() const { return openProjectAction_; }
    QAction* NewDiscAction() const { return newDiscAction_; }
    QAction* NewMenuAction() const { return newMenuAction_; }
    QAction* SaveAction() const { return saveAction_; }
    QAction* SaveAsAction() const { return saveAsAction_; }
    QMenu* RecentMenu() const { return recentMenu_; }
    QAction* BuildAction() const { return buildAction_; }
    QAction* ExitAction() const { return exitAction_; }
    QAction* ZoomInAction() const { return zoomInAction_; }
    QAction* ZoomOutAction() const { return zoomOutAction_; }
    QAction* ZoomResetAction() const { return zoomResetAction_; }
    QAction* ZoomFitAction() const { return zoomFitAction_; }
    QAction* RoutesAction() const { return routesAction_; }
    QAction* PreviewAction() const { return previewAction_; }
    QAction* ModeAction(int mode) const { return modeActions_[mode]; }
    QAction* ProjectViewAction() const;
    QAction* PropertiesViewAction() const;
    QToolButton* ColorButton() const { return colorButton_; }
    QDockWidget* ProjectPane() const { return projectPane_; }
    QDockWidget* PropertiesPane() const { return propertiesPane_; }
    QDockWidget* ValidationDock() const { return validationDock_; }
    CValidationPane* ValidationPane() const { return validationPane_; }
    // Looks the project over again for the validation pane, at once (edits ask for it to be
    // done shortly after, so that typing stays quick).
    void ReviewNow();

    // Called after every edit of the project: the edit becomes a step of the undo stack (named
    // by what, as the Edit menu shows it) when it changed what a project file would hold.
    void Edited(const QString& what);
    // Makes the project the one of an earlier or later state (undo and redo): the views show
    // it anew with the tree's selection kept where it still exists.
    bool ApplyState(const std::string& state);
    QUndoStack* UndoStack() const { return undoStack_; }
    QAction* UndoAction() const { return undoAction_; }
    QAction* RedoAction() const { return redoAction_; }

    // The shown object's name, the project file's name with "*" while it has unsaved changes,
    // and the application's name.
    void UpdateTitle();
    void UpdateCommands();
    void UpdateRecentMenu();

protected:
    void closeEvent(QCloseEvent* event) override;
    // The window's size and its panes' and toolbar's places as the last session left them.
    void RestoreLayout();

private:
    void CreateActions();
    void CreateMenus();
    void CreateToolBar();
    void CreatePanes();
    // Shows a project just opened or closed: a new history, nothing built of it yet.
    void ShowProject();
    // Shows the current project in every view (the tree, the playlists, the panes).
    void RefreshViews();
    // Every view lets go of the project's objects (before they go or are replaced).
    void ReleaseViews();
    void ChooseColor();
    void ClosePreview();

    CVexillaApp& app_;
    CDialogs& dialogs_;
    MessageSink previousSink_;
    QString lastSource_;
    QString lastDestination_;
    QString lastImage_;  // the image Build to Image wrote last
    QPointer<CPreviewWnd> preview_;
    QString lastBuilt_;
    CProgressWnd* progress_ = nullptr;
    QUndoStack* undoStack_ = nullptr;
    std::string recorded_;  // the state the top of the undo stack leaves
    bool closeRequested_ = false;

    QAction* newAction_ = nullptr;
    QAction* openAction_ = nullptr;
    QAction* openImageAction_ = nullptr;
    QAction* buildImageAction_ = nullptr;
    QAction* openProjectAction_ = nullptr;
    QAction* newDiscAction_ = nullptr;
    QAction* newMenuAction_ = nullptr;
    QAction* saveAction_ = nullptr;
    QAction* saveAsAction_ = nullptr;
    QMenu* recentMenu_ = nullptr;
    QAction* zoomInAction_ = nullptr;
    QAction* zoomOutAction_ = nullptr;
    QAction* zoomResetAction_ = nullptr;
    QAction* zoomFitAction_ = nullptr;
    QAction* routesAction_ = nullptr;
    QAction* buildAction_ = nullptr;
    QAction* previewAction_ = nullptr;
    QAction* aboutAction_ = nullptr;
    QAction* undoAction_ = nullptr;
    QAction* redoAction_ = nullptr;
    QAction* exitAction_ = nullptr;
    QAction* modeActions_[3] = {};
    QActionGroup* modeGroup_ = nullptr;
    QComboBox* zoomBox_ = nullptr;
    QToolButton* colorButton_ = nullptr;
    QDockWidget* projectPane_ = nullptr;
    QDockWidget* propertiesPane_ = nullptr;
    QDockWidget* validationDock_ = nullptr;
    CValidationPane* validationPane_ = nullptr;
    QTimer* reviewTimer_ = nullptr;
    QTabWidget* tabs_ = nullptr;
    CFileView* fileView_ = nullptr;
    CPropertiesWnd* propertiesWnd_ = nullptr;
    CPageView* pageView_ = nullptr;
    CTrackView* episodeView_ = nullptr;
    CMplsView* mplsView_ = nullptr;
};

}  // namespace vx::ui
