/*
 * CMainFrame is the application's main window: it builds the actions, menus, toolbar and docked
 * panes, and sends each open, save, build and preview command through the app object. Commands
 * that replace the project first check Busy() and MaybeSave(), then call ShowProject, which closes
 * the preview, forgets the last build, clears the undo stack and takes a fresh state snapshot.
 * Edits from the views reach Edited, which compares app_.State() with the snapshot in recorded_
 * and pushes a CProjectEdit holding both texts. Undo and redo come back through ApplyState, which
 * releases the views before restoring a snapshot and rebuilds them after it. Long work runs
 * synchronously inside RunLongWork, which sets progress_ and refreshes the commands before and
 * after.
 */
#include "ui/main_frame.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QDockWidget>
#include <QFileInfo>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QScreen>
#include <QSettings>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QUndoStack>
#include <algorithm>
#include <sstream>

#include "foundation/file.h"
#include "foundation/temp_folder.h"
#include "graphics/ig_model.h"
#include "image/udf_reader.h"
#include "image/udf_writer.h"
#include "player/video_frame.h"
#include "project/menu_make.h"
#include "project/new_disc.h"
#include "project/project.h"
#include "project/safe_files.h"
#include "templates/thumbnail.h"
#include "ui/app.h"
#include "ui/context_menu_key.h"
#include "ui/dialogs.h"
#include "ui/file_view.h"
#include "ui/mpls_view.h"
#include "ui/page_view.h"
#include "ui/preview_wnd.h"
#include "ui/progress_wnd.h"
#include "ui/properties_wnd.h"
#include "ui/settings.h"
#include "ui/track_view.h"
#include "ui/validation_pane.h"
#include "ui/wait_cursor.h"

namespace vx::ui {

namespace {

// Builds a 16×16 icon filled with the colour, with a black outline drawn over 0..15 so that its
// right and bottom edges stay inside the pixmap; the background presets and the colour button both
// use it.
QIcon Swatch(const QColor& color) {
    QPixmap pixmap(16, 16);
    pixmap.fill(color);
    QPainter painter(&pixmap);
    painter.setPen(Qt::black);
    painter.drawRect(0, 0, 15, 15);
    return QIcon(pixmap);
}

// The status text and the tool tip of a command, given as "status\ntip".
void Describe(QAction* action, const QString& texts) {
    // For "Save the project\nSave Project" the status tip is "Save the project" and the tool tip
    // "Save Project"; a text with no newline has one part, so value(1, …) falls back to that part
    // and it serves as both.
    const QStringList parts = texts.split('\n');
    action->setStatusTip(parts.value(0));
    action->setToolTip(parts.value(1, parts.value(0)));
}

// One edit of the project as the undo stack keeps it: the project file's form before and
// after. Done already when pushed; undo and redo make the project of the other state.
class CProjectEdit : public QUndoCommand {
public:
    // The caller has already brought the project to the after state before pushing, so the first
    // redo that QUndoStack::push makes must do nothing.
    CProjectEdit(CMainFrame& frame, const QString& text, std::string before, std::string after)
        : QUndoCommand(text), frame_(frame), before_(std::move(before)), after_(std::move(after)) {}
    void undo() override { Apply(before_); }
    // push calls redo at once: that first call only sets done_, and every later redo re-applies
    // the after state.
    void redo() override {
        if (done_)
            Apply(after_);
        done_ = true;
    }

private:
    // ApplyState returns false when the frame is busy, when there is no project, or when the app
    // cannot restore the text; setObsolete then has the stack drop this command.
    void Apply(const std::string& state) {
        // A state that no longer opens (a PSD gone meanwhile) leaves the history.
        if (!frame_.ApplyState(state))
            setObsolete(true);
    }
    // The stack is a child of the frame, so its commands go with the frame and never outlive this
    // reference.
    CMainFrame& frame_;
    // Each state is the whole text that app_.State() returns, so every kept edit holds two full
    // copies of the project.
    std::string before_, after_;
    bool done_ = false;
};

// "disc " or "Ultra HD disc ": what the status bar calls a disc opened or made.
QString DiscKind(const CVxObject& project) {
    // The longer text needs both an index and IsUltraHdIndex to hold; a project without an index
    // is called a plain disc.
    return project.Index && IsUltraHdIndex(*project.Index) ? "Ultra HD disc " : "disc ";
}

// The warnings of an operation that went on, in one message.
void ShowWarnings(const std::vector<std::string>& warnings) {
    if (warnings.empty())
        return;
    std::string text;
    // A blank line goes between warnings but not before the first one, because the separator is
    // added only once text is no longer empty.
    for (const std::string& warning : warnings) text += (text.empty() ? "" : "\n\n") + warning;
    ShowMessage(text);
}

}  // namespace

CMainFrame::CMainFrame(CVexillaApp& app, CDialogs& dialogs) : app_(app), dialogs_(dialogs) {
    // The sink that was in place is kept so that the destructor can restore it; while the frame
    // lives, each core message becomes a critical dialog over it.
    previousSink_ = SetMessageSink(
        // What the core tells through its sink is why something failed.
        [this](const std::string& text) {
            dialogs_.Message(this, QString::fromStdString(text), CDialogs::Icon::critical);
        });
    setObjectName("MainFrame");
    undoStack_ = new QUndoStack(this);
    // UpdateTitle reads the modified mark from the app, and it is run again whenever undo reaches
    // or leaves the saved point.
    connect(undoStack_, &QUndoStack::cleanChanged, this, &CMainFrame::UpdateTitle);
    tabs_ = new QTabWidget(this);
    pageView_ = new CPageView(tabs_);
    episodeView_ = new CTrackView(dialogs_, tabs_);
    // The episode view's long work goes through the frame's RunLongWork, so it shares the frame's
    // busy state and the greying of commands.
    episodeView_->RunLongWork = [this](const QString& caption,
                                       const std::function<void(const ProgressCallback&)>& work) {
        return RunLongWork(caption, work);
    };
    episodeView_->OnChanged = [this](const QString& what) { Edited(what); };
    mplsView_ = new CMplsView(tabs_);
    tabs_->addTab(pageView_, "Page View");
    tabs_->addTab(episodeView_, "Episode View");
    tabs_->addTab(mplsView_, "Mpls View");
    setCentralWidget(tabs_);
    // The title names the page or main playlist shown, so it is worked out again on a tab change
    // and on a change of playlist row.
    connect(tabs_, &QTabWidget::currentChanged, this, &CMainFrame::UpdateTitle);
    connect(mplsView_, &QTreeWidget::currentItemChanged, this, &CMainFrame::UpdateTitle);
    // Going through SetMainPlaylist makes the choice an undoable edit and updates the grid and the
    // title.
    mplsView_->OnSetMain = [this](const CMplsObject& playlist) {
        SetMainPlaylist(playlist.GetId());
    };
    // A button picked in the page view is the tree's current node, its properties in the grid.
    pageView_->OnButtonPicked = [this](CBdButton* button) {
        // A null button or a tree not yet built (CreatePanes runs after this) is ignored.
        if (button != nullptr && fileView_ != nullptr)
            fileView_->Select(button);
    };
    // A route dragged in the page view is an edit; the grid shows the button's routes anew.
    pageView_->OnRouteSet = [this](CBdButton* button, int) {
        propertiesWnd_->ShowObject(button, app_.Project());
        Edited("Set Route");
    };

    // The order matters: the menus and toolbar add actions made first, CreatePanes finds the View
    // menu by the object name CreateMenus gives it, and the zoom actions use zoomBox_, which
    // CreateToolBar makes.
    CreateActions();
    CreateMenus();
    CreateToolBar();
    CreatePanes();
    auto* version = new QLabel(QString::asprintf("%s, V %s", "Corvane", VEXILLA_VERSION));
    statusBar()->addPermanentWidget(version);
    statusBar()->showMessage("Ready");

    // This must run after CreateToolBar, because SetBackground sets colorButton_'s icon.
    SetBackground(app_.Background());
    resize(1280, 800);
    // restoreState matches docks and toolbars by their object names, so the names set in
    // CreateToolBar and CreatePanes must stay the same for saved layouts to keep working.
    RestoreLayout();
    UpdateCommands();
    UpdateTitle();
}

CMainFrame::~CMainFrame() {
    // The core's sink goes back to the earlier one, so later core messages are no longer sent to
    // this window's dialogs.
    SetMessageSink(previousSink_);
    // The tree tells nothing of its own destruction to panes that are going too, nor the undo
    // stack of its own to a window that is gone.
    fileView_->blockSignals(true);
    undoStack_->disconnect(this);
}

void CMainFrame::CreateActions() {
    newAction_ = new QAction("&New", this);
    newAction_->setShortcut(QKeySequence::New);
    Describe(newAction_, "Close the project and start anew\nNew");
    connect(newAction_, &QAction::triggered, this, &CMainFrame::OnNew);

    openProjectAction_ = new QAction("Open &Project...", this);
    openProjectAction_->setShortcut(QKeySequence("Ctrl+Shift+O"));
    Describe(openProjectAction_, "Open a saved project\nOpen Project");
    connect(openProjectAction_, &QAction::triggered, this, &CMainFrame::OnOpenProject);

    newDiscAction_ = new QAction("New Disc from &Videos...", this);
    Describe(newDiscAction_, "Make a source disc of video files (MKV, MP4, TS ...)\nNew Disc");
    connect(newDiscAction_, &QAction::triggered, this, &CMainFrame::OnNewDisc);

    newMenuAction_ = new QAction("New Menu from &Template...", this);
    Describe(newMenuAction_,
             "Draw the source disc's menus from a template, as PSDs with the project that builds "
             "them\nNew Menu from Template");
    connect(newMenuAction_, &QAction::triggered, this, &CMainFrame::OnNewMenuFromTemplate);

    saveAction_ = new QAction("&Save Project", this);
    saveAction_->setShortcut(QKeySequence::Save);
    Describe(saveAction_, "Save the project\nSave Project");
    connect(saveAction_, &QAction::triggered, this, &CMainFrame::OnSave);

    saveAsAction_ = new QAction("Save Project &As...", this);
    saveAsAction_->setShortcut(QKeySequence("Ctrl+Shift+S"));
    Describe(saveAsAction_, "Save the project under a new name\nSave Project As");
    connect(saveAsAction_, &QAction::triggered, this, &CMainFrame::OnSaveAs);

    previewAction_ = new QAction("Pre&view", this);
    previewAction_->setShortcut(QKeySequence(Qt::Key_F5));
    Describe(previewAction_, "Play the menus of the disc last built\nPreview");
    connect(previewAction_, &QAction::triggered, this, &CMainFrame::OnPreview);

    openAction_ = new QAction("&Open...", this);
    openAction_->setShortcut(QKeySequence("Ctrl+O"));
    Describe(openAction_, "Open source BDMV folder\nOpen");
    connect(openAction_, &QAction::triggered, this, &CMainFrame::OnOpen);

    openImageAction_ = new QAction("Open &Image...", this);
    Describe(openImageAction_, "Open a disc image (.iso) as the source disc\nOpen Image");
    connect(openImageAction_, &QAction::triggered, this, &CMainFrame::OnOpenImage);

    buildImageAction_ = new QAction("Build to &Image...", this);
    Describe(buildImageAction_,
             "Build the project into a disc image (.iso) to burn or to play\nBuild to Image");
    connect(buildImageAction_, &QAction::triggered, this, &CMainFrame::OnBuildImage);

    buildAction_ = new QAction("&Build...", this);
    buildAction_->setShortcut(QKeySequence("Ctrl+B"));
    Describe(buildAction_, "Build the project into a BDMV folder\nBuild");
    connect(buildAction_, &QAction::triggered, this, &CMainFrame::OnBuild);

    exitAction_ = new QAction("E&xit", this);
    exitAction_->setShortcut(QKeySequence("Ctrl+Q"));
    Describe(exitAction_, "Quit the application\nExit");
    connect(exitAction_, &QAction::triggered, this, &QWidget::close);

    // The stack enables and disables these actions itself and adds the command text to the name,
    // e.g. "Undo Set Route".
    undoAction_ = undoStack_->createUndoAction(this, "&Undo");
    undoAction_->setShortcut(QKeySequence::Undo);
    undoAction_->setStatusTip("Undo the last edit of the project");
    redoAction_ = undoStack_->createRedoAction(this, "&Redo");
    // Redo has two shortcuts, Ctrl+Shift+Z and Ctrl+Y; setShortcuts makes the first one primary.
    redoAction_->setShortcuts({QKeySequence("Ctrl+Shift+Z"), QKeySequence("Ctrl+Y")});
    redoAction_->setStatusTip("Do again the edit last undone");

    aboutAction_ = new QAction("&About Vexilla...", this);
    Describe(aboutAction_, "Display program information and version\nAbout");
    connect(aboutAction_, &QAction::triggered, this, [this] {
        dialogs_.Message(this, QString::asprintf("Vexilla\nVersion %s", VEXILLA_VERSION),
                         CDialogs::Icon::information);
    });

    // A QActionGroup is exclusive by default, so checking one display mode unchecks the other two.
    modeGroup_ = new QActionGroup(this);
    const char* modes[] = {"&Normal", "&Selected", "&Activated"};
    const char* tips[] = {"Show the buttons in their normal state\nNormal",
                          "Show the buttons in their selected state\nSelected",
                          "Show the buttons in their activated state\nActivated"};
    // The loop index doubles as the mode number passed to the page view and as the slot in
    // modeActions_, so the order of modes and tips has to match.
    for (int mode = 0; mode < 3; ++mode) {
        QAction* action = new QAction(modes[mode], modeGroup_);
        action->setCheckable(true);
        Describe(action, tips[mode]);
        connect(action, &QAction::triggered, this, [this, mode] {
            pageView_->SetDisplayMode(mode);
            pageView_->viewport()->update();
        });
        modeActions_[mode] = action;
    }
    // Checks the action that matches the page view's starting mode; DisplayMode() must return 0..2
    // to index the array.
    modeActions_[pageView_->DisplayMode()]->setChecked(true);
    routesAction_ = new QAction("Show &Routes", this);
    routesAction_->setCheckable(true);
    routesAction_->setChecked(pageView_->ShowRoutes());
    routesAction_->setShortcut(QKeySequence("Ctrl+R"));
    Describe(routesAction_, "Draw where the arrow keys lead from each button\nShow Routes");
    connect(routesAction_, &QAction::toggled, this, [this](bool show) {
        pageView_->SetShowRoutes(show);
        pageView_->viewport()->update();
    });
    // Ctrl+1 to Ctrl+3 pick Normal, Selected and Activated in the same order as modeActions_.
    const char* modeKeys[] = {"Ctrl+1", "Ctrl+2", "Ctrl+3"};
    for (int mode = 0; mode < 3; ++mode)
        modeActions_[mode]->setShortcut(QKeySequence(modeKeys[mode]));

    // Zoom by steps of the toolbar's list: in, out, and 100 %.
    auto zoomAction = [this](const char* text, const QKeySequence& key, int step) {
        auto* action = new QAction(text, this);
        action->setShortcut(key);
        connect(action, &QAction::triggered, this, [this, step] {
            // Index 0 of the zoom box is 100 % and larger indices are smaller zooms, so zooming in
            // steps -1 and zooming out +1, kept inside 0..last; step 0 jumps straight to 100 %. At
            // 50 % (index 2) zoom in gives index 1, 75 %; at 12.5 % (index 4) zoom out stays at 4.
            const int last = zoomBox_->count() - 1;
            zoomBox_->setCurrentIndex(
                step == 0 ? 0 : std::clamp(zoomBox_->currentIndex() + step, 0, last));
        });
        return action;
    };
    zoomInAction_ = zoomAction("Zoom &In", QKeySequence::ZoomIn, -1);
    zoomOutAction_ = zoomAction("Zoom &Out", QKeySequence::ZoomOut, 1);
    zoomResetAction_ = zoomAction("&Actual Size", QKeySequence("Ctrl+0"), 0);
    zoomFitAction_ = new QAction("&Fit to Window", this);
    zoomFitAction_->setShortcut(QKeySequence("Ctrl+9"));
    zoomFitAction_->setStatusTip("Zoom the page view so that the whole page shows");
    connect(zoomFitAction_, &QAction::triggered, this,
            [this] { zoomBox_->setCurrentIndex(pageView_->FitZoomIndex()); });
    // Wheel zoom also goes through the box, so the box and the view stay in step; the box's
    // currentIndexChanged is what passes the index on to the view.
    pageView_->OnZoomWheel = [this](int index) { zoomBox_->setCurrentIndex(index); };

    // Icons from the desktop theme, Qt's own where the theme has none.
    const auto icon = [this](QAction* action, const char* theme, QStyle::StandardPixmap standard) {
        action->setIcon(QIcon::fromTheme(theme, style()->standardIcon(standard)));
    };
    icon(newAction_, "document-new", QStyle::SP_FileIcon);
    icon(openAction_, "document-open", QStyle::SP_DirOpenIcon);
    icon(openProjectAction_, "document-open", QStyle::SP_DialogOpenButton);
    icon(saveAction_, "document-save", QStyle::SP_DialogSaveButton);
    icon(buildAction_, "system-run", QStyle::SP_MediaSeekForward);
    icon(previewAction_, "media-playback-start", QStyle::SP_MediaPlay);
    icon(exitAction_, "application-exit", QStyle::SP_DialogCloseButton);
    icon(undoAction_, "edit-undo", QStyle::SP_ArrowBack);
    icon(zoomInAction_, "zoom-in", QStyle::SP_ArrowUp);
    icon(zoomOutAction_, "zoom-out", QStyle::SP_ArrowDown);
    icon(zoomResetAction_, "zoom-original", QStyle::SP_TitleBarNormalButton);
    icon(zoomFitAction_, "zoom-fit-best", QStyle::SP_TitleBarMaxButton);
    icon(redoAction_, "edit-redo", QStyle::SP_ArrowForward);
    icon(aboutAction_, "help-about", QStyle::SP_MessageBoxInformation);
}

void CMainFrame::CreateMenus() {
    QMenu* file = menuBar()->addMenu("&File");
    file->addAction(newAction_);
    file->addAction(openAction_);
    file->addAction(openImageAction_);
    file->addAction(openProjectAction_);
    file->addAction(newDiscAction_);
    // The submenu starts empty; UpdateRecentMenu fills it below and again after each open or save.
    recentMenu_ = file->addMenu("Recent Projects");
    file->addSeparator();
    file->addAction(saveAction_);
    file->addAction(saveAsAction_);
    file->addSeparator();
    file->addAction(buildAction_);
    file->addAction(buildImageAction_);
    file->addAction(previewAction_);
    file->addSeparator();
    file->addAction(exitAction_);
    UpdateRecentMenu();
    QMenu* edit = menuBar()->addMenu("&Edit");
    // CreatePanes looks this menu up by its object name to add the pane toggles and to place the
    // Project menu before it.
    edit->setObjectName("EditMenu");
    edit->addAction(undoAction_);
    edit->addAction(redoAction_);
    QMenu* view = menuBar()->addMenu("&View");
    view->setObjectName("ViewMenu");
    for (QAction* action : modeActions_) view->addAction(action);
    view->addAction(routesAction_);
    view->addSeparator();
    view->addAction(zoomInAction_);
    view->addAction(zoomOutAction_);
    view->addAction(zoomResetAction_);
    view->addAction(zoomFitAction_);
    // This trailing separator comes before the pane toggles that CreatePanes adds.
    view->addSeparator();
    QMenu* help = menuBar()->addMenu("&Help");
    help->addAction(aboutAction_);
}

void CMainFrame::CreateToolBar() {
    QToolBar* bar = addToolBar("Standard");
    bar->setObjectName("Standard");
    bar->addAction(openAction_);
    bar->addAction(saveAction_);
    bar->addAction(buildAction_);
    bar->addAction(previewAction_);
    bar->addSeparator();
    zoomBox_ = new QComboBox(bar);
    zoomBox_->setFixedWidth(100);
    // The order of items has to match the zoom steps of CreateActions and the page view's zoom
    // indices: index 0 is 100 %, each next item is smaller.
    zoomBox_->addItems({"100%", "75%", "50%", "25%", "12.5%"});
    zoomBox_->setCurrentIndex(pageView_->ZoomIndex());
    zoomBox_->setToolTip("Zoom");
    zoomBox_->setStatusTip("Zoom of the page view");
    // Every index change, whether it comes from the box, the zoom actions, Fit to Window or the
    // wheel, reaches the page view only here.
    connect(zoomBox_, &QComboBox::currentIndexChanged, this,
            [this](int index) { pageView_->SetZoomIndex(index); });
    bar->addWidget(zoomBox_);
    bar->addSeparator();
    for (QAction* action : modeActions_) bar->addAction(action);

    colorButton_ = new QToolButton(bar);
    colorButton_->setText("BG color");
    colorButton_->setToolTip("BG color");
    colorButton_->setStatusTip("Set page view background color");
    // With MenuButtonPopup a click on the button runs ChooseColor, and its arrow opens the preset
    // list.
    colorButton_->setPopupMode(QToolButton::MenuButtonPopup);
    auto* menu = new QMenu(colorButton_);
    // Each preset is an RGB value; picking one converts it with BgrFromColor to the form the app
    // stores.
    for (QRgb rgb :
         {0x000000u, 0x808080u, 0xFFFFFFu, 0x008080u, 0x000080u, 0x800000u, 0x008000u, 0x800080u}) {
        const QColor color = QColor::fromRgb(rgb);
        QAction* pick = menu->addAction(Swatch(color), color.name());
        connect(pick, &QAction::triggered, this,
                [this, color] { SetBackground(BgrFromColor(color)); });
    }
    menu->addSeparator();
    QAction* more = menu->addAction("More...");
    connect(more, &QAction::triggered, this, &CMainFrame::ChooseColor);
    colorButton_->setMenu(menu);
    connect(colorButton_, &QToolButton::clicked, this, &CMainFrame::ChooseColor);
    bar->addWidget(colorButton_);
}

void CMainFrame::CreatePanes() {
    projectPane_ = new QDockWidget("Project View", this);
    projectPane_->setObjectName("ProjectView");
    // The tree is given the frame itself as well as the app and dialogs.
    fileView_ = new CFileView(*this, app_, dialogs_, projectPane_);
    projectPane_->setWidget(fileView_);
    addDockWidget(Qt::LeftDockWidgetArea, projectPane_);

    propertiesPane_ = new QDockWidget("Properties View", this);
    propertiesPane_->setObjectName("PropertiesView");
    propertiesWnd_ = new CPropertiesWnd(propertiesPane_);
    propertiesWnd_->OnMainPlaylist = [this](int number) { mplsView_->SetMainPlaylist(number); };
    // A renamed object gets its tree row text changed in place; the page is redrawn and the change
    // becomes an undoable edit.
    propertiesWnd_->OnEdited = [this](CNamedObject* object) {
        if (QTreeWidgetItem* item = fileView_->ItemOf(object))
            item->setText(0, QString::fromStdString(object->GetName()));
        pageView_->Refresh();
        Edited("Edit Property");
    };
    propertiesPane_->setWidget(propertiesWnd_);
    addDockWidget(Qt::LeftDockWidgetArea, propertiesPane_);
    // Puts the properties pane under the project pane in the left dock area.
    splitDockWidget(projectPane_, propertiesPane_, Qt::Vertical);

    validationDock_ = new QDockWidget("Validation", this);
    validationDock_->setObjectName("ValidationView");
    validationPane_ = new CValidationPane(validationDock_);
    validationPane_->OnOpen = [this](const CNamedObject* object) {
        fileView_->Select(object != nullptr ? object : app_.Project());
    };
    validationDock_->setWidget(validationPane_);
    addDockWidget(Qt::BottomDockWidgetArea, validationDock_);
    // Starts the validation dock 110 pixels tall.
    resizeDocks({validationDock_}, {110}, Qt::Vertical);
    // One review for a burst of edits: Edited restarts this 300 ms single-shot timer each time, so
    // edits at 0, 100 and 250 ms lead to one review at 550 ms.
    reviewTimer_ = new QTimer(this);
    reviewTimer_->setSingleShot(true);
    reviewTimer_->setInterval(300);
    connect(reviewTimer_, &QTimer::timeout, this, &CMainFrame::ReviewNow);

    QAction* projectToggle = projectPane_->toggleViewAction();
    projectToggle->setText("&Project View");
    Describe(projectToggle, "Shows or hides the Scenario View\nScenarioView");
    QAction* propertiesToggle = propertiesPane_->toggleViewAction();
    propertiesToggle->setText("Properties View");
    Describe(propertiesToggle, "Shows or hides the Properties View\nPropertiesView");
    // If no menu named "ViewMenu" is found, the pane toggles and the Project menu are left out
    // altogether.
    if (auto* view = menuBar()->findChild<QMenu*>("ViewMenu")) {
        view->addAction(projectToggle);
        view->addAction(propertiesToggle);
        QAction* validationToggle = validationDock_->toggleViewAction();
        validationToggle->setText("&Validation");
        Describe(validationToggle,
                 "Shows or hides the errors and warnings of the project\nValidation");
        view->addAction(validationToggle);
        // The tree's commands, also in its context menu.
        auto* commands = new QMenu("&Project", this);
        commands->setObjectName("ProjectMenu");
        commands->addAction(fileView_->LoadPsdAction());
        commands->addAction(fileView_->NewEpisodeAction());
        commands->addAction(fileView_->NewBogAction());
        commands->addSeparator();
        commands->addAction(fileView_->RenameAction());
        commands->addAction(fileView_->DeleteAction());
        commands->addSeparator();
        commands->addAction(newMenuAction_);
        // insertMenu puts Project before View, so the bar reads File, Edit, Project, View, Help.
        menuBar()->insertMenu(view->menuAction(), commands);
    }
    AddContextMenuKey(mplsView_);
}

QAction* CMainFrame::ProjectViewAction() const {
    return projectPane_->toggleViewAction();
}
QAction* CMainFrame::PropertiesViewAction() const {
    return propertiesPane_->toggleViewAction();
}

void CMainFrame::ChooseColor() {
    // PickColor starts from the stored background; a cancelled dialog gives no value and leaves
    // the background as it is.
    if (const auto color = dialogs_.PickColor(this, ColorFromBgr(app_.Background())))
        SetBackground(BgrFromColor(*color));
}

void CMainFrame::SetBackground(uint32_t bgr) {
    // The colour goes to the app, which SaveSettings in closeEvent writes out, and then to the
    // button icon and the page view.
    app_.SetBackground(bgr);
    const QColor color = ColorFromBgr(bgr);
    colorButton_->setIcon(Swatch(color));
    pageView_->SetBackgroundColor(color);
}

void CMainFrame::OnNew() {
    if (Busy() || !MaybeSave())
        return;
    // An empty source path is passed to the app; ShowProject then resets the undo history, the
    // preview and the views for whatever project results.
    app_.OpenSource({});
    ShowProject();
    statusBar()->showMessage("New project: open a source disc with File > Open");
}

void CMainFrame::OnOpen() {
    // Busy() is checked before MaybeSave, so no save question comes up during long work, and
    // cancelling the question stops the open.
    if (Busy() || !MaybeSave())
        return;
    if (const auto folder = dialogs_.PickBdmvFolder(this, {}))
        OpenFolder(*folder);
}

void CMainFrame::OnOpenImage() {
    if (Busy() || !MaybeSave())
        return;
    if (const auto image = dialogs_.OpenImageFile(this))
        OpenFolder(*image);
}

void CMainFrame::OnNewDisc() {
    if (Busy() || !MaybeSave())
        return;
    // After a failure (shown by the core) the dialog comes back with what was chosen, until
    // the disc is made or the author gives up.
    CDialogs::SNewDisc start;
    int result = resultError;
    std::string made;
    std::vector<std::string> warnings;
    while (result != resultSuccess) {
        const auto choice = dialogs_.AskNewDisc(this, start);
        // Cancelling the dialog, or confirming it without any video, ends the loop with nothing
        // made.
        if (!choice || choice->Videos.isEmpty())
            return;
        start = *choice;
        std::vector<std::string> videos;
        for (const QString& video : choice->Videos) videos.push_back(video.toStdString());
        // Cleared on each attempt, so ShowWarnings later shows only the warnings of the run that
        // worked.
        warnings.clear();
        // RunLongWork runs the lambda before it returns, so the captured references to result,
        // made and warnings are still valid.
        RunLongWork("New Disc from Videos", [&](const ProgressCallback& progress) {
            result = MakeDiscFromVideos(choice->Destination.toStdString(), videos,
                                        SNewDiscOptions{}, progress, &made, &warnings);
        });
        // A cancel leaves the loop for good, while any other failure leaves result unsuccessful
        // and shows the dialog again with the last choice.
        if (result == resultCancelled) {
            statusBar()->showMessage("The new disc was cancelled; nothing was written");
            return;
        }
        if (result != resultSuccess)
            statusBar()->showMessage("The new disc could not be made");
    }
    ShowWarnings(warnings);
    // Its menus, when asked for: drawn into the folder beside the disc and opened as the
    // project that builds them.
    if (!start.MenuTemplate.isEmpty()) {
        std::vector<std::string> videos;
        for (const QString& video : start.Videos) videos.push_back(video.toStdString());
        // If making the menus or opening their project fails, the code goes on and opens the new
        // disc itself as the source.
        if (MakeMenusAndOpen(MenusForNewDisc(made, videos, start.MenuTemplate.toStdString()),
                             QString::fromStdString(made)))
            return;
    }
    OpenFolder(QString::fromStdString(made));
    // The first title's playlist (the lowest number: the disc numbers its titles' playlists in
    // order) is the main one, so that the disc builds as it is; an undoable edit.
    if (const CVxObject* project = app_.Project();
        project && project->Playlists && project->Playlists->GetCount() > 0) {
        // Taking the minimum over every child finds the lowest id whatever the list order: ids 2,
        // 0, 1 give 0.
        int first = project->Playlists->GetAt(0)->GetId();
        for (const CMplsObject* playlist : project->Playlists->Children())
            first = std::min(first, int(playlist->GetId()));
        SetMainPlaylist(first);
    }
    // OpenFolder can fail and leave no project, hence the plain "disc " fallback.
    statusBar()->showMessage("Made the " +
                             (app_.Project() ? DiscKind(*app_.Project()) : QString("disc ")) +
                             QString::fromStdString(made) + " and opened it");
}

bool CMainFrame::MakeMenusAndOpen(const SMenuMakeOptions& options, const QString& disc) {
    int menus = resultError;
    std::vector<std::string> warnings;
    // The progress callback is not used here, and the text that MakeMenus writes to the report
    // stream is thrown away.
    RunLongWork("Make menus", [&](const ProgressCallback&) {
        std::ostringstream report;
        menus = MakeMenus(
            options,
            [] { return NewKeyPictureReader(kThumbnailSourceWidth, kThumbnailSourceHeight); },
            report, &warnings);
    });
    ShowWarnings(warnings);
    // Returns false both when the menus fail and when the project.json written into the output
    // folder does not open, so callers can fall back.
    if (menus != resultSuccess ||
        !OpenProjectPath(QString::fromStdString(options.output + "/project.json")))
        return false;
    statusBar()->showMessage("Made the menus of the " + DiscKind(*app_.Project()) + disc + " in " +
                             QString::fromStdString(options.output));
    return true;
}

void CMainFrame::OnNewMenuFromTemplate() {
    const CVxObject* project = app_.Project();
    if (Busy() || project == nullptr)
        return;
    QStringList titles;
    // Titles are numbered from 1; with no index, or no titles, the list is empty.
    const int count = project->Index ? project->Index->Titles.GetCount() : 0;
    for (int t = 1; t <= count; ++t) titles << QString("Title %1").arg(t);
    // cleanPath drops a trailing separator, so "/discs/Movie/BDMV/" ends in "BDMV" (any case) and
    // proposes "/discs/Movie-menus"; a source "/discs/Movie" proposes the same.
    QString root = QDir::cleanPath(app_.SourcePath());
    if (QFileInfo(root).fileName().compare("BDMV", Qt::CaseInsensitive) == 0)
        root = QFileInfo(root).path();
    const auto choice = dialogs_.AskMenuTemplate(this, titles, root + "-menus");
    // The save question comes only after the template dialog was confirmed, so cancelling that
    // dialog asks nothing.
    if (!choice || !MaybeSave())
        return;
    SMenuMakeOptions options;
    options.source = app_.SourcePath().toStdString();
    options.output = choice->Folder.toStdString();
    options.templateName = choice->Template.toStdString();
    MakeMenusAndOpen(options, app_.SourcePath());
}

void CMainFrame::OnOpenProject() {
    if (Busy() || !MaybeSave())
        return;
    // The open dialog starts in the folder of the current project, if it has one.
    const QString start =
        app_.ProjectPath().isEmpty() ? QString() : QFileInfo(app_.ProjectPath()).absolutePath();
    if (const auto path = dialogs_.OpenProjectFile(this, start))
        OpenProjectPath(*path);
}

bool CMainFrame::OpenProjectPath(const QString& path) {
    // The check is here as well as in the callers, because main and the recent entries call this
    // directly.
    if (Busy())
        return false;
    bool opened = false;
    {
        CWaitCursor wait;
        // A file the project names that is not there any more is asked for; the others of
        // its old folder are then looked for where it was found.
        opened = app_.OpenProject(path, [this](const std::string& missing) {
            // The arrow cursor is pushed on top of the wait cursor while the dialog is up, then
            // popped so the wait cursor comes back.
            QApplication::setOverrideCursor(Qt::ArrowCursor);
            const auto found = dialogs_.FindMovedFile(this, QString::fromStdString(missing));
            QApplication::restoreOverrideCursor();
            return found ? found->toStdString() : std::string();
        });
    }
    // The list is updated whether or not the file was removed from it, since the app may have
    // changed it while trying to open.
    if (!opened) {
        // A recent project that is gone leaves the list.
        if (!QFileInfo::exists(path))
            app_.RemoveRecentProject(QFileInfo(path).absoluteFilePath());
        UpdateRecentMenu();
        return false;
    }
    // lastSource_ follows the source named by the project that was just opened.
    lastSource_ = app_.SourcePath();
    UpdateRecentMenu();
    ShowProject();
    // A project that is already modified right after opening can only have been changed by files
    // found in new places.
    statusBar()->showMessage(app_.IsModified() ? "Opened the project " + path +
                                                     "; files were found in new places: save it "
                                                     "to keep them"
                                               : "Opened the project " + path);
    return true;
}

bool CMainFrame::OnSave() {
    if (app_.Project() == nullptr || Busy())
        return false;
    // A project never saved has no path, so Save goes through Save As.
    if (app_.ProjectPath().isEmpty())
        return OnSaveAs();
    const bool saved = app_.SaveProject(app_.ProjectPath());
    // The undo stack is marked clean only when saving worked, so undoing back to this point counts
    // as the saved state.
    if (saved)
        undoStack_->setClean();
    UpdateRecentMenu();
    UpdateTitle();
    if (saved)
        statusBar()->showMessage("Saved " + app_.ProjectPath());
    return saved;
}

bool CMainFrame::OnSaveAs() {
    CVxObject* project = app_.Project();
    if (project == nullptr || Busy())
        return false;
    QString start = app_.ProjectPath();
    if (start.isEmpty()) {
        // Beside the disc folder, named after it: ".../Movie/BDMV/" suggests ".../Movie.json";
        // beside a disc image, ".../Movie.iso" suggests the same.
        const QFileInfo image(app_.SourcePath());
        QDir disc(app_.SourcePath());
        disc.cdUp();
        start = image.isFile() ? image.absolutePath() + "/" + image.completeBaseName() + ".json"
                               : disc.absolutePath() + ".json";
    }
    // Cancelling the dialog returns false, which makes MaybeSave stop the command that asked.
    const auto path = dialogs_.SaveProjectFileAs(this, start);
    if (!path)
        return false;
    const bool saved = app_.SaveProject(*path);
    if (saved)
        undoStack_->setClean();
    UpdateRecentMenu();
    UpdateTitle();
    if (saved)
        statusBar()->showMessage("Saved " + *path);
    return saved;
}

bool CMainFrame::MaybeSave() {
    // true means the caller may go on: nothing was changed, the save worked, or the changes are to
    // be discarded; a failed save and Cancel both return false.
    if (!app_.IsModified())
        return true;
    switch (dialogs_.AskSaveChanges(this, app_.ProjectTitle())) {
        case CDialogs::Answer::save:
            return OnSave();
        case CDialogs::Answer::discard:
            return true;
        case CDialogs::Answer::cancel:
            break;
    }
    return false;
}

void CMainFrame::UpdateRecentMenu() {
    // Rebuilt each time from the app's list; entries are numbered from 1 with a mnemonic, e.g. "&1
    // /p/a.json", and each keeps its path in data.
    recentMenu_->clear();
    int number = 1;
    for (const QString& path : app_.RecentProjects()) {
        // QString::arg fills the lowest marker first, so %1 takes the number and %2 the path.
        QAction* action = recentMenu_->addAction(QString("&%1 %2").arg(number++).arg(path));
        action->setData(path);
        connect(action, &QAction::triggered, this, [this, path] {
            // Busy and unsaved changes are checked again when the entry is picked, not when the
            // menu was built.
            if (!Busy() && MaybeSave())
                OpenProjectPath(path);
        });
    }
    recentMenu_->setEnabled(!app_.RecentProjects().isEmpty());
}

void CMainFrame::OpenFolder(const QString& path) {
    // Never replace the project under running work.
    if (Busy())
        return;
    auto result = CVexillaApp::OpenResult::failed;
    if (IsDiscImageFile(path.toStdString())) {
        // An image is unpacked first, which takes as long as copying it.
        RunLongWork("Open Image", [&](const ProgressCallback& progress) {
            result = app_.OpenSource(path, progress);
        });
    } else {
        CWaitCursor wait;
        result = app_.OpenSource(path);
    }
    // Unchanged and failed results leave the views and undo history as they are.
    if (result == CVexillaApp::OpenResult::unchanged || result == CVexillaApp::OpenResult::failed)
        return;
    // Only a fresh open updates lastSource_; other successful results still redraw the project.
    if (result == CVexillaApp::OpenResult::opened)
        lastSource_ = app_.SourcePath();
    ShowProject();
    if (app_.Project() != nullptr)
        statusBar()->showMessage("Opened the " + DiscKind(*app_.Project()) + app_.SourcePath());
}

void CMainFrame::ShowProject() {
    // What was built of the previous project is no longer this one's to preview, nor are its
    // edits this one's to undo.
    ClosePreview();
    lastBuilt_.clear();
    undoStack_->clear();
    // The snapshot that the first Edited after this will compare with and use as the undo "before"
    // state.
    recorded_ = app_.State();
    RefreshViews();
}

void CMainFrame::Edited(const QString& what) {
    std::string now = app_.State();
    // An edit that leaves the state text as it was, such as a property set to its own value,
    // pushes nothing.
    if (now != recorded_) {
        // push calls redo at once, which CProjectEdit skips the first time since the project
        // already holds now.
        undoStack_->push(new CProjectEdit(*this, what, recorded_, now));
        recorded_ = std::move(now);
    }
    episodeView_->UpdateCaption();  // an episode renamed in the tree or the grid
    UpdateTitle();
    reviewTimer_->start();
}

void CMainFrame::ReviewNow() {
    // Stopped here so that a review made at once by RefreshViews is not repeated when a pending
    // timer fires.
    reviewTimer_->stop();
    CWaitCursor wait;
    validationPane_->Review(app_.Project());
    const int errors = validationPane_->ErrorCount();
    // Every problem that is not an error counts as a warning: 5 problems with 2 errors give
    // "Validation (2 errors, 3 warnings)", and a count of 1 takes the singular word.
    const int warnings = int(validationPane_->Problems().size()) - errors;
    auto count = [](int n, const char* one, const char* many) {
        return QString("%1 %2").arg(n).arg(n == 1 ? one : many);
    };
    validationDock_->setWindowTitle(
        errors + warnings == 0
            ? QString("Validation")
            : QString("Validation (%1, %2)")
                  .arg(count(errors, "error", "errors"), count(warnings, "warning", "warnings")));
}

bool CMainFrame::ApplyState(const std::string& state) {
    if (Busy() || app_.Project() == nullptr)
        return false;
    // Selection and expansion are kept as index paths, because restoring replaces the objects they
    // point to.
    const std::vector<int> selected = fileView_->CurrentPath();
    const std::vector<std::vector<int>> expanded = fileView_->ExpandedPaths();
    QWidget* tab = tabs_->currentWidget();
    // The views hold pointers into the current project and are let go before RestoreState replaces
    // it.
    ReleaseViews();
    bool applied = false;
    {
        CWaitCursor wait;
        applied = app_.RestoreState(state);
    }
    // recorded_ follows only a state that was restored, so the next Edited compares against what
    // the project holds.
    if (applied)
        recorded_ = state;
    // The views are rebuilt even after a failed restore, since they were released above.
    RefreshViews();
    fileView_->ExpandPaths(expanded);
    fileView_->SelectPath(selected);
    tabs_->setCurrentWidget(tab);
    return applied;
}

void CMainFrame::ReleaseViews() {
    // Each view is given null so that none keeps a pointer to objects that are about to be
    // replaced.
    validationPane_->Review(nullptr);
    pageView_->SetPage(nullptr);
    episodeView_->SetStory(nullptr);
    propertiesWnd_->ShowObject(nullptr, nullptr);
}

void CMainFrame::RefreshViews() {
    ReleaseViews();
    CVxObject* project = app_.Project();
    std::vector<const CMplsObject*> playlists;
    if (project != nullptr && project->Playlists != nullptr)
        for (const CMplsObject* playlist : project->Playlists->Children())
            playlists.push_back(playlist);
    mplsView_->SetPlaylists(playlists);
    // -1 tells the playlist view there is no project.
    mplsView_->SetMainPlaylist(project ? project->MainPlaylist : -1);
    // The tree is rebuilt after the views are released, so selecting in it cannot show an object
    // that is gone.
    fileView_->Rebuild();
    UpdateCommands();
    UpdateTitle();
    // The entries point into the project just replaced: looked over again at once.
    ReviewNow();
}

void CMainFrame::ShowPage(CPage* page, const QSize& size) {
    pageView_->SetPage(page, size);
    tabs_->setCurrentWidget(pageView_);
    UpdateTitle();
}

void CMainFrame::ShowStory(CStoryObject* story) {
    episodeView_->SetStory(story);
    tabs_->setCurrentWidget(episodeView_);
    UpdateTitle();
}

void CMainFrame::SetMainPlaylist(int number) {
    CVxObject* project = app_.Project();
    if (project != nullptr)
        project->MainPlaylist = number;
    mplsView_->SetMainPlaylist(number);
    // The grid shows the project's own fields, so it is filled again to show the new main playlist
    // when the project is the object shown.
    if (project != nullptr && propertiesWnd_->Shown() == project)
        propertiesWnd_->ShowObject(project, project);
    Edited("Set Main Playlist");
    UpdateTitle();
}

void CMainFrame::ShowProperties(CNamedObject* object) {
    propertiesWnd_->ShowObject(object, app_.Project());
}

void CMainFrame::OnBuild() {
    CVxObject* project = app_.Project();
    // A project that fails Validate is not built.
    if (project == nullptr || Busy() || !project->Validate())
        return;
    const auto folder = dialogs_.PickBuildFolder(this, lastDestination_);
    if (!folder)
        return;
    std::string bdmv;
    bool copy = false;
    // ResolveBuildDestination turns the chosen folder into the BDMV path to build into and can
    // turn the build down.
    if (!ResolveBuildDestination(folder->toStdString(), bdmv, copy))
        return;
    // Kept with a trailing separator; OnPreview plays this as lastBuilt_ and the next Build dialog
    // starts from it.
    QString destination = QString::fromStdString(WithTrailingSeparator(bdmv));
    lastDestination_ = destination;
    bool built = false;
    // The build replaces the disc a preview plays: the preview goes, and plays the new disc
    // afterwards.
    const bool previewing = preview_ != nullptr;
    ClosePreview();
    // A new destination starts as a copy of the source disc, which the build then changes.
    RunLongWork("Build",
                [&](const ProgressCallback& progress) { built = project->Build(bdmv, progress); });
    if (!built) {
        statusBar()->showMessage("The build did not complete");
        return;
    }
    statusBar()->showMessage("Built into " + destination);
    lastBuilt_ = destination;
    UpdateCommands();
    // A preview that was open before the build is opened again on the new build.
    if (previewing)
        OnPreview();
    QString text = QString::asprintf("\"%s\" was built successfully !", project->GetName().c_str());
    for (const std::string& warning : project->Warnings)
        text += "\n\n" + QString::fromStdString(warning);
    dialogs_.Message(
        this, text,
        project->Warnings.empty() ? CDialogs::Icon::information : CDialogs::Icon::warning);
}

void CMainFrame::OnBuildImage() {
    CVxObject* project = app_.Project();
    if (project == nullptr || Busy() || !project->Validate())
        return;
    const QString proposed =
        lastImage_.isEmpty() ? QString::fromStdString(project->GetName()) + ".iso" : lastImage_;
    const auto chosen = dialogs_.SaveImageFileAs(this, proposed);
    if (!chosen)
        return;
    const std::string image = QFileInfo(*chosen).absoluteFilePath().toStdString();
    lastImage_ = QString::fromStdString(image);
    // The disc is built in a folder of its own beside the image, which goes when the image is
    // whole (or the work stops).
    CTemporaryFolder work;
    std::string bdmv;
    bool copy = false;
    // CTemporaryFolder removes the work folder when it goes out of scope, on every return from
    // here.
    if (!MakeFolderBesideImage(image, work) ||
        !ResolveBuildDestination(work.Path() + "/disc", bdmv, copy))
        return;
    int result = resultError;
    DiscImageResult written;
    RunLongWork("Build to Image", [&](const ProgressCallback& progress) {
        if (!project->Build(bdmv, progress)) {
            // After a failed build, an empty report asks the callback whether to go on: a false
            // answer is read as cancelled, true as an error.
            result = progress.Report({}) ? resultError : resultCancelled;
            return;
        }
        DiscImageOptions options;
        options.source = work.Path() + "/disc";
        options.destination = image;
        options.label = project->GetName();
        result = WriteDiscImage(options, progress, &written);
    });
    if (result != resultSuccess) {
        statusBar()->showMessage(result == resultCancelled
                                     ? "The image was cancelled; nothing was written"
                                     : "The image could not be built");
        return;
    }
    statusBar()->showMessage("Built the image " + lastImage_);
    QStringList fits;
    for (const std::string& disc : DiscsThatHold(written.bytes))
        fits << QString::fromStdString(disc);
    // Sizes are whole decimal megabytes rounded up: 1 byte shows as 1 MB, 25,000,000 bytes as 25
    // and 25,000,001 as 26.
    QString text = QString(
                       "\"%1\" was built into the image %2 (%3 MB, label \"%4\"), which fits "
                       "on %5.")
                       .arg(QString::fromStdString(project->GetName()), lastImage_)
                       .arg((written.bytes + 999999) / 1000000)
                       .arg(QString::fromStdString(written.label), fits.join(", "));
    for (const std::string& warning : project->Warnings)
        text += "\n\n" + QString::fromStdString(warning);
    dialogs_.Message(
        this, text,
        project->Warnings.empty() ? CDialogs::Icon::information : CDialogs::Icon::warning);
}

namespace {

// Moves (and if need be shrinks) a window so that its frame lies inside the free area of its
// screen: a window placed beside its parent can otherwise open partly off the screen.
void PlaceOnScreen(QWidget& window) {
    const QScreen* screen = window.screen();
    if (screen == nullptr)
        return;
    const QRect area = screen->availableGeometry();
    QRect frame = window.frameGeometry();
    // The frame's size minus the client size is the room the window decoration takes.
    const QSize border = frame.size() - window.size();
    // Only a frame larger than the area is shrunk, to the area less the decoration, and never
    // beyond the window's current size.
    if (frame.width() > area.width() || frame.height() > area.height())
        window.resize(std::min(window.width(), area.width() - border.width()),
                      std::min(window.height(), area.height() - border.height()));
    // A window still larger than the area (its minimum size) shows its title bar and left edge.
    frame = window.frameGeometry();
    // Each edge is pulled in from the right or bottom and then kept off the left or top. With the
    // area 0..1919 wide, a 400-wide frame at 1800 moves to min(1800, 1520) = 1520; a 2000-wide
    // frame gives min(…, -80), and max(0, -80) puts its left edge at 0.
    window.move(std::max(area.left(), std::min(frame.left(), area.right() + 1 - frame.width())),
                std::max(area.top(), std::min(frame.top(), area.bottom() + 1 - frame.height())));
}

}  // namespace

CPreviewWnd* CMainFrame::OnPreview() {
    if (lastBuilt_.isEmpty() || Busy())
        return nullptr;
    // One preview window: a second Preview replaces it, where it was, with one that plays the
    // last build from its start.
    QRect where;
    if (preview_ != nullptr) {
        where = preview_->geometry();
        ClosePreview();
    }
    preview_ = new CPreviewWnd(this, ColorFromBgr(app_.Background()));
    // Closing deletes the window, so ClosePreview only has to close it and drop the pointer.
    preview_->setAttribute(Qt::WA_DeleteOnClose);
    // where is valid only when a preview was replaced; a new one otherwise keeps its own default
    // place.
    if (where.isValid())
        preview_->setGeometry(where);
    preview_->show();
    // Runs after show() so that the frame geometry includes the decoration.
    PlaceOnScreen(*preview_);
    preview_->raise();
    preview_->activateWindow();
    preview_->Play(lastBuilt_);
    return preview_;
}

CPreviewWnd* CMainFrame::Preview() const {
    return preview_;
}

void CMainFrame::ClosePreview() {
    if (preview_ != nullptr)
        preview_->close();
    // Cleared even when there was no window, so preview_ is null after every call.
    preview_ = nullptr;
}

bool CMainFrame::RunLongWork(const QString& caption,
                             const std::function<void(const ProgressCallback&)>& work) {
    // Returns false without running the work, so a caller's result variables keep their starting
    // values.
    if (Busy())
        return false;
    CWaitCursor wait;
    // Work that is over within a moment shows no window at 0 %.
    constexpr int kShowAfterMs = 400;
    CProgressWnd window(this, caption, true, kShowAfterMs);
    // progress_ is set for the length of the work, and the UpdateCommands that follows greys out
    // the commands that check Busy().
    progress_ = &window;
    UpdateCommands();
    // The work runs on this thread until it returns; the callback it gets is how it reports
    // progress and learns of a cancel.
    work(window.Callback());
    window.Destroy();
    progress_ = nullptr;
    UpdateCommands();
    // The main window is drawn again where the progress window was before a message box
    // that follows opens over it.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    // A close asked for while the work ran is carried out now that the work is over.
    if (closeRequested_)
        close();
    return true;
}

void CMainFrame::closeEvent(QCloseEvent* event) {
    if (Busy()) {
        // The work returns at its next progress report; the window closes after it.
        closeRequested_ = true;
        progress_->Cancel();
        event->ignore();
        return;
    }
    // During long work the close is only put off; once idle, unsaved changes may still stop it.
    if (!MaybeSave()) {
        event->ignore();
        return;
    }
    // Settings and the window layout are written only when the window really closes.
    app_.SaveSettings();
    QSettings settings(kSettingsOrganization, kSettingsApplication);
    settings.setValue("Window/State", saveState());
    settings.setValue("Window/Geometry", saveGeometry());
    event->accept();
}

void CMainFrame::RestoreLayout() {
    QSettings settings(kSettingsOrganization, kSettingsApplication);
    // The stored value is empty on first run, and restoring from empty data changes nothing, so
    // the default 1280×800 size stays.
    restoreGeometry(settings.value("Window/Geometry").toByteArray());
    restoreState(settings.value("Window/State").toByteArray());
}

void CMainFrame::UpdateCommands() {
    const bool project = app_.Project() != nullptr;
    // Every command that starts work or replaces the project is disabled while busy; Preview also
    // needs a finished build.
    buildAction_->setEnabled(project && !Busy());
    buildImageAction_->setEnabled(project && !Busy());
    openImageAction_->setEnabled(!Busy());
    previewAction_->setEnabled(!lastBuilt_.isEmpty() && !Busy());
    newAction_->setEnabled(!Busy());
    openAction_->setEnabled(!Busy());
    openProjectAction_->setEnabled(!Busy());
    newDiscAction_->setEnabled(!Busy());
    newMenuAction_->setEnabled(project && !Busy());
    recentMenu_->setEnabled(!Busy() && !app_.RecentProjects().isEmpty());
    saveAction_->setEnabled(project && !Busy());
    saveAsAction_->setEnabled(project && !Busy());
}

void CMainFrame::UpdateTitle() {
    QString shown;
    // A page name shows only on the page tab with a page set, and a playlist name only on the
    // playlist tab; the episode tab adds nothing.
    if (tabs_->currentWidget() == pageView_ && pageView_->Page() != nullptr)
        shown = QString::fromStdString(pageView_->Page()->GetName());
    else if (tabs_->currentWidget() == mplsView_ && app_.Project() != nullptr)
        // The playlist view names the disc's main playlist, whichever row is selected.
        if (const CMplsObject* main = app_.Project()->FindMainPlaylist())
            shown = QString::fromStdString(main->GetName()) + " (main)";
    QString title = kTitle;
    // Page "Top" in a modified project "Movie" gives "Top - Movie* - " followed by kTitle.
    if (app_.Project() != nullptr)
        title = app_.ProjectTitle() + (app_.IsModified() ? "*" : "") + " - " + title;
    if (!shown.isEmpty())
        title = shown + " - " + title;
    setWindowTitle(title);
}

}  // namespace vx::ui
