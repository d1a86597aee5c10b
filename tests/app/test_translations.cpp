// Under a Czech locale Qt's own dialogs speak Czech, while the program's own
// captions and texts stay exactly as written. Run with LANG=cs_CZ.UTF-8 and
// no other locale variable (see CMakeLists.txt).

#include "FormsTestSupport.h"
#include "QtTranslations.h"
#include "Unit2.h"

#include <QDialogButtonBox>
#include <QLocale>
#include <QtTest>

using namespace testsupport;

namespace {

// The texts of the file dialog a user reads: its title, its captions and
// its two buttons.
QStringList dialogTexts(QFileDialog *dialog) {
    QStringList out{dialog->windowTitle()};
    for (const char *name : {"lookInLabel", "fileNameLabel", "fileTypeLabel"}) {
        auto *label = dialog->findChild<QLabel *>(QLatin1String(name));
        out << (label != nullptr ? label->text() : QStringLiteral("<no %1>").arg(name));
    }
    auto *box = dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
    if (box == nullptr) {
        out << QStringLiteral("<no buttons>");
        return out;
    }
    for (QAbstractButton *button : box->buttons()) {
        out << button->text();
    }
    return out;
}

} // namespace

class TranslationsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // As in the program: before any window, for the whole run.
        kartoteka::keepUserSettingsOffDisk();
        QVERIFY2(qEnvironmentVariable("LANG") == QLatin1String("cs_CZ.UTF-8"), "run through ctest");
        QCOMPARE(QLocale().name(), QStringLiteral("cs_CZ"));
        kartoteka::loadQtTranslations();
    }

    void fileDialogsAreCzech_data() {
        QTest::addColumn<bool>("open");
        QTest::addColumn<QStringList>("texts");
        QTest::newRow("Otevrit") << true
                                 << QStringList{"Otevřít",       "Hledat v:", "Název &souboru:",
                                                "Soubory typu:", "&Otevřít",  "Zrušit"};
        QTest::newRow("Ulozit") << false
                                << QStringList{"Uložit jako",   "Hledat v:", "Název &souboru:",
                                               "Soubory typu:", "&Uložit",   "Zrušit"};
    }

    void fileDialogsAreCzech() {
        QFETCH(bool, open);
        QFETCH(QStringList, texts);
        Windows w;
        QStringList seen;
        QStringList filters;
        auto cancel = answerNextModal([&](QWidget *modal) {
            auto *dialog = qobject_cast<QFileDialog *>(modal);
            QVERIFY(dialog != nullptr);
            seen = dialogTexts(dialog);
            filters = dialog->nameFilters();
            dialog->reject();
        });
        if (open) {
            w.form1->Otevrit1Click();
        } else {
            w.form1->Ulozit1Click();
        }
        QVERIFY(cancel->done());
        QCOMPARE(seen, texts);
        // The open dialog's filters are the program's own words.
        if (open) {
            QCOMPARE(filters, (QStringList{"Text file (*.txt)", "CSV (*.csv)"}));
        }
    }

    // Every caption the program writes itself, read with the translation
    // loaded: not one of them changes, the English "Cancel" included.
    void ownTextsStayAsWritten() {
        Windows w;
        TForm2 &form2 = *w.form2;
        QStringList texts{w.form1->windowTitle(), w.form3->windowTitle(), form2.windowTitle()};
        for (QAction *action : w.form1->MainMenu1->actions()) {
            texts << action->text();
            if (QMenu *menu = action->menu()) {
                for (QAction *entry : menu->actions()) {
                    texts << entry->text();
                }
            }
        }
        texts << form2.Label1->text() << form2.Label2->text() << form2.Button1->text()
              << form2.Button2->text() << w.form3->Label1->text() << w.form3->Button1->text()
              << w.form1->findChild<QLabel *>(QStringLiteral("StatusBar1Panel0"))->text();
        QCOMPARE(texts, (QStringList{"Kartotéka studentů", "Jména studentů", "Údaje o studentovi",
                                     "&Soubor", "Novy", "Otevrit", "Ulozit", "Konec", "Student",
                                     "Pridat", "Odebrat", "Statistika", "Jméno", "Příjmení", "Ok",
                                     "Cancel", "Počet", "Skryj", "Počet studentů"}));

        // The error box's message as the core made it (the system's own
        // description of the error follows, in the system's language).
        SeenBox box;
        auto answer = answerErrorBox(box);
        w.form1->openFile("/nonexistent/chybi.txt");
        QVERIFY(answer->done());
        QVERIFY2(
            box.text.startsWith(QStringLiteral("Cannot open file \"/nonexistent/chybi.txt\". ")),
            qPrintable(box.text));
    }
};

QTEST_MAIN(TranslationsTest)
#include "test_translations.moc"
