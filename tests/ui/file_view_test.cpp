// The project tree: its shape for an opened disc and a loaded menu, the enabling of its
// commands, what selecting a node shows, the episode commands, renaming, its context menu and
// dropped PSD files.

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QDropEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QShortcut>
#include <QStatusBar>
#include <QTabWidget>
#include <QUndoStack>
#include <QUrl>
#include <set>

#include "graphics/ig_model.h"
#include "project/project.h"
#include "project/project_file.h"
#include "support.h"
#include "ui/app.h"
#include "ui/file_view.h"
#include "ui/main_frame.h"
#include "ui/page_view.h"
#include "ui/track_view.h"
#include "ui/ui_support.h"

namespace vx::ui {
namespace {

// The BDMV folder of a fixture disc. After Open the root node is labelled with the name of the
// folder above it, as the dumps below expect.
const QString kDisc = QString::fromStdString(test::Fixture("disc-avc1080p24-ac3/BDMV"));
// The PSD that LoadTopMenu loads and the drop test drops. Its two pages, Main and Extras, with
// their groups and buttons, are what the second dump lists.
const QString kTopMenuPsd = QString::fromStdString(test::Fixture("psd/menus/top-menu-1080.psd"));

// One line per node: indentation by level, the label, the image number, "*" when bold.
QString Dump(const QTreeWidgetItem* item, int level = 0) {
    // Each level indents by two spaces, so the page "Main" at level 2 with image 9 and a plain
    // font is written as "    Main [9]\n". A bold root gets "*" after its bracket.
    QString text = QString(level * 2, ' ') + item->text(0) + " [" +
                   QString::number(CFileView::ImageOf(item)) + "]" +
                   (item->font(0).bold() ? "*" : "") + "\n";
    // Children are written right after their parent in tree order, depth first, so one string
    // compares the tree's whole shape.
    for (int i = 0; i < item->childCount(); ++i) text += Dump(item->child(i), level + 1);
    return text;
}

// Searches only the direct children of parent and returns the first whose label matches, or null.
// Deeper nodes are not searched.
QTreeWidgetItem* Child(QTreeWidgetItem* parent, const QString& label) {
    for (int i = 0; i < parent->childCount(); ++i)
        if (parent->child(i)->text(0) == label)
            return parent->child(i);
    return nullptr;
}

// Each test gets a fresh application, fake dialogs and main frame. Members are built in
// declaration order, so app and dialogs exist before frame takes them, and view is read from a
// frame that is already constructed.
class FileViewTest : public ::testing::Test {
protected:
    // gtest runs SetUp after the members above are constructed, so the settings are cleared once
    // the frame already exists.
    void SetUp() override { test::ClearSettings(); }
    // An ASSERT inside this void helper ends only the helper. A test calling it goes on after a
    // failure, with a null project.
    void Open() {
        frame.OpenFolder(kDisc);
        ASSERT_NE(app.Project(), nullptr);
    }
    // The PSD path is queued as the answer to the next file dialog before the action is triggered.
    // The top menu is selected first because Load PSD is enabled only while a menu node is
    // selected, as the commands test checks.
    void LoadTopMenu() {
        view->Select(app.Project()->TopMenu.get());
        dialogs.Files.push_back({kTopMenuPsd});
        view->LoadPsdAction()->trigger();
    }
    CVexillaApp app;
    test::FakeDialogs dialogs;
    CMainFrame frame{app, dialogs};
    // Read once at construction; the frame's tree stays the same widget for the whole test.
    CFileView* view = frame.FileView();
};

TEST_F(FileViewTest, TheTreeHasTheFixedShapeAndShowsTheLoadedMenusPagesGroupsAndButtons) {
    // With no project open the tree is empty and every project command is disabled.
    EXPECT_EQ(view->topLevelItemCount(), 0);
    EXPECT_FALSE(view->LoadPsdAction()->isEnabled());
    EXPECT_FALSE(view->NewEpisodeAction()->isEnabled());
    EXPECT_FALSE(view->NewBogAction()->isEnabled());
    EXPECT_FALSE(view->DeleteAction()->isEnabled());

    Open();
    ASSERT_EQ(view->topLevelItemCount(), 1);
    // The bracketed numbers are ImageOf values: 13 for the bold root, 1 for the logo, 5 for each
    // menu, 2 for the background and 0 for the episodes' node. Before a PSD is loaded a menu has
    // only its background under it.
    EXPECT_EQ(Dump(view->topLevelItem(0)).toStdString(),
              "disc-avc1080p24-ac3 [13]*\n"
              "  Logo [1]\n"
              "  Top Menu [5]\n"
              "    BG Video [2]\n"
              "  Popup Menu [5]\n"
              "  New Episodes [0]\n");
    EXPECT_TRUE(view->topLevelItem(0)->isExpanded());

    LoadTopMenu();
    ASSERT_EQ(dialogs.Filters.size(), 1u);
    EXPECT_EQ(dialogs.Filters[0], "Psd file (*.psd);;All files (*)");
    // gtest evaluates the streamed text only when the expectation fails, that is when Messages is
    // not empty, so front() is never read on an empty list.
    EXPECT_TRUE(dialogs.Messages.empty()) << dialogs.Messages.front().toStdString();
    // Pages show as 9, groups as 10 and buttons as 11. On the Main page each of the four groups
    // holds one button.
    EXPECT_EQ(Dump(view->topLevelItem(0)).toStdString(),
              "disc-avc1080p24-ac3 [13]*\n"
              "  Logo [1]\n"
              "  Top Menu [5]\n"
              "    BG Video [2]\n"
              "    Main [9]\n"
              "      new [10]\n"
              "        New Version [11]\n"
              "      original [10]\n"
              "        Original Version [11]\n"
              "      episodes [10]\n"
              "        Episode [11]\n"
              "      extras [10]\n"
              "        Page [11]\n"
              "    Extras [9]\n"
              "      back [10]\n"
              "        Page [11]\n"
              "      top [10]\n"
              "        Top Menu [11]\n"
              "  Popup Menu [5]\n"
              "  New Episodes [0]\n");
    EXPECT_TRUE(view->ItemOf(app.Project()->TopMenu.get())->isExpanded());

    // A menu with a second display set shows no pages.
    app.Project()->TopMenu->GetAt(0)->NewDisplaySet();
    // Rebuild refills the tree from the project. With two display sets the menu's node keeps only
    // its background child, so the count is 1.
    view->Rebuild();
    EXPECT_EQ(view->ItemOf(app.Project()->TopMenu.get())->childCount(), 1);
}

TEST_F(FileViewTest, CommandsAreEnabledByTheSelectedNode) {
    Open();
    CVxObject& project = *app.Project();
    LoadTopMenu();
    CDisplaySet* set = project.TopMenu->OnlyDisplaySet();
    ASSERT_NE(set, nullptr);
    // The episode and the group are added through the project, not through the view, so the tree
    // gets nodes for them only from the Rebuild that follows.
    CTitleStoryObject* episode = project.NewEpisode();
    CBog* added = project.TopMenu->AddBog(0);
    view->Rebuild();

    // One node, the object behind it, and whether Load PSD, New Bog and Delete are expected to be
    // enabled when it is selected.
    struct Case {
        const char* node;
        const CNamedObject* object;
        bool loadPsd, newBog, remove;
    };
    // Delete is expected only on the group added after the import, its button and the episode. The
    // groups and buttons that came from the PSD stay undeletable. New Bog is expected only on a
    // page, and Load PSD only on the two menus.
    const Case cases[] = {
        {"project", &project, false, false, false},
        {"logo", &project.Logo, false, false, false},
        {"top menu", project.TopMenu.get(), true, false, false},
        {"background", &project.TopMenu->Background, false, false, false},
        {"popup menu", project.PopupMenu.get(), true, false, false},
        {"page", set->GetAt(0), false, true, false},
        {"group", set->GetAt(0)->GetAt(0), false, false, false},
        {"button", set->GetAt(0)->GetAt(0)->GetAt(0), false, false, false},
        {"group added after the import", added, false, false, true},
        {"its button", added->GetAt(0), false, false, true},
        {"episodes", &project.Episodes, false, false, false},
        {"episode", episode, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.node);
        view->Select(c.object);
        ASSERT_EQ(view->SelectedObject(), c.object);
        EXPECT_EQ(view->LoadPsdAction()->isEnabled(), c.loadPsd);
        EXPECT_EQ(view->NewBogAction()->isEnabled(), c.newBog);
        EXPECT_EQ(view->DeleteAction()->isEnabled(), c.remove);
        // New Episode is enabled whatever node is selected.
        EXPECT_TRUE(view->NewEpisodeAction()->isEnabled());
    }
}

TEST_F(FileViewTest, SelectingANodeShowsItsPageOrStory) {
    Open();
    LoadTopMenu();
    CVxObject& project = *app.Project();
    CPage* page = project.TopMenu->OnlyDisplaySet()->GetAt(0);
    // The last group and its last button are taken so that Current below names them by index. On
    // the Main page, four groups of one button each give the pair (3, 0).
    CBog* group = page->GetAt(page->GetCount() - 1);
    CBdButton* button = group->GetAt(group->GetCount() - 1);

    view->Select(page);
    EXPECT_EQ(frame.PageView()->Page(), page);
    EXPECT_EQ(frame.Tabs()->currentWidget(), frame.PageView());

    view->Select(&project.TopMenu->Background);
    EXPECT_EQ(frame.EpisodeView()->Story(), &project.TopMenu->Background);
    EXPECT_EQ(frame.Tabs()->currentWidget(), frame.EpisodeView());

    QTreeWidgetItem* buttonItem = view->ItemOf(button);
    ASSERT_NE(buttonItem, nullptr);
    // The double-click signal is emitted directly, without mouse events. Its handler opens the
    // button's page and makes that button current.
    emit view->itemDoubleClicked(buttonItem, 0);
    EXPECT_EQ(frame.PageView()->Page(), page);
    EXPECT_EQ(frame.PageView()->Current(),
              std::make_pair(page->GetCount() - 1, group->GetCount() - 1));

    // Loading the menu again lets go of the shown page, and the status bar says what was loaded.
    view->Select(project.TopMenu.get());
    dialogs.Files.push_back({kTopMenuPsd});
    view->LoadPsdAction()->trigger();
    // After the reload the page view no longer holds a page from the replaced display set.
    EXPECT_EQ(frame.PageView()->Page(), nullptr);
    EXPECT_EQ(frame.statusBar()->currentMessage(),
              "Loaded " + QString(kTopMenuPsd) + " into the Top Menu");
    // The tree has nodes again for the reloaded menu's new pages.
    EXPECT_NE(view->ItemOf(project.TopMenu->OnlyDisplaySet()->GetAt(0)), nullptr);
}

TEST_F(FileViewTest, NewBogAddsAGroupWithOneButtonToThePageAndTheTree) {
    Open();
    LoadTopMenu();
    CPage* page = app.Project()->TopMenu->OnlyDisplaySet()->GetAt(0);
    const int groups = page->GetCount();
    // The ids of the buttons that were already there, so the new button's id can be checked to be
    // unused.
    std::set<int32_t> ids;
    for (const CBog* group : page->Children())
        for (const CBdButton* button : group->Children()) ids.insert(button->GetId());
    view->Select(page);
    view->NewBogAction()->trigger();
    ASSERT_EQ(page->GetCount(), groups + 1);
    // The new group is appended, so it sits at index groups, after every group from the PSD.
    const CBog* added = page->GetAt(groups);
    ASSERT_EQ(added->GetCount(), 1);
    EXPECT_EQ(ids.count(added->GetAt(0)->GetId()), 0u);
    QTreeWidgetItem* item = view->ItemOf(added);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->parent(), view->ItemOf(page));
    EXPECT_EQ(CFileView::ImageOf(item), CFileView::kImageBog);
    ASSERT_EQ(item->childCount(), 1);
    EXPECT_EQ(CFileView::ObjectOf(item->child(0)), added->GetAt(0));
    EXPECT_EQ(CFileView::ImageOf(item->child(0)), CFileView::kImageButton);

    // The new button is seen: the first button's pictures in each state, inside the page and
    // over no other button.
    const CBdButton* button = added->GetAt(0);
    const CBdButton* first = page->GetAt(0)->GetAt(0);
    // For all three states, the new button's first picture must be the first button's.
    for (size_t state = 0; state < 3; ++state)
        EXPECT_EQ(button->States[state].First(), first->States[state].First()) << state;
    const SRect r = button->Rect();
    ASSERT_FALSE(r.IsEmpty());
    const auto& video = app.Project()->TopMenu->VideoDescriptor;
    // The rectangle must lie inside the menu's video frame, in pixels from VideoDescriptor.
    EXPECT_TRUE(r.Left >= 0 && r.Top >= 0 && r.Right <= video.Width && r.Bottom <= video.Height);
    // Only the groups that existed before are checked, since the added group at index groups would
    // overlap itself.
    for (int g = 0; g < groups; ++g)
        for (const CBdButton* other : page->GetAt(g)->Children())
            EXPECT_FALSE(r.Overlaps(other->Rect())) << other->GetName();
}

TEST_F(FileViewTest, NewEpisodeAppendsAndShowsItAndDeleteRemovesIt) {
    Open();
    CVxObject& project = *app.Project();
    view->NewEpisodeAction()->trigger();
    view->NewEpisodeAction()->trigger();
    ASSERT_EQ(project.Episodes.GetCount(), 2);
    CTitleStoryObject* first = project.Episodes.GetAt(0);
    CTitleStoryObject* second = project.Episodes.GetAt(1);
    // Names are numbered by order of creation: the first new episode is Episode#0, the second
    // Episode#1.
    EXPECT_EQ(first->GetName(), "Episode#0");
    EXPECT_EQ(second->GetName(), "Episode#1");
    QTreeWidgetItem* episodes = Child(view->topLevelItem(0), "New Episodes");
    ASSERT_NE(episodes, nullptr);
    ASSERT_EQ(episodes->childCount(), 2);
    EXPECT_EQ(episodes->child(1)->text(0), "Episode#1");
    EXPECT_EQ(CFileView::ImageOf(episodes->child(1)), CFileView::kImageStory);
    // The episode just made becomes the selected node and the one the episode view shows.
    EXPECT_EQ(view->SelectedObject(), second);
    EXPECT_EQ(frame.EpisodeView()->Story(), second);

    // Deleting asks first; no keeps it.
    dialogs.Confirmations = {false};
    view->DeleteAction()->trigger();
    EXPECT_EQ(project.Episodes.GetCount(), 2);
    EXPECT_EQ(dialogs.Questions.back(),
              "Delete the episode \"Episode#1\" with its files and tracks?");

    // The shown episode goes from the view, the tree and the project.
    view->DeleteAction()->trigger();
    // The episode view is cleared because it was showing the episode that went.
    EXPECT_EQ(frame.EpisodeView()->Story(), nullptr);
    ASSERT_EQ(episodes->childCount(), 1);
    EXPECT_EQ(episodes->child(0)->text(0), "Episode#0");
    ASSERT_EQ(project.Episodes.GetCount(), 1);
    EXPECT_EQ(project.Episodes.GetAt(0), first);

    // Another episode is deleted while the view keeps showing what it showed.
    view->Select(first);
    // The episode view is pointed at the logo, so the deleted episode is not the one shown.
    // Deleting it must leave the view as it was.
    frame.ShowStory(&project.Logo);
    view->DeleteAction()->trigger();
    EXPECT_EQ(frame.EpisodeView()->Story(), &project.Logo);
    EXPECT_EQ(episodes->childCount(), 0);
    EXPECT_EQ(project.Episodes.GetCount(), 0);
}

TEST_F(FileViewTest, DeletingAnEpisodeUnlinksTheButtonsThatLedToIt) {
    Open();
    LoadTopMenu();
    CVxObject& project = *app.Project();
    CTitleStoryObject* kept = project.NewEpisode();
    CTitleStoryObject* deleted = project.NewEpisode();
    view->Rebuild();
    CPage* page = project.TopMenu->OnlyDisplaySet()->GetAt(0);
    // At least three groups are needed for the three buttons taken from the first three groups.
    ASSERT_GE(page->GetCount(), 3);
    CBdButton* toDeleted = page->GetAt(0)->GetAt(0);
    CBdButton* toKept = page->GetAt(1)->GetAt(0);
    CBdButton* pageButton = page->GetAt(2)->GetAt(0);
    toDeleted->SetType(buttonEpisode);
    toDeleted->Parameters[0] = deleted->GetId();
    toKept->SetType(buttonEpisode);
    toKept->Parameters[0] = kept->GetId();
    pageButton->SetType(buttonPage);
    // This is a page button whose parameter happens to equal the deleted episode's id. It must
    // keep the value 1 that the check below expects, rather than be set to -1 as an episode button
    // is.
    pageButton->Parameters[0] = deleted->GetId();  // a page index that equals the id

    view->Select(deleted);
    view->DeleteAction()->trigger();
    // A button that led to the deleted episode is left with -1.
    EXPECT_EQ(toDeleted->Parameters[0], -1);
    EXPECT_EQ(toKept->Parameters[0], kept->GetId());
    EXPECT_EQ(pageButton->Parameters[0], 1);
    // The kept episode is still found by its unchanged id.
    EXPECT_EQ(project.FindEpisode(kept->GetId()), kept);
}

// A group added in the application goes again with its button, and nothing on its page points
// at that button afterwards.
TEST_F(FileViewTest, AGroupAddedInTheApplicationCanBeDeleted) {
    Open();
    LoadTopMenu();
    CPage* page = app.Project()->TopMenu->OnlyDisplaySet()->GetAt(0);
    const int groups = page->GetCount();
    view->Select(page);
    view->NewBogAction()->trigger();
    ASSERT_EQ(page->GetCount(), groups + 1);
    CBdButton* button = page->GetAt(groups)->GetAt(0);
    CBdButton* first = page->GetAt(0)->GetAt(0);
    // The right-hand route of the first button is pointed at the new button directly through the
    // model, without the view.
    first->Neighbors.Buttons[CNeighborInfo::kRight].Set(button);
    view->Select(button);
    // Deleting the group's only button takes the whole group away, so the page is back to its
    // earlier count. The link from the first button is cleared.
    view->DeleteAction()->trigger();
    EXPECT_EQ(page->GetCount(), groups);
    EXPECT_EQ(first->Neighbors.Buttons[CNeighborInfo::kRight].Ptr, nullptr);
    EXPECT_EQ(view->ItemOf(page)->childCount(), groups);
    // After the delete the selection moves to the page that held the group.
    EXPECT_EQ(view->SelectedObject(), page);
}

// Episodes and buttons are renamed in the tree (F2) or in the grid; an episode's name stays its
// own.
TEST_F(FileViewTest, EpisodesAndButtonsAreRenamed) {
    Open();
    LoadTopMenu();
    CVxObject& project = *app.Project();
    view->NewEpisodeAction()->trigger();
    view->NewEpisodeAction()->trigger();
    CTitleStoryObject* episode = project.Episodes.GetAt(1);
    // Editing an item's text renames the object behind it.
    view->ItemOf(episode)->setText(0, "Making of");
    EXPECT_EQ(episode->GetName(), "Making of");
    // A name another episode already has is refused. The episode keeps its name and its item shows
    // it again.
    view->ItemOf(episode)->setText(0, "Episode#0");  // the other episode's name
    EXPECT_EQ(episode->GetName(), "Making of");
    EXPECT_EQ(view->ItemOf(episode)->text(0), "Making of");
    view->Select(episode);
    // Renaming in the property grid updates the tree's label too.
    test::EditProperty(*frame.PropertiesWnd(), "Name", QString("Trailer"));
    EXPECT_EQ(episode->GetName(), "Trailer");
    EXPECT_EQ(view->ItemOf(episode)->text(0), "Trailer");
    // The episode view shows the episode under its new name, however it was renamed.
    ASSERT_EQ(frame.EpisodeView()->Story(), episode);
    // The files label quotes the shown episode's current name, whether the rename came from the
    // grid or the tree.
    EXPECT_EQ(frame.EpisodeView()->FilesLabel()->text(), "Source files of \"Trailer\":");
    view->ItemOf(episode)->setText(0, "Teaser");
    EXPECT_EQ(frame.EpisodeView()->FilesLabel()->text(), "Source files of \"Teaser\":");
    // The name is set back to Trailer.
    view->ItemOf(episode)->setText(0, "Trailer");

    CBdButton* button = project.TopMenu->OnlyDisplaySet()->GetAt(0)->GetAt(0)->GetAt(0);
    // Button nodes are editable in place, like episode nodes.
    EXPECT_TRUE(view->ItemOf(button)->flags() & Qt::ItemIsEditable);
    view->ItemOf(button)->setText(0, "Play");
    EXPECT_EQ(button->GetName(), "Play");

    // Pages and groups too, and the project file keeps their names; an empty name is refused.
    CPage* page = project.TopMenu->OnlyDisplaySet()->GetAt(0);
    view->ItemOf(page)->setText(0, "Start");
    view->ItemOf(page->GetAt(0))->setText(0, "Choices");
    // A name of blanks only is refused. The group keeps "Choices" and its node shows it again.
    view->ItemOf(page->GetAt(0))->setText(0, "  ");
    EXPECT_EQ(page->GetName(), "Start");
    EXPECT_EQ(page->GetAt(0)->GetName(), "Choices");
    EXPECT_EQ(view->ItemOf(page->GetAt(0))->text(0), "Choices");
    // At this point only page 0 and group 0 have been renamed, and each array holds one entry,
    // keyed by page and group index. Page 1 is renamed later.
    const Json saved = ProjectToJson(project, "/");
    EXPECT_EQ(saved["top_menu"]["pages"], Json::array({{{"page", 0}, {"name", "Start"}}}));
    EXPECT_EQ(saved["top_menu"]["groups"],
              Json::array({{{"page", 0}, {"group", 0}, {"name", "Choices"}}}));
    // A page's and a group's name is a property too.
    view->Select(page->GetAt(1));
    test::EditProperty(*frame.PropertiesWnd(), "Name", QString("Second"));
    EXPECT_EQ(page->GetAt(1)->GetName(), "Second");
    EXPECT_EQ(view->ItemOf(page->GetAt(1))->text(0), "Second");
    // The Rename command (F2) edits the current node's name in place.
    view->Select(page);
    // Rename is enabled on a page and, below, disabled on a menu node.
    EXPECT_TRUE(view->RenameAction()->isEnabled());
    EXPECT_EQ(view->RenameAction()->shortcut(), QKeySequence(Qt::Key_F2));
    view->RenameAction()->trigger();
    // A widget at the current index means an in-place editor for the name has opened.
    EXPECT_NE(view->indexWidget(view->currentIndex()), nullptr);  // the name's editor
    view->Select(app.Project()->TopMenu.get());
    EXPECT_FALSE(view->RenameAction()->isEnabled());
}

// Each kind of node has its own icon; Shift+F10 opens the context menu at the current node,
// and the window's Project menu holds the same commands, then the window's own New Menu from
// Template....
TEST_F(FileViewTest, IconsByKindContextMenuKeyAndProjectMenu) {
    Open();
    LoadTopMenu();
    CVxObject& project = *app.Project();
    view->NewEpisodeAction()->trigger();
    CPage* page = project.TopMenu->OnlyDisplaySet()->GetAt(0);
    // The pixel bytes of each icon at 16 by 16, so two icons drawn alike count as one. Eight
    // objects must give eight different pictures.
    std::set<QByteArray> icons;  // the pictures, so that two icons alike count once
    for (const CNamedObject* object : std::initializer_list<const CNamedObject*>{
             &project, &project.Episodes, &project.Logo, project.Episodes.GetAt(0),
             project.TopMenu.get(), page, page->GetAt(0), page->GetAt(0)->GetAt(0)}) {
        ASSERT_NE(view->ItemOf(object), nullptr);
        const QIcon icon = view->ItemOf(object)->icon(0);
        EXPECT_FALSE(icon.isNull());
        // Converting to one format first makes the byte comparison depend only on the pixels.
        const QImage picture = icon.pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
        icons.insert(
            QByteArray(reinterpret_cast<const char*>(picture.constBits()), picture.sizeInBytes()));
    }
    EXPECT_EQ(icons.size(), 8u);

    view->Select(page);
    frame.show();
    view->setFocus();
    QStringList shown;
    QPoint at;
    // The hook replaces running the menu. It records the texts of its actions and the position it
    // would open at, then returns no action.
    view->ExecMenu = [&](QMenu& menu, const QPoint& globalPos) {
        for (QAction* action : menu.actions()) shown << action->text();
        at = globalPos;
        return nullptr;
    };
    // The first QShortcut child of the view is taken to be the context-menu key checked next.
    auto* key = view->findChild<QShortcut*>();
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->key(), QKeySequence(Qt::SHIFT | Qt::Key_F10));
    emit key->activated();
    EXPECT_EQ(shown, QStringList({"Load PSD...", "New Episode", "New Bog", "Rename", "Delete"}));
    // The menu opens at the centre of the current node's rectangle, mapped from the viewport to
    // screen coordinates.
    EXPECT_EQ(at, view->viewport()->mapToGlobal(view->visualItemRect(view->ItemOf(page)).center()));

    auto* commands = frame.findChild<QMenu*>("ProjectMenu");
    ASSERT_NE(commands, nullptr);
    QStringList listed;
    for (QAction* action : commands->actions())
        if (!action->isSeparator())
            listed << action->text();
    // Separators are skipped. The Project menu must hold the context menu's commands in the same
    // order, then the frame's own template command last.
    EXPECT_EQ(listed, shown + QStringList{"New Menu from &Template..."});
}

// A PSD file dropped on a menu is loaded into it; anything else is not taken.
TEST_F(FileViewTest, APsdDroppedOnAMenuLoadsIntoIt) {
    Open();
    frame.show();
    // Pending events are processed so that the item rectangles read next are those of the shown
    // tree.
    QCoreApplication::processEvents();
    CVxIgObject* menu = app.Project()->PopupMenu.get();
    const QPoint onMenu = view->visualItemRect(view->ItemOf(menu)).center();
    const QPoint onLogo = view->visualItemRect(view->ItemOf(&app.Project()->Logo)).center();
    auto drop = [&](const QString& file, const QPoint& at) {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(file)});
        // As a drag over the tree goes: it enters, moves to the node, and drops there.
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view->viewport(), &enter);
        // A drag refused on entering gets no move or drop, and the lambda reports false.
        if (!enter.isAccepted())
            return false;
        QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view->viewport(), &move);
        if (!move.isAccepted())
            return false;
        QDropEvent event(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view->viewport(), &event);
        return event.isAccepted();
    };
    // A PSD dropped on the logo is refused, and an AC3 file dropped on a menu is refused. The menu
    // is still empty after both.
    EXPECT_FALSE(drop(kTopMenuPsd, onLogo));
    EXPECT_FALSE(drop(QString::fromStdString(test::Fixture("es/a_stereo192.ac3")), onMenu));
    EXPECT_TRUE(menu->HasNoButtons());
    EXPECT_TRUE(drop(kTopMenuPsd, onMenu));
    EXPECT_FALSE(menu->HasNoButtons());
    EXPECT_EQ(menu->PsdPath, kTopMenuPsd.toStdString());
    EXPECT_GT(view->ItemOf(menu)->childCount(), 0);
    // The accepted drop is one undo step, like Load PSD from the menu.
    EXPECT_EQ(frame.UndoStack()->count(), 1);
}

// Loading the PSD again keeps the buttons' settings and says, with a warning, which settings
// found no button in the new PSD.
TEST_F(FileViewTest, LoadingAPsdAgainKeepsSettingsAndNamesWhatWasNotKept) {
    Open();
    LoadTopMenu();
    CVxIgObject& menu = *app.Project()->TopMenu;
    // The first button's type is changed after the first load. Loading the same PSD again must
    // keep that type and show no message.
    menu.OnlyDisplaySet()->GetAt(0)->GetAt(0)->GetAt(0)->SetType(buttonOriginalVersion);
    const size_t before = dialogs.Messages.size();
    LoadTopMenu();
    EXPECT_EQ(menu.OnlyDisplaySet()->GetAt(0)->GetAt(0)->GetAt(0)->GetType(),
              buttonOriginalVersion);
    EXPECT_EQ(dialogs.Messages.size(), before);

    view->Select(&menu);
    // This PSD does not have every button of the first one, so the settings of the missing buttons
    // are named in a single warning.
    dialogs.Files.push_back({QString::fromStdString(test::Fixture("psd/menus/two-pages.psd"))});
    view->LoadPsdAction()->trigger();
    ASSERT_EQ(dialogs.Messages.size(), before + 1);
    EXPECT_TRUE(dialogs.Messages.back().startsWith(
        "The settings of these buttons were not kept, the PSD has no such button now:"))
        << dialogs.Messages.back().toStdString();
    EXPECT_EQ(dialogs.Icons.back(), CDialogs::Icon::warning);
}

// An undo fills the tree anew with the nodes that were open still open and those that were closed
// still closed.
TEST_F(FileViewTest, UndoKeepsTheOpenNodesOpen) {
    Open();
    LoadTopMenu();
    CVxObject& project = *app.Project();
    CPage* page = project.TopMenu->OnlyDisplaySet()->GetAt(0);
    // Everything is collapsed, then the root, the top menu and its first page are opened, giving
    // three expanded paths.
    view->collapseAll();
    view->ItemOf(&project)->setExpanded(true);
    view->ItemOf(project.TopMenu.get())->setExpanded(true);
    view->ItemOf(page)->setExpanded(true);
    const auto open = view->ExpandedPaths();
    ASSERT_EQ(open.size(), 3u);
    view->NewEpisodeAction()->trigger();
    ASSERT_EQ(project.Episodes.GetCount(), 1);
    // The undo fills the tree anew from the restored project, so the objects are looked up again
    // from app.Project().
    frame.UndoAction()->trigger();
    ASSERT_EQ(app.Project()->Episodes.GetCount(), 0);
    EXPECT_EQ(view->ExpandedPaths(), open);
    const CPage* shown = app.Project()->TopMenu->OnlyDisplaySet()->GetAt(0);
    EXPECT_TRUE(view->ItemOf(shown)->isExpanded());
    // The page's group, collapsed before, must stay collapsed after the rebuild.
    EXPECT_FALSE(view->ItemOf(shown->GetAt(0))->isExpanded());
}

// An episode's node dragged onto another episode takes its place in the order of the titles;
// onto the episodes' node it goes last; onto anything else it is refused. Undo takes it back.
TEST_F(FileViewTest, EpisodesAreReorderedByDraggingTheirNodes) {
    Open();
    CVxObject* project = app.Project();
    // Three episodes, named Episode#0 to Episode#2 in order.
    for (int i = 0; i < 3; ++i) view->NewEpisodeAction()->trigger();
    auto names = [&] {
        std::vector<std::string> order;
        for (const CTitleStoryObject* episode : app.Project()->Episodes.Children())
            order.push_back(episode->GetName());
        return order;
    };
    const std::vector<std::string> before = names();
    ASSERT_EQ(before.size(), 3u);
    view->expandAll();
    // Drags the episode at index from onto the node of target; whether the drop was taken.
    auto drag = [&](int from, const CNamedObject* target) {
        view->Select(app.Project()->Episodes.GetAt(from));
        QTreeWidgetItem* dragged = view->currentItem();
        // The mime data is built by the model for the dragged node's index, as a real drag would.
        // The unique_ptr owns the returned object.
        std::unique_ptr<QMimeData> data(view->model()->mimeData({view->indexFromItem(dragged)}));
        const QPoint at = view->visualItemRect(view->ItemOf(target)).center();
        QDragEnterEvent enter(at, Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view->viewport(), &enter);
        QDragMoveEvent move(at, Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view->viewport(), &move);
        if (!move.isAccepted())
            return false;
        QDropEvent drop(at, Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view->viewport(), &drop);
        return drop.isAccepted();
    };
    // From [E0, E1, E2], dragging index 2 onto the first episode gives [E2, E0, E1], and the moved
    // episode stays selected at its new index.
    EXPECT_TRUE(drag(2, project->Episodes.GetAt(0)));
    EXPECT_EQ(names(), (std::vector<std::string>{before[2], before[0], before[1]}));
    EXPECT_EQ(view->SelectedObject(), app.Project()->Episodes.GetAt(0));
    // Index 0, now E2, dropped on the episodes' node goes last, which gives [E0, E1, E2] again.
    EXPECT_TRUE(drag(0, &app.Project()->Episodes));
    EXPECT_EQ(names(), (std::vector<std::string>{before[0], before[1], before[2]}));
    // A drop on the logo is refused and the order stays as it was.
    EXPECT_FALSE(drag(1, &app.Project()->Logo));
    EXPECT_EQ(names(), before);
    // The tree shows the order: the episodes' node's children in the new order.
    QTreeWidgetItem* node = view->ItemOf(&app.Project()->Episodes);
    ASSERT_EQ(node->childCount(), 3);
    EXPECT_EQ(node->child(0)->text(0).toStdString(), before[0]);

    // The refused drag added no step, so one undo takes back only the second drag, leaving [E2,
    // E0, E1].
    frame.UndoAction()->trigger();
    EXPECT_EQ(names(), (std::vector<std::string>{before[2], before[0], before[1]}));
}

}  // namespace
}  // namespace vx::ui
