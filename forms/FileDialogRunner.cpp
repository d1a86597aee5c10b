#include "FileDialogRunner.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QFileDialog>
#include <QLineEdit>

namespace kartoteka {

namespace {

// Qt's own file dialog completes the typed name from the folder listing, and
// that listing can arrive after Enter: the completion list then opens again
// while the dialog closes and stays on the screen as a popup of the hidden
// dialog, taking every key meant for the main window (Delete on the list,
// arrows) until the user presses Esc. Our dialogs live for the whole run, so
// close any list they leave behind.
void closeCompletionLists(QFileDialog &dialog) {
    const QList<QLineEdit *> edits = dialog.findChildren<QLineEdit *>();
    for (QLineEdit *edit : edits) {
        if (QCompleter *completer = edit->completer(); completer != nullptr) {
            if (QAbstractItemView *popup = completer->popup(); popup != nullptr) {
                popup->hide();
            }
        }
    }
}

} // namespace

std::optional<QString> execFileDialog(QFileDialog &dialog) {
    const int result = dialog.exec();
    closeCompletionLists(dialog);
    if (result != QDialog::Accepted) {
        return std::nullopt;
    }
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty()) {
        return std::nullopt;
    }
    return files.first();
}

} // namespace kartoteka
