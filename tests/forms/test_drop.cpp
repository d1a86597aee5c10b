// A register file dropped on the main window or its list opens exactly as
// "Otevrit" opens it; a drop of several files, or of anything that is not a
// file on this machine, is refused. The drag is synthesized and sent to the
// window as the window system would send it, so Qt itself finds the widget
// under the pointer (the list) and the one that takes the drop.

#include "FormsTestSupport.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QUrl>
#include <QWindow>
#include <QtTest>

#include <fcntl.h>
#include <unistd.h>

using namespace testsupport;

namespace {

enum class Target { Window, List };

// Where a drag comes in, in the window's coordinates.
QPoint dropPoint(const Windows &w, Target target) {
    QWidget *over =
        target == Target::List ? w.list()->viewport() : static_cast<QWidget *>(w.form1->StatusBar1);
    return over->mapTo(w.form1, over->rect().center());
}

// Sends a drag of `mime` over `at` and, if it was taken, the drop; says
// whether the window took the drag.
bool dragAndDrop(Windows &w, const QMimeData &mime, QPoint at,
                 Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction,
                 Qt::DropAction *done = nullptr) {
    QWindow *window = w.form1->windowHandle();
    QDragEnterEvent enter(at, actions, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &enter);
    QDragMoveEvent move(at, actions, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &move);
    QDropEvent drop(at, actions, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &drop);
    if (done != nullptr) {
        *done = drop.dropAction();
    }
    return enter.isAccepted() && move.isAccepted() && drop.isAccepted();
}

QMimeData *urls(const QList<QUrl> &list) {
    auto *mime = new QMimeData;
    mime->setUrls(list);
    return mime;
}

} // namespace

Q_DECLARE_METATYPE(Target)

class DropTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;

    [[nodiscard]] QByteArray folder() const { return QFile::encodeName(dir_.path()); }

private slots:
    void initTestCase() {
        // As in the program: before any window, for the whole run.
        kartoteka::keepUserSettingsOffDisk();
        QVERIFY(dir_.isValid());
        writeFile(dir_.filePath(QStringLiteral("tri.txt")), kThreeStudents);
        // Windows-1250 "studénti.txt": no valid UTF-8, so only the
        // percent-encoded bytes of the URL name it.
        const int fd = ::open(folder() + "/stud\xe9nti.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        QVERIFY(fd >= 0);
        QCOMPARE(::write(fd, kThreeStudents.constData(), kThreeStudents.size()),
                 kThreeStudents.size());
        ::close(fd);
    }

    void cleanupTestCase() {
        // Qt cannot name it to remove it with the folder.
        QCOMPARE(::unlink(folder() + "/stud\xe9nti.txt"), 0);
    }

    // As after "Otevrit", the save dialog takes nothing from a drop: neither
    // the name nor the folder (only a file named on the command line says
    // where the user works). The file lies in a folder no dialog has shown,
    // so Qt's own memory of the last folder cannot stand in for it.
    void dropLeavesTheSaveDialogAlone() {
        const QString sub = dir_.filePath(QStringLiteral("neukazana"));
        QVERIFY(QDir().mkpath(sub));
        writeFile(sub + QStringLiteral("/tri.txt"), kThreeStudents);
        ScriptedDialogs dialogs;
        Windows w(dialogs.runner());
        const std::unique_ptr<QMimeData> mime(
            urls({QUrl::fromLocalFile(sub + QStringLiteral("/tri.txt"))}));
        QVERIFY(dragAndDrop(w, *mime, dropPoint(w, Target::List)));
        QTRY_COMPARE(w.statusCount(), QStringLiteral("3"));
        w.form1->Ulozit1Click();
        QCOMPARE(dialogs.startNames(), QStringList{QString()});
        QVERIFY(w.form1->SaveDialog1()->directory().canonicalPath() !=
                QFileInfo(sub).canonicalFilePath());
    }

    void droppedFileOpensAsOtevrit_data() {
        QTest::addColumn<Target>("target");
        QTest::addColumn<QByteArray>("url"); // encoded
        QTest::addColumn<QString>("box");    // the error box's text, or empty for none
        QTest::addColumn<QString>("startName");
        const QByteArray base = "file://" + QUrl::toPercentEncoding(dir_.path(), "/");
        QTest::newRow("on the list") << Target::List << base + "/tri.txt"
                                     << ""
                                     << "tri.txt";
        QTest::newRow("on the window") << Target::Window << base + "/tri.txt"
                                       << ""
                                       << "tri.txt";
        QTest::newRow("name that is not UTF-8") << Target::List << base + "/stud%E9nti.txt"
                                                << "" << QString();
        QTest::newRow("missing file")
            << Target::List << base + "/chybi.txt"
            << "Cannot open file \"" + dir_.path() + "/chybi.txt\". No such file or directory."
            << "chybi.txt";
    }

    void droppedFileOpensAsOtevrit() {
        QFETCH(Target, target);
        QFETCH(QByteArray, url);
        QFETCH(QString, box);
        QFETCH(QString, startName);
        ScriptedDialogs dialogs;
        Windows w(dialogs.runner());
        w.fill({QStringLiteral("Stará,Řádka,30,muž")});
        SeenBox seen;
        ModalAnswerPtr answer = answerErrorBox(seen);
        const std::unique_ptr<QMimeData> mime(urls({QUrl::fromEncoded(url)}));
        Qt::DropAction action = Qt::IgnoreAction;
        QVERIFY(
            dragAndDrop(w, *mime, dropPoint(w, target), Qt::CopyAction | Qt::MoveAction, &action));
        // Never a move: the source must keep its file.
        QCOMPARE(action, Qt::CopyAction);
        // The file's three students, or after an error the row it had.
        const QStringList rows =
            box.isEmpty() ? QStringList{"Jan,Novák,20,muž", "Eva,Malá,19,žena", "Petr,Král,21,muž"}
                          : QStringList{"Stará,Řádka,30,muž"};
        checkOpenedAsOtevrit(w, *answer, seen, box, rows);
        if (QTest::currentTestFailed()) {
            return;
        }
        w.form1->Otevrit1Click();
        if (!startName.isNull()) {
            QCOMPARE(dialogs.startNames(), QStringList{startName});
            QCOMPARE(w.form1->OpenDialog1()->directory().canonicalPath(),
                     QFileInfo(dir_.path()).canonicalFilePath());
        }
    }

    void dropIsRefused_data() {
        QTest::addColumn<QList<QUrl>>("urls");
        QTest::addColumn<int>("actions");
        const QUrl file = QUrl::fromLocalFile(dir_.filePath(QStringLiteral("tri.txt")));
        QTest::newRow("two files") << QList<QUrl>{file, file} << int(Qt::CopyAction);
        QTest::newRow("web address")
            << QList<QUrl>{QUrl(QStringLiteral("https://example.org/tri.txt"))}
            << int(Qt::CopyAction);
        QTest::newRow("file on another machine")
            << QList<QUrl>{QUrl(QStringLiteral("file://elsewhere") + file.path())}
            << int(Qt::CopyAction);
        QTest::newRow("no address at all") << QList<QUrl>{} << int(Qt::CopyAction);
        QTest::newRow("only a move offered") << QList<QUrl>{file} << int(Qt::MoveAction);
    }

    void dropIsRefused() {
        QFETCH(QList<QUrl>, urls);
        QFETCH(int, actions);
        ScriptedDialogs dialogs;
        Windows w(dialogs.runner());
        w.fill({QStringLiteral("Stará,Řádka,30,muž")});
        QMimeData mime;
        if (urls.isEmpty()) {
            mime.setText(dir_.filePath(QStringLiteral("tri.txt")));
        } else {
            mime.setUrls(urls);
        }
        QVERIFY(!dragAndDrop(w, mime, dropPoint(w, Target::List),
                             Qt::DropActions(static_cast<Qt::DropAction>(actions))));
        // Even a drop sent to the window itself changes nothing.
        QDropEvent drop(QPointF(10, 10), Qt::DropActions(static_cast<Qt::DropAction>(actions)),
                        &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(w.form1, &drop);
        QVERIFY(!drop.isAccepted());
        QTest::qWait(50);
        QCOMPARE(w.rows(), QStringList{"Stará,Řádka,30,muž"});
        QCOMPARE(w.statusCount(), QString());
        QCOMPARE(dialogs.seen.size(), 0);
    }
};

QTEST_MAIN(DropTest)
#include "test_drop.moc"
