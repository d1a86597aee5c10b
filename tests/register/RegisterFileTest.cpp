#include "RegisterFile.h"
#include "Register.h"
#include "RegisterError.h"
#include "RegisterTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using kartoteka::loadRegister;
using kartoteka::Register;
using kartoteka::RegisterError;
using kartoteka::saveRegister;

using testsupport::Lines;
using testsupport::linesOf;
using testsupport::registerOf;

namespace {

class RegisterFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "kartoteka-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    [[nodiscard]] std::string path(const std::string &name) const { return (dir_ / name).string(); }

    static void writeBytes(const std::string &file, const std::string &bytes) {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        ASSERT_TRUE(out.good());
    }
    static std::string readBytes(const std::string &file) {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    [[nodiscard]] std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto &e : fs::directory_iterator(dir_)) {
            names.push_back(e.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // Runs `action` and returns the message it threw, or "" if it threw nothing.
    template <typename F> static std::string failureOf(F action) {
        try {
            action();
        } catch (const RegisterError &e) {
            return e.what();
        }
        return "";
    }

    fs::path dir_;
};

TEST_F(RegisterFileTest, LoadSplitsAtCrLfAndCrLfAndStopsAtNul) {
    struct Case {
        const char *what;
        std::string bytes;
        Lines lines;
    } const cases[] = {
        {"empty file", "", {}},
        {"CR LF", "a\r\nb\r\n", {"a", "b"}},
        {"LF alone", "a\nb\n", {"a", "b"}},
        {"CR alone", "a\rb\r", {"a", "b"}},
        {"LF CR is two breaks", "a\n\rb\n", {"a", "", "b"}},
        {"two breaks in a row", "a\r\n\r\nb\r\n", {"a", "", "b"}},
        {"last line without break", "a\r\nb", {"a", "b"}},
        {"only a break", "\r\n", {""}},
        {"mixed breaks", "a\rb\nc\r\nd", {"a", "b", "c", "d"}},
        {"NUL in the middle of a line", std::string("ab\0cd\r\nef\r\n", 11), {"ab"}},
        {"NUL right after a break", std::string("a\r\n\0b\r\n", 7), {"a"}},
        {"NUL first", std::string("\0abc", 4), {}},
        {"any shape, high bytes",
         "x\r\n,,,,\r\n\x81\x9e\xff,1\r\n",
         {"x", ",,,,", "\x81\x9e\xff,1"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        writeBytes(path("in.txt"), c.bytes);
        Register reg;
        reg.append("previous");
        loadRegister(reg, path("in.txt"));
        EXPECT_EQ(linesOf(reg), c.lines);
    }
}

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

TEST_F(RegisterFileTest, SaveFailuresNameTheFullPathAndLeaveNothingBehind) {
    writeBytes(path("plain"), "not a folder");
    fs::create_directory(path("folder.txt"));
    ASSERT_EQ(::mkfifo(path("pipe.txt").c_str(), 0600), 0);
    const std::string longName(256, 'n');
    struct Case {
        std::string name, expected;
    } const cases[] = {
        {path("missing/x.txt"),
         "Cannot create file \"" + path("missing/x.txt") + "\". No such file or directory"},
        {path("plain/x.txt"),
         "Cannot create file \"" + path("plain/x.txt") + "\". Not a directory"},
        {path("folder.txt"), "Cannot create file \"" + path("folder.txt") + "\". Is a directory"},
        {path(longName), "Cannot create file \"" + path(longName) + "\". File name too long"},
        // A FIFO with no reader would block an ordinary open for writing.
        {path("pipe.txt"), "Cannot create file \"" + path("pipe.txt") + "\". Not a regular file"},
    };
    const auto before = entries();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failureOf([&] { saveRegister(registerOf({"a"}), c.name); }), c.expected);
        EXPECT_EQ(entries(), before);
    }
    EXPECT_TRUE(fs::is_fifo(path("pipe.txt")));
    EXPECT_EQ(readBytes(path("plain")), "not a folder");
}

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

TEST_F(RegisterFileTest, LoadFailuresLeaveTheRegisterAsItWas) {
    fs::create_directory(path("folder.txt"));
    ASSERT_EQ(::mkfifo(path("pipe.txt").c_str(), 0600), 0);
    // Sparse: as large as all of the machine's memory, yet it costs no disk.
    const unsigned long long physical = static_cast<unsigned long long>(::sysconf(_SC_PHYS_PAGES)) *
                                        static_cast<unsigned long long>(::sysconf(_SC_PAGESIZE));
    {
        const int fd = ::open(path("huge.txt").c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(physical)), 0);
        ::close(fd);
    }
    struct Case {
        std::string name, reason;
    } const cases[] = {
        {path("missing.txt"), "No such file or directory"}, {path("folder.txt"), "Is a directory"},
        {path("pipe.txt"), "Not a regular file"},           {path("huge.txt"), "File too large"},
        {path("plain.txt/x"), "No such file or directory"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Register reg;
        reg.append("kept");
        EXPECT_EQ(failureOf([&] { loadRegister(reg, c.name); }),
                  "Cannot open file \"" + c.name + "\". " + c.reason);
        EXPECT_EQ(linesOf(reg), Lines{"kept"});
    }
}

TEST_F(RegisterFileTest, FileLockedByAnotherSaveIsRefusedAtOnce) {
    writeBytes(path("busy.txt"), "busy\r\n");
    const int holder = ::open(path("busy.txt").c_str(), O_RDONLY);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    Register reg;
    reg.append("kept");
    EXPECT_EQ(failureOf([&] { loadRegister(reg, path("busy.txt")); }),
              "Cannot open file \"" + path("busy.txt") + "\". Resource temporarily unavailable");
    EXPECT_EQ(failureOf([&] { saveRegister(reg, path("busy.txt")); }),
              "Cannot create file \"" + path("busy.txt") + "\". Resource temporarily unavailable");
    ::close(holder);
    EXPECT_EQ(linesOf(reg), Lines{"kept"});
    EXPECT_EQ(readBytes(path("busy.txt")), "busy\r\n");
}

TEST_F(RegisterFileTest, LoadOfMoreLinesThanTheRegisterTakesKeepsThoseBefore) {
    writeBytes(path("many.txt"), "1\r\n2\r\n3\r\n4\r\n");
    Register reg(2);
    EXPECT_EQ(failureOf([&] { loadRegister(reg, path("many.txt")); }), "Unable to insert a line");
    EXPECT_EQ(linesOf(reg), (Lines{"1", "2"}));
}

// A save that runs out of room part way must report it and must not touch
// the old file. The child process gets a file size limit far below the new
// content and ignores SIGXFSZ, so write() comes back short.
TEST_F(RegisterFileTest, ShortWriteReportsStreamWriteErrorAndKeepsTheOldFile) {
    std::string old;
    for (int i = 0; i < 200; ++i) {
        old += "old line " + std::to_string(i) + "\r\n";
    }
    writeBytes(path("keep.txt"), old);
    const auto before = entries();

    for (const std::string &target : {path("keep.txt"), path("new.txt")}) {
        SCOPED_TRACE(target);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{1000, 1000};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            Register reg;
            for (int i = 0; i < 5000; ++i) {
                reg.append("new line " + std::to_string(i));
            }
            try {
                saveRegister(reg, target);
            } catch (const RegisterError &e) {
                ::_exit(std::string(e.what()) == "Stream write error" ? 0 : 2);
            }
            ::_exit(1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "1: save succeeded, 2: other message";
        EXPECT_EQ(readBytes(path("keep.txt")), old);
        EXPECT_EQ(entries(), before);
    }
}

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
