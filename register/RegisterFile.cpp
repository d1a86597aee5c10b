// The public boundary of the register file: chooses the save's way (the ways
// themselves, and their story, are in posix/SaveWays.h), turns what the
// layer below reports into the one message the user reads, with the full
// path, and turns running out of memory into that message too.
#include "RegisterFile.h"
#include "RegisterFileTesting.h"

#include "RecordText.h"
#include "Register.h"
#include "RegisterError.h"
#include "posix/Backup.h"
#include "posix/Fd.h"
#include "posix/FilePlace.h"
#include "posix/MemoryRoom.h"
#include "posix/SaveWays.h"
#include "posix/Status.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace kartoteka {
namespace {

using posix::Fd;
using posix::FilePlace;
using posix::Status;

// The full path shown in messages: the name as chosen, made absolute,
// without resolving links (the user should read back the name they picked).
// "." components and doubled slashes go; ".." stays, since after a link it
// leads elsewhere than cutting the text would.
std::string fullPath(const std::string &fileName) {
    std::error_code ec;
    const std::filesystem::path abs = std::filesystem::absolute(fileName, ec);
    if (ec) {
        return fileName;
    }
    std::string shown;
    for (const std::filesystem::path &part : abs.relative_path()) {
        if (!part.empty() && part != ".") {
            shown += "/" + part.string();
        }
    }
    if (shown.empty()) {
        return "/";
    }
    if (!fileName.empty() && fileName.back() == '/') {
        shown += '/';
    }
    return shown;
}

// The operating system's description of an error, with trailing blanks,
// control characters and full stops removed.
std::string describe(int err) {
    std::string s = std::strerror(err);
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

// The folder part of a full path, as shown: what is left of it without its
// last part.
std::string folderOf(const std::string &shownPath) {
    const std::size_t slash = shownPath.find_last_of('/');
    return slash == 0 || slash == std::string::npos ? "/" : shownPath.substr(0, slash);
}

// The second part of the two messages: the system's description of the
// error, or what the layer found that no errno value says.
std::string reason(const std::string &fileName, const Status &status) {
    switch (status.kind()) {
    case Status::Kind::NotRegular:
        // Anything but a regular file is refused, and only ever opened with
        // O_PATH: opening a FIFO could block and opening a device can have
        // effects of its own.
        return "Not a regular file";
    case Status::Kind::InUse:
        return "The file is in use by another program";
    case Status::Kind::SystemFile:
        return "Nothing saved there is kept: the system itself makes that file system's content";
    case Status::Kind::Unreadable:
        return "No backup of its content can be made, since it cannot be read: " +
               describe(status.code());
    case Status::Kind::NoBackup: {
        // Both places were tried: beside the file, then the state folder.
        const std::string state = posix::backupStateFolder();
        std::string places = "\"" + folderOf(fullPath(fileName)) + "\"";
        if (!state.empty()) {
            places += " or \"" + state + "\"";
        }
        return "No backup of its content could be made in " + places + ": " +
               describe(status.code());
    }
    case Status::Kind::LooseStateFolder: {
        const std::optional<posix::LooseFolder> loose = posix::looseStateFolder();
        const std::string folder = loose ? loose->path : posix::backupStateFolder();
        const bool othersOwn = loose && loose->why == posix::LooseFolder::Why::NotOwned;
        return "No backup of its content could be made in \"" + folderOf(fullPath(fileName)) +
               "\", and \"" + folder + "\" is not used for one, since " +
               (othersOwn ? "it is another user's" : "others may write in it");
    }
    default:
        return describe(status.code());
    }
}

// The one place a save's failure becomes the user's message. A file left
// damaged is said so plainly, with where its previous content is; the
// sentence ends in a full stop of its own, since it ends in a quote.
[[noreturn]] void failSave(const std::string &fileName, const Status &status,
                           const std::string &backupPath) {
    if (status.kind() == Status::Kind::WriteFailed) {
        throw RegisterError("Stream write error");
    }
    if (status.kind() == Status::Kind::Damaged) {
        // A backup beside the file in a folder whose path the system cannot
        // give (longer than PATH_MAX) comes by its name alone: it lies in
        // the folder the file's own full path names.
        const std::string backup = !backupPath.empty() && backupPath[0] != '/'
                                       ? folderOf(fullPath(fileName)) + "/" + backupPath
                                       : backupPath;
        throw RegisterError("The file \"" + fullPath(fileName) +
                            "\" is damaged: writing it failed, and so did putting its previous "
                            "content back (" +
                            describe(status.code()) + "). Its previous content is in \"" + backup +
                            "\".");
    }
    throw RegisterError("Cannot create file \"" + fullPath(fileName) + "\". " +
                        reason(fileName, status));
}

[[noreturn]] void failLoad(const std::string &fileName, const Status &status) {
    throw RegisterError("Cannot open file \"" + fullPath(fileName) + "\". " +
                        reason(fileName, status));
}

// The old file, opened for writing as the user's open(name, O_WRONLY |
// O_CREAT) would open it, for reading too where that is allowed, and locked.
Status openOld(FilePlace &place, posix::OldFile &old) {
    struct stat opened {};
    Status status = place.open(O_RDWR, old.fd, opened);
    old.readable = status.ok();
    if (status.is(EACCES)) {
        status = place.open(O_WRONLY, old.fd, opened);
    }
    if (status.is(EOPNOTSUPP)) {
        // Only O_TRUNC opens it for writing here (see OldFile): read-only,
        // with the system asked whether this user may write it.
        status = place.open(O_RDONLY, old.fd, opened);
        old.readable = status.ok();
        old.writable = false;
        if (status.ok() &&
            ::faccessat(AT_FDCWD, posix::procPath(old.fd.get()).c_str(), W_OK, AT_EACCESS) != 0) {
            status = Status::lastError();
        }
    }
    if (!status.ok()) {
        return status;
    }
    return posix::lockFile(old.fd.get(), LOCK_EX);
}

// The register's bytes as the layer below writes them: every line followed
// by CR LF, made piece by piece in `buffer`, so that a million lines cost a
// few dozen system calls, not two million, and the text is never held a
// second time.
posix::Content contentOf(const Register &reg, char *buffer, std::size_t capacity) {
    return {registerTextSize(reg), [&reg, buffer, capacity](int fd) {
                return writeRegisterText(reg, buffer, capacity,
                                         [fd](const char *data, std::size_t size) {
                                             return posix::writeAll(fd, data, size);
                                         });
            }};
}

// Finds the place, then takes the first way that takes the save: a new name
// where nothing is there, else a replace (not for a file with several
// names, nor for one reached through a link), else in place (or in place
// alone, when asked). A name that changes meanwhile (created, replaced by a
// link) is looked up again, a few times at most.
Status saveSteps(const Register &reg, const std::string &fileName, bool inPlaceOnly, SaveWay &way,
                 std::string &backupPath) {
    if (fileName.empty()) {
        return Status::fromErrno(ENOENT);
    }
    // Everything the save needs in memory is taken before anything is created;
    // a small register needs no more than its own size. It is taken only once
    // this process may have it: in a memory cgroup the system would kill the
    // process, unsaved register and all, instead of refusing.
    constexpr std::size_t kChunk = 4u << 20;
    const std::uint64_t textSize = registerTextSize(reg);
    const std::size_t bufferSize =
        textSize < kChunk ? std::max<std::size_t>(static_cast<std::size_t>(textSize), 2) : kChunk;
    if (!posix::memoryFits(bufferSize)) {
        return Status::fromErrno(ENOMEM);
    }
    const std::unique_ptr<char[]> memory(new char[bufferSize]);
    const posix::Content content = contentOf(reg, memory.get(), bufferSize);
    constexpr int kAttempts = 5;
    for (int attempt = 0;; ++attempt) {
        const bool lastAttempt = attempt == kAttempts - 1;
        FilePlace place;
        Status status = place.find(fileName, FilePlace::Purpose::Save);
        if (status.is(ESTALE) && !lastAttempt) {
            continue;
        }
        if (!status.ok()) {
            return status;
        }
        if (!place.exists()) {
            if (inPlaceOnly) {
                return Status::fromErrno(ENOENT);
            }
            const posix::WayOutcome asNew = posix::saveAsNew(place, content);
            if (asNew.taken()) {
                way = SaveWay::NewName;
                return asNew.status();
            }
            // Someone created the name meanwhile: that file is replaced.
            if (lastAttempt) {
                return Status::fromErrno(EEXIST);
            }
            continue;
        }
        posix::OldFile old;
        status = openOld(place, old);
        if (status.is(ESTALE) && !lastAttempt) {
            continue;
        }
        if (!status.ok()) {
            return status;
        }
        // A file with more than one name is rewritten in place: a rename
        // would leave its other names with the old content. So is a file
        // reached through a link: only the system knows where it lies, and a
        // rename over the link would put a file in the link's place.
        if (!inPlaceOnly && !place.linked() && place.st().st_nlink <= 1) {
            const posix::WayOutcome replaced = posix::replaceByRename(place, old, content);
            if (replaced.taken()) {
                way = SaveWay::Replace;
                return replaced.status();
            }
        }
        way = SaveWay::InPlace;
        return posix::rewriteInPlace(place, old, content, backupPath);
    }
}

SaveWay save(const Register &reg, const std::string &fileName, bool inPlaceOnly) {
    SaveWay way = SaveWay::NewName;
    Status status;
    std::string backupPath;
    try {
        status = saveSteps(reg, fileName, inPlaceOnly, way, backupPath);
    } catch (const std::bad_alloc &) {
        // Before any way made its new file (each way reports its own).
        status = Status::fromErrno(ENOMEM);
    }
    if (!status.ok()) {
        failSave(fileName, status, backupPath);
    }
    return way;
}

// Finds the file and opens it for reading, locked. A name that holds another
// file by the time it is opened (ENOENT from the open, or ESTALE where a
// network or FUSE file system saw the file replaced) is looked up once more.
Status openForLoad(const std::string &fileName, Fd &fd, struct stat &opened) {
    if (fileName.empty()) {
        return Status::fromErrno(ENOENT);
    }
    Status status;
    for (int attempt = 0; attempt < 2; ++attempt) {
        FilePlace place;
        status = place.find(fileName, FilePlace::Purpose::Load);
        if (status.ok()) {
            status = place.open(O_RDONLY, fd, opened);
            if (status.is(ENOENT)) {
                continue;
            }
        }
        if (!status.is(ESTALE)) {
            break;
        }
    }
    if (!status.ok()) {
        return status;
    }
    // Others may read while we read, but a save of ours elsewhere waits; a
    // conflicting lock is reported at once instead of hanging the program.
    return posix::lockFile(fd.get(), LOCK_SH);
}

} // namespace

SaveWay saveRegister(const Register &reg, const std::string &fileName) {
    return save(reg, fileName, false);
}

void saveRegisterInPlace(const Register &reg, const std::string &fileName) {
    (void)save(reg, fileName, true);
}

void loadRegister(Register &reg, const std::string &fileName) {
    Fd fd;
    struct stat opened {};
    posix::WholeFile file;
    Status status = openForLoad(fileName, fd, opened);
    if (status.ok()) {
        status = posix::readWholeFile(fd.get(), opened.st_size, file);
    }
    if (!status.ok()) {
        failLoad(fileName, status);
    }
    // Everything is read: a descriptor opened for reading has nothing left
    // that its close could lose.
    (void)fd.close();
    reg.adoptText(std::move(file.text), file.size, file.capacity);
}

} // namespace kartoteka
