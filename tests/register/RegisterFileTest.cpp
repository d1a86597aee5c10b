#include "RegisterFile.h"
#include "RegisterFileTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct SplitCase {
    const char *what;
    std::string bytes;
    Lines lines;
};

using LoadSplitTest = RegisterFileCaseTest<SplitCase>;

TEST_P(LoadSplitTest, SplitsAtCrLfAndCrLfAndStopsAtNul) {
    const SplitCase &c = GetParam();
    writeBytes(path("in.txt"), c.bytes);
    Register reg;
    reg.append("previous");
    loadRegister(reg, path("in.txt"));
    EXPECT_EQ(linesOf(reg), c.lines);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, LoadSplitTest,
    ::testing::Values(
        SplitCase{"empty file", "", {}}, SplitCase{"CR LF", "a\r\nb\r\n", {"a", "b"}},
        SplitCase{"LF alone", "a\nb\n", {"a", "b"}}, SplitCase{"CR alone", "a\rb\r", {"a", "b"}},
        SplitCase{"LF CR is two breaks", "a\n\rb\n", {"a", "", "b"}},
        SplitCase{"two breaks in a row", "a\r\n\r\nb\r\n", {"a", "", "b"}},
        SplitCase{"last line without break", "a\r\nb", {"a", "b"}},
        SplitCase{"only a break", "\r\n", {""}},
        SplitCase{"mixed breaks", "a\rb\nc\r\nd", {"a", "b", "c", "d"}},
        SplitCase{"NUL in the middle of a line", std::string("ab\0cd\r\nef\r\n", 11), {"ab"}},
        SplitCase{"NUL right after a break", std::string("a\r\n\0b\r\n", 7), {"a"}},
        SplitCase{"NUL first", std::string("\0abc", 4), {}},
        SplitCase{"any shape, high bytes",
                  "x\r\n,,,,\r\n\x81\x9e\xff,1\r\n",
                  {"x", ",,,,", "\x81\x9e\xff,1"}}),
    NameOfCase());

TEST_F(RegisterFileTest, SaveWritesEveryLineWithCrLfAndLoadsBackIdentical) {
    const Lines lines = {"Jan,Nov\xe1k,20,mu\x9e", "", "a,b,c,d,e", "  ",
                         "\x81\x83\x88\x90\x98\xff"};
    const Register reg = registerOf(lines);
    saveRegister(reg, path("out.csv"));
    EXPECT_EQ(readBytes(path("out.csv")),
              "Jan,Nov\xe1k,20,mu\x9e\r\n\r\na,b,c,d,e\r\n  \r\n\x81\x83\x88\x90\x98\xff\r\n");
    Register back;
    loadRegister(back, path("out.csv"));
    EXPECT_EQ(linesOf(back), lines);
}

TEST_F(RegisterFileTest, EmptyRegisterGivesAnEmptyFileOverAnOldOne) {
    writeBytes(path("old.txt"), "old content\r\n");
    saveRegister(Register(), path("old.txt"));
    EXPECT_EQ(readBytes(path("old.txt")), "");
    saveRegister(Register(), path("new.txt"));
    EXPECT_TRUE(fs::exists(path("new.txt")));
    EXPECT_EQ(fs::file_size(path("new.txt")), 0u);
    EXPECT_EQ(entries(), (std::vector<std::string>{"new.txt", "old.txt"}));
}

TEST_F(RegisterFileTest, SaveReplacesAnOldFileKeepingItsPermissionsAndLinks) {
    writeBytes(path("real.txt"), "old\r\nlines\r\n");
    ASSERT_EQ(::chmod(path("real.txt").c_str(), 0640), 0);
    fs::create_symlink("real.txt", path("link.txt"));

    saveRegister(registerOf({"new"}), path("link.txt"));

    EXPECT_TRUE(fs::is_symlink(path("link.txt")));
    EXPECT_EQ(readBytes(path("real.txt")), "new\r\n");
    struct stat st {};
    ASSERT_EQ(::stat(path("real.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(entries(), (std::vector<std::string>{"link.txt", "real.txt"}));
}

// The system follows up to 40 links in a row; so do save and load, and the
// links stay links: the file at the end is rewritten in place.
TEST_F(RegisterFileTest, ChainOfFortyLinksLoadsAndSaves) {
    linkChain("chain", 40);
    Register reg;
    loadRegister(reg, path("chain0"));
    EXPECT_EQ(linesOf(reg), Lines{"end"});
    EXPECT_EQ(saveRegister(registerOf({"saved"}), path("chain0")), kartoteka::SaveWay::InPlace);
    EXPECT_EQ(readBytes(path("chain40")), "saved\r\n");
    EXPECT_TRUE(fs::is_symlink(path("chain0")));
    EXPECT_TRUE(fs::is_symlink(path("chain39")));
}

TEST_F(RegisterFileTest, SaveThroughADanglingLinkCreatesItsTarget) {
    fs::create_symlink("target.txt", path("link.txt"));
    saveRegister(registerOf({"x"}), path("link.txt"));
    EXPECT_TRUE(fs::is_symlink(path("link.txt")));
    EXPECT_EQ(readBytes(path("target.txt")), "x\r\n");
}

TEST_F(RegisterFileTest, NewFileGetsTheUsualPermissions) {
    const mode_t old = ::umask(022);
    saveRegister(registerOf({"x"}), path("fresh.txt"));
    ::umask(old);
    struct stat st {};
    ASSERT_EQ(::stat(path("fresh.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

struct BadName {
    const char *what;
    std::string name;            // in the test's folder
    std::string reason;          // why a save refuses it
    std::string loadReason = ""; // why a load does, where that is different
};

// Every kind of name that is no place for a register, made in each test's
// folder.
class BadNameTest : public RegisterFileCaseTest<BadName> {
protected:
    void SetUp() override {
        RegisterFileCaseTest::SetUp();
        writeBytes(path("plain"), "not a folder");
        fs::create_directory(path("folder.txt"));
        ASSERT_EQ(::mkfifo(path("pipe.txt").c_str(), 0600), 0);
        fs::create_symlink("/dev/null", path("null.txt"));
        fs::create_symlink("folder.txt", path("to-folder.txt"));
        linkChain("chain", 41);
        fs::create_directories(path("deep/inner"));
        fs::create_symlink("deep/inner", path("up"));
        socket_ = std::make_unique<Socket>(path("socket.txt"));
    }

    std::unique_ptr<Socket> socket_;
};

TEST_P(BadNameTest, SaveNamesTheFullPathAndLeavesNothingBehind) {
    const BadName &c = GetParam();
    if (c.reason.empty()) {
        GTEST_SKIP() << "a save gives a missing name a new file";
    }
    const auto before = entries();
    EXPECT_EQ(failureOf([&] { saveRegister(registerOf({"a"}), path(c.name)); }),
              "Cannot create file \"" + path(c.name) + "\". " + c.reason);
    EXPECT_EQ(entries(), before);
    EXPECT_TRUE(fs::is_fifo(path("pipe.txt")));
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    EXPECT_EQ(readBytes(path("plain")), "not a folder");
    EXPECT_EQ(readBytes(path("chain41")), "end\r\n");
}

TEST_P(BadNameTest, LoadLeavesTheRegisterAsItWas) {
    const BadName &c = GetParam();
    Register reg;
    reg.append("kept");
    EXPECT_EQ(failureOf([&] { loadRegister(reg, path(c.name)); }),
              "Cannot open file \"" + path(c.name) + "\". " +
                  (c.loadReason.empty() ? c.reason : c.loadReason));
    EXPECT_EQ(linesOf(reg), Lines{"kept"});
}

INSTANTIATE_TEST_SUITE_P(
    Names, BadNameTest,
    ::testing::Values(BadName{"missing folder", "missing/x.txt", "No such file or directory"},
                      BadName{"file as folder", "plain/x.txt", "Not a directory"},
                      BadName{"folder", "folder.txt", "Is a directory"},
                      BadName{"name too long", std::string(256, 'n'), "File name too long"},
                      // A FIFO with no reader would block an ordinary open for writing.
                      BadName{"FIFO", "pipe.txt", "Not a regular file"},
                      // Devices are never opened, not even for a look.
                      BadName{"link to a device", "null.txt", "Not a regular file"},
                      BadName{"socket", "socket.txt", "Not a regular file"},
                      BadName{"link to a folder", "to-folder.txt", "Is a directory"},
                      // One link more than the system follows.
                      BadName{"chain of 41 links", "chain0", "Too many levels of symbolic links"},
                      BadName{"missing file", "missing.txt", "", "No such file or directory"},
                      // ".." after a link leads into the link's target's parent (deep/),
                      // not back to this folder: the message keeps it as written.
                      BadName{"folder up from a link", "up/../missing/x.txt",
                              "No such file or directory"}),
    NameOfCase());

// The files of /proc and /sys are the kernel's: it makes what they show as
// they are read, and takes what is written to one as a command. A save there
// would keep nothing; it is refused before anything is opened for writing,
// whether the file is writable (a process's name), read-only, new, or
// reached through a link, and leaves nothing behind.
struct SystemFileCase {
    const char *what;
    std::string name; // "{dir}" the test's folder
};

using SystemFileTest = RegisterFileCaseTest<SystemFileCase>;

TEST_P(SystemFileTest, SaveIsRefusedAndChangesNothing) {
    const SystemFileCase &c = GetParam();
    fs::create_symlink("/proc/version", path("version.txt"));
    const std::string name = inFolder(c.name, dir_.string());
    const std::string version = readBytes("/proc/version");
    const std::string comm = readBytes("/proc/self/comm");

    EXPECT_EQ(failureOf([&] { saveRegister(registerOf({"a"}), name); }),
              "Cannot create file \"" + name +
                  "\". Nothing saved there is kept: the system itself makes that file "
                  "system's content");
    EXPECT_EQ(readBytes("/proc/version"), version);
    EXPECT_EQ(readBytes("/proc/self/comm"), comm);
    EXPECT_FALSE(fs::exists("/proc/kartoteka.txt"));
    EXPECT_EQ(entries(), std::vector<std::string>{"version.txt"});
}

INSTANTIATE_TEST_SUITE_P(
    Names, SystemFileTest,
    ::testing::Values(SystemFileCase{"read-only file of proc", "/proc/version"},
                      SystemFileCase{"writable file of proc", "/proc/self/comm"},
                      SystemFileCase{"new name in proc", "/proc/kartoteka.txt"},
                      SystemFileCase{"new name in sys", "/sys/kartoteka.txt"},
                      SystemFileCase{"link to a file of proc", "{dir}/version.txt"}),
    NameOfCase());

TEST_F(RegisterFileTest, RelativeNameIsReportedAsFullPath) {
    const fs::path cwd = fs::current_path();
    fs::current_path(dir_);
    const std::string message = failureOf([] { saveRegister(Register(), "nowhere/./x.txt"); });
    const std::string loadMessage = failureOf([] {
        Register reg;
        loadRegister(reg, "missing.txt");
    });
    fs::current_path(cwd);
    EXPECT_EQ(message,
              "Cannot create file \"" + path("nowhere/x.txt") + "\". No such file or directory");
    EXPECT_EQ(loadMessage,
              "Cannot open file \"" + path("missing.txt") + "\". No such file or directory");
}

// Sparse: as large as all of the machine's memory, yet it costs no disk. A
// load, which would hold it all, is refused before it asks for the memory;
// the in-place way holds none of the old content in memory, and its backup
// keeps the holes, so it saves over the file as over any other.
TEST_F(RegisterFileTest, FileAsLargeAsTheMemoryIsRefusedByLoadNotByInPlace) {
    const unsigned long long physical = static_cast<unsigned long long>(::sysconf(_SC_PHYS_PAGES)) *
                                        static_cast<unsigned long long>(::sysconf(_SC_PAGESIZE));
    {
        const int fd = ::open(path("huge.txt").c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(physical)), 0);
        ::close(fd);
    }
    Register reg;
    reg.append("kept");
    EXPECT_EQ(failureOf([&] { loadRegister(reg, path("huge.txt")); }),
              "Cannot open file \"" + path("huge.txt") + "\". Cannot allocate memory");
    EXPECT_EQ(linesOf(reg), Lines{"kept"});
    EXPECT_EQ(failureOf([&] { kartoteka::saveRegisterInPlace(reg, path("huge.txt")); }), "");
    ASSERT_EQ(fs::file_size(path("huge.txt")), 6u);
    EXPECT_EQ(readBytes(path("huge.txt")), "kept\r\n");
    EXPECT_EQ(entries(), std::vector<std::string>{"huge.txt"});
}

// Another save or load of ours, or any program that locks the file: an
// exclusive lock keeps both off it, a shared one (as `flock -s`, which any
// reader may take) the save. Either is refused at once, saying so.
TEST_F(RegisterFileTest, FileLockedByAnotherProgramIsRefusedAtOnce) {
    const std::string inUse = "\". The file is in use by another program";
    for (const int how : {LOCK_EX, LOCK_SH}) {
        SCOPED_TRACE(how == LOCK_EX ? "exclusive lock" : "shared lock");
        writeBytes(path("busy.txt"), "busy\r\n");
        const int holder = ::open(path("busy.txt").c_str(), O_RDONLY);
        ASSERT_GE(holder, 0);
        ASSERT_EQ(::flock(holder, how), 0);
        Register reg;
        reg.append("kept");
        EXPECT_EQ(failureOf([&] { loadRegister(reg, path("busy.txt")); }),
                  how == LOCK_EX ? "Cannot open file \"" + path("busy.txt") + inUse : "");
        EXPECT_EQ(failureOf([&] { saveRegister(registerOf({"new"}), path("busy.txt")); }),
                  "Cannot create file \"" + path("busy.txt") + inUse);
        ::close(holder);
        EXPECT_EQ(linesOf(reg), how == LOCK_EX ? Lines{"kept"} : Lines{"busy"});
        EXPECT_EQ(readBytes(path("busy.txt")), "busy\r\n");
        EXPECT_EQ(entries(), std::vector<std::string>{"busy.txt"});
    }
}

// Another program swapping the name with a second file all the time: every
// save finds the name holding a file, whichever it is at that moment, and
// succeeds; nothing is left beside the two.
TEST_F(RegisterFileTest, SaveSucceedsWhileTheNameIsSwappedWithAnotherFile) {
    writeBytes(path("reg.txt"), "old\r\n");
    writeBytes(path("other.txt"), "other\r\n");
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        const int folder = ::open(dir_.c_str(), O_PATH | O_DIRECTORY);
        while (!stop) {
            (void)::renameat2(folder, "reg.txt", folder, "other.txt", RENAME_EXCHANGE);
        }
        ::close(folder);
    });
    int failed = 0;
    std::string firstFailure;
    for (int i = 0; i < 300; ++i) {
        const std::string failure =
            failureOf([&] { saveRegister(registerOf({"new"}), path("reg.txt")); });
        if (!failure.empty() && failed++ == 0) {
            firstFailure = failure;
        }
    }
    stop = true;
    swapper.join();
    EXPECT_EQ(failed, 0) << firstFailure;
    EXPECT_EQ(entries(), (std::vector<std::string>{"other.txt", "reg.txt"}));
}

TEST_F(RegisterFileTest, LoadOfMoreLinesThanTheRegisterTakesKeepsThoseBefore) {
    writeBytes(path("many.txt"), "1\r\n2\r\n3\r\n4\r\n");
    Register reg(2);
    EXPECT_EQ(failureOf([&] { loadRegister(reg, path("many.txt")); }), "Unable to insert a line");
    EXPECT_EQ(linesOf(reg), (Lines{"1", "2"}));
}

// A save that runs out of room part way must report it and must not touch
// the old file. A child process gets a file size limit far below the new
// content. With the signal's default action, as a program that does not make
// the start-up call would have it, the kernel ends the child with SIGXFSZ in
// the middle of the save; after ignoreFileSizeSignal(), as the program calls
// it, write() comes back short and the save says so. Either way the old file
// stays and nothing is left in the folder. In place, the limit stops the
// backup of the old content, before the file changes: that is a file that
// could not be created, not a failed write.
struct SizeLimitCase {
    const char *what;
    bool oldFile;
    bool ignoreSignal;
    bool inPlace;
};

std::string sizeLimitMessage(const SizeLimitCase &c, const std::string &target) {
    return c.inPlace ? "Cannot create file \"" + target + "\". File too large"
                     : "Stream write error";
}

using FileSizeLimitTest = RegisterFileCaseTest<SizeLimitCase>;

TEST_P(FileSizeLimitTest, KillsOnlyWithoutTheStartUpCallAndKeepsTheOldFile) {
    const SizeLimitCase &c = GetParam();
    std::string old;
    for (int i = 0; i < 200; ++i) {
        old += "old line " + std::to_string(i) + "\r\n";
    }
    writeBytes(path("keep.txt"), old);
    const auto before = entries();
    const std::string target = path(c.oldFile ? "keep.txt" : "new.txt");

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_DFL);
        if (c.ignoreSignal) {
            kartoteka::ignoreFileSizeSignal();
        }
        const rlimit limit{1000, 1000};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        Register reg;
        for (int i = 0; i < 5000; ++i) {
            reg.append("new line " + std::to_string(i));
        }
        try {
            if (c.inPlace) {
                kartoteka::saveRegisterInPlace(reg, target);
            } else {
                (void)saveRegister(reg, target);
            }
        } catch (const RegisterError &e) {
            ::_exit(std::string(e.what()) == sizeLimitMessage(c, target) ? 0 : 2);
        }
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (c.ignoreSignal) {
        ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
        EXPECT_EQ(WEXITSTATUS(status), 0) << "1: save succeeded, 2: other message";
    } else {
        ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
        EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
    }
    EXPECT_EQ(readBytes(path("keep.txt")), old);
    EXPECT_EQ(entries(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Saves, FileSizeLimitTest,
    ::testing::Values(SizeLimitCase{"old file, default action", true, false, false},
                      SizeLimitCase{"new name, default action", false, false, false},
                      SizeLimitCase{"old file, signal ignored", true, true, false},
                      SizeLimitCase{"new name, signal ignored", false, true, false},
                      SizeLimitCase{"in place, signal ignored", true, true, true},
                      SizeLimitCase{"in place, default action", true, false, true}),
    NameOfCase());

// A folder with a path of nearly the longest the system takes, and a name of
// the longest a folder takes: every save after the first must work as well.
struct LongNameCase {
    const char *what;
    bool longFolder;
};

using LongNameTest = RegisterFileCaseTest<LongNameCase>;

TEST_P(LongNameTest, SavesAgainAndAgain) {
    std::string name;
    if (GetParam().longFolder) {
        std::string folder = dir_.string();
        const std::size_t longest = 4080;
        while (folder.size() + 1 < longest) {
            const std::size_t room = longest - folder.size() - 1;
            folder += "/" + std::string(std::min<std::size_t>(room, 200), 'd');
            ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0) << folder.size();
        }
        name = folder + "/x.txt";
    } else {
        name = dir_.string() + "/" + std::string(255, 'n');
    }
    EXPECT_EQ(saveRegister(registerOf({"first"}), name), kartoteka::SaveWay::NewName);
    EXPECT_EQ(saveRegister(registerOf({"second"}), name), kartoteka::SaveWay::Replace);
    kartoteka::saveRegisterInPlace(registerOf({"third"}), name);
    Register reg;
    loadRegister(reg, name);
    EXPECT_EQ(linesOf(reg), Lines{"third"});
}

INSTANTIATE_TEST_SUITE_P(Names, LongNameTest,
                         ::testing::Values(LongNameCase{"long folder path", true},
                                           LongNameCase{"longest entry", false}),
                         NameOfCase());

} // namespace

namespace {

// Files under /proc report a size of 0 and still have content: the load must
// read to the end of the file, not to the size it was told.
TEST(RegisterFileRead, ReadsPastTheSizeTheFileReports) {
    Register reg;
    loadRegister(reg, "/proc/self/status");
    ASSERT_GT(reg.count(), 3u);
    EXPECT_EQ(reg.line(0).substr(0, 5), "Name:");
}

} // namespace
