#include "NewFile.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <unistd.h>

namespace kartoteka::posix {
namespace {

// A temporary's name says which process on which running system made it:
//   .kartoteka-tmp-BOOT-PIDNS-PID-RANDOM
// BOOT is the kernel's boot id without its dashes (32 hex digits, new at
// every boot), PIDNS the number of the process ID namespace PID belongs to
// (/proc/self/ns/pid), and RANDOM eight letters and digits. Only a name that
// says this boot and this namespace of a process that is gone can be a
// leftover of ours: a live save elsewhere, through another mount of the same
// share or on another machine, holds a name that says otherwise, and a lock
// does not reach across mounts or machines on FUSE and network file systems.
constexpr char kTemporaryPrefix[] = ".kartoteka-tmp-";
constexpr std::size_t kBootDigits = 32;
constexpr std::size_t kTemporaryLetters = 8;
// How many entries a save looks at for leftovers at most: a shared folder
// may hold any number of other people's files, and the save's cost must not
// grow with them. A leftover beyond the first ones stays, a file nobody uses.
constexpr int kEntriesLooked = 1024;

// Reads a short text file of the kernel's; "" where it cannot.
std::string kernelText(const char *path) {
    const Fd fd(::open(path, O_RDONLY | O_CLOEXEC));
    char text[64];
    const ssize_t n = fd.valid() ? ::read(fd.get(), text, sizeof text) : -1;
    return n > 0 ? std::string(text, static_cast<std::size_t>(n)) : std::string();
}

// What this process's temporaries are named after: "BOOT-PIDNS", or "" where
// the system does not tell (no /proc), whose temporaries are then never
// taken for leftovers by anyone.
std::string thisSystem() {
    std::string boot;
    for (const char c : kernelText("/proc/sys/kernel/random/boot_id")) {
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) {
            boot += c;
        }
    }
    char ns[64] = {};
    const ssize_t n = ::readlink("/proc/self/ns/pid", ns, sizeof ns - 1);
    // "pid:[4026531836]"
    const std::string link = n > 0 ? std::string(ns, static_cast<std::size_t>(n)) : std::string();
    const std::size_t open = link.find('[');
    const std::size_t close = link.find(']');
    if (boot.size() != kBootDigits || open == std::string::npos || close == std::string::npos ||
        close <= open + 1) {
        return "";
    }
    return boot + "-" + link.substr(open + 1, close - open - 1);
}

bool allDigits(const std::string &text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The process ID in a temporary's name when the name is one this system's
// processes make, in this process's namespace; 0 for any other name (one of
// the older names without an owner, a user's own file that looks alike, a
// temporary of another machine or namespace).
pid_t ownerOnThisSystem(const char *name, const std::string &system) {
    const std::size_t prefix = sizeof kTemporaryPrefix - 1;
    if (system.empty() || std::strncmp(name, kTemporaryPrefix, prefix) != 0 ||
        std::strncmp(name + prefix, system.c_str(), system.size()) != 0 ||
        name[prefix + system.size()] != '-') {
        return 0;
    }
    const std::string rest = name + prefix + system.size() + 1; // "PID-RANDOM"
    const std::size_t dash = rest.find('-');
    if (dash == std::string::npos || dash > 9 || rest.size() != dash + 1 + kTemporaryLetters ||
        !allDigits(rest.substr(0, dash)) ||
        !std::all_of(rest.begin() + static_cast<std::ptrdiff_t>(dash) + 1, rest.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); })) {
        return 0;
    }
    return static_cast<pid_t>(std::stol(rest.substr(0, dash)));
}

// Removes the temporaries of saves killed midway (where the file system has
// no O_TMPFILE, from the start; elsewhere on their last rename), whose
// content is a partial or complete copy of a register nobody will ever look
// for. Only a temporary that provably is such a leftover goes: its name says
// this system and a process that no longer runs (the system says so: kill(2)
// answers ESRCH), it is this user's regular file, nobody holds its lock (a
// file system without locks has none to hold), and the name still holds the
// file that was looked at. Anything else stays,
// the older names without an owner included: nothing tells whose they are.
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
        const pid_t owner = ownerOnThisSystem(e->d_name, system);
        // kill(2) with no signal only asks whether the process exists;
        // EPERM says it does, as another user's.
        if (owner <= 0 || owner == ::getpid() || ::kill(owner, 0) == 0 || errno != ESRCH) {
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
    // Without a boot id the name says no system ("none" is no hex number):
    // nobody can take it for a leftover.
    const std::string system = thisSystem();
    return kTemporaryPrefix + (system.empty() ? std::string("none-0") : system) + "-" +
           std::to_string(::getpid()) + "-" + randomLetters(kTemporaryLetters);
}

Status NewFile::create(mode_t mode, const NameCandidate &names) {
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
    removeStaleTemporaries(folder_);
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
