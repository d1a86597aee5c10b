#pragma once

#include <memory>

class QApplication;

namespace kartoteka {

// Creates the application object on the window system, with the program's
// version and its launcher's id; Qt gets no argument but the program's path
// (argv[0]). Where no display can be opened, or the platform cannot start,
// it says so in one line on standard error and ends the process with
// status 1, instead of Qt's abort with its advice to reinstall.
[[nodiscard]] std::unique_ptr<QApplication> openDisplay(char *programPath);

} // namespace kartoteka
