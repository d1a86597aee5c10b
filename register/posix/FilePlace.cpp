#include "FilePlace.h"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace kartoteka::posix {
namespace {

// Splits a name into its folder and the entry in that folder; "name/" has
// an empty entry.
void splitName(const std::string &path, std::string &folder, std::string &entry) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        folder = ".";
        entry = path;
    } else {
        folder = path.substr(0, slash + 1);
        entry = path.substr(slash + 1);
    }
}

// The folder is opened for reading so that it can be synced; a folder that
// may be searched but not read is still usable through O_PATH.
Status openFolder(const std::string &path, Fd &out) {
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && errno == EACCES) {
        fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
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

// Whether `fd` lies on one of the file systems whose files the kernel makes
// from its own state as they are read, and where a write is a command to
// the kernel, never content kept: proc(5), sysfs(5), and the others of that
// kind the kernel mounts (debugfs, tracefs, securityfs, the security
// modules', cgroup, bpf, pstore, efivarfs, binfmt_misc). The numbers are
// the kernel's own names for them, as fstatfs(2) gives them
// (linux/magic.h). A register saved there would be lost, or taken by the
// kernel as a setting.
bool onSystemFileSystem(int fd) {
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0) {
        return false;
    }
    switch (static_cast<unsigned long>(fs.f_type) & 0xFFFFFFFFu) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case SELINUX_MAGIC:
    case SMACK_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case BPF_FS_MAGIC:
    case PSTOREFS_MAGIC:
    case EFIVARFS_MAGIC:
    case BINFMTFS_MAGIC:
        return true;
    default:
        return false;
    }
}

// Opens `name` (relative to `at`) with O_PATH, which opens nothing, and
// fstats it.
Status lookAt(int at, const std::string &name, int flags, Fd &out, struct stat &st) {
    out.reset(::openat(at, name.c_str(), O_PATH | O_CLOEXEC | flags));
    if (!out.valid()) {
        return Status::lastError();
    }
    if (::fstat(out.get(), &st) != 0) {
        out.reset();
        return Status::lastError();
    }
    return {};
}

} // namespace

Status FilePlace::find(const std::string &name, Purpose purpose) {
    purpose_ = purpose;
    name_ = name;
    if (purpose == Purpose::Save) {
        return findForSave(name);
    }
    if (const Status found = lookAt(AT_FDCWD, name, 0, object_, st_); !found.ok()) {
        return found;
    }
    return whyNotRegular(st_.st_mode);
}

Status FilePlace::findForSave(const std::string &name) {
    std::string folder;
    splitName(name, folder, entry_);
    if (entry_.empty() || entry_ == "." || entry_ == "..") {
        // The name can only be a folder's: the system says what it holds.
        const Status found = lookAt(AT_FDCWD, name, 0, object_, st_);
        return found.ok() ? whyNotRegular(st_.st_mode) : found;
    }
    // The system resolves the folder, following whatever links lead to it.
    if (const Status opened = openFolder(folder, folder_); !opened.ok()) {
        return opened;
    }
    if (onSystemFileSystem(folder_.get())) {
        return Status::systemFile(); // no new file can be kept there either
    }
    Fd object;
    struct stat st {};
    if (const Status found = lookAt(folder_.get(), entry_, O_NOFOLLOW, object, st); !found.ok()) {
        // Nothing there: a new file is to take the entry.
        return found.is(ENOENT) ? Status() : found;
    }
    if (!S_ISLNK(st.st_mode)) {
        object_ = std::move(object);
        st_ = st;
        return whySaveRefused();
    }
    // A link: the system follows it, or refuses to by its rules. A link
    // that leads nowhere yet is no failure here: open() creates its target,
    // as the system's open of the name would, or is refused.
    linked_ = true;
    if (const Status found = lookAt(folder_.get(), entry_, 0, object_, st_); !found.ok()) {
        return found.is(ENOENT) ? Status() : found;
    }
    return whySaveRefused();
}

Status FilePlace::whySaveRefused() const {
    if (const Status regular = whyNotRegular(st_.st_mode); !regular.ok()) {
        return regular;
    }
    return onSystemFileSystem(object_.get()) ? Status::systemFile() : Status();
}

Status FilePlace::openEntry(Fd &out) const {
    // The system's own open of the entry, as the user's open(name, O_RDWR |
    // O_CREAT) would make it: it follows a link or refuses to
    // (fs.protected_symlinks), refuses another's file in a sticky folder
    // (fs.protected_regular, which only an open with O_CREAT is asked) and
    // creates a missing target. But it opens for reading only: the entry
    // may hold something else by now (a link swapped to /dev/null), and
    // nothing but a regular file is ever opened for writing, once fstat has
    // shown it (see open()). O_NONBLOCK and O_NOCTTY: a FIFO or terminal
    // put there meanwhile neither makes the open wait for a writer nor
    // becomes the process's terminal. An entry that was a file is opened
    // without following a link; a missing file gets mode 0 (see open()), a
    // link's missing target the usual permissions.
    const int look = O_CLOEXEC | (linked_ ? 0 : O_NOFOLLOW);
    out.reset(::openat(folder_.get(), entry_.c_str(),
                       O_RDONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | look, linked_ ? 0666 : 0));
    if (out.valid()) {
        return {};
    }
    const int err = errno;
    if (err == EACCES) {
        // A file this user may write but not read: the system's verdict on
        // the links is asked by an O_PATH open, which opens nothing. A file
        // the user may read was refused by the protections, and stays so.
        Fd path(::openat(folder_.get(), entry_.c_str(), O_PATH | look));
        if (path.valid() &&
            ::faccessat(AT_FDCWD, procPath(path.get()).c_str(), R_OK, AT_EACCESS) != 0 &&
            errno == EACCES) {
            out = std::move(path);
            return {};
        }
    }
    // A link put under the entry meanwhile: ELOOP, or in a sticky folder
    // EACCES, since the system refuses to create over a link there before
    // it sees that it may not follow it. The name is looked up again, and
    // the link then left to the system.
    struct stat now {};
    if (!linked_ && (err == ELOOP || err == EACCES) &&
        ::fstatat(folder_.get(), entry_.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(now.st_mode)) {
        return Status::fromErrno(ESTALE);
    }
    return Status::fromErrno(err);
}

Status FilePlace::open(int flags, Fd &out, struct stat &opened) {
    Fd fd;
    if (purpose_ == Purpose::Save) {
        if (const Status entered = openEntry(fd); !entered.ok()) {
            return entered;
        }
    } else {
        flags |= O_CLOEXEC | O_NOCTTY;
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
    if (purpose_ == Purpose::Load) {
        if (!sameFile(opened, st_)) {
            return Status::fromErrno(ESTALE);
        }
    } else if (!linked_ && !sameFile(opened, st_)) {
        // The entry holds another file than it did. If it was gone, the
        // open above created it, empty and of mode 0: that one goes again,
        // while it is still the file this open made, and the name is looked
        // up once more. Any other file is the one the system's open reaches
        // now, and the save goes on with it.
        struct stat now {};
        if (opened.st_size == 0 && (opened.st_mode & 07777) == 0 && opened.st_uid == ::geteuid() &&
            ::fstatat(folder_.get(), entry_.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
            sameFile(now, opened)) {
            // Should it not go, an empty file without permissions is left,
            // which nobody but root can open; the look-up again then finds it.
            (void)::unlinkat(folder_.get(), entry_.c_str(), 0);
            return Status::fromErrno(ESTALE);
        }
    }
    if (const Status regular = whyNotRegular(opened.st_mode); !regular.ok()) {
        return regular;
    }
    if (purpose_ == Purpose::Save && onSystemFileSystem(fd.get())) {
        return Status::systemFile(); // a link put there meanwhile led into /proc
    }
    if (purpose_ == Purpose::Save && (flags & O_ACCMODE) != O_RDONLY) {
        // Opened for writing now, and only now that it is known to be a
        // regular file: through its own descriptor, which cannot lead
        // anywhere else, with the permissions of the file itself.
        Fd writable(::open(procPath(fd.get()).c_str(), (flags & O_ACCMODE) | O_CLOEXEC | O_NOCTTY));
        if (!writable.valid() && errno == ENOENT) {
            // No /proc: the entry once more, which must still hold that file;
            // only here could a swap in the instant between open a device.
            writable.reset(::openat(folder_.get(), entry_.c_str(),
                                    (flags & O_ACCMODE) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC |
                                        (linked_ ? 0 : O_NOFOLLOW)));
        }
        struct stat reopened {};
        if (!writable.valid() || ::fstat(writable.get(), &reopened) != 0) {
            return Status::lastError();
        }
        if (!sameFile(reopened, opened)) {
            return Status::fromErrno(ESTALE);
        }
        fd = std::move(writable);
        opened = reopened;
    }
    // What the save keeps (owner, mode, attributes) is the opened file's.
    st_ = opened;
    out = std::move(fd);
    return {};
}

} // namespace kartoteka::posix
