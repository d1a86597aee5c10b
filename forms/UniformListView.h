#pragma once

#include <QListView>
#include <QPersistentModelIndex>
#include <QSize>

namespace kartoteka {

// A QListView for a single column of rows that all have one height.
//
// QListView places every row one by one whenever it lays itself out, even
// with uniform item sizes: it stores a position per row, and with per-row
// scrolling it copies those positions again on every geometry update and
// every scrollTo(). For a million rows that costs more than reading the file
// they come from, and it comes again after every added or removed line. Here
// the place of a row is its number times the row height, so laying out,
// painting, hit testing, scrolling and moving the cursor cost the same for
// ten rows as for a million.
//
// The arithmetic is used only where it is exact: list mode, top to bottom,
// no wrapping, no grid, no spacing and uniform item sizes. Any other setting
// hands every call back to QListView unchanged. Rows hidden with
// setRowHidden() are not taken into account: nothing here hides one.
class UniformListView : public QListView {
    Q_OBJECT

public:
    explicit UniformListView(QWidget *parent = nullptr);

    [[nodiscard]] QRect visualRect(const QModelIndex &index) const override;
    [[nodiscard]] QModelIndex indexAt(const QPoint &point) const override;
    void scrollTo(const QModelIndex &index, ScrollHint hint = EnsureVisible) override;
    void doItemsLayout() override;

protected:
    void updateGeometries() override;
    void paintEvent(QPaintEvent *event) override;
    bool viewportEvent(QEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    [[nodiscard]] int horizontalOffset() const override;
    [[nodiscard]] int verticalOffset() const override;
    [[nodiscard]] QModelIndex moveCursor(CursorAction cursorAction,
                                         Qt::KeyboardModifiers modifiers) override;
    void setSelection(const QRect &rect, QItemSelectionModel::SelectionFlags command) override;
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;
    void selectionChanged(const QItemSelection &selected,
                          const QItemSelection &deselected) override;

private:
    [[nodiscard]] bool arithmetic() const;
    [[nodiscard]] int rows() const;
    [[nodiscard]] bool perItem() const;
    // The size of every row: the last row's size hint, as QListView takes it.
    [[nodiscard]] QSize rowSize() const;
    [[nodiscard]] QSize contentsExtent() const;
    [[nodiscard]] QModelIndex rowIndex(int row) const;
    [[nodiscard]] bool rowEnabled(int row) const;
    // The row under a point in contents coordinates, or -1.
    [[nodiscard]] int rowAtContents(int x, int y) const;
    // A row's rectangle in contents coordinates, as wide as the viewport.
    [[nodiscard]] QRect cellRect(int row) const;
    void layOut() const;

    mutable QSize rowSize_;
    QPersistentModelIndex hover_;
};

} // namespace kartoteka
