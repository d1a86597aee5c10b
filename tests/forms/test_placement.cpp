// Where the windows go: their designed places and outer sizes where those
// fit the screen's available area, otherwise moved and only then shrunk
// just enough to lie inside; the file dialogs by the same rule from the place
// and size they are made with. Run on a 1280 x 800 offscreen screen (see
// CMakeLists.txt), where the main window's bottom would stick out, and again
// (everyWindowFitsTheScreen only) at scale factors 2 and 3, where the file
// dialogs are larger than the screen.

#include "FileDialogs.h"
#include "FormsTestSupport.h"
#include "Unit2.h"
#include "WindowPlacement.h"

#include <QScreen>
#include <QtTest>

#include <functional>

using namespace testsupport;

namespace {

QString describe(QRect r) {
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

enum class Shown { MainWindow, CountWindow, EntryDialog, ErrorBox, OpenDialog, SaveDialog };

} // namespace

Q_DECLARE_METATYPE(Shown)

class PlacementTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // As in the program: before any window, for the whole run.
        kartoteka::keepUserSettingsOffDisk();
    }

    void fitInside_data() {
        QTest::addColumn<QRect>("wanted");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QRect>("placed");
        const QRect small(0, 0, 1280, 800);
        const QRect panelAtTop(0, 30, 1280, 770);
        // 1280 x 800 at scale factor 2.
        const QRect halved(0, 0, 640, 400);
        QTest::newRow("main window, large screen")
            << QRect(490, 435, 618, 437) << QRect(0, 0, 1920, 1200) << QRect(490, 435, 618, 437);
        QTest::newRow("main window, 1280 x 800: moved up")
            << QRect(490, 435, 618, 437) << small << QRect(490, 363, 618, 437);
        QTest::newRow("count window, 1280 x 800: kept")
            << QRect(148, 176, 304, 83) << small << QRect(148, 176, 304, 83);
        QTest::newRow("entry dialog, 1280 x 800: one pixel to the left")
            << QRect(956, 127, 325, 158) << small << QRect(955, 127, 325, 158);
        QTest::newRow("exactly the area") << small << small << small;
        QTest::newRow("below a panel: moved down")
            << QRect(148, 10, 304, 83) << panelAtTop << QRect(148, 30, 304, 83);
        QTest::newRow("main window, scale 2: moved, then shrunk in height")
            << QRect(490, 435, 618, 437) << halved << QRect(22, 0, 618, 400);
        QTest::newRow("count window, scale 2: kept")
            << QRect(148, 176, 304, 83) << halved << QRect(148, 176, 304, 83);
        QTest::newRow("entry dialog, scale 2: moved left")
            << QRect(956, 127, 325, 158) << halved << QRect(315, 127, 325, 158);
        QTest::newRow("wider and taller than the area: its top left corner")
            << QRect(100, 100, 2000, 900) << small << small;
        QTest::newRow("left of and above the area: moved in")
            << QRect(-50, -20, 304, 83) << small << QRect(0, 0, 304, 83);
        QTest::newRow("area not at the origin (second screen)")
            << QRect(1800, 1000, 618, 437) << QRect(1280, 0, 1024, 768)
            << QRect(1686, 331, 618, 437);
    }

    void fitInside() {
        QFETCH(QRect, wanted);
        QFETCH(QRect, available);
        QFETCH(QRect, placed);
        QCOMPARE(kartoteka::fitInside(wanted, available), placed);
    }

    // The real windows on the small screen, outer frame included: what fits
    // stays as designed, the main window moves up by just what was missing.
    void windowsOnASmallScreen() {
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        QVERIFY2(screen == QRect(0, 0, 1280, 800), "run through ctest");
        Windows w;
        TForm2 &form2 = *w.form2;
        QTRY_COMPARE(w.form1->frameGeometry(), QRect(490, 363, 618, 437));
        QTRY_COMPARE(w.form3->frameGeometry(), QRect(148, 176, 304, 83));

        QRect dialog;
        auto answer = answerNextModal([&](QWidget *modal) {
            QTRY_VERIFY(modal->frameGeometry().size() != modal->size());
            dialog = modal->frameGeometry();
            qobject_cast<QDialog *>(modal)->reject();
        });
        Form2 = &form2;
        w.form1->Pridat1->trigger();
        Form2 = nullptr;
        QVERIFY(answer->done());
        // Its own size stays as designed, at its designed place, inside.
        QCOMPARE(form2.size(), QSize(317, 130));
        QCOMPARE(dialog.topLeft(), QPoint(956, 127));
        QVERIFY2(screen.contains(dialog), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                         .arg(dialog.x())
                                                         .arg(dialog.y())
                                                         .arg(dialog.width())
                                                         .arg(dialog.height())));
    }

    void everyWindowFitsTheScreen_data() {
        QTest::addColumn<Shown>("shown");
        QTest::newRow("main window") << Shown::MainWindow;
        QTest::newRow("count window") << Shown::CountWindow;
        QTest::newRow("entry dialog") << Shown::EntryDialog;
        QTest::newRow("error box") << Shown::ErrorBox;
        QTest::newRow("open dialog") << Shown::OpenDialog;
        QTest::newRow("save dialog") << Shown::SaveDialog;
    }

    // Each window, frame included, lies inside the available area when it
    // first comes up, at any scale. A file dialog keeps the size it is made with
    // in each direction where that fits, centred over the main window, and
    // fills the area in a direction where it does not.
    void everyWindowFitsTheScreen() {
        QFETCH(Shown, shown);
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        Windows w;
        QRect frame;
        QSize size;
        // Runs `open`, which brings up a modal window, and records where
        // that window is once its frame is known.
        const auto modalFrame = [&](const std::function<void()> &open) {
            auto answer = answerNextModal([&](QWidget *modal) {
                QTRY_VERIFY(modal->frameGeometry().size() != modal->size());
                frame = modal->frameGeometry();
                size = modal->size();
                modal->close();
            });
            open();
            QTRY_VERIFY2(answer->done(), "no modal window came up");
        };
        switch (shown) {
        case Shown::MainWindow:
            QTRY_VERIFY(w.form1->frameGeometry().size() != w.form1->size());
            frame = w.form1->frameGeometry();
            break;
        case Shown::CountWindow:
            QTRY_VERIFY(w.form3->frameGeometry().size() != w.form3->size());
            frame = w.form3->frameGeometry();
            break;
        case Shown::EntryDialog:
            modalFrame([&] { w.form1->Pridat1->trigger(); });
            break;
        case Shown::ErrorBox:
            modalFrame([&] { w.form1->openFile("/nonexistent/chybi.txt"); });
            break;
        case Shown::OpenDialog:
            modalFrame([&] { w.form1->Otevrit1->trigger(); });
            break;
        case Shown::SaveDialog:
            modalFrame([&] { w.form1->Ulozit1->trigger(); });
            break;
        }
        if (QTest::currentTestFailed()) {
            return;
        }
        QVERIFY2(screen.contains(frame),
                 qPrintable(describe(frame) + QStringLiteral(" outside ") + describe(screen)));
        if (shown != Shown::OpenDialog && shown != Shown::SaveDialog) {
            return;
        }
        // The size a file dialog is made with: Qt's for its own dialog, as
        // ours, widened to show its columns whole.
        QFileDialog made;
        made.setOption(QFileDialog::DontUseNativeDialog);
        kartoteka::showColumnsWhole(made);
        const QSize qtSize = made.size();
        // That size and a place over the main window where they fit;
        // otherwise its size kept in a direction where it fits, and the
        // whole area taken in one where it does not.
        const QSize outer = qtSize + (frame.size() - size);
        QRect centred(QPoint(), outer);
        centred.moveCenter(w.form1->frameGeometry().center());
        if (screen.contains(centred)) {
            QCOMPARE(frame, centred);
            return;
        }
        QCOMPARE(frame.width(), qMin(outer.width(), screen.width()));
        QCOMPARE(frame.height(), qMin(outer.height(), screen.height()));
    }

    void fileDialogComesUpOverTheMainWindow_data() {
        QTest::addColumn<bool>("save");
        QTest::newRow("open dialog") << false;
        QTest::newRow("save dialog") << true;
    }

    // As Qt shows a dialog: over the main window wherever that has gone
    // since the dialog was last up, in the size the user last gave it.
    void fileDialogComesUpOverTheMainWindow() {
        QFETCH(bool, save);
        Windows w;
        QAction *command = save ? w.form1->Ulozit1 : w.form1->Otevrit1;
        QRect frame;
        QSize size;
        // Shows the dialog, records where it came up and, as the user may,
        // gives it another size before it is closed.
        const auto show = [&](QSize resizeTo) {
            auto answer = answerNextModal([&](QWidget *modal) {
                QTRY_VERIFY(modal->frameGeometry().size() != modal->size());
                frame = modal->frameGeometry();
                size = modal->size();
                if (resizeTo.isValid()) {
                    modal->resize(resizeTo);
                }
                modal->close();
            });
            command->trigger();
            QTRY_VERIFY2(answer->done(), "no dialog came up");
        };
        show(QSize(500, 300));
        QCOMPARE(frame.center(), w.form1->frameGeometry().center());

        w.form1->move(100, 50);
        QTRY_COMPARE(w.form1->frameGeometry().topLeft(), QPoint(100, 50));
        show(QSize());
        QCOMPARE(size, QSize(500, 300));
        QCOMPARE(frame.center(), w.form1->frameGeometry().center());
    }
};

QTEST_MAIN(PlacementTest)
#include "test_placement.moc"
