// Puts machine-wide settings back whatever ends the test that changed them:
//
//   register_settings_guard LOCK WAIT_SECONDS FILE...
//
// The test starts it with a pipe as its standard input and another as its
// standard output, before it changes anything. It takes the lock on LOCK
// (waiting at most WAIT_SECONDS for another run that holds it), reads what
// each FILE holds (a /proc/sys setting), says "ready", and then waits until
// its standard input ends. That happens when the test closes the pipe, and
// also when the test's process ends in any way, SIGKILL and a crash
// included, since the kernel closes the process's descriptors then. It then
// writes each FILE's old content back, says "restored" (or what failed),
// and lets the lock go.
//
// It leaves the test's process tree and its session at once (the process
// that was started exits; the guard lives on, re-parented) and ignores the
// signals of a terminal and of a test runner's time-out, so that whatever
// ends the test does not end the guard with it. The lock serialises every
// run on the machine that changes the same settings: a second run reads the
// machine's values only after the first has put them back.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

bool readAll(const char *path, std::string &out) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    out.clear();
    char buffer[256];
    ssize_t n = 0;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) {
            out.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return n == 0;
}

// A /proc/sys file takes its whole value in one write.
bool writeAll(const char *path, const std::string &text) {
    const int fd = ::open(path, O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const ssize_t n = ::write(fd, text.data(), text.size());
    return ::close(fd) == 0 && n == static_cast<ssize_t>(text.size());
}

void say(const std::string &line) {
    const std::string text = line + "\n";
    (void)!::write(STDOUT_FILENO, text.data(), text.size());
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s LOCK WAIT_SECONDS FILE...\n", argv[0]);
        return 2;
    }
    // Out of the test's process tree: the process the test started exits
    // here, and a runner that kills the test's children finds no guard.
    const pid_t guard = ::fork();
    if (guard < 0) {
        say(std::string("cannot fork: ") + std::strerror(errno));
        return 1;
    }
    if (guard > 0) {
        return 0;
    }
    (void)::setsid();
    for (const int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE}) {
        std::signal(signal, SIG_IGN);
    }

    const int lock = ::open(argv[1], O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock < 0) {
        say(std::string("cannot open the lock ") + argv[1] + ": " + std::strerror(errno));
        return 1;
    }
    const std::time_t deadline = std::time(nullptr) + std::strtol(argv[2], nullptr, 10);
    while (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) {
            say(std::string("cannot lock ") + argv[1] + ": " + std::strerror(errno));
            return 1;
        }
        if (std::time(nullptr) >= deadline) {
            say(std::string("another run has held ") + argv[1] + " for " + argv[2] + " s");
            return 1;
        }
        ::usleep(100000);
    }

    std::vector<std::pair<const char *, std::string>> saved;
    for (int i = 3; i < argc; ++i) {
        std::string value;
        if (!readAll(argv[i], value)) {
            say(std::string("cannot read ") + argv[i] + ": " + std::strerror(errno));
            return 1;
        }
        saved.emplace_back(argv[i], value);
    }
    say("ready");

    char byte = 0;
    ssize_t n = 0;
    while ((n = ::read(STDIN_FILENO, &byte, 1)) != 0) {
        if (n < 0 && errno != EINTR) {
            break;
        }
    }

    std::string failed;
    for (const auto &[path, value] : saved) {
        std::string now;
        const bool written = writeAll(path, value);
        const std::string why = written ? "" : std::strerror(errno);
        if (!written || !readAll(path, now) || now != value) {
            failed += std::string(failed.empty() ? "" : ", ") + path + ": " +
                      (written ? "it holds " + now : why);
        }
    }
    say(failed.empty() ? "restored" : "not restored: " + failed);
    return failed.empty() ? 0 : 1;
}
