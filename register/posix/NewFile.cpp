#include "NewFile.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <sstream>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <unistd.h>

namespace kartoteka::posix {
namespace {

// A temporary's name says which process on which running system made it:
//   .kartoteka-tmp-BOOT-PIDNS-PID-START-RANDOM
// BOOT is the kernel's boot id without its dashes (32 hex digits, new at
// every boot), PIDNS the number of the process ID namespace PID belongs to
// (/proc/self/ns/pid), START the process's start time (clock ticks after
// boot, /proc/PID/stat), which tells it from a later process given the same
// ID, and RANDOM eight letters and digits. Only a name that says this boot
// and this namespace of a process that is gone can be a leftover of ours: a
// live save elsewhere, through another mount of the same share or on
// another machine, holds a name that says otherwise, and a lock does not
// reach across mounts or machines on FUSE and network file systems.
constexpr char kTemporaryPrefix[] = ".kartoteka-tmp-";
constexpr std::size_t kBootDigits = 32;
constexpr std::size_t kTemporaryLetters = 8;
// How many entries a save looks at for leftovers at most: a shared folder
// may hold any number of other people's files, and the save's cost must not
// grow with them. A leftover beyond the first ones stays, a file nobody uses.
constexpr int kEntriesLooked = 1024;

// Reads a short text file of the kernel's; "" where it cannot.
std::string kernelText(const std::string &path) {
    const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    char text[1024];
    const ssize_t n = fd.valid() ? ::read(fd.get(), text, sizeof text) : -1;
    return n > 0 ? std::string(text, static_cast<std::size_t>(n)) : std::string();
}

bool allDigits(const std::string &text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The start time of the process `pid` as /proc tells it (field 22 of its
// stat, after the command's name in parentheses, which may hold anything);
// "" where it does not.
std::string startTimeOf(pid_t pid) {
    const std::string stat = kernelText("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t name = stat.rfind(')');
    if (name == std::string::npos) {
        return "";
    }
    std::istringstream fields(stat.substr(name + 1));
    std::string field;
    for (int number = 3; number <= 22 && fields >> field; ++number) {
        if (number == 22) {
            return allDigits(field) ? field : "";
        }
    }
    return "";
}

// What this process's temporaries are named after: "BOOT-PIDNS", or "" where
// the system does not tell (no /proc, or one of another process ID
// namespace, whose IDs are not this process's), whose temporaries are then
// never taken for leftovers by anyone.
std::string thisSystem() {
    std::string boot;
    for (const char c : kernelText("/proc/sys/kernel/random/boot_id")) {
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) {
            boot += c;
        }
    }
    char link[64] = {};
    const ssize_t self = ::readlink("/proc/self", link, sizeof link - 1);
    if (self <= 0 ||
        std::string(link, static_cast<std::size_t>(self)) != std::to_string(::getpid())) {
        return "";
    }
    char ns[64] = {};
    const ssize_t n = ::readlink("/proc/self/ns/pid", ns, sizeof ns - 1);
    // "pid:[4026531836]"
    const std::string id = n > 0 ? std::string(ns, static_cast<std::size_t>(n)) : std::string();
    const std::size_t open = id.find('[');
    const std::size_t close = id.find(']');
    if (boot.size() != kBootDigits || open == std::string::npos || close == std::string::npos ||
        close <= open + 1) {
        return "";
    }
    return boot + "-" + id.substr(open + 1, close - open - 1);
}

// Who made a temporary, as its name says.
struct Maker {
    pid_t pid = 0;
    std::string start;
};

// The process a temporary's name names when the name is one this system's
// processes make, in this process's namespace; none (pid 0) for any other
// name (one of the older names without a maker, a user's own file that
// looks alike, a temporary of another machine or namespace).
Maker makerOnThisSystem(const char *name, const std::string &system) {
    const std::size_t prefix = sizeof kTemporaryPrefix - 1;
    if (system.empty() || std::strncmp(name, kTemporaryPrefix, prefix) != 0 ||
        std::strncmp(name + prefix, system.c_str(), system.size()) != 0 ||
        name[prefix + system.size()] != '-') {
        return {};
    }
    // "PID-START-RANDOM"
    std::istringstream rest(name + prefix + system.size() + 1);
    std::string pid;
    std::string start;
    std::string random;
    if (!std::getline(rest, pid, '-') || !std::getline(rest, start, '-') ||
        !std::getline(rest, random) || !allDigits(pid) || pid.size() > 9 || !allDigits(start) ||
        start.size() > 20 || random.size() != kTemporaryLetters ||
        !std::all_of(random.begin(), random.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); })) {
        return {};
    }
    return {static_cast<pid_t>(std::stol(pid)), start};
}

// Whether the process that made a temporary no longer runs, as the system
// tells: no process has its ID (kill(2) with no signal answers ESRCH; EPERM
// says one has, another user's), or the one that has it started at another
// time, a new process given a free ID. Where the system does not say when
// that one started, it may be the maker: not gone.
bool gone(const Maker &maker) {
    if (::kill(maker.pid, 0) != 0) {
        return errno == ESRCH;
    }
    const std::string start = startTimeOf(maker.pid);
    return !start.empty() && start != maker.start;
}

// Removes the temporaries of saves killed midway (where the file system has
// no O_TMPFILE, from the start; elsewhere on their last rename), whose
// content is a partial or complete copy of a register nobody will ever look
// for. Only a temporary that provably is such a leftover goes: its name says
// this system and a process that no longer runs, it is this user's regular
// file, nobody holds its lock (a file system without locks has none to
// hold), and the name still holds the file that was looked at. Anything else
// stays, the older names without a maker included: nothing tells whose they
// are.
void removeStaleTemporaries(int folder) {
    const std::string system = thisSystem();
    if (system.empty()) {
        return;
    }
    const int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *dir = listed >= 0 ? ::fdopendir(listed) : nullptr;
    if (dir == nullptr) {
        if (listed >= 0) {
            ::close(listed);
        }
        return; // a folder that cannot be read keeps them
    }
    int looked = 0;
    while (const dirent *e = looked++ < kEntriesLooked ? ::readdir(dir) : nullptr) {
        const Maker maker = makerOnThisSystem(e->d_name, system);
        if (maker.pid <= 0 || !gone(maker)) {
            continue;
        }
        const Fd fd(::openat(folder, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat held {};
        struct stat named {};
        if (fd.valid() && ::fstat(fd.get(), &held) == 0 && S_ISREG(held.st_mode) &&
            held.st_uid == ::geteuid() &&
            (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK) &&
            ::fstatat(folder, e->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            sameFile(named, held)) {
            // Left where it is if this fails: it is only a leftover.
            (void)::unlinkat(folder, e->d_name, 0);
        }
    }
    ::closedir(dir);
}

} // namespace

std::string randomLetters(std::size_t count) {
    static const char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char random[16] = {};
    count = count < sizeof random ? count : sizeof random;
    if (::getrandom(random, count, GRND_NONBLOCK) != static_cast<ssize_t>(count)) {
        static unsigned counter = 0;
        const unsigned long long mix = static_cast<unsigned long long>(::getpid()) * 1000003u +
                                       static_cast<unsigned long long>(++counter) * 7919u +
                                       static_cast<unsigned long long>(::time(nullptr));
        std::memcpy(random, &mix, sizeof mix);
    }
    std::string letters;
    for (std::size_t i = 0; i < count; ++i) {
        letters += digits[random[i] % (sizeof digits - 1)];
    }
    return letters;
}

std::string temporaryCandidate(int /*attempt*/) {
    // Where /proc does not tell who this process is, the name says no
    // system ("none" is no hex number): nobody can take it for a leftover.
    const std::string system = thisSystem();
    const std::string start = system.empty() ? "" : startTimeOf(::getpid());
    return kTemporaryPrefix +
           (start.empty() ? std::string("none-0") : system + "-" + std::to_string(::getpid())) +
           "-" + (start.empty() ? "0" : start) + "-" + randomLetters(kTemporaryLetters);
}

Status NewFile::create(mode_t mode, const NameCandidate &names) {
    // The leftovers go before this file is made, so that the scan never
    // opens it: on the desktop's bridge to sftp and smb shares, a file
    // opened for reading while a descriptor writes it refuses every later
    // write through that descriptor (EOPNOTSUPP).
    removeStaleTemporaries(folder_);
    fd_.reset(::openat(folder_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode));
    if (!fd_.valid()) {
        // No O_TMPFILE on this file system (some network and FAT ones):
        // old kernels say EISDIR, others EOPNOTSUPP or EINVAL.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            return Status::lastError();
        }
        for (int attempt = 0; attempt < 100 && !fd_.valid(); ++attempt) {
            const std::string name = names(attempt);
            fd_.reset(::openat(folder_, name.c_str(),
                               O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, mode));
            if (!fd_.valid()) {
                if (errno != EEXIST) {
                    return Status::lastError();
                }
                continue;
            }
            // Locked at once, so that no other save takes it for a
            // leftover; one that did in the instant before (the lock is
            // taken, or the name went) has it: another name then.
            struct stat named {};
            struct stat made {};
            if (::flock(fd_.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
                fd_.reset();
            } else if (::fstat(fd_.get(), &made) != 0 ||
                       ::fstatat(folder_, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
                       !sameFile(named, made)) {
                fd_.reset();
            } else {
                temporary_ = name;
            }
        }
        if (!fd_.valid()) {
            return Status::fromErrno(EEXIST);
        }
    }

    if (::fstat(fd_.get(), &st_) != 0) {
        return Status::lastError();
    }
    if (unnamed()) {
        // Locked as well, for the name it may get before its rename.
        (void)::flock(fd_.get(), LOCK_EX | LOCK_NB);
    }
    return {};
}

Status NewFile::link(const std::string &entry) const {
    const int fd = held_.valid() ? held_.get() : fd_.get();
    if (::linkat(AT_FDCWD, procPath(fd).c_str(), folder_, entry.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        return {};
    }
    if (errno != ENOENT) {
        return Status::lastError();
    }
    // Without /proc, a process that may (CAP_DAC_READ_SEARCH) links the
    // descriptor itself.
    return ::linkat(fd, "", folder_, entry.c_str(), AT_EMPTY_PATH) == 0 ? Status()
                                                                        : Status::lastError();
}

Status NewFile::linkTemporary(const NameCandidate &names) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = names(attempt);
        const Status linked = link(name);
        if (linked.ok()) {
            temporary_ = name;
            return {};
        }
        if (!linked.is(EEXIST)) {
            return linked;
        }
    }
    return Status::fromErrno(EEXIST);
}

Status NewFile::close() {
    // The second descriptor also keeps the lock (see create()) until the
    // save is done with the file.
    held_.reset(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
    if (!held_.valid()) {
        return Status::lastError();
    }
    return fd_.close() ? Status() : Status::writeFailed();
}

Status NewFile::dropTemporaryName(bool *removed) {
    if (removed != nullptr) {
        *removed = false;
    }
    if (temporary_.empty()) {
        return {};
    }
    const std::string name = std::move(temporary_);
    temporary_.clear();
    struct stat st {};
    if (::fstatat(folder_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !sameFile(st, st_)) {
        return {};
    }
    if (::unlinkat(folder_, name.c_str(), 0) != 0) {
        return Status::lastError();
    }
    if (removed != nullptr) {
        *removed = true;
    }
    return {};
}

} // namespace kartoteka::posix
