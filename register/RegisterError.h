#pragma once

#include <stdexcept>
#include <string>

namespace kartoteka {

// The one failure type of the core. It carries the complete message the user
// is to read; the window layer only shows it (adding the final full stop).
class RegisterError : public std::runtime_error {
public:
    explicit RegisterError(const std::string &message) : std::runtime_error(message) {}
};

} // namespace kartoteka
