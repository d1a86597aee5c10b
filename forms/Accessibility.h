#pragma once

class QWidget;

namespace kartoteka {

// Gives the controls of one of the program's windows the names and
// descriptions a screen reader announces, and ties each caption label to the
// field it names. Controls are found by object name, so a window calls this
// once at the end of its constructor, when all of them exist.
void describeForAccessibility(QWidget *window);

} // namespace kartoteka
