// What a screen reader gets from the controls that show a value, through
// Qt's accessibility interfaces (what the AT-SPI bridge passes on): the
// status bar's count panel reads the count or nothing, its neighbour reads
// its caption, Edit1 and the entry dialog's fields expose their text. Checked
// right after start and after each kind of command.

#include "FormsTestSupport.h"
#include "TypeText.h"
#include "Unit2.h"

#include <QAccessible>
#include <QComboBox>
#include <QTemporaryDir>
#include <QtTest>

#include <utility>

using namespace testsupport;

namespace {

// One control as assistive technology reads it.
struct Reading {
    QString name;
    QString description;
    QString value;
    QString text; // through the text interface; "<none>" without one
    QStringList labelledBy;
};

Reading read(QWidget *widget) {
    Reading r;
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(widget);
    if (iface == nullptr) {
        r.name = QStringLiteral("<no interface>");
        return r;
    }
    r.name = iface->text(QAccessible::Name);
    r.description = iface->text(QAccessible::Description);
    r.value = iface->text(QAccessible::Value);
    if (QAccessibleTextInterface *text = iface->textInterface()) {
        r.text = text->text(0, text->characterCount());
    } else {
        r.text = QStringLiteral("<none>");
    }
    const auto relations = iface->relations(QAccessible::Label);
    for (const auto &relation : relations) {
        r.labelledBy << relation.first->object()->objectName();
    }
    return r;
}

QString describe(const Reading &r) {
    return QStringLiteral(
               "name \"%1\", description \"%2\", value \"%3\", text \"%4\", labelled by [%5]")
        .arg(r.name, r.description, r.value, r.text, r.labelledBy.join(QStringLiteral(", ")));
}

} // namespace

class ScreenReaderTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;

private slots:
    void initTestCase() {
        // As in the program: before any window, for the whole run.
        kartoteka::keepUserSettingsOffDisk();
        QVERIFY(dir_.isValid());
        writeFile(dir_.filePath(QStringLiteral("tri.txt")), kThreeStudents);
    }

    void countDisplaysReadWhatTheyShow_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("count");
        QTest::newRow("right after start") << "start"
                                           << "";
        QTest::newRow("Novy") << "Novy"
                              << "0";
        QTest::newRow("Otevrit") << "Otevrit"
                                 << "3";
        QTest::newRow("Otevrit a missing file") << "Otevrit missing"
                                                << "";
        QTest::newRow("Pridat") << "Pridat"
                                << "1";
        QTest::newRow("Odebrat after Otevrit") << "Odebrat"
                                               << "2";
        QTest::newRow("Delete after Otevrit") << "Delete"
                                              << "2";
        QTest::newRow("Ulozit") << "Ulozit"
                                << "";
        QTest::newRow("Skryj, then Statistika") << "Skryj Statistika"
                                                << "";
    }

    void countDisplaysReadWhatTheyShow() {
        QFETCH(QString, command);
        QFETCH(QString, count);
        ScriptedDialogs dialogs;
        Windows w(dialogs.runner());
        TForm2 &form2 = *w.form2;
        Form2 = &form2;
        SeenBox box;
        ModalAnswerPtr errorBox;

        const auto open = [&](const char *name) {
            dialogs.answers.push_back(dir_.filePath(QLatin1String(name)));
            w.form1->Otevrit1Click();
        };
        if (command == "Novy") {
            w.form1->Novy1->trigger();
        } else if (command == "Otevrit") {
            open("tri.txt");
        } else if (command == "Otevrit missing") {
            errorBox = answerErrorBox(box);
            open("chybi.txt");
            QVERIFY(errorBox->done());
        } else if (command == "Pridat") {
            QStringList seen;
            auto answer = answerNextModal([&](QWidget *) {
                // Unfilled, a box reads its field's word and no value.
                for (QWidget *box :
                     {static_cast<QWidget *>(form2.vek), static_cast<QWidget *>(form2.pohlavi)}) {
                    const Reading r = read(box);
                    seen << box->objectName() + ": " + r.name + " = " + r.value;
                }
                typeText(form2.jmeno, QStringLiteral("Šárka"));
                typeText(form2.prijmeni, QStringLiteral("Dvořáková"));
                typeText(form2.vek, QStringLiteral("19"));
                typeText(form2.pohlavi, QStringLiteral("ž"));
                for (QWidget *field :
                     {static_cast<QWidget *>(form2.jmeno), static_cast<QWidget *>(form2.prijmeni),
                      static_cast<QWidget *>(form2.vek), static_cast<QWidget *>(form2.pohlavi)}) {
                    const Reading r = read(field);
                    seen << field->objectName() + ": " + r.name + " = " + r.value;
                    if (r.text != QLatin1String("<none>")) {
                        seen << field->objectName() + " text: " + r.text;
                    }
                }
                QTest::mouseClick(form2.Button1, Qt::LeftButton);
            });
            w.form1->Pridat1->trigger();
            QVERIFY(answer->done());
            // Each edit is named by its caption and reads what it holds; each
            // box is named by its field's word and its value is the chosen
            // entry.
            QCOMPARE(seen, (QStringList{QStringLiteral("vek: Věk = "),
                                        QStringLiteral("pohlavi: Pohlaví = "),
                                        QStringLiteral("jmeno: Jméno = Šárka"),
                                        QStringLiteral("jmeno text: Šárka"),
                                        QStringLiteral("prijmeni: Příjmení = Dvořáková"),
                                        QStringLiteral("prijmeni text: Dvořáková"),
                                        QStringLiteral("vek: Věk = 19"),
                                        QStringLiteral("pohlavi: Pohlaví = žena")}));
        } else if (command == "Odebrat" || command == "Delete") {
            open("tri.txt");
            w.clickRow(0);
            if (command == "Odebrat") {
                w.form1->Odebrat1->trigger();
            } else {
                QTest::keyClick(w.list(), Qt::Key_Delete);
            }
        } else if (command == "Ulozit") {
            dialogs.answers.push_back(dir_.filePath(QStringLiteral("ulozeno.txt")));
            w.form1->Ulozit1Click();
        } else if (command == "Skryj Statistika") {
            QTest::mouseClick(w.form3->Button1, Qt::LeftButton);
            w.form1->Statistika1->trigger();
            QVERIFY(w.form3->isVisible());
        } else {
            QCOMPARE(command, QStringLiteral("start"));
        }
        Form2 = nullptr;
        QCOMPARE(w.statusCount(), count);
        QCOMPARE(w.windowCount(), count);

        // Panel 1 reads exactly the count it shows, or nothing while it is
        // empty: no name of its own, no description, no caption read for it.
        auto *panel1 = w.form1->findChild<QLabel *>(QStringLiteral("StatusBar1Panel1"));
        const Reading count1 = read(panel1);
        QVERIFY2(count1.name == count && count1.description.isEmpty() &&
                     count1.labelledBy.isEmpty(),
                 qPrintable(describe(count1)));
        // Panel 0 reads its caption.
        const Reading caption =
            read(w.form1->findChild<QLabel *>(QStringLiteral("StatusBar1Panel0")));
        QVERIFY2(caption.name == QStringLiteral("Počet studentů"), qPrintable(describe(caption)));
        // The count window is a window named by its caption.
        QAccessibleInterface *form3 = QAccessible::queryAccessibleInterface(w.form3);
        QCOMPARE(form3->role(), QAccessible::Window);
        QCOMPARE(form3->text(QAccessible::Name), QStringLiteral("Jména studentů"));
        // The list reads its lines and nothing else: no header of a table.
        QAccessibleInterface *list = QAccessible::queryAccessibleInterface(w.list());
        QStringList items;
        for (int i = 0; i < list->childCount(); ++i) {
            QAccessibleInterface *item = list->child(i);
            items << QStringLiteral("%1 %2").arg(item->role()).arg(item->text(QAccessible::Name));
        }
        QStringList expectedItems;
        const QStringList rows = w.rows();
        for (const QString &row : rows) {
            expectedItems << QStringLiteral("%1 %2").arg(QAccessible::ListItem).arg(row);
        }
        QCOMPARE(items, expectedItems);
        // Edit1 is named by its caption beside it and holds the count.
        const Reading edit1 = read(w.form3->Edit1);
        QVERIFY2(edit1.name == QStringLiteral("Počet") && edit1.value == count &&
                     edit1.text == count && edit1.labelledBy == QStringList{"Label1"},
                 qPrintable(describe(edit1)));
    }
};

QTEST_MAIN(ScreenReaderTest)
#include "test_screenreader.moc"
