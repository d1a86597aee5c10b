#include "FileDialogs.h"

#include "FileNames.h"
#include "WindowPlacement.h"

#include <QAbstractFileIconProvider>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLocale>
#include <QMimeDatabase>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTime>
#include <QTreeView>
#include <QWidget>

#include <algorithm>
#include <utility>

namespace kartoteka {

namespace {

// The widest of `texts` as a cell of `view`, measured by its style as its
// delegate measures a cell.
int cellWidth(const QTreeView &view, const QStringList &texts) {
    QStyleOptionViewItem option;
    option.initFrom(&view);
    option.font = view.font();
    option.features = QStyleOptionViewItem::HasDisplay;
    int widest = 0;
    for (const QString &text : texts) {
        option.text = text;
        widest = std::max(widest,
                          view.style()
                              ->sizeFromContents(QStyle::CT_ItemViewItem, &option, QSize(), &view)
                              .width());
    }
    return widest;
}

} // namespace

// Qt's own dialog gives its size, type and date columns narrow widths of its
// own, which cut what a folder of register files shows there ("109 bytes",
// "plain text document", a date with its four-digit year) to a few letters.
// The columns get the width
// of their header and of the widest text they show there, measured in the
// list's font; the dialog grows by as much, so that at Qt's size for the
// rest it shows every column whole (the window placement then keeps it on
// the screen). The texts are what Qt's file system model shows, made the
// way it makes them (Qt 6.4, QFileSystemModel and QAbstractFileIconProvider):
// a size by QLocale::formattedDataSize, a folder's type by the icon
// provider, a file's by its MIME type's comment, a time in the locale's
// short format.
void showColumnsWhole(QFileDialog &dialog) {
    auto *view = dialog.findChild<QTreeView *>(QStringLiteral("treeView"));
    auto *model = dialog.findChild<QFileSystemModel *>();
    if (view == nullptr || model == nullptr) {
        return;
    }
    const QLocale locale = QLocale::system();
    QStringList sizes;
    // The widest size of each unit, KiB to EiB: one byte short of the next.
    for (int unit = 1; unit <= 6; ++unit) {
        sizes << locale.formattedDataSize((qint64(1) << (10 * unit)) - 1);
    }
    QStringList types;
    if (const QAbstractFileIconProvider *icons = model->iconProvider(); icons != nullptr) {
        types << icons->type(QFileInfo(QDir::tempPath()));
    }
    const QMimeDatabase mimeTypes;
    for (const char *name : {"a.txt", "a.csv"}) {
        types << mimeTypes.mimeTypeForFile(QLatin1String(name), QMimeDatabase::MatchExtension)
                     .comment();
    }
    QStringList times;
    const int year = QDate::currentDate().year();
    for (int month = 1; month <= 12; ++month) {
        times << locale.toString(QDateTime(QDate(year, month, 28), QTime(23, 58, 58)),
                                 QLocale::ShortFormat);
    }
    QHeaderView *header = view->header();
    int growth = 0;
    const QStringList *texts[] = {nullptr, &sizes, &types, &times};
    for (int column = 0; column < header->count() && column < 4; ++column) {
        const int shown = header->sectionSize(column);
        int needed = header->sectionSizeHint(column);
        if (texts[column] != nullptr) {
            needed = std::max(needed, cellWidth(*view, *texts[column]));
        }
        if (needed > shown) {
            header->resizeSection(column, needed);
            growth += needed - shown;
        }
    }
    dialog.resize(dialog.width() + growth, dialog.height());
}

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
    showColumnsWhole(*dialog);
    return dialog;
}

} // namespace kartoteka
