#pragma once

// The register file's format, both ways: what a record line may hold, how
// one is put together, and the bytes a save writes. (The split of a loaded
// text into lines is Register::adoptText, which takes the text as its store.)

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kartoteka {

class Register;

// A record line is one line of its file, so no field holds a character that
// ends a line there: a CR or LF would split the record when the file is read
// back, and a NUL would cut it short. The three are the same in Windows-1250
// and in Unicode, so the rule holds for a byte and for a typed character
// alike. Whoever takes the fields from the user keeps these out.
[[nodiscard]] constexpr bool endsRecordLine(char32_t c) noexcept {
    return c == U'\r' || c == U'\n' || c == U'\0';
}

// Joins the four field texts with single commas, nothing else: no quoting,
// no trimming, no terminator. No field may hold what endsRecordLine names.
[[nodiscard]] std::string ComposeRecordLine(std::string_view firstName, std::string_view surname,
                                            std::string_view ageText, std::string_view genderText);

// The number of bytes a save writes for the register: every line followed by
// CR LF, an empty register as 0 bytes.
[[nodiscard]] std::uint64_t registerTextSize(const Register &reg);

// Produces the bytes a save writes, piece by piece: fills `buffer` (of
// `capacity` bytes, at least 2) and hands each full piece, and the last one,
// to `flush`. Stops and returns false as soon as `flush` returns false.
bool writeRegisterText(const Register &reg, char *buffer, std::size_t capacity,
                       const std::function<bool(const char *, std::size_t)> &flush);

} // namespace kartoteka
