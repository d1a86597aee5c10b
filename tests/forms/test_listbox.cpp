// The main window's list on its own: a table of one column that behaves as a
// list box. Keys and clicks move and mark one line, rows are 13 pixels high
// and marked across the whole width, a line added at the end is shown, and
// a screen reader can read every row, at no cost per row while it listens.

#include "Cp1250.h"
#include "FormStyle.h"
#include "FormsTestSupport.h"
#include "ListBox.h"
#include "ListCapacity.h"
#include "RegisterModel.h"
#include "TypeText.h"

#include <QAccessible>
#include <QFile>
#include <QHeaderView>
#include <QImage>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QtTest>

#include <QtGui/private/qguiapplication_p.h>
#include <QtGui/qpa/qplatformaccessibility.h>
#include <QtGui/qpa/qplatformintegration.h>

#include <string>

namespace {

constexpr int kHeight = 131; // ten whole rows and part of the eleventh

// Makes the list's inside, where its rows are drawn, `height` pixels high.
void setViewportHeight(kartoteka::ListBox &view, int height) {
    view.resize(200, height + 2 * view.frameWidth());
}

// A list of `rows` lines "row 0", "row 1", ... on the screen.
struct List {
    kartoteka::RegisterModel model;
    kartoteka::ListBox view;

    explicit List(int rows) {
        for (int i = 0; i < rows; ++i) {
            model.append("row " + std::to_string(i));
        }
        view.setModel(&model);
        setViewportHeight(view, kHeight);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QCOMPARE(view.viewport()->height(), kHeight);
    }

    [[nodiscard]] int current() const { return view.currentIndex().row(); }
    [[nodiscard]] QList<int> selected() const {
        QList<int> out;
        for (const QModelIndex &i : view.selectionModel()->selectedIndexes()) {
            out << i.row();
        }
        return out;
    }
    [[nodiscard]] QRect rowRect(int row) const { return view.visualRect(model.index(row)); }
};

// Rows without a register behind them, as many as a test asks for, each
// showing "x": enough to lay out more rows than any file could hold here.
struct BareRows : QAbstractListModel {
    int rows;
    explicit BareRows(int count) : rows(count) {}
    void setRows(int count) {
        beginResetModel();
        rows = count;
        endResetModel();
    }
    [[nodiscard]] int rowCount(const QModelIndex &parent) const override {
        return parent.isValid() ? 0 : rows;
    }
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override {
        return index.isValid() && role == Qt::DisplayRole ? QVariant(QStringLiteral("x"))
                                                          : QVariant();
    }
};

// Every accessibility event while it lives, as a screen reader would get them.
struct AccessibilityEvents {
    static inline int count = 0;
    static inline int lastFocusChild = -1; // the child the last focus event named
    // The object each focus event handed the reader, as the AT-SPI bridge
    // takes it from the event: the reader asks that object what to say.
    static inline QList<QAccessible::Id> focused;
    AccessibilityEvents() {
        count = 0;
        lastFocusChild = -1;
        focused.clear();
        QAccessible::installUpdateHandler([](QAccessibleEvent *event) {
            ++count;
            if (event->type() == QAccessible::Focus) {
                lastFocusChild = event->child();
                focused << QAccessible::uniqueId(event->accessibleInterface());
            }
        });
        QGuiApplicationPrivate::platformIntegration()->accessibility()->setActive(true);
    }
    ~AccessibilityEvents() {
        QGuiApplicationPrivate::platformIntegration()->accessibility()->setActive(false);
        QAccessible::installUpdateHandler(nullptr);
    }
    AccessibilityEvents(const AccessibilityEvents &) = delete;
    AccessibilityEvents &operator=(const AccessibilityEvents &) = delete;
};

} // namespace

// Where the keys pressed before Delete leave the marked line, from the
// current line the state left unmarked.
enum class Lands { Nowhere, Current, Next, Previous, First, Last };
Q_DECLARE_METATYPE(Lands)

// The main window's list in one of the states a user meets it in, with the
// window active and the list focused; `rows` what it shows and `current` the
// line the first key will mark.
struct ListState {
    QStringList rows;
    int current = 0;
};

class ListBoxTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;

    // Five students r0 ... r4 in a file, as the program saves them.
    [[nodiscard]] QString fiveLines() const {
        const QString path = dir_.filePath(QStringLiteral("five.txt"));
        QByteArray bytes;
        for (int i = 0; i < 5; ++i) {
            bytes += "r" + QByteArray::number(i) + ",x,1,mu\x9e\r\n";
        }
        testsupport::writeFile(path, bytes);
        return path;
    }

    // Adds Jan Novák through "Pridat" and its dialog, as a user does.
    static void addThroughTheDialog(testsupport::Windows &w) {
        TForm2 *d = w.form2;
        auto answer = testsupport::answerNextModal([d](QWidget *) {
            testsupport::typeText(d->jmeno, QStringLiteral("Jan"));
            testsupport::typeText(d->prijmeni, QStringLiteral("Novák"));
            testsupport::typeText(d->vek, QStringLiteral("20"));
            testsupport::typeText(d->pohlavi, QStringLiteral("m"));
            QTest::mouseClick(d->Button1, Qt::LeftButton);
        });
        w.form1->Pridat1->trigger();
        QVERIFY(answer->done());
    }

    // Brings the list into `state` ("open", "add", "Novy add", "removal").
    void enter(testsupport::Windows &w, testsupport::ScriptedDialogs &dialogs, const QString &state,
               ListState &out) {
        w.form1->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.form1));
        w.list()->setFocus();
        dialogs.answers.push_back(fiveLines());
        w.form1->Otevrit1Click();
        if (state == QLatin1String("add")) {
            addThroughTheDialog(w);
        } else if (state == QLatin1String("Novy add")) {
            w.form1->Novy1->trigger();
            addThroughTheDialog(w);
        } else if (state == QLatin1String("removal")) {
            w.clickRow(2);
            QTest::keyClick(w.list(), Qt::Key_Delete);
            out.current = 2;
        } else {
            QCOMPARE(state, QStringLiteral("open"));
        }
        // The entry dialog gives the focus back to the main window's list.
        w.form1->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.form1));
        w.list()->setFocus();
        QTRY_VERIFY(w.list()->hasFocus());
        out.rows = w.rows();
        QCOMPARE(w.list()->selectionModel()->hasSelection(), false);
    }

private slots:
    void initTestCase() {
        kartoteka::keepUserSettingsOffDisk();
        QVERIFY(dir_.isValid());
    }

    // In each state a user meets the list in, no line is marked: Delete
    // alone removes nothing, and the first moving key marks the current line
    // where it is; only a second key moves. Delete then removes the line the
    // keys marked, and only that one.
    void keysThenDeleteRemoveTheMarkedLine_data() {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("keys");
        QTest::addColumn<Lands>("lands");
        struct Keys {
            const char *keys;
            Lands lands;
        };
        const Keys sequences[] = {
            {"", Lands::Nowhere},
            {"Down", Lands::Current},
            {"Up", Lands::Current},
            {"Left", Lands::Current},
            {"Right", Lands::Current},
            {"Home", Lands::Current},
            {"End", Lands::Current},
            {"PageDown", Lands::Current},
            {"PageUp", Lands::Current},
            {"Space", Lands::Current},
            {"Down Down", Lands::Next},
            {"Right Right", Lands::Next},
            {"Down Up", Lands::Previous},
            {"Up Up", Lands::Previous},
            {"Home Home", Lands::First},
            {"End End", Lands::Last},
            {"PageDown PageDown", Lands::Last},
        };
        for (const char *state : {"open", "add", "Novy add", "removal"}) {
            for (const Keys &k : sequences) {
                QTest::addRow("%s, %s Delete", state, k.keys) << state << k.keys << k.lands;
            }
        }
    }
    void keysThenDeleteRemoveTheMarkedLine() {
        QFETCH(QString, state);
        QFETCH(QString, keys);
        QFETCH(Lands, lands);
        testsupport::ScriptedDialogs dialogs;
        testsupport::Windows w(dialogs.runner());
        ListState before;
        enter(w, dialogs, state, before);
        if (QTest::currentTestFailed()) {
            return;
        }
        const QHash<QString, Qt::Key> names = {
            {"Down", Qt::Key_Down},         {"Up", Qt::Key_Up},         {"Left", Qt::Key_Left},
            {"Right", Qt::Key_Right},       {"Home", Qt::Key_Home},     {"End", Qt::Key_End},
            {"PageDown", Qt::Key_PageDown}, {"PageUp", Qt::Key_PageUp}, {"Space", Qt::Key_Space},
        };
        for (const QString &key : keys.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            QTest::keyClick(w.list(), names.value(key));
        }
        QTest::keyClick(w.list(), Qt::Key_Delete);

        const int last = static_cast<int>(before.rows.size()) - 1;
        const int c = before.current;
        const QHash<Lands, int> removed = {
            {Lands::Nowhere, -1},
            {Lands::Current, c},
            {Lands::Next, qMin(c + 1, last)},
            {Lands::Previous, qMax(c - 1, 0)},
            {Lands::First, 0},
            {Lands::Last, last},
        };
        QStringList expected = before.rows;
        if (removed.value(lands) >= 0) {
            expected.removeAt(removed.value(lands));
        }
        QCOMPARE(w.rows(), expected);
        // Nothing is marked after the removal either: a second Delete
        // removes nothing.
        QTest::keyClick(w.list(), Qt::Key_Delete);
        QCOMPARE(w.rows(), expected);
    }

    // Delete held down repeats; it removes the marked line and nothing more,
    // and so does "Odebrat" picked twice.
    void heldDeleteRemovesOneLine_data() {
        QTest::addColumn<bool>("odebrat");
        QTest::newRow("Delete held") << false;
        QTest::newRow("Odebrat twice") << true;
    }
    void heldDeleteRemovesOneLine() {
        QFETCH(bool, odebrat);
        testsupport::Windows w;
        QStringList lines;
        for (int i = 0; i < 20; ++i) {
            lines << QStringLiteral("r%1,x,1,muž").arg(i);
        }
        w.fill(lines);
        w.form1->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.form1));
        w.clickRow(4);
        if (odebrat) {
            w.form1->Odebrat1->trigger();
            w.form1->Odebrat1->trigger();
        } else {
            for (int i = 0; i < 20; ++i) {
                QKeyEvent press(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier, QString(),
                                /*autorep=*/i > 0);
                QApplication::sendEvent(w.list(), &press);
            }
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_Delete, Qt::NoModifier);
            QApplication::sendEvent(w.list(), &release);
        }
        lines.removeAt(4);
        QCOMPARE(w.rows(), lines);
        QCOMPARE(w.statusCount(), QStringLiteral("19"));
    }

    // The line a letter finds is the one Delete removes: Down marks Adam,
    // "c" finds Cyril, and Delete removes Cyril, not Adam.
    void deleteRemovesTheLineALetterFound() {
        testsupport::Windows w;
        w.fill({"Adam,A,1,muž", "Bara,B,2,žena", "Cyril,C,3,muž"});
        w.form1->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.form1));
        w.list()->setFocus();
        QTest::keyClick(w.list(), Qt::Key_Down);
        QTest::keyClick(w.list(), 'c');
        QTest::keyClick(w.list(), Qt::Key_Delete);
        QCOMPARE(w.rows(), (QStringList{"Adam,A,1,muž", "Bara,B,2,žena"}));
        QCOMPARE(w.statusCount(), QStringLiteral("2"));
    }

    // The list focused by Tab in an active window has a current line and no
    // marked one: Delete removes nothing.
    void deleteWithOnlyACurrentLineRemovesNothing() {
        testsupport::Windows w;
        const QStringList lines = {"a,b,1,muž", "c,d,2,žena"};
        w.fill(lines);
        w.form1->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.form1));
        w.list()->clearFocus();
        w.list()->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(w.list()->hasFocus());
        QCOMPARE(w.list()->currentIndex().row(), 0);
        QTest::keyClick(w.list(), Qt::Key_Delete);
        QCOMPARE(w.rows(), lines);
        QCOMPARE(w.statusCount(), QString());
    }

    void keysMoveAndMarkOneLine_data() {
        QTest::addColumn<int>("start");   // current line at start, -1 for none
        QTest::addColumn<bool>("marked"); // whether it is marked at start
        QTest::addColumn<int>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<int>("expected"); // current and only marked line after
        const Qt::KeyboardModifiers none;
        // With no current line every moving key goes to the first line.
        for (const auto key : {Qt::Key_Down, Qt::Key_Up, Qt::Key_Home, Qt::Key_End,
                               Qt::Key_PageDown, Qt::Key_PageUp}) {
            QTest::addRow("no line, key %x", key) << -1 << false << int(key) << none << 0;
        }
        struct Case {
            const char *name;
            int start;
            bool marked;
            Qt::Key key;
            Qt::KeyboardModifiers modifiers;
            int expected;
        };
        const Case cases[] = {
            {"Down", 5, true, Qt::Key_Down, none, 6},
            {"Up", 5, true, Qt::Key_Up, none, 4},
            {"Up at the first line", 0, true, Qt::Key_Up, none, 0},
            {"Down at the last line", 29, true, Qt::Key_Down, none, 29},
            {"Home goes to the first line", 5, true, Qt::Key_Home, none, 0},
            {"End goes to the last line", 5, true, Qt::Key_End, none, 29},
            {"Ctrl+Home", 5, true, Qt::Key_Home, Qt::ControlModifier, 0},
            {"Ctrl+End", 5, true, Qt::Key_End, Qt::ControlModifier, 29},
            {"Left moves up", 5, true, Qt::Key_Left, none, 4},
            {"Right moves down", 5, true, Qt::Key_Right, none, 6},
            // A page is the ten whole rows the list shows, less one.
            {"Page Down", 5, true, Qt::Key_PageDown, none, 14},
            {"Page Up", 20, true, Qt::Key_PageUp, none, 11},
            {"Page Up near the top", 3, true, Qt::Key_PageUp, none, 0},
            {"Page Down near the end", 25, true, Qt::Key_PageDown, none, 29},
            {"Shift+Down marks only one", 5, true, Qt::Key_Down, Qt::ShiftModifier, 6},
            {"Space keeps the marked line", 5, true, Qt::Key_Space, none, 5},
            {"Ctrl+Space keeps the marked line", 5, true, Qt::Key_Space, Qt::ControlModifier, 5},
            // With no line marked the first key marks the current line
            // (framed while the list has the focus) where it is.
            {"Down onto the unmarked current line", 5, false, Qt::Key_Down, none, 5},
            {"Up onto the unmarked current line", 5, false, Qt::Key_Up, none, 5},
            {"Left onto the unmarked current line", 5, false, Qt::Key_Left, none, 5},
            {"Right onto the unmarked current line", 5, false, Qt::Key_Right, none, 5},
            {"Home onto the unmarked current line", 5, false, Qt::Key_Home, none, 5},
            {"End onto the unmarked current line", 5, false, Qt::Key_End, none, 5},
            {"Page Down onto the unmarked current line", 5, false, Qt::Key_PageDown, none, 5},
            {"Page Up onto the unmarked current line", 5, false, Qt::Key_PageUp, none, 5},
            {"Space marks the unmarked current line", 5, false, Qt::Key_Space, none, 5},
            {"Ctrl+Down onto the unmarked current line", 5, false, Qt::Key_Down,
             Qt::ControlModifier, 5},
            {"Delete moves nothing", 5, true, Qt::Key_Delete, none, 5},
        };
        for (const Case &c : cases) {
            QTest::newRow(c.name) << c.start << c.marked << int(c.key) << c.modifiers << c.expected;
        }
    }
    void keysMoveAndMarkOneLine() {
        QFETCH(int, start);
        QFETCH(bool, marked);
        QFETCH(int, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(int, expected);
        List list(30);
        if (start < 0) {
            list.view.selectionModel()->clearCurrentIndex();
        } else {
            list.view.selectionModel()->setCurrentIndex(list.model.index(start),
                                                        marked ? QItemSelectionModel::ClearAndSelect
                                                               : QItemSelectionModel::NoUpdate);
        }
        QCOMPARE(list.selected(), marked ? QList<int>{start} : QList<int>{});

        QTest::keyClick(&list.view, Qt::Key(key), modifiers);

        QCOMPARE(list.current(), expected);
        QCOMPARE(list.selected(), QList<int>{expected});
    }

    // Page Down and Page Up move by the lines shown in full less one, so the
    // line last on the screen comes first; a line cut off at the bottom does
    // not count. Near either end they stop at the first or last line.
    void pageKeysMoveByTheWholeLinesShownLessOne_data() {
        QTest::addColumn<int>("height"); // of the list's inside, in pixels
        QTest::addColumn<int>("step");
        QTest::newRow("26 lines and part of one") << 26 * 13 + 6 << 25;
        QTest::newRow("28 lines exactly") << 28 * 13 << 27;
        QTest::newRow("two lines") << 2 * 13 + 12 << 1;
        QTest::newRow("one line still moves") << 13 + 5 << 1;
    }
    void pageKeysMoveByTheWholeLinesShownLessOne() {
        QFETCH(int, height);
        QFETCH(int, step);
        List list(100);
        setViewportHeight(list.view, height);
        QCOMPARE(list.view.viewport()->height(), height);
        list.view.selectionModel()->setCurrentIndex(list.model.index(0),
                                                    QItemSelectionModel::ClearAndSelect);
        QTest::keyClick(&list.view, Qt::Key_PageDown);
        QCOMPARE(list.current(), step);
        QTest::keyClick(&list.view, Qt::Key_PageDown);
        QCOMPARE(list.current(), 2 * step);
        QCOMPARE(list.selected(), QList<int>{2 * step});
        // The line moved to is on the screen.
        QVERIFY(list.view.viewport()->rect().contains(list.rowRect(2 * step)));
        QTest::keyClick(&list.view, Qt::Key_PageUp);
        QCOMPARE(list.current(), step);
        QTest::keyClick(&list.view, Qt::Key_End);
        QTest::keyClick(&list.view, Qt::Key_PageDown);
        QCOMPARE(list.current(), 99);
        QTest::keyClick(&list.view, Qt::Key_Home);
        QTest::keyClick(&list.view, Qt::Key_PageUp);
        QCOMPARE(list.current(), 0);
    }

    // A letter marks the next line starting with it, in either case, from
    // the line after the current one round to the first; the first letter
    // with no line marked searches from the current line too. A letter no
    // line starts with changes nothing.
    void letterMarksTheNextLineStartingWithIt_data() {
        QTest::addColumn<int>("start");   // current line at start
        QTest::addColumn<bool>("marked"); // whether it is marked at start
        QTest::addColumn<QString>("letters");
        QTest::addColumn<int>("found"); // the marked and current line after, -1 none marked
        QTest::newRow("from an unmarked current line") << 0 << false << "c" << 1;
        QTest::newRow("the next one, other case") << 1 << true << "c" << 3;
        QTest::newRow("round to the first") << 3 << true << "c" << 1;
        QTest::newRow("the current line is the only one") << 0 << false << "a" << 0;
        QTest::newRow("two letters one after another") << 0 << true << "cd" << 4;
        QTest::newRow("no line starts with it, one marked") << 2 << true << "x" << 2;
        QTest::newRow("no line starts with it, none marked") << 2 << false << "x" << -1;
    }
    void letterMarksTheNextLineStartingWithIt() {
        QFETCH(int, start);
        QFETCH(bool, marked);
        QFETCH(QString, letters);
        QFETCH(int, found);
        kartoteka::RegisterModel model;
        for (const char *line : {"Adam", "Cyril", "Bara", "cecilie", "Dana"}) {
            model.append(line);
        }
        kartoteka::ListBox view;
        view.setModel(&model);
        view.resize(200, kHeight);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.selectionModel()->setCurrentIndex(model.index(start),
                                               marked ? QItemSelectionModel::ClearAndSelect
                                                      : QItemSelectionModel::NoUpdate);
        // Each letter a search of its own, as when typed at a person's pace.
        const int interval = QApplication::keyboardInputInterval();
        QApplication::setKeyboardInputInterval(0);
        for (const QChar letter : letters) {
            QTest::qWait(1);
            QTest::keyClick(&view, letter.toLatin1());
        }
        QApplication::setKeyboardInputInterval(interval);
        QList<int> selected;
        for (const QModelIndex &i : view.selectionModel()->selectedIndexes()) {
            selected << i.row();
        }
        QCOMPARE(selected, found < 0 ? QList<int>{} : QList<int>{found});
        QCOMPARE(view.currentIndex().row(), found < 0 ? start : found);
    }

    void clicksMarkTheLineUnderThem_data() {
        QTest::addColumn<int>("marked");  // marked line before, -1 for none
        QTest::addColumn<int>("clicked"); // line clicked, -1 below the last line
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<QList<int>>("expected");
        const Qt::KeyboardModifiers none;
        QTest::newRow("a line") << -1 << 2 << none << QList<int>{2};
        QTest::newRow("another line") << 0 << 3 << none << QList<int>{3};
        QTest::newRow("the marked line") << 2 << 2 << none << QList<int>{2};
        QTest::newRow("Shift marks only one")
            << 0 << 3 << Qt::KeyboardModifiers(Qt::ShiftModifier) << QList<int>{3};
        QTest::newRow("Ctrl on another line marks it")
            << 0 << 3 << Qt::KeyboardModifiers(Qt::ControlModifier) << QList<int>{3};
        // A single-selection list box cannot be emptied by the user.
        QTest::newRow("Ctrl on the marked line keeps it")
            << 2 << 2 << Qt::KeyboardModifiers(Qt::ControlModifier) << QList<int>{2};
        QTest::newRow("below the last line changes nothing") << 1 << -1 << none << QList<int>{1};
        QTest::newRow("below the last line, nothing marked") << -1 << -1 << none << QList<int>{};
    }
    void clicksMarkTheLineUnderThem() {
        QFETCH(int, marked);
        QFETCH(int, clicked);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(QList<int>, expected);
        List list(4);
        if (marked >= 0) {
            list.view.selectionModel()->setCurrentIndex(list.model.index(marked),
                                                        QItemSelectionModel::ClearAndSelect);
        }
        const int currentBefore = list.current();
        const QPoint at = clicked >= 0 ? list.rowRect(clicked).center()
                                       : QPoint(20, list.rowRect(3).bottom() + 20);
        QTest::mouseClick(list.view.viewport(), Qt::LeftButton, modifiers, at);
        QCOMPARE(list.selected(), expected);
        QCOMPARE(list.current(), clicked >= 0 ? clicked : currentBefore);
    }

    // The right and the middle button neither mark a line nor move the
    // current one, clicked or double-clicked, on a line or below the last.
    void otherButtonsChangeNothing_data() {
        QTest::addColumn<Qt::MouseButton>("button");
        QTest::addColumn<int>("marked"); // -1: none marked, line 1 current
        QTest::addColumn<bool>("twice");
        for (const auto button : {Qt::RightButton, Qt::MiddleButton}) {
            for (const int marked : {-1, 0}) {
                for (const bool twice : {false, true}) {
                    QTest::addRow("button %d, marked %d, %s", int(button), marked,
                                  twice ? "double click" : "click")
                        << button << marked << twice;
                }
            }
        }
    }
    void otherButtonsChangeNothing() {
        QFETCH(Qt::MouseButton, button);
        QFETCH(int, marked);
        QFETCH(bool, twice);
        List list(4);
        list.view.selectionModel()->setCurrentIndex(
            list.model.index(marked >= 0 ? marked : 1),
            marked >= 0 ? QItemSelectionModel::ClearAndSelect : QItemSelectionModel::NoUpdate);
        const int current = list.current();
        for (const QPoint at :
             {list.rowRect(2).center(), QPoint(20, list.rowRect(3).bottom() + 20)}) {
            if (twice) {
                QTest::mouseDClick(list.view.viewport(), button, {}, at);
            } else {
                QTest::mouseClick(list.view.viewport(), button, {}, at);
            }
            QCOMPARE(list.selected(), marked >= 0 ? QList<int>{marked} : QList<int>{});
            QCOMPARE(list.current(), current);
        }
    }

    // Every row 13 pixels high, one under the other, for a million rows too;
    // a point finds the row under it.
    void rowsAreThirteenPixelsHigh_data() {
        QTest::addColumn<int>("rows");
        QTest::newRow("3 rows") << 3;
        QTest::newRow("1,000,000 rows") << 1000000;
    }
    void rowsAreThirteenPixelsHigh() {
        QFETCH(int, rows);
        kartoteka::RegisterModel model;
        kartoteka::ListBox view;
        view.setModel(&model);
        view.resize(200, kHeight);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        for (int i = 0; i < rows; ++i) {
            model.append("x");
        }
        for (const int row : {0, 1, rows - 1}) {
            QCOMPARE(view.rowHeight(row), kartoteka::kRowHeight);
        }
        for (const int row : {0, 1, 2}) {
            const QRect r = view.visualRect(model.index(row));
            QCOMPARE(r.height(), 13);
            QCOMPARE(r.top(), row * 13);
            QCOMPARE(view.indexAt(QPoint(5, row * 13 + 6)).row(), row);
        }
        QCOMPARE(view.verticalHeader()->length(), rows * 13);
        view.scrollToBottom();
        QVERIFY(view.viewport()->rect().contains(view.visualRect(model.index(rows - 1))));
    }

    // As many rows as the main window's register takes fit the list's length
    // in int pixels, the last one on the screen once scrolled to; one row
    // more and the length overflows, which is why the register stops there.
    void longestListIsLaidOut() {
        BareRows rows(static_cast<int>(kartoteka::kMaxListLines));
        kartoteka::ListBox view;
        view.setModel(&rows);
        view.resize(200, kHeight);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QCOMPARE(kartoteka::kMaxListLines, std::size_t{165191049});
        QCOMPARE(view.verticalHeader()->length(), rows.rows * 13);
        view.scrollToBottom();
        const QRect last = view.visualRect(rows.index(rows.rows - 1, 0));
        QVERIFY(view.viewport()->rect().contains(last));
        QCOMPARE(view.indexAt(last.center()).row(), rows.rows - 1);

        rows.setRows(rows.rows + 1);
        QVERIFY2(view.verticalHeader()->length() < 0,
                 "one row more no longer overflows: the register's limit can grow");
    }

    // Only a selected line is drawn as selected. While the list has the
    // focus its current line wears a focus frame at its edges, marked or
    // not: with nothing marked it has no fill, so no one takes it for the
    // line Delete would remove, and everyone sees which line the first key
    // marks. An empty list with the focus shows the frame where the first
    // line would be. Without the focus no line is framed.
    void focusFrameOnTheCurrentLine_data() {
        QTest::addColumn<int>("rows");
        QTest::addColumn<bool>("marked"); // line 0, the current one
        QTest::addColumn<bool>("focused");
        QTest::newRow("current line, not marked") << 3 << false << true;
        QTest::newRow("marked line") << 3 << true << true;
        QTest::newRow("empty list") << 0 << false << true;
        QTest::newRow("marked line, no focus") << 3 << true << false;
        QTest::newRow("empty list, no focus") << 0 << false << false;
    }
    void focusFrameOnTheCurrentLine() {
        QFETCH(int, rows);
        QFETCH(bool, marked);
        QFETCH(bool, focused);
        List list(rows);
        list.view.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&list.view));
        list.view.setFocus();
        QTRY_VERIFY(list.view.hasFocus());
        if (marked) {
            QTest::keyClick(&list.view, Qt::Key_Home);
            QCOMPARE(list.selected(), QList<int>{0});
        }
        if (!focused) {
            list.view.clearFocus();
            QTRY_VERIFY(!list.view.hasFocus());
        }
        QCOMPARE(list.current(), rows > 0 ? 0 : -1);
        const QImage shot = list.view.viewport()->grab().toImage();
        const QColor base = list.view.palette().color(QPalette::Base);
        const QRect line(0, 0, list.view.viewport()->width(), 13);
        // The line's fill, away from its text, and the pixels of its left
        // and right edges that differ from it.
        const QColor fill = shot.pixelColor(line.right() - 10, line.center().y());
        QCOMPARE(fill != base, marked);
        int framed = 0;
        for (int y = line.top(); y <= line.bottom(); ++y) {
            for (const int x : {line.left(), line.right()}) {
                framed += shot.pixelColor(x, y) != fill ? 1 : 0;
            }
        }
        if (focused) {
            QVERIFY2(framed > 4, "the current line has no focus frame");
        } else {
            QCOMPARE(framed, 0);
        }
        // The line below the current one is never framed.
        int below = 0;
        for (int y = 13; y < 26; ++y) {
            below += shot.pixelColor(line.left(), y) != base ? 1 : 0;
        }
        QCOMPARE(below, 0);
    }

    // The marked line is drawn as a band across the whole width, however
    // wide the list is and however short the line's text.
    void markedLineSpansTheWidth() {
        List list(3);
        for (const int width : {200, 420}) {
            list.view.resize(width, kHeight);
            list.view.selectionModel()->setCurrentIndex(list.model.index(1),
                                                        QItemSelectionModel::ClearAndSelect);
            const QRect r = list.rowRect(1);
            QCOMPARE(r.left(), 0);
            QCOMPARE(r.width(), list.view.viewport()->width());
            const QImage image = list.view.viewport()->grab().toImage();
            const int right = list.view.viewport()->width() - 2;
            const QColor band = image.pixelColor(right, r.center().y());
            QCOMPARE(image.pixelColor(right, list.rowRect(0).center().y()),
                     list.view.palette().color(QPalette::Base));
            QVERIFY2(band != list.view.palette().color(QPalette::Base), qPrintable(band.name()));
            QCOMPARE(image.pixelColor(r.left() + 1, r.center().y()), band);
        }
    }

    // A line added at the end is the last row and is drawn where it can be seen.
    void addedLineIsShownAtTheEnd() {
        List list(2);
        list.model.append(kartoteka::encodeCp1250(QStringLiteral("Petr,Dvořák,30,muž")));
        QCOMPARE(list.model.rowCount(), 3);
        const QRect r = list.rowRect(2);
        QVERIFY(list.view.viewport()->rect().contains(r));
        QCOMPARE(list.view.indexAt(r.center()).data().toString(),
                 QStringLiteral("Petr,Dvořák,30,muž"));
        QCOMPARE(r.top(), 2 * 13);
    }

    // A screen reader sees a list box: one item per line, each read by its
    // text, in the order of the rows, and no headers at all (the table's
    // are hidden). Moving through the list names the line moved to, and a
    // change of the rows is read at once.
    void everyRowIsReadByAScreenReader() {
        List list(25);
        const AccessibilityEvents listening;
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(&list.view);
        QVERIFY(iface != nullptr);
        QCOMPARE(iface->role(), QAccessible::List);
        QVERIFY(iface->tableInterface() == nullptr);
        QCOMPARE(iface->childCount(), 25);
        QStringList expected;
        QStringList items;
        for (int i = 0; i < iface->childCount(); ++i) {
            expected << QStringLiteral("row %1").arg(i);
            QAccessibleInterface *child = iface->child(i);
            QVERIFY(child != nullptr);
            QCOMPARE(child->role(), QAccessible::ListItem);
            QCOMPARE(child->parent(), iface);
            QCOMPARE(iface->indexOfChild(child), i);
            QCOMPARE(iface->child(i), child); // one interface per line, kept
            items << child->text(QAccessible::Name);
        }
        QCOMPARE(items, expected);

        // The line under a point, and the line moved to.
        const QRect third = list.rowRect(2);
        QAccessibleInterface *under =
            iface->childAt(list.view.viewport()->mapToGlobal(third.center()).x(),
                           list.view.viewport()->mapToGlobal(third.center()).y());
        QVERIFY(under != nullptr);
        QCOMPARE(under->text(QAccessible::Name), QStringLiteral("row 2"));
        list.view.setFocus();
        // The first key marks the current line, the second moves.
        QTest::keyClick(&list.view, Qt::Key_End);
        QTest::keyClick(&list.view, Qt::Key_End);
        QAccessibleInterface *focused = iface->focusChild();
        QVERIFY(focused != nullptr);
        QCOMPARE(focused->text(QAccessible::Name), QStringLiteral("row 24"));
        QVERIFY(focused->state().selected && focused->state().focused);
        QVERIFY(!iface->child(0)->state().selected);
        // The event that announced it points at that line.
        QCOMPARE(AccessibilityEvents::lastFocusChild, 24);

        list.model.remove(0);
        QCOMPARE(iface->childCount(), 24);
        QCOMPARE(iface->child(0)->text(QAccessible::Name), QStringLiteral("row 1"));
    }

    // After every action the reader gets one focus event, for an object
    // that still exists when it asks: the line now current, which reads as
    // marked exactly when it is, or the list itself when no line is left.
    // A line marked where it stands (the first key with no line marked, a
    // click on the current line) is handed out as a new object with the
    // focus, as the next line is by every later arrow key: a reader
    // presents the focus once per object, and does not speak a list item's
    // selected state changing.
    void readerHearsWhereTheUserIs_data() {
        QTest::addColumn<int>("marked"); // the marked line before, -1 none (line 2 current)
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("heard"); // the focused object's name, "" for the list
        QTest::addColumn<bool>("selected");
        QTest::newRow("first Down marks the current line") << -1 << "Down"
                                                           << "row 2" << true;
        QTest::newRow("Space marks the current line") << -1 << "Space"
                                                      << "row 2" << true;
        QTest::newRow("a click on the current line") << -1 << "click 2"
                                                     << "row 2" << true;
        QTest::newRow("Down moves") << 2 << "Down"
                                    << "row 3" << true;
        QTest::newRow("a click on another line") << 2 << "click 4"
                                                 << "row 4" << true;
        QTest::newRow("a letter") << 2 << "r"
                                  << "row 3" << true;
        QTest::newRow("removal of the marked line") << 2 << "remove"
                                                    << "row 3" << false;
        QTest::newRow("removal of the last line") << 4 << "remove"
                                                  << "row 3" << false;
        QTest::newRow("removal of the only line") << 0 << "remove only"
                                                  << "" << false;
    }
    void readerHearsWhereTheUserIs() {
        QFETCH(int, marked);
        QFETCH(QString, action);
        QFETCH(QString, heard);
        QFETCH(bool, selected);
        List list(action == "remove only" ? 1 : 5);
        list.view.setFocus();
        QTRY_VERIFY(list.view.hasFocus());
        const AccessibilityEvents listening;
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(&list.view);
        list.view.selectionModel()->setCurrentIndex(
            list.model.index(marked >= 0 ? marked : 2),
            marked >= 0 ? QItemSelectionModel::ClearAndSelect : QItemSelectionModel::NoUpdate);
        // The reader has read every line, as it does to present the list.
        for (int i = 0; i < iface->childCount(); ++i) {
            QVERIFY(iface->child(i)->isValid());
        }
        const qsizetype before = AccessibilityEvents::focused.size();
        const QAccessible::Id previous = before > 0 ? AccessibilityEvents::focused.last() : 0;
        if (action.startsWith("remove")) {
            list.model.remove(list.selected().value(0));
        } else if (action.startsWith("click")) {
            QTest::mouseClick(list.view.viewport(), Qt::LeftButton, {},
                              list.rowRect(action.mid(6).toInt()).center());
        } else if (action == "Down" || action == "Space") {
            QTest::keyClick(&list.view, action == "Down" ? Qt::Key_Down : Qt::Key_Space);
        } else {
            QTest::keyClick(&list.view, action.at(0).toLatin1());
        }
        QCOMPARE(AccessibilityEvents::focused.size() - before, 1);
        const QAccessible::Id id = AccessibilityEvents::focused.last();
        QVERIFY(id != previous);
        QAccessibleInterface *focused = QAccessible::accessibleInterface(id);
        QVERIFY2(focused != nullptr && focused->isValid(), "the focused object is gone");
        // Selected means marked: only the marked line reports it, never one
        // that is only current.
        for (int i = 0; i < iface->childCount(); ++i) {
            QCOMPARE(iface->child(i)->state().selected, list.selected().contains(i));
        }
        if (heard.isEmpty()) {
            QCOMPARE(focused, iface);
            QCOMPARE(iface->childCount(), 0);
        } else {
            QCOMPARE(focused->text(QAccessible::Name), heard);
            QCOMPARE(focused->state().selected, selected);
            QVERIFY(focused->state().focused);
            QCOMPARE(iface->focusChild(), focused);
        }
    }

    // A key or a click that leaves the current line where it was and as
    // marked as it was tells a reader nothing, though a line added since has
    // given every line a new object: a focus event for the line then is
    // spoken after what the key brings (Alt: the menu bar's first entry).
    // A key that moves still tells the line it comes to.
    void inputThatMovesNothingTellsNothing_data() {
        QTest::addColumn<QString>("input");
        QTest::newRow("Alt") << "Alt";
        QTest::newRow("Shift") << "Shift";
        QTest::newRow("Space on the marked line") << "Space";
        QTest::newRow("a click on the marked line") << "click";
    }
    void inputThatMovesNothingTellsNothing() {
        QFETCH(QString, input);
        List list(5);
        list.view.setFocus();
        QTRY_VERIFY(list.view.hasFocus());
        const AccessibilityEvents listening;
        list.view.selectionModel()->setCurrentIndex(list.model.index(2),
                                                    QItemSelectionModel::ClearAndSelect);
        QCOMPARE(AccessibilityEvents::focused.size(), 1);
        list.model.append("row 5");

        if (input == "click") {
            QTest::mouseClick(list.view.viewport(), Qt::LeftButton, {}, list.rowRect(2).center());
        } else {
            QTest::keyClick(&list.view, input == "Alt"     ? Qt::Key_Alt
                                        : input == "Shift" ? Qt::Key_Shift
                                                           : Qt::Key_Space);
        }
        QCOMPARE(list.current(), 2);
        QCOMPARE(list.selected(), QList<int>{2});
        QCOMPARE(AccessibilityEvents::focused.size(), 1);

        QTest::keyClick(&list.view, Qt::Key_Down);
        QCOMPARE(AccessibilityEvents::focused.size(), 2);
        QAccessibleInterface *focused =
            QAccessible::accessibleInterface(AccessibilityEvents::focused.last());
        QVERIFY(focused != nullptr);
        QCOMPARE(focused->text(QAccessible::Name), QStringLiteral("row 3"));
    }

    // With a screen reader listening, opening a file into the list, moving
    // through it and emptying it sends the same few events for a million
    // rows as for ten.
    void listeningCostsNothingPerRow() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QList<int> events;
        for (const int rows : {10, 1000000}) {
            const QString path = dir.filePath(QStringLiteral("%1.txt").arg(rows));
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.write(QByteArray("Jan,Novák,20,muž\r\n").repeated(rows)) > 0);
            file.close();

            List list(0);
            list.view.setFocus();
            const AccessibilityEvents listening;
            QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(&list.view);
            list.model.load(QFile::encodeName(path).toStdString());
            QCOMPARE(iface->childCount(), rows);
            QTest::keyClick(&list.view, Qt::Key_End);
            QTest::keyClick(&list.view, Qt::Key_Home);
            list.model.clear();
            events << AccessibilityEvents::count;
        }
        QVERIFY(events.at(0) > 0);
        QCOMPARE(events.at(1), events.at(0));
    }
};

QTEST_MAIN(ListBoxTest)
#include "test_listbox.moc"
