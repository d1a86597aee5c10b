#include "FileCopy.h"

#include "Fd.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <memory>
#include <new>

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kartoteka::posix {
namespace {

// The errors that say a way of copying is not offered here (by this kernel,
// this file system, between these two file systems), rather than that the
// copy failed: the next way is tried then. Any other (no space, a quota,
// EIO) is the copy's failure.
bool notOfferedHere(int err) {
    return err == EOPNOTSUPP || err == ENOTTY || err == EXDEV || err == EINVAL || err == ENOSYS;
}

// The bounded copy's buffer: a few hundred calls per gigabyte.
constexpr std::size_t kChunk = 1u << 20;

// Copies [at, end) of `from` to the same place in `to`; `end` comes back
// earlier where `from` ends before it.
class SegmentCopy {
public:
    SegmentCopy(int from, int to, bool kernelCopies)
        : from_(from), to_(to), kernelCopies_(kernelCopies) {}

    Status copy(off_t at, off_t &end) {
        off_t in = at;
        off_t out = at;
        while (in < end) {
            if (kernelCopies_) {
                const ssize_t n =
                    ::copy_file_range(from_, &in, to_, &out, static_cast<std::size_t>(end - in), 0);
                if (n > 0) {
                    continue;
                }
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                if (n < 0 && !notOfferedHere(errno)) {
                    return Status::lastError();
                }
                // Refused, or nothing copied before the end (what some FUSE
                // and network file systems answer): from here on our buffer
                // carries the bytes, and tells a file that really ended.
                kernelCopies_ = false;
                continue;
            }
            // The kernel's copy is not there before Linux 4.5 (or behind a
            // seccomp filter), refused between two file systems since 5.19
            // (a backup in the state folder on another disk than the file:
            // a USB stick, a share), and refused or empty on some FUSE and
            // network file systems. Only then a buffer of ours, of a fixed
            // size whatever the file's, carries the bytes.
            if (!buffer_) {
                buffer_.reset(new (std::nothrow) char[kChunk]);
                if (!buffer_) {
                    return Status::fromErrno(ENOMEM);
                }
            }
            const std::size_t want =
                static_cast<std::size_t>(std::min<off_t>(end - in, static_cast<off_t>(kChunk)));
            const ssize_t n = ::pread(from_, buffer_.get(), want, in);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                return Status::lastError();
            }
            if (n == 0) {
                end = in; // the file is shorter by now
                break;
            }
            if (::lseek(to_, in, SEEK_SET) != in ||
                !writeAll(to_, buffer_.get(), static_cast<std::size_t>(n))) {
                return Status::lastError();
            }
            in += n;
        }
        return {};
    }

private:
    int from_;
    int to_;
    bool kernelCopies_;
    std::unique_ptr<char[]> buffer_;
};

} // namespace

Status copyContent(int from, int to, off_t &size, Blocks blocks, bool *cloned) {
    if (cloned != nullptr) {
        *cloned = false;
    }
    // A clone shares the blocks: nothing is read or written.
    if (blocks == Blocks::MayShare) {
        if (::ioctl(to, FICLONE, from) == 0) {
            struct stat st {};
            if (::fstat(to, &st) != 0) {
                return Status::lastError();
            }
            if (cloned != nullptr) {
                *cloned = true;
            }
            size = st.st_size;
            return {};
        }
        if (!notOfferedHere(errno)) {
            return Status::lastError();
        }
    }
    struct stat st {};
    if (::fstat(from, &st) != 0) {
        return Status::lastError();
    }
    off_t end = st.st_size;
    // Only the data is copied; a hole (a sparse file of gigabytes of them)
    // stays a hole in the copy. Where the file system cannot tell holes
    // (EINVAL), the whole file counts as data.
    // copy_file_range within one xfs or btrfs shares blocks as a clone does
    // (the kernel tries that first, see vfs_copy_file_range): a copy that is
    // to own its blocks is written through our buffer.
    SegmentCopy segments(from, to, blocks == Blocks::MayShare);
    off_t at = 0;
    while (at < end) {
        off_t data = ::lseek(from, at, SEEK_DATA);
        if (data < 0 && errno == ENXIO) {
            break; // a hole up to the end
        }
        if (data < 0 && errno != EINVAL) {
            return Status::lastError();
        }
        off_t hole = data < 0 ? end : ::lseek(from, data, SEEK_HOLE);
        if (data < 0) {
            data = at;
        }
        if (hole < 0) {
            if (errno != EINVAL && errno != ENXIO) {
                return Status::lastError();
            }
            hole = end;
        }
        off_t segmentEnd = std::min(hole, end);
        if (data >= segmentEnd) {
            break;
        }
        if (const Status copied = segments.copy(data, segmentEnd); !copied.ok()) {
            return copied;
        }
        if (segmentEnd < std::min(hole, end)) {
            end = segmentEnd; // the file ended before its size said
            break;
        }
        at = segmentEnd;
    }
    // A copy that ends in a hole gets its length here.
    struct stat copied {};
    if (::fstat(to, &copied) != 0 || (copied.st_size != end && ::ftruncate(to, end) != 0)) {
        return Status::lastError();
    }
    size = end;
    return {};
}

} // namespace kartoteka::posix
