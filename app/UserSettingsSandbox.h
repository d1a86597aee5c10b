#pragma once

#include <QString>

namespace kartoteka {

// The program keeps nothing between runs, but Qt's own file dialog reads its
// history and view state from the user's configuration folder when it is
// made and writes them back whenever a dialog object is destroyed, and offers
// no switch to stop it. Once one of these is made, Qt's user-scope settings
// point at a folder that can never exist, and go on pointing there after it
// is gone: nothing is put back, since the program never wants the real
// folder. There QSettings creates the folder of a settings file before it
// writes or locks it, finds it cannot, and drops the write. Nothing reaches any disk, so nothing is left behind however the
// process ends (SIGKILL included). Create it before the first dialog exists.
class UserSettingsSandbox {
public:
    UserSettingsSandbox();
    UserSettingsSandbox(const UserSettingsSandbox &) = delete;
    UserSettingsSandbox &operator=(const UserSettingsSandbox &) = delete;
    ~UserSettingsSandbox();

    // Where the user-scope settings point once one has been made.
    [[nodiscard]] static QString path();
};

} // namespace kartoteka
