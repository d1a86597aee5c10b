// The error box: the full-stop rule, the application title and the box that
// every failed command ends in.

#include "ErrorBox.h"
#include "FormsTestSupport.h"
#include "RegisterError.h"

#include <QAbstractButton>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QtTest>

#include <new>
#include <stdexcept>

using namespace testsupport;

class ErrorBoxTest : public QObject {
    Q_OBJECT

private slots:
    void fullStopRule_data() {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QByteArray>("shown");
        QTest::newRow("letter") << QByteArray("Stream write error")
                                << QByteArray("Stream write error.");
        QTest::newRow("open failure")
            << QByteArray("Cannot open file \"/tmp/a.txt\". No such file or directory")
            << QByteArray("Cannot open file \"/tmp/a.txt\". No such file or directory.");
        QTest::newRow("digit") << QByteArray("Error 5") << QByteArray("Error 5.");
        QTest::newRow("slash, just after '.'") << QByteArray("in /") << QByteArray("in /.");
        QTest::newRow("non-ASCII last byte")
            << QByteArray("mu\xC5\xBE") << QByteArray("mu\xC5\xBE.");
        QTest::newRow("full stop") << QByteArray("Done.") << QByteArray("Done.");
        QTest::newRow("hyphen, just before '.'") << QByteArray("a -") << QByteArray("a -");
        QTest::newRow("blank") << QByteArray("trailing ") << QByteArray("trailing ");
        QTest::newRow("quote") << QByteArray("file \"x\"") << QByteArray("file \"x\"");
        QTest::newRow("closing parenthesis") << QByteArray("(x)") << QByteArray("(x)");
        QTest::newRow("comma") << QByteArray("a,") << QByteArray("a,");
        QTest::newRow("empty") << QByteArray() << QByteArray();
    }
    void fullStopRule() {
        QFETCH(QByteArray, message);
        QFETCH(QByteArray, shown);
        QCOMPARE(QByteArray::fromStdString(kartoteka::errorBoxText(message.toStdString())), shown);
    }

    void applicationTitle_data() {
        QTest::addColumn<QString>("executable");
        QTest::addColumn<QString>("title");
        // The first letter is kept as it is; only those after it are lowered.
        struct Case {
            const char *name;
            const char *executable;
            const char *title;
        };
        const Case cases[] = {
            {"plain", "kartoteka", "kartoteka"},
            {"upper case with extension", "KARTOTEKA.EXE", "Kartoteka"},
            {"up to the first full stop", "my.tool.bin", "my"},
            {"mixed case, digits and dash", "kArToTeKa-2", "kartoteka-2"},
            {"Czech letters", "ČÍSLA.exe", "Čísla"},
            {"starts with a full stop", ".hidden", ""},
        };
        for (const Case &c : cases) {
            QTest::newRow(c.name) << QString::fromUtf8(c.executable) << QString::fromUtf8(c.title);
        }
    }
    void applicationTitle() {
        QFETCH(QString, executable);
        QFETCH(QString, title);
        QCOMPARE(kartoteka::applicationTitleFor(executable), title);
    }

    // Every kind of failure a command can end in reaches the box, and the
    // loop goes on after it.
    void commandFailureShowsTheBox_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("text");
        QTest::newRow("register failure") << 0 << "Unable to insert a line.";
        QTest::newRow("other standard failure") << 1 << "out of range.";
        QTest::newRow("anything else") << 2 << "Unknown failure.";
    }
    void commandFailureShowsTheBox() {
        QFETCH(int, kind);
        QFETCH(QString, text);
        QWidget parent;
        parent.show();
        SeenBox box;
        auto answered = answerErrorBox(box);
        // The failure comes from a call, as in a real command, so what
        // follows it in the command could run if the failure did not end it.
        const auto fail = [kind] {
            if (kind == 0) {
                throw kartoteka::RegisterError("Unable to insert a line");
            }
            if (kind == 1) {
                throw std::out_of_range("out of range");
            }
            throw 42;
        };
        QStringList steps;
        kartoteka::runCommand(&parent, [&] {
            steps << "before";
            fail();
            steps << "after";
        });
        QVERIFY(answered->done());
        // Run once, up to the failure and no further.
        QCOMPARE(steps, QStringList{"before"});
        QCOMPARE(box.text, text);
        QCOMPARE(box.title, QString("test_errorbox"));
        QCOMPARE(box.icon, QMessageBox::Critical);
        QVERIFY(box.okOnly);
    }

    // However long the message, the box and its OK button stay on the
    // screen and the box holds the whole text; a short one is the plain box.
    void longMessageStaysOnTheScreen_data() {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<bool>("scrolls");
        QByteArray path = "/tmp";
        while (path.size() < 4000) {
            path += "/slozka-" + QByteArray::number(path.size());
        }
        path = path.left(4000) + "/studenti.txt";
        QTest::newRow("short") << QByteArray("Stream write error") << false;
        QTest::newRow("a path of 4,018 characters")
            << QByteArray("Cannot open file \"" + path + "\". No such file or directory") << true;
        QTest::newRow("120 kB without a blank") << QByteArray(120 * 1000, 'x') << true;
        QTest::newRow("120 kB of words") << QByteArray("slovo ").repeated(20 * 1000) << true;
    }
    void longMessageStaysOnTheScreen() {
        QFETCH(QByteArray, message);
        QFETCH(bool, scrolls);
        QWidget parent;
        parent.show();
        QString failure;
        QString shownText;
        bool scrolled = false;
        auto answered = answerNextModal([&](QWidget *modal) {
            auto *box = qobject_cast<QMessageBox *>(modal);
            if (box == nullptr) {
                failure = QStringLiteral("not a message box");
                modal->close();
                return;
            }
            // As the user sees it, once it has settled.
            QTest::qWait(100);
            const QRect screen = box->screen()->availableGeometry();
            QAbstractButton *ok = box->button(QMessageBox::Ok);
            const QRect okRect(ok->mapToGlobal(QPoint(0, 0)), ok->size());
            if (!screen.contains(box->frameGeometry())) {
                failure = QStringLiteral("box at %1,%2 %3 x %4")
                              .arg(box->frameGeometry().x())
                              .arg(box->frameGeometry().y())
                              .arg(box->frameGeometry().width())
                              .arg(box->frameGeometry().height());
            } else if (!ok->isVisible() || !screen.contains(okRect) ||
                       !box->geometry().contains(okRect)) {
                failure = QStringLiteral("OK button off the screen");
            }
            shownText = box->text();
            // Past the screen, the text is read in a scrolling area of its own.
            if (auto *area = box->findChild<QPlainTextEdit *>()) {
                scrolled = area->isVisible() && area->verticalScrollBar()->maximum() > 0 &&
                           area->toPlainText() == shownText;
                // And it is a box to read the text in, not a sliver of it.
                if (!box->rect().contains(area->geometry()) || area->width() < box->width() / 2 ||
                    area->height() < screen.height() / 3) {
                    failure = QStringLiteral("text area of %1 x %2 in a box of %3 x %4")
                                  .arg(area->width())
                                  .arg(area->height())
                                  .arg(box->width())
                                  .arg(box->height());
                }
            }
            QTest::mouseClick(ok, Qt::LeftButton);
        });
        kartoteka::showErrorBox(&parent, message.toStdString());
        QVERIFY(answered->done());
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QCOMPARE(shownText, QString::fromLocal8Bit(kartoteka::errorBoxText(message.toStdString())));
        QCOMPARE(scrolled, scrolls);
    }

    void commandWithoutFailureShowsNothing() {
        auto answered = answerNextModal([](QWidget *modal) { modal->close(); });
        int runs = 0;
        kartoteka::runCommand(nullptr, [&] { ++runs; });
        QCOMPARE(runs, 1);
        // A box would have been modal: the command would have come back only
        // once it had been answered.
        QVERIFY(!answered->done());
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
    }
};

QTEST_MAIN(ErrorBoxTest)
#include "test_errorbox.moc"
