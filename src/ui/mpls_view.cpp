/*
 * Lists a disc's playlists in a flat, single-selection table, one row per playlist with its clip,
 * play-item, sub-path, mark and stream counts. SetPlaylists rebuilds the rows from a vector whose
 * order gives the row numbers, and keeps that vector for PlaylistAt. ColourRows paints the main
 * playlist's row in kMainColor, and the delegate reads that colour back to keep the row bold and
 * marked while it is selected. The context menu's one command makes a row's playlist the main one
 * and reports it through OnSetMain.
 */
#include "ui/mpls_view.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMenu>
#include <QStyledItemDelegate>
#include <set>
#include <string>

#include "project/bd_disc.h"

namespace vx::ui {

namespace {

// A column's header title and starting width in pixels. The order of kColumns must match the order
// in which PlaylistRow fills a row.
struct SColumn {
    const char* title;
    int width;
};
constexpr SColumn kColumns[] = {
    {" #", 50},         {"ID", 110},       {"Duration", 110}, {"M2ts", 75},     {"First M2ts", 110},
    {"Last M2ts", 110}, {"PlayItems", 75}, {"SubPaths", 75},  {"PlayMark", 75}, {"PV", 45},
    {"PA", 45},         {"PG", 45},        {"IG", 45},        {"SV", 45},       {"SA", 45},
};

// The main playlist's row keeps its mark while selected: bold, and the selection drawn in the
// main playlist's colour.
class CMainRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    // The main row is recognised only by the foreground colour ColourRows gives it. The highlight
    // is swapped for that colour with white text, so selecting the row does not hide the mark.
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        const QVariant foreground = index.data(Qt::ForegroundRole);
        if (foreground.canConvert<QBrush>() &&
            foreground.value<QBrush>().color() == CMplsView::kMainColor) {
            option->font.setBold(true);
            option->palette.setColor(QPalette::Highlight, CMplsView::kMainColor);
            option->palette.setColor(QPalette::HighlightedText, Qt::white);
        }
    }
};

// Takes the first five characters of the clip name as Latin-1, so 00012 becomes 00012.m2ts.
QString ClipName(const ClipNameText& name) {
    return QString::fromLatin1(name.data(), 5) + ".m2ts";
}

}  // namespace

// Truncates 45 kHz ticks to whole milliseconds and leaves hours unpadded: 162000000 ticks are
// 3600000 ms, shown as 1:00:00.000.
QString TimeText45k(uint64_t ticks45k) {
    const uint64_t ms = ticks45k / 45;
    return QString::asprintf("%d:%02d:%02d.%03d", int(ms / 3600000), int(ms / 60000 % 60),
                             int(ms / 1000 % 60), int(ms % 1000));
}

// Counts distinct clip names across the main play items and every sub path's items, so a clip used
// twice counts once.
QStringList PlaylistRow(const CMplsObject& playlist, int number) {
    std::set<std::string> clips;
    for (const PLAY_ITEM* item : playlist.PlayItems.Children())
        clips.insert(std::string(item->ClipInformationFileName.data(), 5));
    for (const SUB_PATH* path : playlist.SubPaths.Children())
        for (const SUB_PLAY_ITEM* item : path->SubPlayItems.Children())
            clips.insert(std::string(item->ClipInformationFileName.data(), 5));
    const int items = playlist.PlayItems.GetCount();
    const PLAY_ITEM* first = playlist.PlayItems.GetAt(0);
    const PLAY_ITEM* last = items > 0 ? playlist.PlayItems.GetAt(items - 1) : nullptr;
    // These nine columns plus the six stream counts added below make the fifteen columns of
    // kColumns.
    QStringList row{QString::asprintf(" #%d", number),
                    QString::asprintf("%05d.mpls", playlist.GetId()),
                    TimeText45k(playlist.Duration45k()),
                    QString::number(clips.size()),
                    first ? ClipName(first->ClipInformationFileName) : QString(),
                    last ? ClipName(last->ClipInformationFileName) : QString(),
                    QString::number(items),
                    QString::number(playlist.SubPaths.GetCount()),
                    QString::number(playlist.PlayListMarks.GetCount())};
    if (first != nullptr) {
        const StnTable& stn = first->Stn;
        // In header order PV, PA, PG, IG, SV, SA; the stream counts come only from the first play
        // item's table.
        for (int count :
             {stn.PrimaryVideo.GetCount(), stn.PrimaryAudio.GetCount(), stn.PG.GetCount(),
              stn.IG.GetCount(), stn.SecondaryVideo.GetCount(), stn.SecondaryAudio.GetCount()})
            row << QString::number(count);
    } else {
        // Without a play item there is no stream table to count.
        for (int i = 0; i < 6; ++i) row << QString();
    }
    return row;
}

CMplsView::CMplsView(QWidget* parent) : QTreeWidget(parent) {
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setColumnCount(int(std::size(kColumns)));
    QStringList titles;
    for (const SColumn& column : kColumns) titles << column.title;
    setHeaderLabels(titles);
    for (int i = 0; i < int(std::size(kColumns)); ++i) setColumnWidth(i, kColumns[i].width);
    setItemDelegate(new CMainRowDelegate(this));
}

void CMplsView::SetPlaylists(const std::vector<const CMplsObject*>& playlists) {
    // The selected row number survives the rebuild: it is reselected if it still exists, otherwise
    // row 0 is, so row 4 selected followed by three playlists selects row 0. Updates stay off
    // until the rows are rebuilt.
    const int selected = currentIndex().isValid() ? currentIndex().row() : -1;
    setUpdatesEnabled(false);
    clear();
    playlists_ = playlists;
    int number = 1;
    for (const CMplsObject* playlist : playlists_)
        addTopLevelItem(new QTreeWidgetItem(PlaylistRow(*playlist, number++)));
    // The colours must be set again after the rebuild, because clear() discarded the old items.
    ColourRows();
    if (topLevelItemCount() > 0)
        setCurrentItem(
            topLevelItem(selected >= 0 && selected < topLevelItemCount() ? selected : 0));
    setUpdatesEnabled(true);
}

const CMplsObject* CMplsView::PlaylistAt(int row) const {
    return row >= 0 && row < int(playlists_.size()) ? playlists_[row] : nullptr;
}

// The number is compared with playlist ids, not row numbers; a negative value marks no row.
void CMplsView::SetMainPlaylist(int number) {
    main_ = number;
    ColourRows();
}

void CMplsView::ColourRows() {
    const QBrush text = palette().brush(QPalette::Text);
    for (int row = 0; row < topLevelItemCount(); ++row) {
        // The row index also indexes playlists_, which SetPlaylists fills with exactly one entry
        // per row.
        const bool isMain = main_ >= 0 && playlists_[row]->GetId() == main_;
        for (int column = 0; column < columnCount(); ++column)
            topLevelItem(row)->setForeground(column, isMain ? QBrush(kMainColor) : text);
    }
}

// A row outside the list does nothing. Otherwise the mark moves first, then OnSetMain is told, if
// it is set.
void CMplsView::SetMainFromRow(int row) {
    const CMplsObject* playlist = PlaylistAt(row);
    if (playlist == nullptr)
        return;
    SetMainPlaylist(playlist->GetId());
    if (OnSetMain)
        OnSetMain(*playlist);
}

void CMplsView::contextMenuEvent(QContextMenuEvent* event) {
    // A scroll area hands its viewport's context-menu events on in the viewport's coordinates.
    const QModelIndex index = indexAt(event->pos());
    // Right-clicking empty space shows no menu.
    if (!index.isValid())
        return;
    QMenu menu(this);
    QAction* setMain = menu.addAction("Set it as main mpls");
    // Any result other than the Set action, including dismissing the menu, changes nothing.
    if (ExecMenu(menu, event->globalPos()) == setMain)
        SetMainFromRow(index.row());
}

}  // namespace vx::ui
