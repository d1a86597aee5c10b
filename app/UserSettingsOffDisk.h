#pragma once

#include <QString>

namespace kartoteka {

// The program keeps nothing between runs, but Qt's own file dialog reads its
// history and view state from the user's configuration folder when it is
// made and writes them back whenever a dialog object is destroyed, and offers
// no switch to stop it. This points Qt's user-scope settings, for the rest of
// the process, at a folder that can never exist: QSettings creates the folder
// of a settings file before it writes or locks it, finds it cannot, and drops
// the write. Nothing reaches any disk, so nothing is left behind however the
// process ends (SIGKILL included). Call it before the first dialog exists.
// Nothing points the settings back: no part of the program wants them.
void keepUserSettingsOffDisk();

// Where the user-scope settings point once keepUserSettingsOffDisk has run.
[[nodiscard]] QString offDiskSettingsPath();

} // namespace kartoteka
