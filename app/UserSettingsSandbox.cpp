#include "UserSettingsSandbox.h"

#include <QSettings>

namespace kartoteka {
namespace {

void pointUserSettingsAt(const QString &path) {
    // Native and INI are the same files on this platform; set both so no
    // format is left pointing at the real folder.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, path);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, path);
}

} // namespace

QString UserSettingsSandbox::path() {
    // A folder below a device file: mkdir fails with ENOTDIR for every user,
    // root included, so QSettings can neither read, lock nor write there.
    // A missing folder such as /nonexistent would not do: root could make it.
    return QStringLiteral("/dev/null/kartoteka-settings");
}

UserSettingsSandbox::UserSettingsSandbox() {
    pointUserSettingsAt(path());
}

UserSettingsSandbox::~UserSettingsSandbox() = default;

} // namespace kartoteka
