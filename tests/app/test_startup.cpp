// Start-up and shutdown as the program does them, and a run that leaves
// nothing behind in the user's folders.

#include "FormsTestSupport.h"

#include <QDirIterator>
#include <QSet>
#include <QSettings>
#include <QToolButton>
#include <QtTest>

using namespace testsupport;

namespace {

// Every path under a folder, with size and modification time, so a file
// written or rewritten shows up as a difference.
QStringList snapshot(const QString &root) {
    QStringList out;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo fi = it.fileInfo();
        out << QStringLiteral("%1 %2 %3")
                   .arg(fi.filePath())
                   .arg(fi.isDir() ? -1 : fi.size())
                   .arg(fi.lastModified().toMSecsSinceEpoch());
    }
    out.sort();
    return out;
}

QStringList filesNamed(const QString &root, const QString &name) {
    QStringList out;
    QDirIterator it(root, {name}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        out << it.next();
    }
    return out;
}

// Runs the event loop until something ends it; false if it had to be
// stopped after `limitMs`.
bool loopEndsWithin(int limitMs) {
    bool stopped = false;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, [&] {
        stopped = true;
        QCoreApplication::exit(99);
    });
    limit.start(limitMs);
    QCoreApplication::exec();
    return !stopped;
}

} // namespace

class StartupTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // As in the program: before any window, for the whole run.
        kartoteka::keepUserSettingsOffDisk();
    }

    void countWindowComesFirstAndBothDisplaysStartEmpty() {
        {
            kartoteka::ProgramWindows windows;
            TForm1 *form1 = &windows.form1();
            TForm3 *form3 = &windows.form3();
            QCOMPARE(Form1, form1);
            QCOMPARE(Form2, &windows.form2());
            QCOMPARE(Form3, form3);
            // The dialog belongs to the main window and waits hidden.
            QCOMPARE(Form2->parent(), static_cast<QObject *>(form1));
            QVERIFY(!Form2->isVisible());
            // The count window showed itself while the main window was not yet up.
            QVERIFY(form3->isVisible());
            QVERIFY(!form1->isVisible());

            windows.showMainWindow();
            QVERIFY(QTest::qWaitForWindowExposed(form1));
            QCOMPARE(form1->studentRegister().count(), std::size_t{0});
            QCOMPARE(form1->findChild<QLabel *>("StatusBar1Panel1")->text(), QString());
            QCOMPARE(form3->Edit1->text(), QString());
            // The outer sizes, frame included (offscreen windows have one).
            QCOMPARE(form1->frameGeometry().size(), QSize(618, 437));
            QCOMPARE(form1->pos(), QPoint(490, 435));
            QTRY_COMPARE(form3->frameGeometry().size(), QSize(304, 83));
            QCOMPARE(form3->pos(), QPoint(148, 176));
        }
        // The run's windows are gone, and no global points at them.
        QCOMPARE(Form1, nullptr);
        QCOMPARE(Form2, nullptr);
        QCOMPARE(Form3, nullptr);
    }

    void shutdown_data() {
        QTest::addColumn<bool>("closeBox");
        QTest::newRow("Konec") << false;
        QTest::newRow("main window's close box") << true;
    }
    // The loop ends, with the count window still on the screen and unsaved
    // lines in the register, and nothing is asked.
    void shutdown() {
        QFETCH(bool, closeBox);
        Windows w;
        w.fill({"not saved"});
        auto question = answerNextModal([](QWidget *modal) { modal->close(); });
        QTimer::singleShot(0, w.form1, [&] {
            if (closeBox) {
                w.form1->close();
            } else {
                pickMenuEntry(w.form1->MainMenu1, w.form1->Soubor1, w.form1->Konec1);
            }
        });
        QVERIFY(loopEndsWithin(5000));
        QVERIFY(!question->done());
        QVERIFY(!w.form1->isVisible());
    }

    void closingTheCountWindowOnlyHidesIt() {
        Windows w;
        bool stillRunning = false;
        QTimer::singleShot(0, w.form3, [&] {
            w.form3->close();
            // Had the close ended the program, its quit would have been
            // posted before this, and the loop would end before it runs.
            QTimer::singleShot(0, w.form1, [&] {
                stillRunning = !w.form3->isVisible() && w.form1->isVisible();
                w.form1->Konec1->trigger();
            });
        });
        QVERIFY(loopEndsWithin(5000));
        QVERIFY(stillRunning);
        QVERIFY(!w.form3->isVisible());
    }

    // Qt's file dialog saves its state when destroyed; none of it may land
    // in the user's folders (HOME and the XDG folders point at a throw-away
    // folder for this test).
    void nothingIsWrittenUnderHome() {
        const QString home = QDir::homePath();
        QVERIFY2(qEnvironmentVariableIsSet("XDG_CONFIG_HOME"), "run through ctest");
        const QStringList before = snapshot(home);
        {
            Windows w;
            for (QToolButton *button : {w.form1->ToolButton2, w.form1->ToolButton3}) {
                auto cancel = answerNextModal([](QWidget *modal) {
                    QVERIFY(qobject_cast<QFileDialog *>(modal) != nullptr);
                    QTest::keyClick(modal, Qt::Key_Escape);
                });
                QTest::mouseClick(button, Qt::LeftButton);
                QTRY_VERIFY(cancel->done());
            }
        }
        QCOMPARE(snapshot(home), before);
        QCOMPARE(filesNamed(home, "QtProject.conf"), QStringList{});
        // The dialogs' settings go where no write can succeed.
        QSettings settings(QSettings::UserScope, QStringLiteral("QtProject"));
        QVERIFY2(settings.fileName().startsWith(kartoteka::offDiskSettingsPath()),
                 qPrintable(settings.fileName()));
        settings.setValue(QStringLiteral("FileDialog/probe"), 1);
        settings.sync();
        QCOMPARE(settings.status(), QSettings::AccessError);
    }
};

QTEST_MAIN(StartupTest)
#include "test_startup.moc"
