#include "CommandLine.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cstdio>

#if !defined(KARTOTEKA_VERSION) || !defined(KARTOTEKA_APP_ID)
#error "KARTOTEKA_VERSION and KARTOTEKA_APP_ID are set by the build"
#endif

namespace kartoteka {

QString programName(char **argv) {
    return QFileInfo(QFile::decodeName(argv[0])).fileName();
}

void printText(std::FILE *stream, const QString &text) {
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
    std::fflush(stream);
}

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
        printText(stderr, name + QStringLiteral(": ") + parser.errorText() +
                          QStringLiteral("\nTry '%1 --help'.\n").arg(name));
        exitStatus_ = 2;
        return;
    }
    if (parser.isSet(help)) {
        // The usage line names the executable as it was started; Qt takes
        // that from the application object, which is cheap without a display.
        int count = 1;
        const QCoreApplication core(count, argv);
        printText(stdout, parser.helpText());
        exitStatus_ = 0;
        return;
    }
    if (parser.isSet(version)) {
        printText(stdout, name + QStringLiteral(" " KARTOTEKA_VERSION "\n"));
        exitStatus_ = 0;
        return;
    }
    const QStringList files = parser.positionalArguments();
    if (files.size() > 1) {
        printText(stderr, name + QStringLiteral(": one FILE at most, %1 given\nTry '%2 --help'.\n")
                                 .arg(files.size())
                                 .arg(name));
        exitStatus_ = 2;
        return;
    }
    if (!files.isEmpty()) {
        file_ = files.first();
    }
}

} // namespace kartoteka
