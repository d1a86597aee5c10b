/*
 * Draws and navigates a list whose rows share one height by computing a row's position as its
 * number times that height, so no position is stored per row. The overrides that depend on
 * geometry first ask arithmetic() and hand over to QListView when the view's settings rule this
 * out. Otherwise doItemsLayout() drops the cached row size, the base layout calls
 * updateGeometries() to set the scroll bars from the row count, and painting, hit testing and
 * selection add the bars' offsets and divide by the row height. Contents coordinates start at row
 * 0; viewport coordinates are those less the two offsets.
 */
#include "UniformListView.h"

#include <QAbstractItemDelegate>
#include <QAccessible>
#include <QEvent>
#include <QHoverEvent>
#include <QItemSelection>
#include <QItemSelectionModel>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionViewItem>

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace kartoteka {

UniformListView::UniformListView(QWidget *parent) : QListView(parent) {}

// Row arithmetic holds when the rows lie in one unwrapped column from top to bottom, with no grid
// or spacing, and the view has been told that their sizes are uniform. It is asked afresh on each
// call, so changing one of these settings at run time switches the view to QListView's own code or
// back.
bool UniformListView::arithmetic() const {
    return model() != nullptr && viewMode() == ListMode && flow() == TopToBottom && !isWrapping() &&
           !gridSize().isValid() && spacing() == 0 && uniformItemSizes();
}

// A model without columns has no index to draw, so it counts as empty. A null model gives 0 as
// well, which lets callers use the count as their guard before rowIndex().
int UniformListView::rows() const {
    if (model() == nullptr || model()->columnCount(rootIndex()) <= 0) {
        return 0;
    }
    return model()->rowCount(rootIndex());
}

bool UniformListView::perItem() const {
    return verticalScrollMode() == ScrollPerItem;
}

// An empty list gives an invalid size and caches nothing, so the first row to arrive is measured
// then. A valid size stays until doItemsLayout() clears it.
QSize UniformListView::rowSize() const {
    if (!rowSize_.isValid()) {
        const int count = rows();
        if (count == 0) {
            return {};
        }
        // QListView too measures the last row and gives every row its size.
        const QModelIndex sample = rowIndex(count - 1);
        QStyleOptionViewItem option;
        initViewItemOption(&option);
        const QAbstractItemDelegate *delegate = itemDelegateForIndex(sample);
        rowSize_ = delegate != nullptr ? delegate->sizeHint(option, sample) : QSize();
    }
    return rowSize_;
}

namespace {

// At least 1, because the result is used as a divisor: an invalid QSize has height -1, and a
// delegate may report 0.
int heightOf(const QSize &size) {
    return std::max(1, size.height());
}

} // namespace

// The product is taken in 64 bits and capped, as an int is too small for very long lists:
// 200,000,000 rows of 13 pixels make 2,600,000,000, which is given back as 2,147,483,647.
QSize UniformListView::contentsExtent() const {
    const QSize size = rowSize();
    const long long height = static_cast<long long>(rows()) * heightOf(size);
    return {size.width(), static_cast<int>(std::min<long long>(height, INT_MAX))};
}

// The caller makes sure that there is a model and that row lies between 0 and rows() - 1.
QModelIndex UniformListView::rowIndex(int row) const {
    return model()->index(row, modelColumn(), rootIndex());
}

bool UniformListView::rowEnabled(int row) const {
    return (model()->flags(rowIndex(row)) & Qt::ItemIsEnabled) != 0;
}

// Takes contents coordinates and answers -1 for a point outside the rows. The negative test comes
// before the division because int division rounds towards zero: with 13-pixel rows y = -5 would
// give row 0. y = 30 gives row 2.
int UniformListView::rowAtContents(int x, int y) const {
    if (x < 0 || y < 0) {
        return -1;
    }
    const int row = y / heightOf(rowSize());
    return row < rows() ? row : -1;
}

// In contents coordinates: at 13 pixels a row, row 4 has its top at 52. A row is at least as wide
// as the viewport, so a click to the right of a short text still hits it.
QRect UniformListView::cellRect(int row) const {
    const QSize size = rowSize();
    const int height = heightOf(size);
    return {0, row * height, std::max(size.width(), viewport()->width()), height};
}

// Callers do this before they use rowSize(), since a pending layout clears the cached size and may
// change the scroll bars the offsets come from.
void UniformListView::layOut() const {
    // As QListView does before it answers where a row is: a layout that is
    // still pending is done first.
    const_cast<UniformListView *>(this)->executeDelayedItemsLayout();
}

void UniformListView::doItemsLayout() {
    if (!arithmetic()) {
        QListView::doItemsLayout();
        return;
    }
    // Cleared before the base class runs, which calls updateGeometries() and so has the rows
    // measured anew.
    rowSize_ = QSize();
    // Showing or hiding a scroll bar resizes the viewport; in this state
    // that resize asks for no second layout.
    const State old = state();
    setState(ExpandingState);
    QAbstractItemView::doItemsLayout();
    // The old state is put back so that a drag selection under way survives the layout.
    setState(old);
}

void UniformListView::updateGeometries() {
    if (!arithmetic()) {
        QListView::updateGeometries();
        return;
    }
    QScrollBar *hbar = horizontalScrollBar();
    QScrollBar *vbar = verticalScrollBar();
    const int count = rows();
    if (geometry().isEmpty() || count <= 0) {
        hbar->setRange(0, 0);
        vbar->setRange(0, 0);
    } else {
        const QSize step = rowSize();
        const QSize contents = contentsExtent();
        // The room there would be with no scroll bar shown, so whether a bar is needed does not
        // depend on which bars are visible at the moment.
        const QSize area = contentsRect().marginsRemoved(viewportMargins()).size();
        // With both bars shown as needed, a bar that is not needed gets an
        // empty range, or showing one bar could keep toggling the other.
        const bool bothAuto = verticalScrollBarPolicy() == Qt::ScrollBarAsNeeded &&
                              horizontalScrollBarPolicy() == Qt::ScrollBarAsNeeded;

        hbar->setSingleStep(step.width());
        hbar->setPageStep(viewport()->width());
        const bool verticalNeeded = contents.height() > area.height();
        // A vertical bar takes width from the rows: in an area 200 wide with a 15-pixel bar,
        // contents of 190 pixels fit alone but need the horizontal bar once the vertical one is
        // there.
        const bool horizontalNeeded =
            contents.width() > (verticalNeeded ? area.width() - vbar->width() : area.width());
        if (bothAuto && !horizontalNeeded) {
            hbar->setRange(0, 0);
        } else {
            hbar->setRange(0, contents.width() - viewport()->width());
        }

        // For example, 100 rows of 13 pixels in a viewport 135 high give a page of 10 and a range
        // of 0 to 90, so the last stop shows rows 90 to 99 whole. When all rows fit, count + 1
        // makes the upper end -1, which the scroll bar raises to 0.
        if (perItem()) {
            // One step per row; a page is the rows that fit whole.
            const int pageSteps = contents.height() <= viewport()->height()
                                      ? count + 1
                                      : viewport()->height() / heightOf(step);
            vbar->setSingleStep(1);
            vbar->setPageStep(pageSteps);
            vbar->setRange(0, count - pageSteps);
        } else {
            vbar->setSingleStep(step.height());
            vbar->setPageStep(viewport()->height());
            const bool wide = contents.width() > area.width();
            const bool tall =
                contents.height() > (wide ? area.height() - hbar->height() : area.height());
            if (bothAuto && !tall) {
                vbar->setRange(0, 0);
            } else {
                vbar->setRange(0, contents.height() - viewport()->height());
            }
        }
    }
    // Skips QListView's version, which would set the ranges again from a layout this view does not
    // keep.
    QAbstractItemView::updateGeometries();
    if (horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOff) {
        hbar->setRange(0, 0);
    }
}

int UniformListView::horizontalOffset() const {
    if (!arithmetic()) {
        return QListView::horizontalOffset();
    }
    const QScrollBar *bar = horizontalScrollBar();
    // Right to left the bar counts from the other end: with a maximum of 100, a value of 30 is an
    // offset of 70.
    return isRightToLeft() ? bar->maximum() - bar->value() : bar->value();
}

int UniformListView::verticalOffset() const {
    if (!arithmetic()) {
        return QListView::verticalOffset();
    }
    const int value = verticalScrollBar()->value();
    // Pixels in both scroll modes: when scrolling per item, a bar at 5 with 13-pixel rows gives
    // 65.
    return perItem() ? value * heightOf(rowSize()) : value;
}

void UniformListView::scrollContentsBy(int dx, int dy) {
    if (!arithmetic()) {
        QListView::scrollContentsBy(dx, dy);
        return;
    }
    const int count = rows();
    if (count == 0) {
        return;
    }
    if (perItem() && dy != 0) {
        // The bar moved by rows; the viewport moves by their height.
        const int value = std::clamp(verticalScrollBar()->value(), 0, count);
        // dy is the old value less the new one. A bar going from 3 to 5 brings dy = -2, so
        // previous is 3 and the contents move by (3 - 5) * 13 = -26 pixels, upwards.
        const int previous = std::clamp(value + dy, 0, count);
        dy = (previous - value) * heightOf(rowSize());
    }
    viewport()->scroll(isRightToLeft() ? -dx : dx, dy);
}

// The answer is in viewport coordinates and may lie outside the viewport. An index that is
// invalid, belongs to another model, parent or column, or is past the last row gives an empty
// rectangle, on which scrollTo() does nothing.
QRect UniformListView::visualRect(const QModelIndex &index) const {
    if (!arithmetic()) {
        return QListView::visualRect(index);
    }
    if (!index.isValid() || index.model() != model() || index.parent() != rootIndex() ||
        index.column() != modelColumn() || index.row() >= rows()) {
        return {};
    }
    layOut();
    QRect rect = cellRect(index.row());
    rect.setWidth(std::max(rect.width(), std::max(contentsExtent().width(), viewport()->width())));
    return rect.translated(-horizontalOffset(), -verticalOffset());
}

QModelIndex UniformListView::indexAt(const QPoint &point) const {
    if (!arithmetic()) {
        return QListView::indexAt(point);
    }
    layOut();
    const int row = rowAtContents(point.x() + horizontalOffset(), point.y() + verticalOffset());
    if (row < 0) {
        return {};
    }
    const QModelIndex index = rowIndex(row);
    // The row was found by height alone; this test rejects a point beyond its right edge.
    return visualRect(index).contains(point) ? index : QModelIndex();
}

void UniformListView::scrollTo(const QModelIndex &index, ScrollHint hint) {
    if (!arithmetic()) {
        QListView::scrollTo(index, hint);
        return;
    }
    if (index.parent() != rootIndex() || index.column() != modelColumn()) {
        return;
    }
    const QRect rect = visualRect(index);
    if (!rect.isValid()) {
        return;
    }
    const QRect area = viewport()->rect();
    if (hint == EnsureVisible && area.contains(rect)) {
        viewport()->update(rect);
        return;
    }
    // A row wider than the viewport gets here even when its full height is in view. Neither test
    // holds then, the hint stays EnsureVisible and the bar keeps its value.
    const bool above = hint == EnsureVisible && rect.top() < area.top();
    const bool below = hint == EnsureVisible && rect.bottom() > area.bottom();
    if (above) {
        hint = PositionAtTop;
    } else if (below) {
        hint = PositionAtBottom;
    }
    QScrollBar *bar = verticalScrollBar();
    int value = bar->value();
    if (perItem()) {
        const int row = index.row();
        // The rows that fit whole above and including this one.
        const int fit = std::min(row + 1, std::max(1, area.height() / rect.height()));
        // With 13-pixel rows and a viewport 135 high, fit is 10 for row 20: at the bottom the
        // value is 11, so rows 11 to 20 show, and at the centre it is 15. For row 3 fit is 4,
        // which makes the bottom value 0 and not negative.
        switch (hint) {
        case PositionAtTop:
            value = row;
            break;
        case PositionAtBottom:
            value = row - fit + 1;
            break;
        case PositionAtCenter:
            value = row - fit / 2;
            break;
        case EnsureVisible:
            break;
        }
    } else {
        switch (hint) {
        case PositionAtTop:
            value += rect.top();
            break;
        case PositionAtBottom:
            // rect is relative to the viewport, hence the sum with the current value. A row from
            // 200 to 212 in an area 130 high scrolls by 83 and ends on the last pixel. For a row
            // taller than the area the smaller value is its top, so its start stays in view.
            value += std::min(rect.top(), rect.bottom() - area.height() + 1);
            break;
        case PositionAtCenter:
            value += rect.top() - (area.height() - rect.height()) / 2;
            break;
        case EnsureVisible:
            break;
        }
    }
    // setValue() limits the value to the bar's range, so rows near either end need no test of
    // their own. A change then reaches scrollContentsBy().
    bar->setValue(value);
}

QModelIndex UniformListView::moveCursor(CursorAction cursorAction,
                                        Qt::KeyboardModifiers modifiers) {
    if (!arithmetic()) {
        return QListView::moveCursor(cursorAction, modifiers);
    }
    layOut();
    const int count = rows();
    const auto usable = [this](int row) { return !isRowHidden(row) && rowEnabled(row); };
    const QModelIndex current = currentIndex();
    // With no current row, any key goes to the first usable row; if there is none, the index is
    // invalid.
    if (!current.isValid()) {
        for (int row = 0; row < count; ++row) {
            if (usable(row)) {
                return rowIndex(row);
            }
        }
        return {};
    }
    const int at = current.row();
    switch (cursorAction) {
    case MoveUp:
    case MovePrevious: {
        // When no usable row lies that way the current one is returned, so the cursor stays put
        // and does not wrap round.
        int row = at - 1;
        while (row >= 0 && !usable(row)) {
            --row;
        }
        return row < 0 ? current : rowIndex(row);
    }
    case MoveDown:
    case MoveNext: {
        int row = at + 1;
        while (row < count && !usable(row)) {
            ++row;
        }
        return row >= count ? current : rowIndex(row);
    }
    case MoveLeft:
    case MoveRight:
        // One column: nothing lies beside the current row.
        return current;
    case MoveHome:
        return rowIndex(0);
    case MoveEnd:
        return rowIndex(count - 1);
    case MovePageUp:
    case MovePageDown:
        break;
    }

    // A page: a row's height short of the viewport's, then on to the nearest
    // row that can take the cursor, as QListView moves it.
    const int height = heightOf(rowSize());
    const int contents = contentsExtent().height();
    const int viewportHeight = viewport()->height();
    const bool up = cursorAction == MovePageUp;
    int top = at * height;
    int bottom = top + height - 1;
    const auto moveTo = [&](int newTop) {
        bottom = newTop + height - 1;
        top = newTop;
    };
    // The target is set one row short because the loop moves by a row before it looks. Down from
    // row 0 with 13-pixel rows and a viewport of 130, top becomes 104, then 117 in the loop, which
    // is row 9. Up from row 20 it is 260 - 130 + 26 = 156, then 143, row 11.
    if (up) {
        moveTo(std::max(top - viewportHeight + 2 * height, height));
    } else {
        moveTo(top + viewportHeight - 2 * height);
        // Near the end the target is pulled back so that the loop's first step still reaches the
        // last row: with 100 such rows, from row 95, top goes from 1339 back to 1275 and then to
        // 1288, row 99.
        if (bottom > contents - height) {
            moveTo(contents - 2 * height + 1);
        }
    }
    // This ends because top moves by at least 1 each time round: either a usable row is found or
    // the contents are left behind, and then the cursor stays where it is.
    for (;;) {
        moveTo(top + (up ? -height : height));
        if (up && bottom <= 0) {
            return current;
        }
        if (!up && top >= contents) {
            return current;
        }
        const int first = std::max(0, top) / height;
        const int last = std::min(count - 1, std::min(bottom, contents) / height);
        int best = -1;
        // The span can touch two rows when the viewport is not a whole number of rows high; the
        // one nearer to the current row wins.
        for (int row = first; row <= last; ++row) {
            if (row != at && usable(row) &&
                (best < 0 || std::abs(row - at) < std::abs(best - at))) {
                best = row;
            }
        }
        if (best >= 0) {
            return rowIndex(best);
        }
    }
}

// rect is in viewport coordinates. The selection may stay empty and is still handed on, so a
// command that clears first unmarks the rows on a click below the last one.
void UniformListView::setSelection(const QRect &rect, QItemSelectionModel::SelectionFlags command) {
    if (!arithmetic()) {
        QListView::setSelection(rect, command);
        return;
    }
    if (selectionModel() == nullptr) {
        return;
    }
    layOut();
    const int dx = horizontalOffset();
    const int dy = verticalOffset();
    QItemSelection selection;
    if (rect.width() == 1 && rect.height() == 1) {
        const int row = rowAtContents(rect.left() + dx, rect.top() + dy);
        if (row >= 0 && rowEnabled(row)) {
            selection.select(rowIndex(row), rowIndex(row));
        }
    } else if (state() == DragSelectingState) {
        // A rubber band takes every row it touches.
        const int height = heightOf(rowSize());
        const int first = std::max(0, rect.top() + dy) / height;
        const int last = std::min(rows() - 1, (rect.bottom() + dy) / height);
        // The bottom is tested because the division alone would not tell: a band ending at -5
        // gives last = 0 and would take the first row.
        if (rect.right() + dx >= 0 && rect.bottom() + dy >= 0 && first <= last) {
            selection.select(rowIndex(first), rowIndex(last));
        }
    } else {
        // Keys and clicks with Shift: the rows from one corner's to the other's.
        const int first = rowAtContents(rect.left() + dx, rect.top() + dy);
        const int last = rowAtContents(rect.right() + dx, rect.bottom() + dy);
        // Unless both corners fall on enabled rows nothing is added. Either corner may be the
        // higher one, so min and max put the range in order.
        if (first >= 0 && last >= 0 && rowEnabled(first) && rowEnabled(last)) {
            selection.select(rowIndex(std::min(first, last)), rowIndex(std::max(first, last)));
        }
    }
    selectionModel()->select(selection, command);
}

bool UniformListView::viewportEvent(QEvent *event) {
    // The row under the mouse, kept as QAbstractItemView keeps its own, for
    // painting it hovered.
    switch (event->type()) {
    case QEvent::HoverEnter:
    case QEvent::HoverMove:
        // Set before the base class gets the event, so a repaint it causes finds the new row.
        hover_ = indexAt(static_cast<QHoverEvent *>(event)->position().toPoint());
        break;
    case QEvent::HoverLeave:
    case QEvent::Leave:
        hover_ = QPersistentModelIndex();
        break;
    default:
        break;
    }
    return QListView::viewportEvent(event);
}

void UniformListView::paintEvent(QPaintEvent *event) {
    if (!arithmetic()) {
        QListView::paintEvent(event);
        return;
    }
    if (itemDelegate() == nullptr) {
        return;
    }
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    QPainter painter(viewport());

    const int count = rows();
    // In contents coordinates: with an offset of 65, an area from 0 to 25 becomes 65 to 90, which
    // is rows 5 and 6 at 13 pixels each. Just these rows are visited, so the cost follows the
    // area's height and not the list's length.
    const QRect area = event->rect().translated(horizontalOffset(), verticalOffset());
    if (count == 0 || area.right() < 0 || area.bottom() < 0) {
        return;
    }
    const int height = heightOf(rowSize());
    const int first = std::max(0, area.top()) / height;
    const int last = std::min(count - 1, area.bottom() / height);

    const QModelIndex current = currentIndex();
    const QItemSelectionModel *selections = selectionModel();
    const bool focus = (hasFocus() || viewport()->hasFocus()) && current.isValid();
    const bool alternate = alternatingRowColors();
    const QStyle::State state = option.state;
    const bool editing = this->state() == EditingState;
    const bool enabled = (state & QStyle::State_Enabled) != 0;
    const int maxWidth = std::max(viewport()->width(), contentsExtent().width());

    for (int row = first; row <= last; ++row) {
        const QModelIndex index = rowIndex(row);
        option.rect = visualRect(index);
        option.rect.setWidth(std::min(maxWidth, option.rect.width()));
        // One option serves all the rows, so the state starts again from the saved one; otherwise
        // a row's selection or focus would carry over to the next.
        option.state = state;
        if (selections != nullptr && selections->isSelected(index)) {
            option.state |= QStyle::State_Selected;
        }
        if (enabled) {
            // Set for an enabled row too, to undo the Disabled group that a row before it may have
            // left.
            QPalette::ColorGroup group = QPalette::Normal;
            if ((model()->flags(index) & Qt::ItemIsEnabled) == 0) {
                option.state &= ~QStyle::State_Enabled;
                group = QPalette::Disabled;
            }
            option.palette.setCurrentColorGroup(group);
        }
        if (focus && current == index) {
            option.state |= QStyle::State_HasFocus;
            if (editing) {
                option.state |= QStyle::State_Editing;
            }
        }
        option.state.setFlag(QStyle::State_MouseOver, index == hover_);
        if (alternate) {
            // The row's own background only; the delegate draws the rest.
            option.features.setFlag(QStyleOptionViewItem::Alternate, (row & 1) != 0);
            const QStyle::State kept = option.state;
            // A selected row's highlight is left to the delegate, which gets the kept state back.
            option.state &= ~QStyle::State_Selected;
            style()->drawPrimitive(QStyle::PE_PanelItemViewRow, &option, &painter, this);
            option.state = kept;
        }
        itemDelegateForIndex(index)->paint(&painter, option, index);
    }
}

void UniformListView::currentChanged(const QModelIndex &current, const QModelIndex &previous) {
    if (!arithmetic()) {
        QListView::currentChanged(current, previous);
        return;
    }
    // QListView names the row to assistive tools by its place in a layout
    // this view does not keep; in one column with no hidden rows that place
    // is the row number.
#if QT_CONFIG(accessibility)
    if (QAccessible::isActive() && current.isValid() && hasFocus()) {
        QAccessibleEvent focusEvent(this, QAccessible::Focus);
        focusEvent.setChild(current.row());
        QAccessible::updateAccessibility(&focusEvent);
    }
#endif
    // QListView's version is passed over, as it would make its own announcement.
    QAbstractItemView::currentChanged(current, previous);
}

void UniformListView::selectionChanged(const QItemSelection &selected,
                                       const QItemSelection &deselected) {
    if (!arithmetic()) {
        QListView::selectionChanged(selected, deselected);
        return;
    }
#if QT_CONFIG(accessibility)
    if (QAccessible::isActive()) {
        // One row stands for the whole change: value(0) is the first index, or an invalid one for
        // an empty selection, which announces nothing.
        const QModelIndex added = selected.indexes().value(0);
        if (added.isValid()) {
            QAccessibleEvent addEvent(this, QAccessible::SelectionAdd);
            addEvent.setChild(added.row());
            QAccessible::updateAccessibility(&addEvent);
        }
        const QModelIndex removed = deselected.indexes().value(0);
        if (removed.isValid()) {
            QAccessibleEvent removeEvent(this, QAccessible::SelectionRemove);
            removeEvent.setChild(removed.row());
            QAccessible::updateAccessibility(&removeEvent);
        }
    }
#endif
    QAbstractItemView::selectionChanged(selected, deselected);
}

} // namespace kartoteka
