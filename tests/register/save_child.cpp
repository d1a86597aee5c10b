// One save or load in a process of its own, for the tests that run it under
// strace to kill it or fail a call at a chosen point:
//
//   register_save_child save|in-place|load FILE [LINES [WIDTH]]
//
// save and in-place write the register testLine(0) .. testLine(LINES - 1)
// (see SaveChildLines.h) and print the way the save took; load prints the
// number of lines read. A RegisterError prints "error: " and its message and
// exits with 1. Like the program, it ignores SIGXFSZ first. A getppid() call
// on each side of the save or load marks it in a trace.
#include "Register.h"
#include "RegisterError.h"
#include "RegisterFile.h"
#include "SaveChildLines.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

int main(int argc, char **argv) {
    kartoteka::ignoreFileSizeSignal();
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s save|in-place|load FILE [LINES [WIDTH]]\n", argv[0]);
        return 2;
    }
    const std::string command = argv[1];
    const std::string file = argv[2];
    const std::size_t lines = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 3;
    const std::size_t width = argc > 4 ? std::strtoul(argv[4], nullptr, 10) : 0;

    kartoteka::Register reg;
    for (std::size_t i = 0; i < lines && command != "load"; ++i) {
        reg.append(testLine(i, width));
    }
    std::string result;
    try {
        (void)::getppid();
        if (command == "save") {
            switch (kartoteka::saveRegister(reg, file)) {
            case kartoteka::SaveWay::NewName: result = "NewName"; break;
            case kartoteka::SaveWay::Replace: result = "Replace"; break;
            case kartoteka::SaveWay::InPlace: result = "InPlace"; break;
            }
        } else if (command == "in-place") {
            kartoteka::saveRegisterInPlace(reg, file);
            result = "InPlace";
        } else if (command == "load") {
            kartoteka::loadRegister(reg, file);
            result = std::to_string(reg.count());
        } else {
            return 2;
        }
        (void)::getppid();
    } catch (const kartoteka::RegisterError &e) {
        (void)::getppid();
        std::printf("error: %s\n", e.what());
        return 1;
    }
    std::printf("%s\n", result.c_str());
    return 0;
}
