#pragma once

#include <memory>

class QApplication;

namespace kartoteka {

class ProgramWindows;

// The program's start once its command line has been read: the display,
// Qt's translations, the settings that reach no disk, the windows' picture
// and the windows, in that order. The program and its benchmark both start
// through it, so a figure measures the start the user gets. The settings are
// kept off the disk before the first window exists and stay so for the rest
// of the process, so no file dialog can write the user's settings, even while
// it is destroyed.
class Startup {
public:
    // `programPath` is argv[0]; see openDisplay.
    explicit Startup(char *programPath);
    ~Startup();
    Startup(const Startup &) = delete;
    Startup &operator=(const Startup &) = delete;

    [[nodiscard]] ProgramWindows &windows() const { return *windows_; }

private:
    // Destroyed in the reverse order: the windows, then the display.
    std::unique_ptr<QApplication> app_;
    std::unique_ptr<ProgramWindows> windows_;
};

} // namespace kartoteka
