#include "ListBox.h"

#include "Accessibility.h"

#include "FormStyle.h"

#include <QAccessible>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QStyleOptionViewItem>
#include <QStyledItemDelegate>

#include <utility>

namespace kartoteka {

namespace {

// Only a selected line looks selected. The view makes a line current without
// selecting it when it takes the focus, and some styles (Fusion among them)
// fill the current line's focus frame with the selection's colour: the user
// would take it for the selected line, which Delete removes, and nothing
// would happen. The current line that is not selected is drawn as any other.
class RowDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override {
        if (option.state.testFlag(QStyle::State_Selected)) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        QStyleOptionViewItem plain(option);
        plain.state.setFlag(QStyle::State_HasFocus, false);
        QStyledItemDelegate::paint(painter, plain, index);
    }
};

} // namespace

ListBox::ListBox(QWidget *parent) : QTableView(parent) {
    useOwnAccessibleInterfaces();
    setShowGrid(false);
    setWordWrap(false);
    // Tab leaves the list, as it leaves any other control.
    setTabKeyNavigation(false);
    setSelectionBehavior(SelectRows);
    setSelectionMode(SingleSelection);
    setEditTriggers(NoEditTriggers);
    setCornerButtonEnabled(false);
    setItemDelegate(new RowDelegate(this));

    QHeaderView *columns = horizontalHeader();
    columns->hide();
    columns->setStretchLastSection(true);

    // Fixed sections of one height: the table then never asks a row for its
    // size. The header's minimum (17 pixels by default) would win over 13.
    QHeaderView *rows = verticalHeader();
    rows->hide();
    rows->setMinimumSectionSize(kRowHeight);
    rows->setDefaultSectionSize(kRowHeight);
    rows->setSectionResizeMode(QHeaderView::Fixed);
}

QModelIndex ListBox::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) {
    // A table moves Home and End along the row unless Ctrl is held; a list
    // of one column has nowhere to go along the row, so they go to the first
    // and last line.
    if (cursorAction == MoveHome || cursorAction == MoveEnd) {
        modifiers |= Qt::ControlModifier;
    }
    return QTableView::moveCursor(cursorAction, modifiers);
}

// A table tells assistive technology of the current and the selected cell
// by its place among the cells and its headers; this list reads as a list
// box (see Accessibility.cpp), its items the lines in order, so it tells the
// line's position itself and leaves the table's announcement out.
void ListBox::currentChanged(const QModelIndex &current, const QModelIndex &previous) {
    if (QAccessible::isActive() && current.isValid()) {
        QAccessibleEvent event(this, QAccessible::Focus);
        event.setChild(current.row());
        QAccessible::updateAccessibility(&event);
    }
    QAbstractItemView::currentChanged(current, previous);
}

void ListBox::selectionChanged(const QItemSelection &selected, const QItemSelection &deselected) {
    if (QAccessible::isActive()) {
        for (const auto &[range, type] : {std::pair{selected, QAccessible::SelectionAdd},
                                          std::pair{deselected, QAccessible::SelectionRemove}}) {
            const QModelIndex first = range.indexes().value(0);
            if (first.isValid()) {
                QAccessibleEvent event(this, type);
                event.setChild(first.row());
                QAccessible::updateAccessibility(&event);
            }
        }
    }
    QAbstractItemView::selectionChanged(selected, deselected);
}

void ListBox::keyPressEvent(QKeyEvent *event) {
    QTableView::keyPressEvent(event);
    // Qt's views do not mark the line when the key lands on the current one,
    // which the view makes the first line without marking it when it takes
    // the focus; Home there would otherwise leave Delete nothing to remove.
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown: {
        const QModelIndex current = currentIndex();
        if (current.isValid() && !selectionModel()->isSelected(current)) {
            selectionModel()->select(current, QItemSelectionModel::ClearAndSelect |
                                                  QItemSelectionModel::Rows);
        }
        break;
    }
    default:
        break;
    }
}

} // namespace kartoteka

#include "ListBox.moc"
