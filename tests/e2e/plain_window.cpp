// A plain Qt 6 Widgets window with the kinds of controls the program has, each
// as Qt makes it and nothing of the program's own: a menu bar, a list of
// lines, two text fields beside their captions, two editable drop-down lists
// and a button. orca.sh runs the same keys against it as against the program
// to learn what the screen reader says of stock controls, so that what Qt or
// the screen reader does to every window is told apart from what the program
// does.

#include <QApplication>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QString>
#include <QStringList>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char **argv) {
    QApplication app(argc, argv);

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Plain window"));

    QMenu *file = window.menuBar()->addMenu(QStringLiteral("&Soubor"));
    file->addAction(QStringLiteral("Novy"));
    file->addAction(QStringLiteral("Otevrit"));
    QMenu *student = window.menuBar()->addMenu(QStringLiteral("Student"));
    student->addAction(QStringLiteral("Pridat"));

    auto *central = new QWidget(&window);
    auto *column = new QVBoxLayout(central);

    auto *list = new QListWidget(central);
    list->setAccessibleName(QStringLiteral("Seznam"));
    list->addItems({QStringLiteral("Jan,Novák,20,muž"), QStringLiteral("Šárka,Dvořáková,19,žena")});
    column->addWidget(list);

    auto *fields = new QFormLayout;
    auto *first = new QLineEdit(central);
    fields->addRow(QStringLiteral("Jméno"), first);
    auto *surname = new QLineEdit(central);
    fields->addRow(QStringLiteral("Příjmení"), surname);

    // Editable, as the program's boxes are, and named as they are: there is
    // no caption beside them.
    auto *age = new QComboBox(central);
    age->setEditable(true);
    age->setInsertPolicy(QComboBox::NoInsert);
    QStringList ages;
    for (int a = 0; a <= 200; ++a) {
        ages.append(QString::number(a));
    }
    age->addItems(ages);
    age->setAccessibleName(QStringLiteral("Věk"));
    fields->addRow(age);
    auto *gender = new QComboBox(central);
    gender->setEditable(true);
    gender->setInsertPolicy(QComboBox::NoInsert);
    gender->addItems({QStringLiteral("muž"), QStringLiteral("žena")});
    gender->setAccessibleName(QStringLiteral("Pohlaví"));
    fields->addRow(gender);
    column->addLayout(fields);

    column->addWidget(new QPushButton(QStringLiteral("Ok"), central));
    window.setCentralWidget(central);
    window.statusBar()->addWidget(new QLabel(QStringLiteral("Počet studentů"), &window));

    list->setFocus();
    window.show();
    return QApplication::exec();
}
