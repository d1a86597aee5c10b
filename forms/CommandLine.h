#pragma once

#include <QString>

#include <memory>
#include <optional>

class QApplication;
class TForm1;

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
    // The file to open once the windows are up; empty for none.
    [[nodiscard]] const QString &file() const { return file_; }

private:
    std::optional<int> exitStatus_;
    QString file_;
};

// Creates the application object on the window system, with the program's
// version and its launcher's id. Where no display can
// be opened it says so in one line on standard error and ends the process
// with status 1, instead of Qt's abort with its advice to reinstall.
[[nodiscard]] std::unique_ptr<QApplication> openDisplay(int &argc, char **argv);

// Opens `file` in the main window as soon as the event loop runs, once the
// windows are up; nothing for an empty name.
void openWhenRunning(TForm1 *form, const QString &file);

} // namespace kartoteka
