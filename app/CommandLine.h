#pragma once

#include <QByteArray>
#include <QString>

#include <cstdio>
#include <optional>
#include <string>

namespace kartoteka {

// The program's command line: an optional FILE to open, --help and
// --version. It is read before the window system is touched, so the two
// options work without a display and a wrong argument costs no window.
class CommandLine {
public:
    // Reads argv. --help and --version print on standard output, a wrong
    // argument is reported on standard error; exitStatus() then says how
    // the program ends.
    CommandLine(int argc, char **argv);

    // The status to end the program with at once, or nothing when the
    // windows are to be started.
    [[nodiscard]] std::optional<int> exitStatus() const { return exitStatus_; }
    // The file to open once the windows are up, as the system's bytes
    // exactly as given (an empty name included); nothing for none.
    [[nodiscard]] const std::optional<std::string> &file() const { return file_; }

private:
    std::optional<int> exitStatus_;
    std::optional<std::string> file_;
};

// The executable's file name from its path (argv[0]), as Qt names the
// application by default; the messages of the command line and the display
// begin with it.
[[nodiscard]] QString programName(const char *programPath);

// Writes `bytes` as they are and flushes them, so that they come before
// anything Qt prints itself; printText writes text in the locale's encoding.
void printBytes(std::FILE *stream, const QByteArray &bytes);
void printText(std::FILE *stream, const QString &text);

} // namespace kartoteka
