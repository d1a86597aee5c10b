#include "Unit3.h"

#include "Accessibility.h"
#include "FormStyle.h"
#include "PushButton.h"
#include "WindowPlacement.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

TForm3 *Form3 = nullptr;

TForm3::TForm3(QWidget *parent) : QWidget(parent, Qt::Window) {
    kartoteka::useOwnAccessibleInterfaces();
    setObjectName(QStringLiteral("Form3"));
    setWindowTitle(QStringLiteral("Jména studentů"));
    setFont(kartoteka::formFont());
    // Hiding this window, by its close box too, must never end the program.
    setAttribute(Qt::WA_QuitOnClose, false);

    // Enter presses it while it has the focus, as the space bar does.
    Button1 = new kartoteka::PushButton(QStringLiteral("Skryj"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(208, 16, 75, 25);

    Label1 = new QLabel(QStringLiteral("Počet"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(0, 16, 35, 16);
    Label1->setFont(kartoteka::formFont(13));

    Edit1 = new QLineEdit(this);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setGeometry(48, 16, 121, 21);
    Edit1->setReadOnly(true);
    // A bare number beside its caption: the caption names it.
    Edit1->setAccessibleName(QStringLiteral("Počet"));
    Edit1->setAccessibleDescription(QStringLiteral("Kolik studentů je v seznamu"));
    Label1->setBuddy(Edit1);

    setTabOrder(Button1, Edit1);
    connect(Button1, &QPushButton::clicked, this, &TForm3::Button1Click);

    kartoteka::placeWindow(this, QRect(148, 176, 304, 83));
    FormCreate();
}

void TForm3::ShowCount(const QString &text) {
    Edit1->setText(text);
}

void TForm3::showInFront() {
    // show() alone leaves a visible window where it stands in the stack,
    // behind the main window it overlaps on a small screen.
    show();
    raise();
    activateWindow();
}

void TForm3::Button1Click() {
    hide();
}

void TForm3::FormCreate() {
    show();
}
