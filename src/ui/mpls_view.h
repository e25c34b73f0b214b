#pragma once
// The playlist view: one row per playlist with its key figures; the project's main playlist is
// drawn in its own colour and the context menu makes a row's playlist the main one.

#include <QMenu>
#include <QStringList>
#include <QTreeWidget>
#include <functional>
#include <vector>

namespace vx {
class CMplsObject;
}

namespace vx::ui {

// The duration of a 45 kHz count as "H:MM:SS.mmm".
QString TimeText45k(uint64_t ticks45k);
// The fifteen cells of a playlist's row; number is its 1-based place in the list.
QStringList PlaylistRow(const CMplsObject& playlist, int number);

class CMplsView : public QTreeWidget {
public:
    static inline const QColor kMainColor{255, 37, 0};

    explicit CMplsView(QWidget* parent = nullptr);

    // Shows these playlists (none clears the view); the selected row index is kept when still
    // valid, else the first row is selected.
    void SetPlaylists(const std::vector<const CMplsObject*>& playlists);
    // Draws the row of the playlist with this number (-1: none) in the main playlist colour.
    void SetMainPlaylist(int number);
    int MainPlaylist() const { return main_; }
    const CMplsObject* PlaylistAt(int row) const;

    // Called with the playlist chosen by "Set it as main mpls".
    std::function<void(const CMplsObject&)> OnSetMain;
    // Shows the context menu at a global position and returns the chosen action (null for
    // none); tests replace it.
    std::function<QAction*(QMenu& menu, const QPoint& globalPos)> ExecMenu =
        [](QMenu& menu, const QPoint& globalPos) { return menu.exec(globalPos); };
    // What the context menu command does for a row.
    void SetMainFromRow(int row);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void ColourRows();
    std::vector<const CMplsObject*> playlists_;
    int main_ = -1;
};

}  // namespace vx::ui
