#include "ListBox.h"

#include "Accessibility.h"

#include "FormStyle.h"

#include <QAccessible>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPen>
#include <QScopedValueRollback>
#include <QStyleOptionViewItem>
#include <QStyledItemDelegate>

#include <utility>

namespace kartoteka {

namespace {

// The dotted focus frame a list box draws around its current line while it
// has the focus, in the colour of the text it surrounds.
void drawFocusFrame(QPainter *painter, QRect rect, const QColor &colour) {
    painter->save();
    painter->setPen(QPen(colour, 1, Qt::DotLine));
    painter->setBrush(Qt::NoBrush);
    painter->drawRect(rect.adjusted(0, 0, -1, -1));
    painter->restore();
}

// Only a selected line looks selected. While the list has the focus its
// current line wears a dotted focus frame, marked or not, and no fill of
// its own, so the user sees which line the first key will mark without
// taking it for the marked line (some styles, Fusion among them, fill the
// current line's focus frame with the selection's colour: Delete would then
// seem to have a line to remove, and draw no frame on a marked line).
class RowDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override {
        QStyleOptionViewItem plain(option);
        plain.state.setFlag(QStyle::State_HasFocus, false);
        QStyledItemDelegate::paint(painter, plain, index);
        if (option.state.testFlag(QStyle::State_HasFocus)) {
            const bool selected = option.state.testFlag(QStyle::State_Selected);
            drawFocusFrame(
                painter, option.rect,
                option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
        }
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

// A list with lines always has a current line, the first one after the
// lines were replaced or came into an empty list: that is the line the first
// key marks, framed while the list has the focus.
void ListBox::setModel(QAbstractItemModel *model) {
    QTableView::setModel(model);
    if (model != nullptr) {
        // Connected after the selection model, which forgets the current
        // line when the lines are replaced, and moves it when they go.
        connect(model, &QAbstractItemModel::modelReset, this, &ListBox::makeFirstLineCurrent);
        connect(model, &QAbstractItemModel::rowsRemoved, this, &ListBox::linesRemoved);
    }
    makeFirstLineCurrent();
}

void ListBox::rowsInserted(const QModelIndex &parent, int start, int end) {
    QTableView::rowsInserted(parent, start, end);
    makeFirstLineCurrent();
}

// While a line goes the view moves the current line off it, before the line
// is gone: a screen reader told of that move then would ask about a line
// that is no longer there, and hear nothing more. It is told once the lines
// have moved up (linesRemoved).
void ListBox::rowsAboutToBeRemoved(const QModelIndex &parent, int start, int end) {
    removingLines_ = true;
    QTableView::rowsAboutToBeRemoved(parent, start, end);
}

void ListBox::linesRemoved() {
    removingLines_ = false;
    announceCurrentLine();
}

void ListBox::makeFirstLineCurrent() {
    if (model() != nullptr && selectionModel() != nullptr && !currentIndex().isValid() &&
        model()->rowCount(rootIndex()) > 0) {
        selectionModel()->setCurrentIndex(model()->index(0, 0, rootIndex()),
                                          QItemSelectionModel::NoUpdate);
    }
}

QModelIndex ListBox::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) {
    switch (cursorAction) {
    case MoveLeft:
        cursorAction = MoveUp;
        break;
    case MoveRight:
        cursorAction = MoveDown;
        break;
    case MoveHome:
    case MoveEnd:
        // A table moves Home and End along the row unless Ctrl is held; a
        // list of one column has nowhere to go along the row.
        modifiers |= Qt::ControlModifier;
        break;
    default:
        break;
    }
    // With no line marked the first key marks the current line where it is
    // (keyPressEvent): Down then Delete removes the line the user sees framed,
    // not the one after it.
    const QModelIndex current = currentIndex();
    if (current.isValid() && !selectionModel()->hasSelection() && cursorAction != MoveNext &&
        cursorAction != MovePrevious) {
        return current;
    }
    if (current.isValid() && (cursorAction == MovePageUp || cursorAction == MovePageDown)) {
        // A page is the lines shown in full less one, so the line that was
        // last on the screen is first after Page Down and stays in sight.
        // Qt's table moves by the whole height, part of a line included. A
        // list too low for two whole lines still moves by one.
        const int shown = viewport()->height() / kRowHeight;
        const int step = qMax(1, shown - 1);
        const int last = model()->rowCount(rootIndex()) - 1;
        const int row = cursorAction == MovePageDown ? qMin(current.row() + step, last)
                                                     : qMax(current.row() - step, 0);
        return model()->index(row, 0, rootIndex());
    }
    return QTableView::moveCursor(cursorAction, modifiers);
}

// Qt's own search finds the line: the next one starting with the letter,
// from the line after the current one round to the first, or, typed quickly
// one after another, the letters so far. It moves the current line without
// an event, which otherwise marks nothing (selectionCommand); the line it
// finds is marked here as a moving key marks it.
void ListBox::keyboardSearch(const QString &search) {
    searching_ = true;
    QTableView::keyboardSearch(search);
    searching_ = false;
}

QItemSelectionModel::SelectionFlags ListBox::selectionCommand(const QModelIndex &index,
                                                              const QEvent *event) const {
    // Without an event the view itself moves the current line, as when the
    // marked line is removed: the line that takes its place becomes current
    // and stays unmarked, so holding Delete removes one line, not all.
    if (event == nullptr) {
        return searching_ && index.isValid()
                   ? QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows
                   : QItemSelectionModel::NoUpdate;
    }
    const auto type = event->type();
    if ((type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease ||
         type == QEvent::MouseMove) &&
        !index.isValid()) {
        return QItemSelectionModel::NoUpdate; // below the last line
    }
    const QItemSelectionModel::SelectionFlags command = QTableView::selectionCommand(index, event);
    // Qt unmarks the marked line on Ctrl+click and Ctrl+Space; a list box
    // that holds one marked line keeps it.
    if (command.testFlag(QItemSelectionModel::Deselect) ||
        command.testFlag(QItemSelectionModel::Toggle)) {
        return QItemSelectionModel::NoUpdate;
    }
    return command;
}

// Only the left button marks a line or moves the current one.
void ListBox::mousePressEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton) {
        event->accept();
        return;
    }
    const QScopedValueRollback input(handlingInput_, true);
    const auto before = currentPlace();
    QTableView::mousePressEvent(event);
    announceIfMoved(before);
}

void ListBox::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton) {
        event->accept();
        return;
    }
    const QScopedValueRollback input(handlingInput_, true);
    const auto before = currentPlace();
    QTableView::mouseReleaseEvent(event);
    announceIfMoved(before);
}

void ListBox::mouseDoubleClickEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton) {
        event->accept();
        return;
    }
    const QScopedValueRollback input(handlingInput_, true);
    const auto before = currentPlace();
    QTableView::mouseDoubleClickEvent(event);
    announceIfMoved(before);
}

// A table tells assistive technology of the current and the selected cell
// by its place among the cells and its headers; this list reads as a list
// box (see Accessibility.cpp), its items the lines in order, so it tells the
// line's position itself and leaves the table's announcement out. A key or
// a click that moves the current line and marks it is told once, when it is
// done (a click moves the current line first and marks it after).
void ListBox::currentChanged(const QModelIndex &current, const QModelIndex &previous) {
    if (!handlingInput_ && !removingLines_) {
        announceCurrentLine();
    }
    QAbstractItemView::currentChanged(current, previous);
}

// Gives the focus, for a screen reader, to the object of the line now
// current as it stands, marked or not, or to the list itself when it has no
// line; only when that object is not the one last given it: a reader speaks
// the object the focus comes to. A line marked where it stands is a new
// object (see Accessibility.cpp), so it is spoken too.
void ListBox::announceCurrentLine() {
    if (!QAccessible::isActive() || !hasFocus()) {
        return;
    }
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(this);
    const QModelIndex current = currentIndex();
    QAccessibleInterface *line = current.isValid() ? list->child(current.row()) : list;
    if (line == nullptr || QAccessible::uniqueId(line) == announced_) {
        return;
    }
    announced_ = QAccessible::uniqueId(line);
    QAccessibleEvent event(this, QAccessible::Focus);
    if (current.isValid()) {
        event.setChild(current.row());
    }
    QAccessible::updateAccessibility(&event);
}

std::pair<int, bool> ListBox::currentPlace() const {
    const QModelIndex current = currentIndex();
    return {current.row(), current.isValid() && selectionModel()->isSelected(current)};
}

// A key or a click that leaves the current line where it was and as marked
// as it was tells a reader nothing: the line's object may be new all the same
// (any change of the rows drops them), and a focus event for it then would be
// spoken late, on the next key whatever it is (Alt opening the menu bar among
// them), over what that key brings. The list's own focus coming back is told
// by the focus moving to the list, as a stock list tells it.
void ListBox::announceIfMoved(std::pair<int, bool> before) {
    if (currentPlace() != before) {
        announceCurrentLine();
    }
}

void ListBox::selectionChanged(const QItemSelection &selected, const QItemSelection &deselected) {
    // A line going is not unmarked: it is gone, and told so by the focus
    // moving once the lines have moved up.
    if (QAccessible::isActive() && !removingLines_) {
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

// An empty list that has the focus shows it as a list box does: the focus
// frame where the first line would stand, drawn again as the focus comes and
// goes (the view itself repaints only its current line then, and an empty
// list has none).
void ListBox::paintEvent(QPaintEvent *event) {
    QTableView::paintEvent(event);
    if (hasFocus() && (model() == nullptr || model()->rowCount(rootIndex()) == 0)) {
        QPainter painter(viewport());
        drawFocusFrame(&painter, QRect(0, 0, viewport()->width(), kRowHeight),
                       palette().color(QPalette::Text));
    }
}

void ListBox::focusInEvent(QFocusEvent *event) {
    QTableView::focusInEvent(event);
    viewport()->update(QRect(0, 0, viewport()->width(), kRowHeight));
}

void ListBox::focusOutEvent(QFocusEvent *event) {
    QTableView::focusOutEvent(event);
    viewport()->update(QRect(0, 0, viewport()->width(), kRowHeight));
}

void ListBox::keyPressEvent(QKeyEvent *event) {
    const QScopedValueRollback input(handlingInput_, true);
    const auto before = currentPlace();
    QTableView::keyPressEvent(event);
    // Qt's views mark nothing when the key lands on the current line, which
    // is where the first key with no line marked stays (moveCursor): mark it
    // here. Space marks the current line too, and unmarks nothing.
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Space: {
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
    announceIfMoved(before);
}

} // namespace kartoteka

#include "ListBox.moc"
