// A FUSE file system over a folder that behaves as the desktop's network
// mounts do, for the save's tables on such a medium:
//   - an existing file opens for writing only with O_TRUNC (as the desktop's
//     bridge to sftp and smb does: it can only write a file anew); reading,
//     and creating a new file, work;
//   - no hard links, no O_TMPFILE, no fallocate, no extended attributes;
//     no modes: every file is 0644 and every folder 0755 whatever its
//     creator asked, chmod and chown are refused (EOPNOTSUPP), and a file
//     belongs to whoever created it;
//   - rename works with and without RENAME_NOREPLACE; with --no-rename-flags
//     any flag is refused with EINVAL, as some network clients do.
// Locks are the kernel's own (no lock operations), as on such mounts.
//
//   register_share_fs [--writable-files] [--no-rename-flags] FOLDER MOUNTPOINT [FUSE options]
//
// --writable-files lets an existing file open for writing without O_TRUNC
// (as a network client that writes in place does).
#define FUSE_USE_VERSION 31

#include <fuse.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace share {

int base = -1;
bool truncOnly = true;
bool renameFlags = true;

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
    const int r = fi != nullptr ? ::fstat(static_cast<int>(fi->fh), st)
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
    if (flags != 0 && !renameFlags) {
        return -EINVAL;
    }
    return ::renameat2(base, rel(from), base, rel(to), flags) == 0 ? 0 : fail();
}

int chmod(const char *, mode_t, fuse_file_info *) {
    return -EOPNOTSUPP;
}

int chown(const char *, uid_t, gid_t, fuse_file_info *) {
    return -EOPNOTSUPP;
}

int truncate(const char *path, off_t size, fuse_file_info *fi) {
    if (fi != nullptr) {
        return ::ftruncate(static_cast<int>(fi->fh), size) == 0 ? 0 : fail();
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
    const int r = fi != nullptr ? ::futimens(static_cast<int>(fi->fh), tv)
                                : ::utimensat(base, rel(path), tv, AT_SYMLINK_NOFOLLOW);
    return r == 0 ? 0 : fail();
}

int openFile(const char *path, int flags, mode_t mode, fuse_file_info *fi) {
    const int fd = ::openat(base, rel(path), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        return fail();
    }
    fi->fh = static_cast<uint64_t>(fd);
    return 0;
}

int open(const char *path, fuse_file_info *fi) {
    if (truncOnly && (fi->flags & O_ACCMODE) != O_RDONLY && (fi->flags & O_TRUNC) == 0) {
        return -EOPNOTSUPP;
    }
    return openFile(path, fi->flags & ~O_CREAT, 0, fi);
}

int create(const char *path, mode_t, fuse_file_info *fi) {
    const int r = openFile(path, fi->flags | O_CREAT, 0644, fi);
    if (r == 0 && own(path) != 0) {
        ::close(static_cast<int>(fi->fh));
        return -EIO;
    }
    return r;
}

int read(const char *, char *buf, size_t size, off_t offset, fuse_file_info *fi) {
    const ssize_t n = ::pread(static_cast<int>(fi->fh), buf, size, offset);
    return n >= 0 ? static_cast<int>(n) : fail();
}

int write(const char *, const char *buf, size_t size, off_t offset, fuse_file_info *fi) {
    const ssize_t n = ::pwrite(static_cast<int>(fi->fh), buf, size, offset);
    return n >= 0 ? static_cast<int>(n) : fail();
}

int statfs(const char *, struct statvfs *st) {
    return ::fstatvfs(base, st) == 0 ? 0 : fail();
}

int release(const char *, fuse_file_info *fi) {
    ::close(static_cast<int>(fi->fh));
    return 0;
}

int fsync(const char *, int dataOnly, fuse_file_info *fi) {
    const int fd = static_cast<int>(fi->fh);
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
    for (; i < argc && argv[i][0] == '-' && argv[i][1] == '-'; ++i) {
        if (std::strcmp(argv[i], "--no-rename-flags") == 0) {
            share::renameFlags = false;
        } else if (std::strcmp(argv[i], "--writable-files") == 0) {
            share::truncOnly = false;
        } else {
            std::fprintf(stderr, "unknown option %s\n", argv[i]);
            return 2;
        }
    }
    if (argc - i < 2) {
        std::fprintf(stderr,
                     "usage: %s [--writable-files] [--no-rename-flags] FOLDER MOUNTPOINT "
                     "[FUSE options]\n",
                     argv[0]);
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
