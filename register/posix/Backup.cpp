#include "Backup.h"

#include "FileCopy.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kartoteka::posix {
namespace {

constexpr const char *kMark = ".kartoteka-backup";
// The mark, a dash and six letters or digits when the plain name is taken.
constexpr std::size_t kSuffixRoom = 18 + 6;

// The path of an open folder as the system knows it; "" without /proc.
std::string folderPathOf(int folder) {
    std::string path(PATH_MAX, '\0');
    const ssize_t n = ::readlink(procPath(folder).c_str(), path.data(), path.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= path.size() || path[0] != '/') {
        return "";
    }
    path.resize(static_cast<std::size_t>(n));
    return path;
}

// The attempt-th name for a backup whose name starts with `base`: the plain
// mark first, then the mark with random letters.
std::string candidate(const std::string &base, int attempt) {
    std::string name = base + kMark;
    if (attempt > 0) {
        name += "-" + randomLetters(6);
    }
    return name;
}

// Keeps the end of `base` (where the file's own name is) so that the
// backup's name fits a folder entry. It is cut before a whole character:
// names are UTF-8 here, and a file system that stores names as Unicode
// (NTFS, exFAT) refuses a name that begins inside one. A byte that
// continues a character is 10xxxxxx in UTF-8; a name in another encoding
// loses at most three bytes more.
std::string fitted(std::string base) {
    const std::size_t room = NAME_MAX - kSuffixRoom;
    if (base.size() > room) {
        std::size_t cut = base.size() - room;
        for (int more = 0; more < 3 && cut < base.size() &&
                           (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80;
             ++more) {
            ++cut;
        }
        base.erase(0, cut);
    }
    return base;
}

// Makes `path` and the folders above it that are missing, each with mode
// 0700 and its parent synced, so that the new entry survives a power loss.
Status makeFolders(const std::string &path) {
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string prefix = path.substr(0, slash);
        if (::mkdir(prefix.c_str(), 0700) == 0) {
            const std::size_t up = prefix.find_last_of('/');
            const Fd parent(::open(up == 0 ? "/" : prefix.substr(0, up).c_str(),
                                   O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (parent.valid()) {
                if (const Status synced = syncFolder(parent.get()); !synced.ok()) {
                    return synced;
                }
            }
        } else if (errno != EEXIST) {
            return Status::lastError();
        }
        if (slash == std::string::npos) {
            return {};
        }
    }
}

} // namespace

namespace {

// The state folder and the folders above it that are the user's own, the
// outermost first: XDG_STATE_HOME and kartoteka in it, or ~/.local,
// ~/.local/state and kartoteka in that. None when no home is known.
std::vector<std::string> stateFolders() {
    const char *state = std::getenv("XDG_STATE_HOME");
    std::vector<std::string> folders;
    std::string base;
    if (state != nullptr && state[0] == '/') {
        base = state;
    } else {
        const char *home = std::getenv("HOME");
        if (home == nullptr || home[0] != '/') {
            const passwd *pw = ::getpwuid(::getuid());
            home = pw != nullptr ? pw->pw_dir : nullptr;
        }
        if (home == nullptr || home[0] != '/') {
            return folders;
        }
        base = home;
        while (base.size() > 1 && base.back() == '/') {
            base.pop_back();
        }
        folders.push_back((base == "/" ? "" : base) + "/.local");
        base = folders.back() + "/state";
    }
    while (base.size() > 1 && base.back() == '/') {
        base.pop_back();
    }
    folders.push_back(base);
    folders.push_back((base == "/" ? "" : base) + "/kartoteka");
    return folders;
}

} // namespace

std::string backupStateFolder() {
    const std::vector<std::string> folders = stateFolders();
    return folders.empty() ? "" : folders.back();
}

std::optional<LooseFolder> looseStateFolder() {
    for (const std::string &folder : stateFolders()) {
        struct stat st {};
        if (::stat(folder.c_str(), &st) != 0) {
            continue; // made by the save itself, the user's alone
        }
        if (st.st_uid != ::geteuid()) {
            return LooseFolder{folder, LooseFolder::Why::NotOwned};
        }
        if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
            return LooseFolder{folder, LooseFolder::Why::WritableByOthers};
        }
    }
    return std::nullopt;
}

Status Backup::write(int folder, const std::string &entry, bool besideFile, int source,
                     Blocks blocks) {
    const std::string filePath = folderPathOf(folder);
    if (besideFile) {
        // Its own descriptor of the folder, opened for reading so that it
        // can be synced: the one the save holds may be an O_PATH one. A
        // folder this user may write but not read (EACCES here) would take
        // the backup, but its new name could not be made durable before the
        // file changes: the backup goes to the state folder instead.
        folder_.reset(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!folder_.valid()) {
            return Status::lastError();
        }
        return writeIn(filePath, fitted(entry), source, blocks);
    }
    const std::string stateFolder = backupStateFolder();
    if (stateFolder.empty()) {
        return Status::fromErrno(ENOENT);
    }
    // Others could take the old content from there, or put another file
    // under the backup's name: such a folder is not used.
    if (looseStateFolder()) {
        return Status::looseStateFolder();
    }
    if (const Status made = makeFolders(stateFolder); !made.ok()) {
        return made;
    }
    folder_.reset(::open(stateFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder_.valid()) {
        return Status::lastError();
    }
    // The file's whole path, as a name: /home/v/reg.txt becomes %home%v%reg.txt.
    std::string base = (filePath.empty() ? std::string() : filePath + "/") + entry;
    for (char &c : base) {
        if (c == '/') {
            c = '%';
        }
    }
    const Status written = writeIn(stateFolder, fitted(base), source, blocks);
    if (!written.is(EINVAL)) {
        return written;
    }
    // A state folder on a share refuses a name with a character Windows
    // keeps out of names (EINVAL), as the desktop's smb mounts have in
    // their own folder's name ("smb-share:server=..."): those become '_'.
    // Two paths may then give one name, which the backup's own suffix tells
    // apart (it never replaces anything).
    const std::string refused = "\\:*?\"<>|";
    bool changed = false;
    for (char &c : base) {
        if (refused.find(c) != std::string::npos) {
            c = '_';
            changed = true;
        }
    }
    return changed ? writeIn(stateFolder, fitted(base), source, blocks) : written;
}

Status Backup::writeIn(const std::string &folderPath, const std::string &base, int source,
                       Blocks blocks) {
    const int folder = folder_.get();
    // Held open until the backup is removed: while it is open its inode
    // cannot go to another file, so the check in remove() cannot be fooled.
    // Without O_TMPFILE it is created under its name: a crash then leaves a
    // partial backup, but the file itself has not changed yet.
    NewFile &file = file_.emplace(folder);
    const auto names = [&base](int attempt) { return candidate(base, attempt); };
    if (const Status created = file.create(0600, names); !created.ok()) {
        file_.reset();
        return created;
    }
    // Made with 0600, yet a medium without modes of its own (NTFS through
    // ntfs-3g, FAT, exFAT) shows every file as its mount options say, 0777
    // as often as not. Whatever the medium gives it, as fstat shows, a
    // backup may let nobody in whom the file keeps out: anywhere else the
    // old lines would be readable while the save runs, and for good after
    // a crash. Such a backup goes before any byte is in it (EPERM: the
    // medium does not allow the file's mode), and the state folder is
    // asked instead.
    struct stat made {};
    struct stat original {};
    Status status;
    if (::fstat(file.fd(), &made) != 0 || ::fstat(source, &original) != 0) {
        status = Status::lastError();
    } else if ((made.st_mode & 077 & ~original.st_mode) != 0) {
        status = Status::fromErrno(EPERM);
    }
    if (!status.ok()) {
        (void)remove();
        return status;
    }
    status = copyContent(source, file.fd(), size_, blocks, &cloned_);
    if (status.ok() && ::fsync(file.fd()) != 0) {
        status = Status::lastError();
    }
    if (status.ok() && file.unnamed()) {
        status = file.linkTemporary(names);
    }
    if (status.ok()) {
        status = syncFolder(folder);
    }
    if (!status.ok()) {
        // What stopped the backup is what the user is to read; a partial
        // backup that cannot go either is one more file, not a second error.
        (void)remove();
        return status;
    }
    path_ = (folderPath.empty() ? std::string() : folderPath + "/") + file.temporaryName();
    return {};
}

Status Backup::putBack(int fd) const {
    if (!file_) {
        return Status::fromErrno(ENOENT);
    }
    off_t size = 0;
    if (::ftruncate(fd, 0) != 0) {
        return Status::lastError();
    }
    if (const Status copied = copyContent(file_->fd(), fd, size); !copied.ok()) {
        return copied;
    }
    if (size != size_) {
        return Status::fromErrno(EIO); // the backup is not what was written
    }
    if (::fsync(fd) != 0) {
        return Status::lastError();
    }
    return {};
}

Status Backup::remove() {
    if (!file_) {
        return {};
    }
    bool removed = false;
    Status status = file_->dropTemporaryName(&removed);
    if (removed) {
        status = syncFolder(folder_.get());
    }
    file_.reset();
    return status;
}

} // namespace kartoteka::posix
