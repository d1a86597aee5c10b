#include "Accessibility.h"

#include "ChoiceBox.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QHash>
#include <QItemSelectionModel>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <utility>

namespace kartoteka {

namespace {

// The age and gender boxes. On Linux Qt's own interface for a drop-down list
// names it by the text it shows, so a reader heard "21, combo box" and never
// which field it was in. This one is Qt's, with only that changed: the name
// is the one the box was given (its field's word, the prompt it shows while
// unfilled) and the value is the chosen entry. Qt does not export its combo
// box interface to derive from, so what it offers is offered here the same
// way, and test_accessibility holds the two side by side: the popup's list as
// child 0 with one item per entry, the edit part as child 1 (the focus child),
// opening and closing the list as actions.
class ChoiceBoxAccessible : public QAccessibleWidget {
public:
    explicit ChoiceBoxAccessible(ChoiceBox *box) : QAccessibleWidget(box, QAccessible::ComboBox) {}

    [[nodiscard]] int childCount() const override { return 2; }
    [[nodiscard]] QAccessibleInterface *child(int index) const override {
        switch (index) {
        case 0:
            return QAccessible::queryAccessibleInterface(box()->view());
        case 1:
            return QAccessible::queryAccessibleInterface(box()->lineEdit());
        default:
            return nullptr;
        }
    }
    [[nodiscard]] int indexOfChild(const QAccessibleInterface *child) const override {
        if (child == nullptr) {
            return -1;
        }
        if (child->object() == box()->view()) {
            return 0;
        }
        return child->object() == box()->lineEdit() ? 1 : -1;
    }
    [[nodiscard]] QAccessibleInterface *childAt(int x, int y) const override {
        const QLineEdit *edit = box()->lineEdit();
        return edit->rect().contains(edit->mapFromGlobal(QPoint(x, y))) ? child(1) : nullptr;
    }
    // The box has the keyboard focus for its edit part, which is what is read.
    [[nodiscard]] QAccessibleInterface *focusChild() const override { return child(1); }

    [[nodiscard]] QString text(QAccessible::Text t) const override {
        switch (t) {
        case QAccessible::Value:
            return box()->chosenText();
        case QAccessible::Accelerator:
            return QKeySequence(Qt::Key_Down).toString(QKeySequence::NativeText);
        default:
            return QAccessibleWidget::text(t);
        }
    }

    [[nodiscard]] QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.expandable = true;
        s.expanded = box()->view()->isVisible();
        return s;
    }

    // Opening the list, or closing it when it is open.
    [[nodiscard]] QStringList actionNames() const override {
        return {showMenuAction(), pressAction()};
    }
    [[nodiscard]] QString localizedActionDescription(const QString &actionName) const override {
        if (actionName == showMenuAction() || actionName == pressAction()) {
            return QComboBox::tr("Open the combo box selection popup");
        }
        return {};
    }
    void doAction(const QString &actionName) override {
        if (actionName != showMenuAction() && actionName != pressAction()) {
            return;
        }
        if (box()->view()->isVisible()) {
            box()->hidePopup();
        } else {
            box()->showPopup();
        }
    }
    [[nodiscard]] QStringList keyBindingsForAction(const QString &) const override { return {}; }

private:
    [[nodiscard]] ChoiceBox *box() const { return static_cast<ChoiceBox *>(widget()); }
};

// One line of the main window's list, read by its text.
class ListRowAccessible : public QAccessibleInterface {
public:
    ListRowAccessible(QAbstractItemView *view, int row)
        : view_(view), row_(row), marked_(isValid() && isMarked()) {}
    ListRowAccessible(const ListRowAccessible &) = delete;
    ListRowAccessible &operator=(const ListRowAccessible &) = delete;

    [[nodiscard]] int row() const { return row_; }
    // Whether the line was marked when this object was made for it.
    [[nodiscard]] bool madeMarked() const { return marked_; }
    [[nodiscard]] bool isMarked() const { return view_->selectionModel()->isSelected(index()); }

    [[nodiscard]] bool isValid() const override {
        return view_ != nullptr && view_->model() != nullptr && row_ < view_->model()->rowCount();
    }
    [[nodiscard]] QObject *object() const override { return nullptr; }
    [[nodiscard]] QWindow *window() const override {
        return view_ != nullptr ? view_->window()->windowHandle() : nullptr;
    }
    [[nodiscard]] QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    [[nodiscard]] QAccessibleInterface *parent() const override {
        return QAccessible::queryAccessibleInterface(view_.data());
    }
    [[nodiscard]] QAccessibleInterface *child(int) const override { return nullptr; }
    [[nodiscard]] int childCount() const override { return 0; }
    [[nodiscard]] int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    [[nodiscard]] QString text(QAccessible::Text t) const override {
        return t == QAccessible::Name && isValid() ? index().data().toString() : QString();
    }
    void setText(QAccessible::Text, const QString &) override {}
    [[nodiscard]] QRect rect() const override {
        if (!isValid()) {
            return {};
        }
        const QRect r = view_->visualRect(index());
        return {view_->viewport()->mapToGlobal(r.topLeft()), r.size()};
    }
    [[nodiscard]] QAccessible::Role role() const override { return QAccessible::ListItem; }
    [[nodiscard]] QAccessible::State state() const override {
        QAccessible::State s;
        if (!isValid()) {
            s.invalid = true;
            return s;
        }
        s.selectable = true;
        s.focusable = true;
        s.selected = isMarked();
        s.focused = view_->hasFocus() && view_->currentIndex() == index();
        if (!view_->viewport()->rect().intersects(view_->visualRect(index()))) {
            s.invisible = true;
            s.offscreen = true;
        }
        return s;
    }

private:
    [[nodiscard]] QModelIndex index() const { return view_->model()->index(row_, 0); }

    QPointer<QAbstractItemView> view_;
    int row_;
    bool marked_;
};

// The main window's list, as a list box reads: one item per line, each read
// by its text, and nothing else. Qt's interface for a table would hand the
// reader the hidden headers too (a column header "1", row headers "1",
// "2", ...). Only the lines a reader asks for get an interface; any change of
// the rows drops them as it begins, as the rows they stood for may move, so
// whatever the list tells a reader once the change is done names objects
// made after it. A line that becomes marked or unmarked gets a new object
// too: a reader presents the focus once per object and does not speak a
// list item's selected state changing, so the line marked where it stands
// (the first key with no line marked) is read only when the focus comes to
// it as a new object, as the next line is on every later arrow key.
class ListBoxAccessible : public QAccessibleWidget {
public:
    explicit ListBoxAccessible(QAbstractItemView *view)
        : QAccessibleWidget(view, QAccessible::List) {}
    ~ListBoxAccessible() override { dropRows(); }
    ListBoxAccessible(const ListBoxAccessible &) = delete;
    ListBoxAccessible &operator=(const ListBoxAccessible &) = delete;

    [[nodiscard]] int childCount() const override {
        return view()->model() != nullptr ? view()->model()->rowCount() : 0;
    }
    [[nodiscard]] QAccessibleInterface *child(int index) const override {
        if (index < 0 || index >= childCount()) {
            return nullptr;
        }
        watch(view()->model());
        if (const auto known = rows_.constFind(index); known != rows_.cend()) {
            auto *row = static_cast<ListRowAccessible *>(QAccessible::accessibleInterface(*known));
            if (row != nullptr && row->madeMarked() == row->isMarked()) {
                return row;
            }
            QAccessible::deleteAccessibleInterface(*known);
            rows_.remove(index);
        }
        auto *row = new ListRowAccessible(view(), index);
        rows_.insert(index, QAccessible::registerAccessibleInterface(row));
        return row;
    }
    [[nodiscard]] int indexOfChild(const QAccessibleInterface *child) const override {
        const auto *row = dynamic_cast<const ListRowAccessible *>(child);
        return row != nullptr && row->parent() == this ? row->row() : -1;
    }
    [[nodiscard]] QAccessibleInterface *childAt(int x, int y) const override {
        const QModelIndex at = view()->indexAt(view()->viewport()->mapFromGlobal(QPoint(x, y)));
        return at.isValid() ? child(at.row()) : nullptr;
    }
    [[nodiscard]] QAccessibleInterface *focusChild() const override {
        const QModelIndex current = view()->currentIndex();
        return view()->hasFocus() && current.isValid() ? child(current.row()) : nullptr;
    }

private:
    [[nodiscard]] QAbstractItemView *view() const {
        return static_cast<QAbstractItemView *>(widget());
    }

    void watch(QAbstractItemModel *model) const {
        if (model == watched_) {
            return;
        }
        QObject::disconnect(watcher_.get(), nullptr, nullptr, nullptr);
        dropRows();
        watched_ = model;
        const auto drop = [this] { dropRows(); };
        QObject::connect(model, &QAbstractItemModel::rowsAboutToBeInserted, watcher_.get(), drop);
        QObject::connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, watcher_.get(), drop);
        QObject::connect(model, &QAbstractItemModel::rowsAboutToBeMoved, watcher_.get(), drop);
        QObject::connect(model, &QAbstractItemModel::modelAboutToBeReset, watcher_.get(), drop);
        QObject::connect(model, &QAbstractItemModel::layoutAboutToBeChanged, watcher_.get(), drop);
    }

    void dropRows() const {
        const QHash<int, QAccessible::Id> rows = std::exchange(rows_, {});
        for (const QAccessible::Id id : rows) {
            QAccessible::deleteAccessibleInterface(id);
        }
    }

    mutable QHash<int, QAccessible::Id> rows_;
    mutable QPointer<QAbstractItemModel> watched_;
    std::unique_ptr<QObject> watcher_ = std::make_unique<QObject>(); // context of the connections
};

// The entry dialog's hint naming a character that cannot be stored. Qt reads
// a label as static text, whose appearing a screen reader does not speak; a
// notification's it does, once each time it appears, before the field the
// refusal leaves the focus in. The rest is what Qt's interface for a label
// offers: the name is the text it shows (the hint is plain text and names no
// other control), states and description as for any widget; the picture a
// label may show instead is never shown here.
class RefusalHintAccessible : public QAccessibleWidget {
public:
    explicit RefusalHintAccessible(QLabel *label)
        : QAccessibleWidget(label, QAccessible::Notification) {}

    [[nodiscard]] QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty()) {
            return static_cast<QLabel *>(widget())->text();
        }
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface *windowsAccessibleFactory(const QString &className, QObject *object) {
    if (className == QLatin1String("kartoteka::ChoiceBox")) {
        return new ChoiceBoxAccessible(static_cast<ChoiceBox *>(object));
    }
    if (className == QLatin1String("kartoteka::ListBox")) {
        return new ListBoxAccessible(static_cast<QAbstractItemView *>(object));
    }
    if (className == QLatin1String("kartoteka::RefusalHint")) {
        return new RefusalHintAccessible(static_cast<QLabel *>(object));
    }
    // The count window is a window of its own: without this a reader meets a
    // "filler" named by its caption.
    if (className == QLatin1String("TForm3")) {
        return new QAccessibleWidget(static_cast<QWidget *>(object), QAccessible::Window);
    }
    return nullptr;
}

} // namespace

void useOwnAccessibleInterfaces() {
    static const bool installed = (QAccessible::installFactory(windowsAccessibleFactory), true);
    (void)installed;
}

} // namespace kartoteka
