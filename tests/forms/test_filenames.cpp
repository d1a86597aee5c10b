// Names from outside the dialogs, without a window: what a drag carries,
// what the open is handed and what the dialogs remember.

#include "FileNames.h"

#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <optional>
#include <string>

using OptionalName = std::optional<std::string>;
// Lets the optional travel through the QTest data tables as a QVariant. An empty optional stands
// for a drop that is not taken.
Q_DECLARE_METATYPE(OptionalName)

class FileNamesTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    // The working folder as it was before the tests, read before initTestCase() changes it and put
    // back by cleanupTestCase().
    QString cwd_;

    [[nodiscard]] std::string in(const char *entry) const {
        return QFile::encodeName(dir_.path()).toStdString() + '/' + entry;
    }

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        // L -> a/b: to the system L/.. is a, to text that cleans ".." it is
        // the test's folder.
        QVERIFY(QDir(dir_.path()).mkpath(QStringLiteral("a/b")));
        // The link's target is relative, so the system resolves it from the folder holding the
        // link: L leads to a/b inside the test's folder.
        QVERIFY(QFile::link(QStringLiteral("a/b"), dir_.filePath(QStringLiteral("L"))));
        cwd_ = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir_.path()));
    }

    void cleanupTestCase() { QDir::setCurrent(cwd_); }

    void openedName_data() {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("absolute"); // relative to the test's folder when not "/..."
        QTest::addColumn<QByteArray>("folder");   // the same; empty for none
        QTest::addColumn<QByteArray>("file");     // null: not checked
        QTest::newRow("relative") << QByteArray("tri.txt") << QByteArray("tri.txt")
                                  << QByteArray(".") << QByteArray("tri.txt");
        // L is a/b, so its parent is a and the folder must come back as "a". Cleaning the text
        // would drop "L/.." and give the test's folder instead.
        QTest::newRow("'..' after a symbolic link: kept, resolved by the system")
            << QByteArray("L/../data.txt") << QByteArray("L/../data.txt") << QByteArray("a")
            << QByteArray("a/data.txt");
        // Nothing on disk can resolve this one, so the folder is the text before the last slash,
        // with its ".." left in.
        QTest::newRow("folder that does not exist: as given")
            << QByteArray("chybi/x/../data.txt") << QByteArray("chybi/x/../data.txt")
            << QByteArray("chybi/x/..") << QByteArray("chybi/x/../data.txt");
        // The open gets every byte; a dialog can only show the name as text.
        QTest::newRow("not UTF-8: bytes kept for the open")
            << QByteArray("stud\xe9nti.txt") << QByteArray("stud\xe9nti.txt") << QByteArray(".")
            << QByteArray();
        QTest::newRow("in the root folder") << QByteArray("/data.txt") << QByteArray("/data.txt")
                                            << QByteArray("/") << QByteArray("/data.txt");
        // QByteArray("") is empty but not null, so the file is still compared here, unlike in the
        // row with QByteArray() above.
        QTest::newRow("empty: refused by the open, nothing remembered")
            << QByteArray("") << QByteArray("") << QByteArray("") << QByteArray("");
    }

    void openedName() {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, absolute);
        QFETCH(QByteArray, folder);
        QFETCH(QByteArray, file);
        // The temporary folder may itself be reached through a symbolic link. The canonical path
        // keeps the expected names equal to those the system resolves.
        const QByteArray here = QFile::encodeName(QDir(dir_.path()).canonicalPath());
        // Turns a table entry into a full name: "a" becomes here + "/a" and "." becomes here
        // itself, while empty and absolute entries stay as they are.
        const auto inHere = [&](const QByteArray &n) {
            return n.isEmpty() || n.startsWith('/') ? n : n == "." ? here : here + '/' + n;
        };
        QDir::setCurrent(QString::fromLocal8Bit(here));
        const kartoteka::OpenedName opened = kartoteka::openedName(name.toStdString());
        QCOMPARE(QByteArray::fromStdString(opened.absolute), inHere(absolute));
        QCOMPARE(QFile::encodeName(opened.folder), inHere(folder));
        if (!file.isNull()) {
            QCOMPARE(QFile::encodeName(opened.file), inHere(file));
        }
    }

    void droppedFile_data() {
        QTest::addColumn<QList<QUrl>>("urls");
        QTest::addColumn<OptionalName>("file");
        const QUrl local = QUrl::fromLocalFile(QStringLiteral("/tmp/tri.txt"));
        QTest::newRow("one local file") << QList<QUrl>{local} << OptionalName("/tmp/tri.txt");
        // %E9 stands for the single byte E9, which is not valid UTF-8 at this place. The expected
        // name holds that raw byte, so a detour through text would lose it.
        QTest::newRow("not UTF-8, percent-encoded")
            << QList<QUrl>{QUrl::fromEncoded("file:///tmp/stud%E9nti.txt")}
            << OptionalName("/tmp/stud\xe9nti.txt");
        QTest::newRow("on localhost")
            << QList<QUrl>{QUrl(QStringLiteral("file://localhost/tmp/tri.txt"))}
            << OptionalName("/tmp/tri.txt");
        QTest::newRow("on another machine")
            << QList<QUrl>{QUrl(QStringLiteral("file://elsewhere/tmp/tri.txt"))} << OptionalName();
        // More than one address gives no file at all, not the first of them, even when both name
        // the same file.
        QTest::newRow("two files") << QList<QUrl>{local, local} << OptionalName();
        QTest::newRow("web address")
            << QList<QUrl>{QUrl(QStringLiteral("https://example.org/tri.txt"))} << OptionalName();
        QTest::newRow("no address") << QList<QUrl>{} << OptionalName();
    }

    void droppedFile() {
        QFETCH(QList<QUrl>, urls);
        QFETCH(OptionalName, file);
        QMimeData mime;
        if (!urls.isEmpty()) {
            mime.setUrls(urls);
        } else {
            // The text is a path that would pass as a file, so the row shows that only addresses
            // count, not plain text.
            mime.setText(QStringLiteral("/tmp/tri.txt"));
        }
        QCOMPARE(kartoteka::droppedFile(&mime), file);
    }

    // Taken always as a copy, never as the move a source may propose.
    void dropIsTakenAsACopy_data() {
        QTest::addColumn<int>("offered");
        QTest::addColumn<bool>("taken");
        QTest::newRow("copy or move") << int(Qt::CopyAction | Qt::MoveAction) << true;
        QTest::newRow("copy") << int(Qt::CopyAction) << true;
        QTest::newRow("move only") << int(Qt::MoveAction) << false;
        QTest::newRow("link only") << int(Qt::LinkAction) << false;
    }

    void dropIsTakenAsACopy() {
        QFETCH(int, offered);
        QFETCH(bool, taken);
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/tri.txt"))});
        QDropEvent drop(QPointF(1, 1), Qt::DropActions(offered), &mime, Qt::LeftButton,
                        Qt::NoModifier);
        // Starts the event as a move, so that the copy checked below must have been set by
        // acceptAsCopy() and not been there from the start.
        drop.setDropAction(Qt::MoveAction);
        QCOMPARE(kartoteka::acceptAsCopy(&drop), taken);
        QCOMPARE(drop.isAccepted(), taken);
        if (taken) {
            QCOMPARE(drop.dropAction(), Qt::CopyAction);
        }
    }
};

QTEST_MAIN(FileNamesTest)
#include "test_filenames.moc"
