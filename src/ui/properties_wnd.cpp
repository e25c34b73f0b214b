/*
 * Fills a two-column tree of names and values with the editable properties of the selected project
 * object, and writes edits back to that object. ShowObject picks a property class by the object's
 * type. The class's Fill adds rows through AddGroup, AddText and AddCombo, and later itemChanged
 * reaches OnItemChanged, which passes the row's name and its value item to the class's
 * OnPropertyChanged. Combo rows keep their choice list and their index in two item roles, and
 * CPropertyDelegate turns those into a QComboBox editor. The filling_ flag keeps changes made by
 * the code itself from being taken as edits.
 */
#include "ui/properties_wnd.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>

#include "foundation/language.h"
#include "graphics/ig_model.h"
#include "project/project.h"

namespace vx::ui {

QWidget* CPropertyDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                         const QModelIndex& index) const {
    // Only a row that carries a choice list gets a combo box; every other row gets the default
    // editor.
    if (index.data(CPropertiesWnd::kChoicesRole).isValid()) {
        auto* box = new QComboBox(parent);
        box->addItems(index.data(CPropertiesWnd::kChoicesRole).toStringList());
        return box;
    }
    return QStyledItemDelegate::createEditor(parent, option, index);
}

void CPropertyDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    if (auto* box = qobject_cast<QComboBox*>(editor)) {
        // The editor opens on the stored index, not on the text shown.
        box->setCurrentIndex(index.data(CPropertiesWnd::kIndexRole).toInt());
        return;
    }
    QStyledItemDelegate::setEditorData(editor, index);
}

void CPropertyDelegate::setModelData(QWidget* editor, QAbstractItemModel* model,
                                     const QModelIndex& index) const {
    if (auto* box = qobject_cast<QComboBox*>(editor)) {
        // Only the index is written back; OnItemChanged then sets the shown text from it.
        model->setData(index, box->currentIndex(), CPropertiesWnd::kIndexRole);
        return;
    }
    QStyledItemDelegate::setModelData(editor, model, index);
}

CPropertiesWnd::CPropertiesWnd(QWidget* parent) : QWidget(parent) {
    model_.setHorizontalHeaderLabels({"Property", "Value"});
    view_ = new QTreeView(this);
    view_->setModel(&model_);
    // Only the value column gets the delegate; the name column uses the default.
    view_->setItemDelegateForColumn(1, &delegate_);
    // Any trigger opens an editor, while rows made with setEditable(false) stay read-only.
    view_->setEditTriggers(QAbstractItemView::AllEditTriggers);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
    connect(&model_, &QStandardItemModel::itemChanged, this,
            [this](QStandardItem* item) { OnItemChanged(item); });
}

// model_ and delegate_ are members, destroyed before the QWidget base deletes its child view_, so
// the view is detached from both first and never reaches them after they are gone.
CPropertiesWnd::~CPropertiesWnd() {
    view_->setItemDelegateForColumn(1, nullptr);
    view_->setModel(nullptr);
}

void CPropertiesWnd::ShowObject(CNamedObject* object, CVxObject* project) {
    // filling_ stays set throughout, so the rows that Fill adds raise no edits.
    filling_ = true;
    model_.removeRows(0, model_.rowCount());
    property_.reset();
    shown_ = object;
    // The object is first compared with the project itself, then checked as a menu, a button, a
    // story, and a page or group. Any other object, or a null project or object, leaves no
    // property, so shown_ becomes null and the tree stays empty.
    if (project != nullptr && object != nullptr) {
        if (object == project)
            property_ = std::make_unique<CDiscProperty>([this, project](int number) {
                project->MainPlaylist = number;
                if (OnMainPlaylist)
                    OnMainPlaylist(number);
            });
        else if (dynamic_cast<CMenuIgObject*>(object))
            property_ = std::make_unique<CIgProperty>();
        else if (dynamic_cast<CBdButton*>(object))
            property_ = std::make_unique<CButtonProperty>(project);
        else if (dynamic_cast<CStoryObject*>(object))
            property_ = std::make_unique<CStoryProperty>(project);
        else if (dynamic_cast<CPage*>(object) || dynamic_cast<CBog*>(object))
            property_ = std::make_unique<CNameProperty>(project);
    }
    if (property_)
        property_->Fill(object, *this);
    else
        shown_ = nullptr;
    view_->expandAll();
    // The names whole, whatever the pane's width; the values take the rest.
    view_->resizeColumnToContents(0);
    filling_ = false;
}

void CPropertiesWnd::SetRowEnabled(QStandardItem* value, bool enabled) {
    // The row's label sits in column 0 of the same row, under the same parent or at the top level
    // when there is no parent.
    value->setEnabled(enabled);
    QStandardItem* parent = value->parent();
    if (QStandardItem* label =
            parent ? parent->child(value->row(), 0) : model_.item(value->row(), 0))
        label->setEnabled(enabled);
}

QStandardItem* CPropertiesWnd::Value(const QString& property) const {
    // Searches the whole tree for the first row whose name is exactly property and returns its
    // value item, or null when there is none. If two groups hold the same name, only the first one
    // found counts.
    const QModelIndexList found = model_.match(model_.index(0, 0), Qt::DisplayRole, property, 1,
                                               Qt::MatchExactly | Qt::MatchRecursive);
    if (found.isEmpty())
        return nullptr;
    return model_.itemFromIndex(found.front().siblingAtColumn(1));
}

QStringList CPropertiesWnd::Choices(const QStandardItem* value) {
    return value ? value->data(kChoicesRole).toStringList() : QStringList();
}

QStandardItem* CPropertiesWnd::AddGroup(const QString& name) {
    auto* group = new QStandardItem(name);
    group->setEditable(false);
    // A group is a top-level row with an empty read-only value beside it, so its child rows line
    // up in two columns.
    auto* empty = new QStandardItem;
    empty->setEditable(false);
    model_.appendRow({group, empty});
    return group;
}

QStandardItem* CPropertiesWnd::AddText(QStandardItem* group, const QString& name,
                                       const QString& text, bool editable) {
    auto* label = new QStandardItem(name);
    label->setEditable(false);
    auto* value = new QStandardItem(text);
    value->setEditable(editable);
    group->appendRow({label, value});
    return value;
}

QStandardItem* CPropertiesWnd::AddCombo(QStandardItem* group, const QString& name,
                                        const QStringList& choices, int index) {
    // A combo row starts as an editable text row, and SetChoices then sets its text from the
    // choice list.
    QStandardItem* value = AddText(group, name, {});
    SetChoices(value, choices, index);
    return value;
}

void CPropertiesWnd::SetChoices(QStandardItem* value, const QStringList& choices, int index) {
    // Saves and restores filling_, because this runs both inside ShowObject and in the middle of
    // an edit, and its setData calls must not count as edits.
    const bool was = filling_;
    filling_ = true;
    value->setData(choices, kChoicesRole);
    // An index outside the list is stored as -1, and value() then gives an empty text for it.
    value->setData(index >= 0 && index < choices.size() ? index : -1, kIndexRole);
    value->setText(choices.value(index));
    filling_ = was;
}

void CPropertiesWnd::OnItemChanged(QStandardItem* item) {
    // Ignores changes made by the code, changes in the name column and changes while no property
    // is shown.
    if (filling_ || item->column() != 1 || !property_)
        return;
    QStandardItem* label =
        item->parent() ? item->parent()->child(item->row(), 0) : model_.item(item->row(), 0);
    if (label == nullptr)
        return;
    // The setData and setText calls below raise itemChanged again, so they run under filling_.
    filling_ = true;
    // A combo box shows the text of its index.
    if (item->data(kChoicesRole).isValid()) {
        const QStringList choices = Choices(item);
        const int index = item->data(kIndexRole).toInt();
        item->setData(index >= 0 && index < choices.size() ? index : -1, kIndexRole);
        item->setText(choices.value(index));
    }
    // filling_ is cleared before OnPropertyChanged, so when the property class resets a value,
    // that reset raises itemChanged and reaches the class once more with the reset text. The class
    // tells rows apart by the label text.
    filling_ = false;
    property_->OnPropertyChanged(label->text(), item);
    if (OnEdited)
        OnEdited(shown_);
}

namespace {

int SoundCount(const CVxObject* project) {
    // 0 when there is no project or no sounds.
    return project && project->Sound ? project->Sound->SoundIndex.GetCount() : 0;
}

// The "Button Sound" group for a selected and an activated sound number (-1 none) when the disc
// has sounds; numbers out of range become -1.
void AddSoundGroup(CPropertiesWnd& grid, int count, int& selected, int& activated) {
    if (count <= 0)
        return;
    QStringList choices{"None"};
    for (int sound = 1; sound <= count; ++sound) choices << QString::number(sound);
    // Example: with 3 sounds, a stored 3 or -2 becomes -1. The combo index is the number plus 1,
    // so -1 shows "None" and sound 0 shows "1".
    for (int* sound : {&selected, &activated})
        if (*sound < -1 || *sound >= count)
            *sound = -1;
    QStandardItem* group = grid.AddGroup("Button Sound");
    grid.AddCombo(group, "Selected", choices, selected + 1);
    grid.AddCombo(group, "Activated", choices, activated + 1);
}

}  // namespace

// A page or a group.

void CNameProperty::Fill(CNamedObject* object, CPropertiesWnd& grid) {
    object_ = object;
    grid.AddText(grid.AddGroup("Basic"), "Name", QString::fromStdString(object->GetName()));
}

void CNameProperty::OnPropertyChanged(const QString& property, QStandardItem* value) {
    // Any other row, or a name that the project's Rename refuses, puts the current name back.
    if (property != "Name" || !project_->Rename(*object_, value->text().toStdString()))
        value->setText(QString::fromStdString(object_->GetName()));
}

// The project.

void CDiscProperty::Fill(CNamedObject* object, CPropertiesWnd& grid) {
    project_ = dynamic_cast<CVxObject*>(object);
    QStringList choices;
    int index = -1;
    // Lists the playlists as five-digit file names, for example 12 as "00012.mpls", and selects
    // the main one. When no playlist matches, index stays -1 and no text is shown.
    if (project_->Playlists)
        for (const CMplsObject* playlist : project_->Playlists->Children()) {
            if (playlist->GetId() == project_->MainPlaylist)
                index = int(choices.size());
            choices << QString::asprintf("%05d.mpls", playlist->GetId());
        }
    grid.AddCombo(grid.AddGroup("Basic"), "Main Mpls", choices, index);
}

void CDiscProperty::OnPropertyChanged(const QString& property, QStandardItem* value) {
    // The number is read back from the first five characters of the text shown, so it depends on
    // the name format that Fill used.
    if (property == "Main Mpls" && !value->text().isEmpty())
        setMainPlaylist_(value->text().left(5).toInt());
}

// A menu.

void CIgProperty::Fill(CNamedObject* object, CPropertiesWnd& grid) {
    menu_ = dynamic_cast<CMenuIgObject*>(object);
    // The project is the nearest ancestor that is a CVxObject. Without one it stays null, which
    // gives no sound group and no top-menu Playback rows.
    CVxObject* project_ = nullptr;
    for (CNamedObject* up = object->GetParent(); up && !project_; up = up->GetParent())
        project_ = dynamic_cast<CVxObject*>(up);
    QStringList choices;
    int index = -1;
    // OnPropertyChanged maps the chosen index back through OfferedOrder, so both places rely on
    // the same order.
    for (int language : OfferedOrder()) {
        if (language == menu_->Language)
            index = int(choices.size());
        choices << QString::asprintf("%s (%s)", CodeOf(language).c_str(), NameOf(language).c_str());
    }
    grid.AddCombo(grid.AddGroup("Basic"), "Language", choices, index);
    // The menu's sound fields are passed by reference, so a number out of range is set to -1 on
    // the menu itself.
    AddSoundGroup(grid, SoundCount(project_), menu_->SelectedSound, menu_->ActivatedSound);
    // How the buttons' animated states play: pictures a second, and looping or playing once.
    if (auto* vx = dynamic_cast<CVxIgObject*>(menu_)) {
        QStandardItem* animation = grid.AddGroup("Animation");
        grid.AddText(animation, "Pictures a second",
                     QString::number(vx->Animation.FramesPerSecond));
        grid.AddCombo(animation, "Repeat", {"Once", "Loop"}, vx->Animation.Repeat ? 1 : 0);
        // The top menu plays its background; when it ends before the viewer chose, it plays
        // again or holds its last frame, and the disc's own program may take over after a
        // while. The popup menu closes by itself after its timeout (0: it stays).
        if (project_ != nullptr && vx == project_->TopMenu.get()) {
            QStandardItem* playback = grid.AddGroup("Playback");
            grid.AddCombo(playback, "Hold last frame", {"No", "Yes"}, vx->HoldLastFrame ? 1 : 0);
            grid.AddText(playback, "Play the original after (s)",
                         QString::number(vx->LeaveAfterSeconds));
        } else if (const CDisplaySet* set = vx->OnlyDisplaySet()) {
            QStandardItem* playback = grid.AddGroup("Playback");
            grid.AddText(playback, "Timeout (s)",
                         QString::number(double(set->UserTimeOutDuration) / 90000));
        }
    }
}

void CIgProperty::OnPropertyChanged(const QString& property, QStandardItem* value) {
    // Combo rows act on their stored index, and "None" (index 0) gives sound -1. Text rows parse
    // their text, and whatever the checks reject is replaced by the stored value, so the row shows
    // what the menu holds.
    const int index = value->data(CPropertiesWnd::kIndexRole).toInt();
    if (property == "Language" && index >= 0) {
        menu_->Language = OfferedOrder()[size_t(index)];
    } else if (property == "Selected") {
        menu_->SelectedSound = index - 1;
        menu_->SetButtonSounds(0, menu_->SelectedSound);
    } else if (property == "Activated") {
        menu_->ActivatedSound = index - 1;
        menu_->SetButtonSounds(1, menu_->ActivatedSound);
    } else if (auto* vx = dynamic_cast<CVxIgObject*>(menu_); vx && property == "Repeat") {
        vx->Animation.Repeat = index == 1;
    } else if (vx && property == "Hold last frame") {
        vx->HoldLastFrame = index == 1;
    } else if (vx && property == "Play the original after (s)") {
        bool number = false;
        const int seconds = value->text().toInt(&number);
        // Only whole numbers from 0 to 65535 are kept.
        if (number && seconds >= 0 && seconds <= 65535)
            vx->LeaveAfterSeconds = seconds;
        if (value->text() != QString::number(vx->LeaveAfterSeconds))
            value->setText(QString::number(vx->LeaveAfterSeconds));
    } else if (vx && property == "Timeout (s)") {
        // A pop-up menu's timeout counts 90 kHz ticks in 24 bits: up to about 186 s.
        bool number = false;
        const double seconds = value->text().toDouble(&number);
        // 0xFFFFFF / 90000 is about 186.4 s. After the set, the row shows the display set's stored
        // duration converted back to seconds rather than the text that was typed.
        if (number && seconds >= 0 && seconds <= double(0xFFFFFF) / 90000)
            vx->SetInterfaceModel(1, seconds);
        const CDisplaySet* set = vx->OnlyDisplaySet();
        const QString shown =
            set ? QString::number(double(set->UserTimeOutDuration) / 90000) : value->text();
        if (value->text() != shown)
            value->setText(shown);
    } else if (vx && property == "Pictures a second") {
        bool number = false;
        const double rate = value->text().toDouble(&number);
        // Only rates above 0 and up to 60 are kept.
        if (number && rate > 0 && rate <= 60)
            vx->Animation.FramesPerSecond = rate;
        const QString shown = QString::number(vx->Animation.FramesPerSecond);
        if (value->text() != shown)
            value->setText(shown);
    }
}

// A button.

namespace {

// These serve both as the route row names and, by position, as indexes into Neighbors.Buttons.
const char* const kDirections[] = {"Up", "Down", "Left", "Right"};

CPage* PageOf(const CBdButton* button) {
    // A button's parent is its group and the group's parent is its page; the result is null if
    // either step fails.
    CNamedObject* group = button->GetParent();
    return group ? dynamic_cast<CPage*>(group->GetParent()) : nullptr;
}

CVxIgObject* MenuOf(const CNamedObject* object) {
    for (CNamedObject* up = object->GetParent(); up; up = up->GetParent())
        if (auto* menu = dynamic_cast<CVxIgObject*>(up))
            return menu;
    return nullptr;
}

// The selectable audio (audio true) or presentation-graphics streams of the playlist's first
// play item, "%s - 0x%04X" of their language and PID.
QStringList Streams(const CMplsObject* playlist, bool audio) {
    QStringList list;
    if (playlist == nullptr || playlist->PlayItems.GetCount() == 0)
        return list;
    const StnTable& stn = playlist->PlayItems.GetAt(0)->Stn;
    // One table or the other of the first play item's STN table, depending on audio.
    for (const PRIMARY_STREAM_ENTRY* entry : (audio ? stn.PrimaryAudio : stn.PG).Children())
        list << QString::asprintf("%s - 0x%04X", entry->StreamAttributes.LanguageCode().c_str(),
                                  entry->StreamEntry.Pid());
    return list;
}

}  // namespace

QStringList CButtonProperty::Parameters(int type) const {
    // The choices of the Parameter row for a button type: episodes and pages by name, streams from
    // the main playlist, and titles and chapters by playlist file name. Any other type gets an
    // empty list.
    QStringList list;
    switch (type) {
        case buttonEpisode:
            for (const CTitleStoryObject* episode : project_->Episodes.Children())
                list << QString::fromStdString(episode->GetName());
            break;
        case buttonPage:
            if (CDisplaySet* set = MenuOf(button_) ? MenuOf(button_)->OnlyDisplaySet() : nullptr)
                for (const CPage* page : set->Children())
                    list << QString::fromStdString(page->GetName());
            break;
        case buttonAudio:
            list = Streams(project_->FindMainPlaylist(), true);
            break;
        case buttonSubtitle:
            // The last choice turns subtitles off.
            list = Streams(project_->FindMainPlaylist(), false) << "Off";
            break;
        case buttonTitle:
        case buttonChapter:
            if (project_->Playlists)
                for (const CMplsObject* playlist : project_->Playlists->Children())
                    list << QString::asprintf("%05d.mpls", playlist->GetId());
            break;
        default:
            break;
    }
    return list;
}

QStringList CButtonProperty::Marks() const {
    QStringList list;
    const CMplsObject* playlist =
        project_->Playlists ? project_->Playlists->FindPlaylist(button_->Parameters[0]) : nullptr;
    // Only a chapter button whose playlist is found gets a list. Marks of type 1 are numbered as
    // chapters from 1, and every other mark is listed as a link point.
    if (button_->GetType() != buttonChapter || playlist == nullptr)
        return list;
    int chapter = 0;
    for (const PLAY_MARK* mark : playlist->PlayListMarks.Records()) {
        // Where the mark is in the title: the items before its own, then into its own.
        int64_t ticks = 0;  // 45 kHz
        for (int i = 0; i < playlist->PlayItems.GetCount(); ++i) {
            const PLAY_ITEM* item = playlist->PlayItems.GetAt(i);
            if (i == mark->RefToPlayItemID) {
                ticks += int64_t(mark->MarkTimeStamp) - int64_t(item->InTime);
                break;
            }
            ticks += int64_t(item->OutTime) - int64_t(item->InTime);
        }
        // 45 kHz ticks to whole seconds. Example: item 0 runs 90000 ticks and a mark in item 1
        // sits at its InTime plus 45000, which gives 135000 ticks, 3 s, shown as "(0:00:03)". A
        // negative sum counts as 0.
        const int64_t seconds = std::max<int64_t>(ticks, 0) / 45000;
        list << (mark->MarkType == 1 ? QString::asprintf("Chapter %d", ++chapter)
                                     : QStringLiteral("Link point")) +
                    QString::asprintf(" (%d:%02d:%02d)", int(seconds / 3600),
                                      int(seconds / 60 % 60), int(seconds % 60));
    }
    return list;
}

int CButtonProperty::ParameterIndex(int type) const {
    // Turns the stored parameter into a row index. Episodes and playlists are looked up by id,
    // giving -1 when missing. A subtitle button set to off picks the last choice, "Off". Other
    // types after buttonPopupMenuOff use the parameter itself as the index, and the rest get -1.
    if (type == buttonEpisode) {
        int index = 0;
        for (const CTitleStoryObject* episode : project_->Episodes.Children()) {
            if (episode->GetId() == button_->Parameters[0])
                return index;
            ++index;
        }
        return -1;
    }
    if (type == buttonSubtitle && button_->Parameters[0] == kSubtitleOffParameter)
        return int(Parameters(type).size()) - 1;
    if ((type == buttonTitle || type == buttonChapter) && project_->Playlists) {
        int index = 0;
        for (const CMplsObject* playlist : project_->Playlists->Children()) {
            if (playlist->GetId() == button_->Parameters[kPlaylistParameter])
                return index;
            ++index;
        }
        return -1;
    }
    return type > buttonPopupMenuOff ? button_->Parameters[0] : -1;
}

void CButtonProperty::FillParameter() {
    // Rebuilds both dependent rows after the type or the playlist changes. It finds them by name
    // through Value, so Fill must already have added them.
    QStandardItem* value = grid_->Value("Parameter");
    const int type = button_->GetType();
    grid_->SetChoices(value, Parameters(type), ParameterIndex(type));
    grid_->SetRowEnabled(value, type > buttonPopupMenuOff);
    QStandardItem* mark = grid_->Value("Mark");
    grid_->SetChoices(mark, Marks(),
                      type == buttonChapter ? button_->Parameters[kMarkParameter] : -1);
    grid_->SetRowEnabled(mark, type == buttonChapter);
}

void CButtonProperty::Fill(CNamedObject* object, CPropertiesWnd& grid) {
    button_ = dynamic_cast<CBdButton*>(object);
    grid_ = &grid;
    QStandardItem* basic = grid.AddGroup("Basic");
    grid.AddText(basic, "Name", QString::fromStdString(button_->GetName()));
    grid.AddText(basic, "ID", QString::number(button_->GetId()), false);
    grid.AddCombo(basic, "AutoAction", {"False", "True"}, button_->AutoActionFlag ? 1 : 0);
    QStringList types;
    for (int type = buttonImageOnly; type <= buttonLastType; ++type)
        types << ButtonTypeName(uint8_t(type));
    // The row index is the type value itself, here and again in OnPropertyChanged, so the type
    // list must keep the types' order.
    grid.AddCombo(basic, "Type", types, button_->GetType());
    grid.AddCombo(basic, "Parameter", {}, -1);
    grid.AddCombo(basic, "Mark", {}, -1);
    FillParameter();
    const SRect rect = button_->Rect();
    grid.AddText(
        basic, "Rect",
        QString::asprintf("(%d, %d), (%d, %d)", rect.Left, rect.Top, rect.Right, rect.Bottom),
        false);

    QStandardItem* route = grid.AddGroup("Route");
    // "None" first: a button without a neighbour in a direction stays where it is.
    QStringList buttons{"None"};
    // pageButtons_ keeps the page's buttons, this one included, in list order, so that route index
    // i maps back to pageButtons_[i-1] and index 0 means none.
    pageButtons_.clear();
    if (CPage* page = PageOf(button_))
        for (CBog* group : page->Children())
            for (CBdButton* other : group->Children()) {
                pageButtons_.push_back(other);
                buttons << QString::asprintf("%s--%s", group->GetName().c_str(),
                                             other->GetName().c_str());
            }
    for (size_t d = 0; d < 4; ++d) {
        const auto at =
            std::find(pageButtons_.begin(), pageButtons_.end(), button_->Neighbors.Buttons[d].Ptr);
        grid.AddCombo(route, kDirections[d], buttons,
                      at == pageButtons_.end() ? 0 : int(at - pageButtons_.begin()) + 1);
    }

    auto soundOf = [this](int state) {
        const uint8_t id = button_->States[size_t(state)].SoundId;
        // A stored 255 becomes -1, which the sound group shows as None.
        return id == 255 ? -1 : int(id);
    };
    int selected = soundOf(CBdButton::kSelected);
    int activated = soundOf(CBdButton::kActivated);
    const int count = SoundCount(project_);
    AddSoundGroup(grid, count, selected, activated);
    // Writes back any number that AddSoundGroup set to -1, so the button matches its rows. Without
    // sounds the ids are left untouched.
    if (count > 0) {
        SetSound(CBdButton::kSelected, selected);
        SetSound(CBdButton::kActivated, activated);
    }
}

void CButtonProperty::SetSound(int state, int sound) {
    button_->States[size_t(state)].SoundId = SoundId(sound);
}

void CButtonProperty::OnPropertyChanged(const QString& property, QStandardItem* value) {
    const int index = value->data(CPropertiesWnd::kIndexRole).toInt();
    if (property == "Name") {
        if (!project_->Rename(*button_, value->text().toStdString()))
            value->setText(QString::fromStdString(button_->GetName()));
    } else if (property == "AutoAction") {
        button_->AutoActionFlag = index == 1 ? 1 : 0;
    } else if (property == "Type" && index >= 0) {
        button_->SetType(uint8_t(index));
        button_->Parameters = {};
        button_->Parameters[0] = index == buttonEpisode ? -1 : 0;
        FillParameter();
    } else if (property == "Mark") {
        button_->Parameters[kMarkParameter] = index;
    } else if (property == "Parameter") {
        // Choosing a playlist stores its id and moves the mark back to the first one, then
        // refreshes the Mark row for the new playlist.
        if (button_->GetType() == buttonTitle || button_->GetType() == buttonChapter) {
            const CMplsObject* playlist =
                project_->Playlists ? project_->Playlists->GetAt(index) : nullptr;
            button_->Parameters[kPlaylistParameter] = playlist ? playlist->GetId() : -1;
            button_->Parameters[kMarkParameter] = 0;
            FillParameter();
        } else if (button_->GetType() == buttonEpisode) {
            const CTitleStoryObject* episode = project_->Episodes.GetAt(index);
            button_->Parameters[0] = episode ? episode->GetId() : -1;
        } else if (button_->GetType() == buttonSubtitle &&
                   index == int(Parameters(buttonSubtitle).size()) - 1) {
            button_->Parameters[0] = kSubtitleOffParameter;
        } else {
            button_->Parameters[0] = index;
        }
    } else if (property == "Selected") {
        SetSound(CBdButton::kSelected, index - 1);
    } else if (property == "Activated") {
        SetSound(CBdButton::kActivated, index - 1);
    } else {
        // Route rows map their index through pageButtons_ as Fill built it; None or an index out
        // of range clears the neighbour.
        for (size_t d = 0; d < 4; ++d)
            if (property == kDirections[d])
                button_->Neighbors.Buttons[d].Set(index >= 1 && size_t(index) <= pageButtons_.size()
                                                      ? pageButtons_[size_t(index) - 1]
                                                      : nullptr);
    }
}

void CStoryProperty::Fill(CNamedObject* object, CPropertiesWnd& grid) {
    story_ = dynamic_cast<CTitleStoryObject*>(object);
    // Only a CTitleStoryObject gets a Name row; for anything else the tree stays empty.
    if (story_ != nullptr)
        grid.AddText(grid.AddGroup("Basic"), "Name", QString::fromStdString(story_->GetName()));
}

void CStoryProperty::OnPropertyChanged(const QString& property, QStandardItem* value) {
    // Ignores every other row and a missing story; a name that the project refuses puts the stored
    // name back.
    if (property != "Name" || dynamic_cast<CTitleStoryObject*>(story_) == nullptr)
        return;
    if (!project_->Rename(*story_, value->text().toStdString()))
        value->setText(QString::fromStdString(story_->GetName()));
}

}  // namespace vx::ui
