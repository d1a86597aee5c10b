#include "CommandLine.h"
#include "FileSizeSignal.h"
#include "ProgramWindows.h"
#include "Startup.h"

int main(int argc, char *argv[]) {
    // Before anything can write a file: a file size limit must fail a save,
    // not end the program with the register unsaved.
    kartoteka::ignoreFileSizeSignal();
    // --help and --version need no display; a wrong argument costs no window.
    const kartoteka::CommandLine commandLine(argc, argv);
    if (commandLine.exitStatus()) {
        return *commandLine.exitStatus();
    }
    const kartoteka::Startup startup(argv[0]);
    if (commandLine.file()) {
        startup.windows().openWhenRunning(*commandLine.file());
    }
    return startup.windows().exec();
}
