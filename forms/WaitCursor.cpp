/*
 * Pairs each push onto Qt's override cursor stack with one pop, so guards nest.
 */
#include "WaitCursor.h"

#include <QCursor>
#include <QGuiApplication>

namespace kartoteka {

WaitCursor::WaitCursor() {
    QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
}

WaitCursor::~WaitCursor() {
    QGuiApplication::restoreOverrideCursor();
}

} // namespace kartoteka
