// The error box: the full-stop rule, the application title and the box that
// every failed command ends in.

#include "ErrorBox.h"
#include "FormsTestSupport.h"
#include "RegisterError.h"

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
        bool ranToEnd = false;
        kartoteka::runCommand(&parent, [&] {
            if (kind == 0) {
                throw kartoteka::RegisterError("Unable to insert a line");
            }
            if (kind == 1) {
                throw std::out_of_range("out of range");
            }
            throw 42;
            ranToEnd = true;
        });
        QVERIFY(answered->done());
        QVERIFY(!ranToEnd);
        QCOMPARE(box.text, text);
        QCOMPARE(box.title, QString("test_errorbox"));
        QCOMPARE(box.icon, QMessageBox::Critical);
        QVERIFY(box.okOnly);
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
