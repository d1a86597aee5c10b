#pragma once

#include <QTableView>

namespace kartoteka {

// The main window's list: a stock QTableView set up as a list box of one
// column. A table places its rows by arithmetic when every row has the same
// fixed height, so opening, adding to or emptying a list of a million lines
// costs about what it costs for ten; a QListView lays every row out again on
// each change.
//
// Behaves as a list box in the Windows manner: at most one line selected,
// nothing edited, Home and End go to the first and last line, and moving
// with the keys always marks the line moved to.
class ListBox : public QTableView {
    Q_OBJECT

public:
    explicit ListBox(QWidget *parent = nullptr);

protected:
    [[nodiscard]] QModelIndex moveCursor(CursorAction cursorAction,
                                         Qt::KeyboardModifiers modifiers) override;
    void keyPressEvent(QKeyEvent *event) override;
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;
    void selectionChanged(const QItemSelection &selected,
                          const QItemSelection &deselected) override;
};

} // namespace kartoteka
