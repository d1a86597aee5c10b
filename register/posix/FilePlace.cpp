#include "FilePlace.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace kartoteka::posix {
namespace {

// The system follows at most 40 symbolic links in a row (MAXSYMLINKS).
constexpr int kMaxLinks = 40;

// Splits a name into its folder and the entry in that folder.
void splitName(const std::string &path, std::string &folder, std::string &entry) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        folder = ".";
        entry = path;
    } else {
        folder = path.substr(0, slash + 1);
        entry = path.substr(slash + 1);
    }
    if (entry.empty()) {
        entry = "."; // "name/" names the folder itself
    }
}

// The folder is opened for reading so that it can be synced; a folder that
// may be searched but not read is still usable through O_PATH.
Status openFolder(int at, const std::string &path, Fd &out) {
    int fd = ::openat(at, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && errno == EACCES) {
        fd = ::openat(at, path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    if (fd < 0) {
        return Status::lastError();
    }
    out.reset(fd);
    return {};
}

Status whyNotRegular(mode_t mode) {
    if (S_ISREG(mode)) {
        return {};
    }
    return S_ISDIR(mode) ? Status::fromErrno(EISDIR) : Status::notRegular();
}

// fs.protected_symlinks as the running system has it. Where it cannot be
// read, it is taken to be on: refusing a link the system would follow is the
// safe mistake.
bool linksProtected() {
    std::FILE *f = std::fopen("/proc/sys/fs/protected_symlinks", "re");
    if (f == nullptr) {
        return true;
    }
    int value = 1;
    if (std::fscanf(f, "%d", &value) != 1) {
        value = 1;
    }
    std::fclose(f);
    return value != 0;
}

// The rule of fs.protected_symlinks, as the kernel's documentation gives it
// (Documentation/admin-guide/sysctl/fs.rst): with the setting on, a symbolic
// link is followed only when it is outside a sticky world-writable folder,
// or when its owner is the follower, or when its owner is the folder's
// owner. No capability lifts it, so it binds root as well. Needed only where
// the system cannot decide itself: a link whose target does not exist yet,
// which open(O_PATH) cannot follow.
Status mayFollow(int folder, const struct stat &link) {
    struct stat dir {};
    if (::fstat(folder, &dir) != 0) {
        return Status::lastError();
    }
    const bool stickyWorldWritable = (dir.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH);
    if (!stickyWorldWritable || link.st_uid == ::geteuid() || link.st_uid == dir.st_uid ||
        !linksProtected()) {
        return {};
    }
    return Status::fromErrno(EACCES);
}

} // namespace

Status FilePlace::find(const std::string &name, Purpose purpose) {
    purpose_ = purpose;
    name_ = name;
    object_.reset(::open(name.c_str(), O_PATH | O_CLOEXEC));
    if (!object_.valid()) {
        if (errno == ENOENT && purpose == Purpose::Save) {
            return locate(name);
        }
        return Status::lastError();
    }
    if (::fstat(object_.get(), &st_) != 0) {
        return Status::lastError();
    }
    if (const Status regular = whyNotRegular(st_.st_mode); !regular.ok()) {
        return regular;
    }
    return purpose == Purpose::Save ? locate(name) : Status();
}

// Follows the name from its folder, one link at a time, to the entry that a
// save has to write; a dangling link gives the entry it points to, which the
// save then creates. For a file the system opened, the entry found must be
// that very file (ESTALE otherwise: the name changed meanwhile). Where the
// system found nothing, each link followed is checked against the rule the
// system applies (mayFollow), since the name may have changed since.
Status FilePlace::locate(const std::string &name) {
    const bool found = object_.valid();
    std::string folder;
    std::string entry;
    splitName(name, folder, entry);
    if (const Status opened = openFolder(AT_FDCWD, folder, folder_); !opened.ok()) {
        return opened;
    }
    for (int links = 0;; ++links) {
        Fd object(::openat(folder_.get(), entry.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!object.valid()) {
            if (errno != ENOENT) {
                return Status::lastError();
            }
            entry_ = entry;
            return found ? Status::fromErrno(ESTALE) : Status();
        }
        struct stat st {};
        if (::fstat(object.get(), &st) != 0) {
            return Status::lastError();
        }
        if (!S_ISLNK(st.st_mode)) {
            entry_ = entry;
            if (found) {
                return sameFile(st, st_) ? Status() : Status::fromErrno(ESTALE);
            }
            st_ = st;
            object_ = std::move(object);
            return whyNotRegular(st_.st_mode);
        }
        if (links == kMaxLinks) {
            return Status::fromErrno(ELOOP);
        }
        if (!found) {
            if (const Status may = mayFollow(folder_.get(), st); !may.ok()) {
                return may;
            }
        }
        std::string target(PATH_MAX, '\0');
        const ssize_t n = ::readlinkat(object.get(), "", target.data(), target.size());
        if (n < 0) {
            return Status::lastError();
        }
        if (static_cast<std::size_t>(n) >= target.size()) {
            return Status::fromErrno(ENAMETOOLONG);
        }
        if (n == 0) {
            return Status::fromErrno(ENOENT);
        }
        target.resize(static_cast<std::size_t>(n));
        splitName(target, folder, entry);
        Fd next;
        const int at = target[0] == '/' ? AT_FDCWD : folder_.get();
        if (const Status opened = openFolder(at, folder, next); !opened.ok()) {
            return opened;
        }
        folder_ = std::move(next);
    }
}

Status FilePlace::open(int flags, Fd &out, struct stat &opened) const {
    flags |= O_CLOEXEC | O_NOCTTY;
    Fd fd;
    if (purpose_ == Purpose::Save) {
        // O_NONBLOCK: should the entry have become a FIFO meanwhile, the
        // open does not wait for a reader. It changes nothing for a file.
        fd.reset(::openat(folder_.get(), entry_.c_str(), flags | O_CREAT | O_NOFOLLOW | O_NONBLOCK,
                          0));
        if (!fd.valid()) {
            // A link put under the entry meanwhile.
            return errno == ELOOP ? Status::fromErrno(ESTALE) : Status::lastError();
        }
    } else {
        fd.reset(::open(procPath(object_.get()).c_str(), flags));
        if (!fd.valid() && errno == ENOENT) {
            // No /proc: the name once more, which must still hold that file.
            fd.reset(::open(name_.c_str(), flags | O_NONBLOCK));
        }
        if (!fd.valid()) {
            return Status::lastError();
        }
    }
    if (::fstat(fd.get(), &opened) != 0) {
        return Status::lastError();
    }
    if (!sameFile(opened, st_)) {
        // The name holds another file by now. If the entry was gone, the
        // open above created it, empty and of mode 0: that one goes again,
        // while it is still the file this open made.
        struct stat now {};
        if (purpose_ == Purpose::Save && opened.st_size == 0 && (opened.st_mode & 07777) == 0 &&
            opened.st_uid == ::geteuid() &&
            ::fstatat(folder_.get(), entry_.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
            sameFile(now, opened)) {
            (void)::unlinkat(folder_.get(), entry_.c_str(), 0);
        }
        return Status::fromErrno(ESTALE);
    }
    out = std::move(fd);
    return {};
}

} // namespace kartoteka::posix
