// One save or load in a process of its own, for the tests that run it under
// strace to kill it or fail a call at a chosen point:
//
//   register_save_child [--memory-slack BYTES] [--as ID] [--no-tmpfile] [--time]
//                       save|in-place|load FILE [LINES [WIDTH]]
//
// save and in-place write the register testLine(0) .. testLine(LINES - 1)
// (see SaveChildLines.h) and print the way the save took; load prints the
// number of lines read. A RegisterError prints "error: " and its message and
// exits with 1. Like the program, it ignores SIGXFSZ first. A getppid() call
// on each side of the save or load marks it in a trace. --memory-slack limits
// the address space to what the process has, plus BYTES, before the save;
// --as runs it as the user and group ID (from root); --no-tmpfile makes every
// O_TMPFILE open fail with EOPNOTSUPP, as on a file system without it, so
// that the save takes its named temporaries (a seccomp filter, since
// strace's own injection is wanted for the kills). --time prints the wall
// time of the save or load alone, the register already built, on standard
// error as "seconds: S" (bench/media-save.sh).
#include "FileSizeSignal.h"
#include "Register.h"
#include "RegisterError.h"
#include "RegisterFile.h"
#include "RegisterFileTesting.h"
#include "SaveChildLines.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <cerrno>
#include <cstddef>

#include <fcntl.h>
#include <grp.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The address space in use now, from /proc/self/statm (in pages).
std::size_t addressSpace() {
    unsigned long pages = 0;
    if (std::FILE *f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%lu", &pages) != 1) {
            pages = 0;
        }
        std::fclose(f);
    }
    return pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// openat(..., flags) with O_TMPFILE in its flags fails with EOPNOTSUPP. The
// filter reads the flags as x86-64 passes them; elsewhere it cannot be made.
bool refuseTmpfile() {
#if !defined(__x86_64__)
    return false;
#endif
    constexpr unsigned kFlags = offsetof(seccomp_data, args) + 2 * sizeof(__u64);
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kFlags), // the low half on x86-64
        BPF_STMT(BPF_ALU | BPF_AND | BPF_K, O_TMPFILE),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, O_TMPFILE, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EOPNOTSUPP & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog filter{static_cast<unsigned short>(sizeof program / sizeof program[0]),
                            program};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

} // namespace

int main(int argc, char **argv) {
    kartoteka::ignoreFileSizeSignal();
    std::size_t memorySlack = 0;
    if (argc > 2 && std::strcmp(argv[1], "--memory-slack") == 0) {
        memorySlack = std::strtoul(argv[2], nullptr, 10);
        argc -= 2;
        argv += 2;
    }
    if (argc > 2 && std::strcmp(argv[1], "--as") == 0) {
        const auto id = static_cast<uid_t>(std::strtoul(argv[2], nullptr, 10));
        if (::setgroups(0, nullptr) != 0 || ::setresgid(id, id, id) != 0 ||
            ::setresuid(id, id, id) != 0) {
            return 2;
        }
        argc -= 2;
        argv += 2;
    }
    if (argc > 1 && std::strcmp(argv[1], "--no-tmpfile") == 0) {
        if (!refuseTmpfile()) {
            return 2;
        }
        --argc;
        ++argv;
    }
    bool timed = false;
    if (argc > 1 && std::strcmp(argv[1], "--time") == 0) {
        timed = true;
        --argc;
        ++argv;
    }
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
    if (memorySlack > 0) {
        const rlim_t limit = addressSpace() + memorySlack;
        const rlimit rl{limit, limit};
        if (::setrlimit(RLIMIT_AS, &rl) != 0) {
            return 2;
        }
    }
    std::string result;
    const auto start = std::chrono::steady_clock::now();
    try {
        (void)::getppid();
        if (command == "save") {
            switch (kartoteka::saveRegister(reg, file)) {
            case kartoteka::SaveWay::NewName:
                result = "NewName";
                break;
            case kartoteka::SaveWay::Replace:
                result = "Replace";
                break;
            case kartoteka::SaveWay::InPlace:
                result = "InPlace";
                break;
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
    if (timed) {
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        std::fprintf(stderr, "seconds: %.6f\n", took.count());
    }
    std::printf("%s\n", result.c_str());
    return 0;
}
