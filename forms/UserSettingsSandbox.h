#pragma once

#include <QTemporaryDir>

namespace kartoteka {

// The program keeps nothing between runs, but Qt's own file dialog saves its
// history and view state into the user's configuration folder whenever a
// dialog object is destroyed, and offers no switch to stop it. While one of
// these lives, Qt's user-scope settings go to a temporary folder that is
// removed with it. Create it before the first dialog exists and keep it until
// the last one is gone.
class UserSettingsSandbox {
public:
    UserSettingsSandbox();
    UserSettingsSandbox(const UserSettingsSandbox &) = delete;
    UserSettingsSandbox &operator=(const UserSettingsSandbox &) = delete;
    ~UserSettingsSandbox();

    [[nodiscard]] QString path() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
};

} // namespace kartoteka
