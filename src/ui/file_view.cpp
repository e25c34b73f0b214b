/*
 * Shows the open project as a tree and turns selection, in-place renaming, drags and the context
 * commands into calls on the project and the main frame. Rebuild and FillMenu create items through
 * AddItem, which stores each object's pointer and image number in the item's data; ObjectOf and
 * ItemOf map between items and objects, ItemOf by walking the whole tree. A change of current item
 * refreshes the commands, shows the object's properties and opens it in the frame's views. Edits
 * keep tree and project in step by hand, blocking the tree's signals while items are removed or
 * rebuilt, and end by naming the edit to frame_.Edited.
 */
#include "ui/file_view.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QStatusBar>
#include <QStyle>
#include <QUrl>

#include "graphics/ig_model.h"
#include "project/project.h"
#include "project/project_file.h"
#include "ui/app.h"
#include "ui/context_menu_key.h"
#include "ui/dialogs.h"
#include "ui/main_frame.h"
#include "ui/page_view.h"
#include "ui/properties_wnd.h"
#include "ui/track_view.h"
#include "ui/wait_cursor.h"

namespace vx::ui {

namespace {

// Both roles live on column 0: the object pointer as a quintptr, and the image number given to
// AddItem.
constexpr int kObjectRole = Qt::UserRole;
constexpr int kImageRole = Qt::UserRole + 1;

// Each kind of node has an icon of its own: the desktop theme's, Qt's where the theme has none.
QIcon IconOf(int image) {
    // One row per node image: the theme icon name to try first and the Qt standard pixmap used
    // when the theme lacks it.
    struct Kind {
        int image;
        const char* theme;
        QStyle::StandardPixmap standard;
    };
    static const Kind kinds[] = {
        {CFileView::kImageProject, "media-optical", QStyle::SP_DriveCDIcon},
        {CFileView::kImageEpisodes, "folder-videos", QStyle::SP_DirIcon},
        {CFileView::kImageLogo, "image-x-generic", QStyle::SP_MediaPlay},
        {CFileView::kImageStory, "video-x-generic", QStyle::SP_MediaSeekForward},
        {CFileView::kImageMenu, "view-list-icons", QStyle::SP_FileDialogContentsView},
        {CFileView::kImagePage, "text-x-generic", QStyle::SP_FileDialogDetailedView},
        {CFileView::kImageBog, "object-group", QStyle::SP_FileDialogListView},
        {CFileView::kImageButton, "input-mouse", QStyle::SP_CommandLink},
    };
    // A linear search of eight rows; a number not in the table falls through to the generic file
    // icon.
    for (const Kind& kind : kinds)
        if (kind.image == image)
            return QIcon::fromTheme(kind.theme, QApplication::style()->standardIcon(kind.standard));
    return QApplication::style()->standardIcon(QStyle::SP_FileIcon);
}

// The one PSD file a drag carries, or an empty text.
QString DraggedPsd(const QMimeData* data) {
    // Exactly one URL is required, so a drag of two PSD files or of none gives an empty text and
    // is refused.
    if (data == nullptr || !data->hasUrls() || data->urls().size() != 1)
        return {};
    const QUrl url = data->urls().front();
    // The extension test ignores case, so a name ending in .PSD passes; a non-local URL fails even
    // with a .psd name.
    if (!url.isLocalFile() || !url.toLocalFile().endsWith(".psd", Qt::CaseInsensitive))
        return {};
    return url.toLocalFile();
}

// The menu a page, group or button belongs to, or null.
CVxIgObject* MenuOf(const CNamedObject* object) {
    // The walk starts at the parent, not at the object, so a menu passed in is not returned for
    // itself; a null object gives null.
    for (CNamedObject* up = object ? object->GetParent() : nullptr; up; up = up->GetParent())
        if (auto* menu = dynamic_cast<CVxIgObject*>(up))
            return menu;
    return nullptr;
}

QSize PageSize(const CVxIgObject* menu) {
    // A missing menu or a zero width or height falls back to 1920 by 1080, so the page view is not
    // given a zero size from here.
    if (menu == nullptr || menu->VideoDescriptor.Width == 0 || menu->VideoDescriptor.Height == 0)
        return {1920, 1080};
    return {menu->VideoDescriptor.Width, menu->VideoDescriptor.Height};
}

}  // namespace

CFileView::CFileView(CMainFrame& frame, CVexillaApp& app, CDialogs& dialogs, QWidget* parent)
    : QTreeWidget(parent), frame_(frame), app_(app), dialogs_(dialogs) {
    setHeaderHidden(true);
    loadPsd_ = new QAction("Load PSD...", this);
    newEpisode_ = new QAction("New Episode", this);
    newBog_ = new QAction("New Bog", this);
    rename_ = new QAction("Rename", this);
    delete_ = new QAction("Delete", this);
    // The keys act where the tree has the focus; the main window's menu shows them.
    rename_->setShortcut(QKeySequence(Qt::Key_F2));
    delete_->setShortcut(QKeySequence::Delete);
    // With WidgetShortcut, F2 and Delete fire only while this tree has the focus; the other three
    // actions carry no key.
    for (QAction* action : {rename_, delete_}) action->setShortcutContext(Qt::WidgetShortcut);
    // These become the widget's actions, which contextMenuEvent copies into its menu in this
    // order.
    addActions({loadPsd_, newEpisode_, newBog_, rename_, delete_});
    connect(newBog_, &QAction::triggered, this, [this] { OnNewBog(); });
    connect(loadPsd_, &QAction::triggered, this, [this] { OnLoadPsd(); });
    connect(newEpisode_, &QAction::triggered, this, [this] { OnNewEpisode(); });
    connect(rename_, &QAction::triggered, this, [this] { OnRename(); });
    connect(delete_, &QAction::triggered, this, [this] { OnDelete(); });
    // Fires for clicks, keys and setCurrentItem alike; code that changes items in bulk blocks the
    // tree's signals so this does not run part way through.
    connect(this, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        CWaitCursor wait;
        UpdateCommands();
        // A null item gives a null object, which clears the properties pane.
        frame_.ShowProperties(ObjectOf(item));
        Activate(item);
    });
    // A double-click re-opens the item even when it is already current, which currentItemChanged
    // would not do.
    connect(this, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem* item) { Activate(item); });
    // Names are edited in place (F2, the Rename command).
    setEditTriggers(QAbstractItemView::EditKeyPressed);
    // itemChanged also fires when AddItem fills a new item under a parent already in the tree;
    // OnRenamed ignores those because the text matches the object's name, or no object is stored
    // yet.
    connect(this, &QTreeWidget::itemChanged, this,
            [this](QTreeWidgetItem* item, int) { OnRenamed(item); });
    AddContextMenuKey(this);
    // A PSD file dropped on a menu is loaded into it.
    setAcceptDrops(true);
    // In an item view the viewport receives the drop events, so it must accept drops as well as
    // the tree.
    viewport()->setAcceptDrops(true);
    // Episodes are dragged inside the tree to reorder them.
    setDragDropMode(QAbstractItemView::DragDrop);
    // MoveAction is proposed to the drag, but dropEvent sets IgnoreAction for an episode move so
    // Qt removes no item.
    setDefaultDropAction(Qt::MoveAction);
    // With no current item, Load PSD, New Bog, Rename and Delete start disabled; New Episode
    // depends only on there being a project.
    UpdateCommands();
}

void CFileView::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    for (QAction* action : actions()) menu.addAction(action);
    QPoint at = event->globalPos();
    // A menu opened from the keyboard appears at the centre of the current row rather than at the
    // event position; with no current item the event position is kept.
    if (event->reason() == QContextMenuEvent::Keyboard && currentItem() != nullptr)
        at = viewport()->mapToGlobal(visualItemRect(currentItem()).center());
    // The chosen action has already fired its triggered signal, so the returned action is not
    // needed here.
    ExecMenu(menu, at);
    event->accept();
}

CVxIgObject* CFileView::DropTarget(const QMimeData* data, const QPoint& position) const {
    // Needs a project and a single local PSD file; the node under the position must show a
    // CVxIgObject, so a PSD over a page, group or episode is refused.
    if (app_.Project() == nullptr || DraggedPsd(data).isEmpty())
        return nullptr;
    return dynamic_cast<CVxIgObject*>(ObjectOf(itemAt(position)));
}

CTitleStoryObject* CFileView::DraggedEpisode(const QDropEvent& event) const {
    // A drag out of this tree carries its items' data; the item dragged is the current one.
    if (event.source() != this && event.source() != viewport() &&
        !event.mimeData()->hasFormat("application/x-qabstractitemmodeldatalist"))
        return nullptr;
    // The episode is read from the current item, not decoded from the mime data, so this is null
    // unless an episode node is current.
    return dynamic_cast<CTitleStoryObject*>(SelectedObject());
}

int CFileView::EpisodeDropIndex(const QPoint& position) const {
    const CVxObject* project = app_.Project();
    CNamedObject* target = ObjectOf(itemAt(position));
    if (project == nullptr || target == nullptr)
        return -1;
    // A drop on the Episodes node moves to the last index: with three episodes, to is 2.
    if (target == &project->Episodes)
        return project->Episodes.GetCount() - 1;  // onto the node: last
    if (auto* episode = dynamic_cast<CTitleStoryObject*>(target))
        return project->Episodes.IndexOf(episode);
    return -1;
}

void CFileView::dragEnterEvent(QDragEnterEvent* event) {
    // Entry is accepted for either kind of drag whatever the position; dragMoveEvent then narrows
    // it per target.
    if (DraggedPsd(event->mimeData()).isEmpty() && DraggedEpisode(*event) == nullptr)
        return event->ignore();
    event->acceptProposedAction();
}

void CFileView::dragMoveEvent(QDragMoveEvent* event) {
    const QPoint at = event->position().toPoint();
    // An episode drag is valid only over the Episodes node or an episode; elsewhere the PSD test
    // decides, which an episode drag fails.
    const bool episode = DraggedEpisode(*event) != nullptr && EpisodeDropIndex(at) >= 0;
    if (!episode && DropTarget(event->mimeData(), at) == nullptr)
        return event->ignore();
    event->acceptProposedAction();
}

void CFileView::dropEvent(QDropEvent* event) {
    const QPoint at = event->position().toPoint();
    if (CTitleStoryObject* episode = DraggedEpisode(*event)) {
        const int to = EpisodeDropIndex(at);
        if (to < 0)
            return event->ignore();
        // The tree is built anew from the project; Qt moves no item itself.
        event->setDropAction(Qt::IgnoreAction);
        event->accept();
        // MoveEpisode returns false when the place is unchanged; the drop is still accepted and
        // nothing is edited.
        MoveEpisode(episode, to);
        return;
    }
    CVxIgObject* menu = DropTarget(event->mimeData(), at);
    if (menu == nullptr)
        return event->ignore();
    event->acceptProposedAction();
    // DropTarget has already shown that the data carries one PSD, so the text read again here is
    // not empty.
    LoadPsd(menu, DraggedPsd(event->mimeData()));
}

bool CFileView::MoveEpisode(CTitleStoryObject* episode, int to) {
    CVxObject* project = app_.Project();
    if (project == nullptr)
        return false;
    const int from = project->Episodes.IndexOf(episode);
    // The count is unchanged by Detach then InsertAt, so to is valid before and after: moving
    // index 0 to 2 in A, B, C gives B, C, A, and moving 2 to 0 gives C, A, B.
    if (from < 0 || to < 0 || to >= project->Episodes.GetCount() || to == from)
        return false;
    // Taken before the move, because Rebuild deletes every item and reopens only the root and the
    // menus.
    const std::vector<std::vector<int>> expanded = ExpandedPaths();
    // The episode leaves the list and is inserted at to in the shortened list, as traced above.
    project->Episodes.InsertAt(to, project->Episodes.Detach(from));
    Rebuild();
    ExpandPaths(expanded);
    // The new item is found by pointer; signals are live, so the current-item handler shows the
    // episode and its properties.
    Select(episode);
    frame_.Edited("Move Episode");
    return true;
}

// Only items AddItem marked editable can be renamed; the project root never is.
void CFileView::OnRename() {
    QTreeWidgetItem* item = currentItem();
    if (item != nullptr && (item->flags() & Qt::ItemIsEditable))
        editItem(item, 0);
}

namespace {

// The child indexes from the top of the tree down to item.
std::vector<int> PathOf(const QTreeWidget& tree, QTreeWidgetItem* item) {
    // Built upward, inserting at the front, so the first entry is the top-level index: with both
    // menus present, the first episode is 0, 3, 0 (root, Episodes as the root's fourth child,
    // first episode). A null item gives an empty path.
    std::vector<int> path;
    for (; item != nullptr; item = item->parent())
        path.insert(path.begin(), item->parent() ? item->parent()->indexOfChild(item)
                                                 : tree.indexOfTopLevelItem(item));
    return path;
}

// The item at path, or the deepest one on the way that exists (null when none does).
QTreeWidgetItem* ItemAt(const QTreeWidget& tree, const std::vector<int>& path) {
    // Descends one index at a time and stops at the first missing child, returning the last item
    // reached; an empty path or a missing top-level index gives null.
    QTreeWidgetItem* item = nullptr;
    for (int index : path) {
        QTreeWidgetItem* next = item ? item->child(index) : tree.topLevelItem(index);
        if (next == nullptr)
            break;
        item = next;
    }
    return item;
}

}  // namespace

std::vector<int> CFileView::CurrentPath() const {
    return PathOf(*this, currentItem());
}

void CFileView::SelectPath(const std::vector<int>& path) {
    // An empty path, or one whose first index is missing, leaves the current item unchanged.
    if (QTreeWidgetItem* item = ItemAt(*this, path))
        setCurrentItem(item);
}

std::vector<std::vector<int>> CFileView::ExpandedPaths() const {
    std::vector<std::vector<int>> paths;
    // QTreeWidgetItemIterator takes a non-const tree; the walk only reads expansion states.
    for (QTreeWidgetItemIterator it(const_cast<CFileView*>(this)); *it != nullptr; ++it)
        if ((*it)->isExpanded())
            paths.push_back(PathOf(*this, *it));
    return paths;
}

void CFileView::ExpandPaths(const std::vector<std::vector<int>>& paths) {
    // Collapsing first closes the nodes that Rebuild and FillMenu opened unless a path names them.
    collapseAll();
    for (const std::vector<int>& path : paths) {
        // For 0, 1, 4 when the menu has two children, ItemAt returns the menu, whose path has two
        // entries instead of three, so it stays closed.
        QTreeWidgetItem* item = ItemAt(*this, path);
        // Only the node itself: a path whose end is gone opens none of the nodes above it.
        if (item != nullptr && PathOf(*this, item).size() == path.size())
            item->setExpanded(true);
    }
}

void CFileView::OnRenamed(QTreeWidgetItem* item) {
    CNamedObject* object = ObjectOf(item);
    CVxObject* project = app_.Project();
    // The text is trimmed before the compare, so a name that differs from the object's only by
    // outer spaces changes nothing in the project.
    const std::string name = item->text(0).trimmed().toStdString();
    if (object == nullptr || project == nullptr || name == object->GetName())
        return;
    // When Project::Rename refuses the name, the old one is put back with signals blocked so the
    // setText does not re-enter this handler.
    if (!project->Rename(*object, name)) {
        const QSignalBlocker block(this);
        item->setText(0, QString::fromStdString(object->GetName()));
        return;
    }
    // The properties pane and the page view are refreshed so they show the new name.
    frame_.ShowProperties(object);
    frame_.PageView()->Refresh();
    frame_.Edited("Rename");
}

CNamedObject* CFileView::ObjectOf(const QTreeWidgetItem* item) {
    // The item owns nothing; the delete paths remove an object's item before detaching the object.
    return item ? reinterpret_cast<CNamedObject*>(item->data(0, kObjectRole).value<quintptr>())
                : nullptr;
}

int CFileView::ImageOf(const QTreeWidgetItem* item) {
    return item ? item->data(0, kImageRole).toInt() : -1;
}

QTreeWidgetItem* CFileView::AddItem(QTreeWidgetItem* parent, CNamedObject* object, int image) {
    // Constructed with a parent, the item is appended to that parent's children and owned by the
    // tree.
    auto* item = new QTreeWidgetItem(parent);
    item->setText(0, QString::fromStdString(object->GetName()));
    item->setData(0, kObjectRole, QVariant::fromValue(reinterpret_cast<quintptr>(object)));
    item->setData(0, kImageRole, image);
    item->setIcon(0, IconOf(image));
    // Pages, groups, buttons and title story objects may be renamed in place; other nodes keep the
    // default flags.
    if (image == kImageButton || image == kImagePage || image == kImageBog ||
        dynamic_cast<CTitleStoryObject*>(object) != nullptr)
        item->setFlags(item->flags() | Qt::ItemIsEditable);
    // Only episodes are dragged (to reorder them); nothing is dropped into a node but a PSD.
    item->setFlags(dynamic_cast<CTitleStoryObject*>(object) != nullptr
                       ? item->flags() | Qt::ItemIsDragEnabled
                       : item->flags() & ~Qt::ItemIsDragEnabled);
    return item;
}

void CFileView::Rebuild() {
    const QSignalBlocker block(this);
    clear();
    CVxObject* project = app_.Project();
    if (project != nullptr) {
        auto* root = new QTreeWidgetItem(this);
        // The disc's name: its folder's, or its image's without the extension.
        root->setText(0, QString::fromStdString(project->GetName()));
        // The root stores the project pointer and image like any other item, but is made directly
        // rather than through AddItem so it stays non-editable and not draggable.
        root->setData(0, kObjectRole, QVariant::fromValue(reinterpret_cast<quintptr>(project)));
        root->setData(0, kImageRole, int(kImageProject));
        root->setIcon(0, IconOf(kImageProject));
        QFont bold = root->font(0);
        bold.setBold(true);
        root->setFont(0, bold);
        // The order of the root's children fixes their paths: Logo 0, then each menu that exists,
        // then Episodes; a missing menu shifts Episodes up by one.
        AddItem(root, &project->Logo, kImageLogo);
        AddMenu(root, project->TopMenu.get());
        AddMenu(root, project->PopupMenu.get());
        QTreeWidgetItem* episodes = AddItem(root, &project->Episodes, kImageEpisodes);
        for (CTitleStoryObject* episode : project->Episodes.Children())
            AddItem(episodes, episode, kImageStory);
        root->setExpanded(true);
    }
    UpdateCommands();
}

void CFileView::AddMenu(QTreeWidgetItem* root, CVxIgObject* menu) {
    if (menu == nullptr)
        return;
    FillMenu(AddItem(root, menu, kImageMenu), menu);
}

void CFileView::FillMenu(QTreeWidgetItem* menuItem, CVxIgObject* menu) {
    // LoadPsd refills an item already in the tree, so old children are taken and deleted first;
    // takeChildren returns their ownership to the caller.
    for (QTreeWidgetItem* child : menuItem->takeChildren()) delete child;
    // The background story, when the menu uses one, comes before the pages.
    if (menu->UsesBackgroundStory)
        AddItem(menuItem, &menu->Background, kImageStory);
    // Pages come only from the menu's single display set; when OnlyDisplaySet gives null the menu
    // shows no pages.
    if (CDisplaySet* set = menu->OnlyDisplaySet()) {
        for (CPage* page : set->Children()) {
            QTreeWidgetItem* pageItem = AddItem(menuItem, page, kImagePage);
            for (CBog* bog : page->Children()) {
                QTreeWidgetItem* bogItem = AddItem(pageItem, bog, kImageBog);
                for (CBdButton* button : bog->Children()) AddItem(bogItem, button, kImageButton);
            }
        }
    }
    menuItem->setExpanded(true);
}

QTreeWidgetItem* CFileView::ItemOf(const CNamedObject* object) const {
    for (QTreeWidgetItemIterator it(const_cast<CFileView*>(this)); *it; ++it)
        if (ObjectOf(*it) == object)
            return *it;
    return nullptr;
}

CNamedObject* CFileView::SelectedObject() const {
    return ObjectOf(currentItem());
}

void CFileView::Select(const CNamedObject* object) {
    if (QTreeWidgetItem* item = ItemOf(object))
        setCurrentItem(item);
}

void CFileView::Activate(QTreeWidgetItem* item) {
    CNamedObject* object = ObjectOf(item);
    if (object == nullptr)
        return;
    if (auto* page = dynamic_cast<CPage*>(object)) {
        frame_.ShowPage(page, PageSize(MenuOf(page)));
    } else if (auto* bog = dynamic_cast<CBog*>(object)) {
        if (auto* page = dynamic_cast<CPage*>(bog->GetParent()))
            frame_.ShowPage(page, PageSize(MenuOf(page)));
    } else if (auto* button = dynamic_cast<CBdButton*>(object)) {
        auto* group = dynamic_cast<CBog*>(button->GetParent());
        auto* page = group ? dynamic_cast<CPage*>(group->GetParent()) : nullptr;
        if (page == nullptr)
            return;
        frame_.ShowPage(page, PageSize(MenuOf(page)));
        // The page view takes the group's index on the page and the button's index in its group:
        // the second button of the first group gives 0, 1.
        frame_.PageView()->SetCurrent(page->IndexOf(group), group->IndexOf(button));
    } else if (auto* story = dynamic_cast<CStoryObject*>(object)) {
        frame_.ShowStory(story);
    }
}

void CFileView::UpdateCommands() {
    CNamedObject* object = SelectedObject();
    CVxObject* project = app_.Project();
    loadPsd_->setEnabled(project != nullptr && dynamic_cast<CVxIgObject*>(object) != nullptr);
    newEpisode_->setEnabled(project != nullptr);
    newBog_->setEnabled(project != nullptr && dynamic_cast<CPage*>(object) != nullptr);
    rename_->setEnabled(currentItem() != nullptr && (currentItem()->flags() & Qt::ItemIsEditable));
    // Delete is offered for an episode directly under Episodes, or for a group added after the
    // import or one of its buttons.
    delete_->setEnabled(project != nullptr &&
                        ((dynamic_cast<CTitleStoryObject*>(object) != nullptr &&
                          object->GetParent() == &project->Episodes) ||
                         AddedBog(object) != nullptr));
}

CBog* CFileView::AddedBog(CNamedObject* object) const {
    // A button of a group stands for its group.
    if (auto* button = dynamic_cast<CBdButton*>(object))
        object = button->GetParent();
    // Anything that is neither a group nor a button of one falls through to null here.
    auto* bog = dynamic_cast<CBog*>(object);
    auto* page = bog ? dynamic_cast<CPage*>(bog->GetParent()) : nullptr;
    CVxIgObject* menu = page ? MenuOf(page) : nullptr;
    const CDisplaySet* set = menu ? menu->OnlyDisplaySet() : nullptr;
    if (set == nullptr)
        return nullptr;
    // AddBog takes the page's index in the display set, so the imported counts are kept per page
    // in that same order.
    const int pageIndex = set->IndexOf(page);
    // A page index past the vector, or -1 converted to a huge size_t, counts as zero imported
    // groups.
    const size_t imported = size_t(pageIndex) < menu->ImportedBogCounts.size()
                                ? size_t(menu->ImportedBogCounts[size_t(pageIndex)])
                                : 0;
    // Groups below the imported count came from the PSD: with counts 2 and 0, the third group
    // (index 2) on page 0 may be deleted but the first two may not; on page 1 every group may.
    return page->IndexOf(bog) >= int(imported) ? bog : nullptr;
}

void CFileView::OnLoadPsd() {
    auto* menu = dynamic_cast<CVxIgObject*>(SelectedObject());
    if (menu == nullptr || app_.Project() == nullptr)
        return;
    const QStringList files = dialogs_.OpenFiles(this, kPsdFilter);
    if (!files.isEmpty())
        LoadPsd(menu, files.front());
}

void CFileView::LoadPsd(CVxIgObject* menu, const QString& file) {
    if (menu == nullptr || app_.Project() == nullptr)
        return;
    CWaitCursor wait;
    // The page view lets go of a page of this menu before the import replaces it.
    if (MenuOf(frame_.PageView()->Page()) == menu)
        frame_.PageView()->SetPage(nullptr);
    // Properties are cleared because the pane may be showing a button the import replaces.
    frame_.ShowProperties(nullptr);
    // A menu worked on keeps what was set on its buttons where the new PSD has them again.
    const std::string path = QDir::toNativeSeparators(file).toStdString();
    std::vector<std::string> notKept;
    // A menu without buttons gets a fresh import; otherwise the reload keeps settings by button
    // and lists in notKept the buttons whose settings found no match.
    const bool imported =
        menu->HasNoButtons() ? ImportMenuPsd(*menu, path) : ReloadMenuPsd(*menu, path, notKept);
    {
        // Signals are blocked while the menu item is refilled and made current, so Activate does
        // not run on the rebuilt items; properties are shown just after.
        const QSignalBlocker block(this);
        QTreeWidgetItem* menuItem = ItemOf(menu);
        FillMenu(menuItem, menu);
        setCurrentItem(menuItem);
    }
    frame_.ShowProperties(menu);
    UpdateCommands();
    // Recorded as an edit whether or not the import succeeded.
    frame_.Edited("Load PSD");
    if (!imported) {
        frame_.statusBar()->showMessage("The PSD " + file + " could not be loaded");
        return;
    }
    frame_.statusBar()->showMessage(
        QString("Loaded %1 into the %2").arg(file, QString::fromStdString(menu->GetName())));
    // What the author should know: settings that found no button, and what the import could
    // not show as the PSD shows it.
    QString text;
    // The dialog collects the lost button settings and the import warnings into one message,
    // separated by a blank line, and is skipped when both are empty.
    if (!notKept.empty()) {
        text += "The settings of these buttons were not kept, the PSD has no such button now:";
        for (const std::string& button : notKept) text += "\n  " + QString::fromStdString(button);
    }
    if (!menu->ImportWarnings.empty()) {
        if (!text.isEmpty())
            text += "\n\n";
        text += "The menu may not look as the PSD does:";
        for (const std::string& warning : menu->ImportWarnings)
            text += "\n  " + QString::fromStdString(warning);
    }
    if (!text.isEmpty())
        dialogs_.Message(this, text, CDialogs::Icon::warning);
}

void CFileView::OnNewBog() {
    auto* page = dynamic_cast<CPage*>(SelectedObject());
    QTreeWidgetItem* pageItem = currentItem();
    if (page == nullptr || app_.Project() == nullptr)
        return;
    CVxIgObject* menu = nullptr;
    // The same upward search as MenuOf, starting from the page's parent.
    for (CNamedObject* up = page->GetParent(); up != nullptr && menu == nullptr;
         up = up->GetParent())
        menu = dynamic_cast<CVxIgObject*>(up);
    // AddBog needs the page's index in its display set; a page whose parent is not a display set
    // gets no new group.
    auto* set = dynamic_cast<CDisplaySet*>(page->GetParent());
    CBog* bog = menu && set ? menu->AddBog(set->IndexOf(page)) : nullptr;
    if (bog == nullptr)
        return;
    // The new group's item is shown with only the item of its first button, GetAt(0); neither
    // becomes current.
    AddItem(AddItem(pageItem, bog, kImageBog), bog->GetAt(0), kImageButton);
    // The page view is redrawn only when it shows this page.
    if (frame_.PageView()->Page() == page)
        frame_.PageView()->Refresh();
    frame_.Edited("New Bog");
}

void CFileView::OnNewEpisode() {
    CVxObject* project = app_.Project();
    if (project == nullptr)
        return;
    CTitleStoryObject* episode = project->NewEpisode();
    // The new node is appended under the Episodes node; signals are live, so Select runs the
    // current-item handler.
    AddItem(ItemOf(&project->Episodes), episode, kImageStory);
    Select(episode);
    frame_.ShowStory(episode);
    frame_.Edited("New Episode");
}

void CFileView::OnDelete() {
    CVxObject* project = app_.Project();
    if (project == nullptr)
        return;
    if (CBog* bog = AddedBog(SelectedObject())) {
        DeleteBog(*bog);
        return;
    }
    auto* episode = dynamic_cast<CTitleStoryObject*>(SelectedObject());
    if (episode == nullptr || episode->GetParent() != &project->Episodes)
        return;
    if (!dialogs_.Confirm(this, QString("Delete the episode \"%1\" with its files and tracks?")
                                    .arg(QString::fromStdString(episode->GetName()))))
        return;
    // The episode view drops the story before it leaves the project.
    if (frame_.EpisodeView()->Story() == episode)
        frame_.EpisodeView()->SetStory(nullptr);
    frame_.ShowProperties(nullptr);
    {
        const QSignalBlocker block(this);
        // The item goes with signals blocked; the tree picks a new current item silently, which is
        // read back by SelectedObject further down.
        delete ItemOf(episode);
    }
    // Episode buttons that led to it lead nowhere now.
    for (CVxIgObject* menu : {project->TopMenu.get(), project->PopupMenu.get()})
        for (CEpoch* epoch : menu->Children())
            for (CDisplaySet* set : epoch->Children())
                for (CPage* page : set->Children())
                    for (CBog* bog : page->Children())
                        for (CBdButton* button : bog->Children())
                            if (button->GetType() == buttonEpisode &&
                                button->Parameters[0] == episode->GetId())
                                button->Parameters[0] = -1;
    // The episode leaves the list only after its item and every button reference to it are gone.
    project->Episodes.Detach(project->Episodes.IndexOf(episode));
    frame_.ShowProperties(SelectedObject());
    UpdateCommands();
    frame_.Edited("Delete Episode");
}

void CFileView::DeleteBog(CBog& bog) {
    auto* page = dynamic_cast<CPage*>(bog.GetParent());
    if (page == nullptr)
        return;
    if (!dialogs_.Confirm(this, QString("Delete the button overlap group \"%1\" and its buttons?")
                                    .arg(QString::fromStdString(bog.GetName()))))
        return;
    // Nothing on the page may point at the buttons that go.
    auto going = [&bog](const CBdButton* button) {
        // A button is going when it belongs to this group.
        return button != nullptr && button->GetParent() == &bog;
    };
    // Neighbour links on every button of the page, the group's own included, are cleared when they
    // point into the group.
    for (CBog* other : page->Children())
        for (CBdButton* button : other->Children())
            for (auto& neighbour : button->Neighbors.Buttons)
                if (going(neighbour.Ptr))
                    neighbour.Set(nullptr);
    // The page's default selected and activated buttons are cleared if they are in the group.
    for (CRef<CBdButton>* ref : {&page->DefaultSelectedButton, &page->DefaultActivatedButton})
        if (going(ref->Ptr))
            ref->Set(nullptr);
    if (going(bog.DefaultButton.Ptr))
        bog.DefaultButton.Set(nullptr);
    // Saved original names are keyed by the page's index in the display set and the button id, so
    // each of the group's buttons loses its entry.
    if (CVxIgObject* menu = MenuOf(page))
        if (const CDisplaySet* set = menu->OnlyDisplaySet())
            for (const CBdButton* button : bog.Children())
                menu->OriginalNames.erase({set->IndexOf(page), button->GetId()});
    // The page view lets go of the page before the group is removed from it.
    if (frame_.PageView()->Page() == page)
        frame_.PageView()->SetPage(nullptr);
    frame_.ShowProperties(nullptr);
    {
        const QSignalBlocker block(this);
        delete ItemOf(&bog);
    }
    // The group leaves the page only after its item and all references to its buttons are gone.
    page->Detach(page->IndexOf(&bog));
    // Signals are live here, so making the page current opens it again and refreshes the commands.
    setCurrentItem(ItemOf(page));
    frame_.ShowProperties(SelectedObject());
    UpdateCommands();
    frame_.Edited("Delete Group");
}

}  // namespace vx::ui
