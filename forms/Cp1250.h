#pragma once

#include <QString>

#include <optional>
#include <string>
#include <string_view>

namespace kartoteka {

// The register holds Windows-1250 bytes; the windows work in QString. These
// are the only two crossings between them.
//
// Both directions go through one 256-entry table that is filled once from
// Qt's own Windows-1250 decoder (backed by ICU), so no code page is typed in
// by hand, and no QStringEncoder is used at all: in Qt 6.4 a moved encoder
// stops reporting errors and a trailing lone surrogate vanishes silently.

// Decodes a line for display only. Qt's codec gives the five bytes that
// Windows-1250 leaves undefined (0x81, 0x83, 0x88, 0x90, 0x98) as the C1
// control characters of the same number; a byte it had no character for
// would show as U+FFFD. Either way the register keeps the bytes themselves.
[[nodiscard]] QString decodeCp1250(std::string_view bytes);

// The first character of `text` that Windows-1250 cannot hold (a surrogate
// pair counts as one character), or nothing when every character can be
// held. U+0000 is never encoded: it would end its record line (see
// endsRecordLine in RecordText.h).
[[nodiscard]] std::optional<QString> firstUnencodableCp1250(const QString &text);

// Encodes `text`; call firstUnencodableCp1250 first, since a character that
// cannot be held makes this throw std::invalid_argument.
[[nodiscard]] std::string encodeCp1250(const QString &text);

} // namespace kartoteka
