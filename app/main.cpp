#include "CommandLine.h"
#include "FormStyle.h"
#include "QtTranslations.h"
#include "Unit1.h"
#include "Unit2.h"
#include "Unit3.h"
#include "UserSettingsSandbox.h"

#include <QApplication>

#include <memory>

int main(int argc, char *argv[]) {
    // --help and --version need no display; a wrong argument costs no window.
    const kartoteka::CommandLine commandLine(argc, argv);
    if (commandLine.exitStatus()) {
        return *commandLine.exitStatus();
    }
    const std::unique_ptr<QApplication> app = kartoteka::openDisplay(argc, argv);
    kartoteka::loadQtTranslations();
    // Before any window exists: nothing of this run may outlive it.
    const kartoteka::UserSettingsSandbox settingsSandbox;
    QApplication::setWindowIcon(kartoteka::programIcon());

    // The main window first, so it is the application's main window; the
    // count window last, and it shows itself at once.
    const std::unique_ptr<TForm1> form1 = std::make_unique<TForm1>();
    Form1 = form1.get();
    // The student entry dialog, hidden until the add command shows it.
    const std::unique_ptr<TForm2> form2 = std::make_unique<TForm2>(Form1);
    Form2 = form2.get();
    const std::unique_ptr<TForm3> form3 = std::make_unique<TForm3>();
    Form3 = form3.get();

    Form1->show();
    kartoteka::openWhenRunning(Form1, commandLine.file());
    const int result = QApplication::exec();

    Form3 = nullptr;
    Form2 = nullptr;
    Form1 = nullptr;
    return result;
}
