#pragma once

// The test's side of register_settings_guard (settings_guard.cpp): a guard
// started before machine-wide settings are changed puts them back when the
// object goes, or when the test's process ends in any other way.

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

class SettingsGuard {
public:
    // Starts the guard of `files` under `lock` and waits until it holds the
    // lock and has read them (up to `waitSeconds` for another run's lock);
    // ready() says whether it has, and why() why not.
    SettingsGuard(const std::string &guard, const std::string &lock, int waitSeconds,
                  const std::vector<std::string> &files) {
        int in[2];
        int out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
            why_ = "no pipe for the guard";
            return;
        }
        // Only the guard holds the pipe's read end, and only the test its
        // write end (close-on-exec keeps it from the programs the test runs).
        toGuard_ = in[1];
        fromGuard_ = out[0];
        std::vector<std::string> args{guard, lock, std::to_string(waitSeconds)};
        args.insert(args.end(), files.begin(), files.end());
        std::vector<char *> argv;
        for (std::string &arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        pid_t started = -1;
        const int spawned =
            ::posix_spawn(&started, guard.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        if (spawned != 0) {
            why_ = "cannot start " + guard;
            return;
        }
        const std::string first = line(waitSeconds + 10);
        // The started process leaves its guard behind and exits at once: one
        // that stays would be ended with the test.
        bool left = false;
        for (int i = 0; i < 50 && !left; ++i) {
            int status = 0;
            left = ::waitpid(started, &status, WNOHANG) == started;
            if (!left) {
                ::usleep(20000);
            }
        }
        ready_ = left && first == "ready";
        why_ = ready_          ? ""
               : !left         ? "the guard stayed in the test's process tree"
               : first.empty() ? "the guard said nothing"
                               : first;
    }
    SettingsGuard(const SettingsGuard &) = delete;
    SettingsGuard &operator=(const SettingsGuard &) = delete;
    ~SettingsGuard() { (void)restore(); }

    [[nodiscard]] bool ready() const { return ready_; }
    [[nodiscard]] const std::string &why() const { return why_; }

    // Has the guard put the settings back, and waits (a few seconds at
    // most) for its word: "restored", or what it could not put back.
    std::string restore() {
        if (toGuard_ < 0) {
            return said_;
        }
        ::close(toGuard_);
        toGuard_ = -1;
        said_ = ready_ ? line(10) : why_;
        ::close(fromGuard_);
        fromGuard_ = -1;
        return said_;
    }

private:
    // The guard's next line, waiting at most `seconds` for it.
    std::string line(int seconds) {
        std::string text;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (text.find('\n') == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            pollfd p{fromGuard_, POLLIN, 0};
            const int n = left.count() > 0 ? ::poll(&p, 1, static_cast<int>(left.count())) : 0;
            if (n < 0 && errno == EINTR) {
                continue;
            }
            char c = 0;
            if (n <= 0 || ::read(fromGuard_, &c, 1) != 1) {
                break;
            }
            text += c;
        }
        const std::size_t newline = text.find('\n');
        return newline == std::string::npos ? text : text.substr(0, newline);
    }

    int toGuard_ = -1;
    int fromGuard_ = -1;
    bool ready_ = false;
    std::string why_;
    std::string said_;
};
