// What assistive technology gets from the windows: a name and a description
// for every control whose purpose is not written on it, and the captions
// tied to the fields they name.

#include "Accessibility.h"
#include "FormsTestSupport.h"
#include "Unit2.h"

#include <QAccessible>
#include <QtTest>

using namespace testsupport;

class TestAccessibility : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void controlsHaveNamesAndDescriptions_data();
    void controlsHaveNamesAndDescriptions();
    void captionsLabelTheirFields_data();
    void captionsLabelTheirFields();
    void everyEntryNamesAControl();

private:
    [[nodiscard]] QWidget *window(const QString &objectName) const;

    std::unique_ptr<Windows> windows_;
};

void TestAccessibility::init() {
    windows_ = std::make_unique<Windows>();
    // As every add command leaves it when it shows the dialog.
    windows_->form2->FormShow();
}

void TestAccessibility::cleanup() {
    windows_.reset();
}

QWidget *TestAccessibility::window(const QString &objectName) const {
    for (QWidget *w :
         {static_cast<QWidget *>(windows_->form1), static_cast<QWidget *>(windows_->form3),
          static_cast<QWidget *>(windows_->form2)}) {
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
    // none beside them, only the prompt they show until a choice is made:
    // that word names them, whatever they show (test_screenreader).
    QTest::newRow("jmeno") << "Form2"
                           << "jmeno"
                           << "Jméno";
    QTest::newRow("prijmeni") << "Form2"
                              << "prijmeni"
                              << "Příjmení";
    QTest::newRow("vek") << "Form2"
                         << "vek"
                         << "Věk";
    QTest::newRow("pohlavi") << "Form2"
                             << "pohlavi"
                             << "Pohlaví";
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

// Every entry of the table of names finds its control in the program's
// windows; the same windows without the main window leave its entries over,
// so a control renamed in one place only is caught.
void TestAccessibility::everyEntryNamesAControl() {
    const QList<const QWidget *> all = {windows_->form1, windows_->form2, windows_->form3};
    QCOMPARE(kartoteka::accessibilityEntriesWithoutControl(all), QStringList());
    // The dialog is a child of the main window, so it goes too.
    const QStringList withoutMain =
        kartoteka::accessibilityEntriesWithoutControl({windows_->form3});
    QCOMPARE(withoutMain,
             (QStringList{"ToolButton1", "ToolButton2", "ToolButton3", "ToolButton5",
                          "ToolButton6", "ListBox1", "jmeno", "prijmeni", "vek", "pohlavi",
                          "Form2: Label1 -> jmeno", "Form2: Label2 -> prijmeni"}));
}

QTEST_MAIN(TestAccessibility)
#include "test_accessibility.moc"
