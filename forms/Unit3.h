#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;

// The count window: a small companion of the main window that shows how many
// students the register holds. Closing it only hides it.
class TForm3 : public QWidget {
    Q_OBJECT

public:
    explicit TForm3(QWidget *parent = nullptr);

    // Writes the count text into Edit1.
    void ShowCount(const QString &text);

    // Shows the window and brings it in front of the others, also when it
    // is already visible ("Pridat", "Statistika").
    void showInFront();

    QPushButton *Button1;
    QLabel *Label1;
    QLineEdit *Edit1;

public slots:
    void Button1Click();
    void FormCreate();
};

// The one count window of the run; null until it has been created.
extern TForm3 *Form3;
