#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

namespace kartoteka {

// `wanted` moved, and only where that is not enough shrunk, just so far that
// it lies inside `available`. A rectangle that fits is returned as it is.
[[nodiscard]] QRect fitInside(QRect wanted, QRect available);

// Places a top-level window so that its outer frame covers `outer`, inside
// the available area of the screen it is on (see fitInside). The frame a
// window manager puts around the window is known only once the window has
// been mapped, so the size is applied again then: the outer place and size
// come out as given under any window manager, and without one (no frame)
// the window itself covers `outer`.
void placeWindow(QWidget *window, QRect outer);

// The same for a window whose own (client) size is given rather than its
// outer size: its frame's top left corner goes to `topLeft`.
void placeWindowClient(QWidget *window, QPoint topLeft, QSize clientSize);

// Places a dialog where Qt shows it, its size centred over its parent
// window, but inside the available area of the screen (see fitInside): Qt
// keeps a dialog's place on the screen, not its size, and a large dialog at
// a large scale would reach past the screen's edge. Call it each time before
// the dialog is shown: like Qt, it comes up over the parent wherever that
// has gone, in the size it was last given.
void placeOverParent(QWidget *dialog);

} // namespace kartoteka
