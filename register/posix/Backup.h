#pragma once

#include "Fd.h"
#include "FileCopy.h"
#include "NewFile.h"
#include "Status.h"

#include <optional>
#include <string>

#include <sys/types.h>

namespace kartoteka::posix {

// The folder for backups that cannot go beside their file:
// $XDG_STATE_HOME/kartoteka, or ~/.local/state/kartoteka when XDG_STATE_HOME
// is unset, empty or not an absolute path. "" when no home is known.
[[nodiscard]] std::string backupStateFolder();

// A folder of the user's own, the state folder or one above it up to
// XDG_STATE_HOME or ~/.local, that exists but is not this user's, or may be
// written by others (the group included): the backups are not put there, as
// a careful program keeps its secrets out of a loose folder. The first such
// folder from the outermost, or nothing.
struct LooseFolder {
    enum class Why { NotOwned, WritableByOthers };
    std::string path;
    Why why;
};
[[nodiscard]] std::optional<LooseFolder> looseStateFolder();

// A synced copy of a file's whole old content, made by the kernel, kept on
// disk while the file itself is rewritten, so that no crash, power loss or
// failed write-back can leave the file damaged without its old content
// somewhere. The backup goes beside the file when its folder takes a new
// entry, can be read (a folder is synced through a descriptor opened for
// reading) and keeps the backup from others as the file is kept, otherwise
// into backupStateFolder(); its name starts with the file's name (in the
// state folder, the file's whole path with '/' as '%'), so a person can tell
// which file it belongs to. It is made without a name (O_TMPFILE) where the
// file system allows and linked only once written and synced, and its name
// is always one nobody holds: nothing is ever replaced. An object that goes
// leaves its backup where it is; only remove() takes it away.
class Backup {
public:
    Backup() = default;
    Backup(const Backup &) = delete;
    Backup &operator=(const Backup &) = delete;
    ~Backup() {
        if (file_) {
            file_->keep();
        }
    }

    // Copies the whole content of `source` (see FileCopy.h: by the kernel,
    // never through memory) to a new backup of `entry` in `folder` (the
    // folder itself when `besideFile`, else the state folder) and syncs it
    // and its folder. On failure nothing of the backup is left; in a state
    // folder that is loose (see looseStateFolder) nothing is made at all,
    // LooseStateFolder. A backup whose medium shows it more open to others
    // than the file `source` holds (a folder on NTFS, where every file is
    // 0777, for a private file) is taken away before anything is in it:
    // EPERM. Beside the file, EACCES, EPERM or EROFS say the backup must go
    // to the state folder (EACCES also for a folder that cannot be read, and
    // so not be synced).
    // With OwnBlocks the copy shares no block with the file (see
    // FileCopy.h), so that a rewrite of the file needs no new room for it.
    [[nodiscard]] Status write(int folder, const std::string &entry, bool besideFile, int source,
                               Blocks blocks = Blocks::MayShare);

    // The backup's full path, for the user to find it; "" before write().
    // Beside a file whose folder's path the system cannot give (one longer
    // than PATH_MAX), its name alone: the caller knows the folder by the
    // name it chose.
    [[nodiscard]] const std::string &path() const { return path_; }
    // How many bytes it holds.
    [[nodiscard]] off_t size() const { return size_; }
    // Whether it is a clone, sharing every block with the file: a rewrite
    // of the file then needs new room for each block it changes.
    [[nodiscard]] bool cloned() const { return cloned_; }

    // Puts the backed-up content back into `fd` (emptied first), at its
    // length, synced.
    [[nodiscard]] Status putBack(int fd) const;

    // Removes the backup, but only while its name still holds this file
    // (held open meanwhile, so its inode number cannot pass to another
    // file), and syncs the folder.
    Status remove();

private:
    [[nodiscard]] Status writeIn(const std::string &folderPath, const std::string &base, int source,
                                 Blocks blocks);

    Fd folder_;                   // the backup's folder
    std::optional<NewFile> file_; // the backup itself, under its name once written
    std::string path_;
    off_t size_ = 0;
    bool cloned_ = false;
};

} // namespace kartoteka::posix
