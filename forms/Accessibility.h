#pragma once

namespace kartoteka {

// Makes the controls that Qt would read wrongly read as what they are: the
// entry dialog's choice boxes by the name they were given, with the chosen
// entry as value; the main window's list as a list box, without the table's
// hidden headers; the count window as a window; the entry dialog's hint as a
// notification. Each of them calls it before it can be asked for (a reader's
// question is answered once and remembered).
// The names and descriptions themselves are set where each control is made.
void useOwnAccessibleInterfaces();

} // namespace kartoteka
