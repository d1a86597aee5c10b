#pragma once

#include <QList>
#include <QStringList>

class QWidget;

namespace kartoteka {

// Makes the controls that Qt would read wrongly read as what they are: the
// entry dialog's choice boxes by their field's word, with the chosen entry as
// value; the main window's list as a list box, without the table's hidden
// headers; the count window as a window. Each of them calls it before it can
// be asked for (a reader's question is answered once and remembered).
void useOwnAccessibleInterfaces();

// Gives the controls of one of the program's windows the names and
// descriptions a screen reader announces, and ties each caption label to the
// field it names. Controls are found by object name, so a window calls this
// once at the end of its constructor, when all of them exist.
void describeForAccessibility(QWidget *window);

// The entries of the table above that name a control (or a caption and its
// field) none of `windows` has: a renamed control would otherwise silently
// lose what a screen reader says about it.
[[nodiscard]] QStringList accessibilityEntriesWithoutControl(const QList<const QWidget *> &windows);

} // namespace kartoteka
