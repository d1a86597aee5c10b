#pragma once

#include <QFont>
#include <QIcon>

#include <climits>
#include <cstddef>

namespace kartoteka {

// The height of a row in every list of the windows: the main window's list
// and the entry dialog's drop-down lists.
inline constexpr int kRowHeight = 13;

// The most lines the main window's list can show. A list places its rows by
// their height in int pixels, and past this many rows its length overflows
// and nothing is drawn; the window's register takes no more, so a longer
// file is refused as a full register.
inline constexpr std::size_t kMaxListLines = static_cast<std::size_t>(INT_MAX / kRowHeight);

// The windows' font: "MS Sans Serif" where it exists, otherwise a font that
// has every Czech letter, so the diacritics never turn into boxes. The height
// is in pixels, as the forms were laid out.
[[nodiscard]] QFont formFont(int pixelHeight = 11);

// The pictures, from the program's resource.
[[nodiscard]] QIcon resourceIcon(const char *name);
// The program's own picture, for its windows: sharp at 16 and 24 pixels.
[[nodiscard]] QIcon programIcon();

} // namespace kartoteka
