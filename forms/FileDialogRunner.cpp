#include "FileDialogRunner.h"

#include <QFileDialog>

namespace kartoteka {

std::optional<QString> execFileDialog(QFileDialog &dialog) {
    if (dialog.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty()) {
        return std::nullopt;
    }
    return files.first();
}

} // namespace kartoteka
