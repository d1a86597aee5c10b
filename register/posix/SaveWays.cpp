#include "SaveWays.h"

#include "Backup.h"
#include "FileAccess.h"
#include "NewFile.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <limits>
#include <new>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kartoteka::posix {
namespace {

// Once a way has made its new file, running out of memory is a failure to
// write the content, as any other after that point.
template <typename Steps> auto noMemoryIsWriteFailure(Steps steps) -> decltype(steps()) {
    try {
        return steps();
    } catch (const std::bad_alloc &) {
        return Status::writeFailed();
    }
}

// A new copy that finds no room (a nearly full stick, a quota) is no reason
// to refuse a save the old file's own room can hold: the in-place way takes
// it then, its backup going to the state folder, on another disk. Any other
// failure to write the new copy is the save's.
WayOutcome writeFailure() {
    if (errno == ENOSPC || errno == EDQUOT) {
        return WayOutcome::declined();
    }
    return Status::writeFailed();
}

// Gives the complete, closed temporary file the free entry, never replacing
// what another program put there meanwhile: declined when the entry is
// taken.
WayOutcome renameToFreeEntry(const FilePlace &place, NewFile &file) {
    if (::renameat2(place.folder(), file.temporaryName().c_str(), place.folder(),
                    place.entry().c_str(), RENAME_NOREPLACE) == 0) {
        file.keep();
        return Status();
    }
    if (errno == EEXIST) {
        return WayOutcome::declined();
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return Status::lastError();
    }
    // No RENAME_NOREPLACE here: a second link does the same, then the
    // temporary name goes, before the caller syncs the folder, so that a
    // power loss cannot keep a second name for the new content.
    if (::linkat(place.folder(), file.temporaryName().c_str(), place.folder(),
                 place.entry().c_str(), 0) == 0) {
        // The content is under the chosen name: should the temporary name
        // stay (it is removed once more when the file object goes, else by
        // the next save), the save has still succeeded.
        (void)file.dropTemporaryName();
        return Status();
    }
    if (errno == EEXIST) {
        return WayOutcome::declined();
    }
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS && errno != EMLINK) {
        return Status::lastError();
    }
    // Neither (exFAT, FAT, SMB shares): the name is checked to be still
    // free, then a plain rename. A file another program creates under the
    // name in the instant between the two is replaced. Writing the content
    // under the name itself (O_CREAT | O_EXCL) would close that instant but
    // leave a partial register under the chosen name whenever the save dies
    // in the seconds its writes take, which a later load would take for the
    // whole; a killed save here leaves only its temporary, which the next
    // save removes.
    struct stat st {};
    if (::fstatat(place.folder(), place.entry().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        return WayOutcome::declined();
    }
    if (errno != ENOENT || ::renameat(place.folder(), file.temporaryName().c_str(), place.folder(),
                                      place.entry().c_str()) != 0) {
        return Status::lastError();
    }
    file.keep();
    return Status();
}

// The file's length set to `size`, unless fstat shows it already: fusefat
// refuses (EPERM) a truncation to the length a file has.
bool setLength(int fd, std::uint64_t size) {
    struct stat st {};
    return (::fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) == size) ||
           ::ftruncate(fd, static_cast<off_t>(size)) == 0;
}

// Gives the file its old length back after a failed reservation, which
// changes no byte but may have lengthened it.
Status restoreLength(int fd, off_t size) {
    if (!setLength(fd, static_cast<std::uint64_t>(size)) || ::fsync(fd) != 0) {
        return Status::lastError();
    }
    return {};
}

// The folder that holds the file `fd` is open on, and the file's entry in
// it, for a file reached through a link: beside the link its backup would
// lie where the file's own permissions do not hold (a private file linked
// from a folder on NTFS, where every file is 0777, for one). The system
// names the file it opened (/proc/self/fd); that name's folder is taken only
// where it is on the file's own file system and its entry still holds the
// very file, looked at without following it. Invalid otherwise (no /proc,
// the file renamed or removed meanwhile, a file mounted over a name): the
// backup then goes to the state folder.
Fd folderOfOpenedFile(int fd, const struct stat &opened, std::string &entry) {
    std::string path(PATH_MAX, '\0');
    const ssize_t n = ::readlink(procPath(fd).c_str(), path.data(), path.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= path.size() || path[0] != '/') {
        return Fd();
    }
    path.resize(static_cast<std::size_t>(n));
    const std::size_t slash = path.find_last_of('/');
    entry = path.substr(slash + 1);
    Fd folder(
        ::open(slash == 0 ? "/" : path.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    struct stat named {};
    if (entry.empty() || !folder.valid() || ::fstat(folder.get(), &st) != 0 ||
        st.st_dev != opened.st_dev ||
        ::fstatat(folder.get(), entry.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        !sameFile(named, opened)) {
        return Fd();
    }
    return folder;
}

// The backup goes beside the file where its folder takes a new entry and
// can be read (to be synced), and where it is kept from others as the file
// is, else into the user's state folder; where neither takes it, NoBackup
// says why the state folder did not. The file's folder is the entry's, or
// for a link the one that holds the file the system opened.
Status writeBackup(const FilePlace &place, int fd, Backup &backup) {
    std::string entry = place.entry();
    Fd linkedFolder;
    int folder = place.folder();
    if (place.linked()) {
        linkedFolder = folderOfOpenedFile(fd, place.st(), entry);
        folder = linkedFolder.get();
    }
    const Status beside =
        folder < 0 ? Status::fromErrno(EPERM) : backup.write(folder, entry, true, fd);
    if (!beside.is(EACCES) && !beside.is(EPERM) && !beside.is(EROFS) && !beside.is(ENOSPC) &&
        !beside.is(EDQUOT)) {
        return beside;
    }
    // Named in the state folder after the name the user chose.
    const Status inState = backup.write(place.folder(), place.entry(), false, fd);
    return inState.kind() == Status::Kind::Failed ? Status::noBackup(inState.code()) : inState;
}

// Rewrites the file at `fd` with the new content over its synced `backup`:
// the room reserved first, then the content, its length and a sync. Where a
// step fails the old content goes back from the backup, which then goes; if
// it cannot go back, Damaged, and `backupPath` names the backup, which
// stays. `roomError` is ENOSPC or EDQUOT where the write itself (or, from
// empty, the reservation) ran out of room (the old content then back), else
// 0. From empty, the file is emptied first, so that its old blocks are free
// for the new content: btrfs writes every changed block anew and keeps a
// partly overwritten extent whole until all of it is, so an overwrite there
// needs the new content's room beside the old whatever the backup.
Status rewriteOver(int fd, bool wasKept, bool fromEmpty, const Content &content, Backup &backup,
                   std::string &backupPath, int &roomError) {
    roomError = 0;
    const std::uint64_t newSize = content.size;
    // A failure after the file may have changed: the old content goes back,
    // and the backup with it; if it cannot, the backup stays and is named.
    const auto undo = [&](const Status &putBack) -> Status {
        if (!putBack.ok()) {
            roomError = 0;
            backupPath = backup.path();
            return Status::damaged(putBack.code());
        }
        // The old content is back and synced: a backup that cannot go is
        // left behind, and the failure to report is the write's.
        (void)backup.remove();
        return Status::writeFailed();
    };
    // The room first, so that a full disk stops the rewrite before it
    // starts. fallocate(2) itself: where the file system cannot reserve
    // (FUSE, some network ones), posix_fallocate would write a byte into
    // each of its blocks instead, thousands of calls through FUSE for what
    // the content's own writes then do anyway; there the content is simply
    // written.
    if (fromEmpty && ::ftruncate(fd, 0) != 0) {
        return undo(backup.putBack(fd));
    }
    const off_t kept = fromEmpty ? 0 : backup.size();
    if (newSize > static_cast<std::uint64_t>(kept) &&
        ::fallocate(fd, 0, 0, static_cast<off_t>(newSize)) != 0 && errno != EOPNOTSUPP &&
        errno != ENOSYS && errno != EINVAL) {
        const int err = errno;
        // A file opened anew, or emptied, holds nothing of the old content
        // by now.
        const Status undone =
            undo(wasKept && !fromEmpty ? restoreLength(fd, backup.size()) : backup.putBack(fd));
        if (fromEmpty && undone.kind() == Status::Kind::WriteFailed &&
            (err == ENOSPC || err == EDQUOT)) {
            roomError = err;
        }
        return undone;
    }
    const Status written = noMemoryIsWriteFailure([&]() -> Status {
        if (::lseek(fd, 0, SEEK_SET) == 0 && content.writeTo(fd) && setLength(fd, newSize) &&
            ::fsync(fd) == 0) {
            return Status();
        }
        if (errno == ENOSPC || errno == EDQUOT) {
            roomError = errno;
        }
        return Status::writeFailed();
    });
    if (!written.ok()) {
        return undo(backup.putBack(fd));
    }
    return {};
}

} // namespace

WayOutcome saveAsNew(const FilePlace &place, const Content &content) {
    NewFile file(place.folder());
    if (const Status created = file.create(0666); !created.ok()) {
        return created;
    }
    return noMemoryIsWriteFailure([&]() -> WayOutcome {
        if (!content.writeTo(file.fd()) || ::fsync(file.fd()) != 0) {
            return Status::writeFailed();
        }
        if (const Status closed = file.close(); !closed.ok()) {
            return closed;
        }
        if (file.unnamed()) {
            // Straight to the chosen name: until this call the file has no
            // name at all, after it the name holds the complete file.
            const Status linked = file.link(place.entry());
            if (!linked.ok()) {
                return linked.is(EEXIST) ? WayOutcome::declined() : WayOutcome(linked);
            }
        } else if (const WayOutcome renamed = renameToFreeEntry(place, file);
                   !renamed.taken() || !renamed.status().ok()) {
            return renamed;
        }
        // The complete file has its name; a folder that cannot be synced
        // does not take it away again (see syncFolder).
        (void)syncFolder(place.folder());
        return Status();
    });
}

WayOutcome replaceByRename(const FilePlace &place, const OldFile &old, const Content &content) {
    NewFile file(place.folder());
    const Status created = file.create(0600);
    // The folder takes no new entry (a read-only one included: a writable
    // file mounted over a name there), or there is no room.
    if (created.is(EACCES) || created.is(EPERM) || created.is(EROFS) || created.is(ENOSPC) ||
        created.is(EDQUOT)) {
        return WayOutcome::declined();
    }
    if (!created.ok()) {
        return created;
    }
    return noMemoryIsWriteFailure([&]() -> WayOutcome {
        FileCapability capability;
        if (!carryAccess(old.fd.get(), place.st(), file.fd()) ||
            !readCapability(old.fd.get(), capability)) {
            return WayOutcome::declined();
        }
        if (!content.writeTo(file.fd())) {
            return writeFailure();
        }
        if (!carryUnlistedAttributes(old.fd.get(), file.fd())) {
            return WayOutcome::declined();
        }
        // The mode last: a write by anyone but root clears the set-id bits.
        const mode_t mode = place.st().st_mode & 07777;
        bool modeKept = true;
        if (!setModeWhereKept(file.fd(), mode, &modeKept)) {
            return Status::writeFailed();
        }
        // And the capability after the write, which takes it away; a user
        // who may not set it leaves the file to the in-place way.
        if (!setCapability(file.fd(), capability)) {
            return WayOutcome::declined();
        }
        if (::fsync(file.fd()) != 0) {
            return writeFailure(); // where space is taken only now (delayed allocation)
        }
        struct stat st {};
        if (::fstat(file.fd(), &st) != 0 || (modeKept && (st.st_mode & 07777) != mode) ||
            st.st_uid != place.st().st_uid || st.st_gid != place.st().st_gid) {
            return WayOutcome::declined(); // a set-id bit this user may not give, for one
        }
        // Closed and checked before the rename: once the rename is done the
        // save has succeeded and must not report failure.
        if (const Status closed = file.close(); !closed.ok()) {
            return closed;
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
                return WayOutcome::declined();
            }
            return Status::fromErrno(err);
        }
        file.keep();
        // As for a new name: the new file has replaced the old one.
        (void)syncFolder(place.folder());
        return Status();
    });
}

Status rewriteInPlace(const FilePlace &place, const OldFile &old, const Content &content,
                      std::string &backupPath) {
    int fd = old.fd.get();
    if (!old.readable) {
        return Status::unreadable(EACCES); // no backup could be made of it
    }
    FileCapability capability;
    if (!readCapability(fd, capability)) {
        return Status::lastError();
    }
    const std::uint64_t newSize = content.size;
    if (newSize > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
        return Status::writeFailed();
    }
    // No backup, no rewrite: from here on a crash, a power loss or a failed
    // write-back finds the old content synced in the backup. Nothing of the
    // new content is anywhere yet: a failure to back the old one up is a
    // failure to create the new.
    Backup first;
    if (const Status backedUp = writeBackup(place, fd, first); !backedUp.ok()) {
        return backedUp;
    }
    // Where the medium writes an existing file only anew, it is opened so
    // now, its old content safe in the synced backup: a failure from here
    // on puts that back as after any failed rewrite.
    Fd anew;
    if (!old.writable) {
        anew.reset(::open(procPath(old.fd.get()).c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
        if (!anew.valid()) {
            // A failed open changes nothing: the file is as it was, and its
            // backup goes. What the bridge shows of it meanwhile is not to
            // be asked: measured on its sftp mount, a file read before an
            // O_TRUNC open that is refused (the rewrite needs a new entry in
            // the folder there) shows 0 bytes for a second, though the
            // server still holds every one.
            const Status opened = Status::lastError();
            (void)first.remove();
            return opened;
        }
        fd = anew.get();
    }
    int roomError = 0;
    Status written = rewriteOver(fd, old.writable, false, content, first, backupPath, roomError);
    Backup own;
    Backup *backup = &first;
    if (roomError != 0 && first.cloned() && written.kind() == Status::Kind::WriteFailed) {
        // The backup was a clone: every block the rewrite changed needed new
        // room, though the file's own blocks would hold the new content (a
        // nearly full xfs or btrfs). The old content is back in place by
        // now and the clone gone; a backup with blocks of its own, in the
        // state folder (beside the file it would need the room that is
        // missing), frees the file's blocks for the rewrite, tried once more
        // from an empty file.
        const Status backedUp =
            own.write(place.folder(), place.entry(), false, old.fd.get(), Blocks::OwnBlocks);
        if (!backedUp.ok()) {
            return backedUp.kind() == Status::Kind::Failed ? Status::noBackup(backedUp.code())
                                                           : backedUp;
        }
        backup = &own;
        written = rewriteOver(fd, old.writable, true, content, own, backupPath, roomError);
        if (roomError != 0 && written.kind() == Status::Kind::WriteFailed) {
            // Put back whole: the refusal is for room, and says so.
            return Status::fromErrno(roomError);
        }
    }
    if (!written.ok()) {
        return written;
    }
    // A write by anyone but root clears the set-id bits; the owner can set
    // them again (others cannot, and the system then keeps them cleared).
    if ((place.st().st_mode & (S_ISUID | S_ISGID)) != 0) {
        (void)setModeWhereKept(fd, place.st().st_mode & 07777);
    }
    // The write took the file's capability away: it is set again, and
    // synced. Only a process that may set capabilities can; for any other
    // the system keeps it cleared, as it does for the set-id bits, and the
    // content is saved all the same.
    if (capability.present && setCapability(fd, capability)) {
        (void)::fsync(fd);
    }
    if (!old.writable) {
        // The desktop's bridge to sftp and smb shares puts a file written
        // anew under its name only when the stream it writes is closed:
        // on its own, once the last descriptor is released, a moment after
        // close(2) has returned (measured on the sftp mount: right after
        // such a save, 3 opens in 20 found no file under the name). A new
        // descriptor of the name closes that stream before its open
        // returns, so that the new content is there when the save says so
        // and before its backup goes.
        if (!anew.close()) {
            backupPath = backup->path();
            return Status::damaged(errno);
        }
        const Fd settled(::open(procPath(old.fd.get()).c_str(), O_RDONLY | O_CLOEXEC));
        (void)settled;
    }
    // The new content is synced: the backup has done its work. Should it
    // not go, it is left behind; the save itself has succeeded.
    (void)backup->remove();
    return {};
}

} // namespace kartoteka::posix
