// What assistive technology gets from the windows: a name for every control
// whose purpose is not written on it, a description where the name leaves
// something to say, the captions tied to the fields they name, and the
// entry dialog's refusal hint told as it appears.

#include "ChoiceBox.h"
#include "FormsTestSupport.h"
#include "TypeText.h"
#include "Unit2.h"

#include <QAccessible>
#include <QComboBox>
#include <QLabel>
#include <QRegularExpression>
#include <QtTest>

#include <QtGui/private/qguiapplication_p.h>
#include <QtGui/qpa/qplatformaccessibility.h>
#include <QtGui/qpa/qplatformintegration.h>

#include <utility>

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
    void boxesKeepWhatTheStockInterfaceOffers_data();
    void boxesKeepWhatTheStockInterfaceOffers();
    void refusalHintIsToldEachTimeItAppears();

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
    QTest::addColumn<bool>("described");
    // Tool buttons draw only their picture: the name is the menu's word.
    QTest::newRow("ToolButton1") << "Form1"
                                 << "ToolButton1"
                                 << "Novy" << true;
    QTest::newRow("ToolButton2") << "Form1"
                                 << "ToolButton2"
                                 << "Otevrit" << true;
    QTest::newRow("ToolButton3") << "Form1"
                                 << "ToolButton3"
                                 << "Ulozit" << true;
    QTest::newRow("ToolButton5") << "Form1"
                                 << "ToolButton5"
                                 << "Pridat" << true;
    QTest::newRow("ToolButton6") << "Form1"
                                 << "ToolButton6"
                                 << "Statistika" << true;
    QTest::newRow("ListBox1") << "Form1"
                              << "ListBox1"
                              << "Seznam studentů" << true;
    // The count window's display shows a bare number beside its caption;
    // the status bar's count panel is read by its text (test_screenreader).
    QTest::newRow("Edit1") << "Form3"
                           << "Edit1"
                           << "Počet" << true;
    // The dialog's fields are named by their captions, which say all there
    // is to say of them: a description would only repeat it. The two boxes
    // have none beside them, only the prompt they show until a choice is
    // made: that word names them, whatever they show (test_screenreader).
    QTest::newRow("jmeno") << "Form2"
                           << "jmeno"
                           << "Jméno" << false;
    QTest::newRow("prijmeni") << "Form2"
                              << "prijmeni"
                              << "Příjmení" << false;
    QTest::newRow("vek") << "Form2"
                         << "vek"
                         << "Věk" << true;
    QTest::newRow("pohlavi") << "Form2"
                             << "pohlavi"
                             << "Pohlaví" << true;
}

void TestAccessibility::controlsHaveNamesAndDescriptions() {
    QFETCH(QString, window);
    QFETCH(QString, control);
    QFETCH(QString, name);
    QFETCH(bool, described);
    QWidget *top = this->window(window);
    QVERIFY2(top != nullptr, qPrintable(window));
    auto *widget = top->findChild<QWidget *>(control);
    QVERIFY2(widget != nullptr, qPrintable(control + " is not in " + window));

    // What a screen reader asks for, not the widget property behind it.
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(widget);
    QVERIFY(iface != nullptr);
    QCOMPARE(iface->text(QAccessible::Name), name);
    const QString description = iface->text(QAccessible::Description);
    QCOMPARE(!description.isEmpty(), described);
    // A screen reader speaks the name just before the description: a word of
    // the name said again there tells the listener nothing new.
    static const QRegularExpression words(QStringLiteral("\\W+"),
                                          QRegularExpression::UseUnicodePropertiesOption);
    const QStringList descriptionWords = description.toLower().split(words, Qt::SkipEmptyParts);
    for (const QString &word : name.toLower().split(words, Qt::SkipEmptyParts)) {
        QVERIFY2(!descriptionWords.contains(word),
                 qPrintable(control + ": the description \"" + description + "\" repeats \"" +
                            word + "\" of the name"));
    }
}

void TestAccessibility::captionsLabelTheirFields_data() {
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("field");
    QTest::newRow("Jméno") << "Form2"
                           << "Label1"
                           << "jmeno";
    QTest::newRow("Příjmení") << "Form2"
                              << "Label2"
                              << "prijmeni";
    QTest::newRow("Počet") << "Form3"
                           << "Label1"
                           << "Edit1";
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

namespace {

// What Qt's own interface offers for an editable drop-down list, read the
// same way from a box and from a stock QComboBox holding the same entries.
struct BoxReading {
    QAccessible::Role role{};
    QStringList children; // role and object name of each child
    QStringList entries;  // the items of the list child, by name
    QList<int> indexOfChildren;
    bool childrenHaveTheBoxAsParent = false;
    QString focusChild;
    QStringList actions;
    QStringList actionDescriptions;
    QString accelerator;
    bool expandable = false;
    bool editable = false;
    bool expandedAfterAction = false;
    bool foldedAfterSecondAction = false;
};

BoxReading readBox(QComboBox *box) {
    BoxReading r;
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(box);
    r.role = iface->role();
    r.childrenHaveTheBoxAsParent = true;
    for (int i = 0; i < iface->childCount(); ++i) {
        QAccessibleInterface *child = iface->child(i);
        if (child == nullptr) {
            r.children << QStringLiteral("<null>");
            continue;
        }
        const QObject *object = child->object();
        r.children << QStringLiteral("%1 %2")
                          .arg(child->role())
                          .arg(object == box->view()       ? QStringLiteral("view")
                               : object == box->lineEdit() ? QStringLiteral("edit")
                                                           : QStringLiteral("other"));
        r.indexOfChildren << iface->indexOfChild(child);
        r.childrenHaveTheBoxAsParent = r.childrenHaveTheBoxAsParent && child->parent() == iface;
        if (object == box->view()) {
            for (int j = 0; j < child->childCount(); ++j) {
                r.entries << child->child(j)->text(QAccessible::Name);
            }
        }
    }
    QAccessibleInterface *focus = iface->focusChild();
    r.focusChild = focus != nullptr && focus->object() == box->lineEdit() ? QStringLiteral("edit")
                                                                          : QStringLiteral("?");
    QAccessibleActionInterface *actions = iface->actionInterface();
    if (actions != nullptr) {
        r.actions = actions->actionNames();
        for (const QString &a : std::as_const(r.actions)) {
            r.actionDescriptions << actions->localizedActionDescription(a);
        }
    }
    r.accelerator = iface->text(QAccessible::Accelerator);
    r.expandable = iface->state().expandable;
    r.editable = iface->state().editable;
    if (actions != nullptr && !r.actions.isEmpty()) {
        actions->doAction(r.actions.first());
        r.expandedAfterAction = box->view()->isVisible() && iface->state().expanded;
        actions->doAction(r.actions.first());
        r.foldedAfterSecondAction = !box->view()->isVisible() && !iface->state().expanded;
    }
    return r;
}

QString describe(const BoxReading &r) {
    return QStringLiteral("role %1; children [%2] at [%3], parent ok %4; %5 entries [%6...]; "
                          "focus %7; actions [%8] [%9]; accelerator %10; expandable %11, "
                          "editable %12, opens %13, folds %14")
        .arg(r.role)
        .arg(r.children.join(QStringLiteral(", ")))
        .arg([&r] {
            QStringList out;
            for (const int i : r.indexOfChildren) {
                out << QString::number(i);
            }
            return out.join(QStringLiteral(", "));
        }())
        .arg(r.childrenHaveTheBoxAsParent)
        .arg(r.entries.size())
        .arg(r.entries.mid(0, 3).join(QStringLiteral(", ")))
        .arg(r.focusChild, r.actions.join(QStringLiteral(", ")),
             r.actionDescriptions.join(QStringLiteral(", ")), r.accelerator)
        .arg(r.expandable)
        .arg(r.editable)
        .arg(r.expandedAfterAction)
        .arg(r.foldedAfterSecondAction);
}

} // namespace

// The age and gender boxes keep all that Qt's interface for an editable
// drop-down list offers (a screen reader walks the entries of the list, reads
// the edit part, opens and closes the list) and add only their name and the
// chosen entry as value.
void TestAccessibility::boxesKeepWhatTheStockInterfaceOffers_data() {
    QTest::addColumn<QString>("box");
    QTest::addColumn<QStringList>("entries");
    QStringList ages;
    for (int age = 0; age <= 200; ++age) {
        ages << QString::number(age);
    }
    QTest::newRow("vek") << "vek" << ages;
    QTest::newRow("pohlavi") << "pohlavi" << QStringList{"muž", "žena"};
}

void TestAccessibility::boxesKeepWhatTheStockInterfaceOffers() {
    QFETCH(QString, box);
    QFETCH(QStringList, entries);
    TForm2 *form2 = windows_->form2;
    form2->show();
    QVERIFY(QTest::qWaitForWindowExposed(form2));
    auto *ours = form2->findChild<kartoteka::ChoiceBox *>(box);
    QVERIFY(ours != nullptr);

    QComboBox stock(form2);
    stock.setEditable(true);
    stock.addItems(entries);
    stock.setGeometry(ours->geometry().translated(0, 200));
    stock.show();

    const BoxReading mine = readBox(ours);
    const BoxReading qts = readBox(&stock);
    QCOMPARE(describe(mine), describe(qts));
    QCOMPARE(mine.entries, entries);
    QCOMPARE(mine.children,
             (QStringList{QStringLiteral("%1 view").arg(QAccessible::List),
                          QStringLiteral("%1 edit").arg(QAccessible::EditableText)}));

    // Added: the name, and the chosen entry as value (none while the prompt
    // shows), where Qt on Linux reads the shown text for both.
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(ours);
    QCOMPARE(iface->text(QAccessible::Name), ours->prompt());
    QCOMPARE(iface->text(QAccessible::Value), QString());
    ours->setCurrentIndex(1);
    QCOMPARE(iface->text(QAccessible::Name), ours->prompt());
    QCOMPARE(iface->text(QAccessible::Value), entries.at(1));
}

namespace {

// Counts the times a screen reader is told that `object` appeared. Qt tells
// only while a reader is there, which it offers to switch on only through
// its platform interface.
struct AppearingCount {
    static inline const QObject *watched = nullptr;
    static inline int count = 0;
    explicit AppearingCount(const QObject *object) {
        watched = object;
        count = 0;
        QAccessible::installUpdateHandler([](QAccessibleEvent *event) {
            if (event->type() == QAccessible::ObjectShow && event->object() == watched) {
                ++count;
            }
        });
        QGuiApplicationPrivate::platformIntegration()->accessibility()->setActive(true);
    }
    ~AppearingCount() {
        QGuiApplicationPrivate::platformIntegration()->accessibility()->setActive(false);
        QAccessible::installUpdateHandler(nullptr);
        watched = nullptr;
    }
    AppearingCount(const AppearingCount &) = delete;
    AppearingCount &operator=(const AppearingCount &) = delete;
};

} // namespace

// "Ok" refused for a character a name cannot store shows the hint naming it.
// A screen reader speaks a notification as it appears, by its text, and
// speaks nothing for a label: so the hint is a notification, and appears anew
// each time "Ok" is refused again, or the second refusal would be silent.
void TestAccessibility::refusalHintIsToldEachTimeItAppears() {
    TForm2 &d = *windows_->form2;
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    auto *hint = d.findChild<QLabel *>(QStringLiteral("Label3"));
    QVERIFY(hint != nullptr);
    testsupport::typeText(d.jmeno, QStringLiteral("Peña"));
    testsupport::typeText(d.prijmeni, QStringLiteral("Novák"));
    testsupport::typeText(d.vek, QStringLiteral("20"));
    testsupport::typeText(d.pohlavi, QStringLiteral("m"));

    const AppearingCount appeared(hint);
    for (int refusal = 1; refusal <= 2; ++refusal) {
        QTest::mouseClick(d.Button1, Qt::LeftButton, Qt::NoModifier, d.Button1->rect().center());
        QVERIFY(d.isVisible());
        QCOMPARE(AppearingCount::count, refusal);
    }
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(hint);
    QVERIFY(iface != nullptr);
    QCOMPARE(iface->role(), QAccessible::Notification);
    QVERIFY2(hint->text().contains(QStringLiteral("„ñ“")), qPrintable(hint->text()));
    QCOMPARE(iface->text(QAccessible::Name), hint->text());
    QCOMPARE(iface->text(QAccessible::Description), QString());

    // Corrected, "Ok" closes the dialog and nothing more is told.
    QTest::keyClick(d.jmeno, Qt::Key_Backspace);
    QTest::keyClick(d.jmeno, Qt::Key_Backspace);
    QTest::mouseClick(d.Button1, Qt::LeftButton, Qt::NoModifier, d.Button1->rect().center());
    QVERIFY(!d.isVisible());
    QCOMPARE(AppearingCount::count, 2);
}

QTEST_MAIN(TestAccessibility)
#include "test_accessibility.moc"
