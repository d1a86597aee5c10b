#include "FormStyle.h"
#include "ProgramWindows.h"
#include "RegisterFile.h"
#include "UserSettingsSandbox.h"

#include <QApplication>

int main(int argc, char *argv[]) {
    kartoteka::ignoreFileSizeSignal();
    QApplication app(argc, argv);
    // Before any window exists: nothing of this run may outlive it.
    const kartoteka::UserSettingsSandbox settingsSandbox;
    QApplication::setWindowIcon(kartoteka::programIcon());

    kartoteka::ProgramWindows windows;
    return windows.exec();
}
