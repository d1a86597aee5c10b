#pragma once

#include <QFont>
#include <QIcon>

namespace kartoteka {

// The height of a row in every list of the windows: the main window's list
// and the entry dialog's drop-down lists.
inline constexpr int kRowHeight = 13;

// The windows' font: "MS Sans Serif" where it exists, otherwise a font that
// has every Czech letter, so the diacritics never turn into boxes. The height
// is in pixels, as the forms were laid out.
[[nodiscard]] QFont formFont(int pixelHeight = 11);

// The pictures, from the program's resource.
[[nodiscard]] QIcon resourceIcon(const char *name);

} // namespace kartoteka
