/*
 * Builds the windows, points the globals at them and takes both down again.
 */
#include "ProgramWindows.h"

#include "Unit1.h"
#include "Unit2.h"
#include "Unit3.h"

#include <QApplication>
#include <QTimer>

#include <utility>

namespace kartoteka {

ProgramWindows::ProgramWindows(FileDialogRunner runFileDialog, std::size_t maxLines)
    : form1_(std::make_unique<TForm1>(std::move(runFileDialog), maxLines)) {
    Form1 = form1_.get();
    form2_ = new TForm2(form1_.get());
    Form2 = form2_;
    form3_ = std::make_unique<TForm3>();
    Form3 = form3_.get();
}

// The globals are cleared first, then the windows go; deleting the main window deletes form2_, its
// child, too.
ProgramWindows::~ProgramWindows() {
    // No window may reach another through a global while they go.
    Form3 = nullptr;
    Form2 = nullptr;
    Form1 = nullptr;
    form3_.reset();
    form1_.reset();
}

void ProgramWindows::showMainWindow() {
    form1_->show();
}

int ProgramWindows::exec() {
    showMainWindow();
    return QApplication::exec();
}

void ProgramWindows::openWhenRunning(const std::string &file) {
    TForm1 *form = form1_.get();
    // The window is the timer's context, so the call is dropped if the window goes first. The
    // lambda keeps its own copy of the name.
    QTimer::singleShot(
        0, form, [form, file] { form->openFile(file, FileDialogs::SaveStart::InFileFolder); });
}

} // namespace kartoteka
