#include "CommandLine.h"

#include "ProgramInfo.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cstdio>

namespace kartoteka {

QString programName(const char *programPath) {
    return QFileInfo(QFile::decodeName(programPath)).fileName();
}

void printBytes(std::FILE *stream, const QByteArray &bytes) {
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
    std::fflush(stream);
}

void printText(std::FILE *stream, const QString &text) {
    printBytes(stream, text.toLocal8Bit());
}

namespace {

// The word of the command line that Qt's parser reported as the unknown
// option `name`: the parser drops the dashes and any "=value", the user
// should see the word as typed.
QString unknownOptionWord(const QStringList &arguments, const QString &name) {
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &word = arguments.at(i);
        if (word == QLatin1String("--")) {
            break;
        }
        QString bare = word;
        while (bare.startsWith(QLatin1Char('-'))) {
            bare.remove(0, 1);
        }
        if (bare.section(QLatin1Char('='), 0, 0) == name) {
            return word;
        }
    }
    return QLatin1Char('-') + name;
}

} // namespace

CommandLine::CommandLine(int argc, char **argv) {
    // The plain start from a launcher without a file has nothing to read.
    if (argc <= 1) {
        return;
    }
    // Qt's parser works on text. Each byte is read as the character of the
    // same number (Latin-1), which gives every byte back unchanged, so a
    // file name is handed on exactly as it was given, whether or not it is
    // valid in the locale's encoding (a name from an archive made on another
    // system often is not). The options themselves are plain ASCII.
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments << QString::fromLatin1(argv[i]);
    }
    const auto bytes = [](const QString &word) { return word.toLatin1(); };

    QCommandLineParser parser;
    // "-dash.txt" is one word, as GNU programs read it, not the options
    // d, a, s, ... one after the other.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(QStringLiteral(
        "Card index of students: one line per student (first name,surname,age,gender),\n"
        "kept in a plain text file in Windows-1250 with CR LF line breaks.\n"
        "'--' ends the options: 'kartoteka -- -dash.txt' opens the file -dash.txt."));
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
        QStringLiteral("A file of students to open at start, as \"Otevrit\" opens it;\n"
                       "a name starting with '-' goes after '--'."),
        QStringLiteral("[--] [FILE]"));

    const QByteArray name = programName(argv[0]).toLocal8Bit();
    const QByteArray tryHelp = "Try '" + name + " --help'.\n";
    if (!parser.parse(arguments)) {
        QByteArray message;
        const QStringList unknown = parser.unknownOptionNames();
        if (!unknown.isEmpty()) {
            const QByteArray word = bytes(unknownOptionWord(arguments, unknown.first()));
            message = "Unknown option '" + word + "'.\n'--' ends the options: '" + name + " -- " +
                      word + "' opens a file of that name.\n";
        } else {
            message = bytes(parser.errorText()) + '\n';
        }
        printBytes(stderr, name + ": " + message + tryHelp);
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
        printBytes(stdout, name + ' ' + programInfo::version + '\n');
        exitStatus_ = 0;
        return;
    }
    const QStringList files = parser.positionalArguments();
    if (files.size() > 1) {
        printBytes(stderr, name + ": one FILE at most, " + QByteArray::number(files.size()) +
                               " given\n" + tryHelp);
        exitStatus_ = 2;
        return;
    }
    if (!files.isEmpty()) {
        // An empty name too: the open refuses it, as it refuses any name
        // that names no file.
        file_ = bytes(files.first()).toStdString();
    }
}

} // namespace kartoteka
