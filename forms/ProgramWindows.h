#pragma once

#include "FileDialogRunner.h"
#include "ListCapacity.h"
#include "Register.h"

#include <cstddef>
#include <memory>
#include <string>

class TForm1;
class TForm2;
class TForm3;

namespace kartoteka {

// The windows of one run, made in the program's order: the main window first
// (so it is the application's main window), then the student entry dialog,
// hidden until the add command shows it, then the count window, which shows
// itself at once. Each window has one owner: this object owns the main
// window and the count window, and the main window owns the dialog as its
// child. The globals Form1, Form2 and Form3 point at them for exactly as long
// as this object lives.
class ProgramWindows {
public:
    // `runFileDialog` and `maxLines` go to the main window.
    explicit ProgramWindows(FileDialogRunner runFileDialog = execFileDialog,
                            std::size_t maxLines = kMaxListLines);
    ~ProgramWindows();
    ProgramWindows(const ProgramWindows &) = delete;
    ProgramWindows &operator=(const ProgramWindows &) = delete;

    [[nodiscard]] TForm1 &form1() const { return *form1_; }
    [[nodiscard]] TForm2 &form2() const { return *form2_; }
    [[nodiscard]] TForm3 &form3() const { return *form3_; }

    // Shows the main window; it comes up once the event loop runs.
    void showMainWindow();
    // Shows the main window and runs the event loop until the program ends.
    int exec();

    // Opens `file` (the system's bytes) in the main window as soon as the
    // event loop runs, once the windows are up, as "Otevrit" opens it.
    void openWhenRunning(const std::string &file);

private:
    std::unique_ptr<TForm1> form1_;
    TForm2 *form2_; // a child of form1_
    std::unique_ptr<TForm3> form3_;
};

} // namespace kartoteka
