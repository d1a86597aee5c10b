// Where the in-place way's backup goes and what it is: beside the file or in
// the user's state folder, made without replacing anything, holding exactly
// the old content, and removed only while its name still holds it.
#include "posix/Backup.h"
#include "RegisterFileTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include <cstddef>

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/fs.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

using kartoteka::posix::Backup;

namespace {

mode_t modeOf(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A file holding `content` to back up, opened for reading; closed with the scope.
class Source {
public:
    Source(const std::string &path, const std::string &content) {
        std::ofstream(path, std::ios::binary) << content;
        fd_ = ::open(path.c_str(), O_RDONLY);
        EXPECT_GE(fd_, 0) << path;
    }
    Source(const Source &) = delete;
    Source &operator=(const Source &) = delete;
    ~Source() { ::close(fd_); }
    [[nodiscard]] int fd() const { return fd_; }

private:
    int fd_ = -1;
};

struct PlaceCase {
    const char *name;
    bool besideFile;
    // XDG_STATE_HOME: nullopt unset, otherwise relative to the test folder
    // when it starts with '/', and as it is when not.
    std::optional<std::string> stateHome;
    std::function<void(const std::string &dir)> prepare; // may be empty
    int error;                                           // what write() returns
    std::string folder;     // where the backup is, relative to the test folder
    std::string namePrefix; // what its name starts with ("" with an error)
};

void PrintTo(const PlaceCase &c, std::ostream *out) {
    *out << c.name;
}

class BackupPlaceTest : public RegisterFileTest, public ::testing::WithParamInterface<PlaceCase> {};

TEST_P(BackupPlaceTest, GoesWhereItMayAndHoldsTheOldContent) {
    const PlaceCase &c = GetParam();
    const bool modes = (mediumHas() & kModes) != 0;
    if (modes) {
        ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
    }
    ASSERT_EQ(::mkdir(path("w").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(path("home").c_str(), 0755), 0);
    writeBytes(path("w/reg.txt"), "old\r\n");
    if (c.prepare) {
        c.prepare(dir_.string());
    }
    const std::string old = "old\r\ncontent\r\n";
    const ScopedEnv home("HOME", path("home"));
    const ScopedEnv state("XDG_STATE_HOME",
                          c.stateHome && (*c.stateHome)[0] == '/'
                              ? std::optional<std::string>(dir_.string() + *c.stateHome)
                              : c.stateHome);

    const int folder = ::open(path("w").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(folder, 0);
    const Source source(path("source"), old);
    Backup backup;
    const int error = backup.write(folder, "reg.txt", c.besideFile, source.fd()).code();
    ::close(folder);
    const std::string made = backup.path();

    EXPECT_EQ(error, c.error) << std::strerror(error);
    if (c.error != 0) {
        EXPECT_EQ(made, "");
        // Nothing of a backup anywhere.
        for (const auto &e : fs::recursive_directory_iterator(dir_)) {
            EXPECT_EQ(e.path().string().find(".kartoteka-backup"), std::string::npos) << e.path();
        }
        return;
    }
    EXPECT_EQ(fs::path(made).parent_path(), fs::path(path(c.folder))) << made;
    EXPECT_EQ(fs::path(made).filename().string().rfind(c.namePrefix, 0), 0u) << made;
    EXPECT_EQ(readBytes(made), old);
    if (modes) {
        EXPECT_EQ(modeOf(made), 0600u);
    }
    if (modes && !c.besideFile) {
        // Each folder the backup made for itself is the user's alone.
        EXPECT_EQ(modeOf(path(c.folder)), 0700u);
    }
    EXPECT_EQ(readBytes(path("w/reg.txt")), "old\r\n");
}

// Folders the user may not write, or not read, are the in-place save's
// table (InPlaceBackupTest, in SaveAccessTest.cpp): it acts as another user
// and shows the whole save refused, or its backup in the state folder.
INSTANTIATE_TEST_SUITE_P(
    Places, BackupPlaceTest,
    ::testing::Values(
        PlaceCase{"BesideTheFile", true, "/state", {}, 0, "w", "reg.txt.kartoteka-backup"},
        PlaceCase{"BesideTheFileTheNameTaken", true, "/state",
                  [](const std::string &dir) {
                      std::ofstream(dir + "/w/reg.txt.kartoteka-backup") << "someone else's";
                  },
                  0, "w", "reg.txt.kartoteka-backup-"},
        PlaceCase{"StateHomeSetAndMissing", false, "/state", {}, 0, "state/kartoteka", ""},
        PlaceCase{"StateHomeUnset", false, std::nullopt, {}, 0, "home/.local/state/kartoteka", ""},
        PlaceCase{"StateHomeRelativeIsIgnored",
                  false,
                  "relative/state",
                  {},
                  0,
                  "home/.local/state/kartoteka",
                  ""},
        PlaceCase{"StateHomeUnderAFile", false, "/file/state",
                  [](const std::string &dir) { std::ofstream(dir + "/file") << "x"; }, ENOTDIR, "",
                  ""}),
    [](const ::testing::TestParamInfo<PlaceCase> &info) { return info.param.name; });

class BackupTest : public RegisterFileTest {};

// The backup's name in the state folder is the file's whole path, so that
// a person can tell whose it is; the name taken by someone else is never
// replaced, and removal leaves a name that holds another file by now.
TEST_F(BackupTest, NamesTheFileNeverReplacesAndRemovesOnlyItself) {
    // A state folder on a medium without modes is open to all, and so
    // not used: on the user's own disk, where it lives, it is not.
    SKIP_WHERE_MEDIUM_LACKS(kModes);
    ASSERT_EQ(::mkdir(path("w").c_str(), 0755), 0);
    const ScopedEnv state("XDG_STATE_HOME", path("state"));
    const int folder = ::open(path("w").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(folder, 0);
    const Source one(path("one"), "one");
    const Source two(path("two"), "two");
    Backup first;
    ASSERT_EQ(first.write(folder, "reg.txt", false, one.fd()).code(), 0);
    std::string expected = path("w/reg.txt") + ".kartoteka-backup";
    std::replace(expected.begin(), expected.end(), '/', '%');
    EXPECT_EQ(first.path(), path("state/kartoteka/" + expected));
    Backup second;
    ASSERT_EQ(second.write(folder, "reg.txt", false, two.fd()).code(), 0);
    EXPECT_NE(second.path(), first.path());
    EXPECT_EQ(readBytes(first.path()), "one");
    EXPECT_EQ(readBytes(second.path()), "two");

    // Someone put another file under the first backup's name: it stays.
    fs::remove(first.path());
    writeBytes(first.path(), "someone else's");
    EXPECT_EQ(first.remove().code(), 0);
    EXPECT_EQ(readBytes(first.path()), "someone else's");
    EXPECT_EQ(second.remove().code(), 0);
    EXPECT_FALSE(fs::exists(second.path()));

    ::close(folder);
}

// A name too long for a backup's suffix is cut at its start, before a whole
// character, beside the file on every medium: NTFS and exFAT refuse a name
// with half a character.
TEST_F(BackupTest, LongNamesAreCutBeforeAWholeCharacter) {
    ASSERT_EQ(::mkdir(path("w").c_str(), 0755), 0);
    const int folder = ::open(path("w").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(folder, 0);
    const Source one(path("one"), "x");
    Backup longName;
    ASSERT_EQ(longName.write(folder, std::string(255, 'n'), true, one.fd()).code(), 0);
    EXPECT_EQ(fs::path(longName.path()).filename().string(),
              std::string(231, 'n') + ".kartoteka-backup");
    EXPECT_EQ(longName.remove().code(), 0);

    // Cut before a whole character: "č" is two bytes in UTF-8, and the cut
    // would fall inside the first one kept.
    std::string czech;
    for (int i = 0; i < 127; ++i) {
        czech += "\xc4\x8d"; // č, 254 bytes in all
    }
    Backup czechName;
    ASSERT_EQ(czechName.write(folder, czech, true, one.fd()).code(), 0);
    const std::string kept = fs::path(czechName.path()).filename().string();
    EXPECT_EQ(kept, czech.substr(czech.size() - 230) + ".kartoteka-backup");
    EXPECT_EQ(czechName.remove().code(), 0);

    // Characters of three and four bytes (a euro sign, an emoji), the cut
    // falling after each of their bytes in turn: the name keeps the whole
    // characters behind the cut and nothing of the one it falls in.
    for (const std::string character : {"\xe2\x82\xac", "\xf0\x9f\x98\x80"}) {
        for (std::size_t into = 1; into < character.size(); ++into) {
            SCOPED_TRACE(std::to_string(character.size()) + " bytes, cut after " +
                         std::to_string(into));
            // 240 bytes of characters, then as many ASCII letters as put
            // the cut (231 bytes before the end) `into` bytes inside one.
            const std::size_t length = character.size();
            std::string wide;
            while (wide.size() < 240) {
                wide += character;
            }
            wide += std::string((231 + into) % length, 'y');
            const std::size_t cut = wide.size() - 231;
            ASSERT_EQ(cut % length, into);
            const std::size_t from = cut + length - into;
            Backup wideName;
            ASSERT_EQ(wideName.write(folder, wide, true, one.fd()).code(), 0);
            EXPECT_EQ(fs::path(wideName.path()).filename().string(),
                      wide.substr(from) + ".kartoteka-backup");
            EXPECT_EQ(wideName.remove().code(), 0);
        }
    }
    ::close(folder);
}

} // namespace

namespace {

// Only blocks of the file's own: a hole costs none.
blkcnt_t blocksOf(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_blocks : -1;
}

// The copy keeps a sparse file's holes (a backup of a file of gigabytes of
// them costs no disk), and putting it back makes the file exactly the old
// one again, holes read as zeros, whatever the file held since.
TEST_F(BackupTest, KeepsHolesAndPutsTheOldContentBackExactly) {
    SKIP_WHERE_MEDIUM_LACKS(kHoles);
    ASSERT_EQ(::mkdir(path("w").c_str(), 0755), 0);
    const std::string island(5000, 'i');
    const std::string old = std::string(1 << 20, '\0') + island + std::string(8 << 20, '\0');
    {
        const int fd = ::open(path("w/reg.txt").c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, island.data(), island.size(), 1 << 20),
                  static_cast<ssize_t>(island.size()));
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(old.size())), 0);
        ::close(fd);
    }
    const int folder = ::open(path("w").c_str(), O_RDONLY | O_DIRECTORY);
    const int file = ::open(path("w/reg.txt").c_str(), O_RDWR);
    ASSERT_GE(folder, 0);
    ASSERT_GE(file, 0);
    Backup backup;
    ASSERT_EQ(backup.write(folder, "reg.txt", true, file).code(), 0);
    EXPECT_EQ(backup.size(), static_cast<off_t>(old.size()));
    EXPECT_TRUE(readBytes(backup.path()) == old) << "the backup differs from the file";
    // A few blocks around the island, never the 9 MiB.
    EXPECT_LT(blocksOf(backup.path()) * 512, 1 << 20) << blocksOf(backup.path());

    // The file now holds other bytes all over, and more of them.
    const std::string other(12 << 20, 'x');
    ASSERT_EQ(::pwrite(file, other.data(), other.size(), 0), static_cast<ssize_t>(other.size()));
    ASSERT_EQ(backup.putBack(file).code(), 0);
    const std::string back = readBytes(path("w/reg.txt"));
    EXPECT_EQ(back.size(), old.size());
    EXPECT_EQ(std::mismatch(back.begin(), back.end(), old.begin(), old.end()).first - back.begin(),
              static_cast<std::ptrdiff_t>(std::min(back.size(), old.size())))
        << "the first difference";
    EXPECT_EQ(backup.remove().code(), 0);
    ::close(file);
    ::close(folder);
}

} // namespace

namespace {

// How a medium answers the backup's first two ways of copying: the clone
// (FICLONE) and the kernel's copy (copy_file_range). -1 lets the call run;
// otherwise the call fails with that errno, and 0 makes it return 0 without
// running: a kernel copy that copies nothing and says nothing, as some FUSE
// and network file systems answer.
struct CopyWayCase {
    const char *what;
    int clone;
    int kernelCopy;
};

void PrintTo(const CopyWayCase &c, std::ostream *out) {
    *out << c.what;
}

// Makes this process's FICLONE ioctls and copy_file_range calls answer as
// the case says (a seccomp filter, as the save child's --no-tmpfile does;
// the arguments are read as x86-64 passes them). False where it cannot be
// made.
bool answerCopiesAs(const CopyWayCase &c) {
#if !defined(__x86_64__)
    (void)c;
    return false;
#else
    constexpr unsigned kRequest = offsetof(seccomp_data, args) + sizeof(__u64);
    const auto answer = [](int error) {
        return error < 0 ? SECCOMP_RET_ALLOW
                         : SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA);
    };
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_copy_file_range, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, answer(c.kernelCopy)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_ioctl, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kRequest), // the low half on x86-64
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, FICLONE, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, answer(c.clone)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog filter{static_cast<unsigned short>(sizeof program / sizeof program[0]),
                            program};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
#endif
}

class BackupCopyWayTest : public RegisterFileTest,
                          public ::testing::WithParamInterface<CopyWayCase> {};

// Whichever way carries the bytes, the backup is the old content exactly:
// a clone refused with ENOTTY (as a FUSE driver without the ioctl answers)
// is a way not offered, a kernel copy that answers 0 before the end is no
// end of the file, and the buffer that takes over writes each piece of
// data where it lies, behind a hole as well. The backup is made in a child
// of the test whose calls answer as the row says.
TEST_P(BackupCopyWayTest, HoldsTheOldContentExactly) {
    SKIP_WHERE_MEDIUM_LACKS(kHoles);
    const CopyWayCase &c = GetParam();
    ASSERT_EQ(::mkdir(path("w").c_str(), 0755), 0);
    // Data, a hole, data, a hole at the end.
    const std::string head(3000, 'h');
    const std::string island(5000, 'i');
    const std::string old =
        head + std::string((1 << 20) - head.size(), '\0') + island + std::string(2 << 20, '\0');
    {
        const int fd = ::open(path("w/reg.txt").c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
        ASSERT_EQ(::pwrite(fd, island.data(), island.size(), 1 << 20),
                  static_cast<ssize_t>(island.size()));
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(old.size())), 0);
        ::close(fd);
    }
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(report[0]);
        std::string result = "no filter";
        if (answerCopiesAs(c)) {
            const int folder = ::open(path("w").c_str(), O_RDONLY | O_DIRECTORY);
            const int file = ::open(path("w/reg.txt").c_str(), O_RDONLY);
            Backup backup;
            const int code = backup.write(folder, "reg.txt", true, file).code();
            result = code != 0 ? "error " + std::to_string(code) : backup.path();
        }
        (void)!::write(report[1], result.data(), result.size());
        ::_exit(0);
    }
    ::close(report[1]);
    std::string result;
    char buffer[512];
    for (ssize_t n = 0; (n = ::read(report[0], buffer, sizeof buffer)) > 0;) {
        result.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(report[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (result == "no filter") {
        GTEST_SKIP() << "no seccomp filter can be set here";
    }
    ASSERT_EQ(result.rfind(path("w/reg.txt.kartoteka-backup"), 0), 0u) << result;
    const std::string backup = readBytes(result);
    EXPECT_EQ(backup.size(), old.size());
    EXPECT_EQ(std::mismatch(backup.begin(), backup.end(), old.begin(), old.end()).first -
                  backup.begin(),
              static_cast<std::ptrdiff_t>(std::min(backup.size(), old.size())))
        << "the first difference";
}

INSTANTIATE_TEST_SUITE_P(
    Ways, BackupCopyWayTest,
    ::testing::Values(CopyWayCase{"clone ENOTTY, the kernel copies", ENOTTY, -1},
                      CopyWayCase{"no clone, the kernel copies nothing", EOPNOTSUPP, 0},
                      CopyWayCase{"no clone, no kernel copy", EOPNOTSUPP, EXDEV}),
    NameOfCase());

} // namespace
