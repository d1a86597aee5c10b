// The file dialogs open at a size that shows their columns whole: in a folder
// of register files, every column's header and texts fit its section, and
// every section lies inside the list.

#include "FormsTestSupport.h"

#include <QFileSystemModel>
#include <QHeaderView>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTreeView>
#include <QtTest>

using namespace testsupport;

namespace {

void writeBytes(const QString &path, qint64 size) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.write(QByteArray(size, 'a')) == size);
}

} // namespace

class FileDialogsTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;

private slots:
    void initTestCase() {
        kartoteka::keepUserSettingsOffDisk();
        QVERIFY(dir_.isValid());
        // The widest texts a register folder gives each column: "109 bytes",
        // "1.43 MiB", "plain text document", "CSV document", "Folder".
        writeBytes(dir_.filePath(QStringLiteral("studenti.txt")), 109);
        writeBytes(dir_.filePath(QStringLiteral("rocnik.csv")), 1500000);
        writeBytes(dir_.filePath(QStringLiteral("zaloha.txt")), 1023);
        QVERIFY(QDir(dir_.path()).mkdir(QStringLiteral("stare")));
    }

    void columnsShowWhole_data() {
        QTest::addColumn<bool>("save");
        QTest::addColumn<int>("rows"); // the open dialog lists "Text file" alone
        QTest::newRow("open dialog") << false << 3;
        QTest::newRow("save dialog") << true << 4;
    }

    void columnsShowWhole() {
        QFETCH(bool, save);
        QFETCH(int, rows);
        Windows w;
        // The dialogs start in the folder of the file last opened.
        w.form1->openFile(
            QFile::encodeName(dir_.filePath(QStringLiteral("studenti.txt"))).toStdString(),
            kartoteka::FileDialogs::SaveStart::InFileFolder);
        auto answer = answerNextModal([&](QWidget *modal) {
            const auto closeDialog = qScopeGuard([modal] { modal->close(); });
            auto *dialog = qobject_cast<QFileDialog *>(modal);
            QVERIFY(dialog != nullptr);
            auto *view = dialog->findChild<QTreeView *>(QStringLiteral("treeView"));
            QVERIFY(view != nullptr && view->isVisible());
            const auto *model = qobject_cast<const QFileSystemModel *>(view->model());
            QVERIFY(model != nullptr);
            // The listing and each entry's size and type come in the
            // background: wait until every row shows its type.
            const auto listed = [&] {
                const QModelIndex root = view->rootIndex();
                if (model->rowCount(root) != rows) {
                    return false;
                }
                for (int row = 0; row < rows; ++row) {
                    if (model->index(row, 2, root).data().toString().isEmpty()) {
                        return false;
                    }
                }
                return true;
            };
            QTRY_VERIFY(listed());
            const QHeaderView *header = view->header();
            int total = 0;
            for (int column = 0; column < header->count(); ++column) {
                const QString name = model->headerData(column, Qt::Horizontal).toString();
                const int section = header->sectionSize(column);
                // What the header and the texts need, as the view measures them.
                const int needed =
                    qMax(header->sectionSizeHint(column),
                         static_cast<QAbstractItemView *>(view)->sizeHintForColumn(column));
                QVERIFY2(section >= needed, qPrintable(QStringLiteral("%1: %2 pixels, %3 needed")
                                                           .arg(name)
                                                           .arg(section)
                                                           .arg(needed)));
                total += section;
            }
            QVERIFY2(total <= view->viewport()->width(),
                     qPrintable(QStringLiteral("columns %1 pixels wide in a list of %2")
                                    .arg(total)
                                    .arg(view->viewport()->width())));
        });
        (save ? w.form1->Ulozit1 : w.form1->Otevrit1)->trigger();
        QTRY_VERIFY2(answer->done(), "no dialog came up");
    }
};

QTEST_MAIN(FileDialogsTest)
#include "test_filedialogs.moc"
