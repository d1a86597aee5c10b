#pragma once

// A descriptor and what is done with one: owning it, writing all of a
// buffer, reading a whole file, syncing a folder, locking.

#include "Status.h"
#include "TextBuffer.h"

#include <cstddef>
#include <memory>
#include <string>
#include <utility>

#include <sys/stat.h>
#include <sys/types.h>

namespace kartoteka::posix {

// Closes a descriptor on every way out of a scope.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    Fd(Fd &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd &operator=(Fd &&other) noexcept {
        reset(std::exchange(other.fd_, -1));
        return *this;
    }
    ~Fd() { reset(); }
    [[nodiscard]] int get() const { return fd_; }
    [[nodiscard]] bool valid() const { return fd_ >= 0; }
    void reset(int fd = -1);
    // Closes now and reports whether the close succeeded.
    [[nodiscard]] bool close();

private:
    int fd_;
};

// Whether two fstat results are of the same file: its inode on its device.
[[nodiscard]] inline bool sameFile(const struct stat &a, const struct stat &b) {
    return a.st_ino == b.st_ino && a.st_dev == b.st_dev;
}

// "/proc/self/fd/N": the very file a descriptor refers to, whatever its name
// holds by now.
[[nodiscard]] std::string procPath(int fd);

// Writes all of [data, data + size) at the file's offset or reports failure
// with errno set. After a short write the rest is tried once more, so that
// the system says why (a full disk, a quota, a file size limit) instead of
// the save guessing; a write that writes nothing and says nothing is EIO.
[[nodiscard]] bool writeAll(int fd, const char *data, std::size_t size);

// Makes a new name durable. Some file systems refuse fsync on a folder
// (EINVAL): the entry is made all the same, so that is no failure. Any other
// is reported, EBADF for a folder opened with O_PATH (one that may be
// searched but not read) included, since its entries are not made durable;
// a save whose new content is in place by then does not fail for it, but a
// backup that must be durable before the old file changes does.
Status syncFolder(int folder);

// Another load or save of ours holding the file, or any other program that
// locks it (as flock(1) does), is refused at once as InUse (`how` is
// LOCK_SH or LOCK_EX). A file system without locks (NFS without its lock
// service answers ENOLCK, some others EOPNOTSUPP or EINVAL) is no reason to
// refuse the file altogether.
[[nodiscard]] Status lockFile(int fd, int how);

// A whole file's bytes, followed by a NUL: `size` bytes of `capacity`
// (at least size + 1) allocated.
struct WholeFile {
    TextBuffer text;
    std::size_t size = 0;
    std::size_t capacity = 0;
};

// Reads a regular file from its start up to `sizeHint` (its size from fstat
// when it was opened), or less where it has shrunk: what is appended while it
// is read is not taken. A file that reports 0 bytes (those under /proc) yet
// has content is read to its end. Refuses with ENOMEM, before asking for it,
// a buffer this process may not have (see MemoryRoom.h), rather than letting
// the system's overcommit hand out memory that is not there, and when an
// allocation fails; EFBIG for a size no buffer can have.
[[nodiscard]] Status readWholeFile(int fd, off_t sizeHint, WholeFile &out);

} // namespace kartoteka::posix
