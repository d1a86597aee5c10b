#include "Backup.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include <fcntl.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kartoteka::posix {
namespace {

constexpr const char *kMark = ".kartoteka-backup";
// The mark, a dash and six letters or digits when the plain name is taken.
constexpr std::size_t kSuffixRoom = 18 + 6;

std::string procPath(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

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

std::string randomLetters(std::size_t count) {
    static const char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char random[16] = {};
    if (::getrandom(random, count, GRND_NONBLOCK) != static_cast<ssize_t>(count)) {
        static unsigned counter = 0;
        const unsigned long long mix = static_cast<unsigned long long>(::getpid()) * 1000003u +
                                       static_cast<unsigned long long>(++counter) * 7919u;
        std::memcpy(random, &mix, sizeof mix);
    }
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        out += digits[random[i] % (sizeof digits - 1)];
    }
    return out;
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
// backup's name fits a folder entry.
std::string fitted(std::string base) {
    const std::size_t room = NAME_MAX - kSuffixRoom;
    if (base.size() > room) {
        base.erase(0, base.size() - room);
    }
    return base;
}

bool writeAll(int fd, const char *data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n == 0) {
                errno = ENOSPC;
            }
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// A folder opened with O_PATH (one this user may search but not read) cannot
// be synced, and some file systems refuse to sync folders: the entry is made
// all the same. Any other failure is one.
int syncFolder(int folder) {
    if (::fsync(folder) == 0 || errno == EBADF || errno == EINVAL) {
        return 0;
    }
    return errno;
}

// Makes `path` and the folders above it that are missing, each with mode
// 0700 and its parent synced, so that the new entry survives a power loss.
int makeFolders(const std::string &path) {
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string prefix = path.substr(0, slash);
        if (::mkdir(prefix.c_str(), 0700) == 0) {
            const std::size_t up = prefix.find_last_of('/');
            const int parent = ::open(up == 0 ? "/" : prefix.substr(0, up).c_str(),
                                      O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (parent >= 0) {
                const int err = syncFolder(parent);
                ::close(parent);
                if (err != 0) {
                    return err;
                }
            }
        } else if (errno != EEXIST) {
            return errno;
        }
        if (slash == std::string::npos) {
            return 0;
        }
    }
}

} // namespace

std::string backupStateFolder() {
    const char *state = std::getenv("XDG_STATE_HOME");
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
            return "";
        }
        base = std::string(home) + "/.local/state";
    }
    while (base.size() > 1 && base.back() == '/') {
        base.pop_back();
    }
    return base + "/kartoteka";
}

Backup::~Backup() {
    if (file_ >= 0) {
        ::close(file_);
    }
    if (folder_ >= 0) {
        ::close(folder_);
    }
}

int Backup::write(int folder, const std::string &entry, bool besideFile, const char *data,
                  std::size_t size) {
    const std::string filePath = folderPathOf(folder);
    if (besideFile) {
        // Its own descriptor of the folder, opened for reading so that it
        // can be synced: the one the save holds may be an O_PATH one.
        int own = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (own < 0 && errno == EACCES) {
            own = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
        }
        if (own < 0) {
            return errno;
        }
        folder_ = own;
        return writeIn(folder_, filePath, fitted(entry), data, size);
    }
    const std::string stateFolder = backupStateFolder();
    if (stateFolder.empty()) {
        return ENOENT;
    }
    if (const int err = makeFolders(stateFolder)) {
        return err;
    }
    folder_ = ::open(stateFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_ < 0) {
        return errno;
    }
    // The file's whole path, as a name: /home/v/reg.txt becomes %home%v%reg.txt.
    std::string base = (filePath.empty() ? std::string() : filePath + "/") + entry;
    for (char &c : base) {
        if (c == '/') {
            c = '%';
        }
    }
    return writeIn(folder_, stateFolder, fitted(base), data, size);
}

int Backup::writeIn(int folder, const std::string &folderPath, const std::string &base,
                    const char *data, std::size_t size) {
    int fd = ::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    const bool unnamed = fd >= 0;
    std::string name;
    if (!unnamed) {
        // No O_TMPFILE here (old kernels say EISDIR, others EOPNOTSUPP or
        // EINVAL): created under its name, exclusively. A crash now leaves
        // a partial backup, but the file itself has not changed yet.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            return errno;
        }
        for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
            name = candidate(base, attempt);
            fd = ::openat(folder, name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC,
                          0600);
            if (fd < 0 && errno != EEXIST) {
                return errno;
            }
        }
        if (fd < 0) {
            return EEXIST;
        }
    }
    int err = 0;
    if (::fstat(fd, &st_) != 0 || !writeAll(fd, data, size) || ::fsync(fd) != 0) {
        err = errno;
    }
    for (int attempt = 0; err == 0 && unnamed; ++attempt) {
        if (attempt == 100) {
            err = EEXIST;
            break;
        }
        name = candidate(base, attempt);
        if (::linkat(AT_FDCWD, procPath(fd).c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) ==
                0 ||
            (errno == ENOENT &&
             ::linkat(fd, "", folder, name.c_str(), AT_EMPTY_PATH) == 0)) {
            break;
        }
        if (errno != EEXIST) {
            err = errno;
        }
    }
    // Held open until the backup is removed: while it is open its inode
    // cannot go to another file, so the check in remove() cannot be fooled.
    file_ = fd;
    if (err == 0) {
        name_ = name;
        err = syncFolder(folder);
    }
    if (err != 0) {
        if (!name.empty() && (!unnamed || !name_.empty())) {
            name_ = name;
            (void)remove();
        }
        name_.clear();
        if (file_ >= 0) {
            ::close(std::exchange(file_, -1));
        }
        return err;
    }
    path_ = (folderPath.empty() ? std::string() : folderPath + "/") + name_;
    return 0;
}

int Backup::remove() {
    if (name_.empty()) {
        return 0;
    }
    struct stat now {};
    if (::fstatat(folder_, name_.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
        now.st_ino == st_.st_ino && now.st_dev == st_.st_dev) {
        if (::unlinkat(folder_, name_.c_str(), 0) != 0) {
            return errno;
        }
        (void)syncFolder(folder_);
    }
    name_.clear();
    if (file_ >= 0) {
        ::close(std::exchange(file_, -1));
    }
    return 0;
}

} // namespace kartoteka::posix
