// The property grid driven through its model as the item delegate drives it: each edit's
// effect on the project and what the grid shows for each kind of node.

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QDockWidget>
#include <QLineEdit>
#include <QListWidget>
#include <QRegularExpression>
#include <QTreeView>

#include "foundation/language.h"
#include "graphics/ig_model.h"
#include "project/menu.h"
#include "project/project.h"
#include "support.h"
#include "ui/app.h"
#include "ui/file_view.h"
#include "ui/main_frame.h"
#include "ui/mpls_view.h"
#include "ui/page_view.h"
#include "ui/properties_wnd.h"
#include "ui/ui_support.h"
#include "ui/validation_pane.h"

namespace vx::ui {
namespace {

// The disc folder that every test opens, and the layered picture that is loaded into its top menu.
// Both are resolved once through the fixture lookup.
const QString kDisc = QString::fromStdString(test::Fixture("disc-avc1080p24-ac3/BDMV"));
const QString kTopMenuPsd = QString::fromStdString(test::Fixture("psd/menus/top-menu-1080.psd"));

// Each test gets a fresh app, fake dialogs and main frame, with the fixture disc open and its top
// menu built from the picture, so no test sees another's edits.
class PropertiesTest : public ::testing::Test {
protected:
    // Settings are cleared first so that stored settings cannot change what opens. The project
    // must exist before LoadTopMenu reads its TopMenu. The last asserts promise at least one page,
    // group and button, which the tests reach as page->GetAt(0)->GetAt(0).
    void SetUp() override {
        test::ClearSettings();
        frame.OpenFolder(kDisc);
        ASSERT_NE(app.Project(), nullptr);
        project = app.Project();
        LoadTopMenu();
        ASSERT_NE(project->TopMenu->OnlyDisplaySet(), nullptr);
        page = project->TopMenu->OnlyDisplaySet()->GetAt(0);
        ASSERT_NE(page, nullptr);
        ASSERT_GE(page->GetCount(), 1);
        ASSERT_GE(page->GetAt(0)->GetCount(), 1);
    }
    // Selecting the top menu makes it the node the load action acts on. The queued path answers
    // the file prompt in place of a real dialog. One test calls this again to load the same
    // picture a second time.
    void LoadTopMenu() {
        frame.FileView()->Select(project->TopMenu.get());
        dialogs.Files.push_back({kTopMenuPsd});
        frame.FileView()->LoadPsdAction()->trigger();
    }
    // The property is the row's shown name. As the tests use it, the value is a choice's index for
    // rows with choices and text for rows edited as text.
    void Edit(const QString& property, const QVariant& value) {
        test::EditProperty(*grid(), property, value);
    }
    // The choices are read from the row's value item, in the order the grid offers them.
    QStringList Choices(const QString& property) {
        return CPropertiesWnd::Choices(grid()->Value(property));
    }
    QString Text(const QString& property) { return grid()->Value(property)->text(); }
    // The frame's own properties window, whose contents follow the tree's selection.
    CPropertiesWnd* grid() { return frame.PropertiesWnd(); }

    // app and dialogs are declared before frame, so both exist when frame takes them and outlive
    // it at teardown.
    CVexillaApp app;
    test::FakeDialogs dialogs;
    CMainFrame frame{app, dialogs};
    CVxObject* project = nullptr;
    CPage* page = nullptr;
};

TEST_F(PropertiesTest, TheGridShowsThePropertiesOfTheSelectedKindOfNode) {
    // node only names the case in failure output. rows holds the expected text of column 0 of each
    // top-level row, in order.
    struct Case {
        const char* node;
        const CNamedObject* object;
        QStringList rows;  // top-level rows
    };
    // The array is built after SetUp, so project and page already point at the loaded nodes. The
    // logo shows no top-level rows at all.
    const Case cases[] = {
        {"project", project, {"Basic"}},
        {"menu", project->TopMenu.get(), {"Basic", "Animation", "Playback"}},
        {"button", page->GetAt(0)->GetAt(0), {"Basic", "Route"}},
        {"logo", &project->Logo, {}},
        {"page", page, {"Basic"}},  // its name
        {"group", page->GetAt(0), {"Basic"}},
    };
    // Each selection must rebuild the model, because the rows are read afresh from it after every
    // Select.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.node);
        frame.FileView()->Select(c.object);
        QStringList rows;
        for (int row = 0; row < grid()->Model()->rowCount(); ++row)
            rows << grid()->Model()->item(row, 0)->text();
        EXPECT_EQ(rows, c.rows);
    }
    // The row-less nodes are told apart by the kind of property object the grid holds: a story
    // property for the logo, a name property for the page, and none for the episode list.
    frame.FileView()->Select(&project->Logo);
    EXPECT_NE(dynamic_cast<CStoryProperty*>(grid()->Property()), nullptr);
    frame.FileView()->Select(page);
    EXPECT_NE(dynamic_cast<CNameProperty*>(grid()->Property()), nullptr);
    frame.FileView()->Select(&project->Episodes);
    EXPECT_EQ(grid()->Property(), nullptr);
}

TEST_F(PropertiesTest, MainMplsListsThePlaylistsAndSetsTheMainPlaylist) {
    frame.FileView()->Select(project);
    const QStringList choices = Choices("Main Mpls");
    // There is one choice per playlist, in list order, so a choice's index is the playlist's place
    // in project->Playlists.
    ASSERT_EQ(choices.size(), project->Playlists->GetCount());
    ASSERT_FALSE(choices.isEmpty());
    const int last = int(choices.size()) - 1;
    const int number = project->Playlists->GetAt(last)->GetId();
    // Labels are the id padded to five digits, for example id 3 gives "00003.mpls".
    EXPECT_EQ(choices[last], QString::asprintf("%05d.mpls", number));
    // Before a main playlist is chosen, the row shows no text.
    EXPECT_EQ(Text("Main Mpls"), "");

    // The edit passes a place in the list, but the project keeps the chosen playlist's id.
    Edit("Main Mpls", last);
    EXPECT_EQ(project->MainPlaylist, number);
    EXPECT_EQ(Text("Main Mpls"), choices[last]);

    // The playlist view's command puts the number into the shown property.
    project->MainPlaylist = -1;
    // MainPlaylist is cleared on the project directly, then set again through the frame's command,
    // whose number must show as the same label.
    frame.SetMainPlaylist(number);
    EXPECT_EQ(Text("Main Mpls"), choices[last]);
}

TEST_F(PropertiesTest, TypeRefillsParameterAndEditsChangeTheButton) {
    // An episode made and removed first, so that ids differ from places in the list.
    project->NewEpisode();
    project->Episodes.Detach(0);
    const CTitleStoryObject* first = project->NewEpisode();
    const CTitleStoryObject* second = project->NewEpisode();
    CBog* group = page->GetAt(0);
    CBdButton* button = group->GetAt(0);
    frame.FileView()->Select(button);
    ASSERT_EQ(grid()->Shown(), button);
    // The choices are indexed by the button type value, as the edits below pass the type itself as
    // the index.
    EXPECT_EQ(Choices("Type").size(), 11);
    EXPECT_EQ(Choices("Type")[5], "Episode");
    // ID and Rect are shown but cannot be edited.
    EXPECT_FALSE(grid()->Value("ID")->isEditable());
    EXPECT_FALSE(grid()->Value("Rect")->isEditable());
    EXPECT_EQ(Text("ID"), QString::number(button->GetId()));

    // These are the expected choices for Page buttons (every page's name) and for Title and
    // Chapter buttons (every playlist's label).
    QStringList pages, playlists;
    for (const CPage* each : project->TopMenu->OnlyDisplaySet()->Children())
        pages << QString::fromStdString(each->GetName());
    for (const CMplsObject* each : project->Playlists->Children())
        playlists << QString::asprintf("%05d.mpls", each->GetId());
    struct Case {
        int type;
        bool enabled;
        QStringList parameters;
    };
    // Episode choices are labelled by place, Episode#0 and Episode#1, even though the detached
    // episode has shifted their ids.
    const Case cases[] = {
        {buttonImageOnly, false, {}},    {buttonNewVersion, false, {}},
        {buttonPopupMenuOff, false, {}}, {buttonEpisode, true, {"Episode#0", "Episode#1"}},
        {buttonPage, true, pages},       {buttonAudio, true, {}},  // no main playlist yet
        {buttonSubtitle, true, {"Off"}},  // subtitles can be turned off without a playlist
        {buttonTitle, true, playlists},  {buttonChapter, true, playlists},
    };
    // Each type edit refills Parameter for the new type. Only a Chapter button enables the Mark
    // row.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        Edit("Type", c.type);
        EXPECT_EQ(button->GetType(), c.type);
        EXPECT_EQ(Text("Type"), ButtonTypeName(uint8_t(c.type)));
        EXPECT_EQ(grid()->Value("Parameter")->isEnabled(), c.enabled);
        // The row's name is greyed with its value.
        const QStandardItem* value = grid()->Value("Parameter");
        // parent()->child(row, 0) is the name item in the same row as the value item.
        EXPECT_EQ(value->parent()->child(value->row(), 0)->isEnabled(), c.enabled);
        EXPECT_EQ(Choices("Parameter"), c.parameters);
        EXPECT_EQ(grid()->Value("Mark")->isEnabled(), c.type == buttonChapter);
    }

    // A Chapter button names its title by the playlist's number and offers the playlist's
    // marks, at their times in the title.
    Edit("Type", int(buttonChapter));
    // Choice 0 is the first playlist. The button keeps its id under kPlaylistParameter, not the
    // index.
    Edit("Parameter", 0);
    EXPECT_EQ(button->Parameters[kPlaylistParameter], project->Playlists->GetAt(0)->GetId());
    // Marks are numbered from 1, with their time as h:mm:ss.
    EXPECT_EQ(Choices("Mark"), (QStringList{"Chapter 1 (0:00:00)", "Chapter 2 (0:00:02)"}));
    // The mark, unlike the playlist, is kept as its index.
    Edit("Mark", 1);
    EXPECT_EQ(button->Parameters[kMarkParameter], 1);
    EXPECT_EQ(Text("Mark"), "Chapter 2 (0:00:02)");

    // An Episode button keeps the chosen episode's id.
    Edit("Type", int(buttonEpisode));
    // Right after the switch, the Parameter row shows no choice.
    EXPECT_EQ(Text("Parameter"), "");
    Edit("Parameter", 1);
    // This guard makes sure the check below can tell an id from a place: the second episode's id
    // must not equal its index 1.
    ASSERT_NE(second->GetId(), 1);
    EXPECT_EQ(button->Parameters[0], second->GetId());
    Edit("Parameter", 0);
    EXPECT_EQ(button->Parameters[0], first->GetId());
    EXPECT_EQ(Text("Parameter"), "Episode#0");

    // With a main playlist the audio list holds its audio streams.
    frame.FileView()->Select(project);
    // The first playlist becomes the main one, which gives Audio buttons a list to offer.
    Edit("Main Mpls", 0);
    frame.FileView()->Select(button);
    Edit("Type", int(buttonAudio));
    ASSERT_FALSE(Choices("Parameter").isEmpty());
    // Audio labels start with the stream's language code and its PID.
    EXPECT_TRUE(Choices("Parameter")[0].startsWith("eng - 0x11"))
        << Text("Parameter").toStdString();
    Edit("Parameter", 0);
    // An Audio button keeps the chosen stream's index.
    EXPECT_EQ(button->Parameters[0], 0);

    Edit("AutoAction", 1);
    EXPECT_EQ(button->AutoActionFlag, 1);
    // Renaming in the grid also renames the node's item in the file tree.
    Edit("Name", "Play All");
    EXPECT_EQ(button->GetName(), "Play All");
    EXPECT_EQ(frame.FileView()->ItemOf(button)->text(0), "Play All");
}

TEST_F(PropertiesTest, ARouteEditSetsTheNeighbour) {
    // The target is the last button of the last group, which the Down list offers as its last
    // choice.
    CBog* lastGroup = page->GetAt(page->GetCount() - 1);
    CBdButton* target = lastGroup->GetAt(lastGroup->GetCount() - 1);
    CBdButton* button = page->GetAt(0)->GetAt(0);
    frame.FileView()->Select(button);
    const QStringList choices = Choices("Down");
    ASSERT_FALSE(choices.isEmpty());
    // A route choice is labelled "group--button".
    const QString label = QString::fromStdString(lastGroup->GetName() + "--" + target->GetName());
    EXPECT_EQ(choices.back(), label);

    Edit("Down", int(choices.size()) - 1);
    // The neighbour is kept as a pointer in the Down slot.
    EXPECT_EQ(button->Neighbors.Buttons[CNeighborInfo::kDown].Ptr, target);
    EXPECT_EQ(Text("Down"), label);
    // "None" clears the neighbour again.
    EXPECT_EQ(choices.front(), "None");
    Edit("Down", 0);
    EXPECT_EQ(button->Neighbors.Buttons[CNeighborInfo::kDown].Ptr, nullptr);
    EXPECT_EQ(Text("Down"), "None");
}

// A click on a button in the page view makes it the tree's current node and shows its
// properties, with every property's name whole.
TEST_F(PropertiesTest, AButtonPickedInThePageViewReachesTheTreeAndTheGrid) {
    // The frame is shown so that the page view has geometry. Activating the page's item puts that
    // page in the view.
    frame.show();
    frame.FileView()->Activate(frame.FileView()->ItemOf(page));
    CPageView* view = frame.PageView();
    CBdButton* target = page->GetAt(page->GetCount() - 1)->GetAt(0);
    const SRect r = target->Rect();
    // This is the centre of the button, scaled by the zoom and moved by the picture's origin. For
    // example, Left 100 and Right 300 at zoom 0.5 give (100+300)/2*0.5 = 100 pixels from the
    // picture's left edge.
    const QPoint at =
        view->PictureRect().topLeft() + QPoint(int((r.Left + r.Right) / 2 * view->Zoom()),
                                               int((r.Top + r.Bottom) / 2 * view->Zoom()));
    // Hit-testing before the click means a wrong point fails here, not as a wrong selection.
    ASSERT_EQ(view->ButtonAt(at), target);
    view->Click(at, Qt::NoModifier);
    EXPECT_EQ(frame.FileView()->SelectedObject(), target);
    EXPECT_EQ(grid()->Shown(), target);
    const auto* tree = grid()->findChild<QTreeView*>();
    ASSERT_NE(tree, nullptr);
    // The longest name, indented as a group's row.
    EXPECT_GE(tree->columnWidth(0),
              tree->fontMetrics().horizontalAdvance("AutoAction") + tree->indentation());
}

// After the menu is loaded again, the grid must drop the old buttons it showed and take the newly
// built ones.
TEST_F(PropertiesTest, LoadingTheMenuAgainLetsTheGridGoOfItsButtons) {
    frame.FileView()->Select(page->GetAt(0)->GetAt(0));
    ASSERT_NE(grid()->Shown(), nullptr);
    LoadTopMenu();
    // The grid falls back to the top menu, the node selected for the load.
    EXPECT_EQ(grid()->Shown(), project->TopMenu.get());
    frame.FileView()->Select(project->TopMenu->OnlyDisplaySet()->GetAt(0)->GetAt(0)->GetAt(0));
    Edit("Type", int(buttonPage));
    EXPECT_EQ(project->TopMenu->OnlyDisplaySet()->GetAt(0)->GetAt(0)->GetAt(0)->GetType(),
              buttonPage);
}

TEST_F(PropertiesTest, ButtonSoundsOfferTheDiscsSoundsAndResetNumbersOutOfRange) {
    // With two sound entries the valid ids are 0 and 1, offered as "1" and "2" after "None".
    project->Sound = std::make_unique<CSoundBdmv>();
    project->Sound->SoundIndex.Add(std::make_unique<SSoundEntry>());
    project->Sound->SoundIndex.Add(std::make_unique<SSoundEntry>());
    CBdButton* button = page->GetAt(0)->GetAt(0);
    button->States[CBdButton::kSelected].SoundId = 2;  // the third of two sounds
    // Id 1 is within range and shows as its one-based label "2".
    button->States[CBdButton::kActivated].SoundId = 1;
    frame.FileView()->Select(button);
    EXPECT_EQ(Choices("Selected"), QStringList({"None", "1", "2"}));
    EXPECT_EQ(Text("Selected"), "None");
    // Showing the button resets the out-of-range id to 255, which shows as "None".
    EXPECT_EQ(button->States[CBdButton::kSelected].SoundId, 255);
    EXPECT_EQ(Text("Activated"), "2");
    // Choice 1, shown as "1", stores id 0.
    Edit("Selected", 1);
    EXPECT_EQ(button->States[CBdButton::kSelected].SoundId, 0);

    frame.FileView()->Select(project->TopMenu.get());
    EXPECT_EQ(Text("Activated"), "None");
    // Choice 2 sets the menu's sound to id 1, and that sound is written into every button's
    // Activated state on the page.
    Edit("Activated", 2);
    EXPECT_EQ(project->TopMenu->ActivatedSound, 1);
    for (const CBog* group : page->Children())
        for (const CBdButton* each : group->Children())
            EXPECT_EQ(each->States[CBdButton::kActivated].SoundId, 1);
}

TEST_F(PropertiesTest, TheDelegateEditsWithAComboBoxOrALineEdit) {
    CBdButton* button = page->GetAt(0)->GetAt(0);
    frame.FileView()->Select(button);
    // The delegate of column 1, the value column, is the one the grid's view uses to edit values.
    QAbstractItemDelegate* delegate = grid()->View()->itemDelegateForColumn(1);
    ASSERT_NE(delegate, nullptr);
    QWidget parent;

    const QModelIndex type = grid()->Value("Type")->index();
    // editor is declared after parent, so it is deleted first and leaves parent's children before
    // parent goes.
    std::unique_ptr<QWidget> editor(delegate->createEditor(&parent, {}, type));
    auto* box = qobject_cast<QComboBox*>(editor.get());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->count(), 11);
    // setEditorData selects the button's current type, whose index equals its value.
    delegate->setEditorData(box, type);
    EXPECT_EQ(box->currentIndex(), button->GetType());
    box->setCurrentIndex(buttonPage);
    // Writing back through the model changes the button and refills Parameter, as an Edit call
    // does.
    delegate->setModelData(box, grid()->Model(), type);
    EXPECT_EQ(button->GetType(), buttonPage);
    EXPECT_TRUE(grid()->Value("Parameter")->isEnabled());

    const QModelIndex name = grid()->Value("Name")->index();
    editor.reset(delegate->createEditor(&parent, {}, name));
    auto* line = qobject_cast<QLineEdit*>(editor.get());
    ASSERT_NE(line, nullptr);
    line->setText("Chapters");
    // The line edit's text is committed without any commit signal, straight through setModelData.
    delegate->setModelData(line, grid()->Model(), name);
    EXPECT_EQ(button->GetName(), "Chapters");
}

TEST_F(PropertiesTest, LanguageSetsTheMenusLanguage) {
    frame.FileView()->Select(project->TopMenu.get());
    // Languages are shown as "code (name)".
    EXPECT_EQ(Text("Language"), "eng (English)");
    // indexOf gives -1 when no choice starts with "fra ", which the assert catches.
    const int index = int(Choices("Language").indexOf(QRegularExpression("^fra .*")));
    ASSERT_GE(index, 0);
    Edit("Language", index);
    EXPECT_EQ(CodeOf(project->TopMenu->Language), "fra");
}

TEST_F(PropertiesTest, AnimationRateAndRepeatOfTheMenusButtons) {
    frame.FileView()->Select(project->TopMenu.get());
    EXPECT_EQ(Text("Pictures a second"), "12");
    EXPECT_EQ(Text("Repeat"), "Loop");
    // The rate is edited as text and read as a number.
    Edit("Pictures a second", QString("6"));
    Edit("Repeat", 0);
    EXPECT_EQ(project->TopMenu->Animation.FramesPerSecond, 6);
    EXPECT_FALSE(project->TopMenu->Animation.Repeat);
    // Text that is not a number is refused, and the row shows the kept value again.
    Edit("Pictures a second", QString("fast"));  // not a rate: the value stays
    EXPECT_EQ(project->TopMenu->Animation.FramesPerSecond, 6);
    EXPECT_EQ(Text("Pictures a second"), "6");
}

// The top menu's playback and the popup's timeout are set in the grid, each an edit that undo
// takes back; a value out of range is refused and the grid shows the value kept.
TEST_F(PropertiesTest, PlaybackOfTheTopMenuAndTimeoutOfThePopupAreEditedAndUndone) {
    // The popup menu gets the same picture so that it has a display set. This load is the undo
    // step that stays after the three undos.
    frame.FileView()->Select(project->PopupMenu.get());
    dialogs.Files.push_back({kTopMenuPsd});
    frame.FileView()->LoadPsdAction()->trigger();
    ASSERT_NE(project->PopupMenu->OnlyDisplaySet(), nullptr);

    struct Case {
        bool top;
        QString property;
        QVariant value;
        QString shown;  // what the grid shows afterwards
    };
    // Values of -5, "soon" and 500 are refused. The timeout is kept in 90 kHz ticks: 12.5 s gives
    // 1,125,000, while 500 s gives 45,000,000, past the 24-bit limit of 16,777,215.
    const Case cases[] = {
        {true, "Hold last frame", 1, "Yes"},
        {true, "Play the original after (s)", QString("30"), "30"},
        {true, "Play the original after (s)", QString("-5"), "30"},
        {true, "Play the original after (s)", QString("soon"), "30"},
        {false, "Timeout (s)", QString("12.5"), "12.5"},
        {false, "Timeout (s)", QString("500"), "12.5"},  // past 24 bits of 90 kHz
    };
    // The project is fetched from the app for each case, and again after the edits and undos
    // below, rather than read through the fixture's project pointer.
    for (const Case& c : cases) {
        SCOPED_TRACE((c.property + " " + c.value.toString()).toStdString());
        CVxObject* now = app.Project();
        frame.FileView()->Select(c.top ? now->TopMenu.get() : now->PopupMenu.get());
        Edit(c.property, c.value);
        EXPECT_EQ(Text(c.property), c.shown);
    }
    CVxObject* edited = app.Project();
    EXPECT_TRUE(edited->TopMenu->HoldLastFrame);
    EXPECT_EQ(edited->TopMenu->LeaveAfterSeconds, 30);
    EXPECT_EQ(edited->PopupMenu->OnlyDisplaySet()->UserInterfaceModel, 1);
    EXPECT_EQ(edited->PopupMenu->OnlyDisplaySet()->UserTimeOutDuration, 1125000u);

    // Three edits changed the project (the refused values none): three undos take them back.
    for (int undo = 0; undo < 3; ++undo) frame.UndoAction()->trigger();
    CVxObject* undone = app.Project();
    EXPECT_FALSE(undone->TopMenu->HoldLastFrame);
    EXPECT_EQ(undone->TopMenu->LeaveAfterSeconds, 0);
    EXPECT_NE(undone->PopupMenu->OnlyDisplaySet()->UserTimeOutDuration, 1125000u);
    EXPECT_EQ(frame.UndoAction()->text(), "&Undo Load PSD");
}

// The validation pane lists the build's refusal and every trap of a project that holds one of
// each, with the node it concerns; opening an entry selects that node in the tree.
TEST_F(PropertiesTest, TheValidationPaneListsEachTrapAndLeadsToItsNode) {
    // The next lines build one trap of each kind: an auto-action first button, a position outside
    // the safe area, two groups overlapping, a Page button showing its own page, an unplayed
    // episode with a missing file, and a missing menu picture.
    ASSERT_GE(page->GetCount(), 2) << "two groups to overlap";
    const CDisplaySet* set = project->TopMenu->OnlyDisplaySet();
    ASSERT_GE(set->GetCount(), 2) << "a second page no button shows";
    CBdButton* first = page->GetAt(0)->GetAt(0);
    CBdButton* other = page->GetAt(1)->GetAt(0);
    first->AutoActionFlag = 1;  // the button the top menu selects first
    first->HorPos = 4;          // outside the safe area
    first->VerPos = 4;
    other->HorPos = 10;  // over the first
    other->VerPos = 10;
    other->SetType(buttonPage);  // shows its own page
    other->Parameters[0] = 0;
    CTitleStoryObject* episode = project->NewEpisode();  // played by no button
    // Any Episode button that points at the new episode is cleared to -1, so that no button
    // reaches it.
    for (CPage* each : set->Children())
        for (CBog* group : each->Children())
            for (CBdButton* button : group->Children())
                if (button->GetType() == buttonEpisode && button->Parameters[0] == episode->GetId())
                    button->Parameters[0] = -1;
    episode->Files.push_back("/nonexistent/episode.m2ts");
    project->TopMenu->PsdPath = "/nonexistent/menu.psd";
    // ReviewNow runs the review at once, so that the pane's problems can be read here.
    frame.ReviewNow();

    struct Wanted {
        bool error;
        const char* text;
        const CNamedObject* object;
    };
    const Wanted wanted[] = {
        {true, "uses /nonexistent/episode.m2ts, which is not there", episode},
        {false, "/nonexistent/menu.psd, which is not there any more", project->TopMenu.get()},
        {false, "reaches outside the 90 % safe area", first},
        {false, "of another group: one is drawn over the other", first},
        {false, "shows its own page", other},
        {false, "acts by itself as soon as the top menu selects it first", first},
        {false, "is shown by no Page button", set->GetAt(1)},
        {false, "is reached by no Episode button", episode},
    };
    // The pane's rows follow this list's order, as the count check and the row lookup below rely
    // on.
    const std::vector<SProblem>& problems = frame.ValidationPane()->Problems();
    // First the build's own refusal, for the project as a whole.
    ASSERT_FALSE(problems.empty());
    EXPECT_TRUE(problems.front().error);
    EXPECT_EQ(problems.front().object, nullptr);
    // Each trap is found by a part of its text, then checked for its severity and for the node it
    // names.
    for (const Wanted& w : wanted) {
        SCOPED_TRACE(w.text);
        const auto found = std::find_if(problems.begin(), problems.end(), [&](const SProblem& p) {
            return p.text.find(w.text) != std::string::npos;
        });
        ASSERT_NE(found, problems.end());
        EXPECT_EQ(found->error, w.error);
        EXPECT_EQ(found->object, w.object);
    }
    EXPECT_EQ(frame.ValidationPane()->count(), int(problems.size()));
    // The two errors are the build's refusal and the episode's missing file.
    EXPECT_TRUE(frame.ValidationDock()->windowTitle().startsWith("Validation (2 errors"))
        << frame.ValidationDock()->windowTitle().toStdString();

    // Opening the entry of the button that shows its own page selects the button.
    const auto own = std::find_if(problems.begin(), problems.end(), [](const SProblem& p) {
        return p.text.find("shows its own page") != std::string::npos;
    });
    // The problem's place in the list is its row in the pane.
    QListWidgetItem* item = frame.ValidationPane()->item(int(own - problems.begin()));
    // Emitting the signal directly stands for the user opening the entry.
    emit frame.ValidationPane()->itemActivated(item);
    EXPECT_EQ(frame.FileView()->SelectedObject(), other);
    EXPECT_EQ(frame.PropertiesWnd()->Shown(), other);

    // An edit reviews the project again: the button shows page 1 now, which is then shown.
    auto count = [&](const std::string& text) {
        const std::vector<SProblem>& now = frame.ValidationPane()->Problems();
        return std::count_if(now.begin(), now.end(), [&](const SProblem& p) {
            return p.text.find(text) != std::string::npos;
        });
    };
    // The second page's message quotes its name.
    const std::string second = "\"" + set->GetAt(1)->GetName() + "\" is shown by no Page button";
    const auto ownBefore = count("shows its own page");
    EXPECT_EQ(count(second), 1);
    // Page 1 is the second page, so the button no longer shows its own page and the second page is
    // now shown by a Page button.
    other->Parameters[0] = 1;
    // Edited records the change, and ReviewNow makes the pane reflect it before the counts are
    // read.
    frame.Edited("Edit Property");
    frame.ReviewNow();
    EXPECT_EQ(count("shows its own page"), ownBefore - 1);
    EXPECT_EQ(count(second), 0);
}

}  // namespace
}  // namespace vx::ui
