#pragma once

#include <QString>

#include <exception>
#include <string>
#include <utility>

class QWidget;

namespace kartoteka {

// The application's title: the executable's file name up to its first full
// stop, the first letter as it is and every letter after it in lower case.
[[nodiscard]] QString applicationTitleFor(const QString &executableFileName);
// The title for the running executable.
[[nodiscard]] QString applicationTitle();

// The text the error box shows for a failure message: a full stop is added
// when the last byte sorts after '.' (letters, digits, most punctuation), and
// not after '.', a blank, a quote, a closing parenthesis and the like.
[[nodiscard]] std::string errorBoxText(std::string message);

// The one place that shows a failure: a modal box with the stop sign, the
// application title as caption and a single OK button.
void showErrorBox(QWidget *parent, const std::string &message);

// Runs one command. Qt cannot unwind an exception through its event
// dispatch, so every command's failure ends here: the command stops where it
// failed and the box shows why; the event loop goes on.
template <typename Command> void runCommand(QWidget *parent, Command &&command) {
    try {
        std::forward<Command>(command)();
    } catch (const std::exception &e) {
        showErrorBox(parent, e.what());
    } catch (...) {
        showErrorBox(parent, "Unknown failure");
    }
}

} // namespace kartoteka
