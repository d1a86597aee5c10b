// Where the in-place way's backup goes and what it is: beside the file or in
// the user's state folder, made without replacing anything, holding exactly
// the old content, and removed only while its name still holds it.
#include "RegisterFileTestSupport.h"
#include "posix/Backup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <tuple>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using kartoteka::posix::Backup;

namespace {

// Sets an environment variable for a scope, or unsets it (nullopt).
class ScopedEnv {
public:
    ScopedEnv(const char *name, const std::optional<std::string> &value) : name_(name) {
        if (const char *old = std::getenv(name)) {
            old_ = old;
        }
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    const char *name_;
    std::optional<std::string> old_;
};

mode_t modeOf(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

struct PlaceCase {
    const char *name;
    bool besideFile;
    // XDG_STATE_HOME: nullopt unset, otherwise relative to the test folder
    // when it starts with '/', and as it is when not.
    std::optional<std::string> stateHome;
    std::function<void(const std::string &dir)> prepare; // may be empty
    bool asOtherUser;       // uid 1001, for a folder root may write
    int error;              // what write() returns
    std::string folder;     // where the backup is, relative to the test folder
    std::string namePrefix; // what its name starts with ("" with an error)
};

void PrintTo(const PlaceCase &c, std::ostream *out) { *out << c.name; }

class BackupPlaceTest : public RegisterFileTest, public ::testing::WithParamInterface<PlaceCase> {};

TEST_P(BackupPlaceTest, GoesWhereItMayAndHoldsTheOldContent) {
    const PlaceCase &c = GetParam();
    if (c.asOtherUser && ::geteuid() != 0) {
        GTEST_SKIP() << "acting as another user needs root";
    }
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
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

    std::string made;
    int error = 0;
    const auto write = [&] {
        const int folder = ::open(path("w").c_str(), O_RDONLY | O_DIRECTORY);
        Backup backup;
        const int err =
            backup.write(folder, "reg.txt", c.besideFile, old.data(), old.size()).code();
        ::close(folder);
        return std::make_pair(err, backup.path());
    };
    if (c.asOtherUser) {
        int pipeFds[2];
        ASSERT_EQ(::pipe(pipeFds), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            std::string result = "cannot become the user";
            if (::setgroups(0, nullptr) == 0 && ::setresgid(1001, 1001, 1001) == 0 &&
                ::setresuid(1001, 1001, 1001) == 0) {
                const auto [err, p] = write();
                result = std::to_string(err) + " " + p;
            }
            (void)!::write(pipeFds[1], result.data(), result.size());
            ::_exit(0);
        }
        ::close(pipeFds[1]);
        std::string result;
        char buffer[4096];
        for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
            result.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(pipeFds[0]);
        ::waitpid(child, nullptr, 0);
        const std::size_t space = result.find(' ');
        ASSERT_NE(space, std::string::npos) << result;
        error = std::stoi(result.substr(0, space));
        made = result.substr(space + 1);
    } else {
        std::tie(error, made) = write();
    }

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
    EXPECT_EQ(modeOf(made), 0600u);
    if (!c.besideFile) {
        // Each folder the backup made for itself is the user's alone.
        EXPECT_EQ(modeOf(path(c.folder)), 0700u);
    }
    EXPECT_EQ(readBytes(path("w/reg.txt")), "old\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Places, BackupPlaceTest,
    ::testing::Values(
        PlaceCase{"BesideTheFile", true, "/state", {}, false, 0, "w",
                  "reg.txt.kartoteka-backup"},
        PlaceCase{"BesideTheFileTheNameTaken", true, "/state",
                  [](const std::string &dir) {
                      std::ofstream(dir + "/w/reg.txt.kartoteka-backup") << "someone else's";
                  },
                  false, 0, "w", "reg.txt.kartoteka-backup-"},
        PlaceCase{"StateHomeSetAndMissing", false, "/state", {}, false, 0, "state/kartoteka",
                  ""},
        PlaceCase{"StateHomeUnset", false, std::nullopt, {}, false, 0,
                  "home/.local/state/kartoteka", ""},
        PlaceCase{"StateHomeRelativeIsIgnored", false, "relative/state", {}, false, 0,
                  "home/.local/state/kartoteka", ""},
        PlaceCase{"StateFolderNotWritable", false, "/state",
                  [](const std::string &dir) {
                      ::mkdir((dir + "/state").c_str(), 0755);
                      ::mkdir((dir + "/state/kartoteka").c_str(), 0755);
                  },
                  true, EACCES, "", ""},
        PlaceCase{"StateHomeUnderAFile", false, "/file/state",
                  [](const std::string &dir) { std::ofstream(dir + "/file") << "x"; }, false,
                  ENOTDIR, "", ""},
        PlaceCase{"FolderNotWritableBesideTheFile", true, "/state",
                  [](const std::string &dir) { ::chmod((dir + "/w").c_str(), 0555); }, true,
                  EACCES, "", ""}),
    [](const ::testing::TestParamInfo<PlaceCase> &info) { return info.param.name; });

class BackupTest : public RegisterFileTest {};

// The backup's name in the state folder is the file's whole path, so that
// a person can tell whose it is; the name taken by someone else is never
// replaced, and removal leaves a name that holds another file by now.
TEST_F(BackupTest, NamesTheFileNeverReplacesAndRemovesOnlyItself) {
    ASSERT_EQ(::mkdir(path("w").c_str(), 0755), 0);
    const ScopedEnv state("XDG_STATE_HOME", path("state"));
    const int folder = ::open(path("w").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(folder, 0);
    Backup first;
    ASSERT_EQ(first.write(folder, "reg.txt", false, "one", 3).code(), 0);
    std::string expected = path("w/reg.txt") + ".kartoteka-backup";
    std::replace(expected.begin(), expected.end(), '/', '%');
    EXPECT_EQ(first.path(), path("state/kartoteka/" + expected));
    Backup second;
    ASSERT_EQ(second.write(folder, "reg.txt", false, "two", 3).code(), 0);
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

    // A name too long for a backup's suffix is cut at its start.
    Backup longName;
    ASSERT_EQ(longName.write(folder, std::string(255, 'n'), true, "x", 1).code(), 0);
    EXPECT_EQ(fs::path(longName.path()).filename().string(),
              std::string(231, 'n') + ".kartoteka-backup");
    EXPECT_EQ(longName.remove().code(), 0);
    ::close(folder);
}

} // namespace
