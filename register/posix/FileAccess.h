#pragma once

#include <sys/stat.h>

#include <vector>

namespace kartoteka::posix {

// A file capability (the security.capability attribute). The system takes
// it away on every write to the file, root's included, so it is set again
// after the last write: carryAccess leaves it to setCapability.
struct FileCapability {
    bool present = false;
    std::vector<char> value;
};

// Reads the file's capability; false when it cannot be read. A file system
// without extended attributes has none.
[[nodiscard]] bool readCapability(int fd, FileCapability &out);

// Sets the capability again, after the last write; true at once when there
// is none. Only a process that may set capabilities (CAP_SETFCAP) can.
[[nodiscard]] bool setCapability(int fd, const FileCapability &capability);

// Gives the new file `to` the old file's owner, group, ACL (the
// system.posix_acl_access attribute) and every other extended attribute
// this user can see on `from`, and takes away what the new file got that the
// old one did not have (a folder's default ACL, for one). False when the new
// file cannot carry them all: then only rewriting the old file keeps who may
// use it. The mode and the capability are left to the caller, to be set
// after the last write.
[[nodiscard]] bool carryAccess(int from, const struct stat &old, int to);

// Gives `to` what the file system keeps of `from` only under names it does
// not list (NTFS's Windows ACL, its hidden, read-only and archive attributes
// and its creation time, through ntfs-3g), once the content is written: a
// read-only attribute could refuse the writes, and a write sets the archive
// bit. False when one cannot be carried: then only rewriting the old file
// keeps it.
[[nodiscard]] bool carryUnlistedAttributes(int from, int to);

// Sets `fd`'s mode (set-id bits included) unless fstat shows it already. A
// medium that keeps no modes (FAT, a share that refuses chmod) says so with
// ENOSYS or EOPNOTSUPP: what it cannot keep was not there to lose, so that
// is no failure, and `kept` (if given) is set false.
[[nodiscard]] bool setModeWhereKept(int fd, mode_t mode, bool *kept = nullptr);

} // namespace kartoteka::posix
