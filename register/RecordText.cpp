/*
 * Joins field texts into record lines and streams a register's lines through the caller's buffer
 * to flush. registerTextSize gives the total writeRegisterText produces, as both count two break
 * bytes per line.
 */
#include "RecordText.h"

#include "Register.h"

#include <algorithm>
#include <cstring>

namespace kartoteka {

std::string ComposeRecordLine(std::string_view firstName, std::string_view surname,
                              std::string_view ageText, std::string_view genderText) {
    std::string line;
    // The 3 counts the commas, so the appends never reallocate.
    line.reserve(firstName.size() + surname.size() + ageText.size() + genderText.size() + 3);
    line.append(firstName).append(1, ',').append(surname).append(1, ',');
    line.append(ageText).append(1, ',').append(genderText);
    return line;
}

std::uint64_t registerTextSize(const Register &reg) {
    return static_cast<std::uint64_t>(reg.lineBytes()) +
           2u * static_cast<std::uint64_t>(reg.count());
}

bool writeRegisterText(const Register &reg, char *buffer, std::size_t capacity,
                       const std::function<bool(const char *, std::size_t)> &flush) {
    std::size_t used = 0;
    const std::size_t count = reg.count();
    for (std::size_t i = 0; i < count; ++i) {
        std::string_view line = reg.line(i);
        // A line longer than the free space goes out in pieces: with capacity 4, "abcdef" flushes
        // "abcd" and leaves "ef".
        while (!line.empty()) {
            const std::size_t n = std::min(line.size(), capacity - used);
            std::memcpy(buffer + used, line.data(), n);
            used += n;
            line.remove_prefix(n);
            if (used == capacity) {
                if (!flush(buffer, used)) {
                    return false;
                }
                used = 0;
            }
        }
        // CR LF is never split between flushes: with one byte free, the buffer goes out one byte
        // short.
        if (capacity - used < 2) {
            if (!flush(buffer, used)) {
                return false;
            }
            used = 0;
        }
        buffer[used++] = '\r';
        buffer[used++] = '\n';
    }
    // An empty register returns true without calling flush.
    return used == 0 || flush(buffer, used);
}

} // namespace kartoteka
