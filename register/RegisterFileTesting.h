#pragma once

// What only the tests, the benchmark and the fuzz target call: the in-place
// way of a save on its own, which saveRegister otherwise takes only where
// the other ways cannot keep who may use the file.

#include <string>

namespace kartoteka {

class Register;

// The in-place way alone, on an existing regular file: for measuring it and
// for testing its failure handling. Throws as saveRegister does.
void saveRegisterInPlace(const Register &reg, const std::string &fileName);

} // namespace kartoteka
