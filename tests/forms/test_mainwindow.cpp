// The main window's commands, driven through its menu, tool bar and list as a
// user would, with the count window beside it as at start-up.

#include "Cp1250.h"
#include "FormsTestSupport.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QFrame>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QToolBar>
#include <QToolButton>
#include <QtTest>

using namespace testsupport;

namespace {

// Joins the texts into one string, so a single comparison checks the wording, the order and the
// number of entries together. The text is taken raw, with its mnemonic ampersand, hence "&Soubor"
// in the expected value. An entry without text would show as two bars in a row, and an empty list
// gives an empty string.
QString actionTexts(const QList<QAction *> &actions) {
    QStringList out;
    for (const QAction *a : actions) {
        out << a->text();
    }
    return out.join(QLatin1Char('|'));
}

} // namespace

// Each test slot builds its own Windows on the stack, runs commands through it and compares the
// list, the status bar count and the count window's count, so no window state passes from one test
// to the next. Slots ending in _data supply the table for the slot of the same name, which QtTest
// then runs once per row. The temporary folder is the one thing the tests share, so each test uses
// file names of its own.
class MainWindowTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;

    // Builds a name inside the shared temporary folder and creates nothing, which is why it can
    // also serve for files that must not exist. The folder goes away with the test object.
    [[nodiscard]] QString path(const QString &name) const { return dir_.filePath(name); }

private slots:
    // QtTest calls this slot once, before the first test. A failed check here stops the whole run,
    // so no test works with an unusable folder.
    void initTestCase() {
        // As in the program: before any window, for the whole run.
        kartoteka::keepUserSettingsOffDisk();
        QVERIFY(dir_.isValid());
    }

    void windowsCarryTheirCaptionsAndParts() {
        Windows w;
        TForm1 *f = w.form1;
        QCOMPARE(f->windowTitle(), QString("Kartotéka studentů"));
        QCOMPARE(w.form3->windowTitle(), QString("Jména studentů"));

        QCOMPARE(actionTexts(f->MainMenu1->actions()), QString("&Soubor|Student|Statistika"));
        QCOMPARE(actionTexts(f->Soubor1->actions()), QString("Novy|Otevrit|Ulozit|Konec"));
        QCOMPARE(actionTexts(f->Student1->actions()), QString("Pridat|Odebrat"));
        // "Statistika" sits on the bar as a plain action with no menu under it, so choosing it
        // runs the command at once.
        QVERIFY(f->Statistika1->menu() == nullptr);
        for (QMenu *menu : {f->Soubor1, f->Student1}) {
            for (const QAction *a : menu->actions()) {
                QVERIFY2(a->shortcut().isEmpty(), qPrintable(a->text()));
                QVERIFY2(a->icon().isNull(), qPrintable(a->text()));
            }
        }

        // Tool bar: left to right, pictures only, the separator between.
        const QStringList order = {"ToolButton1", "ToolButton2", "ToolButton3",
                                   "ToolButton4", "ToolButton5", "ToolButton6"};
        // Starts below zero so that a first part placed at x = 0 still counts as lying to the
        // right of the previous one.
        int lastX = -1;
        for (const QString &name : order) {
            // Looked up as a plain QWidget because ToolButton4, the separator, is not a
            // QToolButton. The cast below then tells buttons from the separator, which is checked
            // by its width alone.
            auto *part = f->ToolBar1->findChild<QWidget *>(name);
            QVERIFY2(part != nullptr && part->isVisible(), qPrintable(name));
            QVERIFY2(part->x() > lastX, qPrintable(name + " out of order"));
            lastX = part->x();
            if (auto *button = qobject_cast<QToolButton *>(part)) {
                QCOMPARE(button->toolButtonStyle(), Qt::ToolButtonIconOnly);
                QVERIFY2(!button->icon().pixmap(16, 16).isNull(), qPrintable(name));
                QCOMPARE(button->size(), QSize(23, 22));
            } else {
                QCOMPARE(part->width(), 8);
            }
        }
        // ToolButton4 is left out because it has no caption. The others still carry their words
        // although the icon-only style does not draw them.
        const QStringList captions = {f->ToolButton1->text(), f->ToolButton2->text(),
                                      f->ToolButton3->text(), f->ToolButton5->text(),
                                      f->ToolButton6->text()};
        QCOMPARE(captions.join('|'), QString("Novy|Otevrit|Ulozit|Pridat|Statistika"));

        QCOMPARE(f->findChild<QLabel *>("StatusBar1Panel0")->text(), QString("Počet studentů"));
        QCOMPARE(w.list()->editTriggers(), QAbstractItemView::NoEditTriggers);
        QCOMPARE(w.list()->selectionMode(), QAbstractItemView::SingleSelection);

        QCOMPARE(w.form3->Label1->text(), QString("Počet"));
        QCOMPARE(w.form3->Button1->text(), QString("Skryj"));
        QVERIFY(w.form3->Edit1->isReadOnly());
        // Finds where Tab would lead from "Skryj". The focus chain also holds widgets that do not
        // accept Tab, such as labels, so the loop steps over them until one does; that one must be
        // the edit box, read-only though it is.
        QWidget *next = w.form3->Button1->nextInFocusChain();
        while (!(next->focusPolicy() & Qt::TabFocus)) {
            next = next->nextInFocusChain();
        }
        QCOMPARE(next, static_cast<QWidget *>(w.form3->Edit1));

        // The list has the keyboard; the tool bar buttons never take it.
        QCOMPARE(f->focusWidget(), static_cast<QWidget *>(w.list()));
        QCOMPARE(f->ToolButton1->focusPolicy(), Qt::NoFocus);

        // Alt+S drops the file menu down.
        f->activateWindow();
        // The shortcut comes from the ampersand in "&Soubor", and it reaches the menu bar only in
        // an active window, hence the activation first. The menu is closed again afterwards so
        // that no popup is left open when the windows are destroyed.
        QTest::keyClick(f, Qt::Key_S, Qt::AltModifier);
        QTRY_VERIFY(f->Soubor1->isVisible());
        f->Soubor1->close();
    }

    // A menu entry and its tool button are one action: the button runs it,
    // carries its word and shows that word as its tooltip; the button keeps
    // its picture when the action changes, and no menu draws one.
    void menuEntryAndToolButtonShareOneAction_data() {
        // The first two columns hold object names, which the test looks up with findChild. The
        // third is the visible word expected both as the action's text and as the button's
        // tooltip.
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("word");
        QTest::newRow("Novy") << "ToolButton1"
                              << "Novy1"
                              << "Novy";
        QTest::newRow("Otevrit") << "ToolButton2"
                                 << "Otevrit1"
                                 << "Otevrit";
        QTest::newRow("Ulozit") << "ToolButton3"
                                << "Ulozit1"
                                << "Ulozit";
        QTest::newRow("Pridat") << "ToolButton5"
                                << "Pridat1"
                                << "Pridat";
        QTest::newRow("Statistika") << "ToolButton6"
                                    << "Statistika1"
                                    << "Statistika";
    }
    void menuEntryAndToolButtonShareOneAction() {
        QFETCH(QString, button);
        QFETCH(QString, action);
        QFETCH(QString, word);
        Windows w;
        auto *b = w.form1->findChild<QToolButton *>(button);
        auto *a = w.form1->findChild<QAction *>(action);
        // A null result means that an object name in the table no longer matches the form.
        // Checking here gives a plain failure instead of a crash on the lines below.
        QVERIFY(b != nullptr && a != nullptr);
        QCOMPARE(b->defaultAction(), a);
        QCOMPARE(a->text(), word);
        QCOMPARE(b->toolTip(), word);
        QVERIFY(a->icon().isNull());
        // Switching the action off and on makes it report a change, and a QToolButton then copies
        // text, icon and tooltip from its default action again. The action has no icon, so a
        // button without protection for its picture would go blank here.
        a->setEnabled(false);
        a->setEnabled(true);
        QVERIFY(!b->icon().pixmap(16, 16).isNull());
        // The menu bar measures its items by their words, not by a picture.
        QMenuBar *bar = w.form1->MainMenu1;
        const QRect item = bar->actionGeometry(w.form1->Statistika1);
        // The item's rectangle holds the word plus its margins, so it must be strictly wider than
        // the bare text. An item laid out without its word would fall short.
        QVERIFY2(item.width() > bar->fontMetrics().horizontalAdvance(QStringLiteral("Statistika")),
                 qPrintable(QString::number(item.width())));
    }

    void newEmptiesTheRegister_data() {
        QTest::addColumn<Via>("via");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("menu, three lines") << Via::Menu << QStringList{"a", "b", "c"};
        QTest::newRow("button, three lines") << Via::Button << QStringList{"a", "b", "c"};
        // With an empty register the list looks the same before and after, so these rows rest on
        // the displays: they are blank until a command writes them, and "0" shows that the command
        // refreshed them even with nothing to remove.
        QTest::newRow("menu, empty register") << Via::Menu << QStringList{};
        QTest::newRow("button, empty register") << Via::Button << QStringList{};
    }
    void newEmptiesTheRegister() {
        QFETCH(Via, via);
        QFETCH(QStringList, lines);
        Windows w;
        w.fill(lines);
        runCommand(w, "Novy", via);
        QCOMPARE(w.rows(), QStringList{});
        // The register is asked directly as well as through the list, so a list that was cleared
        // while the register kept its lines would be noticed.
        QCOMPARE(w.form1->studentRegister().count(), std::size_t{0});
        QCOMPARE(w.statusCount(), QString("0"));
        QCOMPARE(w.windowCount(), QString("0"));
    }

    // The test fetches its column by the name "via", so the helper must go on supplying one of
    // that name and type.
    void openReplacesTheRegister_data() { addVia(); }
    void openReplacesTheRegister() {
        QFETCH(Via, via);
        const QString file = path("open.txt");
        // The bytes are Windows-1250: E1 is á, 9E is ž and C8 is Č. The literal is split after C8
        // and after 9E because a hex escape swallows every hex digit that follows, and the next
        // letter is an "e". The content ends with an empty line and a last line without a line
        // end.
        writeFile(file, QByteArray("Jan,Nov\xE1k,20,mu\x9E\r\nEva,\xC8"
                                   "ern\xE1,0,\x9E"
                                   "ena\r\n"
                                   "\r\nbez konce"));
        ScriptedDialogs dialogs;
        dialogs.answers = {file};
        Windows w(dialogs.runner());
        // A line already present shows that opening replaces the content; if the file were
        // appended, five rows would come out instead of four.
        w.fill({"old line"});
        runCommand(w, "Otevrit", via);

        // Two full lines, the empty line and the unterminated last line each become one row, which
        // gives the count of 4 below.
        QCOMPARE(w.rows(), (QStringList{"Jan,Novák,20,muž", "Eva,Černá,0,žena", "", "bez konce"}));
        QCOMPARE(w.statusCount(), QString("4"));
        QCOMPARE(w.windowCount(), QString("4"));

        QCOMPARE(dialogs.seen.size(), 1);
        const SeenDialog &d = dialogs.seen.first();
        QCOMPARE(d.objectName, QString("OpenDialog1"));
        QCOMPARE(d.acceptMode, QFileDialog::AcceptOpen);
        // The dialog does not insist on an existing file; the load reports it.
        QCOMPARE(d.fileMode, QFileDialog::AnyFile);
        QCOMPARE(d.nameFilters, (QStringList{"Text file (*.txt)", "CSV (*.csv)"}));
        QCOMPARE(d.selectedNameFilter, QString("Text file (*.txt)"));
        QCOMPARE(d.defaultSuffix, QString());
    }

    void saveWritesTheRegister_data() { addVia(); }
    void saveWritesTheRegister() {
        QFETCH(Via, via);
        const QString file = path("saved");
        // The old content is longer than the new one, so a save that overwrote without truncating
        // would leave a tail behind and fail the byte comparison.
        writeFile(file, "an older, longer content that must go\r\n");
        ScriptedDialogs dialogs;
        dialogs.answers = {file};
        Windows w(dialogs.runner());
        w.fill({"Jan,Novák,20,muž", "", "x"});
        runCommand(w, "Ulozit", via);

        // Every line is written with its own CR LF, the last one included, and an empty line
        // becomes a bare CR LF. The file is read back under the exact name "saved", so an
        // extension added on the way would show up here too.
        QCOMPARE(readFile(file), QByteArray("Jan,Nov\xE1k,20,mu\x9E\r\n\r\nx\r\n"));
        // Saving changes no count: both displays are still as at start.
        QCOMPARE(w.statusCount(), QString());
        QCOMPARE(w.windowCount(), QString());

        QCOMPARE(dialogs.seen.size(), 1);
        const SeenDialog &d = dialogs.seen.first();
        QCOMPARE(d.objectName, QString("SaveDialog1"));
        QCOMPARE(d.acceptMode, QFileDialog::AcceptSave);
        QVERIFY(!d.confirmsOverwrite);
        QCOMPARE(d.defaultSuffix, QString());
        QCOMPARE(d.nameFilters.join('|'), QString("All Files (*)"));
    }

    // Bytes that Windows-1250 leaves undefined show as a replacement
    // character but are saved back exactly.
    void undefinedBytesSurviveOpenAndSave() {
        const QString in = path("undefined.txt");
        const QString out = path("undefined-out.txt");
        // The bytes form a single line; the CR LF is added because saving ends every line with
        // one, so input and output can be compared byte for byte.
        const QByteArray bytes = QByteArray::fromStdString(everyLineByte()) + "\r\n";
        writeFile(in, bytes);
        ScriptedDialogs dialogs;
        // The answers are used in the order in which the dialogs appear: the open dialog gets the
        // first name, the save dialog the second.
        dialogs.answers = {in, out};
        Windows w(dialogs.runner());
        runCommand(w, "Otevrit", Via::Menu);
        // One character shown for every byte, whatever the code page makes of it.
        QCOMPARE(w.rows().value(0).size(), bytes.size() - 2);
        runCommand(w, "Ulozit", Via::Menu);
        QCOMPARE(readFile(out), bytes);
    }

    void cancelledDialogChangesNothing_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<Via>("via");
        QTest::newRow("open, menu") << "Otevrit" << Via::Menu;
        QTest::newRow("open, button") << "Otevrit" << Via::Button;
        QTest::newRow("save, menu") << "Ulozit" << Via::Menu;
        QTest::newRow("save, button") << "Ulozit" << Via::Button;
    }
    void cancelledDialogChangesNothing() {
        QFETCH(QString, command);
        QFETCH(Via, via);
        QTemporaryDir empty;
        ScriptedDialogs dialogs;
        // An empty optional stands for a dialog closed without a choice. That one dialog was seen
        // proves that the command got as far as asking; the blank displays prove that it stopped
        // before writing the counts.
        dialogs.answers = {std::nullopt};
        Windows w(dialogs.runner());
        w.fill({"a", "b"});
        runCommand(w, command, via);
        QCOMPARE(dialogs.seen.size(), 1);
        QCOMPARE(w.rows(), (QStringList{"a", "b"}));
        QCOMPARE(w.statusCount(), QString());
        QCOMPARE(w.windowCount(), QString());
        QCOMPARE(QDir(empty.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
                 QStringList{});
    }

    void removeTakesTheSelectedLine_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("key"); // 0: the menu entry "Odebrat"
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("select");
        const struct {
            const char *name;
            int key;
            Qt::KeyboardModifiers mods;
        } ways[] = {
            {"menu", 0, Qt::NoModifier},
            {"Delete", Qt::Key_Delete, Qt::NoModifier},
            {"Shift+Delete", Qt::Key_Delete, Qt::ShiftModifier},
            {"Ctrl+Delete", Qt::Key_Delete, Qt::ControlModifier},
            {"Alt+Delete", Qt::Key_Delete, Qt::AltModifier},
            {"Ctrl+Alt+Shift+Delete", Qt::Key_Delete,
             Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier},
        };
        for (const auto &way : ways) {
            // Six ways times two selection states give twelve rows. The name combines both parts,
            // for example "Shift+Delete, nothing selected", so a failure can be traced to its
            // case.
            for (const bool select : {true, false}) {
                QTest::addRow("%s, %s", way.name, select ? "selected" : "nothing selected")
                    << QString(way.name) << way.key << static_cast<int>(way.mods) << select;
            }
        }
    }
    void removeTakesTheSelectedLine() {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, select);
        Windows w;
        w.fill({"a", "b", "c"});
        if (select) {
            // Row 1 is the middle line "b", so taking a neighbour by mistake would leave something
            // other than "a" and "c".
            w.clickRow(1);
            QCOMPARE(w.form1->selectedPosition(), 1);
        }
        if (key == 0) {
            runCommand(w, "Odebrat", Via::Menu);
        } else {
            w.list()->setFocus();
            QTest::keyClick(w.list(), static_cast<Qt::Key>(key),
                            static_cast<Qt::KeyboardModifiers>(modifiers));
        }
        if (select) {
            QCOMPARE(w.rows(), (QStringList{"a", "c"}));
            QCOMPARE(w.statusCount(), QString("2"));
            QCOMPARE(w.windowCount(), QString("2"));
        } else {
            QCOMPARE(w.rows(), (QStringList{"a", "b", "c"}));
            // With nothing selected the displays stay blank instead of showing "3": the command
            // ends before it refreshes the counts.
            QCOMPARE(w.statusCount(), QString());
            QCOMPARE(w.windowCount(), QString());
        }
        // Removal neither asks for confirmation nor complains about a missing selection, so no
        // modal window may be open afterwards.
        QCOMPARE(QApplication::activeModalWidget(), static_cast<QWidget *>(nullptr));
    }

    void removeFirstAndLastKeepsOrder() {
        Windows w;
        w.fill({"a", "b", "c", "d"});
        w.clickRow(0);
        QTest::keyClick(w.list(), Qt::Key_Delete);
        QCOMPARE(w.rows(), (QStringList{"b", "c", "d"}));
        // Positions count the lines as they stand now: after "a" is gone the list is b, c, d, and
        // row 2 is "d", the last one.
        w.clickRow(2);
        QTest::keyClick(w.list(), Qt::Key_Delete);
        QCOMPARE(w.rows(), (QStringList{"b", "c"}));
        QCOMPARE(w.windowCount(), QString("2"));
    }

    // Other keys remove nothing, and the list still gets every key: the
    // arrows move the selection as usual, Delete included in the filter.
    void otherKeysGoToTheList() {
        Windows w;
        w.fill({"a", "b", "c"});
        w.clickRow(0);
        for (const Qt::Key key : {Qt::Key_Backspace, Qt::Key_D, Qt::Key_Insert, Qt::Key_Space}) {
            QTest::keyClick(w.list(), key);
        }
        QCOMPARE(w.rows(), (QStringList{"a", "b", "c"}));
        QCOMPARE(w.statusCount(), QString());
        // Reaching position 1 shows two things: the list does receive keys, and the keys sent
        // above left the selection on row 0.
        QTest::keyClick(w.list(), Qt::Key_Down);
        QCOMPARE(w.form1->selectedPosition(), 1);
        QTest::keyClick(w.list(), Qt::Key_Delete);
        QCOMPARE(w.rows(), (QStringList{"a", "c"}));
    }

    // Right after the list takes the focus, Qt makes the first line current
    // without marking it; Home still marks it, so Delete removes it.
    void homeMarksTheFirstLineAfterTheListTakesTheFocus() {
        Windows w;
        w.fill({"a", "b"});
        w.form1->activateWindow();
        QTRY_VERIFY(w.form1->isActiveWindow());
        // Setting the focus on a widget that already has it does nothing, so the focus is dropped
        // first to make the list really receive it. This also needs an active window, which is why
        // the test waits for that above.
        w.list()->clearFocus();
        w.list()->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(w.list()->hasFocus());
        // A position of -1 means that no line is selected. Qt's current line and the selected line
        // are different things, and Delete goes by the selected one.
        QCOMPARE(w.form1->selectedPosition(), -1);
        QTest::keyClick(w.list(), Qt::Key_Home);
        QCOMPARE(w.form1->selectedPosition(), 0);
        QTest::keyClick(w.list(), Qt::Key_Delete);
        QCOMPARE(w.rows(), QStringList{"b"});
    }

    void statistikaShowsTheLastWrittenCount_data() { addVia(); }
    void statistikaShowsTheLastWrittenCount() {
        QFETCH(Via, via);
        Windows w;
        w.fill({"a", "b", "c"});
        // Filling the list does not touch the displays, so they are written here once, with 3. The
        // deletion below brings them to 2, and that is the value "Statistika" must show although
        // another line has been added since.
        w.form1->RefreshCounts();
        QTest::mouseClick(w.form3->Button1, Qt::LeftButton);
        QVERIFY(!w.form3->isVisible());

        // Commands still write into the hidden window.
        w.clickRow(0);
        QTest::keyClick(w.list(), Qt::Key_Delete);
        QCOMPARE(w.windowCount(), QString("2"));
        // A line the commands have not counted yet: nothing is recomputed.
        w.fill({"d"});

        runCommand(w, "Statistika", via);
        QTRY_VERIFY(w.form3->isVisible());
        QCOMPARE(w.windowCount(), QString("2"));
        // Already visible: it stays, and comes to the front.
        runCommand(w, "Statistika", via);
        QVERIFY(w.form3->isVisible());
        QVERIFY(w.form1->isVisible());
    }

    void countWindowOnlyHides_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("Skryj") << "click";
        // A focused "Skryj" is pressed by Enter as by the space bar.
        QTest::newRow("Enter on Skryj") << "Enter";
        QTest::newRow("keypad Enter on Skryj") << "keypad Enter";
        QTest::newRow("Space on Skryj") << "Space";
        QTest::newRow("close box") << "close box";
    }
    void countWindowOnlyHides() {
        QFETCH(QString, how);
        Windows w;
        // A QPointer turns null when its object is destroyed, so the check below can tell a window
        // that was merely hidden from one that was deleted, without touching freed memory.
        QPointer<TForm3> form3 = w.form3;
        if (how == "close box") {
            QVERIFY(w.form3->close());
        } else if (how == "click") {
            QTest::mouseClick(w.form3->Button1, Qt::LeftButton);
        } else {
            w.form3->activateWindow();
            // A key press works the button only while it has the focus, and that in turn needs an
            // active window, so both are waited for before the key is sent.
            QVERIFY(QTest::qWaitForWindowActive(w.form3));
            w.form3->Button1->setFocus();
            QTRY_VERIFY(w.form3->Button1->hasFocus());
            if (how == "Space") {
                QTest::keyClick(w.form3->Button1, Qt::Key_Space);
            } else {
                // Both Enter rows send Key_Return and differ only in the keypad modifier, so the
                // button must not insist on an unmodified key.
                QTest::keyClick(w.form3->Button1, Qt::Key_Return,
                                how == "Enter" ? Qt::NoModifier : Qt::KeypadModifier);
            }
        }
        QVERIFY(!w.form3->isVisible());
        QVERIFY(!form3.isNull());
        QVERIFY(w.form1->isVisible());
        // A command run after the window was hidden must still find it and write its count there.
        runCommand(w, "Novy", Via::Button);
        QCOMPARE(w.windowCount(), QString("0"));
    }

    // F10 takes the keyboard from the list to the menu bar, highlighting
    // "Soubor" with no menu open; Left and Right move along the bar, Down or
    // Enter open the highlighted menu with its first entry highlighted, Enter
    // on "Statistika" runs it, and one Esc (or F10 again) gives the keyboard
    // back to the list. Each key goes where the keyboard is: the open menu,
    // else the focused control.
    void f10TakesTheKeyboardToTheMenuBar_data() {
        // The keys are names separated by single spaces and pressed from left to right. A new name
        // also needs an entry in the test's key table, since an unknown one would be looked up as
        // key 0.
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("highlighted"); // on the bar, "" for nothing
        QTest::addColumn<QString>("open");        // the open menu and its entry
        QTest::addColumn<QString>("focus");       // the focused control
        QTest::newRow("F10") << "F10"
                             << "Soubor1"
                             << ""
                             << "MainMenu1";
        QTest::newRow("F10 Down") << "F10 Down"
                                  << "Soubor1"
                                  << "Soubor1 Novy1"
                                  << "MainMenu1";
        QTest::newRow("F10 Enter") << "F10 Return"
                                   << "Soubor1"
                                   << "Soubor1 Novy1"
                                   << "MainMenu1";
        QTest::newRow("F10 Right") << "F10 Right"
                                   << "Student1"
                                   << ""
                                   << "MainMenu1";
        QTest::newRow("F10 Right Down") << "F10 Right Down"
                                        << "Student1"
                                        << "Student1 Pridat1"
                                        << "MainMenu1";
        QTest::newRow("F10 Right Left") << "F10 Right Left"
                                        << "Soubor1"
                                        << ""
                                        << "MainMenu1";
        QTest::newRow("F10 Esc") << "F10 Escape"
                                 << ""
                                 << ""
                                 << "ListBox1";
        QTest::newRow("F10 F10") << "F10 F10"
                                 << ""
                                 << ""
                                 << "ListBox1";
        // F10 highlights "Soubor", the first Right moves to "Student", the second to "Statistika",
        // and Return runs it. The bar then lets go, so nothing is highlighted and the list has the
        // keyboard again.
        QTest::newRow("F10 Right Right Enter runs Statistika") << "F10 Right Right Return"
                                                               << ""
                                                               << ""
                                                               << "ListBox1";
    }
    void f10TakesTheKeyboardToTheMenuBar() {
        QFETCH(QString, keys);
        QFETCH(QString, highlighted);
        QFETCH(QString, open);
        QFETCH(QString, focus);
        Windows w;
        // The count window starts hidden so that its visibility at the end tells whether
        // "Statistika" ran, and so that it does not compete for the active window.
        w.form3->hide();
        w.form1->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.form1));
        w.list()->setFocus();
        QTRY_VERIFY(w.list()->hasFocus());
        const QHash<QString, Qt::Key> names = {
            {"F10", Qt::Key_F10},     {"Down", Qt::Key_Down},     {"Left", Qt::Key_Left},
            {"Right", Qt::Key_Right}, {"Return", Qt::Key_Return}, {"Escape", Qt::Key_Escape}};
        for (const QString &key : keys.split(' ')) {
            // Chosen afresh for every key, because the key before may have opened or closed a
            // menu. In "F10 Down" the first key goes to the list and the second to the menu bar.
            QWidget *target = QApplication::activePopupWidget() != nullptr
                                  ? QApplication::activePopupWidget()
                                  : QApplication::focusWidget();
            QVERIFY(target != nullptr);
            QTest::keyClick(target, names.value(key));
        }
        const QHash<QAction *, QString> barItems = {
            {w.form1->Soubor1->menuAction(), "Soubor1"},
            {w.form1->Student1->menuAction(), "Student1"},
            {w.form1->Statistika1, "Statistika1"},
        };
        // With nothing highlighted the active action is null, the lookup finds no entry and gives
        // an empty string, which matches the blank in the table.
        QCOMPARE(barItems.value(w.form1->MainMenu1->activeAction()), highlighted);
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        const QAction *entry = menu != nullptr ? menu->activeAction() : nullptr;
        // Gives the menu's and the entry's object names, as in "Soubor1 Novy1", or an empty string
        // with no menu open. A menu open without a highlighted entry gives the name and a trailing
        // space, so it matches neither kind of row.
        QCOMPARE(menu != nullptr ? menu->objectName() + " " +
                                       (entry != nullptr ? entry->objectName() : QString())
                                 : QString(),
                 open);
        QTRY_COMPARE(QApplication::focusWidget()->objectName(), focus);
        // True for the last row alone, as no other key sequence ends this way.
        QCOMPARE(w.form3->isVisible(), keys.endsWith("Right Right Return"));
        QCOMPARE(w.rows(), QStringList());
        // An open popup would keep grabbing the keyboard, so it is closed before the next row
        // starts.
        if (menu != nullptr) {
            menu->close();
        }
    }

    // The add command's first step: the count window comes up, whatever the
    // dialog after it does (any modal window it opens is cancelled here).
    void pridatShowsTheCountWindow_data() { addVia(); }
    void pridatShowsTheCountWindow() {
        QFETCH(Via, via);
        Windows w;
        w.fill({"a"});
        w.form3->hide();
        // The answer is prepared before the command runs, because a modal dialog runs its own
        // event loop and the test could not reach it from the lines after.
        auto cancelled = answerNextModal([](QWidget *modal) { modal->close(); });
        runCommand(w, "Pridat", via);
        QTRY_VERIFY(w.form3->isVisible());
        QCOMPARE(w.rows(), QStringList{"a"});
        QCOMPARE(w.statusCount(), QString());
    }

    void failedOpenLeavesEverythingAsItWas_data() { addVia(); }
    void failedOpenLeavesEverythingAsItWas() {
        QFETCH(Via, via);
        const QString missing = path("no such file.txt");
        ScriptedDialogs dialogs;
        dialogs.answers = {missing};
        Windows w(dialogs.runner());
        w.fill({"a", "b"});
        // The displays are given a value and a line is selected beforehand, so that the checks at
        // the end can tell "left alone" from "cleared".
        w.form1->RefreshCounts();
        w.clickRow(1);

        SeenBox box;
        auto answered = answerErrorBox(box);
        runCommand(w, "Otevrit", via);
        QTRY_VERIFY(answered->done());

        QCOMPARE(box.text, "Cannot open file \"" + missing + "\". No such file or directory.");
        QCOMPARE(box.title, QString("test_mainwindow"));
        QCOMPARE(box.icon, QMessageBox::Critical);
        QVERIFY(box.okOnly);
        QCOMPARE(w.rows(), (QStringList{"a", "b"}));
        QCOMPARE(w.statusCount(), QString("2"));
        QCOMPARE(w.windowCount(), QString("2"));
        QCOMPARE(w.form1->selectedPosition(), 1);
        QVERIFY(w.form1->isVisible());
    }

    void failedSaveIsReported() {
        // The folder in this name is not created, so the file cannot be either, whatever rights
        // the user has.
        const QString target = path("missing-folder/out.txt");
        ScriptedDialogs dialogs;
        dialogs.answers = {target};
        Windows w(dialogs.runner());
        w.fill({"a"});
        SeenBox box;
        auto answered = answerErrorBox(box);
        runCommand(w, "Ulozit", Via::Button);
        QTRY_VERIFY(answered->done());
        // The reason after the file name is the system's own text, so it is not compared. What is
        // fixed is the start and a single full stop at the end, even if the system's text brings
        // one of its own.
        QVERIFY2(box.text.startsWith("Cannot create file \"" + target + "\". "),
                 qPrintable(box.text));
        QVERIFY2(box.text.endsWith('.') && !box.text.endsWith(".."), qPrintable(box.text));
        QCOMPARE(box.icon, QMessageBox::Critical);
        QVERIFY(!QFile::exists(target));
        QCOMPARE(w.rows(), QStringList{"a"});
    }

    // A register that cannot take every line of the file keeps the lines it
    // took; the command stops before refreshing the counts.
    void openBeyondCapacityKeepsWhatFitted() {
        const QString file = path("three.txt");
        writeFile(file, "one\r\ntwo\r\nthree\r\n");
        ScriptedDialogs dialogs;
        dialogs.answers = {file};
        // The second argument limits the register to two lines, so the third line of the file is
        // the one refused.
        Windows w(dialogs.runner(), 2);
        // Writes "0" into both displays first. The list later holds two lines while the displays
        // still say "0", which shows that the counts were not refreshed after the error.
        runCommand(w, "Novy", Via::Button);
        SeenBox box;
        auto answered = answerErrorBox(box);
        runCommand(w, "Otevrit", Via::Button);
        QTRY_VERIFY(answered->done());
        QCOMPARE(box.text, QString("Unable to insert a line."));
        QCOMPARE(w.rows(), (QStringList{"one", "two"}));
        QCOMPARE(w.statusCount(), QString("0"));
        QCOMPARE(w.windowCount(), QString("0"));
    }

    // The real dialogs, answered by typing a name as a user would. Each one
    // starts with the name last chosen in it; the two do not share names.
    void realDialogsRememberTheirOwnNames() {
        const QString in = path("real-in.csv");
        const QString out = path("real-out.txt");
        writeFile(in, "x\r\ny\r\n");
        writeFile(out, "to be replaced without a question");
        // No runner is passed here, unlike in the tests with scripted answers, so the commands
        // open the program's own file dialogs.
        Windows w;

        auto typeName = [](const QString &name, QString *startName, QStringList *filters) {
            // The inner function runs later, when the dialog appears, and so captures by copy. The
            // two pointers are copied as pointers: what they point to must live until the dialog
            // has been answered, which the variables of the test do.
            return answerNextModal([=](QWidget *modal) {
                auto *dialog = qobject_cast<QFileDialog *>(modal);
                // A failed check inside this function leaves only the function, not the test, so
                // the caller's own checks still have to follow.
                QVERIFY(dialog != nullptr);
                *startName = fileNameBoxText(*dialog);
                if (filters != nullptr) {
                    *filters = dialog->nameFilters();
                }
                // Should the dialog not take the answer, it is cancelled
                // rather than left waiting; the checks after it then fail.
                QTimer::singleShot(3000, dialog, &QDialog::reject);
                // The user goes to the folder, then types the name.
                const QFileInfo file(name);
                dialog->setDirectory(file.absolutePath());
                auto *box = dialog->findChild<QLineEdit *>("fileNameEdit");
                // The box may already hold the name from the last time; selecting it all makes the
                // typed name replace it instead of being added to it.
                box->selectAll();
                QTest::keyClicks(box, file.fileName());
                // The name is typed in full; the completion list that drops
                // down while typing is not wanted.
                if (box->completer() != nullptr && box->completer()->popup()->isVisible()) {
                    // While the list is down it would take the Return key meant for the name box,
                    // and the dialog would not be accepted.
                    box->completer()->popup()->hide();
                }
                QTest::keyClick(box, Qt::Key_Return);
            });
        };

        QString start;
        QStringList filters;
        // Prepared before the command is run, and waited for afterwards; the start name and
        // filters are valid only once the dialog has been answered.
        auto done = typeName(in, &start, &filters);
        runCommand(w, "Otevrit", Via::Button);
        QTRY_VERIFY(done->done());
        QCOMPARE(start, QString());
        QCOMPARE(filters, (QStringList{"Text file (*.txt)", "CSV (*.csv)"}));
        QCOMPARE(w.rows(), (QStringList{"x", "y"}));
        QCOMPARE(w.windowCount(), QString("2"));

        done = typeName(out, &start, nullptr);
        runCommand(w, "Ulozit", Via::Menu);
        QTRY_VERIFY(done->done());
        QCOMPARE(start, QString()); // not the open dialog's name
        QTRY_COMPARE(readFile(out), QByteArray("x\r\ny\r\n"));

        done = typeName(in, &start, nullptr);
        runCommand(w, "Otevrit", Via::Menu);
        QTRY_VERIFY(done->done());
        // The save in between chose "real-out.txt", yet the open dialog offers the name it was
        // last given itself.
        QCOMPARE(start, QString("real-in.csv"));

        done = typeName(out, &start, nullptr);
        runCommand(w, "Ulozit", Via::Button);
        QTRY_VERIFY(done->done());
        QCOMPARE(start, QString("real-out.txt"));
    }
};

// Supplies main with the application object the windows need and runs the test slots. The moc file
// is included below because the Q_OBJECT class is declared in this source file and not in a
// header.
QTEST_MAIN(MainWindowTest)
#include "test_mainwindow.moc"
