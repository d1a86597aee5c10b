#pragma once

#include <QIcon>

namespace kartoteka {

// The program's own picture, for its windows: sharp at 16 and 24 pixels.
[[nodiscard]] QIcon programIcon();

} // namespace kartoteka
