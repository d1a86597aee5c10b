#pragma once

#include <QFont>
#include <QIcon>

namespace kartoteka {

// The windows' font: "MS Sans Serif" where it exists, otherwise a font that
// has every Czech letter, so the diacritics never turn into boxes. The height
// is in pixels, as the forms were laid out.
[[nodiscard]] QFont formFont(int pixelHeight = 11);

// The pictures, from the program's resource.
[[nodiscard]] QIcon resourceIcon(const char *name);
[[nodiscard]] QIcon programIcon();

} // namespace kartoteka
