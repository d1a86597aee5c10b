#pragma once

// Shared by the register's tests: a register's lines as strings, and a
// register made of given lines.

#include "Register.h"

#include <string>
#include <vector>

namespace testsupport {

using Lines = std::vector<std::string>;

inline Lines linesOf(const kartoteka::Register &reg) {
    Lines out;
    for (std::size_t i = 0; i < reg.count(); ++i) {
        out.emplace_back(reg.line(i));
    }
    return out;
}

inline void fill(kartoteka::Register &reg, const Lines &lines) {
    for (const std::string &l : lines) {
        reg.append(l);
    }
}

inline kartoteka::Register registerOf(const Lines &lines) {
    kartoteka::Register reg;
    fill(reg, lines);
    return reg;
}

} // namespace testsupport
