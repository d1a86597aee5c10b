#include "UserSettingsOffDisk.h"

#include <QSettings>

namespace kartoteka {

QString offDiskSettingsPath() {
    // A folder below a device file: mkdir fails with ENOTDIR for every user,
    // root included, so QSettings can neither read, lock nor write there.
    // A missing folder such as /nonexistent would not do: root could make it.
    return QStringLiteral("/dev/null/kartoteka-settings");
}

void keepUserSettingsOffDisk() {
    // Native and INI are the same files on this platform; set both so no
    // format is left pointing at the real folder.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, offDiskSettingsPath());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, offDiskSettingsPath());
}

} // namespace kartoteka
