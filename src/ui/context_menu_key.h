#pragma once
// The keyboard's way to a context menu in an item view.

class QAbstractItemView;

namespace vx::ui {

// Shift+F10 opens a view's context menu, as the menu key does, at its current item.
void AddContextMenuKey(QAbstractItemView* view);

}  // namespace vx::ui
