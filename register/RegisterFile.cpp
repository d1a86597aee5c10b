#include "RegisterFile.h"

#include "ReadBuffer.h"
#include "Register.h"
#include "RegisterError.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace kartoteka {
namespace {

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
    void reset(int fd = -1) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }
    // Closes now and reports whether the close succeeded.
    bool close() {
        const int fd = std::exchange(fd_, -1);
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int fd_;
};

// The full path shown in messages: the name as chosen, made absolute, without
// resolving links (the user should read back the name they picked).
std::string fullPath(const std::string &fileName) {
    std::error_code ec;
    const std::filesystem::path abs = std::filesystem::absolute(fileName, ec);
    if (ec) {
        return fileName;
    }
    return abs.lexically_normal().string();
}

// The operating system's description of an error, with trailing blanks,
// control characters and full stops removed.
std::string describe(const std::string &text) {
    std::string s = text;
    while (!s.empty()) {
        const unsigned char c = static_cast<unsigned char>(s.back());
        if (c <= ' ' || c == '.' || c == 0x7F) {
            s.pop_back();
        } else {
            break;
        }
    }
    return s;
}

std::string describeErrno(int err) {
    return describe(std::strerror(err));
}

// Anything but a regular file is refused, and only ever opened with O_PATH:
// opening a FIFO could block and opening a device can have effects of its own.
constexpr const char *kNotRegular = "Not a regular file";

std::string whyNotRegular(mode_t mode) {
    return S_ISDIR(mode) ? describeErrno(EISDIR) : std::string(kNotRegular);
}

[[noreturn]] void failCreate(const std::string &fileName, const std::string &reason) {
    throw RegisterError("Cannot create file \"" + fullPath(fileName) + "\". " + describe(reason));
}

[[noreturn]] void failCreate(const std::string &fileName, int err) {
    failCreate(fileName, describeErrno(err));
}

[[noreturn]] void failOpen(const std::string &fileName, const std::string &reason) {
    throw RegisterError("Cannot open file \"" + fullPath(fileName) + "\". " + describe(reason));
}

[[noreturn]] void failWrite() {
    throw RegisterError("Stream write error");
}

// Another load or save of ours holding the file is refused at once. A file
// system without locks (NFS without its lock service answers ENOLCK, some
// others EOPNOTSUPP or EINVAL) is no reason to refuse the file altogether.
int lockFile(int fd, int how) {
    if (::flock(fd, how | LOCK_NB) == 0) {
        return 0;
    }
    const int err = errno;
    return err == ENOLCK || err == EOPNOTSUPP || err == EINVAL ? 0 : err;
}

// The system follows at most 40 symbolic links in a row (MAXSYMLINKS).
constexpr int kMaxLinks = 40;

// Splits a name into its folder and the entry in that folder.
void splitName(const std::string &path, std::string &folder, std::string &entry) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        folder = ".";
        entry = path;
    } else {
        folder = path.substr(0, slash + 1);
        entry = path.substr(slash + 1);
    }
    if (entry.empty()) {
        entry = "."; // "name/" names the folder itself
    }
}

// The folder is opened for reading so that it can be synced; a folder that
// may be searched but not read is still usable through O_PATH.
int openFolder(int at, const std::string &path, Fd &out) {
    int fd = ::openat(at, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && errno == EACCES) {
        fd = ::openat(at, path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    if (fd < 0) {
        return errno;
    }
    out.reset(fd);
    return 0;
}

// Where a save writes: the folder (every later call is relative to it, so no
// name longer than the chosen one is ever formed), the entry in it, and what
// the entry held when it was opened with O_PATH, if anything.
struct Place {
    Fd folder;
    std::string entry;
    Fd object;
    struct stat st {};
};

// Follows a chain of symbolic links from the chosen name to the entry that a
// save has to write; a dangling link gives the entry it points to, which the
// save then creates. Each step decides on what was opened, never on a
// separate look at the name, so a name that changes kind meanwhile is seen as
// what it became. Returns 0 or an errno value.
int resolve(const std::string &fileName, Place &place) {
    std::string folder;
    std::string entry;
    splitName(fileName, folder, entry);
    if (const int err = openFolder(AT_FDCWD, folder, place.folder)) {
        return err;
    }
    for (int links = 0;; ++links) {
        Fd object(::openat(place.folder.get(), entry.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!object.valid()) {
            if (errno == ENOENT) {
                place.entry = entry;
                return 0;
            }
            return errno;
        }
        if (::fstat(object.get(), &place.st) != 0) {
            return errno;
        }
        if (!S_ISLNK(place.st.st_mode)) {
            place.entry = entry;
            place.object = std::move(object);
            return 0;
        }
        if (links == kMaxLinks) {
            return ELOOP;
        }
        std::string target(PATH_MAX, '\0');
        const ssize_t n = ::readlinkat(object.get(), "", target.data(), target.size());
        if (n < 0) {
            return errno;
        }
        if (static_cast<std::size_t>(n) >= target.size()) {
            return ENAMETOOLONG;
        }
        if (n == 0) {
            return ENOENT;
        }
        target.resize(static_cast<std::size_t>(n));
        splitName(target, folder, entry);
        Fd next;
        const int at = target[0] == '/' ? AT_FDCWD : place.folder.get();
        if (const int err = openFolder(at, folder, next)) {
            return err;
        }
        place.folder = std::move(next);
    }
}

std::string procPath(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

// Opens the very file an O_PATH descriptor refers to, whatever its name holds
// by now. Without /proc the name is opened again and must still be that file.
int reopen(int object, const struct stat &st, int folder, const std::string &entry, int flags) {
    flags |= O_CLOEXEC | O_NOCTTY;
    int fd = ::open(procPath(object).c_str(), flags);
    if (fd >= 0 || errno != ENOENT) {
        return fd;
    }
    fd = ::openat(folder, entry.c_str(), flags | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        return fd;
    }
    struct stat now {};
    if (::fstat(fd, &now) != 0 || now.st_ino != st.st_ino || now.st_dev != st.st_dev) {
        ::close(fd);
        errno = ENOENT;
        return -1;
    }
    return fd;
}

// Writes all of [data, data + size) or reports failure. After a short write
// the rest is tried once more, so that the system says why (a full disk, a
// quota, a file size limit) instead of the save guessing.
bool writeAll(int fd, const char *data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// One buffer for the whole text: a million lines cost a few dozen system
// calls, not two million, and the text never has to be held a second time.
constexpr std::size_t kChunk = 4u << 20;

// The save's buffer and its size.
struct Buffer {
    char *data;
    std::size_t size;
};

bool writeText(int fd, const Register &reg, Buffer buffer) {
    return writeRegisterText(
        reg, buffer.data, buffer.size,
        [fd](const char *data, std::size_t size) { return writeAll(fd, data, size); });
}

// Makes a new name durable. Some file systems refuse fsync on a folder (and
// a folder opened with O_PATH cannot be synced); the new content is in place
// all the same, so that is no failure.
void syncFolder(int folder) {
    (void)::fsync(folder);
}

// A fresh name in the folder for the new file until it replaces the old one.
// Its length does not depend on the chosen name's.
std::string freshTemporaryName() {
    static const char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char random[10] = {};
    if (::getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
        static unsigned counter = 0;
        const unsigned long long mix = static_cast<unsigned long long>(::getpid()) * 1000003u +
                                       static_cast<unsigned long long>(++counter) * 7919u +
                                       static_cast<unsigned long long>(::time(nullptr));
        std::memcpy(random, &mix, sizeof mix);
    }
    std::string name = ".kartoteka-";
    for (const unsigned char r : random) {
        name += digits[r % (sizeof digits - 1)];
    }
    return name;
}

// The new content's file until it has its final name: unnamed (O_TMPFILE)
// where the file system allows it, so that a crash at any moment leaves
// nothing behind; otherwise, or once linked for the rename, under a
// temporary name that only this save uses. A temporary name still there when
// the object goes is removed, but only while it is still this save's file.
class NewFile {
public:
    explicit NewFile(int folder) : folder_(folder) {}
    NewFile(const NewFile &) = delete;
    NewFile &operator=(const NewFile &) = delete;
    ~NewFile() { dropTemporaryName(); }

    // Returns 0 or an errno value.
    int create(mode_t mode) {
        fd_.reset(::openat(folder_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode));
        if (!fd_.valid()) {
            // No O_TMPFILE on this file system (some network and FAT ones):
            // old kernels say EISDIR, others EOPNOTSUPP or EINVAL.
            if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
                return errno;
            }
            for (int attempt = 0; attempt < 100 && !fd_.valid(); ++attempt) {
                const std::string name = freshTemporaryName();
                fd_.reset(::openat(folder_, name.c_str(),
                                   O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, mode));
                if (fd_.valid()) {
                    temporary_ = name;
                } else if (errno != EEXIST) {
                    return errno;
                }
            }
            if (!fd_.valid()) {
                return EEXIST;
            }
        }
        if (::fstat(fd_.get(), &st_) != 0) {
            return errno;
        }
        return 0;
    }

    [[nodiscard]] int fd() const { return fd_.get(); }
    [[nodiscard]] bool unnamed() const { return temporary_.empty(); }
    [[nodiscard]] const std::string &temporaryName() const { return temporary_; }

    // Gives the closed unnamed file a name in the folder; EEXIST when it is taken.
    [[nodiscard]] int link(const std::string &entry) const {
        if (::linkat(AT_FDCWD, procPath(held_.get()).c_str(), folder_, entry.c_str(),
                     AT_SYMLINK_FOLLOW) == 0) {
            return 0;
        }
        if (errno != ENOENT) {
            return errno;
        }
        // Without /proc, a process that may (CAP_DAC_READ_SEARCH) links the
        // descriptor itself.
        return ::linkat(held_.get(), "", folder_, entry.c_str(), AT_EMPTY_PATH) == 0 ? 0 : errno;
    }

    // Gives the unnamed file a fresh temporary name.
    int linkTemporary() {
        for (int attempt = 0; attempt < 100; ++attempt) {
            const std::string name = freshTemporaryName();
            const int err = link(name);
            if (err == 0) {
                temporary_ = name;
                return 0;
            }
            if (err != EEXIST) {
                return err;
            }
        }
        return EEXIST;
    }

    // Closes the file, checked: some file systems report a failed write only
    // here. It is closed before it gets a name, so that a failure here leaves
    // nothing and nothing stands between naming it and the rename. An unnamed
    // file would vanish with its last descriptor, so a second one (a dup:
    // closing the first still reports the failures of the file) holds it.
    [[nodiscard]] bool close() {
        if (unnamed()) {
            held_.reset(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
            if (!held_.valid()) {
                return false;
            }
        }
        return fd_.close();
    }

    // The temporary name has become (or gone into) the final one.
    void keep() { temporary_.clear(); }

    // Whether `entry` in the folder is this file.
    [[nodiscard]] bool isAt(const std::string &entry) const {
        struct stat st {};
        return ::fstatat(folder_, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
               st.st_ino == st_.st_ino && st.st_dev == st_.st_dev;
    }

    // Removes `entry` when it is this file, so that nothing another program
    // put there meanwhile is ever removed.
    void removeIfOurs(const std::string &entry) const {
        if (isAt(entry)) {
            (void)::unlinkat(folder_, entry.c_str(), 0);
        }
    }

private:
    void dropTemporaryName() {
        if (!temporary_.empty()) {
            removeIfOurs(temporary_);
            temporary_.clear();
        }
    }

    int folder_;
    Fd fd_;
    Fd held_;
    struct stat st_ {};
    std::string temporary_;
};

// Names of a file's extended attributes; false when they cannot be read. A
// file system without extended attributes has none.
bool attributeNames(int fd, std::vector<std::string> &names) {
    names.clear();
    std::vector<char> list;
    for (;;) {
        const ssize_t size = ::flistxattr(fd, nullptr, 0);
        if (size < 0) {
            return errno == ENOTSUP;
        }
        list.resize(static_cast<std::size_t>(size) + 1);
        const ssize_t n = ::flistxattr(fd, list.data(), list.size());
        if (n >= 0) {
            list.resize(static_cast<std::size_t>(n));
            break;
        }
        if (errno != ERANGE) {
            return false;
        }
    }
    for (std::size_t i = 0; i < list.size();) {
        const std::string name(list.data() + i);
        if (!name.empty()) {
            names.push_back(name);
        }
        i += name.size() + 1;
    }
    return true;
}

bool attributeValue(int fd, const std::string &name, std::vector<char> &value) {
    for (;;) {
        const ssize_t size = ::fgetxattr(fd, name.c_str(), nullptr, 0);
        if (size < 0) {
            return false;
        }
        value.resize(static_cast<std::size_t>(size) + 1);
        const ssize_t n = ::fgetxattr(fd, name.c_str(), value.data(), value.size());
        if (n >= 0) {
            value.resize(static_cast<std::size_t>(n));
            return true;
        }
        if (errno != ERANGE) {
            return false;
        }
    }
}

// Gives the new file the old one's owner, group, ACL (the
// system.posix_acl_access attribute) and every other extended attribute
// this user can see, and takes away what the new file got that the old one
// did not have (a folder's default ACL, for one). False when the new file
// cannot carry them all: then only rewriting the old file keeps who may use it.
bool carryAttributes(int from, const struct stat &old, int to) {
    struct stat now {};
    if (::fstat(to, &now) != 0) {
        return false;
    }
    if (now.st_uid != old.st_uid || now.st_gid != old.st_gid) {
        const uid_t uid = now.st_uid != old.st_uid ? old.st_uid : static_cast<uid_t>(-1);
        const gid_t gid = now.st_gid != old.st_gid ? old.st_gid : static_cast<gid_t>(-1);
        if (::fchown(to, uid, gid) != 0) {
            return false;
        }
    }
    std::vector<std::string> oldNames;
    std::vector<std::string> newNames;
    if (!attributeNames(from, oldNames) || !attributeNames(to, newNames)) {
        return false;
    }
    for (const std::string &name : newNames) {
        if (std::find(oldNames.begin(), oldNames.end(), name) == oldNames.end() &&
            ::fremovexattr(to, name.c_str()) != 0 && errno != ENODATA) {
            return false;
        }
    }
    std::vector<char> value;
    for (const std::string &name : oldNames) {
        if (!attributeValue(from, name, value) ||
            ::fsetxattr(to, name.c_str(), value.data(), value.size(), 0) != 0) {
            return false;
        }
    }
    return true;
}

// The old file, opened for writing without changing it: this asks the same
// permission the user needs to overwrite it, and its lock keeps our own loads
// and saves in other instances off it while it is replaced.
struct OldFile {
    Fd fd;
    bool readable = false;
};

enum class Stage { BeforeCreate, Created };

// The new name case. Returns nothing when someone created the name meanwhile:
// then the save is a replace.
std::optional<SaveWay> saveAsNew(const Register &reg, const std::string &fileName, Place &place,
                                 Buffer buffer, Stage &stage) {
    NewFile file(place.folder.get());
    if (const int err = file.create(0666)) {
        failCreate(fileName, err);
    }
    stage = Stage::Created;
    if (!writeText(file.fd(), reg, buffer) || ::fsync(file.fd()) != 0) {
        failWrite();
    }
    if (!file.close()) {
        failWrite();
    }
    if (file.unnamed()) {
        // Straight to the chosen name: until this call the file has no name
        // at all, after it the name holds the complete file.
        const int err = file.link(place.entry);
        if (err == EEXIST) {
            return std::nullopt;
        }
        if (err != 0) {
            failCreate(fileName, err);
        }
    } else {
        // Never written under the chosen name directly: the temporary takes
        // it only once complete, and only if it is still free.
        if (::renameat2(place.folder.get(), file.temporaryName().c_str(), place.folder.get(),
                        place.entry.c_str(), RENAME_NOREPLACE) == 0) {
            file.keep();
        } else if (errno == EEXIST) {
            return std::nullopt;
        } else if (errno != EINVAL && errno != ENOSYS) {
            failCreate(fileName, errno);
        } else {
            // No RENAME_NOREPLACE here: a second link does the same, then the
            // temporary name goes.
            if (::linkat(place.folder.get(), file.temporaryName().c_str(), place.folder.get(),
                         place.entry.c_str(), 0) != 0) {
                if (errno == EEXIST) {
                    return std::nullopt;
                }
                failCreate(fileName, errno);
            }
        }
    }
    syncFolder(place.folder.get());
    return SaveWay::NewName;
}

// The replace case: a new file with the old one's attributes, renamed over
// it. Returns false, the old file untouched and nothing left behind, when
// the new file cannot carry the attributes or cannot take the old one's place.
bool replaceByRename(const Register &reg, const std::string &fileName, Place &place,
                     const OldFile &old, Buffer buffer, Stage &stage) {
    NewFile file(place.folder.get());
    const int created = file.create(0600);
    if (created == EACCES || created == EPERM) {
        return false; // the folder takes no new entry
    }
    if (created != 0) {
        failCreate(fileName, created);
    }
    stage = Stage::Created;
    if (!carryAttributes(old.fd.get(), place.st, file.fd())) {
        return false;
    }
    // The mode last: a write by anyone but root clears the set-id bits.
    const mode_t mode = place.st.st_mode & 07777;
    if (!writeText(file.fd(), reg, buffer) || ::fchmod(file.fd(), mode) != 0 ||
        ::fsync(file.fd()) != 0) {
        failWrite();
    }
    struct stat st {};
    if (::fstat(file.fd(), &st) != 0 || (st.st_mode & 07777) != mode ||
        st.st_uid != place.st.st_uid || st.st_gid != place.st.st_gid) {
        return false; // a set-id bit this user may not give, for one
    }
    // Closed and checked before the rename: once the rename is done the save
    // has succeeded and must not report failure.
    if (!file.close()) {
        failWrite();
    }
    if (file.unnamed()) {
        const int err = file.linkTemporary();
        if (err != 0) {
            failCreate(fileName, err);
        }
    }
    if (::renameat(place.folder.get(), file.temporaryName().c_str(), place.folder.get(),
                   place.entry.c_str()) != 0) {
        const int err = errno;
        // A sticky folder (EPERM), a folder that forbids it (EACCES), a file
        // mounted over the name (EBUSY, EXDEV): the old file stays where it is.
        if (err == EPERM || err == EACCES || err == EBUSY || err == EXDEV) {
            return false;
        }
        failCreate(fileName, err);
    }
    file.keep();
    syncFolder(place.folder.get());
    return true;
}

// Reads the whole file from its start; false with errno set on failure.
bool readWhole(int fd, std::vector<char> &content, std::size_t sizeHint) {
    content.resize(sizeHint + 1);
    std::size_t size = 0;
    for (;;) {
        if (size == content.size()) {
            content.resize(content.size() * 2);
        }
        const ssize_t n =
            ::pread(fd, content.data() + size, content.size() - size, static_cast<off_t>(size));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (n == 0) {
            break;
        }
        size += static_cast<std::size_t>(n);
    }
    content.resize(size);
    return true;
}

// Writes the old content back after a failed rewrite.
void restore(int fd, const std::vector<char> &content) {
    // Best effort: the save is failing already, and a failure here has no
    // better way left to report than the error the caller shows.
    if (::lseek(fd, 0, SEEK_SET) == 0) {
        (void)writeAll(fd, content.data(), content.size());
    }
    if (::ftruncate(fd, static_cast<off_t>(content.size())) != 0) {
        // nothing more to try
    }
    (void)::fsync(fd);
}

// The in-place way: the old file itself gets the new content, so its owner,
// group, mode, ACL, attributes and links all stay as they are. The space is
// reserved first, while the old content is untouched, so a full disk, a quota
// or a file size limit fails before any byte changes; the old content stays
// in memory until the new one is synced and is written back if a write fails.
// What this cannot survive is a crash in the middle of the rewrite.
void rewriteInPlace(const Register &reg, const std::string &fileName, const Place &place,
                    const OldFile &old, Buffer buffer, Stage &stage) {
    const int fd = old.fd.get();
    if (!old.readable) {
        failCreate(fileName, EACCES); // the old content could not be put back
    }
    stage = Stage::BeforeCreate; // nothing of the new content is anywhere yet
    std::vector<char> previous;
    if (!readWhole(fd, previous, static_cast<std::size_t>(place.st.st_size))) {
        failCreate(fileName, errno);
    }
    stage = Stage::Created;
    const std::uint64_t newSize = registerTextSize(reg);
    if (newSize > previous.size()) {
        if (newSize > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
            failWrite();
        }
        const int err = ::posix_fallocate(fd, 0, static_cast<off_t>(newSize));
        if (err != 0 && err != EOPNOTSUPP && err != EINVAL) {
            // The old bytes are untouched; a partial reservation may have
            // lengthened the file, so it gets its old size back.
            if (::ftruncate(fd, static_cast<off_t>(previous.size())) != 0) {
                // the failure below is the one to report
            }
            failWrite();
        }
    }
    const bool written = ::lseek(fd, 0, SEEK_SET) == 0 && writeText(fd, reg, buffer) &&
                         ::ftruncate(fd, static_cast<off_t>(newSize)) == 0 && ::fsync(fd) == 0;
    if (!written) {
        restore(fd, previous);
        failWrite();
    }
    // A write by anyone but root clears the set-id bits; the owner can set
    // them again (others cannot, and the system then keeps them cleared).
    struct stat st {};
    if ((place.st.st_mode & (S_ISUID | S_ISGID)) != 0 && ::fstat(fd, &st) == 0 &&
        st.st_mode != place.st.st_mode) {
        (void)::fchmod(fd, place.st.st_mode & 07777);
    }
}

SaveWay saveSteps(const Register &reg, const std::string &fileName, bool inPlaceOnly,
                  Stage &stage) {
    if (fileName.empty()) {
        failCreate(fileName, ENOENT);
    }
    // Everything the save needs in memory is taken before anything is created;
    // a small register needs no more than its own size.
    const std::uint64_t textSize = registerTextSize(reg);
    const std::size_t bufferSize =
        textSize < kChunk ? std::max<std::size_t>(static_cast<std::size_t>(textSize), 2) : kChunk;
    const std::unique_ptr<char[]> buffer(new char[bufferSize]);
    for (int attempt = 0;; ++attempt) {
        Place place;
        if (const int err = resolve(fileName, place)) {
            failCreate(fileName, err);
        }
        if (!place.object.valid()) {
            if (inPlaceOnly) {
                failCreate(fileName, ENOENT);
            }
            if (const std::optional<SaveWay> way =
                    saveAsNew(reg, fileName, place, Buffer{buffer.get(), bufferSize}, stage)) {
                return *way;
            }
            // Someone created the name meanwhile: that file is replaced.
            stage = Stage::BeforeCreate;
            if (attempt == 2) {
                failCreate(fileName, EEXIST);
            }
            continue;
        }
        if (!S_ISREG(place.st.st_mode)) {
            failCreate(fileName, whyNotRegular(place.st.st_mode));
        }
        OldFile old;
        old.fd.reset(reopen(place.object.get(), place.st, place.folder.get(), place.entry, O_RDWR));
        old.readable = old.fd.valid();
        if (!old.fd.valid() && errno == EACCES) {
            old.fd.reset(
                reopen(place.object.get(), place.st, place.folder.get(), place.entry, O_WRONLY));
        }
        if (!old.fd.valid()) {
            failCreate(fileName, errno);
        }
        if (const int err = lockFile(old.fd.get(), LOCK_EX)) {
            failCreate(fileName, err);
        }
        if (!inPlaceOnly &&
            replaceByRename(reg, fileName, place, old, Buffer{buffer.get(), bufferSize}, stage)) {
            return SaveWay::Replace;
        }
        rewriteInPlace(reg, fileName, place, old, Buffer{buffer.get(), bufferSize}, stage);
        return SaveWay::InPlace;
    }
}

SaveWay save(const Register &reg, const std::string &fileName, bool inPlaceOnly) {
    Stage stage = Stage::BeforeCreate;
    try {
        return saveSteps(reg, fileName, inPlaceOnly, stage);
    } catch (const std::bad_alloc &) {
        if (stage == Stage::BeforeCreate) {
            failCreate(fileName, ENOMEM);
        }
        failWrite();
    }
}

} // namespace

std::uint64_t registerTextSize(const Register &reg) {
    return static_cast<std::uint64_t>(reg.lineBytes()) +
           2u * static_cast<std::uint64_t>(reg.count());
}

bool writeRegisterText(const Register &reg, char *buffer, std::size_t capacity,
                       const std::function<bool(const char *, std::size_t)> &flush) {
    std::size_t used = 0;
    const std::size_t count = reg.count();
    for (std::size_t i = 0; i < count; ++i) {
        std::string_view line = reg.line(i);
        while (!line.empty()) {
            const std::size_t n = std::min(line.size(), capacity - used);
            std::memcpy(buffer + used, line.data(), n);
            used += n;
            line.remove_prefix(n);
            if (used == capacity) {
                if (!flush(buffer, used)) {
                    return false;
                }
                used = 0;
            }
        }
        if (capacity - used < 2) {
            if (!flush(buffer, used)) {
                return false;
            }
            used = 0;
        }
        buffer[used++] = '\r';
        buffer[used++] = '\n';
    }
    return used == 0 || flush(buffer, used);
}

SaveWay saveRegister(const Register &reg, const std::string &fileName) {
    return save(reg, fileName, false);
}

void saveRegisterInPlace(const Register &reg, const std::string &fileName) {
    (void)save(reg, fileName, true);
}

void ignoreFileSizeSignal() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    (void)::sigaction(SIGXFSZ, &ignore, nullptr);
}

void loadRegister(Register &reg, const std::string &fileName) {
    if (fileName.empty()) {
        failOpen(fileName, describeErrno(ENOENT));
    }
    // What the name holds is looked at through O_PATH, which opens nothing:
    // only a regular file is then opened for reading.
    Fd object(::open(fileName.c_str(), O_PATH | O_CLOEXEC));
    if (!object.valid()) {
        failOpen(fileName, describeErrno(errno));
    }
    struct stat st {};
    if (::fstat(object.get(), &st) != 0) {
        failOpen(fileName, describeErrno(errno));
    }
    if (!S_ISREG(st.st_mode)) {
        failOpen(fileName, whyNotRegular(st.st_mode));
    }
    Fd fd(::open(procPath(object.get()).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd.valid() && errno == ENOENT) {
        fd.reset(::open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    }
    if (!fd.valid()) {
        failOpen(fileName, describeErrno(errno));
    }
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0) {
        failOpen(fileName, describeErrno(errno));
    }
    if (!S_ISREG(opened.st_mode)) {
        failOpen(fileName, whyNotRegular(opened.st_mode));
    }
    object.reset();
    // Others may read while we read, but a save of ours elsewhere waits; a
    // conflicting lock is reported at once instead of hanging the program.
    if (const int err = lockFile(fd.get(), LOCK_SH)) {
        failOpen(fileName, describeErrno(err));
    }

    // Refuse at once what cannot fit, rather than letting the system's
    // overcommit hand out memory that is not there.
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    const auto physical =
        pages > 0 && pageSize > 0 ? static_cast<unsigned long long>(pages) * pageSize : ULLONG_MAX;
    const auto fileSize = static_cast<unsigned long long>(opened.st_size);
    if (fileSize >= physical || fileSize >= SIZE_MAX / 2) {
        failOpen(fileName, describeErrno(EFBIG));
    }

    // Read to the end of the file, whatever its size said: a file may grow
    // while it is read, and some (under /proc) report 0 bytes yet have content.
    std::size_t capacity = static_cast<std::size_t>(fileSize) + 1;
    std::size_t size = 0;
    std::unique_ptr<char[]> text;
    try {
        text = newReadBuffer(capacity);
        for (;;) {
            char probe[4096];
            const bool full = size + 1 == capacity;
            // Once the buffer holds what fstat promised, a small read tells
            // whether there is more before the buffer is grown for it.
            char *const dst = full ? probe : text.get() + size;
            const std::size_t room = full ? sizeof probe : capacity - 1 - size;
            const ssize_t n = ::read(fd.get(), dst, room);
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                failOpen(fileName, describeErrno(errno));
            }
            if (n == 0) {
                break;
            }
            if (full) {
                const std::size_t grown = capacity * 2 + sizeof probe;
                if (grown >= physical) {
                    failOpen(fileName, describeErrno(EFBIG));
                }
                std::unique_ptr<char[]> bigger(new char[grown]);
                std::memcpy(bigger.get(), text.get(), size);
                std::memcpy(bigger.get() + size, probe, static_cast<std::size_t>(n));
                text = std::move(bigger);
                capacity = grown;
            }
            size += static_cast<std::size_t>(n);
        }
    } catch (const std::bad_alloc &) {
        failOpen(fileName, describeErrno(ENOMEM));
    }
    text[size] = '\0';
    fd.close();
    reg.adoptText(std::move(text), size, capacity);
}

} // namespace kartoteka
