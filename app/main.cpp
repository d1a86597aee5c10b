#include "FormStyle.h"
#include "ProgramWindows.h"
#include "UserSettingsSandbox.h"

#include <QApplication>

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    // Before any window exists: nothing of this run may outlive it.
    const kartoteka::UserSettingsSandbox settingsSandbox;
    QApplication::setWindowIcon(kartoteka::programIcon());

    kartoteka::ProgramWindows windows;
    return windows.exec();
}
