#pragma once

#include <memory>

class QApplication;

namespace kartoteka {

class ProgramWindows;
class UserSettingsSandbox;

// The program's start once its command line has been read: the display,
// Qt's translations, the settings that reach no disk, the windows' picture
// and the windows, in that order. The program and its benchmark both start
// through it, so a figure measures the start the user gets. The settings
// sandbox is made before the windows and goes after them, so no file dialog
// of theirs can write the user's settings, even while it is destroyed.
class Startup {
public:
    // `programPath` is argv[0]; see openDisplay.
    explicit Startup(char *programPath);
    ~Startup();
    Startup(const Startup &) = delete;
    Startup &operator=(const Startup &) = delete;

    [[nodiscard]] ProgramWindows &windows() const { return *windows_; }

private:
    // Destroyed in the reverse order: the windows, the sandbox, the display.
    std::unique_ptr<QApplication> app_;
    std::unique_ptr<UserSettingsSandbox> settingsSandbox_;
    std::unique_ptr<ProgramWindows> windows_;
};

} // namespace kartoteka
