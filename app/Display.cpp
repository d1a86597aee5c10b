#include "Display.h"

#include "CommandLine.h"
#include "ProgramInfo.h"

#include <QApplication>
#include <QList>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace kartoteka {

namespace {

// While the application object opens the window system: Qt reports a
// platform it cannot start as warnings followed by a fatal message, after
// which it aborts. The messages wait here until it is clear which it is.
struct PendingMessage {
    QtMsgType type;
    const char *category; // Qt's category names are static texts
    QString text;
};
QList<PendingMessage> *pendingMessages = nullptr;
QtMessageHandler previousHandler = nullptr;
QString *displayProgramName = nullptr;

// What the platforms say when the display they were pointed at is not there:
// X11's, and Wayland's when no compositor listens on the socket.
bool isConnectionFailure(const QList<PendingMessage> &messages) {
    for (const PendingMessage &m : messages) {
        if (m.text.contains(QLatin1String("could not connect to display")) ||
            m.text.contains(QLatin1String("Failed to create wl_display"))) {
            return true;
        }
    }
    return false;
}

// Qt's Wayland platform plugin (in its own package, Debian's qt6-wayland)
// was looked for and is not installed: Qt says so in its first words when
// it tries the platforms it would use, Wayland before X11.
bool isWaylandPluginMissing(const QList<PendingMessage> &messages) {
    for (const PendingMessage &m : messages) {
        if (m.text.contains(QLatin1String("Could not find the Qt platform plugin \"wayland"))) {
            return true;
        }
    }
    return false;
}

// Qt's own lines on a Wayland platform it tried and could not use.
bool isWaylandMessage(const PendingMessage &m) {
    return m.text.contains(QLatin1String("Failed to create wl_display")) ||
           m.text.contains(QLatin1String("platform plugin \"wayland"));
}

bool waylandChosen() {
    return !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
           qEnvironmentVariable("QT_QPA_PLATFORM").startsWith(QLatin1String("wayland"));
}

// The variables that chose the window system, as they are set.
QString windowSystemSettings() {
    QStringList set;
    for (const char *variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        if (!qEnvironmentVariableIsEmpty(variable)) {
            set << QStringLiteral("%1=%2").arg(QLatin1String(variable),
                                               qEnvironmentVariable(variable));
        }
    }
    return set.join(QStringLiteral(", "));
}

// Ends the process with one line on standard error and status 1.
[[noreturn]] void endWith(const QString &line) {
    printText(stderr, *displayProgramName + QStringLiteral(": ") + line + QLatin1Char('\n'));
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
    if (type != QtFatalMsg) {
        pendingMessages->append({type, context.category, text});
        return;
    }
    // A Wayland display is there (or Wayland was asked for), and what is
    // missing is the program's way to it: saying that a display is needed
    // would send the user looking for the wrong thing.
    if (isWaylandPluginMissing(*pendingMessages) && waylandChosen()) {
        endWith(QStringLiteral("the Qt Wayland plugin is not installed (Debian package "
                               "qt6-wayland); it is needed to use the Wayland display (%1)")
                    .arg(windowSystemSettings()));
    }
    if (isConnectionFailure(*pendingMessages)) {
        endWith(QStringLiteral("a graphical display is needed; cannot open it (%1)")
                    .arg(windowSystemSettings()));
    }
    // Any other platform that cannot start (one that is not installed, or
    // fails otherwise): Qt's first words on why, in the same one line,
    // rather than its abort and its advice to reinstall.
    QString reason = pendingMessages->isEmpty() ? text : pendingMessages->first().text;
    reason = reason.section(QLatin1Char('\n'), 0, 0).trimmed();
    const QString settings = windowSystemSettings();
    endWith(
        QStringLiteral("the window system cannot be started%1: %2")
            .arg(settings.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(settings), reason));
}

bool platformNeedsDisplay() {
    const QString platform = qEnvironmentVariable("QT_QPA_PLATFORM");
    return platform.isEmpty() || platform.startsWith(QLatin1String("xcb")) ||
           platform.startsWith(QLatin1String("wayland"));
}

} // namespace

std::unique_ptr<QApplication> openDisplay(char *programPath) {
    QString name = programName(programPath);
    displayProgramName = &name;
    if (platformNeedsDisplay() && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        endWith(QStringLiteral("a graphical display is needed; neither DISPLAY nor "
                               "WAYLAND_DISPLAY is set"));
    }
    // No application name: the title stays the executable's name. The
    // desktop file name is the launcher's id, so desktops pair the windows
    // with the launcher.
    QCoreApplication::setApplicationVersion(QLatin1String(programInfo::version));
    QGuiApplication::setDesktopFileName(QLatin1String(programInfo::appId));
    // Qt reads options of its own from the arguments it is given (-reverse,
    // -stylesheet=..., -platform ...) and would apply a file name that looks
    // like one, even after "--". The command line has been read already, so
    // Qt gets only the program's path. It keeps both for its whole life.
    static int qtArgc = 1;
    static char *qtArgv[] = {nullptr, nullptr};
    qtArgv[0] = programPath;
    QList<PendingMessage> messages;
    pendingMessages = &messages;
    previousHandler = qInstallMessageHandler(holdMessage);
    auto app = std::make_unique<QApplication>(qtArgc, qtArgv);
    qInstallMessageHandler(previousHandler);
    pendingMessages = nullptr;
    displayProgramName = nullptr;
    // Wayland was tried first and X, which DISPLAY names too, took over:
    // the program runs, and one line says why it is not on Wayland, in
    // place of Qt's lines, which read as a failure and as if the plugin
    // needed reinstalling.
    if (QGuiApplication::platformName() != QLatin1String("wayland") &&
        std::any_of(messages.cbegin(), messages.cend(), isWaylandMessage)) {
        const QString why = isWaylandPluginMissing(messages)
                                ? QStringLiteral("the Qt Wayland plugin is not installed (Debian "
                                                 "package qt6-wayland)")
                                : QStringLiteral("cannot open the Wayland display");
        messages.removeIf(isWaylandMessage);
        printText(stderr, QStringLiteral("%1: %2; running on the X display instead (%3)\n")
                              .arg(name, why, windowSystemSettings()));
    }
    // A warning of a start that went well still reaches the user.
    replay(messages);
    return app;
}

} // namespace kartoteka
