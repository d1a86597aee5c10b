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

UserSettingsSandbox::UserSettingsSandbox() {
    // If no temporary folder can be made, a path that cannot be created still
    // keeps the writes out of the user's folders: QSettings then fails quietly.
    pointUserSettingsAt(dir_.isValid() ? dir_.path()
                                       : QStringLiteral("/nonexistent/kartoteka-settings"));
}

UserSettingsSandbox::~UserSettingsSandbox() {
    // Anything created after this point writes nowhere useful, never home.
    pointUserSettingsAt(QStringLiteral("/nonexistent/kartoteka-settings"));
}

} // namespace kartoteka
