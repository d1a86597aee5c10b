#include "Accessibility.h"

#include "ChoiceBox.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QHash>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPointer>
#include <QList>
#include <QString>
#include <QWidget>

#include <algorithm>
#include <memory>
#include <utility>

namespace kartoteka {

namespace {

struct Description {
    const char *objectName;
    const char *name;
    const char *description;
};

// The tool buttons draw only a picture, Edit1 and the dialog's fields sit
// next to a caption; without these a screen reader would announce "button",
// "edit" or nothing at all. The names are the captions the user sees (or,
// for the tool buttons, the menu's words). A name never stands in for what a
// control shows: the status bar's two panels are labels, which a screen
// reader reads by their text alone, so they get no name, no description and
// no caption tie (a buddy would make the empty count panel read "Počet
// studentů").
constexpr Description kDescriptions[] = {
    {"ToolButton1", "Novy", "Začne nový, prázdný seznam studentů"},
    {"ToolButton2", "Otevrit", "Otevře seznam studentů ze souboru"},
    {"ToolButton3", "Ulozit", "Uloží seznam studentů do souboru"},
    {"ToolButton5", "Pridat", "Přidá studenta do seznamu"},
    {"ToolButton6", "Statistika", "Ukáže okno s počtem studentů"},
    {"ListBox1", "Seznam studentů",
     "Jeden student na řádek: jméno, příjmení, věk a pohlaví; klávesa Delete odebere "
     "vybraného studenta"},
    {"Edit1", "Počet", "Kolik studentů je v seznamu"},
    {"jmeno", "Jméno", "Křestní jméno studenta"},
    {"prijmeni", "Příjmení", "Příjmení studenta"},
    {"vek", "Věk", "Věk studenta, 0 až 200 let"},
    {"pohlavi", "Pohlaví", "Pohlaví studenta: muž nebo žena"},
};

struct Caption {
    const char *window;
    const char *label;
    const char *field;
};

// A label with a buddy is reported as the field's label, so moving onto the
// field reads its caption. The same label names differ by window.
constexpr Caption kCaptions[] = {
    {"Form2", "Label1", "jmeno"},
    {"Form2", "Label2", "prijmeni"},
    {"Form3", "Label1", "Edit1"},
};

// The age and gender boxes. On Linux Qt names a drop-down list by the text
// it shows, so a reader heard "21, combo box" and never which field it was
// in: here the name is the field's word (the prompt the box shows while
// unfilled) and the value is the chosen entry. The edit part stays the box's
// child and reads what it shows.
class ChoiceBoxAccessible : public QAccessibleWidget {
public:
    explicit ChoiceBoxAccessible(ChoiceBox *box) : QAccessibleWidget(box, QAccessible::ComboBox) {}

    [[nodiscard]] QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) {
            return box()->chosenText();
        }
        return QAccessibleWidget::text(t);
    }

    [[nodiscard]] QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.expandable = true;
        s.expanded = box()->view()->isVisible();
        s.editable = true;
        return s;
    }

    // Opening the list, as the box's own interface offers it.
    [[nodiscard]] QStringList actionNames() const override {
        return QAccessibleWidget::actionNames() << showMenuAction();
    }
    void doAction(const QString &actionName) override {
        if (actionName == showMenuAction()) {
            box()->showPopup();
            return;
        }
        QAccessibleWidget::doAction(actionName);
    }

private:
    [[nodiscard]] ChoiceBox *box() const { return static_cast<ChoiceBox *>(widget()); }
};

// One line of the main window's list, read by its text.
class ListRowAccessible : public QAccessibleInterface {
public:
    ListRowAccessible(QAbstractItemView *view, int row) : view_(view), row_(row) {}
    ListRowAccessible(const ListRowAccessible &) = delete;
    ListRowAccessible &operator=(const ListRowAccessible &) = delete;

    [[nodiscard]] int row() const { return row_; }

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
        s.selected = view_->selectionModel()->isSelected(index());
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
};

// The main window's list, as a list box reads: one item per line, each read
// by its text, and nothing else. Qt's interface for a table would hand the
// reader the hidden headers too (a column header "1", row headers "1",
// "2", ...). Only the lines a reader asks for get an interface; any change of
// the rows drops them, as the rows they stood for may have moved.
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
            return QAccessible::accessibleInterface(*known);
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
        QObject::connect(model, &QAbstractItemModel::rowsInserted, watcher_.get(), drop);
        QObject::connect(model, &QAbstractItemModel::rowsRemoved, watcher_.get(), drop);
        QObject::connect(model, &QAbstractItemModel::rowsMoved, watcher_.get(), drop);
        QObject::connect(model, &QAbstractItemModel::modelReset, watcher_.get(), drop);
        QObject::connect(model, &QAbstractItemModel::layoutChanged, watcher_.get(), drop);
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

QAccessibleInterface *windowsAccessibleFactory(const QString &className, QObject *object) {
    if (className == QLatin1String("kartoteka::ChoiceBox")) {
        return new ChoiceBoxAccessible(static_cast<ChoiceBox *>(object));
    }
    if (className == QLatin1String("kartoteka::ListBox")) {
        return new ListBoxAccessible(static_cast<QAbstractItemView *>(object));
    }
    // The count window is a window of its own: without this a reader meets a
    // "filler" named by its caption.
    if (className == QLatin1String("TForm3")) {
        return new QAccessibleWidget(static_cast<QWidget *>(object), QAccessible::Window);
    }
    return nullptr;
}

} // namespace

QStringList accessibilityEntriesWithoutControl(const QList<const QWidget *> &windows) {
    const auto window = [&windows](const char *name) -> const QWidget * {
        for (const QWidget *w : windows) {
            if (w->objectName() == QLatin1String(name)) {
                return w;
            }
        }
        return nullptr;
    };
    QStringList unmatched;
    for (const Description &d : kDescriptions) {
        const bool found = std::any_of(windows.cbegin(), windows.cend(), [&d](const QWidget *w) {
            return w->findChild<QWidget *>(QLatin1String(d.objectName)) != nullptr;
        });
        if (!found) {
            unmatched << QLatin1String(d.objectName);
        }
    }
    for (const Caption &c : kCaptions) {
        const QWidget *w = window(c.window);
        if (w == nullptr || w->findChild<QLabel *>(QLatin1String(c.label)) == nullptr ||
            w->findChild<QWidget *>(QLatin1String(c.field)) == nullptr) {
            unmatched << QStringLiteral("%1: %2 -> %3")
                             .arg(QLatin1String(c.window), QLatin1String(c.label),
                                  QLatin1String(c.field));
        }
    }
    return unmatched;
}

void useOwnAccessibleInterfaces() {
    static const bool installed = (QAccessible::installFactory(windowsAccessibleFactory), true);
    (void)installed;
}

void describeForAccessibility(QWidget *window) {
    useOwnAccessibleInterfaces();
    for (const Description &d : kDescriptions) {
        if (auto *w = window->findChild<QWidget *>(QLatin1String(d.objectName))) {
            w->setAccessibleName(QString::fromUtf8(d.name));
            w->setAccessibleDescription(QString::fromUtf8(d.description));
        }
    }
    for (const Caption &c : kCaptions) {
        if (window->objectName() != QLatin1String(c.window)) {
            continue;
        }
        auto *label = window->findChild<QLabel *>(QLatin1String(c.label));
        auto *field = window->findChild<QWidget *>(QLatin1String(c.field));
        if (label != nullptr && field != nullptr) {
            label->setBuddy(field);
        }
    }
}

} // namespace kartoteka
