#pragma once

#include "FormStyle.h"

#include <climits>
#include <cstddef>

namespace kartoteka {

// The most lines the main window's list can show. A list places its rows by
// their height in int pixels, and past this many rows its length overflows
// and nothing is drawn; the window's register takes no more, so a longer
// file is refused as a full register.
inline constexpr std::size_t kMaxListLines = static_cast<std::size_t>(INT_MAX / kRowHeight);

} // namespace kartoteka
