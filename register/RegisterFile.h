#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace kartoteka {

class Register;

// How a save put the new content under the chosen name.
enum class SaveWay {
    NewName, // the name was free: a new file was given it
    Replace, // a new file, carrying the old one's owner, mode, ACL and attributes, replaced it
    InPlace, // the old file itself was rewritten (see saveRegister)
};

// Writes the register to the named file: every line followed by CR LF, an
// empty register as 0 bytes. The new content is written and synced before it
// gets the name, so the old file is replaced only once the new one is
// complete. Where a new file could not carry who may use the old one (another
// owner or group, an attribute this user may not set) or the folder takes no
// new entry, the old file is rewritten in place instead, with the space
// reserved first and the old content written back if a write fails.
// Throws RegisterError with "Cannot create file "<full path>". <reason>" or
// "Stream write error"; the old file is then as it was.
SaveWay saveRegister(const Register &reg, const std::string &fileName);

// The in-place way alone, on an existing regular file: for measuring it and
// for testing its failure handling; saveRegister takes it itself when needed.
void saveRegisterInPlace(const Register &reg, const std::string &fileName);

// Replaces the register with the lines of the named file. On failure to open
// or read it throws RegisterError("Cannot open file "<full path>". <reason>")
// and the register is left as it was. If the file holds more lines than the
// register can take, the lines that fit replace the register's and
// RegisterFullError is thrown.
void loadRegister(Register &reg, const std::string &fileName);

// The number of bytes a save writes for the register.
[[nodiscard]] std::uint64_t registerTextSize(const Register &reg);

// Produces the bytes a save writes, piece by piece: fills `buffer` (of
// `capacity` bytes, at least 2) and hands each full piece, and the last one,
// to `flush`. Stops and returns false as soon as `flush` returns false.
bool writeRegisterText(const Register &reg, char *buffer, std::size_t capacity,
                       const std::function<bool(const char *, std::size_t)> &flush);

// A file size limit (`ulimit -f`) makes the kernel send SIGXFSZ to a process
// that writes past it, and that signal's default action ends the process,
// taking the unsaved register with it. Ignored, the write fails with EFBIG
// and the save reports it like a full disk, the old file intact. The program
// calls this first thing at start-up.
void ignoreFileSizeSignal();

} // namespace kartoteka
