#pragma once

#include "ChoiceBox.h"

#include <QDialog>
#include <QString>

#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

// The student entry dialog: one student's four fields, typed or chosen, and
// the check that all of them are filled before "Ok" lets the dialog close.
//
// Its result is 1 when accepted ("Ok" with every field filled), 2 when
// cancelled ("Cancel" or the close box) and 0 while it stays open.
class TForm2 : public QDialog {
    Q_OBJECT

public:
    static constexpr int kResultOpen = 0;
    static constexpr int kResultOk = 1;
    static constexpr int kResultCancel = 2;

    explicit TForm2(QWidget *parent = nullptr);

    // The record line of the student the dialog holds, in Windows-1250: the
    // first name, the surname and the chosen age and gender. Call it once
    // the dialog has been accepted; its check has made sure every text can
    // be stored.
    [[nodiscard]] std::string recordLine() const;

    QLabel *Label2;
    QLabel *Label1;
    QLineEdit *jmeno;
    QLineEdit *prijmeni;
    kartoteka::ChoiceBox *vek;
    kartoteka::ChoiceBox *pohlavi;
    QPushButton *Button1;
    QPushButton *Button2;

public slots:
    // The check run by "Ok": keeps the dialog open (result 0) with the focus
    // on the first field that is not filled, or leaves the result at 1.
    void Button1Click();
    void FormCreate();
    void FormShow();

    // Cancelling, by "Cancel" or the close box, gives result 2.
    void reject() override;

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void placeRightColumn();
    // Shows which character of a name cannot be stored; false when both
    // names can be stored as they are.
    bool updateEncodingHint();

    QLabel *hint_; // object name "Label3"
};

// The one entry dialog of the run, created hidden at start-up; null before.
extern TForm2 *Form2;
