#include "NewFile.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <unistd.h>

namespace kartoteka::posix {
namespace {

constexpr char kTemporaryPrefix[] = ".kartoteka-";
constexpr std::size_t kTemporaryLetters = 10;

bool isTemporaryName(const char *name) {
    const std::size_t prefix = sizeof kTemporaryPrefix - 1;
    if (std::strncmp(name, kTemporaryPrefix, prefix) != 0 ||
        std::strlen(name) != prefix + kTemporaryLetters) {
        return false;
    }
    for (const char *c = name + prefix; *c != '\0'; ++c) {
        if ((*c < 'a' || *c > 'z') && (*c < '0' || *c > '9')) {
            return false;
        }
    }
    return true;
}

// A temporary is held under an exclusive lock from its creation until the
// save is done with it, so one that can be locked is no live save's: it was
// left by a save killed midway (where the file system has no O_TMPFILE, from
// the start; elsewhere on its last rename), and its content is a partial or
// complete copy of a register nobody will ever look for. Only this user's are
// removed, and only while the name still holds the file that was locked. A
// file system without locks leaves every temporary where it is.
void removeStaleTemporaries(int folder) {
    const int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *dir = listed >= 0 ? ::fdopendir(listed) : nullptr;
    if (dir == nullptr) {
        if (listed >= 0) {
            ::close(listed);
        }
        return; // a folder that cannot be read keeps them
    }
    while (const dirent *e = ::readdir(dir)) {
        if (!isTemporaryName(e->d_name)) {
            continue;
        }
        const Fd fd(::openat(folder, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat held {};
        struct stat named {};
        if (fd.valid() && ::fstat(fd.get(), &held) == 0 && S_ISREG(held.st_mode) &&
            held.st_uid == ::geteuid() && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 &&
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
    return kTemporaryPrefix + randomLetters(kTemporaryLetters);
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
