#pragma once

#include <QAccessible>
#include <QTableView>

#include <utility>

namespace kartoteka {

// The main window's list: a stock QTableView set up as a list box of one
// column. A table places its rows by arithmetic when every row has the same
// fixed height, so opening, adding to or emptying a list of a million lines
// costs about what it costs for ten; a QListView lays every row out again on
// each change.
//
// Behaves as the single-selection list box of the system the file's users
// know: at most one line marked, nothing edited; a line is marked only by the
// user (a key or the left button), never by a change of the lines, so after a
// removal no line is marked and a second Delete removes nothing; with no line
// marked the first moving key marks the current line without moving; the user
// cannot unmark the marked line (Ctrl+click, Ctrl+Space, a click below the
// last line); Left and Right move as Up and Down, Page Up and Page Down by a
// page less one line, Home and End to the first and last line; a letter marks
// the next line that starts with it, from the line after the current one
// round to the first, so Delete removes the line the user saw it find.
class ListBox : public QTableView {
    Q_OBJECT

public:
    explicit ListBox(QWidget *parent = nullptr);

    void setModel(QAbstractItemModel *model) override;
    void keyboardSearch(const QString &search) override;

protected slots:
    void rowsInserted(const QModelIndex &parent, int start, int end) override;
    void rowsAboutToBeRemoved(const QModelIndex &parent, int start, int end) override;

protected:
    [[nodiscard]] QModelIndex moveCursor(CursorAction cursorAction,
                                         Qt::KeyboardModifiers modifiers) override;
    [[nodiscard]] QItemSelectionModel::SelectionFlags
    selectionCommand(const QModelIndex &index, const QEvent *event = nullptr) const override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;
    void selectionChanged(const QItemSelection &selected,
                          const QItemSelection &deselected) override;

private:
    void makeFirstLineCurrent();
    void linesRemoved();
    void announceCurrentLine();
    // The current line's row (-1 none) and whether it is marked.
    [[nodiscard]] std::pair<int, bool> currentPlace() const;
    void announceIfMoved(std::pair<int, bool> before);

    bool searching_ = false;     // inside Qt's keyboardSearch
    bool handlingInput_ = false; // inside a key or mouse handler
    bool removingLines_ = false; // between a removal's start and its end
    // The object the last focus event named for a screen reader.
    QAccessible::Id announced_ = 0;
};

} // namespace kartoteka
