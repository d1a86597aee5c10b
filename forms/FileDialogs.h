#pragma once

#include "FileDialogRunner.h"

#include <QFileDialog>
#include <QString>

#include <optional>

class QWidget;

namespace kartoteka {

struct OpenedName;

// The main window's open and save dialogs and the names they remember. Each
// dialog starts with the file name last chosen in it; the two share no
// names. Both are made on first use, as children of the window: building
// Qt's file dialog is a noticeable part of start-up, and most runs never
// open one.
class FileDialogs {
public:
    // `runDialog` puts a dialog, fully set up here, to the user.
    FileDialogs(QWidget *window, FileDialogRunner runDialog);

    // Run the open ("Otevrit") or the save ("Ulozit") dialog; the chosen
    // name, or nothing when the user cancelled or chose no name.
    [[nodiscard]] std::optional<QString> chooseOpenName();
    [[nodiscard]] std::optional<QString> chooseSaveName();

    // A file was opened from outside the dialogs (the command line, a
    // drop): the open dialog starts with it next, as if it had returned it.
    // The save dialog keeps no name of the open one's, as after "Otevrit";
    // with `SaveStart::InFileFolder` (the file named on the command line,
    // which says where the user works) it starts in that file's folder until
    // it has a name of its own.
    enum class SaveStart { Unchanged, InFileFolder };
    void openedElsewhere(const OpenedName &opened, SaveStart saveStart);

    // The dialogs once made; null before their first use.
    [[nodiscard]] QFileDialog *openDialog() const { return openDialog_; }
    [[nodiscard]] QFileDialog *saveDialog() const { return saveDialog_; }

private:
    [[nodiscard]] std::optional<QString> choose(QFileDialog *dialog, QString &lastName);
    [[nodiscard]] QFileDialog *make(const char *name, QFileDialog::AcceptMode acceptMode);

    QWidget *window_;
    FileDialogRunner runDialog_;
    QFileDialog *openDialog_ = nullptr;
    QFileDialog *saveDialog_ = nullptr;
    QString lastOpenName_;
    QString lastSaveName_;
    // Until the save dialog has been used, it starts in this folder.
    QString saveFolder_;
};

// Widens the size, type and date columns of Qt's own file dialog to their
// header and the widest text a folder of register files shows in them, and
// the dialog by as much.
void showColumnsWhole(QFileDialog &dialog);

} // namespace kartoteka
