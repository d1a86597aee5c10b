#pragma once

#include <cstddef>
#include <string>

// The lines register_save_child saves, so that a test can tell its bytes.
// `width` pads each line with 'x' to at least that many bytes.
inline std::string testLine(std::size_t i, std::size_t width) {
    std::string line = "new line " + std::to_string(i);
    if (line.size() < width) {
        line.append(width - line.size(), 'x');
    }
    return line;
}

inline std::string testText(std::size_t lines, std::size_t width) {
    std::string text;
    for (std::size_t i = 0; i < lines; ++i) {
        text += testLine(i, width) + "\r\n";
    }
    return text;
}
