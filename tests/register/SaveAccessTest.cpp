// Saving keeps who may use the file: owner, group, mode, ACL and extended
// attributes, whoever saves it and wherever it lies. The cases act as other
// users in child processes (which needs root, as in CI), in folders made for
// the test.
#include "RegisterFile.h"
#include "RegisterFileTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <acl/libacl.h>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/acl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

using kartoteka::SaveWay;

namespace {

const char *wayName(SaveWay way) {
    switch (way) {
    case SaveWay::NewName:
        return "NewName";
    case SaveWay::Replace:
        return "Replace";
    case SaveWay::InPlace:
        return "InPlace";
    }
    return "?";
}

// Everything that decides who may use a file, as root reads it: every
// extended attribute is in here, the ACL (system.posix_acl_access) included.
struct Access {
    uid_t uid = 0;
    gid_t gid = 0;
    mode_t mode = 0;
    std::map<std::string, std::string> attributes;
    bool operator==(const Access &o) const {
        return uid == o.uid && gid == o.gid && mode == o.mode && attributes == o.attributes;
    }
};

std::ostream &operator<<(std::ostream &out, const Access &a) {
    out << a.uid << ":" << a.gid << " " << std::oct << a.mode << std::dec;
    for (const auto &[name, value] : a.attributes) {
        out << " " << name << "(" << value.size() << " bytes)";
    }
    return out;
}

Access accessOf(const std::string &file) {
    Access a;
    struct stat st {};
    EXPECT_EQ(::lstat(file.c_str(), &st), 0) << file;
    a.uid = st.st_uid;
    a.gid = st.st_gid;
    a.mode = st.st_mode & 07777;
    std::vector<char> names(65536);
    const ssize_t n = ::llistxattr(file.c_str(), names.data(), names.size());
    for (ssize_t i = 0; i < n;) {
        const std::string name(names.data() + i);
        std::vector<char> value(65536);
        const ssize_t v = ::lgetxattr(file.c_str(), name.c_str(), value.data(), value.size());
        EXPECT_GE(v, 0) << name;
        a.attributes[name] = std::string(value.data(), v > 0 ? static_cast<std::size_t>(v) : 0);
        i += static_cast<ssize_t>(name.size()) + 1;
    }
    return a;
}

// The ACL in its short text form, "" when the file has none beyond its mode.
std::string aclText(const std::string &file) {
    acl_t acl = ::acl_get_file(file.c_str(), ACL_TYPE_ACCESS);
    if (acl == nullptr) {
        return "error";
    }
    std::string text;
    if (::acl_equiv_mode(acl, nullptr) != 0) {
        char *t = ::acl_to_any_text(acl, nullptr, ',', TEXT_ABBREVIATE);
        text = t;
        ::acl_free(t);
    }
    ::acl_free(acl);
    return text;
}

bool setAcl(const std::string &file, acl_type_t type, const char *text) {
    acl_t acl = ::acl_from_text(text);
    const bool ok = acl != nullptr && ::acl_set_file(file.c_str(), type, acl) == 0;
    ::acl_free(acl);
    return ok;
}

ino_t inodeOf(const std::string &file) {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
}

struct User {
    uid_t uid;
    gid_t gid;
    std::vector<gid_t> groups;
};

const User kRoot{0, 0, {0}};
// 1001 and 1002 are two ordinary users who share the group 2000.
const User kMember{1001, 1001, {1001, 2000}};
const User kOwner{1001, 1001, {1001}};

// Runs `action` in a child process as `user` and returns what it returned.
std::string runAs(const User &user, const std::function<std::string()> &action) {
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

std::string saveAs(const User &user, const Register &reg, const std::string &file) {
    return runAs(user, [&] {
        try {
            return std::string(wayName(saveRegister(reg, file)));
        } catch (const RegisterError &e) {
            return std::string("error: ") + e.what();
        }
    });
}

class SaveAccessTest : public RegisterFileTest {
protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "acting as other users needs root";
        }
        RegisterFileTest::SetUp();
        ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
    }

    // Makes the folder and the old file in it, as root.
    void folder(const std::string &name, uid_t uid, gid_t gid, mode_t mode) const {
        ASSERT_EQ(::mkdir(path(name).c_str(), 0700), 0);
        ASSERT_EQ(::chown(path(name).c_str(), uid, gid), 0);
        ASSERT_EQ(::chmod(path(name).c_str(), mode), 0);
    }
    void file(const std::string &name, uid_t uid, gid_t gid, mode_t mode) const {
        writeBytes(path(name), "old\r\ncontent\r\n");
        ASSERT_EQ(::chown(path(name).c_str(), uid, gid), 0);
        ASSERT_EQ(::chmod(path(name).c_str(), mode), 0);
    }
};

constexpr const char *kEntriesAcl = "u::rw-,u:1002:rw-,g::r--,g:2000:r--,m::rw-,o::---";

TEST_F(SaveAccessTest, SavedFileKeepsOwnerGroupModeAclAndAttributes) {
    struct Case {
        const char *what;
        std::function<bool()> setUp; // false: not on this file system
        User saver;
        SaveWay way;
        std::string acl = "";
    } const cases[] = {
        {"a member of the file's group saves another owner's file",
         [this] {
             folder("f", 0, 2000, 0775);
             file("f/reg.txt", 1002, 2000, 0660);
             return true;
         },
         kMember, SaveWay::InPlace},
        {"the owner saves a file with ACL entries",
         [this] {
             folder("f", 1001, 1001, 0755);
             file("f/reg.txt", 1001, 1001, 0640);
             return setAcl(path("f/reg.txt"), ACL_TYPE_ACCESS, kEntriesAcl);
         },
         kOwner, SaveWay::Replace, kEntriesAcl},
        {"the owner saves a file with a user attribute",
         [this] {
             folder("f", 1001, 1001, 0755);
             file("f/reg.txt", 1001, 1001, 0644);
             return ::setxattr(path("f/reg.txt").c_str(), "user.origin", "card index", 10, 0) == 0;
         },
         kOwner, SaveWay::Replace},
        {"the owner saves a set-group-id file of a group of theirs",
         [this] {
             folder("f", 1001, 1001, 0755);
             file("f/reg.txt", 1001, 2000, 02660);
             return true;
         },
         kMember, SaveWay::Replace},
        {"the owner saves a set-user-id file",
         [this] {
             folder("f", 1001, 1001, 0755);
             file("f/reg.txt", 1001, 1001, 04640);
             return true;
         },
         kOwner, SaveWay::Replace},
        {"the owner saves a file in a folder they cannot write",
         [this] {
             folder("f", 0, 0, 0755);
             file("f/reg.txt", 1001, 1001, 0644);
             return true;
         },
         kOwner, SaveWay::InPlace},
        {"a group member saves another owner's file in a sticky folder",
         [this] {
             folder("f", 0, 0, 01777);
             file("f/reg.txt", 1002, 2000, 0660);
             return true;
         },
         kMember, SaveWay::InPlace},
        {"the owner saves a file with an attribute only root may set",
         [this] {
             folder("f", 1001, 1001, 0755);
             file("f/reg.txt", 1001, 1001, 0644);
             return ::setxattr(path("f/reg.txt").c_str(), "security.kartoteka", "x", 1, 0) == 0;
         },
         kOwner, SaveWay::InPlace},
        {"root saves another user's file with ACL entries and a user attribute",
         [this] {
             folder("f", 0, 0, 0755);
             file("f/reg.txt", 1002, 2000, 0640);
             return setAcl(path("f/reg.txt"), ACL_TYPE_ACCESS, kEntriesAcl) &&
                    ::setxattr(path("f/reg.txt").c_str(), "user.origin", "x", 1, 0) == 0;
         },
         kRoot, SaveWay::Replace, kEntriesAcl},
        {"root saves a file without ACL in a folder with a default ACL",
         [this] {
             folder("f", 0, 0, 0755);
             file("f/reg.txt", 0, 0, 0644);
             return setAcl(path("f"), ACL_TYPE_DEFAULT, "u::rwx,u:1002:rwx,g::r-x,m::rwx,o::r-x");
         },
         kRoot, SaveWay::Replace},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        fs::remove_all(path("f"), ec);
        if (!c.setUp()) {
            ADD_FAILURE() << "this file system takes no ACL or extended attribute here";
            continue;
        }
        const std::string file = path("f/reg.txt");
        const Access before = accessOf(file);
        const std::string aclBefore = aclText(file);
        const ino_t inode = inodeOf(file);

        EXPECT_EQ(saveAs(c.saver, registerOf({"new", "lines"}), file), wayName(c.way));

        EXPECT_EQ(readBytes(file), "new\r\nlines\r\n");
        EXPECT_EQ(accessOf(file), before);
        EXPECT_EQ(aclText(file), aclBefore);
        EXPECT_EQ(inodeOf(file) == inode, c.way == SaveWay::InPlace);
        std::vector<std::string> names;
        for (const auto &e : fs::directory_iterator(path("f"))) {
            names.push_back(e.path().filename().string());
        }
        EXPECT_EQ(names, std::vector<std::string>{"reg.txt"});
        // The owner can still open it.
        const User owner{before.uid, before.gid, {before.gid}};
        EXPECT_EQ(runAs(owner,
                        [&] {
                            try {
                                Register reg;
                                loadRegister(reg, file);
                                return reg.countText();
                            } catch (const RegisterError &e) {
                                return std::string(e.what());
                            }
                        }),
                  "2");
        // Spelled out: the owning group did not gain write, the named
        // entries are all there.
        EXPECT_EQ(aclText(file), c.acl);
    }
}

// A file mounted over a name cannot be renamed over (EBUSY); it is
// rewritten in place. The mount lives in a mount namespace of the child's own.
TEST_F(SaveAccessTest, BindMountedFileIsRewrittenInPlace) {
    writeBytes(path("source.txt"), "old source\r\n");
    writeBytes(path("mounted.txt"), "under the mount\r\n");
    const std::string result = runAs(kRoot, [&] {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(path("source.txt").c_str(), path("mounted.txt").c_str(), nullptr, MS_BIND,
                    nullptr) != 0) {
            return std::string("no mount");
        }
        try {
            return std::string(wayName(saveRegister(registerOf({"new"}), path("mounted.txt"))));
        } catch (const RegisterError &e) {
            return std::string("error: ") + e.what();
        }
    });
    if (result == "no mount") {
        GTEST_SKIP() << "this system allows no bind mount here";
    }
    EXPECT_EQ(result, "InPlace");
    EXPECT_EQ(readBytes(path("source.txt")), "new\r\n");
    EXPECT_EQ(readBytes(path("mounted.txt")), "under the mount\r\n");
    EXPECT_EQ(entries(), (std::vector<std::string>{"mounted.txt", "source.txt"}));
}

} // namespace

namespace {

// A folder with a path of nearly the longest the system takes, and a name of
// the longest a folder takes: every save after the first must work as well.
TEST_F(RegisterFileTest, LongFolderPathAndLongNameSaveAgainAndAgain) {
    std::string folder = dir_.string();
    const std::size_t longest = 4080;
    while (folder.size() + 1 < longest) {
        const std::size_t room = longest - folder.size() - 1;
        folder += "/" + std::string(std::min<std::size_t>(room, 200), 'd');
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0) << folder.size();
    }
    struct Case {
        std::string name;
    } const cases[] = {{folder + "/x.txt"}, {dir_.string() + "/" + std::string(255, 'n')}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.size());
        EXPECT_EQ(saveRegister(registerOf({"first"}), c.name), kartoteka::SaveWay::NewName);
        EXPECT_EQ(saveRegister(registerOf({"second"}), c.name), kartoteka::SaveWay::Replace);
        kartoteka::saveRegisterInPlace(registerOf({"third"}), c.name);
        Register reg;
        loadRegister(reg, c.name);
        EXPECT_EQ(linesOf(reg), Lines{"third"});
    }
}

} // namespace
