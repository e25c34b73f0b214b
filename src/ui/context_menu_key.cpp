/*
 * Gives an item view a Shift+F10 shortcut that sends its viewport a keyboard context-menu event,
 * so the view's existing context-menu handling runs as it does for a mouse click.
 */
#include "ui/context_menu_key.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QContextMenuEvent>
#include <QShortcut>

namespace vx::ui {

void AddContextMenuKey(QAbstractItemView* view) {
    auto* key = new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F10), view);
    // The shortcut fires only while focus is in this view or its children, so several views each
    // keep their own.
    key->setContext(Qt::WidgetWithChildrenShortcut);
    QObject::connect(key, &QShortcut::activated, view, [view] {
        const QModelIndex current = view->currentIndex();
        // Viewport coordinates, the same as visualRect gives: the current item's centre, else the
        // viewport's centre.
        const QPoint at = current.isValid() ? view->visualRect(current).center()
                                            : view->viewport()->rect().center();
        QContextMenuEvent event(QContextMenuEvent::Keyboard, at, view->viewport()->mapToGlobal(at));
        QApplication::sendEvent(view->viewport(), &event);
    });
}

}  // namespace vx::ui
