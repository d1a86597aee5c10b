#include "SaveWays.h"

#include "Backup.h"
#include "FileAccess.h"
#include "NewFile.h"
#include "RecordText.h"

#include <cerrno>
#include <cstdint>
#include <limits>
#include <new>
#include <string>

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
    // temporary name goes, before the caller syncs the folder, so that a
    // power loss cannot keep a second name for the new content.
    if (::linkat(place.folder(), file.temporaryName().c_str(), place.folder(),
                 place.entry().c_str(), 0) != 0) {
        return errno == EEXIST ? Status::otherWay() : Status::lastError();
    }
    file.dropTemporaryName();
    return {};
}

// Gives the file its old length back after a failed reservation, which
// changes no byte but may have lengthened it.
Status restoreLength(int fd, const WholeFile &content) {
    if (::ftruncate(fd, static_cast<off_t>(content.size)) != 0 || ::fsync(fd) != 0) {
        return Status::lastError();
    }
    return {};
}

// Writes the old content back after a failed rewrite, every step checked.
Status restore(int fd, const WholeFile &content) {
    if (::lseek(fd, 0, SEEK_SET) != 0 || !writeAll(fd, content.text.get(), content.size) ||
        ::ftruncate(fd, static_cast<off_t>(content.size)) != 0 || ::fsync(fd) != 0) {
        return Status::lastError();
    }
    return {};
}

// The backup goes beside the file where its folder takes a new entry and
// can be read (to be synced), else into the user's state folder.
Status writeBackup(const FilePlace &place, const WholeFile &content, Backup &backup) {
    const Status beside =
        backup.write(place.folder(), place.entry(), true, content.text.get(), content.size);
    if (!beside.is(EACCES) && !beside.is(EPERM) && !beside.is(EROFS)) {
        return beside;
    }
    return backup.write(place.folder(), place.entry(), false, content.text.get(), content.size);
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
                      SaveBuffer buffer, std::string &backupPath) {
    const int fd = old.fd.get();
    if (!old.readable) {
        return Status::fromErrno(EACCES); // no backup could be made of it
    }
    // Nothing of the new content is anywhere yet: a failure to read the old
    // one or to back it up (out of memory included) is a failure to create
    // the new.
    WholeFile previous;
    if (const Status read = readWholeFile(fd, place.st().st_size, previous); !read.ok()) {
        return read;
    }
    const std::uint64_t newSize = registerTextSize(reg);
    if (newSize > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
        return Status::writeFailed();
    }
    // No backup, no rewrite: from here on a crash, a power loss or a failed
    // write-back finds the old content synced in the backup.
    Backup backup;
    if (const Status backedUp = writeBackup(place, previous, backup); !backedUp.ok()) {
        return backedUp;
    }
    // A failure after the file may have changed: the old content goes back,
    // and the backup with it; if it cannot, the backup stays and is named.
    const auto undo = [&](const Status &putBack) -> Status {
        if (!putBack.ok()) {
            backupPath = backup.path();
            return Status::damaged(putBack.code());
        }
        (void)backup.remove();
        return Status::writeFailed();
    };
    if (newSize > previous.size) {
        const int err = ::posix_fallocate(fd, 0, static_cast<off_t>(newSize));
        if (err != 0 && err != EOPNOTSUPP && err != EINVAL) {
            return undo(restoreLength(fd, previous));
        }
    }
    const Status written = noMemoryIsWriteFailure([&]() -> Status {
        return ::lseek(fd, 0, SEEK_SET) == 0 && writeText(fd, reg, buffer) &&
                       ::ftruncate(fd, static_cast<off_t>(newSize)) == 0 && ::fsync(fd) == 0
                   ? Status()
                   : Status::writeFailed();
    });
    if (!written.ok()) {
        return undo(restore(fd, previous));
    }
    // A write by anyone but root clears the set-id bits; the owner can set
    // them again (others cannot, and the system then keeps them cleared).
    struct stat st {};
    if ((place.st().st_mode & (S_ISUID | S_ISGID)) != 0 && ::fstat(fd, &st) == 0 &&
        st.st_mode != place.st().st_mode) {
        (void)::fchmod(fd, place.st().st_mode & 07777);
    }
    // The new content is synced: the backup has done its work. Should it
    // not go, it is left behind; the save itself has succeeded.
    (void)backup.remove();
    return {};
}

} // namespace kartoteka::posix
