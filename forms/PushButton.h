#pragma once

#include <QPushButton>
#include <QString>

namespace kartoteka {

// A push button as the platform's dialogs have them: Enter presses it while
// it has the focus, as the space bar does, and it never becomes a default
// button, so Enter in a field presses nothing. Qt's buttons answer Enter
// only as (auto-)default buttons, and a dialog's first auto-default button
// becomes its default one.
class PushButton : public QPushButton {
    Q_OBJECT

public:
    explicit PushButton(const QString &text, QWidget *parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent *event) override;
};

} // namespace kartoteka
