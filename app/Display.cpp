#include "Display.h"

#include "CommandLine.h"

#include <QApplication>
#include <QList>
#include <QStringList>

#include <cstdio>
#include <cstdlib>

#if !defined(KARTOTEKA_VERSION) || !defined(KARTOTEKA_APP_ID)
#error "KARTOTEKA_VERSION and KARTOTEKA_APP_ID are set by the build"
#endif

namespace kartoteka {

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
    printText(stderr, QStringLiteral("%1: a graphical display is needed (DISPLAY or WAYLAND_DISPLAY); %2\n")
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

} // namespace kartoteka
