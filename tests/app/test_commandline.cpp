// The command line: --help and --version answer without a display, a wrong
// argument is refused before any window, a display or platform that cannot
// start is one line and status 1 (no abort), Wayland given up for X is one
// line too; the program opens the very file its argument names, bytes as
// given; and that file is opened once the event loop runs exactly as
// "Otevrit" opens a file.

#include "CommandLine.h"
#include "FormsTestSupport.h"

#include <QDeadlineTimer>
#include <QLibraryInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <set>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace testsupport;

namespace {

struct Outcome {
    QProcess::ExitStatus exitStatus = QProcess::CrashExit;
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs the program with `arguments`; `settings` ("NAME=value") are the only
// ways to a window system it gets.
Outcome run(const QStringList &arguments, const QStringList &settings,
            const QString &program = QStringLiteral(KARTOTEKA_PROGRAM)) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "QT_PLUGIN_PATH",
                                 "QT_QPA_PLATFORM_PLUGIN_PATH"}) {
        env.remove(QLatin1String(variable));
    }
    for (const QString &setting : settings) {
        env.insert(setting.section(QLatin1Char('='), 0, 0), setting.section(QLatin1Char('='), 1));
    }
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, arguments);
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

// The program installed as on a system without Qt's Wayland plugin: a copy
// of it in `folder`, whose qt.conf points Qt at a copy of its plug-in folder
// holding everything but what the Wayland package brings. Returns the copy.
QString installWithoutWaylandPlugin(const QString &folder) {
    const QDir qtPlugins(QLibraryInfo::path(QLibraryInfo::PluginsPath));
    const QDir plugins(folder + QStringLiteral("/plugins"));
    const auto isWayland = [](const QString &name) {
        return name.contains(QLatin1String("wayland"));
    };
    if (!QDir().mkpath(plugins.filePath(QStringLiteral("platforms")))) {
        return {};
    }
    const QStringList kinds = qtPlugins.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &kind : kinds) {
        if (kind == QLatin1String("platforms")) {
            const QDir platforms(qtPlugins.filePath(kind));
            const QStringList files = platforms.entryList(QDir::Files);
            for (const QString &file : files) {
                if (!isWayland(file) &&
                    !QFile::link(platforms.filePath(file), plugins.filePath(kind + '/' + file))) {
                    return {};
                }
            }
        } else if (!isWayland(kind) &&
                   !QFile::link(qtPlugins.filePath(kind), plugins.filePath(kind))) {
            return {};
        }
    }
    // Qt reads qt.conf from the folder the executable lies in.
    const QString program = folder + QStringLiteral("/kartoteka");
    QFile conf(folder + QStringLiteral("/qt.conf"));
    if (!QFile::copy(QStringLiteral(KARTOTEKA_PROGRAM), program) ||
        !conf.open(QIODevice::WriteOnly) ||
        conf.write("[Paths]\nPlugins=" + QFile::encodeName(plugins.path()) + '\n') < 0) {
        return {};
    }
    return program;
}

// Starts the program with `settings` as run() does and, once it has said a
// line on standard error, leaves it running for a second to see that it
// goes on; then ends it. Its standard error, with "<ended>" after it if the
// program ended by itself.
QString lineOfARunningProgram(const QStringList &settings, const QString &program) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "QT_PLUGIN_PATH",
                                 "QT_QPA_PLATFORM_PLUGIN_PATH"}) {
        env.remove(QLatin1String(variable));
    }
    for (const QString &setting : settings) {
        env.insert(setting.section(QLatin1Char('='), 0, 0), setting.section(QLatin1Char('='), 1));
    }
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, QStringList{});
    QByteArray err;
    QDeadlineTimer deadline(20000);
    while (!err.contains('\n') && !deadline.hasExpired() &&
           process.state() != QProcess::NotRunning) {
        process.waitForReadyRead(100);
        err += process.readAllStandardError();
    }
    const bool ended = process.waitForFinished(1000);
    if (!ended) {
        process.terminate();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished();
        }
    }
    err += process.readAllStandardError();
    return QString::fromLocal8Bit(err) + (ended ? QStringLiteral("<ended>") : QString());
}

using ByteList = QList<QByteArray>;

// Starts the program offscreen in `folder` with `arguments` passed as bytes
// (QProcess would pass them through the locale's encoding), watches which
// entries of `watched` folders are opened until `expected` is, and ends it.
// Returns every entry opened, as "folder/entry" relative to `folder`.
std::set<QByteArray> entriesOpened(const QByteArray &folder, const ByteList &arguments,
                                   const ByteList &watched, const QByteArray &expected) {
    std::set<QByteArray> opened;
    const int inotifyFd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (inotifyFd < 0) {
        return opened;
    }
    QHash<int, QByteArray> watches;
    for (const QByteArray &w : watched) {
        watches.insert(inotify_add_watch(inotifyFd, (folder + '/' + w).constData(), IN_OPEN), w);
    }
    std::vector<QByteArray> args{QByteArrayLiteral(KARTOTEKA_PROGRAM)};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char *> argv;
    for (QByteArray &a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::chdir(folder.constData()) != 0) {
            ::_exit(127);
        }
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (child > 0 && opened.count(expected) == 0 &&
           std::chrono::steady_clock::now() < deadline) {
        pollfd pfd{inotifyFd, POLLIN, 0};
        if (::poll(&pfd, 1, 100) != 1) {
            continue;
        }
        alignas(inotify_event) char buffer[4096];
        const ssize_t got = ::read(inotifyFd, buffer, sizeof buffer);
        for (ssize_t at = 0; at < got;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            if (event->len > 0) {
                opened.insert(watches.value(event->wd) + '/' + QByteArray(event->name));
            }
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    if (child > 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
    ::close(inotifyFd);
    return opened;
}

// Writes `bytes` to a file whose name is given as bytes.
void writeFileBytes(const QByteArray &name, const QByteArray &bytes) {
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    QVERIFY(fd >= 0);
    QCOMPARE(::write(fd, bytes.constData(), static_cast<std::size_t>(bytes.size())),
             static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

} // namespace

class CommandLineTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    // A compositor's socket, listening: the Wayland display is there.
    QString compositor_;
    int compositorFd_ = -1;
    QString withoutWayland_; // the program installed without Qt's Wayland plugin
    QProcess xServer_;       // a real X server, once a test needs one
    QString xDisplay_;

    // Starts Xvfb on a display it picks itself (it names it on its standard
    // output); the display, or empty when it cannot be had.
    QString xDisplay() {
        if (xDisplay_.isEmpty() && xServer_.state() == QProcess::NotRunning) {
            xServer_.start(QStringLiteral("Xvfb"),
                           {QStringLiteral("-displayfd"), QStringLiteral("1"),
                            QStringLiteral("-nolisten"), QStringLiteral("tcp")});
            QByteArray out;
            QDeadlineTimer deadline(20000);
            while (!out.contains('\n') && !deadline.hasExpired() &&
                   xServer_.state() != QProcess::NotRunning) {
                xServer_.waitForReadyRead(100);
                out += xServer_.readAllStandardOutput();
            }
            if (out.contains('\n')) {
                xDisplay_ = QLatin1Char(':') + QString::fromLatin1(out.trimmed());
            }
        }
        return xDisplay_;
    }

    [[nodiscard]] QByteArray folder() const { return QFile::encodeName(dir_.path()); }

private slots:
    void cleanupTestCase() {
        if (xServer_.state() != QProcess::NotRunning) {
            xServer_.terminate();
            xServer_.waitForFinished(5000);
        }
        ::close(compositorFd_);
        // Qt cannot name it to remove it with the folder.
        QCOMPARE(::unlink(folder() + "/stud\xe9nti.txt"), 0);
    }

    void initTestCase() {
        // As in the program: before any window, for the whole run.
        kartoteka::keepUserSettingsOffDisk();
        QVERIFY(dir_.isValid());
        compositor_ = dir_.filePath(QStringLiteral("wayland-test"));
        compositorFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(compositor_);
        QVERIFY(path.size() < qsizetype(sizeof address.sun_path));
        std::copy(path.begin(), path.end(), address.sun_path);
        QVERIFY(compositorFd_ >= 0 &&
                ::bind(compositorFd_, reinterpret_cast<const sockaddr *>(&address),
                       sizeof address) == 0 &&
                ::listen(compositorFd_, 1) == 0);
        writeFile(dir_.filePath(QStringLiteral("tri.txt")), kThreeStudents);
        // A name that is not valid UTF-8 (Windows-1250 "studénti.txt"), one
        // that starts with a dash and one that reads as a Qt option.
        writeFileBytes(folder() + "/stud\xe9nti.txt", kThreeStudents);
        writeFileBytes(folder() + "/-dash.txt", kThreeStudents);
        writeFileBytes(folder() + "/-stylesheet=style.qss", kThreeStudents);
        writeFileBytes(folder() + "/style.qss", "QWidget { }");
        // L/../data.txt is a/data.txt to the system (L -> a/b), and
        // ./data.txt to text that cleans "..".
        QVERIFY(QDir(dir_.path()).mkpath(QStringLiteral("a/b")));
        QVERIFY(QFile::link(QStringLiteral("a/b"), dir_.filePath(QStringLiteral("L"))));
        writeFile(dir_.filePath(QStringLiteral("a/data.txt")),
                  QByteArrayLiteral("Ana,Mal\xe1,22,\x9e"
                                    "ena\r\n"));
        writeFile(dir_.filePath(QStringLiteral("data.txt")), kThreeStudents);
    }

    void programAnswersWithoutWindows_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("settings"); // the window system's variables
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("out"); // a pattern, or empty for nothing
        QTest::addColumn<QString>("err"); // a pattern, or empty for nothing
        const QString usage = QStringLiteral(
            "^Usage: \\S*kartoteka \\[options\\] \\[--\\] \\[FILE\\]\\n(.|\\n)*"
            "'--' ends the options: 'kartoteka -- -dash\\.txt' opens the file -dash\\.txt"
            "(.|\\n)*-h, --help(.|\\n)*-v, --version(.|\\n)*FILE ");
        const QString version = QStringLiteral("^kartoteka \\d+\\.\\d+\\.\\d+\\n$");
        const auto unknown = [](const QString &word) {
            const QString w = QRegularExpression::escape(word);
            return QStringLiteral("^kartoteka: Unknown option '%1'\\.\\n'--' ends the options: "
                                  "'kartoteka -- %1' opens a file of that name\\.\\n"
                                  "Try 'kartoteka --help'\\.\\n$")
                .arg(w);
        };
        const QString noDisplay = QStringLiteral(
            "^kartoteka: a graphical display is needed; neither DISPLAY nor WAYLAND_DISPLAY is "
            "set\\n$");
        const QString noCompositor =
            QDir::temp().filePath(QStringLiteral("kartoteka-no-such-wayland"));
        QTest::newRow("--help") << QStringList{"--help"} << QStringList{} << 0 << usage << "";
        QTest::newRow("-h") << QStringList{"-h"} << QStringList{} << 0 << usage << "";
        QTest::newRow("-help, one word")
            << QStringList{"-help"} << QStringList{} << 0 << usage << "";
        QTest::newRow("--version")
            << QStringList{"--version"} << QStringList{} << 0 << version << "";
        QTest::newRow("-v") << QStringList{"-v"} << QStringList{} << 0 << version << "";
        QTest::newRow("--help before a file")
            << QStringList{"--help", "tri.txt"} << QStringList{} << 0 << usage << "";
        QTest::newRow("unknown option") << QStringList{"--bogus"} << QStringList{} << 2 << ""
                                        << unknown(QStringLiteral("--bogus"));
        QTest::newRow("unknown short option") << QStringList{"-x", "tri.txt"} << QStringList{} << 2
                                              << "" << unknown(QStringLiteral("-x"));
        QTest::newRow("name starting with a dash, before --")
            << QStringList{"-dash.txt"} << QStringList{} << 2 << ""
            << unknown(QStringLiteral("-dash.txt"));
        QTest::newRow("unknown option with a value")
            << QStringList{"--bogus=1"} << QStringList{} << 2 << ""
            << unknown(QStringLiteral("--bogus=1"));
        QTest::newRow("two files") << QStringList{"a.txt", "b.txt"} << QStringList{} << 2 << ""
                                   << "^kartoteka: one FILE at most, 2 given\\nTry 'kartoteka "
                                      "--help'\\.\\n$";
        QTest::newRow("two files after --")
            << QStringList{"--", "-a", "-b"} << QStringList{} << 2 << ""
            << "^kartoteka: one FILE at most, 2 given\\n";
        QTest::newRow("no display") << QStringList{} << QStringList{} << 1 << "" << noDisplay;
        QTest::newRow("no display, with a file")
            << QStringList{"tri.txt"} << QStringList{} << 1 << "" << noDisplay;
        QTest::newRow("no display, empty name")
            << QStringList{""} << QStringList{} << 1 << "" << noDisplay;
        // A display named but not there: Qt cannot connect.
        QTest::newRow("display that does not answer")
            << QStringList{} << QStringList{"DISPLAY=:64999"} << 1 << ""
            << "^kartoteka: a graphical display is needed; cannot open it \\(DISPLAY=:64999\\)\\n$";
        // Wayland chosen, and no compositor behind the socket.
        QTest::newRow("Wayland without a compositor")
            << QStringList{}
            << QStringList{"QT_QPA_PLATFORM=wayland", "WAYLAND_DISPLAY=" + noCompositor} << 1 << ""
            << QStringLiteral("^kartoteka: a graphical display is needed; cannot open it "
                              "\\(WAYLAND_DISPLAY=%1, QT_QPA_PLATFORM=wayland\\)\\n$")
                   .arg(QRegularExpression::escape(noCompositor));
        QTest::newRow("platform that is not installed")
            << QStringList{"tri.txt"} << QStringList{"QT_QPA_PLATFORM=bogus"} << 1 << ""
            << "^kartoteka: the window system cannot be started \\(QT_QPA_PLATFORM=bogus\\): "
               "[^\\n]*\"bogus\"[^\\n]*\\n$";
    }

    void programAnswersWithoutWindows() {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, settings);
        QFETCH(int, exitCode);
        QFETCH(QString, out);
        QFETCH(QString, err);
        const Outcome o = run(arguments, settings);
        // An abort (Qt's reaction to a platform it cannot start) is a crash here.
        QCOMPARE(o.exitStatus, QProcess::NormalExit);
        QCOMPARE(o.exitCode, exitCode);
        const auto matches = [](const QString &text, const QString &pattern) {
            return pattern.isEmpty() ? text.isEmpty()
                                     : QRegularExpression(pattern).match(text).hasMatch();
        };
        QVERIFY2(matches(o.out, out), qPrintable("standard output: " + o.out));
        QVERIFY2(matches(o.err, err), qPrintable("standard error: " + o.err));
    }

    // A Wayland display is there but Qt's Wayland plugin is not installed:
    // the message names the missing plugin and its package, not a display.
    void waylandWithoutItsPlugin_data() {
        QTest::addColumn<QStringList>("settings");
        QTest::addColumn<QString>("err");
        const QString &socket = compositor_;
        const QString noPlugin = QStringLiteral(
            "^kartoteka: the Qt Wayland plugin is not installed \\(Debian package qt6-wayland\\); "
            "it is needed to use the Wayland display \\(%1\\)\\n$");
        QTest::newRow("only WAYLAND_DISPLAY")
            << QStringList{"WAYLAND_DISPLAY=" + socket}
            << noPlugin.arg(QRegularExpression::escape("WAYLAND_DISPLAY=" + socket));
        QTest::newRow("Wayland asked for")
            << QStringList{"QT_QPA_PLATFORM=wayland", "WAYLAND_DISPLAY=" + socket}
            << noPlugin.arg(QRegularExpression::escape("WAYLAND_DISPLAY=" + socket +
                                                       ", QT_QPA_PLATFORM=wayland"));
        // Without Wayland in play the display is what is missing.
        QTest::newRow("only an X display that does not answer")
            << QStringList{"DISPLAY=:64999"}
            << "^kartoteka: a graphical display is needed; cannot open it \\(DISPLAY=:64999\\)\\n$";
    }

    void waylandWithoutItsPlugin() {
        QFETCH(QStringList, settings);
        QFETCH(QString, err);
        if (withoutWayland_.isEmpty()) {
            withoutWayland_ =
                installWithoutWaylandPlugin(dir_.filePath(QStringLiteral("no-wayland")));
        }
        QVERIFY2(!withoutWayland_.isEmpty(), "cannot install a copy without the Wayland plugin");
        const Outcome o = run({}, settings, withoutWayland_);
        QCOMPARE(o.exitStatus, QProcess::NormalExit);
        QCOMPARE(o.exitCode, 1);
        QVERIFY2(QRegularExpression(err).match(o.err).hasMatch(),
                 qPrintable("standard error: " + o.err));
    }

    // Wayland tried first and given up, with DISPLAY naming an X display
    // too: Qt runs the program on X, and one line of the program's own
    // says why it is not on Wayland, in place of Qt's.
    void waylandGivesWayToX_data() {
        QTest::addColumn<bool>("withPlugin");
        QTest::addColumn<QString>("waylandDisplay");
        QTest::addColumn<QString>("why");
        QTest::newRow("no compositor")
            << true << QDir::temp().filePath(QStringLiteral("kartoteka-no-such-wayland"))
            << QStringLiteral("cannot open the Wayland display");
        QTest::newRow("no Wayland plugin")
            << false << compositor_
            << QStringLiteral("the Qt Wayland plugin is not installed (Debian package "
                              "qt6-wayland)");
    }

    void waylandGivesWayToX() {
        QFETCH(bool, withPlugin);
        QFETCH(QString, waylandDisplay);
        QFETCH(QString, why);
        const QString display = xDisplay();
        QVERIFY2(!display.isEmpty(), "cannot start Xvfb (scripts/install-deps.sh installs it)");
        if (!withPlugin && withoutWayland_.isEmpty()) {
            withoutWayland_ =
                installWithoutWaylandPlugin(dir_.filePath(QStringLiteral("no-wayland")));
            QVERIFY2(!withoutWayland_.isEmpty(),
                     "cannot install a copy without the Wayland plugin");
        }
        const QString err =
            lineOfARunningProgram({"DISPLAY=" + display, "WAYLAND_DISPLAY=" + waylandDisplay},
                                  withPlugin ? QStringLiteral(KARTOTEKA_PROGRAM) : withoutWayland_);
        QCOMPARE(err, QStringLiteral("kartoteka: %1; running on the X display instead "
                                     "(DISPLAY=%2, WAYLAND_DISPLAY=%3)\n")
                          .arg(why, display, waylandDisplay));
    }

    // The real program opens the entry its argument names, as the system
    // resolves it, and no other: watched as the system sees the opens.
    void programOpensTheFileItsArgumentNames_data() {
        QTest::addColumn<ByteList>("arguments");
        QTest::addColumn<QByteArray>("expected"); // folder/entry
        QTest::addColumn<QByteArray>("other");    // an entry that must not be opened
        QTest::newRow("name that is not UTF-8")
            << ByteList{"stud\xe9nti.txt"} << QByteArray("./stud\xe9nti.txt")
            << QByteArray("./stud\xef\xbf\xbdnti.txt");
        QTest::newRow("'..' after a symbolic link")
            << ByteList{"L/../data.txt"} << QByteArray("a/data.txt") << QByteArray("./data.txt");
        QTest::newRow("name starting with a dash, after --")
            << ByteList{"--", "-dash.txt"} << QByteArray("./-dash.txt") << QByteArray();
        // Were the name handed to Qt, it would load style.qss as the
        // application's style sheet (and -reverse would mirror the window).
        QTest::newRow("name that is a Qt option")
            << ByteList{"--", "-stylesheet=style.qss"} << QByteArray("./-stylesheet=style.qss")
            << QByteArray("./style.qss");
    }

    void programOpensTheFileItsArgumentNames() {
        QFETCH(ByteList, arguments);
        QFETCH(QByteArray, expected);
        QFETCH(QByteArray, other);
        const std::set<QByteArray> opened =
            entriesOpened(folder(), arguments, ByteList{".", "a"}, expected);
        QByteArray seen;
        for (const QByteArray &e : opened) {
            seen += e + ' ';
        }
        QVERIFY2(opened.count(expected) == 1, seen.constData());
        QVERIFY2(other.isEmpty() || opened.count(other) == 0, seen.constData());
    }

    // The file named at start is opened from the event loop, after the
    // windows are up, exactly as "Otevrit" opens it: same error box, both
    // counts; the open dialog then starts with that name, and the save
    // dialog, without a name of its own, in that folder.
    void fileIsOpenedOnceTheLoopRuns_data() {
        QTest::addColumn<ByteList>("arguments");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QString>("box");       // the error box's text, or empty for none
        QTest::addColumn<QString>("startName"); // of the open dialog, null: not checked
        QTest::addColumn<QString>("folder");    // of the save dialog, relative to the test's
        const QStringList three{"Jan,Novák,20,muž", "Eva,Malá,19,žena", "Petr,Král,21,muž"};
        const QByteArray absolute = folder() + "/tri.txt";
        const QString dir = dir_.path();
        QTest::newRow("absolute name") << ByteList{absolute} << three << ""
                                       << "tri.txt"
                                       << ".";
        QTest::newRow("name relative to the working folder") << ByteList{"tri.txt"} << three << ""
                                                             << "tri.txt"
                                                             << ".";
        QTest::newRow("name that is not UTF-8")
            << ByteList{"stud\xe9nti.txt"} << three << "" << QString() << ".";
        QTest::newRow("name starting with a dash, after --")
            << ByteList{"--", "-dash.txt"} << three << ""
            << "-dash.txt"
            << ".";
        QTest::newRow("'..' after a symbolic link")
            << ByteList{"L/../data.txt"} << QStringList{"Ana,Malá,22,žena"} << ""
            << "data.txt"
            << "a";
        QTest::newRow("missing file")
            << ByteList{"chybi.txt"} << QStringList{}
            << "Cannot open file \"" + dir + "/chybi.txt\". No such file or directory."
            << "chybi.txt"
            << ".";
        QTest::newRow("empty name")
            << ByteList{""} << QStringList{} << "Cannot open file \"\". No such file or directory."
            << ""
            << "";
    }

    void fileIsOpenedOnceTheLoopRuns() {
        QFETCH(ByteList, arguments);
        QFETCH(QStringList, rows);
        QFETCH(QString, box);
        QFETCH(QString, startName);
        QFETCH(QString, folder);
        // The command line as the program reads it.
        ByteList words{"kartoteka"};
        words << arguments;
        std::vector<char *> argv;
        for (QByteArray &w : words) {
            argv.push_back(w.data());
        }
        argv.push_back(nullptr);
        const kartoteka::CommandLine commandLine(static_cast<int>(words.size()), argv.data());
        QVERIFY(!commandLine.exitStatus());
        QVERIFY(commandLine.file());

        const QString cwd = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir_.path()));
        const auto restore = qScopeGuard([&cwd] { QDir::setCurrent(cwd); });
        ScriptedDialogs dialogs;
        Windows w(dialogs.runner());
        SeenBox seen;
        ModalAnswerPtr answer = answerErrorBox(seen);
        w.program.openWhenRunning(*commandLine.file());
        // Not before the loop runs.
        QCOMPARE(w.rows(), QStringList{});
        checkOpenedAsOtevrit(w, *answer, seen, box, rows);
        if (QTest::currentTestFailed()) {
            return;
        }

        // Both dialogs cancelled here.
        w.form1->Otevrit1Click();
        w.form1->Ulozit1Click();
        if (!startName.isNull()) {
            QCOMPARE(dialogs.startNames(), (QStringList{startName, QString()}));
        }
        if (!folder.isEmpty()) {
            const QString expected = QFileInfo(dir_.filePath(folder)).canonicalFilePath();
            QCOMPARE(w.form1->OpenDialog1()->directory().canonicalPath(), expected);
            QCOMPARE(w.form1->SaveDialog1()->directory().canonicalPath(), expected);
        }
        QCOMPARE(w.rows(), rows);
    }
};

QTEST_MAIN(CommandLineTest)
#include "test_commandline.moc"
