// A process in a memory cgroup (as desktop sessions run programs) is killed
// by the kernel, not refused, when it writes past the cgroup's limit. Each
// case runs in a child placed in a cgroup of its own with a small limit:
// the load and the save must refuse with their message, or succeed, and
// the child must live to say so.
#include "RegisterFileTestSupport.h"
#include "SaveChildLines.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/swap.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr std::uint64_t kLimit = 32u << 20;

std::string firstLineOf(const std::string &path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

std::string contentOf(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool writeFile(const std::string &path, const std::string &text) {
    std::ofstream out(path);
    out << text;
    out.flush();
    return out.good();
}

// A cgroup of its own with a memory limit, made under this process's own
// cgroup where that is allowed, else at the root of the hierarchy: cgroup
// v2 (memory.max) where its memory controller can be had, else v1
// (memory.limit_in_bytes). `nested`: the process joins a cgroup of no limit
// of its own made inside that one, so that only a parent's limit binds it.
// It takes no swap (v2 memory.swap.max 0, v1 memory.memsw.limit_in_bytes at
// the limit, where the kernel accounts swap), so that a machine's swap
// changes no case, unless `swap` gives it that much. Removed with the object,
// once empty.
class MemoryCgroup {
public:
    explicit MemoryCgroup(std::uint64_t limit, bool nested = false, std::uint64_t swap = 0)
        : nested_(nested), swap_(swap) {
        std::string v2Mount;
        std::string v1Mount;
        std::ifstream mounts("/proc/self/mountinfo");
        for (std::string line; std::getline(mounts, line);) {
            std::istringstream in(line);
            std::vector<std::string> f;
            for (std::string field; in >> field;) {
                f.push_back(field);
            }
            const auto dash = std::find(f.begin(), f.end(), "-");
            if (f.size() < 5 || dash == f.end() || f.end() - dash < 4 || f[3] != "/") {
                continue;
            }
            if (dash[1] == "cgroup2") {
                v2Mount = f[4];
            } else if (dash[1] == "cgroup" &&
                       ("," + dash[3] + ",").find(",memory,") != std::string::npos) {
                v1Mount = f[4];
            }
        }
        std::string v2Own;
        std::string v1Own;
        std::ifstream groups("/proc/self/cgroup");
        for (std::string line; std::getline(groups, line);) {
            const std::size_t first = line.find(':');
            const std::size_t second = line.find(':', first + 1);
            const std::string controllers = "," + line.substr(first + 1, second - first - 1) + ",";
            if (line.compare(0, 3, "0::") == 0) {
                v2Own = line.substr(second + 1);
            } else if (controllers.find(",memory,") != std::string::npos) {
                v1Own = line.substr(second + 1);
            }
        }
        const std::string limitText = std::to_string(limit);
        if (!v2Mount.empty()) {
            for (const std::string &parent : {v2Mount + v2Own, v2Mount}) {
                // The memory controller must be handed down to the new cgroup.
                if (firstLineOf(parent + "/cgroup.controllers").find("memory") ==
                    std::string::npos) {
                    continue;
                }
                if (firstLineOf(parent + "/cgroup.subtree_control").find("memory") ==
                        std::string::npos &&
                    !writeFile(parent + "/cgroup.subtree_control", "+memory")) {
                    continue;
                }
                if (make(parent, "memory.max", limitText)) {
                    return;
                }
            }
        }
        if (!v1Mount.empty()) {
            for (const std::string &parent : {v1Mount + v1Own, v1Mount}) {
                if (make(parent, "memory.limit_in_bytes", limitText)) {
                    return;
                }
            }
        }
        reason_ = "no memory cgroup can be made here (cgroup v2 with the memory controller, "
                  "or v1's memory hierarchy, writable by this user: " +
                  std::string(::geteuid() == 0 ? "root" : "not root") + ")";
    }
    MemoryCgroup(const MemoryCgroup &) = delete;
    MemoryCgroup &operator=(const MemoryCgroup &) = delete;
    ~MemoryCgroup() {
        if (!path_.empty()) {
            ::rmdir(joined().c_str());
            ::rmdir(path_.c_str());
        }
    }

    [[nodiscard]] bool made() const { return !path_.empty(); }
    [[nodiscard]] const std::string &reason() const { return reason_; }

    // Moves the calling process into it.
    [[nodiscard]] bool join() const {
        return writeFile(joined() + "/cgroup.procs", std::to_string(::getpid()));
    }

private:
    [[nodiscard]] std::string joined() const { return nested_ ? path_ + "/inner" : path_; }

    bool make(const std::string &parent, const char *limitFile, const std::string &limit) {
        std::string folder = parent + "/kartoteka-test-XXXXXX";
        if (::mkdtemp(folder.data()) == nullptr) {
            return false;
        }
        if (!writeFile(folder + "/" + limitFile, limit) ||
            firstLineOf(folder + "/" + limitFile) != limit) {
            ::rmdir(folder.c_str());
            return false;
        }
        // cgroup v2 hands its memory controller down only when asked.
        const bool v2 = std::string(limitFile) == "memory.max";
        // v1 limits memory and swap together, at least the memory limit.
        const std::string swapFile =
            folder + (v2 ? "/memory.swap.max" : "/memory.memsw.limit_in_bytes");
        const std::string swap = std::to_string(v2 ? swap_ : std::stoull(limit) + swap_);
        if (::access(swapFile.c_str(), F_OK) == 0 &&
            (!writeFile(swapFile, swap) || firstLineOf(swapFile) != swap)) {
            ::rmdir(folder.c_str());
            return false;
        }
        if (nested_ && ((v2 && !writeFile(folder + "/cgroup.subtree_control", "+memory")) ||
                        ::mkdir((folder + "/inner").c_str(), 0755) != 0 ||
                        (v2 && firstLineOf(folder + "/inner/memory.max") != "max"))) {
            ::rmdir((folder + "/inner").c_str());
            ::rmdir(folder.c_str());
            return false;
        }
        path_ = folder;
        return true;
    }

    bool nested_;
    std::uint64_t swap_;
    std::string path_;
    std::string reason_;
};

// A sparse file of `size` bytes: no disk, all of it zeros.
void makeSparse(const std::string &path, off_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
}

void makeLines(const std::string &path, std::size_t lines, std::size_t width) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    std::string piece;
    for (std::size_t i = 0; i < lines; ++i) {
        piece += testLine(i, width) + "\r\n";
        if (piece.size() > (1u << 20) || i + 1 == lines) {
            ASSERT_EQ(::write(fd, piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
            piece.clear();
        }
    }
    ::close(fd);
}

struct LimitCase {
    const char *what;
    // Makes the files in the test's folder before the child starts.
    std::function<void(const std::string &dir)> prepare;
    // Runs in the child, in the cgroup; what it returns is compared.
    std::function<std::string(const std::string &dir)> act;
    std::string expected; // "{dir}" stands for the test's folder
    // Checks the files once the child is gone; may be empty.
    std::function<void(const std::string &dir)> check;
    // The case grows the heap step by step, as the program does.
    bool growsTheHeap = false;
    // The limit is a parent's: the child's own cgroup has none.
    bool limitAbove = false;
};

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

void PrintTo(const LimitCase &c, std::ostream *out) {
    *out << c.what;
}

using MemoryLimitTest = RegisterFileCaseTest<LimitCase>;

// Runs `act` in a child that first joins the cgroup: what it wrote back, or
// "killed by signal N" where the child did not live to end by itself.
std::string inCgroup(const MemoryCgroup &cgroup, const std::function<std::string()> &act) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        return std::string("no pipe: ") + std::strerror(errno);
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        const std::string result = cgroup.join() ? act() : "cannot join the cgroup";
        (void)!::write(pipeFds[1], result.data(), result.size());
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string result;
    char buffer[512];
    for (ssize_t n = 0; child > 0 && (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
        result.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipeFds[0]);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) {
        return "no child";
    }
    return WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status)) : result;
}

TEST_P(MemoryLimitTest, RefusesOrSucceedsAndIsNeverKilled) {
    const LimitCase &c = GetParam();
    if (c.growsTheHeap && kAddressSanitizer) {
        GTEST_SKIP() << "AddressSanitizer keeps freed blocks in its quarantine and shadows every "
                        "write: the heap's use is not the program's";
    }
    const MemoryCgroup cgroup(kLimit, c.limitAbove);
    if (!cgroup.made()) {
        GTEST_SKIP() << cgroup.reason();
    }
    c.prepare(dir_.string());
    const std::string result = inCgroup(cgroup, [&] { return c.act(dir_.string()); });
    ASSERT_EQ(result.rfind("killed", 0), std::string::npos) << result;
    EXPECT_EQ(result, inFolder(c.expected, dir_.string()));
    if (c.check) {
        c.check(dir_.string());
    }
}

// What a load did: its message, or none, and the register's lines after it.
std::string loadInto(Register &reg, const std::string &file) {
    const std::string message = failureOf([&] { loadRegister(reg, file); });
    return (message.empty() ? "loaded" : message) + "; " + std::to_string(reg.count()) +
           " lines, the first \"" + (reg.count() > 0 ? std::string(reg.line(0)) : "") + "\"";
}

std::string saveInPlace(const std::string &file) {
    const std::string message = failureOf([&] {
        kartoteka::saveRegisterInPlace(registerOf({"new", "lines"}), file);
    });
    return message.empty() ? "saved" : message;
}

void holdsTheNewLines(const std::string &dir) {
    const std::string saved = "new\r\nlines\r\n";
    ASSERT_EQ(fs::file_size(dir + "/big.txt"), saved.size());
    EXPECT_EQ(contentOf(dir + "/big.txt"), saved);
    EXPECT_EQ(entriesOf(dir), std::vector<std::string>{"big.txt"});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MemoryLimitTest,
    ::testing::Values(
        // The load would hold the whole file: refused before it asks for it.
        LimitCase{"load of a sparse file twice the limit",
                  [](const std::string &dir) { makeSparse(dir + "/big.txt", 2 * kLimit); },
                  [](const std::string &dir) {
                      Register reg;
                      reg.append("kept");
                      return loadInto(reg, dir + "/big.txt");
                  },
                  "Cannot open file \"{dir}/big.txt\". Cannot allocate memory; 1 lines, the "
                  "first \"kept\"",
                  {}},
        // Whoever set the limit, the process's own cgroup or one above it
        // (a session's slice), it binds the load just the same.
        LimitCase{"load of a sparse file twice a parent cgroup's limit",
                  [](const std::string &dir) { makeSparse(dir + "/big.txt", 2 * kLimit); },
                  [](const std::string &dir) {
                      Register reg;
                      reg.append("kept");
                      return loadInto(reg, dir + "/big.txt");
                  },
                  "Cannot open file \"{dir}/big.txt\". Cannot allocate memory; 1 lines, the "
                  "first \"kept\"",
                  {},
                  false,
                  true},
        // The page cache of files the process read and wrote fills the
        // cgroup up to its limit, and is given back on demand: no reason to
        // refuse a load that fits beside what the process holds.
        LimitCase{
            "load of a quarter of the limit once the page cache filled the cgroup",
            [](const std::string &dir) { makeLines(dir + "/fits.txt", (kLimit / 4) / 52, 50); },
            [](const std::string &dir) {
                const std::string filler = dir + "/filler.bin";
                const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT, 0600);
                const std::string block(1 << 20, 'f');
                for (std::uint64_t done = 0; fd >= 0 && done < 2 * kLimit; done += block.size()) {
                    (void)!::write(fd, block.data(), block.size());
                }
                ::fsync(fd);
                ::close(fd);
                Register reg;
                return loadInto(reg, dir + "/fits.txt");
            },
            "loaded; " + std::to_string((kLimit / 4) / 52) + " lines, the first \"" +
                testLine(0, 50) + "\"",
            {}},
        // A file of empty lines is small, but its index (four bytes a line)
        // is four times the file: the lines that fit are taken and the load
        // says the register can take no more, as it does at any other limit.
        LimitCase{"load of empty lines whose index passes the limit",
                  [](const std::string &dir) {
                      ASSERT_TRUE(writeFile(dir + "/empty.txt", std::string(kLimit / 3, '\n')));
                  },
                  [](const std::string &dir) {
                      Register reg;
                      const std::string message =
                          failureOf([&] { loadRegister(reg, dir + "/empty.txt"); });
                      return message + (reg.count() > 0 && reg.count() < kLimit / 3
                                            ? "; some lines taken"
                                            : "; " + std::to_string(reg.count()) + " lines");
                  },
                  "Unable to insert a line; some lines taken",
                  {},
                  true},
        // The in-place way holds none of the old content in memory: the
        // kernel copies it to the backup (keeping a sparse file's holes).
        LimitCase{"save in place over a sparse file twice the limit",
                  [](const std::string &dir) { makeSparse(dir + "/big.txt", 2 * kLimit); },
                  [](const std::string &dir) { return saveInPlace(dir + "/big.txt"); }, "saved",
                  holdsTheNewLines},
        LimitCase{
            "save in place over a file of lines twice the limit",
            [](const std::string &dir) { makeLines(dir + "/big.txt", (2 * kLimit) / 52, 50); },
            [](const std::string &dir) { return saveInPlace(dir + "/big.txt"); }, "saved",
            holdsTheNewLines}),
    NameOfCase());

// The system's MemAvailable is counted in kilobytes: read as bytes, a
// machine with gigabytes free would refuse a load of a few tens of
// megabytes. A file larger, in bytes, than that count loads.
using MemAvailableTest = RegisterFileTest;

TEST_F(MemAvailableTest, LoadOfMoreBytesThanItsKilobytesIsTaken) {
    std::uint64_t kilobytes = 0;
    {
        std::ifstream meminfo("/proc/meminfo");
        for (std::string key; meminfo >> key;) {
            if (key == "MemAvailable:") {
                meminfo >> kilobytes;
                break;
            }
            meminfo.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
        }
    }
    if (kilobytes == 0) {
        GTEST_SKIP() << "no MemAvailable in /proc/meminfo";
    }
    const std::uint64_t size = kilobytes + kilobytes / 2;
    if (size > (512u << 20)) {
        GTEST_SKIP() << "MemAvailable is " << kilobytes << " kB: the file this needs is too large";
    }
    const std::size_t lines = static_cast<std::size_t>(size / 52 + 1);
    makeLines(path("big.txt"), lines, 50);
    ASSERT_GT(fs::file_size(path("big.txt")), kilobytes);
    Register reg;
    EXPECT_EQ(failureOf([&] { loadRegister(reg, path("big.txt")); }), "");
    EXPECT_EQ(reg.count(), lines);
}

// A swap file the kernel swaps to while the object lives. A guard process
// of its own makes it and takes it away again however the test ends: it
// waits on a pipe whose other end only this process holds, which closes
// when the process ends, killed or not. Swap is the whole machine's: these
// cases run alone (RUN_SERIAL).
class SwapFile {
public:
    SwapFile(const std::string &path, std::uint64_t size) {
        if (::geteuid() != 0) {
            reason_ = "turning swap on needs root";
            return;
        }
        const std::string mkswap = onPathOrSbin("mkswap");
        if (mkswap.empty()) {
            reason_ = "mkswap is not installed (util-linux)";
            return;
        }
        int ready[2];
        int hold[2];
        if (::pipe(ready) != 0 || ::pipe2(hold, O_CLOEXEC) != 0) {
            reason_ = "no pipe";
            return;
        }
        guard_ = ::fork();
        if (guard_ == 0) {
            // Out of the test's session and deaf to its signals: only the
            // pipe ends the guard.
            ::setsid();
            for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
                ::signal(signal, SIG_IGN);
            }
            ::close(ready[0]);
            ::close(hold[1]);
            std::string device;
            const std::string made = make(path, size, mkswap, device);
            (void)!::write(ready[1], made.data(), made.size());
            ::close(ready[1]);
            char byte = 0;
            while (::read(hold[0], &byte, 1) != 0 && errno == EINTR) {
            }
            ::swapoff((device.empty() ? path : device).c_str());
            if (!device.empty()) {
                (void)run({onPathOrSbin("losetup"), "--detach", device});
            }
            ::unlink(path.c_str());
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(hold[0]);
        hold_ = hold[1];
        char buffer[256];
        const ssize_t n = guard_ > 0 ? ::read(ready[0], buffer, sizeof buffer) : -1;
        ::close(ready[0]);
        const std::string made = n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : "";
        if (made != "on") {
            reason_ = made.empty() ? "the guard did not start" : made;
        }
    }
    SwapFile(const SwapFile &) = delete;
    SwapFile &operator=(const SwapFile &) = delete;
    ~SwapFile() {
        if (hold_ >= 0) {
            ::close(hold_);
        }
        if (guard_ > 0) {
            int status = 0;
            ::waitpid(guard_, &status, 0);
        }
    }

    [[nodiscard]] bool on() const { return reason_.empty(); }
    [[nodiscard]] const std::string &reason() const { return reason_; }

private:
    static std::string onPathOrSbin(const std::string &command) {
        for (const char *folder : {"/usr/sbin/", "/sbin/"}) {
            if (::access((folder + command).c_str(), X_OK) == 0) {
                return folder + command;
            }
        }
        return "";
    }

    // Runs a command, its output in `out` where given; whether it succeeded.
    static bool run(const std::vector<std::string> &argv, std::string *out = nullptr) {
        int fds[2];
        if (argv.front().empty() || ::pipe(fds) != 0) {
            return false;
        }
        const pid_t child = ::fork();
        if (child == 0) {
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(out != nullptr ? fds[1] : null, 1);
            ::dup2(null, 2);
            std::vector<char *> args;
            for (const std::string &a : argv) {
                args.push_back(const_cast<char *>(a.c_str()));
            }
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        char buffer[256];
        for (ssize_t n = 0; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) {
            if (out != nullptr) {
                out->append(buffer, static_cast<std::size_t>(n));
            }
        }
        ::close(fds[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    // Writes every block (swap takes no holes), lets mkswap write its
    // header and turns the file on; where its file system takes no swap
    // file (tmpfs, overlayfs), a loop device over it (`device`). "on", or
    // why not.
    static std::string make(const std::string &path, std::uint64_t size, const std::string &mkswap,
                            std::string &device) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            return "cannot make " + path + ": " + std::strerror(errno);
        }
        const std::string block(1 << 20, '\0');
        bool written = true;
        for (std::uint64_t done = 0; written && done < size; done += block.size()) {
            written = ::write(fd, block.data(), block.size()) == static_cast<ssize_t>(block.size());
        }
        written = written && ::fsync(fd) == 0;
        ::close(fd);
        if (!written) {
            ::unlink(path.c_str());
            return "cannot write " + path;
        }
        if (!run({mkswap, "-q", path})) {
            ::unlink(path.c_str());
            return "mkswap failed on " + path;
        }
        if (::swapon(path.c_str(), 0) == 0) {
            return "on";
        }
        const std::string why = std::strerror(errno);
        std::string loop;
        if (run({onPathOrSbin("losetup"), "--find", "--show", path}, &loop)) {
            while (!loop.empty() && loop.back() == '\n') {
                loop.pop_back();
            }
            if (::swapon(loop.c_str(), 0) == 0) {
                device = loop;
                return "on";
            }
            (void)run({onPathOrSbin("losetup"), "--detach", loop});
        }
        ::unlink(path.c_str());
        return "the kernel takes no swap file here, nor a loop device over one (" + why + ")";
    }

    pid_t guard_ = -1;
    int hold_ = -1;
    std::string reason_;
};

// A load that memory and swap together hold is taken: at the cgroup's
// limit the kernel swaps the rest out, and kills nobody. A register of
// 48 MiB, with its index, in a cgroup of 32 MiB that may swap 96 MiB more.
using MachineSwapTest = RegisterFileTest;

TEST_F(MachineSwapTest, LoadThatFitsMemoryAndSwapIsTaken) {
    if (kAddressSanitizer) {
        GTEST_SKIP() << "AddressSanitizer keeps freed blocks in its quarantine and shadows every "
                        "write: the heap's use is not the program's";
    }
    constexpr std::size_t kLines = (kLimit + kLimit / 2) / 52;
    makeLines(path("fits.txt"), kLines, 50);
    // Swap is the machine's: its file lies in the system's temporary
    // folder, whatever medium the other tests run on.
    const std::string swapPath =
        (fs::temp_directory_path() / ("kartoteka-swap-" + std::to_string(::getpid()))).string();
    const SwapFile swap(swapPath, 3 * kLimit);
    if (!swap.on()) {
        if (std::getenv("CI") != nullptr) {
            FAIL() << swap.reason();
        }
        GTEST_SKIP() << swap.reason();
    }
    const MemoryCgroup cgroup(kLimit, false, 3 * kLimit);
    if (!cgroup.made()) {
        GTEST_SKIP() << cgroup.reason();
    }
    const std::string result = inCgroup(cgroup, [&] {
        Register reg;
        return loadInto(reg, path("fits.txt"));
    });
    EXPECT_EQ(result, "loaded; " + std::to_string(kLines) + " lines, the first \"" +
                          testLine(0, 50) + "\"");
}

} // namespace
