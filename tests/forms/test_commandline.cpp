// The command line: --help and --version answer without a display, a wrong
// argument is refused before any window, a missing display is one line and
// status 1 (no abort); and the FILE argument, opened once the event loop
// runs exactly as "Otevrit" opens a file.

#include "CommandLine.h"
#include "FormsTestSupport.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <utility>

using namespace testsupport;

namespace {

struct Outcome {
    QProcess::ExitStatus exitStatus = QProcess::CrashExit;
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs the program with `arguments`; `display` is the DISPLAY it gets (none
// when empty), and no other way to a window system is left open.
Outcome run(const QStringList &arguments, const QString &display) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        env.remove(QLatin1String(variable));
    }
    if (!display.isEmpty()) {
        env.insert(QStringLiteral("DISPLAY"), display);
    }
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(KARTOTEKA_PROGRAM), arguments);
    Outcome o;
    if (!process.waitForFinished(20000)) {
        process.kill();
        process.waitForFinished();
        o.err = QStringLiteral("<did not end>");
        return o;
    }
    o.exitStatus = process.exitStatus();
    o.exitCode = process.exitCode();
    o.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    o.err = QString::fromLocal8Bit(process.readAllStandardError());
    return o;
}

} // namespace

class CommandLineTest : public QObject {
    Q_OBJECT

    kartoteka::UserSettingsSandbox sandbox_;
    QTemporaryDir dir_;

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        writeFile(dir_.filePath(QStringLiteral("tri.txt")), kThreeStudents);
    }

    void programAnswersWithoutWindows_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("display");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("out"); // a pattern, or empty for nothing
        QTest::addColumn<QString>("err"); // a pattern, or empty for nothing
        const QString usage = QStringLiteral(
            "^Usage: \\S*kartoteka \\[options\\] \\[FILE\\]\\n(.|\\n)*-h, --help(.|\\n)*"
            "-v, --version(.|\\n)*FILE ");
        const QString version = QStringLiteral("^kartoteka \\d+\\.\\d+\\.\\d+\\n$");
        const QString noDisplay = QStringLiteral(
            "^kartoteka: a graphical display is needed \\(DISPLAY or WAYLAND_DISPLAY\\); "
            "[^\\n]+\\n$");
        QTest::newRow("--help") << QStringList{"--help"} << "" << 0 << usage << "";
        QTest::newRow("-h") << QStringList{"-h"} << "" << 0 << usage << "";
        QTest::newRow("--version") << QStringList{"--version"} << "" << 0 << version << "";
        QTest::newRow("-v") << QStringList{"-v"} << "" << 0 << version << "";
        QTest::newRow("--help before a file") << QStringList{"--help", "tri.txt"} << "" << 0
                                              << usage << "";
        QTest::newRow("unknown option")
            << QStringList{"--bogus"} << "" << 2 << ""
            << "^kartoteka: Unknown option 'bogus'\\.\\nTry 'kartoteka --help'\\.\\n$";
        QTest::newRow("unknown short option")
            << QStringList{"-x", "tri.txt"} << "" << 2 << "" << "Unknown option 'x'";
        QTest::newRow("two files") << QStringList{"a.txt", "b.txt"} << "" << 2 << ""
                                   << "^kartoteka: one FILE at most, 2 given\\n";
        QTest::newRow("no display") << QStringList{} << "" << 1 << "" << noDisplay;
        QTest::newRow("no display, with a file") << QStringList{"tri.txt"} << "" << 1 << ""
                                                 << noDisplay;
        // A display named but not there: Qt cannot connect.
        QTest::newRow("display that does not answer")
            << QStringList{} << ":64999" << 1 << ""
            << "^kartoteka: a graphical display is needed \\(DISPLAY or WAYLAND_DISPLAY\\); "
               "cannot open it \\(DISPLAY=:64999\\)\\n$";
    }

    void programAnswersWithoutWindows() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, display);
        QFETCH(int, exitCode);
        QFETCH(QString, out);
        QFETCH(QString, err);
        const Outcome o = run(arguments, display);
        // An abort (Qt's reaction to a missing display) is a crash here.
        QCOMPARE(o.exitStatus, QProcess::NormalExit);
        QCOMPARE(o.exitCode, exitCode);
        const auto matches = [](const QString &text, const QString &pattern) {
            return pattern.isEmpty() ? text.isEmpty()
                                     : QRegularExpression(pattern).match(text).hasMatch();
        };
        QVERIFY2(matches(o.out, out), qPrintable("standard output: " + o.out));
        QVERIFY2(matches(o.err, err), qPrintable("standard error: " + o.err));
    }

    // The file named at start is opened from the event loop, after the
    // windows are up, and then the dialogs behave as after "Otevrit".
    void fileIsOpenedOnceTheLoopRuns_data() {
        QTest::addColumn<bool>("relative");
        QTest::newRow("absolute name") << false;
        QTest::newRow("name relative to the working folder") << true;
    }

    void fileIsOpenedOnceTheLoopRuns() {
        QFETCH(bool, relative);
        const QString cwd = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir_.path()));
        ScriptedDialogs dialogs;
        Windows w(dialogs.runner());
        w.program.openWhenRunning(relative ? QStringLiteral("tri.txt")
                                            : dir_.filePath(QStringLiteral("tri.txt")));
        // Not before the loop runs.
        QCOMPARE(w.rows(), QStringList{});
        QTRY_COMPARE(w.statusCount(), QStringLiteral("3"));
        QVERIFY(QDir::setCurrent(cwd));
        QCOMPARE(w.windowCount(), QStringLiteral("3"));
        QCOMPARE(w.rows(), (QStringList{"Jan,Novák,20,muž", "Eva,Malá,19,žena",
                                        "Petr,Král,21,muž"}));

        // The open dialog starts with that file, the save dialog with no
        // name but in its folder (both cancelled here).
        w.form1->Otevrit1Click();
        w.form1->Ulozit1Click();
        QCOMPARE(dialogs.startNames(), (QStringList{QStringLiteral("tri.txt"), QString()}));
        QCOMPARE(w.form1->OpenDialog1->directory().absolutePath(), dir_.path());
        QCOMPARE(w.form1->SaveDialog1->directory().absolutePath(), dir_.path());
        QCOMPARE(w.rows().size(), 3);
    }

    void missingFileIsReportedAsOtevritReportsIt() {
        ScriptedDialogs dialogs;
        Windows w(dialogs.runner());
        const QString missing = dir_.filePath(QStringLiteral("chybi.txt"));
        SeenBox box;
        ModalAnswerPtr answer = answerErrorBox(box);
        w.program.openWhenRunning(missing);
        QTRY_VERIFY(answer->done());
        QCOMPARE(box.text, "Cannot open file \"" + missing + "\". No such file or directory.");
        QVERIFY(box.okOnly);
        // As after a failed "Otevrit": nothing loaded, displays untouched,
        // and the open dialog offers the name again.
        QCOMPARE(w.statusCount(), QString());
        QCOMPARE(w.windowCount(), QString());
        w.form1->Otevrit1Click();
        QCOMPARE(dialogs.startNames(), QStringList{QStringLiteral("chybi.txt")});
    }
};

QTEST_MAIN(CommandLineTest)
#include "test_commandline.moc"
