// The add command end to end: "Pridat" from the menu or the tool bar, the
// entry dialog filled in as a user fills it, the student in the list and in
// both count displays, and the saved file's bytes.

#include "FormsTestSupport.h"
#include "TypeText.h"
#include "Unit2.h"

#include <QComboBox>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

using namespace testsupport;

namespace {

struct Student {
    QString first;
    QString surname;
    QString age;    // typed into vek
    QString gender; // typed into pohlavi
};

// How the user answers the dialog: fill it in and press a button, or close it.
enum class Answer { Ok, Cancel, CloseBox };

void answerDialog(QWidget *modal, const Student &s, Answer answer) {
    auto *dialog = qobject_cast<TForm2 *>(modal);
    QVERIFY2(dialog != nullptr, modal->metaObject()->className());
    QCOMPARE(dialog, Form2);
    typeText(dialog->jmeno, s.first);
    typeText(dialog->prijmeni, s.surname);
    typeText(dialog->vek, s.age);
    typeText(dialog->pohlavi, s.gender);
    switch (answer) {
    case Answer::Ok:
        QTest::mouseClick(dialog->Button1, Qt::LeftButton);
        break;
    case Answer::Cancel:
        QTest::mouseClick(dialog->Button2, Qt::LeftButton);
        break;
    case Answer::CloseBox:
        dialog->close();
        break;
    }
}

// Closes every modal window still up `limitMs` after it was made, and says
// which: a dialog that refuses its answer (an "Ok" the check turns down)
// would otherwise keep the command, and the test, waiting in its loop until
// CTest gives up after minutes. The command then ends as after "Cancel".
class ModalWatchdog {
public:
    explicit ModalWatchdog(int limitMs = 10000) {
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] {
            for (int i = 0; i < 10; ++i) {
                QWidget *modal = QApplication::activeModalWidget();
                if (modal == nullptr) {
                    break;
                }
                stayedOpen_ << QStringLiteral("\"%1\" (%2, %3)")
                                   .arg(modal->windowTitle(), modal->objectName(),
                                        QLatin1String(modal->metaObject()->className()));
                if (auto *dialog = qobject_cast<QDialog *>(modal)) {
                    dialog->reject();
                } else {
                    modal->close();
                }
            }
        });
        timer_.start(limitMs);
    }
    // What stayed open, or empty when every modal window was closed in time.
    [[nodiscard]] QString stayedOpen() const {
        return stayedOpen_.isEmpty()
                   ? QString()
                   : stayedOpen_.join(QStringLiteral(", ")) + QStringLiteral(" stayed open");
    }

private:
    QTimer timer_;
    QStringList stayedOpen_;
};

// The windows of a run, the entry dialog among them as start-up makes it.
struct Run {
    Windows w;
    // Why the last add failed, for the test's message.
    QString problem;

    explicit Run(kartoteka::FileDialogRunner runner = kartoteka::execFileDialog,
                 std::size_t maxLines = kartoteka::Register::kDefaultMaxLines)
        : w(std::move(runner), maxLines) {}

    // Runs "Pridat" and answers the dialog; true once the dialog was answered
    // and has closed.
    bool add(const Student &s, Via via = Via::Button, Answer answer = Answer::Ok) {
        auto answered =
            answerNextModal([&s, answer](QWidget *modal) { answerDialog(modal, s, answer); });
        const ModalWatchdog watchdog;
        runCommand(w, QStringLiteral("Pridat"), via);
        const bool done = QTest::qWaitFor([&] { return answered->done(); }, 5000);
        problem = !watchdog.stayedOpen().isEmpty() ? watchdog.stayedOpen()
                  : !done              ? QStringLiteral("the entry dialog never came up")
                  : Form2->isVisible() ? QStringLiteral("the entry dialog is still shown")
                                       : QString();
        return problem.isEmpty();
    }
};

} // namespace

Q_DECLARE_METATYPE(Answer)

class AddStudentTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;

private slots:
    void initTestCase() {
        // As in the program: before any window, for the whole run.
        kartoteka::keepUserSettingsOffDisk();
        QVERIFY(dir_.isValid());
    }

    void acceptedStudentIsTheLastRow_data() {
        QTest::addColumn<Via>("via");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("surname");
        QTest::addColumn<QString>("age");
        QTest::addColumn<QString>("gender");
        QTest::addColumn<QString>("row");
        const struct {
            const char *name;
            const char *first, *surname, *age, *gender, *row;
        } cases[] = {
            {"Czech letters, gender completed from Ž", "Žofie", "Dvořáková", "19", "Ž",
             "Žofie,Dvořáková,19,žena"},
            {"gender completed from m", "Petr", "Šťastný", "200", "m", "Petr,Šťastný,200,muž"},
            {"youngest age, gender typed in capitals", "Ťoňa", "Úlehlová", "0", "ŽENA",
             "Ťoňa,Úlehlová,0,žena"},
            {"blank names are names", " ", "  ", "7", "muž", " ,  ,7,muž"},
        };
        for (const auto &c : cases) {
            for (const Via via : {Via::Menu, Via::Button}) {
                QTest::addRow("%s, %s", c.name, via == Via::Menu ? "menu" : "tool button")
                    << via << QString::fromUtf8(c.first) << QString::fromUtf8(c.surname)
                    << QString::fromUtf8(c.age) << QString::fromUtf8(c.gender)
                    << QString::fromUtf8(c.row);
            }
        }
    }
    void acceptedStudentIsTheLastRow() {
        QFETCH(Via, via);
        QFETCH(QString, first);
        QFETCH(QString, surname);
        QFETCH(QString, age);
        QFETCH(QString, gender);
        QFETCH(QString, row);
        Run run;
        run.w.fill({"Jan,Novák,20,muž"});
        Form3->hide();

        QVERIFY2(run.add({first, surname, age, gender}, via), qPrintable(run.problem));

        QCOMPARE(run.w.rows(), (QStringList{"Jan,Novák,20,muž", row}));
        QCOMPARE(run.w.form1->studentRegister().line(1),
                 kartoteka::encodeCp1250(row)); // the register holds Windows-1250
        QCOMPARE(run.w.statusCount(), QString("2"));
        QCOMPARE(run.w.windowCount(), QString("2"));
        QVERIFY(Form3->isVisible());
    }

    void cancelledOrClosedChangesNothing_data() {
        QTest::addColumn<Via>("via");
        QTest::addColumn<Answer>("answer");
        QTest::newRow("Cancel, menu") << Via::Menu << Answer::Cancel;
        QTest::newRow("Cancel, tool button") << Via::Button << Answer::Cancel;
        QTest::newRow("close box, menu") << Via::Menu << Answer::CloseBox;
        QTest::newRow("close box, tool button") << Via::Button << Answer::CloseBox;
    }
    void cancelledOrClosedChangesNothing() {
        QFETCH(Via, via);
        QFETCH(Answer, answer);
        Run run;
        run.w.fill({"a,b,1,muž"});
        Form3->hide();

        QVERIFY2(run.add({"Eva", "Malá", "30", "ž"}, via, answer), qPrintable(run.problem));

        QCOMPARE(run.w.rows(), QStringList{"a,b,1,muž"});
        // No count has been written yet in this run, and the add wrote none.
        QCOMPARE(run.w.statusCount(), QString());
        QCOMPARE(run.w.windowCount(), QString());
        // The count window was shown all the same.
        QVERIFY(Form3->isVisible());
    }

    // Refused "Ok" presses do not end the command; the accepted one adds.
    void refusedOkThenAccepted() {
        Run run;
        auto answered = answerNextModal([](QWidget *modal) {
            auto *d = qobject_cast<TForm2 *>(modal);
            QVERIFY(d != nullptr);
            typeText(d->jmeno, "Jiří");
            QTest::mouseClick(d->Button1, Qt::LeftButton);
            QVERIFY(d->isVisible());
            typeText(d->prijmeni, "Peña"); // ñ has no place in Windows-1250
            typeText(d->vek, "44");
            typeText(d->pohlavi, "m");
            QTest::mouseClick(d->Button1, Qt::LeftButton);
            QVERIFY(d->isVisible());
            QTest::keyClick(d->prijmeni, Qt::Key_Backspace);
            QTest::keyClick(d->prijmeni, Qt::Key_Backspace);
            typeText(d->prijmeni, "na");
            QTest::mouseClick(d->Button1, Qt::LeftButton);
        });
        const ModalWatchdog watchdog;
        QTest::mouseClick(run.w.form1->ToolButton5, Qt::LeftButton);
        QVERIFY2(watchdog.stayedOpen().isEmpty(), qPrintable(watchdog.stayedOpen()));
        QTRY_VERIFY(answered->done());
        QCOMPARE(run.w.rows(), QStringList{"Jiří,Pena,44,muž"});
        QCOMPARE(run.w.statusCount(), QString("1"));
    }

    // What the dialog took is saved as Windows-1250 bytes, CR LF after each
    // line, and opens back as the same lines.
    void savedAsWindows1250AndOpenedBack() {
        const QString file = dir_.filePath("studenti.txt");
        const QString again = dir_.filePath("znovu.txt");
        ScriptedDialogs dialogs;
        dialogs.answers = {file, file, again};
        Run run(dialogs.runner());

        QVERIFY2(run.add({"Žofie", "Dvořáková", "19", "ž"}, Via::Menu), qPrintable(run.problem));
        QVERIFY2(run.add({"Petr", "Šťastný", "200", "m"}, Via::Button), qPrintable(run.problem));
        QTest::mouseClick(run.w.form1->ToolButton3, Qt::LeftButton); // Ulozit

        const QByteArray expected = QByteArray::fromHex(
            // Žofie,Dvořáková,19,žena CR LF
            "8e6f6669652c44766ff8e16b6f76e12c31392c9e656e610d0a"
            // Petr,Šťastný,200,muž CR LF ("muž" is 6D 75 9E)
            "506574722c8a9d6173746efd2c3230302c6d759e0d0a");
        QCOMPARE(readFile(file), expected);

        QTest::mouseClick(run.w.form1->ToolButton1, Qt::LeftButton); // Novy
        QCOMPARE(run.w.rows(), QStringList());
        QTest::mouseClick(run.w.form1->ToolButton2, Qt::LeftButton); // Otevrit
        QCOMPARE(run.w.rows(), (QStringList{"Žofie,Dvořáková,19,žena", "Petr,Šťastný,200,muž"}));
        QCOMPARE(run.w.statusCount(), QString("2"));
        QCOMPARE(run.w.windowCount(), QString("2"));

        QTest::mouseClick(run.w.form1->ToolButton3, Qt::LeftButton);
        QCOMPARE(readFile(again), expected);
    }

    void failedAppendShowsTheBoxAndKeepsTheCounts_data() { addVia(); }
    void failedAppendShowsTheBoxAndKeepsTheCounts() {
        QFETCH(Via, via);
        Run run(kartoteka::execFileDialog, 2);
        run.w.fill({"a,b,1,muž", "c,d,2,žena"});
        run.w.form1->RefreshCounts();

        SeenBox box;
        ModalAnswerPtr boxAnswered;
        auto dialogAnswered = answerNextModal([&](QWidget *modal) {
            answerDialog(modal, {"Karel", "Veselý", "50", "m"}, Answer::Ok);
            // The error box comes up once the dialog has closed.
            boxAnswered = answerErrorBox(box);
        });
        const ModalWatchdog watchdog;
        runCommand(run.w, QStringLiteral("Pridat"), via);
        QVERIFY2(watchdog.stayedOpen().isEmpty(), qPrintable(watchdog.stayedOpen()));
        QTRY_VERIFY(dialogAnswered->done());
        QTRY_VERIFY(boxAnswered && boxAnswered->done());

        QCOMPARE(box.text, QString("Unable to insert a line."));
        QCOMPARE(box.icon, QMessageBox::Critical);
        QVERIFY(box.okOnly);
        QCOMPARE(run.w.rows(), (QStringList{"a,b,1,muž", "c,d,2,žena"}));
        QCOMPARE(run.w.statusCount(), QString("2"));
        QCOMPARE(run.w.windowCount(), QString("2"));
        QVERIFY(!Form2->isVisible());
    }
};

QTEST_MAIN(AddStudentTest)
#include "test_addstudent.moc"
