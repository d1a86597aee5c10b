#pragma once

// What only the tests, the benchmark and the fuzz target call: the ways of
// a save one at a time, which saveRegister chooses among itself.

#include <string>

namespace kartoteka {

class Register;

// The in-place way alone, on an existing regular file: for measuring it and
// for testing its failure handling. Throws as saveRegister does.
void saveRegisterInPlace(const Register &reg, const std::string &fileName);

} // namespace kartoteka
