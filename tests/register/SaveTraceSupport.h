#pragma once

// register_save_child under strace: the calls of its save as strace showed
// them, and a run that can act while one chosen call is held back.
#include "RegisterFileTestSupport.h"

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/personality.h>
#include <sys/wait.h>
#include <unistd.h>

// Where a command lies on the PATH, "" when it is not installed.
inline std::string onPath(const std::string &command) {
    const char *path = std::getenv("PATH");
    std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        const std::string candidate = folder + "/" + command;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return "";
}

// One system call of the save as strace showed it, with its number among
// the calls of that name since the process began (strace's when=N).
struct Call {
    std::string name;
    int ordinal;
    std::string line;
};

// The calls between the two getppid() marks the child makes around its save.
inline std::vector<Call> callsOfSave(const std::string &trace) {
    std::vector<Call> calls;
    std::map<std::string, int> seen;
    std::istringstream in(trace);
    std::string line;
    int marks = 0;
    while (std::getline(in, line)) {
        const std::size_t paren = line.find('(');
        if (paren == std::string::npos || paren == 0 ||
            line.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") != paren) {
            continue;
        }
        const std::string name = line.substr(0, paren);
        const int ordinal = ++seen[name];
        if (name == "getppid") {
            ++marks;
        } else if (marks == 1) {
            calls.push_back(Call{name, ordinal, line});
        }
    }
    return calls;
}

// The calls of the save that give `entry` (a name's last part) as a name:
// "entry" relative to a folder, or a path ending in "/entry".
inline std::vector<Call> callsNaming(const std::vector<Call> &calls, const std::string &entry) {
    std::vector<Call> naming;
    for (const Call &c : calls) {
        if (c.line.find("\"" + entry + "\"") != std::string::npos ||
            c.line.find("/" + entry + "\"") != std::string::npos) {
            naming.push_back(c);
        }
    }
    return naming;
}

// Starts `argv` (strace and its options, then the save child and its
// arguments) with its standard output in `out`, the same way every time:
// the same calls in every run, so that the Nth call of a name is the same
// call each time; LeakSanitizer cannot run under ptrace. With `stateHome`,
// backups that do not go beside the file go there.
inline pid_t startSaveChild(const std::vector<std::string> &argv, const std::string &out,
                            const std::string &stateHome = {}) {
    const pid_t child = ::fork();
    if (child == 0) {
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 1);
        ::personality(ADDR_NO_RANDOMIZE);
        ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
        if (!stateHome.empty()) {
            ::setenv("XDG_STATE_HOME", stateHome.c_str(), 1);
        }
        std::vector<char *> args;
        for (const std::string &a : argv) {
            args.push_back(const_cast<char *>(a.c_str()));
        }
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    return child;
}

struct TracedRun {
    int status = -1;
    std::string out;   // the child's standard output, without its last newline
    std::string trace; // strace's output
};

// Runs `command` (strace and its options first, then the save child and its
// arguments), its output and trace in `folder`. With `whileHeld`, the
// command is to hold one call back (strace's delay_exit): once the trace
// shows it, `whileHeld` runs while the child still waits in that call.
inline TracedRun runTraced(const std::vector<std::string> &command, const std::string &folder,
                           const std::function<void()> &whileHeld = {}) {
    const std::string out = folder + "/out.txt";
    const std::string log = folder + "/trace.log";
    ::unlink(log.c_str());
    TracedRun run;
    std::vector<std::string> args{command.front(), "-qq", "-o", log};
    args.insert(args.end(), command.begin() + 1, command.end());
    const pid_t child = startSaveChild(args, out);
    if (whileHeld) {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            std::ifstream in(log);
            const std::string trace{std::istreambuf_iterator<char>(in),
                                    std::istreambuf_iterator<char>()};
            if (trace.find("(DELAYED)") != std::string::npos) {
                whileHeld();
                break;
            }
            if (::waitpid(child, &run.status, WNOHANG) == child ||
                std::chrono::steady_clock::now() > giveUp) {
                ADD_FAILURE() << "the held call never came:\n" << trace;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    if (run.status == -1) {
        ::waitpid(child, &run.status, 0);
    }
    std::ifstream outIn(out);
    run.out.assign(std::istreambuf_iterator<char>(outIn), std::istreambuf_iterator<char>());
    if (!run.out.empty() && run.out.back() == '\n') {
        run.out.pop_back();
    }
    std::ifstream logIn(log);
    run.trace.assign(std::istreambuf_iterator<char>(logIn), std::istreambuf_iterator<char>());
    return run;
}
