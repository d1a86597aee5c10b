// A FUSE file system over a folder that behaves as the desktop's bridge to
// sftp and smb shares (gvfsd-fuse of gvfs 1.50, under $XDG_RUNTIME_DIR/gvfs/)
// was measured to, call by call, on an sftp location of an sshd and a Samba
// guest share, both on 127.0.0.1 (docs/register-file.md lists what was
// measured). The save's tables run on those real mounts
// (on-network-mounts.sh); this stands in only for what they cannot show.
// What it copies, each the same on both mounts unless said:
//   - an existing file opens for writing only with O_TRUNC (or O_APPEND):
//     open(2) with O_WRONLY or O_RDWR alone answers EOPNOTSUPP (the bridge
//     can only write a file anew or at its end); reading, and creating a new
//     file, work;
//   - a file opened for reading while a descriptor writes it refuses every
//     later write(2) and ftruncate(2) through that descriptor with
//     EOPNOTSUPP, also once the reader has closed it; so does a read
//     through an O_RDWR descriptor after a write through it (the bridge
//     keeps one stream per name, and cannot turn a read back into a write);
//     ftruncate(2) otherwise works, and truncate(2) by name;
//   - a new name with a character Windows keeps out of names (\ : * ? " < >
//     |) is refused with EINVAL, as on the smb mount (the sftp one takes it);
//   - chown(2) answers ENOSYS; chmod(2) EOPNOTSUPP, as on the smb mount (the
//     sftp one takes a mode): every file is 0644 and every folder 0755
//     whatever its creator asked, and a file belongs to whoever made it;
//   - no hard links (link(2): EPERM), no O_TMPFILE, no fallocate(2), no
//     extended attributes (EOPNOTSUPP), no FICLONE; copy_file_range(2)
//     within the mount works, to or from another file system EXDEV;
//   - rename(2) works, RENAME_NOREPLACE too (EEXIST when the name is taken),
//     RENAME_EXCHANGE answers EINVAL;
//   - fsync(2) of a file and a folder works; locks are the kernel's own (no
//     lock operations): they do not cross mounts.
//
//   register_share_fs FOLDER MOUNTPOINT [FUSE options]
#define FUSE_USE_VERSION 31

#include <fuse.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace share {

int base = -1;

// An open file: its descriptor in the folder, how it was opened, and
// whether a reader of its name has since made its writes fail.
struct Handle {
    int fd;
    int flags;
    bool written = false;
    bool readSeen = false;
};

// The handles that write each name, as the bridge keeps one stream per name.
std::mutex lock;
std::map<std::string, std::set<Handle *>> writers;

Handle *handle(const fuse_file_info *fi) {
    return reinterpret_cast<Handle *>(fi->fh);
}

bool writes(int flags) {
    return (flags & O_ACCMODE) != O_RDONLY;
}

// Whether the last part of `path` holds a character the smb mount refuses.
bool refusedName(const char *path) {
    const char *last = std::strrchr(path, '/');
    return std::strpbrk(last != nullptr ? last + 1 : path, "\\:*?\"<>|") != nullptr;
}

// FUSE names everything from the mount's root: "/" is the folder itself.
const char *rel(const char *path) {
    return path[1] == '\0' ? "." : path + 1;
}

int fail() {
    return -errno;
}

// New entries belong to whoever made them, as on a share where every file
// is the logged-in user's.
int own(const char *path) {
    const fuse_context *c = fuse_get_context();
    return ::fchownat(base, rel(path), c->uid, c->gid, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : fail();
}

void *init(fuse_conn_info *conn, fuse_config *cfg) {
    // O_TRUNC reaches open() itself, as the bridge needs to see it.
    conn->want |= FUSE_CAP_ATOMIC_O_TRUNC;
    cfg->use_ino = 1;
    // Attributes and entries are asked for each time: the tests change the
    // backing folder only through the mount, but a cache would hide a
    // rename done by another process for a moment.
    cfg->entry_timeout = 0;
    cfg->attr_timeout = 0;
    cfg->negative_timeout = 0;
    return nullptr;
}

int getattr(const char *path, struct stat *st, fuse_file_info *fi) {
    const int r = fi != nullptr ? ::fstat(handle(fi)->fd, st)
                                : ::fstatat(base, rel(path), st, AT_SYMLINK_NOFOLLOW);
    return r == 0 ? 0 : fail();
}

int readlink(const char *path, char *buf, size_t size) {
    const ssize_t n = ::readlinkat(base, rel(path), buf, size - 1);
    if (n < 0) {
        return fail();
    }
    buf[n] = '\0';
    return 0;
}

int mkdir(const char *path, mode_t) {
    if (refusedName(path)) {
        return -EINVAL;
    }
    return ::mkdirat(base, rel(path), 0755) == 0 ? own(path) : fail();
}

int symlink(const char *target, const char *path) {
    return ::symlinkat(target, base, rel(path)) == 0 ? own(path) : fail();
}

int unlink(const char *path) {
    return ::unlinkat(base, rel(path), 0) == 0 ? 0 : fail();
}

int rmdir(const char *path) {
    return ::unlinkat(base, rel(path), AT_REMOVEDIR) == 0 ? 0 : fail();
}

int rename(const char *from, const char *to, unsigned int flags) {
    if ((flags & RENAME_EXCHANGE) != 0 || refusedName(to)) {
        return -EINVAL;
    }
    if (::renameat2(base, rel(from), base, rel(to), flags) != 0) {
        return fail();
    }
    // The writers go with their file to its new name.
    const std::lock_guard<std::mutex> held(lock);
    const auto moved = writers.find(from);
    if (moved != writers.end()) {
        writers[to].insert(moved->second.begin(), moved->second.end());
        writers.erase(moved);
    }
    return 0;
}

int chmod(const char *, mode_t, fuse_file_info *) {
    return -EOPNOTSUPP;
}

int chown(const char *, uid_t, gid_t, fuse_file_info *) {
    return -ENOSYS;
}

int truncate(const char *path, off_t size, fuse_file_info *fi) {
    if (fi != nullptr) {
        {
            const std::lock_guard<std::mutex> held(lock);
            if (handle(fi)->readSeen) {
                return -EOPNOTSUPP;
            }
        }
        return ::ftruncate(handle(fi)->fd, size) == 0 ? 0 : fail();
    }
    const int fd = ::openat(base, rel(path), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return fail();
    }
    const int r = ::ftruncate(fd, size) == 0 ? 0 : fail();
    ::close(fd);
    return r;
}

int utimens(const char *path, const struct timespec tv[2], fuse_file_info *fi) {
    const int r = fi != nullptr ? ::futimens(handle(fi)->fd, tv)
                                : ::utimensat(base, rel(path), tv, AT_SYMLINK_NOFOLLOW);
    return r == 0 ? 0 : fail();
}

int openFile(const char *path, int flags, mode_t mode, fuse_file_info *fi) {
    const int fd = ::openat(base, rel(path), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        return fail();
    }
    auto *h = new Handle{fd, flags};
    const std::lock_guard<std::mutex> held(lock);
    if (writes(flags)) {
        writers[path].insert(h);
    } else {
        for (Handle *w : writers[path]) {
            w->readSeen = true;
        }
    }
    fi->fh = reinterpret_cast<uint64_t>(h);
    return 0;
}

int open(const char *path, fuse_file_info *fi) {
    if (writes(fi->flags) && (fi->flags & (O_TRUNC | O_APPEND)) == 0) {
        return -EOPNOTSUPP;
    }
    return openFile(path, fi->flags & ~O_CREAT, 0, fi);
}

int create(const char *path, mode_t, fuse_file_info *fi) {
    if (refusedName(path)) {
        return -EINVAL;
    }
    const int r = openFile(path, fi->flags | O_CREAT, 0644, fi);
    if (r == 0 && own(path) != 0) {
        return -EIO; // the kernel releases the handle
    }
    return r;
}

int read(const char *, char *buf, size_t size, off_t offset, fuse_file_info *fi) {
    Handle *h = handle(fi);
    {
        const std::lock_guard<std::mutex> held(lock);
        if (h->written) {
            h->readSeen = true;
        }
    }
    const ssize_t n = ::pread(h->fd, buf, size, offset);
    return n >= 0 ? static_cast<int>(n) : fail();
}

int write(const char *, const char *buf, size_t size, off_t offset, fuse_file_info *fi) {
    Handle *h = handle(fi);
    {
        const std::lock_guard<std::mutex> held(lock);
        if (h->readSeen) {
            return -EOPNOTSUPP;
        }
        h->written = true;
    }
    const ssize_t n = ::pwrite(h->fd, buf, size, offset);
    return n >= 0 ? static_cast<int>(n) : fail();
}

int statfs(const char *, struct statvfs *st) {
    return ::fstatvfs(base, st) == 0 ? 0 : fail();
}

int release(const char *, fuse_file_info *fi) {
    Handle *h = handle(fi);
    {
        const std::lock_guard<std::mutex> held(lock);
        for (auto &[name, set] : writers) {
            set.erase(h);
        }
    }
    ::close(h->fd);
    delete h;
    return 0;
}

int fsync(const char *, int dataOnly, fuse_file_info *fi) {
    const int fd = handle(fi)->fd;
    return (dataOnly != 0 ? ::fdatasync(fd) : ::fsync(fd)) == 0 ? 0 : fail();
}

int opendir(const char *path, fuse_file_info *fi) {
    const int fd = ::openat(base, rel(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return fail();
    }
    fi->fh = static_cast<uint64_t>(fd);
    return 0;
}

int readdir(const char *, void *buf, fuse_fill_dir_t filler, off_t, fuse_file_info *fi,
            fuse_readdir_flags) {
    const int fd = ::dup(static_cast<int>(fi->fh));
    DIR *dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (dir == nullptr) {
        if (fd >= 0) {
            ::close(fd);
        }
        return fail();
    }
    ::rewinddir(dir);
    while (const dirent *e = ::readdir(dir)) {
        if (filler(buf, e->d_name, nullptr, 0, static_cast<fuse_fill_dir_flags>(0)) != 0) {
            break;
        }
    }
    ::closedir(dir);
    return 0;
}

int releasedir(const char *, fuse_file_info *fi) {
    ::close(static_cast<int>(fi->fh));
    return 0;
}

int fsyncdir(const char *, int, fuse_file_info *fi) {
    return ::fsync(static_cast<int>(fi->fh)) == 0 ? 0 : fail();
}

} // namespace share

int main(int argc, char *argv[]) {
    std::vector<char *> args{argv[0]};
    int i = 1;
    if (argc - i < 2) {
        std::fprintf(stderr, "usage: %s FOLDER MOUNTPOINT [FUSE options]\n", argv[0]);
        return 2;
    }
    share::base = ::open(argv[i], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (share::base < 0) {
        std::perror(argv[i]);
        return 1;
    }
    // The modes are this program's, not reduced by its umask.
    ::umask(0);
    for (++i; i < argc; ++i) {
        args.push_back(argv[i]);
    }
    fuse_operations ops{};
    ops.init = share::init;
    ops.getattr = share::getattr;
    ops.readlink = share::readlink;
    ops.mkdir = share::mkdir;
    ops.symlink = share::symlink;
    ops.unlink = share::unlink;
    ops.rmdir = share::rmdir;
    ops.rename = share::rename;
    ops.chmod = share::chmod;
    ops.chown = share::chown;
    ops.truncate = share::truncate;
    ops.utimens = share::utimens;
    ops.open = share::open;
    ops.create = share::create;
    ops.read = share::read;
    ops.write = share::write;
    ops.statfs = share::statfs;
    ops.release = share::release;
    ops.fsync = share::fsync;
    ops.opendir = share::opendir;
    ops.readdir = share::readdir;
    ops.releasedir = share::releasedir;
    ops.fsyncdir = share::fsyncdir;
    return fuse_main(static_cast<int>(args.size()), args.data(), &ops, nullptr);
}
