// The student entry dialog driven as a user drives it: typing into the
// fields and boxes, clicking the buttons, pressing keys, closing it.

#include "ChoiceBox.h"
#include "Cp1250.h"
#include "FormsTestSupport.h"
#include "TypeText.h"
#include "Unit2.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <qpa/qwindowsysteminterface.h>

#include <functional>
#include <memory>
#include <utility>

namespace {

using testsupport::typeText;

// The object name of the field that has the dialog's focus; a box's edit
// part counts as the box.
QString focusedField(const TForm2 &dialog) {
    // A window's focusWidget() is the child that last took the focus in it, whether or not the
    // window is active, so this answer does not depend on activation as
    // QApplication::focusWidget() does.
    const QWidget *w = dialog.focusWidget();
    if (w == nullptr) {
        // Matches no expected field name, so a dialog without a focus fails the comparison with a
        // readable text instead of a null pointer.
        return QStringLiteral("<none>");
    }
    for (const QComboBox *box : {dialog.vek, dialog.pohlavi}) {
        if (w == box || w == box->lineEdit()) {
            return box->objectName();
        }
    }
    return w->objectName();
}

// The text of the box's chosen entry, as the record line takes it.
QString chosenOf(const QComboBox *box) {
    // An empty result from chosenText() means that no entry is chosen, which many rows expect. A
    // box of the wrong class therefore gives a text of its own, so that it cannot pass for
    // "nothing chosen".
    const auto *choice = qobject_cast<const kartoteka::ChoiceBox *>(box);
    return choice != nullptr ? choice->chosenText() : QStringLiteral("<not a choice box>");
}

// The press and release are delivered before this returns, so callers can look right away at
// whether the dialog closed or where the focus went.
void clickButton(QPushButton *button) {
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
}

// A box has the focus itself while the user types into its edit part.
void typeInto(QComboBox *box, const QString &text) {
    typeText(box, text);
}

// Runs the dialog modally, performing `act` once it is up (answered as every
// modal window in these tests is), and returns the modal result. A dialog
// that fails to close is ended with 99 so that a failing test cannot hang.
int execWith(TForm2 &dialog, const std::function<void()> &act) {
    // The handle is held in a local until exec() has returned, so the answer stays in place for
    // the whole modal run.
    const testsupport::ModalAnswerPtr answer =
        testsupport::answerNextModal([&dialog, act](QWidget *modal) {
            // Another modal window coming up first is left without an answer here; `act` does not
            // run, and the watchdog then ends the dialog with 99.
            if (modal == &dialog) {
                act();
            }
        });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    // The timer is a local, so a dialog that closes in time takes the watchdog with it and a later
    // run cannot be ended by it. Waits inside `act` run the event loop and count towards the 5
    // seconds, so a long list of actions must stay below that.
    QObject::connect(&watchdog, &QTimer::timeout, &dialog, [&dialog] { dialog.done(99); });
    watchdog.start(5000);
    return dialog.exec();
}

// Types at the cursor and clears nothing, so it expects a dialog that is still empty. It leaves
// Jan, Novák, 21 and, because "m" completes, "muž". QTest::keyClicks works with 8-bit characters
// and is used for plain ASCII; text with Czech letters goes through typeText.
void fillAll(TForm2 &dialog) {
    QTest::keyClicks(dialog.jmeno, QStringLiteral("Jan"));
    typeText(dialog.prijmeni, QStringLiteral("Novák"));
    typeInto(dialog.vek, QStringLiteral("21"));
    typeInto(dialog.pohlavi, QStringLiteral("m"));
}

} // namespace

// QTest runs init() before each test function and each data row, so a row starts with a dialog of
// its own, already shown. Tests that need a modal result hide it and run it through execWith. The
// results 1 and 2 are the dialog's own, for "Ok" and for "Cancel" or closing. The others come from
// the tests: 42 ends a dialog that rightly stayed open, 43 follows a failed action, 44 means the
// window did not become active, and 99 is the watchdog.
class TestEntryDialog : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void formAsDesigned();
    void listRowsAreThirteenPixelsHigh();
    void buttonsStayTopRightOnResize();
    void ageEntriesAreAddedOnce();

    void completion_data();
    void completion();
    void deletingDoesNotCompleteAgain();
    void choosingFromTheListFillsTheBox();

    void dropDownListKeysStayInTheList();
    void droppedListShowsEightEntries();
    void droppedListFollowsTheEdit();
    void boxActionsThenOk_data();
    void boxActionsThenOk();
    void okWithEveryFieldFilledGivesOne();
    void cancelAndCloseBoxGiveTwo_data();
    void cancelAndCloseBoxGiveTwo();
    void enterAndEscDoNothing_data();
    void enterAndEscDoNothing();
    void enterPressesTheFocusedButton_data();
    void enterPressesTheFocusedButton();

    void refusedOkFocus_data();
    void refusedOkFocus();
    void refusedOkKeepsEverythingEntered();
    void hintFollowsTheCorrection();

    void lineBreaksBecomeBlanks_data();
    void lineBreaksBecomeBlanks();
    void pastedLineBreaksBecomeBlanks();

    void shownAgainIsEmpty();

private:
    // Created in init() and destroyed in cleanup(). The _data functions run before init(), when
    // there is no dialog, so they must not touch it.
    std::unique_ptr<TForm2> dialog_;
};

void TestEntryDialog::init() {
    dialog_ = std::make_unique<TForm2>();
    dialog_->show();
    // Focus and visibility checks need a window that is really up. If this fails, QTest skips the
    // test function for that row.
    QVERIFY(QTest::qWaitForWindowExposed(dialog_.get()));
}

void TestEntryDialog::cleanup() {
    dialog_.reset();
}

void TestEntryDialog::formAsDesigned() {
    TForm2 &d = *dialog_;
    QCOMPARE(d.windowTitle(), QStringLiteral("Údaje o studentovi"));
    QCOMPARE(d.size(), QSize(317, 130));

    struct Part {
        QWidget *widget;
        const char *name;
        QRect geometry;
    };
    // The fields stand 32 pixels apart, with tops at 8, 40, 72 and 104. The buttons end at 238 +
    // 75 = 313, four pixels short of the width of 317.
    const Part parts[] = {
        {d.jmeno, "jmeno", {64, 8, 121, 21}},     {d.prijmeni, "prijmeni", {64, 40, 121, 21}},
        {d.vek, "vek", {64, 72, 121, 21}},        {d.pohlavi, "pohlavi", {64, 104, 121, 21}},
        {d.Button1, "Button1", {238, 8, 75, 25}}, {d.Button2, "Button2", {238, 40, 75, 25}},
    };
    for (const Part &p : parts) {
        QCOMPARE(p.widget->objectName(), QString::fromLatin1(p.name));
        QCOMPARE(p.widget->geometry(), p.geometry);
        // Other tests find their widgets by these names taken from data rows, so each name must
        // lead to this very widget and not to another child with the same name.
        QCOMPARE(d.findChild<QWidget *>(QString::fromLatin1(p.name)), p.widget);
    }
    // The labels may grow to the right where the font needs it, never into
    // the fields.
    struct Caption {
        QLabel *label;
        const char *name;
        QRect designed;
    };
    const Caption captions[] = {{d.Label1, "Label1", {8, 8, 41, 16}},
                                {d.Label2, "Label2", {0, 40, 48, 16}}};
    for (const Caption &c : captions) {
        QCOMPARE(c.label->objectName(), QString::fromLatin1(c.name));
        QCOMPARE(c.label->pos(), c.designed.topLeft());
        QCOMPARE(c.label->height(), c.designed.height());
        QVERIFY(c.label->width() >= c.designed.width());
        // The label must show its whole text or at least reach the fields at x = 64. Label1 starts
        // at 8 and so needs at most 56 pixels, Label2 starts at 0 and needs at most 64.
        QVERIFY(c.label->width() >= qMin(c.label->sizeHint().width(), 64 - c.designed.x()));
        // QRect::right() is x + width - 1, so a label from 0 that is 64 wide ends at 63 and still
        // passes; one pixel more would touch the field.
        QVERIFY(c.label->geometry().right() < d.jmeno->x());
        QCOMPARE(c.label->font().pixelSize(), 13);
    }
    QCOMPARE(d.Label1->text(), QStringLiteral("Jméno"));
    QCOMPARE(d.Label2->text(), QStringLiteral("Příjmení"));
    QCOMPARE(d.Button1->text(), QStringLiteral("Ok"));
    QCOMPARE(d.Button2->text(), QStringLiteral("Cancel"));
    // Buttons in a QDialog are autoDefault unless told otherwise, and Enter in a field would then
    // press one of them. enterAndEscDoNothing relies on both flags being off.
    QVERIFY(!d.Button1->isDefault() && !d.Button1->autoDefault());
    QVERIFY(!d.Button2->isDefault() && !d.Button2->autoDefault());

    QCOMPARE(d.pohlavi->count(), 2);
    QCOMPARE(d.pohlavi->itemText(0), QStringLiteral("muž"));
    QCOMPARE(d.pohlavi->itemText(1), QStringLiteral("žena"));

    // Tab order: the four fields, then the two buttons, and round again.
    const QWidget *expected[] = {d.jmeno,   d.prijmeni, d.vek,  d.pohlavi,
                                 d.Button1, d.Button2,  d.jmeno};
    d.jmeno->setFocus();
    QTRY_COMPARE(d.focusWidget(), d.jmeno);
    // Element 0 is the starting point set above, so the walk begins at 1; the closing jmeno checks
    // that Tab on the last button wraps round.
    for (std::size_t i = 1; i < std::size(expected); ++i) {
        // The key goes to the widget the last step reached, so a wrong order shows at the first
        // field that is out of place.
        QTest::keyClick(d.focusWidget(), Qt::Key_Tab);
        QTRY_COMPARE(d.focusWidget(), expected[i]);
    }
}

// Whatever font this system gives the boxes and their lists.
void TestEntryDialog::listRowsAreThirteenPixelsHigh() {
    for (QComboBox *box : {dialog_->vek, dialog_->pohlavi}) {
        // At 30 pixels the font is more than twice as high as a row, so a row height taken from
        // the font could not come out as 13. The view gets the font too, as it can differ from the
        // box's.
        QFont large = box->font();
        large.setPixelSize(30);
        box->setFont(large);
        box->view()->setFont(large);
        QCOMPARE(box->view()->sizeHintForRow(0), 13);
        QCOMPARE(box->view()->sizeHintForRow(box->count() - 1), 13);
    }
}

void TestEntryDialog::buttonsStayTopRightOnResize() {
    TForm2 &d = *dialog_;
    // Larger, smaller, then back to the designed size. The buttons keep their left edge 79 pixels
    // from the right side: 500 gives 421, 400 gives 321 and 317 gives the designed 238. Ending
    // where it began shows that no error adds up over several resizes.
    const QSize sizes[] = {{500, 300}, {400, 130}, {317, 130}};
    for (const QSize &size : sizes) {
        d.resize(size);
        // The window system may apply the new size later, so the size is waited for before the
        // positions are compared.
        QTRY_COMPARE(d.size(), size);
        QCOMPARE(d.Button1->geometry(), QRect(size.width() - 79, 8, 75, 25));
        QCOMPARE(d.Button2->geometry(), QRect(size.width() - 79, 40, 75, 25));
        QCOMPARE(d.pohlavi->geometry(), QRect(64, 104, 121, 21));
    }
}

void TestEntryDialog::ageEntriesAreAddedOnce() {
    TForm2 &d = *dialog_;
    // init() has already shown the dialog once, so this is its second showing. Ages added at each
    // showing would give 402 entries instead of the 201 from 0 to 200.
    d.hide();
    d.show();
    QCOMPARE(d.vek->count(), 201);
    for (int i = 0; i <= 200; ++i) {
        QCOMPARE(d.vek->itemText(i), QString::number(i));
    }
}

void TestEntryDialog::completion_data() {
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("chosen"); // empty: no entry chosen
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("marked");

    struct Case {
        const char *name;
        const char *box;
        const char *typed;
        const char *chosen;
        const char *shown;
        const char *marked;
    };
    // Each text is typed key by key, so a row also runs through its beginnings. "mux" first
    // becomes "muž" with "ž" marked after "mu"; the x then replaces the marked letter and no entry
    // fits. For "muž" typed whole, the last key replaces the marked "ž" with the same letter and
    // nothing stays marked. A match takes the entry's own spelling, so "M" shows "muž". An age
    // that is an entry itself is not completed further: "1" stays "1" and does not become "10".
    const Case cases[] = {
        {"age 1 is an entry itself", "vek", "1", "1", "1", ""},
        {"age 12", "vek", "12", "12", "12", ""},
        {"age 0", "vek", "0", "0", "0", ""},
        {"age 200, the last", "vek", "200", "200", "200", ""},
        {"no age beyond 200", "vek", "201", "", "201", ""},
        {"age with a letter", "vek", "2a", "", "2a", ""},
        {"prompt typed is no age", "vek", "Věk", "", "Věk", ""},
        {"m completes", "pohlavi", "m", "muž", "muž", "už"},
        {"M, case ignored", "pohlavi", "M", "muž", "muž", "už"},
        {"mu", "pohlavi", "mu", "muž", "muž", "ž"},
        {"muž typed whole", "pohlavi", "muž", "muž", "muž", ""},
        {"MUŽ, case ignored", "pohlavi", "MUŽ", "muž", "muž", ""},
        {"ž completes", "pohlavi", "ž", "žena", "žena", "ena"},
        {"Ž, case ignored beyond ASCII", "pohlavi", "Ž", "žena", "žena", "ena"},
        {"ŽE", "pohlavi", "ŽE", "žena", "žena", "na"},
        {"z without caron is no entry", "pohlavi", "z", "", "z", ""},
        {"begins no entry after a match", "pohlavi", "mux", "", "mux", ""},
        {"longer than the entry", "pohlavi", "ženax", "", "ženax", ""},
        {"prompt typed is no gender", "pohlavi", "Pohlaví", "", "Pohlaví", ""},
    };
    for (const Case &c : cases) {
        QTest::newRow(c.name) << QString::fromUtf8(c.box) << QString::fromUtf8(c.typed)
                              << QString::fromUtf8(c.chosen) << QString::fromUtf8(c.shown)
                              << QString::fromUtf8(c.marked);
    }
}

void TestEntryDialog::completion() {
    QFETCH(QString, box);
    QFETCH(QString, typed);
    QFETCH(QString, chosen);
    QFETCH(QString, shown);
    QFETCH(QString, marked);

    // The data names the box, so one body serves both; the type asked for is the common base, and
    // chosenOf casts it on.
    auto *combo = dialog_->findChild<QComboBox *>(box);
    QVERIFY(combo != nullptr);
    // The prompt is shown when typing starts; the first character replaces it.
    QCOMPARE(combo->currentText(),
             box == "vek" ? QStringLiteral("Věk") : QStringLiteral("Pohlaví"));
    typeInto(combo, typed);

    QCOMPARE(chosenOf(combo), chosen);
    // The index and the chosen text must agree: an index of 0 or more exactly when some text is
    // chosen.
    QCOMPARE(combo->currentIndex() >= 0, !chosen.isEmpty());
    QCOMPARE(combo->lineEdit()->text(), shown);
    QCOMPARE(combo->lineEdit()->selectedText(), marked);
}

void TestEntryDialog::deletingDoesNotCompleteAgain() {
    QComboBox *box = dialog_->pohlavi;
    typeInto(box, QStringLiteral("m"));
    QCOMPARE(chosenOf(box), QStringLiteral("muž"));
    // Backspace takes the marked completion away, and with it the choice.
    QTest::keyClick(box, Qt::Key_Backspace);
    QCOMPARE(box->lineEdit()->text(), QStringLiteral("m"));
    QCOMPARE(box->currentIndex(), -1);
    // Typing on completes again.
    typeInto(box, QStringLiteral("u"));
    QCOMPARE(chosenOf(box), QStringLiteral("muž"));
    QCOMPARE(box->lineEdit()->selectedText(), QStringLiteral("ž"));

    // Ages are matched whole, so deleting can leave another entry chosen: "123" becomes "12", and
    // deleting the first digit gives "2". Only the emptied text has no choice, and then the text
    // stays empty while the prompt does not come back during editing.
    QComboBox *age = dialog_->vek;
    typeInto(age, QStringLiteral("123"));
    QTest::keyClick(age, Qt::Key_Backspace);
    QCOMPARE(chosenOf(age), QStringLiteral("12"));
    QTest::keyClick(age, Qt::Key_Home);
    QTest::keyClick(age, Qt::Key_Delete);
    QCOMPARE(chosenOf(age), QStringLiteral("2"));
    QTest::keyClick(age, Qt::Key_Delete);
    QCOMPARE(age->lineEdit()->text(), QString());
    QCOMPARE(age->currentIndex(), -1);
}

void TestEntryDialog::choosingFromTheListFillsTheBox() {
    QComboBox *box = dialog_->pohlavi;
    box->setFocus();
    // The list stays folded here. With nothing chosen, the first Down goes to the first entry and
    // the second Down to the next.
    QTest::keyClick(box, Qt::Key_Down);
    QCOMPARE(chosenOf(box), QStringLiteral("muž"));
    QTest::keyClick(box, Qt::Key_Down);
    QCOMPARE(chosenOf(box), QStringLiteral("žena"));
    QCOMPARE(box->currentText(), QStringLiteral("žena"));
    QCOMPARE(box->count(), 2); // nothing typed or chosen becomes an entry
}

// Enter and Esc in the dropped-down list act on the list alone: Enter
// chooses the marked entry, Esc folds the list up; the dialog stays.
void TestEntryDialog::dropDownListKeysStayInTheList() {
    TForm2 &d = *dialog_;
    // The keys go to a popup list and the focus has to return to the dialog afterwards, so the
    // window must be active first.
    d.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&d));
    // finished() is sent for accept, reject and done() alike, so a count of 0 at the end shows
    // that no key reached the dialog by any of these ways.
    QSignalSpy finished(&d, &QDialog::finished);

    d.pohlavi->showPopup();
    QTRY_VERIFY(d.pohlavi->view()->isVisible());
    QTest::keyClick(d.pohlavi->view(), Qt::Key_Down);
    QTest::keyClick(d.pohlavi->view(), Qt::Key_Down);
    QTest::keyClick(d.pohlavi->view(), Qt::Key_Return);
    QTRY_VERIFY(!d.pohlavi->view()->isVisible());
    QCOMPARE(chosenOf(d.pohlavi), QStringLiteral("žena"));

    d.vek->showPopup();
    QTRY_VERIFY(d.vek->view()->isVisible());
    QTest::keyClick(d.vek->view(), Qt::Key_Escape);
    QTRY_VERIFY(!d.vek->view()->isVisible());
    // Esc must leave the box as it was before the list dropped: no entry chosen and the prompt
    // still shown.
    QCOMPARE(d.vek->currentIndex(), -1);
    QCOMPARE(d.vek->currentText(), QStringLiteral("Věk"));

    QVERIFY(d.isVisible());
    QCOMPARE(finished.count(), 0);
}

// While the list is dropped the keys edit the text, which completes as
// typed, and the list marks the entry chosen, shown where it can be seen.
void TestEntryDialog::droppedListFollowsTheEdit() {
    TForm2 &d = *dialog_;
    d.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&d));
    kartoteka::ChoiceBox *box = d.vek;
    QAbstractItemView *list = box->view();
    box->setFocus();
    QTest::keyClick(box, Qt::Key_F4);
    QTRY_VERIFY(list->isVisible());

    struct Step {
        const char *keys; // typed, or a key's name in brackets
        const char *shown;
        const char *marked;
        int chosen; // also the entry the list marks; -1: none
    };
    // The steps build on each other, each starting from the text and cursor the one before left.
    // Down goes from 12 to 13 and marks the whole text, so the typed 9 replaces it. PageDown moves
    // by seven, one less than the eight entries shown, from 9 to 16. Home drops the mark and puts
    // the cursor in front, so the 5 goes before the 16 and gives "516", which is no age; nothing
    // may then be marked in the list either.
    const Step steps[] = {
        {"1", "1", "", 1},
        {"2", "12", "", 12},
        {"x", "12x", "", -1},
        {"[Backspace]", "12", "", 12},
        {"[Down]", "13", "13", 13},
        {"9", "9", "", 9},
        {"[PageDown]", "16", "16", 16},
        {"[Home]", "16", "", 16},
        {"5", "516", "", -1},
    };
    for (const Step &step : steps) {
        static const QHash<QString, Qt::Key> named = {{"[Backspace]", Qt::Key_Backspace},
                                                      {"[Down]", Qt::Key_Down},
                                                      {"[PageDown]", Qt::Key_PageDown},
                                                      {"[Home]", Qt::Key_Home}};
        const QString keys = QString::fromLatin1(step.keys);
        // Keys go to whatever has the focus inside the popup, as for a user. This needs a popup to
        // be up; the check after each step that the list is still visible ensures that for the
        // next one.
        QWidget *target = QApplication::activePopupWidget()->focusWidget();
        if (named.contains(keys)) {
            QTest::keyClick(target, named.value(keys));
        } else {
            typeText(target, keys);
        }
        QVERIFY2(list->isVisible(), step.keys);
        QCOMPARE(box->lineEdit()->text(), QString::fromLatin1(step.shown));
        QCOMPARE(box->lineEdit()->selectedText(), QString::fromLatin1(step.marked));
        QCOMPARE(box->currentIndex(), step.chosen);
        // The list's current entry and its selection are separate in Qt and can drift apart, so
        // both are compared with the box's index. Without a choice the row counts as -1 and the
        // selection must be empty.
        const QModelIndex marked = list->currentIndex();
        QCOMPARE(marked.isValid() ? marked.row() : -1, step.chosen);
        QCOMPARE(list->selectionModel()->selectedIndexes().size(), step.chosen < 0 ? 0 : 1);
        if (step.chosen >= 0) {
            // The whole row must lie within the viewport. With eight rows in view, jumps such as 1
            // to 12 or 9 to 16 pass only if the list scrolls along.
            QVERIFY2(list->viewport()->rect().contains(list->visualRect(marked)), step.keys);
        }
    }

    // Completion marks the completed rest in the gender's box too.
    QTest::keyClick(QApplication::activePopupWidget()->focusWidget(), Qt::Key_Escape);
    QTRY_VERIFY(!list->isVisible());
    d.pohlavi->setFocus();
    QTest::keyClick(d.pohlavi, Qt::Key_F4);
    QTRY_VERIFY(d.pohlavi->view()->isVisible());
    typeText(QApplication::activePopupWidget()->focusWidget(), QStringLiteral("Ž"));
    QCOMPARE(d.pohlavi->lineEdit()->text(), QStringLiteral("žena"));
    QCOMPARE(d.pohlavi->lineEdit()->selectedText(), QStringLiteral("ena"));
    QCOMPARE(d.pohlavi->view()->currentIndex().row(), 1);
}

// The age's list shows eight entries, each whole, the gender's its two: a
// page of the Page keys is these less one.
void TestEntryDialog::droppedListShowsEightEntries() {
    for (const auto &[box, shown] : {std::pair{dialog_->vek, 8}, std::pair{dialog_->pohlavi, 2}}) {
        box->showPopup();
        QTRY_VERIFY(box->view()->isVisible());
        // Rows are 13 pixels high, so eight of them need 104. A height of 110 would also divide to
        // 8, but its remainder of 6 would show part of a ninth row; hence the second check.
        QCOMPARE(box->view()->viewport()->height() / 13, shown);
        QCOMPARE(box->view()->viewport()->height() % 13, 0);
        box->hidePopup();
    }
}

// The boxes' actions as a user performs them, each row followed by "Ok": the
// record line takes the age and gender the actions left chosen, or "Ok" is
// refused with the focus on the box. The rows are those the real X session
// runs too (tests/entry-box-actions.txt, which says what each action is).
void TestEntryDialog::boxActionsThenOk_data() {
    QTest::addColumn<QString>("box");
    QTest::addColumn<QStringList>("actions");
    QTest::addColumn<QString>("gives");
    // The macro must be a string literal with the path of the table, since QStringLiteral takes
    // nothing else.
    QFile table(QStringLiteral(KARTOTEKA_BOX_ACTIONS));
    QVERIFY2(table.open(QIODevice::ReadOnly | QIODevice::Text), qPrintable(table.fileName()));
    int lineNumber = 0;
    while (!table.atEnd()) {
        const QString line = QString::fromUtf8(table.readLine()).trimmed();
        // Counted before blank lines and comments are skipped, so the number in a row's name is
        // the line's number in the file.
        ++lineNumber;
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) {
            continue;
        }
        // The fields are the box, its actions and the outcome. A line "vek | type:21 | 21,muž"
        // types 21 into the age box and expects the record to end in "21,muž". Actions are split
        // at blanks and fields at the bar, so a typed text can contain neither.
        const QStringList fields = line.split(QLatin1Char('|'));
        QVERIFY2(fields.size() == 3, qPrintable(QStringLiteral("line %1").arg(lineNumber)));
        QTest::addRow("line %d: %s", lineNumber, qPrintable(line))
            << fields.at(0).trimmed()
            << fields.at(1).trimmed().split(QLatin1Char(' '), Qt::SkipEmptyParts)
            << fields.at(2).trimmed();
    }
}

namespace {

// Where the keyboard is: the dropped list while it is up, else the focused
// control, as the window system delivers keys.
QWidget *keyboardTarget(QWidget *fallback) {
    if (QWidget *popup = QApplication::activePopupWidget()) {
        return popup->focusWidget() != nullptr ? popup->focusWidget() : popup;
    }
    // This is null while the application has no active window; the key then goes straight to the
    // box under test.
    QWidget *focused = QApplication::focusWidget();
    return focused != nullptr ? focused : fallback;
}

// One turn of the wheel over the box's edit part, delivered as the window
// system delivers it: to the control under the pointer, passed on to its
// parents while ignored, giving the focus where the focus policy says so.
void turnWheel(QComboBox *box, int direction) {
    QWidget *window = box->window();
    const QPoint inWindow = box->lineEdit()->mapTo(window, box->lineEdit()->rect().center());
    // An angle delta of 120 is one notch of an ordinary wheel, positive for turning it away from
    // the user. The pixel delta is left empty, as for a mouse without fine scrolling.
    QWindowSystemInterface::handleWheelEvent(window->windowHandle(), QPointF(inWindow),
                                             QPointF(window->mapToGlobal(inWindow)), QPoint(),
                                             QPoint(0, 120 * direction));
    // The wheel event may only have been queued, so it is delivered here, before the caller looks
    // at the box.
    QWindowSystemInterface::flushWindowSystemEvents();
}

// The checks in here return from this function alone when they fail. The caller must therefore ask
// QTest::currentTestFailed() after each action before it goes on.
void perform(kartoteka::ChoiceBox *box, const QString &action) {
    static const QHash<QString, std::pair<Qt::Key, Qt::KeyboardModifiers>> keys = {
        {"F4", {Qt::Key_F4, Qt::NoModifier}},
        {"Enter", {Qt::Key_Return, Qt::NoModifier}},
        {"Esc", {Qt::Key_Escape, Qt::NoModifier}},
        {"Tab", {Qt::Key_Tab, Qt::NoModifier}},
        {"Backtab", {Qt::Key_Backtab, Qt::ShiftModifier}},
        {"Up", {Qt::Key_Up, Qt::NoModifier}},
        {"Down", {Qt::Key_Down, Qt::NoModifier}},
        {"PageUp", {Qt::Key_PageUp, Qt::NoModifier}},
        {"PageDown", {Qt::Key_PageDown, Qt::NoModifier}},
        {"Home", {Qt::Key_Home, Qt::NoModifier}},
        {"End", {Qt::Key_End, Qt::NoModifier}},
        {"Backspace", {Qt::Key_Backspace, Qt::NoModifier}},
        {"Alt+Down", {Qt::Key_Down, Qt::AltModifier}},
        {"Alt+Up", {Qt::Key_Up, Qt::AltModifier}},
    };
    // Both prefixes, "type:" and "pick:", are five characters long, so mid(5) is the text after
    // them. The text goes to the dropped list's focus widget if one is up, not directly to the
    // box.
    if (action.startsWith(QLatin1String("type:"))) {
        typeText(keyboardTarget(box), action.mid(5));
    } else if (action == QLatin1String("click-arrow")) {
        // Four pixels from the right edge at half height, which is on the arrow and outside the
        // edit part.
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(box->width() - 4, box->height() / 2));
        QTRY_VERIFY(box->view()->isVisible());
    } else if (action.startsWith(QLatin1String("pick:"))) {
        QAbstractItemView *list = box->view();
        // An entry can be picked only from a list that an earlier action dropped; this action does
        // not open it.
        QVERIFY(list->isVisible());
        const int row = box->findText(action.mid(5));
        QVERIFY2(row >= 0, qPrintable(action));
        // The click needs the entry's place on the screen. An entry scrolled out of view has a
        // rectangle outside the viewport and fails the next check, since a user could not click it
        // either.
        const QRect place = list->visualRect(list->model()->index(row, box->modelColumn()));
        QVERIFY2(list->viewport()->rect().contains(place), "the entry is not shown");
        // The list takes no click in the double-click time after it dropped,
        // which a user's second click never comes in.
        QTest::qWait(QApplication::doubleClickInterval() + 50);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, place.center());
    } else if (action == QLatin1String("pause")) {
        // Longer than the time in which Qt's list takes keys for one search.
        QTest::qWait(QApplication::keyboardInputInterval() + 100);
    } else if (action == QLatin1String("wheel-up") || action == QLatin1String("wheel-down")) {
        turnWheel(box, action == QLatin1String("wheel-up") ? 1 : -1);
    } else {
        // A misspelt action in the table fails here by name instead of sending an empty key.
        QVERIFY2(keys.contains(action), qPrintable(action));
        const auto [key, modifiers] = keys.value(action);
        QTest::keyClick(keyboardTarget(box), key, modifiers);
    }
    // Lets whatever the action left queued, such as focus changes or the list folding up, happen
    // before the next action.
    QApplication::processEvents();
}

} // namespace

void TestEntryDialog::boxActionsThenOk() {
    QFETCH(QString, box);
    QFETCH(QStringList, actions);
    QFETCH(QString, gives);
    // A dialog never shown before: one hidden and shown again is active for
    // the offscreen window system but not for the application, which then
    // delivers neither keys nor the wheel to the focused control.
    dialog_ = std::make_unique<TForm2>();
    TForm2 &d = *dialog_;
    QString refusedAt;
    QString record;
    const int result = execWith(d, [&] {
        // The keys and the wheel are sent to the focused control of the application, so nothing is
        // typed before the window is active. The 44 makes this case tell itself apart from a
        // refused "Ok".
        if (!QTest::qWaitForWindowActive(&d)) {
            d.done(44);
            return;
        }
        QTest::keyClicks(d.jmeno, QStringLiteral("Jan"));
        typeText(d.prijmeni, QStringLiteral("Novák"));
        // The other box is filled, so only this one decides.
        typeInto(box == QLatin1String("vek") ? static_cast<QComboBox *>(d.pohlavi)
                                             : static_cast<QComboBox *>(d.vek),
                 box == QLatin1String("vek") ? QStringLiteral("m") : QStringLiteral("20"));
        auto *combo = d.findChild<kartoteka::ChoiceBox *>(box);
        combo->setFocus();
        for (const QString &action : actions) {
            perform(combo, action);
            // A failed action would make the following ones meaningless, so the dialog is closed
            // at once with a code that no row expects.
            if (QTest::currentTestFailed()) {
                d.done(43);
                return;
            }
        }
        // A failure here leaves only the lambda and the dialog stays up, so the watchdog is what
        // ends the run.
        QVERIFY2(!combo->view()->isVisible(), "the list is still dropped");
        clickButton(d.Button1);
        QApplication::processEvents();
        // Still visible after "Ok" means refused. The focus is read before done(), while the
        // dialog is still as the refusal left it.
        if (d.isVisible()) {
            refusedAt = focusedField(d);
            d.done(42);
        } else {
            // The record line holds Windows-1250 bytes and is decoded for the comparison with the
            // table's Unicode text.
            record = kartoteka::decodeCp1250(d.recordLine());
        }
    });
    if (gives == QLatin1String("refused")) {
        QCOMPARE(result, 42);
        QCOMPARE(refusedAt, box);
        return;
    }
    QCOMPARE(result, 1);
    QCOMPARE(record, QStringLiteral("Jan,Novák,%1").arg(gives));
}

void TestEntryDialog::okWithEveryFieldFilledGivesOne() {
    TForm2 &d = *dialog_;
    // init() showed the dialog without modality, and Qt does not change the modality of a visible
    // window. Hidden first, it is shown again by exec() as a modal one.
    d.hide();
    const int result = execWith(d, [&d] {
        fillAll(d);
        clickButton(d.Button1);
    });
    QCOMPARE(result, 1);
    QVERIFY(!d.isVisible());
    // The entries must still be readable after the dialog has closed, as that is when a caller of
    // exec() can fetch them.
    QCOMPARE(d.jmeno->text(), QStringLiteral("Jan"));
    QCOMPARE(d.prijmeni->text(), QStringLiteral("Novák"));
    QCOMPARE(chosenOf(d.vek), QStringLiteral("21"));
    QCOMPARE(chosenOf(d.pohlavi), QStringLiteral("muž"));
}

void TestEntryDialog::cancelAndCloseBoxGiveTwo_data() {
    QTest::addColumn<bool>("filled");
    QTest::addColumn<bool>("byCloseBox");
    QTest::newRow("Cancel, nothing entered") << false << false;
    QTest::newRow("Cancel, everything entered") << true << false;
    QTest::newRow("close box, nothing entered") << false << true;
    QTest::newRow("close box, everything entered") << true << true;
}

void TestEntryDialog::cancelAndCloseBoxGiveTwo() {
    QFETCH(bool, filled);
    QFETCH(bool, byCloseBox);
    TForm2 &d = *dialog_;
    d.hide();
    const int result = execWith(d, [&] {
        if (filled) {
            fillAll(d);
        }
        if (byCloseBox) {
            // Qt's plain rejection would give 0, so the expected 2 shows that closing the window
            // ends the dialog in the same way as "Cancel".
            d.close();
        } else {
            clickButton(d.Button2);
        }
    });
    QCOMPARE(result, 2);
    QVERIFY(!d.isVisible());
}

void TestEntryDialog::enterAndEscDoNothing_data() {
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("key");
    // Enter on a focused button presses it (enterPressesTheFocusedButton).
    for (const char *target : {"jmeno", "prijmeni", "vek", "pohlavi"}) {
        QTest::addRow("Enter on %s", target) << target << int(Qt::Key_Return);
        QTest::addRow("keypad Enter on %s", target) << target << int(Qt::Key_Enter);
    }
    for (const char *target : {"jmeno", "pohlavi", "Button1", "Button2"}) {
        QTest::addRow("Esc on %s", target) << target << int(Qt::Key_Escape);
    }
}

void TestEntryDialog::enterAndEscDoNothing() {
    QFETCH(QString, target);
    QFETCH(int, key);
    TForm2 &d = *dialog_;
    d.hide();
    // Noted inside the run, because after done(42) the dialog is hidden whatever the key did.
    bool stayedOpen = false;
    const int result = execWith(d, [&] {
        // With every field filled a pressed "Ok" would close with 1, a
        // pressed "Cancel" or a reject with 2.
        fillAll(d);
        QWidget *w = d.findChild<QWidget *>(target);
        w->setFocus();
        // Sent once plain and once with the keypad modifier, since an Enter key can arrive either
        // way.
        QTest::keyClick(w, static_cast<Qt::Key>(key));
        QTest::keyClick(w, static_cast<Qt::Key>(key), Qt::KeypadModifier);
        QApplication::processEvents();
        stayedOpen = d.isVisible();
        d.done(42);
    });
    QVERIFY(stayedOpen);
    QCOMPARE(result, 42);
    // By default an editable combo box in Qt adds its text as a new entry on Enter; the unchanged
    // counts show that this does not happen here.
    QCOMPARE(d.pohlavi->count(), 2);
    QCOMPARE(d.vek->count(), 201);
}

// A focused button is pressed by Enter (and keypad Enter) as by the space
// bar: "Ok" runs its check, "Cancel" cancels. Neither is a default button.
void TestEntryDialog::enterPressesTheFocusedButton_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("filled");
    QTest::addColumn<int>("result"); // 42: stayed open
    for (const auto &[key, name] :
         {std::pair{int(Qt::Key_Return), "Enter"}, std::pair{int(Qt::Key_Enter), "keypad Enter"},
          std::pair{int(Qt::Key_Space), "Space"}}) {
        QTest::addRow("%s on Ok, all filled", name) << "Button1" << key << true << 1;
        QTest::addRow("%s on Ok, nothing filled", name) << "Button1" << key << false << 42;
        QTest::addRow("%s on Cancel", name) << "Button2" << key << true << 2;
    }
}

void TestEntryDialog::enterPressesTheFocusedButton() {
    QFETCH(QString, button);
    QFETCH(int, key);
    QFETCH(bool, filled);
    QFETCH(int, result);
    TForm2 &d = *dialog_;
    d.hide();
    QString focusAfter;
    const int got = execWith(d, [&] {
        if (filled) {
            fillAll(d);
        }
        auto *b = d.findChild<QPushButton *>(button);
        // Filling the fields leaves the focus in them, so the button must be given it before the
        // key is sent.
        b->setFocus();
        QVERIFY(!b->isDefault());
        QTest::keyClick(b, static_cast<Qt::Key>(key),
                        key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        QApplication::processEvents();
        if (d.isVisible()) {
            focusAfter = focusedField(d);
            d.done(42);
        }
    });
    QCOMPARE(got, result);
    if (result == 42) {
        // The button had the focus before the key. With nothing filled the check moves it to the
        // first unfilled field, so finding it on jmeno shows that "Ok" was really pressed.
        QCOMPARE(focusAfter, QStringLiteral("jmeno")); // the check ran
    }
}

void TestEntryDialog::refusedOkFocus_data() {
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("surname");
    QTest::addColumn<QString>("age");    // typed into vek
    QTest::addColumn<QString>("gender"); // typed into pohlavi
    QTest::addColumn<QString>("focus");  // empty: accepted
    QTest::addColumn<QString>("hint");   // a part of the hint; empty: no hint

    struct Case {
        const char *name;
        const char *first;
        const char *surname;
        const char *age;
        const char *gender;
        const char *focus;
        const char *hint;
    };
    // The checks run on what was typed, without trimming, so blanks count as a name. "€" exists in
    // Windows-1250 and is passed over in "Nov€k→", so the hint names the arrow. U+1F600 takes two
    // QChars but must be reported as one character. In the last row focus and hint go separate
    // ways: the cursor goes to the unfilled first name, while the hint tells of the surname.
    const Case cases[] = {
        {"all unfilled", "", "", "", "", "jmeno", ""},
        {"only the gender unfilled", "Jan", "Novák", "20", "", "pohlavi", ""},
        {"surname and age unfilled", "Jan", "", "", "ž", "prijmeni", ""},
        {"only the age unfilled", "Jan", "Novák", "", "m", "vek", ""},
        {"age and gender unfilled", "Jan", "Novák", "", "", "vek", ""},
        {"only the first name unfilled", "", "Nová", "7", "ž", "jmeno", ""},
        {"age typed but no entry", "Jan", "Novák", "300", "m", "vek", ""},
        {"gender typed but no entry", "Jan", "Novák", "3", "x", "pohlavi", ""},
        {"blanks are a filled name", " ", "  ", "0", "m", "", ""},
        {"Czech letters are stored", "Žofie", "Ďáblová", "200", "ž", "", ""},
        {"first name not storable", "Peña", "Novák", "20", "m", "jmeno",
         "Jméno: znak „ñ“ (U+00F1)"},
        {"surname not storable", "Jan", "Nov€k→", "20", "m", "prijmeni",
         "Příjmení: znak „→“ (U+2192)"},
        {"unseen character named by code", "Jan\u200b", "Novák", "20", "m", "jmeno", "U+200B"},
        {"character beyond the BMP", "Jan", "Nov\U0001F600", "20", "m", "prijmeni",
         "„\U0001F600“ (U+1F600)"},
        {"unfilled first name before unstorable surname", "", "Peña", "20", "m", "jmeno",
         "Příjmení: znak „ñ“"},
    };
    for (const Case &c : cases) {
        QTest::newRow(c.name) << QString::fromUtf8(c.first) << QString::fromUtf8(c.surname)
                              << QString::fromUtf8(c.age) << QString::fromUtf8(c.gender)
                              << QString::fromUtf8(c.focus) << QString::fromUtf8(c.hint);
    }
}

void TestEntryDialog::refusedOkFocus() {
    QFETCH(QString, first);
    QFETCH(QString, surname);
    QFETCH(QString, age);
    QFETCH(QString, gender);
    QFETCH(QString, focus);
    QFETCH(QString, hint);
    TForm2 &d = *dialog_;
    d.hide();
    QString focused;
    QString hintShown;
    const int result = execWith(d, [&] {
        // An empty text types nothing, so the names stay empty and the boxes keep their prompts,
        // which count as unfilled.
        typeText(d.jmeno, first);
        typeText(d.prijmeni, surname);
        typeInto(d.vek, age);
        typeInto(d.pohlavi, gender);
        // Start from the last field, so a focus left alone would be wrong.
        d.Button2->setFocus();
        clickButton(d.Button1);
        QApplication::processEvents();
        // An accepted dialog has already closed with 1, and there is no focus or hint to read.
        if (!d.isVisible()) {
            return;
        }
        focused = focusedField(d);
        const auto *label = d.findChild<QLabel *>(QStringLiteral("Label3"));
        hintShown = label != nullptr && label->isVisible() ? label->text() : QString();
        // exec() starts with a result of 0, and a refused "Ok" must leave it so.
        QCOMPARE(d.result(), 0);
        d.done(42);
    });
    if (focus.isEmpty()) {
        QCOMPARE(result, 1);
        return;
    }
    QCOMPARE(result, 42);
    QCOMPARE(focused, focus);
    if (hint.isEmpty()) {
        QVERIFY2(hintShown.isEmpty(), qPrintable(hintShown));
    } else {
        QVERIFY2(hintShown.contains(hint), qPrintable(hintShown));
    }
}

// Runs on the dialog as init() showed it, without exec(), so the check after the click follows
// directly and the same dialog can be corrected and accepted.
void TestEntryDialog::refusedOkKeepsEverythingEntered() {
    TForm2 &d = *dialog_;
    QTest::keyClicks(d.jmeno, QStringLiteral("Jan"));
    typeInto(d.vek, QStringLiteral("33"));
    typeInto(d.pohlavi, QStringLiteral("ž"));
    clickButton(d.Button1);
    QVERIFY(d.isVisible());
    QCOMPARE(focusedField(d), QStringLiteral("prijmeni"));
    QCOMPARE(d.jmeno->text(), QStringLiteral("Jan"));
    QCOMPARE(chosenOf(d.vek), QStringLiteral("33"));
    QCOMPARE(chosenOf(d.pohlavi), QStringLiteral("žena"));

    // Set up only after the refusal, so it counts the second click alone; the signal's single
    // argument is the result.
    QSignalSpy finished(&d, &QDialog::finished);
    typeText(d.prijmeni, QStringLiteral("Dvořák"));
    clickButton(d.Button1);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).toInt(), 1);
}

void TestEntryDialog::hintFollowsTheCorrection() {
    TForm2 &d = *dialog_;
    auto *label = d.findChild<QLabel *>(QStringLiteral("Label3"));
    QVERIFY(label != nullptr);
    fillAll(d);
    // Added behind the "Jan" from fillAll, giving "Janñ". One Backspace therefore restores a name
    // that can be stored, and the hint must go at that edit without another "Ok".
    typeText(d.jmeno, QStringLiteral("ñ"));
    QVERIFY(!label->isVisible()); // nothing is said before "Ok"
    clickButton(d.Button1);
    QVERIFY(d.isVisible());
    QVERIFY(label->isVisible());
    QVERIFY(label->text().contains(QStringLiteral("ñ")));
    QTest::keyClick(d.jmeno, Qt::Key_Backspace);
    QVERIFY(!label->isVisible());
    clickButton(d.Button1);
    QVERIFY(!d.isVisible());
    QCOMPARE(d.result(), 1);
    // The hint sits in the right-hand column, clear of the fields.
    QVERIFY(!label->geometry().intersects(d.pohlavi->geometry()));
    QVERIFY(!label->geometry().intersects(d.Button2->geometry()));
}

void TestEntryDialog::lineBreaksBecomeBlanks_data() {
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("kept");
    QTest::newRow("CR LF") << "Jan\r\nNovák"
                           << "Jan Novák";
    QTest::newRow("LF") << "Jan\nNovák"
                        << "Jan Novák";
    QTest::newRow("CR") << "Jan\rNovák"
                        << "Jan Novák";
    // CR LF in this order is one break, the reverse order two. So "\r\n\n" in the row below is one
    // pair and one single LF, which makes two blanks.
    QTest::newRow("LF CR is two breaks") << "a\n\rb"
                                         << "a  b";
    QTest::newRow("trailing break") << "Jan\r\n"
                                    << "Jan ";
    QTest::newRow("breaks only") << "\r\n\n"
                                 << "  ";
    // The length is given because the text contains a NUL, at which it would otherwise end: J, a,
    // NUL and n are four units.
    QTest::newRow("NUL dropped") << QString::fromUtf16(u"Ja\0n", 4) << "Jan";
}

void TestEntryDialog::lineBreaksBecomeBlanks() {
    QFETCH(QString, given);
    QFETCH(QString, kept);
    for (QLineEdit *edit : {dialog_->jmeno, dialog_->prijmeni}) {
        // Text set by the program passes the same rule as typed or pasted text;
        // pastedLineBreaksBecomeBlanks covers the clipboard.
        edit->setText(given);
        QCOMPARE(edit->text(), kept);
    }
}

void TestEntryDialog::pastedLineBreaksBecomeBlanks() {
    QLineEdit *edit = dialog_->prijmeni;
    QGuiApplication::clipboard()->setText(QStringLiteral("Nová\r\nková\n"));
    // One typed character first, so the test sees that pasting inserts at the cursor and keeps
    // what is there.
    typeText(edit, QStringLiteral("X"));
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(edit->text(), QStringLiteral("XNová ková "));
    // The clipboard's 11 characters shrink to 10, as CR LF becomes one blank, and with the X the
    // text has 11. A cursor placed by the unchanged length would be off; the "!" typed next must
    // land at the very end.
    QCOMPARE(edit->cursorPosition(), edit->text().size());
    QTest::keyClicks(edit, QStringLiteral("!"));
    QCOMPARE(edit->text(), QStringLiteral("XNová ková !"));
}

void TestEntryDialog::shownAgainIsEmpty() {
    TForm2 &d = *dialog_;
    // The same dialog object is run twice in a row. The first run is accepted and leaves every
    // field filled, which is what the second must not find.
    d.hide();
    QCOMPARE(execWith(d,
                      [&d] {
                          fillAll(d);
                          clickButton(d.Button1);
                      }),
             1);

    // The next student starts from nothing: names empty, prompts back, no
    // age or gender chosen from before; so two names alone are refused at
    // the age.
    QString focused;
    const int result = execWith(d, [&] {
        QCOMPARE(d.jmeno->text(), QString());
        QCOMPARE(d.prijmeni->text(), QString());
        QCOMPARE(d.vek->currentIndex(), -1);
        QCOMPARE(d.pohlavi->currentIndex(), -1);
        QCOMPARE(d.vek->currentText(), QStringLiteral("Věk"));
        QCOMPARE(d.pohlavi->currentText(), QStringLiteral("Pohlaví"));
        QTest::keyClicks(d.jmeno, QStringLiteral("Eva"));
        typeText(d.prijmeni, QStringLiteral("Malá"));
        clickButton(d.Button1);
        // Read before "Cancel" is clicked, as that click ends the run and may move the focus.
        focused = focusedField(d);
        clickButton(d.Button2);
    });
    QCOMPARE(result, 2);
    QCOMPARE(focused, QStringLiteral("vek"));
}

QTEST_MAIN(TestEntryDialog)
#include "test_entrydialog.moc"
