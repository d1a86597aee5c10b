#include "SaveWays.h"

#include "FileAccess.h"
#include "NewFile.h"
#include "RecordText.h"

#include <cerrno>
#include <cstdint>
#include <limits>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kartoteka::posix {
namespace {

bool writeText(int fd, const Register &reg, SaveBuffer buffer) {
    return writeRegisterText(
        reg, buffer.data, buffer.size,
        [fd](const char *data, std::size_t size) { return writeAll(fd, data, size); });
}

// Once a way has made its new file, running out of memory is a failure to
// write the content, as any other after that point.
template <typename Steps> Status noMemoryIsWriteFailure(Steps steps) {
    try {
        return steps();
    } catch (const std::bad_alloc &) {
        return Status::writeFailed();
    }
}

// Gives the complete, closed temporary file the free entry, never replacing
// what another program put there meanwhile.
Status renameToFreeEntry(const FilePlace &place, NewFile &file) {
    if (::renameat2(place.folder(), file.temporaryName().c_str(), place.folder(),
                    place.entry().c_str(), RENAME_NOREPLACE) == 0) {
        file.keep();
        return {};
    }
    if (errno == EEXIST) {
        return Status::otherWay();
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return Status::lastError();
    }
    // No RENAME_NOREPLACE here: a second link does the same, then the
    // temporary name goes.
    if (::linkat(place.folder(), file.temporaryName().c_str(), place.folder(),
                 place.entry().c_str(), 0) != 0) {
        return errno == EEXIST ? Status::otherWay() : Status::lastError();
    }
    return {};
}

// Writes the old content back after a failed rewrite.
void restore(int fd, const WholeFile &content) {
    // Best effort: the save is failing already, and a failure here has no
    // better way left to report than the error the caller shows.
    if (::lseek(fd, 0, SEEK_SET) == 0) {
        (void)writeAll(fd, content.text.get(), content.size);
    }
    if (::ftruncate(fd, static_cast<off_t>(content.size)) != 0) {
        // nothing more to try
    }
    (void)::fsync(fd);
}

} // namespace

Status saveAsNew(const Register &reg, const FilePlace &place, SaveBuffer buffer) {
    NewFile file(place.folder());
    if (const Status created = file.create(0666); !created.ok()) {
        return created;
    }
    return noMemoryIsWriteFailure([&]() -> Status {
        if (!writeText(file.fd(), reg, buffer) || ::fsync(file.fd()) != 0 || !file.close()) {
            return Status::writeFailed();
        }
        if (file.unnamed()) {
            // Straight to the chosen name: until this call the file has no
            // name at all, after it the name holds the complete file.
            const Status linked = file.link(place.entry());
            if (!linked.ok()) {
                return linked.is(EEXIST) ? Status::otherWay() : linked;
            }
        } else if (const Status renamed = renameToFreeEntry(place, file); !renamed.ok()) {
            return renamed;
        }
        syncFolder(place.folder());
        return {};
    });
}

Status replaceByRename(const Register &reg, const FilePlace &place, const OldFile &old,
                       SaveBuffer buffer) {
    NewFile file(place.folder());
    const Status created = file.create(0600);
    if (created.is(EACCES) || created.is(EPERM)) {
        return Status::otherWay(); // the folder takes no new entry
    }
    if (!created.ok()) {
        return created;
    }
    return noMemoryIsWriteFailure([&]() -> Status {
        if (!carryAccess(old.fd.get(), place.st(), file.fd())) {
            return Status::otherWay();
        }
        // The mode last: a write by anyone but root clears the set-id bits.
        const mode_t mode = place.st().st_mode & 07777;
        if (!writeText(file.fd(), reg, buffer) || ::fchmod(file.fd(), mode) != 0 ||
            ::fsync(file.fd()) != 0) {
            return Status::writeFailed();
        }
        struct stat st {};
        if (::fstat(file.fd(), &st) != 0 || (st.st_mode & 07777) != mode ||
            st.st_uid != place.st().st_uid || st.st_gid != place.st().st_gid) {
            return Status::otherWay(); // a set-id bit this user may not give, for one
        }
        // Closed and checked before the rename: once the rename is done the
        // save has succeeded and must not report failure.
        if (!file.close()) {
            return Status::writeFailed();
        }
        if (file.unnamed()) {
            if (const Status linked = file.linkTemporary(); !linked.ok()) {
                return linked;
            }
        }
        if (::renameat(place.folder(), file.temporaryName().c_str(), place.folder(),
                       place.entry().c_str()) != 0) {
            const int err = errno;
            // A sticky folder (EPERM), a folder that forbids it (EACCES), a
            // file mounted over the name (EBUSY, EXDEV): the old file stays.
            if (err == EPERM || err == EACCES || err == EBUSY || err == EXDEV) {
                return Status::otherWay();
            }
            return Status::fromErrno(err);
        }
        file.keep();
        syncFolder(place.folder());
        return {};
    });
}

Status rewriteInPlace(const Register &reg, const FilePlace &place, const OldFile &old,
                      SaveBuffer buffer) {
    const int fd = old.fd.get();
    if (!old.readable) {
        return Status::fromErrno(EACCES); // the old content could not be put back
    }
    // Nothing of the new content is anywhere yet: a failure to read the old
    // one (out of memory included) is a failure to create the new.
    WholeFile previous;
    if (const Status read = readWholeFile(fd, place.st().st_size, previous); !read.ok()) {
        return read;
    }
    const std::uint64_t newSize = registerTextSize(reg);
    if (newSize > previous.size) {
        if (newSize > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
            return Status::writeFailed();
        }
        const int err = ::posix_fallocate(fd, 0, static_cast<off_t>(newSize));
        if (err != 0 && err != EOPNOTSUPP && err != EINVAL) {
            // The old bytes are untouched; a partial reservation may have
            // lengthened the file, so it gets its old size back.
            if (::ftruncate(fd, static_cast<off_t>(previous.size)) != 0) {
                // the failure below is the one to report
            }
            return Status::writeFailed();
        }
    }
    const bool written = ::lseek(fd, 0, SEEK_SET) == 0 && writeText(fd, reg, buffer) &&
                         ::ftruncate(fd, static_cast<off_t>(newSize)) == 0 && ::fsync(fd) == 0;
    if (!written) {
        restore(fd, previous);
        return Status::writeFailed();
    }
    // A write by anyone but root clears the set-id bits; the owner can set
    // them again (others cannot, and the system then keeps them cleared).
    struct stat st {};
    if ((place.st().st_mode & (S_ISUID | S_ISGID)) != 0 && ::fstat(fd, &st) == 0 &&
        st.st_mode != place.st().st_mode) {
        (void)::fchmod(fd, place.st().st_mode & 07777);
    }
    return {};
}

} // namespace kartoteka::posix
