#include "NewFile.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

namespace kartoteka::posix {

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
    return ".kartoteka-" + randomLetters(10);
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
            if (fd_.valid()) {
                temporary_ = name;
            } else if (errno != EEXIST) {
                return Status::lastError();
            }
        }
        if (!fd_.valid()) {
            return Status::fromErrno(EEXIST);
        }
    }
    if (::fstat(fd_.get(), &st_) != 0) {
        return Status::lastError();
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
    if (unnamed()) {
        held_.reset(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
        if (!held_.valid()) {
            return Status::lastError();
        }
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
