#include "FileDialogs.h"

#include "FileNames.h"
#include "WindowPlacement.h"

#include <QWidget>

#include <utility>

namespace kartoteka {

FileDialogs::FileDialogs(QWidget *window, FileDialogRunner runDialog)
    : window_(window), runDialog_(std::move(runDialog)) {}

std::optional<QString> FileDialogs::chooseOpenName() {
    if (openDialog_ == nullptr) {
        openDialog_ = make("OpenDialog1", QFileDialog::AcceptOpen);
        openDialog_->setNameFilters(
            {QStringLiteral("Text file (*.txt)"), QStringLiteral("CSV (*.csv)")});
        openDialog_->selectNameFilter(QStringLiteral("Text file (*.txt)"));
    }
    return choose(openDialog_, lastOpenName_);
}

std::optional<QString> FileDialogs::chooseSaveName() {
    if (saveDialog_ == nullptr) {
        saveDialog_ = make("SaveDialog1", QFileDialog::AcceptSave);
        saveDialog_->setOption(QFileDialog::DontConfirmOverwrite);
    }
    if (lastSaveName_.isEmpty() && !saveFolder_.isEmpty()) {
        // No name of its own yet: the folder of the file the user works on.
        saveDialog_->setDirectory(saveFolder_);
    }
    return choose(saveDialog_, lastSaveName_);
}

void FileDialogs::openedElsewhere(const OpenedName &opened, SaveStart saveStart) {
    if (opened.file.isEmpty()) {
        return;
    }
    lastOpenName_ = opened.file;
    if (saveStart == SaveStart::InFileFolder && lastSaveName_.isEmpty()) {
        saveFolder_ = opened.folder;
    }
}

std::optional<QString> FileDialogs::choose(QFileDialog *dialog, QString &lastName) {
    if (!lastName.isEmpty()) {
        dialog->selectFile(lastName);
    }
    placeOverParent(dialog);
    std::optional<QString> name = runDialog_(*dialog);
    if (name && !name->isEmpty()) {
        lastName = *name;
        return name;
    }
    return std::nullopt;
}

QFileDialog *FileDialogs::make(const char *name, QFileDialog::AcceptMode acceptMode) {
    auto *dialog = new QFileDialog(window_);
    dialog->setObjectName(QLatin1String(name));
    // Qt's own dialog, the same on every desktop, and one a test can drive.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setAcceptMode(acceptMode);
    // A missing file is for the load to report, not the dialog; a save may
    // name any file.
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setDefaultSuffix(QString());
    dialog->setSizeGripEnabled(true);
    return dialog;
}

} // namespace kartoteka
