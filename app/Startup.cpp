#include "Startup.h"

#include "Display.h"
#include "ProgramIcon.h"
#include "ProgramWindows.h"
#include "QtTranslations.h"
#include "UserSettingsOffDisk.h"

#include <QApplication>

namespace kartoteka {

Startup::Startup(char *programPath) : app_(openDisplay(programPath)) {
    loadQtTranslations();
    // Before any window exists: nothing of this run may outlive it.
    keepUserSettingsOffDisk();
    QApplication::setWindowIcon(programIcon());
    windows_ = std::make_unique<ProgramWindows>();
}

Startup::~Startup() = default;

} // namespace kartoteka
