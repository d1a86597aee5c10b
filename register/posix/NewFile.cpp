#include "NewFile.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

namespace kartoteka::posix {
namespace {

// A fresh name in the folder for the new file until it replaces the old one.
// Its length does not depend on the chosen name's.
std::string freshTemporaryName() {
    static const char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char random[10] = {};
    if (::getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
        static unsigned counter = 0;
        const unsigned long long mix = static_cast<unsigned long long>(::getpid()) * 1000003u +
                                       static_cast<unsigned long long>(++counter) * 7919u +
                                       static_cast<unsigned long long>(::time(nullptr));
        std::memcpy(random, &mix, sizeof mix);
    }
    std::string name = ".kartoteka-";
    for (const unsigned char r : random) {
        name += digits[r % (sizeof digits - 1)];
    }
    return name;
}

} // namespace

Status NewFile::create(mode_t mode) {
    fd_.reset(::openat(folder_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode));
    if (!fd_.valid()) {
        // No O_TMPFILE on this file system (some network and FAT ones):
        // old kernels say EISDIR, others EOPNOTSUPP or EINVAL.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            return Status::lastError();
        }
        for (int attempt = 0; attempt < 100 && !fd_.valid(); ++attempt) {
            const std::string name = freshTemporaryName();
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
    if (::linkat(AT_FDCWD, procPath(held_.get()).c_str(), folder_, entry.c_str(),
                 AT_SYMLINK_FOLLOW) == 0) {
        return {};
    }
    if (errno != ENOENT) {
        return Status::lastError();
    }
    // Without /proc, a process that may (CAP_DAC_READ_SEARCH) links the
    // descriptor itself.
    return ::linkat(held_.get(), "", folder_, entry.c_str(), AT_EMPTY_PATH) == 0 ? Status()
                                                                               : Status::lastError();
}

Status NewFile::linkTemporary() {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = freshTemporaryName();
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

bool NewFile::close() {
    if (unnamed()) {
        held_.reset(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
        if (!held_.valid()) {
            return false;
        }
    }
    return fd_.close();
}

void NewFile::dropTemporaryName() {
    if (temporary_.empty()) {
        return;
    }
    // Only while the name is still this file: nothing another program put
    // there meanwhile is ever removed.
    struct stat st {};
    if (::fstatat(folder_, temporary_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        st.st_ino == st_.st_ino && st.st_dev == st_.st_dev) {
        (void)::unlinkat(folder_, temporary_.c_str(), 0);
    }
    temporary_.clear();
}

} // namespace kartoteka::posix
