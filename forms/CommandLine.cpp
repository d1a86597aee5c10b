#include "CommandLine.h"

#include "Unit1.h"

#include <QApplication>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

#if !defined(KARTOTEKA_VERSION) || !defined(KARTOTEKA_APP_ID)
#error "KARTOTEKA_VERSION and KARTOTEKA_APP_ID are set by the build"
#endif

namespace kartoteka {

namespace {

// The executable's file name, as Qt names the application by default.
QString programName(char **argv) {
    return QFileInfo(QFile::decodeName(argv[0])).fileName();
}

void print(std::FILE *stream, const QString &text) {
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
    std::fflush(stream);
}

} // namespace

CommandLine::CommandLine(int argc, char **argv) {
    // The plain start from a launcher without a file has nothing to read.
    if (argc <= 1) {
        return;
    }
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments << QFile::decodeName(argv[i]);
    }

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Card index of students: one line per student (first name,surname,age,gender),\n"
        "kept in a plain text file in Windows-1250 with CR LF line breaks."));
    // Our own two options rather than Qt's built-in ones: those also offer
    // --help-all, which lists Qt options this program does not take.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Show the program's version and exit."));
    parser.addOption(help);
    parser.addOption(version);
    parser.addPositionalArgument(
        QStringLiteral("FILE"),
        QStringLiteral("A file of students to open at start, as \"Otevrit\" opens it."),
        QStringLiteral("[FILE]"));

    const QString name = programName(argv);
    if (!parser.parse(arguments)) {
        print(stderr, name + QStringLiteral(": ") + parser.errorText() +
                          QStringLiteral("\nTry '%1 --help'.\n").arg(name));
        exitStatus_ = 2;
        return;
    }
    if (parser.isSet(help)) {
        // The usage line names the executable as it was started; Qt takes
        // that from the application object, which is cheap without a display.
        int count = 1;
        const QCoreApplication core(count, argv);
        print(stdout, parser.helpText());
        exitStatus_ = 0;
        return;
    }
    if (parser.isSet(version)) {
        print(stdout, name + QStringLiteral(" " KARTOTEKA_VERSION "\n"));
        exitStatus_ = 0;
        return;
    }
    const QStringList files = parser.positionalArguments();
    if (files.size() > 1) {
        print(stderr, name + QStringLiteral(": one FILE at most, %1 given\nTry '%2 --help'.\n")
                                 .arg(files.size())
                                 .arg(name));
        exitStatus_ = 2;
        return;
    }
    if (!files.isEmpty()) {
        file_ = files.first();
    }
}

namespace {

// While the application object opens the window system: Qt reports a
// display it cannot open as a warning followed by a fatal message, after
// which it aborts. The messages wait here until it is clear which it is.
struct PendingMessage {
    QtMsgType type;
    const char *category; // Qt's category names are static texts
    QString text;
};
QList<PendingMessage> *pendingMessages = nullptr;
QtMessageHandler previousHandler = nullptr;
QString *displayProgramName = nullptr;

bool isDisplayFailure(const QList<PendingMessage> &messages) {
    for (const PendingMessage &m : messages) {
        if (m.text.contains(QLatin1String("could not connect to display"))) {
            return true;
        }
    }
    return false;
}

QString describeDisplays() {
    QStringList set;
    for (const char *variable : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        if (!qEnvironmentVariableIsEmpty(variable)) {
            set << QStringLiteral("%1=%2").arg(QLatin1String(variable),
                                              qEnvironmentVariable(variable));
        }
    }
    return set.isEmpty() ? QStringLiteral("neither DISPLAY nor WAYLAND_DISPLAY is set")
                         : QStringLiteral("cannot open it (%1)").arg(set.join(QStringLiteral(", ")));
}

[[noreturn]] void endForNoDisplay(const QString &name) {
    print(stderr, QStringLiteral("%1: a graphical display is needed (DISPLAY or WAYLAND_DISPLAY); %2\n")
                      .arg(name, describeDisplays()));
    // Not exit(): the application object is half made, and its static
    // destructors must not run over it.
    std::_Exit(1);
}

void replay(const QList<PendingMessage> &messages) {
    for (const PendingMessage &m : messages) {
        const QMessageLogContext context(nullptr, 0, nullptr, m.category);
        previousHandler(m.type, context, m.text);
    }
}

void holdMessage(QtMsgType type, const QMessageLogContext &context, const QString &text) {
    if (type == QtFatalMsg) {
        if (isDisplayFailure(*pendingMessages)) {
            endForNoDisplay(*displayProgramName);
        }
        // Some other failure of the platform: Qt's own words, then its abort.
        replay(*pendingMessages);
        previousHandler(type, context, text);
        return;
    }
    pendingMessages->append({type, context.category, text});
}

bool platformNeedsDisplay() {
    const QString platform = qEnvironmentVariable("QT_QPA_PLATFORM");
    return platform.isEmpty() || platform.startsWith(QLatin1String("xcb")) ||
           platform.startsWith(QLatin1String("wayland"));
}

} // namespace

std::unique_ptr<QApplication> openDisplay(int &argc, char **argv) {
    QString name = programName(argv);
    if (platformNeedsDisplay() && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        endForNoDisplay(name);
    }
    // No application name: the title stays the executable's name. The
    // desktop file name is the launcher's id, so desktops pair the windows
    // with the launcher.
    QCoreApplication::setApplicationVersion(QStringLiteral(KARTOTEKA_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral(KARTOTEKA_APP_ID));
    QList<PendingMessage> messages;
    pendingMessages = &messages;
    displayProgramName = &name;
    previousHandler = qInstallMessageHandler(holdMessage);
    auto app = std::make_unique<QApplication>(argc, argv);
    qInstallMessageHandler(previousHandler);
    pendingMessages = nullptr;
    displayProgramName = nullptr;
    // A warning of a start that went well still reaches the user.
    replay(messages);
    return app;
}

void openWhenRunning(TForm1 *form, const QString &file) {
    if (file.isEmpty()) {
        return;
    }
    QTimer::singleShot(0, form, [form, file] { form->openFile(file); });
}

} // namespace kartoteka
