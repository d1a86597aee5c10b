// However the program ends, nothing of the run outlives it in the temporary
// folder: the program started as a user starts it (offscreen here), given a
// file to open so the test knows when start-up is over, then killed.

#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

QStringList entries(const QString &root) {
    QStringList out;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        out << it.next();
    }
    return out;
}

// Waits until some process has opened and closed `file` again; false after
// `limitMs`. The program reads the file it was given once its event loop
// runs, after every window has been made.
bool waitForRead(int inotifyFd, int limitMs) {
    pollfd pfd{inotifyFd, POLLIN, 0};
    if (poll(&pfd, 1, limitMs) != 1) {
        return false;
    }
    alignas(inotify_event) char buffer[4096];
    return read(inotifyFd, buffer, sizeof buffer) > 0;
}

} // namespace

class TmpDirTest : public QObject {
    Q_OBJECT

private slots:
    void nothingIsLeftAfterAKill_data() {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGHUP") << int(SIGHUP);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGKILL") << int(SIGKILL);
    }

    void nothingIsLeftAfterAKill() {
        QFETCH(int, signal);
        QTemporaryDir work;
        QVERIFY(work.isValid());
        const QString tmp = work.filePath(QStringLiteral("tmp"));
        const QString home = work.filePath(QStringLiteral("home"));
        const QString runtime = work.filePath(QStringLiteral("run"));
        const QString file = work.filePath(QStringLiteral("studenti.txt"));
        for (const QString &dir : {tmp, home, runtime}) {
            QVERIFY(QDir().mkpath(dir));
        }
        QVERIFY(
            QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("Jan,Nov\xe1k,20,mu\x9e\r\n");
        }

        const int inotifyFd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        QVERIFY(inotifyFd >= 0);
        const auto closeInotify = qScopeGuard([inotifyFd] { close(inotifyFd); });
        QVERIFY(inotify_add_watch(inotifyFd, QFile::encodeName(file).constData(),
                                  IN_CLOSE_NOWRITE) >= 0);

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("TMPDIR"), tmp);
        env.insert(QStringLiteral("HOME"), home);
        env.remove(QStringLiteral("XDG_CONFIG_HOME"));
        env.remove(QStringLiteral("XDG_CACHE_HOME"));
        // As a desktop session sets it. Without it Qt itself makes (and keeps)
        // the shared folder runtime-USER in the temporary folder while it
        // chooses its platform, for this program as for any other.
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        QProcess program;
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(KARTOTEKA_PROGRAM), {file});
        QVERIFY2(program.waitForStarted(), qPrintable(program.errorString()));
        const bool ready = waitForRead(inotifyFd, 20000);
        if (!ready || program.state() != QProcess::Running) {
            program.kill();
            program.waitForFinished();
            QFAIL(qPrintable("the program did not come up: " +
                             QString::fromLocal8Bit(program.readAllStandardError())));
        }

        QCOMPARE(::kill(static_cast<pid_t>(program.processId()), signal), 0);
        QVERIFY(program.waitForFinished(10000));
        QCOMPARE(program.exitStatus(), QProcess::CrashExit);
        QCOMPARE(entries(tmp), QStringList{});
    }
};

QTEST_GUILESS_MAIN(TmpDirTest)
#include "test_tmpdir.moc"
