// The register file's rules, checked in memory against a slow and obvious
// reading and writing: the split of a file's bytes into lines, and the bytes
// a save writes for them, produced through a buffer of a size the input
// chooses so that lines and breaks fall across its edges. For a small share
// of the inputs the bytes also go through real files, saved both ways
// (replaced by rename and rewritten in place) and loaded back.
//
// Input: the first byte picks the buffer size, the rest is the file's text.
#include "Register.h"
#include "RegisterError.h"
#include "RegisterFile.h"
#include "RegisterFileTesting.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Lines as views into the input: a line never holds CR, LF or NUL, so each
// is a piece of it. Kept between inputs so that their memory is reused.
using Lines = std::vector<std::string_view>;

// The reading rule, written the slow and obvious way: byte by byte.
void reference(const char *data, std::size_t size, Lines &lines) {
    lines.clear();
    std::size_t start = 0;
    std::size_t end = size;
    bool pending = false;
    for (std::size_t i = 0; i < size; ++i) {
        const char c = data[i];
        if (c == '\0') {
            end = i;
            break;
        }
        if (c == '\r' || c == '\n') {
            lines.emplace_back(data + start, i - start);
            pending = false;
            if (c == '\r' && i + 1 < size && data[i + 1] == '\n') {
                ++i;
            }
            start = i + 1;
            continue;
        }
        pending = true;
    }
    if (pending) {
        lines.emplace_back(data + start, end - start);
    }
}

// The writing rule, the same way: every line, then CR LF.
void referenceText(const Lines &lines, std::string &text) {
    text.clear();
    for (const std::string_view line : lines) {
        text += line;
        text += "\r\n";
    }
}

bool holds(const kartoteka::Register &reg, const Lines &lines) {
    if (reg.count() != lines.size()) {
        return false;
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (reg.line(i) != lines[i]) {
            return false;
        }
    }
    return true;
}

// Splits bytes as a load does, in memory.
void adopt(kartoteka::Register &reg, const char *data, std::size_t size) {
    kartoteka::TextBuffer store = kartoteka::newTextBuffer(size + 1);
    if (size > 0) {
        std::memcpy(store.get(), data, size);
    }
    store[size] = '\0';
    reg.adoptText(std::move(store), size, size + 1);
}

void check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

// A file on a memory file system where there is one: a sync there costs
// nothing, and what is tested is the way the file is written, not the disk.
// It is removed after each round trip.
const std::string &workFile() {
    static const std::string name = [] {
        struct stat st {};
        const bool shm =
            ::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && ::access("/dev/shm", W_OK) == 0;
        return std::string(shm ? "/dev/shm" : "/tmp") + "/kartoteka-fuzz-" +
               std::to_string(::getpid()) + ".txt";
    }();
    return name;
}

std::string readFile(const std::string &name) {
    std::string bytes;
    const int fd = ::open(name.c_str(), O_RDONLY);
    check(fd >= 0);
    char buffer[65536];
    ssize_t n = 0;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

// Both ways of saving, then a load of what each wrote.
void fileRoundTrip(const kartoteka::Register &reg, const Lines &lines, const std::string &text) {
    const std::string &out = workFile();
    const kartoteka::SaveWay way = kartoteka::saveRegister(reg, out);
    check(way == kartoteka::SaveWay::NewName || way == kartoteka::SaveWay::Replace);
    check(readFile(out) == text);
    kartoteka::Register back;
    kartoteka::loadRegister(back, out);
    check(holds(back, lines));

    kartoteka::saveRegisterInPlace(back, out);
    check(readFile(out) == text);
    kartoteka::Register again;
    kartoteka::loadRegister(again, out);
    check(holds(again, lines));
    ::unlink(out.c_str());
}

std::uint32_t fnv1a(const std::uint8_t *data, std::size_t size) {
    std::uint32_t h = 2166136261u;
    for (std::size_t i = 0; i < size; ++i) {
        h = (h ^ data[i]) * 16777619u;
    }
    return h;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static Lines lines;
    static std::string expected;
    static std::string written;
    const std::size_t chunk = size > 0 ? 2 + data[0] % 62 : 2;
    const char *const text = size > 0 ? reinterpret_cast<const char *>(data) + 1 : "";
    const std::size_t textSize = size > 0 ? size - 1 : 0;

    kartoteka::Register reg;
    adopt(reg, text, textSize);
    reference(text, textSize, lines);
    check(holds(reg, lines));

    written.clear();
    char buffer[64];
    check(kartoteka::writeRegisterText(reg, buffer, chunk, [&](const char *piece, std::size_t n) {
        check(n > 0 && n <= chunk);
        written.append(piece, n);
        return true;
    }));
    referenceText(lines, expected);
    check(written == expected);
    check(kartoteka::registerTextSize(reg) == expected.size());

    // What a save writes reads back as the same lines.
    kartoteka::Register back;
    adopt(back, written.data(), written.size());
    check(holds(back, lines));

    // Appending behind a loaded text, also one of its own lines, must not
    // disturb what was loaded.
    reg.append("tail");
    if (!lines.empty()) {
        reg.append(reg.line(0));
        check(reg.line(reg.count() - 1) == lines[0]);
        reg.remove(reg.count() - 1);
    }
    check(reg.count() == lines.size() + 1 && reg.line(reg.count() - 1) == "tail");
    reg.remove(reg.count() - 1);
    check(holds(reg, lines));

    if (fnv1a(data, size) % 128 == 0) {
        fileRoundTrip(reg, lines, expected);
    }
    return 0;
}
