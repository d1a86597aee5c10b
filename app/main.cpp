#include "CommandLine.h"
#include "Display.h"
#include "FileSizeSignal.h"
#include "FormStyle.h"
#include "ProgramWindows.h"
#include "QtTranslations.h"
#include "UserSettingsSandbox.h"

#include <QApplication>

int main(int argc, char *argv[]) {
    // Before anything can write a file: a file size limit must fail a save,
    // not end the program with the register unsaved.
    kartoteka::ignoreFileSizeSignal();
    // --help and --version need no display; a wrong argument costs no window.
    const kartoteka::CommandLine commandLine(argc, argv);
    if (commandLine.exitStatus()) {
        return *commandLine.exitStatus();
    }
    const std::unique_ptr<QApplication> app = kartoteka::openDisplay(argv[0]);
    kartoteka::loadQtTranslations();
    // Before any window exists: nothing of this run may outlive it.
    const kartoteka::UserSettingsSandbox settingsSandbox;
    QApplication::setWindowIcon(kartoteka::programIcon());

    kartoteka::ProgramWindows windows;
    if (commandLine.file()) {
        windows.openWhenRunning(*commandLine.file());
    }
    return windows.exec();
}
