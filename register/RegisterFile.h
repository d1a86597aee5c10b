#pragma once

#include <string>

namespace kartoteka {

class Register;

// Writes the register to the named file: every line followed by CR LF, an
// empty register as 0 bytes. The old file, if any, is replaced only once the
// new content is completely on disk. Throws RegisterError with
// "Cannot create file "<full path>". <reason>" or "Stream write error".
void saveRegister(const Register &reg, const std::string &fileName);

// Replaces the register with the lines of the named file. On failure to open
// or read it throws RegisterError("Cannot open file "<full path>". <reason>")
// and the register is left as it was. If the file holds more lines than the
// register can take, the lines that fit replace the register's and
// RegisterFullError is thrown.
void loadRegister(Register &reg, const std::string &fileName);

} // namespace kartoteka
