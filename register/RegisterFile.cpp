#include "RegisterFile.h"

#include "Register.h"
#include "RegisterError.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace kartoteka {
namespace {

// Closes a descriptor on every way out of a scope.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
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
        const int fd = fd_;
        fd_ = -1;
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

// Special files are refused before they are opened: opening a FIFO could
// block and opening a device can have effects of its own.
constexpr const char *kNotRegular = "Not a regular file";

std::string whyNotRegular(mode_t mode) {
    return S_ISDIR(mode) ? describeErrno(EISDIR) : std::string(kNotRegular);
}

[[noreturn]] void failCreate(const std::string &fileName, const std::string &reason) {
    throw RegisterError("Cannot create file \"" + fullPath(fileName) + "\". " + describe(reason));
}

[[noreturn]] void failOpen(const std::string &fileName, const std::string &reason) {
    throw RegisterError("Cannot open file \"" + fullPath(fileName) + "\". " + describe(reason));
}

[[noreturn]] void failWrite() {
    throw RegisterError("Stream write error");
}

// Follows a chain of symbolic links to the name that a save really has to
// replace; a dangling link gives the name it points to, which the save then
// creates. Returns false with errno set when the chain cannot be followed.
bool resolveLinks(const std::string &name, std::string &target) {
    std::string current = name;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0) {
            if (errno == ENOENT) {
                target = current;
                return true;
            }
            return false;
        }
        if (!S_ISLNK(st.st_mode)) {
            target = current;
            return true;
        }
        std::string link(PATH_MAX, '\0');
        const ssize_t n = ::readlink(current.c_str(), link.data(), link.size());
        if (n < 0) {
            return false;
        }
        link.resize(static_cast<std::size_t>(n));
        std::filesystem::path next(link);
        if (next.is_relative()) {
            next = std::filesystem::path(current).parent_path() / next;
        }
        current = next.string();
    }
    errno = ELOOP;
    return false;
}

// Writes all of [data, data + size) or reports failure. A short write is a
// failure, not something to retry: for a regular file it means the disk is
// full or a file size limit was hit.
bool writeAll(int fd, const char *data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 || static_cast<std::size_t>(n) != size) {
            return false;
        }
        size = 0;
    }
    return true;
}

// Writes the register's lines, each followed by CR LF, through a buffer of
// its own so that a million lines cost a few dozen system calls, not two
// million, and the whole text never has to be held a second time.
bool writeRegister(int fd, const Register &reg) {
    constexpr std::size_t kChunk = 4u << 20;
    std::unique_ptr<char[]> buffer(new char[kChunk]);
    std::size_t used = 0;
    const std::size_t count = reg.count();
    for (std::size_t i = 0; i < count; ++i) {
        std::string_view line = reg.line(i);
        while (!line.empty()) {
            const std::size_t room = kChunk - used;
            const std::size_t n = line.size() < room ? line.size() : room;
            std::memcpy(buffer.get() + used, line.data(), n);
            used += n;
            line.remove_prefix(n);
            if (used == kChunk) {
                if (!writeAll(fd, buffer.get(), used)) {
                    return false;
                }
                used = 0;
            }
        }
        if (kChunk - used < 2) {
            if (!writeAll(fd, buffer.get(), used)) {
                return false;
            }
            used = 0;
        }
        buffer[used++] = '\r';
        buffer[used++] = '\n';
    }
    return writeAll(fd, buffer.get(), used);
}

void syncFolder(const std::string &folder) {
    // Makes the rename itself durable. Some file systems refuse fsync on a
    // folder; the new content is in place all the same, so that is no failure.
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid()) {
        (void)::fsync(dir.get());
    }
}

std::string folderOf(const std::string &path) {
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    return parent.empty() ? std::string(".") : parent.string();
}

// Removes a file this save created when the save does not complete.
class CreatedFile {
public:
    explicit CreatedFile(std::string path) : path_(std::move(path)) {}
    CreatedFile(const CreatedFile &) = delete;
    CreatedFile &operator=(const CreatedFile &) = delete;
    ~CreatedFile() {
        if (!path_.empty()) {
            ::unlink(path_.c_str());
        }
    }
    void keep() { path_.clear(); }

private:
    std::string path_;
};

} // namespace

void saveRegister(const Register &reg, const std::string &fileName) {
    std::string target;
    if (fileName.empty() || !resolveLinks(fileName, target)) {
        failCreate(fileName, describeErrno(fileName.empty() ? ENOENT : errno));
    }

    struct stat old {};
    const bool exists = ::stat(target.c_str(), &old) == 0;
    if (!exists && errno != ENOENT) {
        failCreate(fileName, describeErrno(errno));
    }

    if (!exists) {
        // No old file to protect: create the name itself, exclusively, so a
        // file that appears meanwhile is never overwritten unseen.
        Fd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666));
        if (!fd.valid()) {
            failCreate(fileName, describeErrno(errno));
        }
        CreatedFile created(target);
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            failCreate(fileName, describeErrno(errno));
        }
        if (!writeRegister(fd.get(), reg) || ::fsync(fd.get()) != 0 || !fd.close()) {
            failWrite();
        }
        created.keep();
        syncFolder(folderOf(target));
        return;
    }

    if (!S_ISREG(old.st_mode)) {
        failCreate(fileName, whyNotRegular(old.st_mode));
    }

    // Open the old file for writing without changing it: this asks the same
    // permission the user would need to overwrite it, and its lock keeps our
    // own loads and saves in other instances off it while it is replaced.
    Fd oldFd(::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!oldFd.valid()) {
        failCreate(fileName, describeErrno(errno));
    }
    struct stat opened {};
    if (::fstat(oldFd.get(), &opened) != 0 || !S_ISREG(opened.st_mode) ||
        opened.st_ino != old.st_ino || opened.st_dev != old.st_dev) {
        failCreate(fileName, kNotRegular);
    }
    if (::flock(oldFd.get(), LOCK_EX | LOCK_NB) != 0) {
        failCreate(fileName, describeErrno(errno));
    }

    // The new content goes into a file of its own beside the old one, which
    // is replaced only by the final rename: a full disk or a crash midway
    // leaves the old file as it was.
    const std::string folder = folderOf(target);
    std::string temp = folder + "/.kartoteka-XXXXXX";
    Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (!fd.valid()) {
        failCreate(fileName, describeErrno(errno));
    }
    CreatedFile created(temp);
    (void)::flock(fd.get(), LOCK_EX | LOCK_NB);
    // Same owner where we may set it (as root, or keeping our own group);
    // the permission bits after the owner, since fchown clears set-id bits.
    if (::fchown(fd.get(), opened.st_uid, opened.st_gid) != 0) {
        // Not ours to give away: the new file keeps our own owner.
    }
    if (::fchmod(fd.get(), opened.st_mode & 07777) != 0) {
        failCreate(fileName, describeErrno(errno));
    }
    if (!writeRegister(fd.get(), reg) || ::fsync(fd.get()) != 0) {
        failWrite();
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        failCreate(fileName, describeErrno(errno));
    }
    created.keep();
    if (!fd.close()) {
        failWrite();
    }
    syncFolder(folder);
}

void loadRegister(Register &reg, const std::string &fileName) {
    if (fileName.empty()) {
        failOpen(fileName, describeErrno(ENOENT));
    }
    struct stat st {};
    if (::stat(fileName.c_str(), &st) != 0) {
        failOpen(fileName, describeErrno(errno));
    }
    if (!S_ISREG(st.st_mode)) {
        failOpen(fileName, whyNotRegular(st.st_mode));
    }
    Fd fd(::open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd.valid()) {
        failOpen(fileName, describeErrno(errno));
    }
    if (::fstat(fd.get(), &st) != 0) {
        failOpen(fileName, describeErrno(errno));
    }
    if (!S_ISREG(st.st_mode)) {
        failOpen(fileName, kNotRegular);
    }
    // Others may read while we read, but a save of ours elsewhere waits; a
    // conflicting lock is reported at once instead of hanging the program.
    if (::flock(fd.get(), LOCK_SH | LOCK_NB) != 0) {
        failOpen(fileName, describeErrno(errno));
    }

    // Refuse at once what cannot fit, rather than letting the system's
    // overcommit hand out memory that is not there.
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    const auto physical =
        pages > 0 && pageSize > 0 ? static_cast<unsigned long long>(pages) * pageSize : ULLONG_MAX;
    const auto fileSize = static_cast<unsigned long long>(st.st_size);
    if (fileSize >= physical || fileSize >= SIZE_MAX / 2) {
        failOpen(fileName, describeErrno(EFBIG));
    }

    // Read to the end of the file, whatever its size said: a file may grow
    // while it is read, and some (under /proc) report 0 bytes yet have content.
    std::size_t capacity = static_cast<std::size_t>(fileSize) + 1;
    std::size_t size = 0;
    std::unique_ptr<char[]> text;
    try {
        text.reset(new char[capacity]);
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
