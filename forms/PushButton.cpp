/*
 * Clicks at once on either Enter key and leaves other keys to QPushButton.
 */
#include "PushButton.h"

#include <QKeyEvent>

namespace kartoteka {

PushButton::PushButton(const QString &text, QWidget *parent) : QPushButton(text, parent) {
    // Inside a QDialog a push button is auto-default unless told otherwise.
    setAutoDefault(false);
}

void PushButton::keyPressEvent(QKeyEvent *event) {
    switch (event->key()) {
    case Qt::Key_Enter:
    case Qt::Key_Return:
        click();
        event->accept();
        return;
    default:
        QPushButton::keyPressEvent(event);
    }
}

} // namespace kartoteka
