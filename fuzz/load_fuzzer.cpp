// Loads arbitrary bytes as a register file and checks that the lines are the
// ones a plain byte-by-byte reading gives, and that saving them and loading
// the result again gives the same register.
#include "Register.h"
#include "RegisterError.h"
#include "RegisterFile.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

using Lines = std::vector<std::string>;

const std::string &workDir() {
    static const std::string dir = [] {
        char tmpl[] = "/tmp/kartoteka-fuzz-XXXXXX";
        if (::mkdtemp(tmpl) == nullptr) {
            std::abort();
        }
        return std::string(tmpl);
    }();
    return dir;
}

void writeFile(const std::string &name, const std::uint8_t *data, std::size_t size) {
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || (size > 0 && ::write(fd, data, size) != static_cast<ssize_t>(size))) {
        std::abort();
    }
    ::close(fd);
}

// The reading rule, written the slow and obvious way.
Lines reference(const std::uint8_t *data, std::size_t size) {
    Lines lines;
    std::string current;
    bool pending = false;
    for (std::size_t i = 0; i < size; ++i) {
        const char c = static_cast<char>(data[i]);
        if (c == '\0') {
            break;
        }
        if (c == '\r' || c == '\n') {
            lines.push_back(current);
            current.clear();
            pending = false;
            if (c == '\r' && i + 1 < size && data[i + 1] == '\n') {
                ++i;
            }
            continue;
        }
        current.push_back(c);
        pending = true;
    }
    if (pending) {
        lines.push_back(current);
    }
    return lines;
}

Lines linesOf(const kartoteka::Register &reg) {
    Lines out;
    for (std::size_t i = 0; i < reg.count(); ++i) {
        out.emplace_back(reg.line(i));
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string in = workDir() + "/in.txt";
    const std::string out = workDir() + "/out.txt";
    writeFile(in, data, size);

    kartoteka::Register first;
    kartoteka::loadRegister(first, in);
    const Lines lines = linesOf(first);
    if (lines != reference(data, size)) {
        std::abort();
    }
    // Appending behind a loaded text must not disturb what was loaded.
    first.append("tail");
    if (first.line(first.count() - 1) != "tail" || first.count() != lines.size() + 1) {
        std::abort();
    }
    first.remove(first.count() - 1);

    kartoteka::saveRegister(first, out);
    kartoteka::Register second;
    kartoteka::loadRegister(second, out);
    if (linesOf(second) != lines) {
        std::abort();
    }
    return 0;
}
