// What the desktop's bridge to sftp and smb shares (gvfs's FUSE mounts under
// $XDG_RUNTIME_DIR/gvfs/) answers to the calls a save makes, as measured on
// an sftp location and a Samba guest share served on 127.0.0.1, checked
// again on every run on those real mounts and on share_fs.cpp, the stand-in
// that copies them: a bridge that changes, or a stand-in that drifts from
// it, fails here. on-network-mounts.sh runs it on the three, naming each in
// KARTOTEKA_TEST_NETWORK_MOUNT (sftp, smb, share); elsewhere it skips.
#include "RegisterFileTestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// 0 when the call worked, else its errno value.
int outcome(bool worked) {
    // errno is read only when the call failed, so a value left by an earlier call never turns a
    // success into an error. Callers pass the result straight in, before anything else can set
    // errno.
    return worked ? 0 : errno;
}

// A file of five bytes, made and closed.
void makeFile(const std::string &file) {
    // O_EXCL makes a name that is already there fail with EEXIST, so each caller needs a folder
    // without this name.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    // ASSERT_* returns from the enclosing function, which therefore has to be void; the calling
    // row still runs on after the recorded failure.
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ASSERT_EQ(::write(fd, "old\r\n", 5), 5);
    ASSERT_EQ(::close(fd), 0);
}

// Opens an existing file with `flags`, writes through it and closes it.
int openExistingAndWrite(const std::string &dir, int flags) {
    // The file is closed again before the open below, so that open meets a file that no other
    // descriptor here holds.
    makeFile(dir + "/f");
    const int fd = ::open((dir + "/f").c_str(), flags);
    if (fd < 0) {
        // A refusal at the open and one at the write come back alike; a row doesn't tell which of
        // the two steps answered.
        return errno;
    }
    // The outcome is taken before the close, which could set errno itself.
    const int r = outcome(::write(fd, "new\r\n", 5) == 5);
    ::close(fd);
    return r;
}

// Runs `call` on a descriptor of a new file opened with `flags`.
int onNewFile(const std::string &dir, int flags, const std::function<bool(int)> &call) {
    // The new file is "n", while makeFile's callers use "f" and "g", so a row can have a source
    // and a new file side by side.
    const int fd = ::open((dir + "/n").c_str(), flags | O_CREAT | O_EXCL, 0644);
    if (fd < 0) {
        return errno;
    }
    // Where `call` chains steps with &&, the first that fails ends the chain, and its errno is the
    // one reported.
    const int r = outcome(call(fd));
    ::close(fd);
    return r;
}

// One row of the table. `call` gets an empty folder that exists, and returns 0 or an errno value
// to be held against one of the two columns. The columns differ only for fchmod and for the name
// with a colon.
struct BridgeCall {
    const char *what;
    std::function<int(const std::string &dir)> call;
    int sftp; // what the sftp mount answers: 0 or an errno value
    int smb;  // what the smb mount answers, and share_fs with it
};

// Refusals are expected values just like successes: a mount that starts to accept a call it used
// to refuse fails its row too.
const BridgeCall kCalls[] = {
    {"O_TMPFILE",
     [](const std::string &dir) {
         // O_TMPFILE takes the folder's path, not a file's, and makes a file without a name; it
         // needs a mode that can write.
         const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR, 0600);
         const int r = outcome(fd >= 0);
         if (fd >= 0) {
             ::close(fd);
         }
         return r;
     },
     EOPNOTSUPP, EOPNOTSUPP},
    {"write to a new file opened O_RDWR",
     [](const std::string &dir) {
         return onNewFile(dir, O_RDWR, [](int fd) { return ::write(fd, "x\r\n", 3) == 3; });
     },
     0, 0},
    {"existing file opened O_WRONLY",
     [](const std::string &dir) { return openExistingAndWrite(dir, O_WRONLY); }, EOPNOTSUPP,
     EOPNOTSUPP},
    {"existing file opened O_RDWR",
     [](const std::string &dir) { return openExistingAndWrite(dir, O_RDWR); }, EOPNOTSUPP,
     EOPNOTSUPP},
    {"existing file opened O_WRONLY | O_TRUNC",
     [](const std::string &dir) { return openExistingAndWrite(dir, O_WRONLY | O_TRUNC); }, 0, 0},
    {"existing file opened O_WRONLY | O_APPEND",
     [](const std::string &dir) { return openExistingAndWrite(dir, O_WRONLY | O_APPEND); }, 0, 0},
    {"write after the file was opened for reading",
     [](const std::string &dir) {
         return onNewFile(dir, O_WRONLY, [&dir](int fd) {
             // The reader is closed again before the write, so the refusal expected here comes
             // after an open that is already over, not from two descriptors being open at once.
             const int reader = ::open((dir + "/n").c_str(), O_RDONLY);
             if (reader >= 0) {
                 ::close(reader);
             }
             return ::write(fd, "x\r\n", 3) == 3;
         });
     },
     EOPNOTSUPP, EOPNOTSUPP},
    {"ftruncate through O_RDWR",
     [](const std::string &dir) {
         return onNewFile(dir, O_RDWR, [](int fd) {
             // Cuts the three bytes written to one, with no read in between; the row that reads
             // first expects EOPNOTSUPP for the same cut.
             return ::write(fd, "x\r\n", 3) == 3 && ::ftruncate(fd, 1) == 0;
         });
     },
     0, 0},
    {"write through O_RDWR after reading through it",
     [](const std::string &dir) {
         return onNewFile(dir, O_RDWR, [](int fd) {
             char c = 0;
             // pread leaves the file position alone, so the second write would go on at byte 3.
             // The read is what sets this row apart from plain writing through O_RDWR, which is
             // expected to work.
             return ::write(fd, "x\r\n", 3) == 3 && ::pread(fd, &c, 1, 0) == 1 &&
                    ::write(fd, "y\r\n", 3) == 3;
         });
     },
     EOPNOTSUPP, EOPNOTSUPP},
    {"ftruncate through O_RDWR after reading through it",
     [](const std::string &dir) {
         return onNewFile(dir, O_RDWR, [](int fd) {
             char c = 0;
             return ::write(fd, "x\r\n", 3) == 3 && ::pread(fd, &c, 1, 0) == 1 &&
                    ::ftruncate(fd, 1) == 0;
         });
     },
     EOPNOTSUPP, EOPNOTSUPP},
    {"ftruncate through O_WRONLY",
     [](const std::string &dir) {
         return onNewFile(dir, O_WRONLY, [](int fd) {
             return ::write(fd, "x\r\n", 3) == 3 && ::ftruncate(fd, 1) == 0;
         });
     },
     0, 0},
    {"fallocate",
     [](const std::string &dir) {
         // Mode 0 asks for 100 bytes from offset 0 and would also grow the empty file to that
         // size.
         return onNewFile(dir, O_WRONLY, [](int fd) { return ::fallocate(fd, 0, 0, 100) == 0; });
     },
     EOPNOTSUPP, EOPNOTSUPP},
    {"fsync of a file and its folder",
     [](const std::string &dir) {
         // A folder can be opened only for reading, and fsync accepts such a descriptor. If this
         // open fails, fsync on -1 gives EBADF and the row fails.
         const int folder = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
         const int r = onNewFile(dir, O_WRONLY, [folder](int fd) {
             return ::write(fd, "x\r\n", 3) == 3 && ::fsync(fd) == 0 && ::fsync(folder) == 0;
         });
         ::close(folder);
         return r;
     },
     0, 0},
    {"link",
     [](const std::string &dir) {
         makeFile(dir + "/f");
         // "g" is free, so the refusal can't be EEXIST; it is about hard links as such.
         return outcome(::link((dir + "/f").c_str(), (dir + "/g").c_str()) == 0);
     },
     EPERM, EPERM},
    {"RENAME_NOREPLACE to a free name",
     [](const std::string &dir) {
         makeFile(dir + "/f");
         return outcome(::renameat2(AT_FDCWD, (dir + "/f").c_str(), AT_FDCWD, (dir + "/g").c_str(),
                                    RENAME_NOREPLACE) == 0);
     },
     0, 0},
    {"RENAME_NOREPLACE to a taken name",
     [](const std::string &dir) {
         makeFile(dir + "/f");
         makeFile(dir + "/g");
         // Both names exist, so the flag has to stop the rename; a plain rename would replace "g".
         return outcome(::renameat2(AT_FDCWD, (dir + "/f").c_str(), AT_FDCWD, (dir + "/g").c_str(),
                                    RENAME_NOREPLACE) == 0);
     },
     EEXIST, EEXIST},
    {"RENAME_EXCHANGE",
     [](const std::string &dir) {
         makeFile(dir + "/f");
         makeFile(dir + "/g");
         // An exchange needs both names to exist, else it would fail with ENOENT; with both made,
         // EINVAL is the answer to the flag itself.
         return outcome(::renameat2(AT_FDCWD, (dir + "/f").c_str(), AT_FDCWD, (dir + "/g").c_str(),
                                    RENAME_EXCHANGE) == 0);
     },
     EINVAL, EINVAL},
    {"fchmod",
     [](const std::string &dir) {
         return onNewFile(dir, O_WRONLY, [](int fd) { return ::fchmod(fd, 0600) == 0; });
     },
     0, EOPNOTSUPP},
    {"fchown",
     [](const std::string &dir) {
         // Asks for root as owner and group. The expected ENOSYS says the call isn't provided at
         // all, unlike the EPERM an unprivileged caller would get for lack of rights.
         return onNewFile(dir, O_WRONLY, [](int fd) { return ::fchown(fd, 0, 0) == 0; });
     },
     ENOSYS, ENOSYS},
    {"a user extended attribute",
     [](const std::string &dir) {
         return onNewFile(dir, O_WRONLY,
                          [](int fd) { return ::fsetxattr(fd, "user.k", "v", 1, 0) == 0; });
     },
     EOPNOTSUPP, EOPNOTSUPP},
    {"copy_file_range within the mount",
     [](const std::string &dir) {
         makeFile(dir + "/f");
         const int from = ::open((dir + "/f").c_str(), O_RDONLY);
         const int r = onNewFile(dir, O_WRONLY, [from](int fd) {
             // Null offsets use and advance each descriptor's own position. Five is the whole of
             // what makeFile wrote, so a shorter copy counts as a failure.
             return ::copy_file_range(from, nullptr, fd, nullptr, 5, 0) == 5;
         });
         ::close(from);
         return r;
     },
     0, 0},
    {"FICLONE within the mount",
     [](const std::string &dir) {
         makeFile(dir + "/f");
         const int from = ::open((dir + "/f").c_str(), O_RDONLY);
         // The ioctl is made on the destination, with the source descriptor as its argument.
         const int r =
             onNewFile(dir, O_WRONLY, [from](int fd) { return ::ioctl(fd, FICLONE, from) == 0; });
         ::close(from);
         return r;
     },
     EOPNOTSUPP, EOPNOTSUPP},
    {"a flock held by another descriptor",
     [](const std::string &dir) {
         makeFile(dir + "/f");
         // Two separate opens, not a dup: a flock belongs to the open file description, so these
         // two can conflict within one process, while duplicates would share the lock.
         const int a = ::open((dir + "/f").c_str(), O_RDONLY);
         const int b = ::open((dir + "/f").c_str(), O_RDONLY);
         // LOCK_NB turns a conflict into EWOULDBLOCK; without it the second flock would wait
         // forever for a lock this same thread holds.
         const int r =
             outcome(::flock(a, LOCK_EX | LOCK_NB) == 0 && ::flock(b, LOCK_SH | LOCK_NB) == 0);
         ::close(a);
         ::close(b);
         return r;
     },
     EWOULDBLOCK, EWOULDBLOCK},
    {"a name with a colon",
     [](const std::string &dir) {
         const int fd = ::open((dir + "/a:b").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
         const int r = outcome(fd >= 0);
         if (fd >= 0) {
             ::close(fd);
         }
         return r;
     },
     0, EINVAL},
    {"a Czech name",
     [](const std::string &dir) {
         const int fd =
             ::open((dir + "/Žluťoučký kůň.txt").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
         // When the open fails, && skips the write, so errno is still the open's.
         const int r = outcome(fd >= 0 && ::write(fd, "x\r\n", 3) == 3);
         if (fd >= 0) {
             ::close(fd);
         }
         return r;
     },
     0, 0},
};

class BridgeCallsTest : public RegisterFileTest {};

// Walks the table in order, giving each row a new folder and comparing its answer with the column
// for the mount named in the environment. A wrong answer is recorded and the walk goes on, so one
// run shows every row that differs.
TEST_F(BridgeCallsTest, AnswerAsMeasured) {
    const char *mount = std::getenv("KARTOTEKA_TEST_NETWORK_MOUNT");
    if (mount == nullptr || *mount == '\0') {
        GTEST_SKIP() << "runs on the desktop's network mounts and their stand-in: "
                        "tests/register/on-network-mounts.sh";
    }
    // Any value other than "sftp", "smb" and "share" among them, selects the smb column.
    const bool sftp = std::string(mount) == "sftp";
    int n = 0;
    for (const BridgeCall &c : kCalls) {
        // Names the row in failures raised inside makeFile as well, which doesn't know who called
        // it.
        SCOPED_TRACE(c.what);
        // A folder of its own for each, as the bridge keeps per-name state.
        const std::string dir = path(std::to_string(n++));
        // This one ends the test: without its folder, a row would report a missing path instead of
        // the mount's answer.
        ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0) << std::strerror(errno);
        const int expected = sftp ? c.sftp : c.smb;
        const int got = c.call(dir);
        // The message gives words for the numbers: an fchmod that starts to work on smb reads
        // "answered done, measured" and then the text for EOPNOTSUPP.
        EXPECT_EQ(got, expected) << "answered " << (got == 0 ? "done" : std::strerror(got))
                                 << ", measured "
                                 << (expected == 0 ? "done" : std::strerror(expected));
    }
}

} // namespace
