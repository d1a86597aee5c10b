#pragma once

// The folder every register file test works in, and small helpers to fill
// and read it.
#include "FileSizeSignal.h"
#include "Register.h"
#include "RegisterError.h"
#include "RegisterFile.h"
#include "RegisterFileTesting.h"
#include "RegisterTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <acl/libacl.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/acl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace fs = std::filesystem;
using kartoteka::loadRegister;
using kartoteka::Register;
using kartoteka::RegisterError;
using kartoteka::saveRegister;

using testsupport::Lines;
using testsupport::linesOf;
using testsupport::registerOf;

// The names in a folder, sorted: what a test compares before and after.
// A FUSE file system (libfuse without its hard_remove option: the exFAT,
// NTFS and FAT drivers, gvfs's bridge) keeps a file removed while open as
// ".fuse_hidden..." until the kernel's release of it reaches the driver,
// which after a killed process comes a moment later than the next call: such
// names are waited for, up to 5 s, and a name still there after that counts.
inline std::vector<std::string> entriesOf(const fs::path &folder) {
    std::vector<std::string> names;
    for (int wait = 0;; ++wait) {
        names.clear();
        bool hidden = false;
        for (const auto &e : fs::directory_iterator(folder)) {
            names.push_back(e.path().filename().string());
            hidden = hidden || names.back().rfind(".fuse_hidden", 0) == 0;
        }
        if (!hidden || wait == 100) {
            break;
        }
        ::usleep(50000);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A few bytes of a content from `at`, control bytes shown as '.'.
inline std::string bytesAt(const std::string &content, std::size_t at) {
    std::string shown = content.substr(std::min(at, content.size()), 16);
    for (char &c : shown) {
        if (static_cast<unsigned char>(c) < ' ' || static_cast<unsigned char>(c) >= 0x7F) {
            c = '.';
        }
    }
    return "\"" + shown + "\"";
}

// Whether two contents are the same. When not, the failure gives their
// sizes and the first offset where they differ, with a few bytes of each
// from there: a diff of two large contents could take more memory than the
// machine has.
inline ::testing::AssertionResult sameBytes(const std::string &actual,
                                            const std::string &expected) {
    if (actual == expected) {
        return ::testing::AssertionSuccess();
    }
    const auto differ =
        std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
    const auto at = static_cast<std::size_t>(differ.first - actual.begin());
    return ::testing::AssertionFailure()
           << actual.size() << " bytes where " << expected.size()
           << " were expected, first different at offset " << at << ": " << bytesAt(actual, at)
           << " instead of " << bytesAt(expected, at);
}

// Sets an environment variable for a scope, or unsets it (nullopt), and puts
// back what it was.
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

// Whom a test acts as: the user, the group and the supplementary groups.
struct User {
    uid_t uid;
    gid_t gid;
    std::vector<gid_t> groups;
};

const User kRoot{0, 0, {0}};
// 1001 and 1002 are two ordinary users who share the group 2000.
const User kMember{1001, 1001, {1001, 2000}};
const User kOwner{1001, 1001, {1001}};

// Runs `action` in a child process as `user` (which needs root) and returns
// what it returned, or "cannot become the user".
inline std::string runAs(const User &user, const std::function<std::string()> &action) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        return "pipe failed";
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        std::string result;
        if (::setgroups(user.groups.size(), user.groups.data()) != 0 ||
            ::setresgid(user.gid, user.gid, user.gid) != 0 ||
            ::setresuid(user.uid, user.uid, user.uid) != 0) {
            result = "cannot become the user";
        } else {
            result = action();
        }
        (void)!::write(pipeFds[1], result.data(), result.size());
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string result;
    char buffer[512];
    ssize_t n = 0;
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) {
        result.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return result;
}

// Runs `action` and returns the message it threw, or "" if it threw nothing.
template <typename F> std::string failureOf(F action) {
    try {
        action();
    } catch (const RegisterError &e) {
        return e.what();
    }
    return "";
}

// Replaces every "{dir}" in a case's text with the test's folder, since a
// case table is made before the folder is.
inline std::string inFolder(std::string text, const std::string &dir) {
    for (std::size_t at = text.find("{dir}"); at != std::string::npos;
         at = text.find("{dir}", at)) {
        text.replace(at, 5, dir);
        at += dir.size();
    }
    return text;
}

// A case's name for GoogleTest: letters and digits only.
inline std::string caseName(const std::string &what) {
    std::string name;
    bool upper = true;
    for (const char c : what) {
        if (std::isalnum(static_cast<unsigned char>(c)) != 0) {
            name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
            upper = false;
        } else {
            upper = true;
        }
    }
    return name;
}

// What the medium the tests run on keeps, found once by trying each on a
// scratch folder in it: a FAT stick keeps no owners or modes, an NTFS
// partition mounted for a desktop user says yes to chmod and changes
// nothing, a share has no hard links. A row whose premise the medium lacks
// skips there, saying which. The tests run as root, as in CI, where a
// failed probe of owners means the medium cannot keep them.
enum Needs : unsigned {
    kNothing = 0,
    kModes = 1,      // any mode, the sticky and set-id bits included
    kOwners = 2,     // any owner and group
    kAcls = 4,       // POSIX ACLs (system.posix_acl_access)
    kAttributes = 8, // extended attributes (tried with a user.* one)
    kHardLinks = 16,
    kHoles = 32, // a sparse file's holes cost no room and are found
    kModesAndOwners = kModes | kOwners,
};

inline unsigned mediumHas() {
    static const unsigned has = [] {
        const char *root = std::getenv("KARTOTEKA_TEST_ROOT");
        const fs::path parent =
            root != nullptr && *root != '\0' ? fs::path(root) : fs::temp_directory_path();
        std::string tmpl = (parent / "kartoteka-probe-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr) {
            return 0u;
        }
        const std::string file = tmpl + "/f";
        unsigned found = 0;
        struct stat st {};
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd >= 0) {
            ::close(fd);
            if (::chmod(file.c_str(), 02751) == 0 && ::chmod(tmpl.c_str(), 01777) == 0 &&
                ::stat(file.c_str(), &st) == 0 && (st.st_mode & 07777) == 02751 &&
                ::stat(tmpl.c_str(), &st) == 0 && (st.st_mode & 07777) == 01777) {
                found |= kModes;
            }
            if (::chown(file.c_str(), 1001, 2000) == 0 && ::stat(file.c_str(), &st) == 0 &&
                st.st_uid == 1001 && st.st_gid == 2000) {
                found |= kOwners;
            }
            // An entry for a named user: no mere mode in disguise.
            acl_t acl = ::acl_from_text("u::rw-,u:1001:rw-,g::r--,m::rw-,o::---");
            if (acl != nullptr && ::acl_set_file(file.c_str(), ACL_TYPE_ACCESS, acl) == 0) {
                acl_t back = ::acl_get_file(file.c_str(), ACL_TYPE_ACCESS);
                if (back != nullptr && ::acl_equiv_mode(back, nullptr) == 1) {
                    found |= kAcls;
                }
                ::acl_free(back);
            }
            ::acl_free(acl);
            char value[2] = {};
            if (::setxattr(file.c_str(), "user.probe", "x", 1, 0) == 0 &&
                ::getxattr(file.c_str(), "user.probe", value, sizeof value) == 1) {
                found |= kAttributes;
            }
            if (::link(file.c_str(), (tmpl + "/g").c_str()) == 0) {
                found |= kHardLinks;
            }
            const int sparse = ::open((tmpl + "/h").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
            // Kept, and found where they are (SEEK_HOLE), which a copy
            // needs to keep them: through FUSE, ntfs-3g keeps holes that
            // no call finds.
            if (sparse >= 0 && ::ftruncate(sparse, 8 << 20) == 0 && ::fsync(sparse) == 0 &&
                ::fstat(sparse, &st) == 0 && st.st_blocks * 512 < (1 << 20) &&
                ::lseek(sparse, 0, SEEK_HOLE) == 0) {
                found |= kHoles;
            }
            if (sparse >= 0) {
                ::close(sparse);
            }
        }
        std::error_code ec;
        fs::remove_all(tmpl, ec);
        return found;
    }();
    return has;
}

// Why a row needing `needs` cannot run on this medium, "" when it can.
inline std::string mediumLacks(unsigned needs) {
    const unsigned missing = needs & ~mediumHas();
    std::string why;
    for (const auto &[bit, name] : {std::pair<unsigned, const char *>{kModes, "modes"},
                                    {kOwners, "owners"},
                                    {kAcls, "ACLs"},
                                    {kAttributes, "extended attributes"},
                                    {kHardLinks, "hard links"},
                                    {kHoles, "holes in sparse files"}}) {
        if ((missing & bit) != 0) {
            why += why.empty() ? name : std::string(", ") + name;
        }
    }
    return why.empty() ? "" : "this medium keeps no " + why;
}

// Skips the test where the medium lacks what it needs.
#define SKIP_WHERE_MEDIUM_LACKS(needs)                                                             \
    do {                                                                                           \
        if (const std::string why = mediumLacks(needs); !why.empty()) {                            \
            GTEST_SKIP() << why;                                                                   \
        }                                                                                          \
    } while (false)

// A fresh folder for each test (and each case of a table).
class RegisterFileTest : public ::testing::Test {
protected:
    // KARTOTEKA_TEST_ROOT names the folder to work under, so that the same
    // tests run on other file systems (tests/register/on-filesystems.sh).
    void SetUp() override {
        const char *root = std::getenv("KARTOTEKA_TEST_ROOT");
        const fs::path parent =
            root != nullptr && *root != '\0' ? fs::path(root) : fs::temp_directory_path();
        std::string tmpl = (parent / "kartoteka-test-XXXXXX").string();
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
    [[nodiscard]] std::vector<std::string> entries() const { return entriesOf(dir_); }

    // name0 -> name1 -> ... -> name<links>, the last a file holding "end".
    void linkChain(const std::string &name, int links) const {
        for (int i = 0; i < links; ++i) {
            fs::create_symlink(name + std::to_string(i + 1), path(name + std::to_string(i)));
        }
        writeBytes(path(name + std::to_string(links)), "end\r\n");
    }

    // A listening Unix socket bound to a name in the folder.
    class Socket {
    public:
        explicit Socket(const std::string &name) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            name.copy(address.sun_path, sizeof address.sun_path - 1);
            EXPECT_EQ(::bind(fd_, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
        }
        Socket(const Socket &) = delete;
        Socket &operator=(const Socket &) = delete;
        ~Socket() { ::close(fd_); }

    private:
        int fd_;
    };

    fs::path dir_;
};

// The same folder for a table of cases, one case per test.
template <typename Case>
class RegisterFileCaseTest : public RegisterFileTest, public ::testing::WithParamInterface<Case> {};

// Names each case of a table after its `what`.
struct NameOfCase {
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case> &info) const {
        return caseName(info.param.what);
    }
};
