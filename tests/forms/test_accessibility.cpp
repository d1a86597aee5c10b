// What assistive technology gets from the windows: a name and a description
// for every control whose purpose is not written on it, the captions tied to
// the fields they name, and the wait cursor exactly while a file is read or
// written (never over a dialog or the error box).

#include "FormsTestSupport.h"
#include "Unit2.h"

#include <QAccessible>
#include <QCursor>
#include <QTemporaryDir>
#include <QtTest>

using namespace testsupport;

namespace {

// The cursor the application forces on every window right now, if any.
QString overrideCursorName() {
    const QCursor *cursor = QApplication::overrideCursor();
    if (cursor == nullptr) {
        return QStringLiteral("none");
    }
    return cursor->shape() == Qt::WaitCursor ? QStringLiteral("wait")
                                             : QStringLiteral("shape %1").arg(cursor->shape());
}

} // namespace

class TestAccessibility : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void controlsHaveNamesAndDescriptions_data();
    void controlsHaveNamesAndDescriptions();
    void captionsLabelTheirFields_data();
    void captionsLabelTheirFields();
    void waitCursorOnlyWhileTheFileIsWorkedOn_data();
    void waitCursorOnlyWhileTheFileIsWorkedOn();

private:
    [[nodiscard]] QWidget *window(const QString &objectName) const;

    QTemporaryDir dir_;
    // Answers the window's file dialogs; nothing (Cancel) unless a test says.
    kartoteka::FileDialogRunner answerDialog_;
    std::unique_ptr<Windows> windows_;
    std::unique_ptr<TForm2> form2_;
};

void TestAccessibility::init() {
    QVERIFY(dir_.isValid());
    answerDialog_ = nullptr;
    windows_ = std::make_unique<Windows>([this](QFileDialog &dialog) -> std::optional<QString> {
        return answerDialog_ ? answerDialog_(dialog) : std::nullopt;
    });
    form2_ = std::make_unique<TForm2>(windows_->form1.get());
    Form2 = form2_.get();
    // As every add command leaves it when it shows the dialog.
    form2_->FormShow();
}

void TestAccessibility::cleanup() {
    Form2 = nullptr;
    form2_.reset();
    windows_.reset();
    QCOMPARE(overrideCursorName(), QStringLiteral("none"));
}

QWidget *TestAccessibility::window(const QString &objectName) const {
    for (QWidget *w : {static_cast<QWidget *>(windows_->form1.get()),
                       static_cast<QWidget *>(windows_->form3.get()),
                       static_cast<QWidget *>(form2_.get())}) {
        if (w->objectName() == objectName) {
            return w;
        }
    }
    return nullptr;
}

void TestAccessibility::controlsHaveNamesAndDescriptions_data() {
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("name");
    // Tool buttons draw only their picture: the name is the menu's word.
    QTest::newRow("ToolButton1") << "Form1" << "ToolButton1" << "Novy";
    QTest::newRow("ToolButton2") << "Form1" << "ToolButton2" << "Otevrit";
    QTest::newRow("ToolButton3") << "Form1" << "ToolButton3" << "Ulozit";
    QTest::newRow("ToolButton5") << "Form1" << "ToolButton5" << "Pridat";
    QTest::newRow("ToolButton6") << "Form1" << "ToolButton6" << "Statistika";
    QTest::newRow("ListBox1") << "Form1" << "ListBox1" << "Seznam studentů";
    // The count window's display shows a bare number beside its caption;
    // the status bar's count panel is read by its text (test_screenreader).
    QTest::newRow("Edit1") << "Form3" << "Edit1" << "Počet";
    // The dialog's fields are named by their captions. The two boxes have
    // none beside them, only the prompt they show until a choice is made;
    // on Linux Qt announces a box by the text it shows, which is that prompt.
    QTest::newRow("jmeno") << "Form2" << "jmeno" << "Jméno";
    QTest::newRow("prijmeni") << "Form2" << "prijmeni" << "Příjmení";
    QTest::newRow("vek") << "Form2" << "vek" << "Věk";
    QTest::newRow("pohlavi") << "Form2" << "pohlavi" << "Pohlaví";
}

void TestAccessibility::controlsHaveNamesAndDescriptions() {
    QFETCH(QString, window);
    QFETCH(QString, control);
    QFETCH(QString, name);
    QWidget *top = this->window(window);
    QVERIFY2(top != nullptr, qPrintable(window));
    auto *widget = top->findChild<QWidget *>(control);
    QVERIFY2(widget != nullptr, qPrintable(control + " is not in " + window));

    // What a screen reader asks for, not the widget property behind it.
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(widget);
    QVERIFY(iface != nullptr);
    QCOMPARE(iface->text(QAccessible::Name), name);
    const QString description = iface->text(QAccessible::Description);
    QVERIFY2(!description.isEmpty(), qPrintable(control + " has no description"));
    QVERIFY2(description != name, qPrintable(control + ": the description only repeats the name"));
}

void TestAccessibility::captionsLabelTheirFields_data() {
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("field");
    QTest::newRow("Jméno") << "Form2" << "Label1" << "jmeno";
    QTest::newRow("Příjmení") << "Form2" << "Label2" << "prijmeni";
    QTest::newRow("Počet") << "Form3" << "Label1" << "Edit1";
}

void TestAccessibility::captionsLabelTheirFields() {
    QFETCH(QString, window);
    QFETCH(QString, label);
    QFETCH(QString, field);
    QWidget *top = this->window(window);
    QVERIFY2(top != nullptr, qPrintable(window));
    auto *labelWidget = top->findChild<QLabel *>(label);
    auto *fieldWidget = top->findChild<QWidget *>(field);
    QVERIFY(labelWidget != nullptr);
    QVERIFY(fieldWidget != nullptr);

    QAccessibleInterface *fieldIface = QAccessible::queryAccessibleInterface(fieldWidget);
    QVERIFY(fieldIface != nullptr);
    QStringList labelledBy;
    const auto relations = fieldIface->relations(QAccessible::Label);
    for (const auto &relation : relations) {
        labelledBy << relation.first->object()->objectName();
    }
    QVERIFY2(labelledBy.contains(label),
             qPrintable(field + " is labelled by [" + labelledBy.join(", ") + "]"));
}

void TestAccessibility::waitCursorOnlyWhileTheFileIsWorkedOn_data() {
    QTest::addColumn<bool>("open");
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("fails");
    QTest::newRow("open") << true << "studenti.txt" << false;
    QTest::newRow("open a missing file") << true << "chybi.txt" << true;
    QTest::newRow("save") << false << "ulozeno.txt" << false;
    QTest::newRow("save into a missing folder") << false << "chybi/ulozeno.txt" << true;
}

void TestAccessibility::waitCursorOnlyWhileTheFileIsWorkedOn() {
    QFETCH(bool, open);
    QFETCH(QString, file);
    QFETCH(bool, fails);
    {
        QFile existing(dir_.filePath(QStringLiteral("studenti.txt")));
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.write("Jan,Nov\xe1k,20,mu\x9e\r\n");
    }
    windows_->fill({QStringLiteral("Šárka,Dvořáková,19,žena")});

    // While the file dialog is up the user picks a file with the normal cursor.
    QString duringDialog;
    answerDialog_ = [&](QFileDialog &) -> std::optional<QString> {
        duringDialog = overrideCursorName();
        return dir_.filePath(file);
    };
    // The load resets the list's model in the middle of its work.
    QString duringLoad;
    connect(windows_->list()->model(), &QAbstractItemModel::modelReset, this,
            [&] { duringLoad = overrideCursorName(); });
    QString duringErrorBox = QStringLiteral("no error box");
    ModalAnswerPtr box = answerNextModal([&](QWidget *modal) {
        duringErrorBox = overrideCursorName();
        auto *messageBox = qobject_cast<QMessageBox *>(modal);
        if (messageBox != nullptr) {
            QTest::mouseClick(messageBox->button(QMessageBox::Ok), Qt::LeftButton);
        } else {
            modal->close();
        }
    });

    if (open) {
        windows_->form1->Otevrit1Click();
    } else {
        windows_->form1->Ulozit1Click();
    }

    QCOMPARE(duringDialog, QStringLiteral("none"));
    if (open && !fails) {
        QCOMPARE(duringLoad, QStringLiteral("wait"));
        QCOMPARE(windows_->rows(), QStringList{QStringLiteral("Jan,Novák,20,muž")});
    }
    if (!open && !fails) {
        QCOMPARE(readFile(dir_.filePath(file)), QByteArray("\x8a\xe1rka,Dvo\xf8\xe1kov\xe1,19,\x9e"
                                                          "ena\r\n"));
    }
    // A failure is shown with the normal cursor back in place.
    QCOMPARE(duringErrorBox, fails ? QStringLiteral("none") : QStringLiteral("no error box"));
    QCOMPARE(overrideCursorName(), QStringLiteral("none"));
}

QTEST_MAIN(TestAccessibility)
#include "test_accessibility.moc"
