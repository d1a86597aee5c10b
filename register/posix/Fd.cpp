#include "Fd.h"

#include "MemoryRoom.h"
#include "ReadBuffer.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>

#include <sys/file.h>
#include <unistd.h>

namespace kartoteka::posix {

void Fd::reset(int fd) {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    fd_ = fd;
}

bool Fd::close() {
    const int fd = std::exchange(fd_, -1);
    return fd < 0 || ::close(fd) == 0;
}

std::string procPath(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

bool writeAll(int fd, const char *data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

Status syncFolder(int folder) {
    if (::fsync(folder) == 0 || errno == EINVAL) {
        return {};
    }
    return Status::lastError();
}

Status lockFile(int fd, int how) {
    if (::flock(fd, how | LOCK_NB) == 0) {
        return {};
    }
    const int err = errno;
    if (err == EWOULDBLOCK) {
        return Status::inUse();
    }
    return err == ENOLCK || err == EOPNOTSUPP || err == EINVAL ? Status() : Status::fromErrno(err);
}

Status readWholeFile(int fd, off_t sizeHint, WholeFile &out) {
    const auto fileSize = static_cast<unsigned long long>(sizeHint > 0 ? sizeHint : 0);
    if (fileSize >= SIZE_MAX / 2) {
        return Status::fromErrno(EFBIG);
    }
    // Every buffer is asked for only once this process may have it: in a
    // memory cgroup the system would kill the process instead of refusing.
    const auto mayTake = [](std::size_t bytes) {
        if (!memoryFits(bytes)) {
            throw std::bad_alloc();
        }
    };
    // A file that reports no size (those under /proc) is read to its end;
    // any other up to the size it had when it was opened, however much is
    // appended to it meanwhile.
    const bool toTheEnd = fileSize == 0;
    std::size_t capacity = static_cast<std::size_t>(fileSize) + 1;
    std::size_t size = 0;
    TextBuffer text;
    try {
        mayTake(capacity);
        ReadBuffer buffer = newReadBuffer(capacity);
        text = std::move(buffer.text);
        capacity = buffer.capacity;
        for (;;) {
            char probe[4096];
            const std::size_t end = toTheEnd ? capacity - 1 : static_cast<std::size_t>(fileSize);
            const bool full = size == end;
            if (full && !toTheEnd) {
                break;
            }
            // Once the buffer is full, a small read tells whether there is
            // more before the buffer is grown for it.
            char *const dst = full ? probe : text.get() + size;
            const std::size_t room = full ? sizeof probe : end - size;
            const ssize_t n = ::pread(fd, dst, room, static_cast<off_t>(size));
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return Status::lastError();
            }
            if (n == 0) {
                break;
            }
            if (full) {
                const std::size_t grown = capacity * 2 + sizeof probe;
                if (grown >= SIZE_MAX / 2) {
                    return Status::fromErrno(EFBIG);
                }
                mayTake(grown);
                TextBuffer bigger = newTextBuffer(grown);
                std::memcpy(bigger.get(), text.get(), size);
                std::memcpy(bigger.get() + size, probe, static_cast<std::size_t>(n));
                text = std::move(bigger);
                capacity = grown;
            }
            size += static_cast<std::size_t>(n);
        }
    } catch (const std::bad_alloc &) {
        return Status::fromErrno(ENOMEM);
    }
    text[size] = '\0';
    out.text = std::move(text);
    out.size = size;
    out.capacity = capacity;
    return {};
}

} // namespace kartoteka::posix
