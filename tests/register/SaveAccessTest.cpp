// Saving keeps who may use the file: owner, group, mode, ACL and extended
// attributes, whoever saves it and wherever it lies. The cases act as other
// users in child processes (which needs root, as in CI), in folders made for
// the test.
#include "RegisterFile.h"
#include "RegisterFileTestSupport.h"
#include "SaveChildLines.h"
#include "SaveTraceSupport.h"
#include "SettingsGuard.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <acl/libacl.h>
#include <fcntl.h>
#include <linux/capability.h>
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
        char *t = ::acl_to_any_text(acl, nullptr, ',', TEXT_ABBREVIATE | TEXT_NUMERIC_IDS);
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

// Saves as `user`. Each user keeps the backups of in-place saves in a state
// folder of their own under the test's (see AsRootTest).
std::string saveAs(const User &user, const Register &reg, const std::string &file) {
    return runAs(user, [&] {
        if (const char *state = std::getenv("XDG_STATE_HOME")) {
            ::setenv("XDG_STATE_HOME",
                     (std::string(state) + "/" + std::to_string(user.uid)).c_str(), 1);
        }
        try {
            return std::string(wayName(saveRegister(reg, file)));
        } catch (const RegisterError &e) {
            return std::string("error: ") + e.what();
        }
    });
}

// As root, in a folder anyone may search, with a state folder (for the
// backups of in-place saves) that every user may make their own folder in.
class AsRootTest : public RegisterFileTest {
public:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "acting as other users needs root";
        }
        // Every case here gives its files and folders owners and modes.
        SKIP_WHERE_MEDIUM_LACKS(kModesAndOwners);
        RegisterFileTest::SetUp();
        ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(path("state").c_str(), 0700), 0);
        ASSERT_EQ(::chmod(path("state").c_str(), 01777), 0);
        state_.emplace("XDG_STATE_HOME", path("state"));
    }
    void TearDown() override {
        state_.reset();
        RegisterFileTest::TearDown();
    }
    using RegisterFileTest::path;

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

private:
    std::optional<ScopedEnv> state_;
};

const char *const kOld = "old\r\ncontent\r\n";

// A file capability (cap_net_raw+ep) as the security.capability attribute
// holds it; only root may set one.
bool setCapability(const std::string &file) {
    vfs_cap_data cap{};
    cap.magic_etc = VFS_CAP_REVISION_2 | VFS_CAP_FLAGS_EFFECTIVE;
    cap.data[0].permitted = 1u << CAP_NET_RAW;
    return ::setxattr(file.c_str(), "security.capability", &cap, XATTR_CAPS_SZ_2, 0) == 0;
}

constexpr const char *kEntriesAcl = "u::rw-,u:1002:rw-,g::r--,g:2000:r--,m::rw-,o::---";

struct AccessCase {
    const char *what;
    unsigned needs; // what the medium must keep besides owners and modes
    std::function<bool(const AsRootTest &)> setUp; // false: not on this file system
    User saver;
    SaveWay way;
    std::string acl = "";
    std::string otherName = ""; // a second name of the file, which must show the new content
};

using SaveAccessTest = AsRootTest;
class SavedFileTest : public AsRootTest, public ::testing::WithParamInterface<AccessCase> {};

TEST_P(SavedFileTest, KeepsOwnerGroupModeAclAndAttributes) {
    const AccessCase &c = GetParam();
    SKIP_WHERE_MEDIUM_LACKS(c.needs);
    if (!c.setUp(*this)) {
        FAIL() << "this file system takes no ACL or extended attribute here";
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
    if (!c.otherName.empty()) {
        EXPECT_EQ(inodeOf(path(c.otherName)), inodeOf(file));
        EXPECT_EQ(readBytes(path(c.otherName)), "new\r\nlines\r\n");
    }
    EXPECT_EQ(entriesOf(path("f")), std::vector<std::string>{"reg.txt"});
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

INSTANTIATE_TEST_SUITE_P(
    Files, SavedFileTest,
    ::testing::Values(
        AccessCase{"a member of the file's group saves another owner's file", kNothing,
                   [](const AsRootTest &t) {
                       t.folder("f", 0, 2000, 0775);
                       t.file("f/reg.txt", 1002, 2000, 0660);
                       return true;
                   },
                   kMember, SaveWay::InPlace},
        AccessCase{"the owner saves a file with ACL entries", kAcls,
                   [](const AsRootTest &t) {
                       t.folder("f", 1001, 1001, 0755);
                       t.file("f/reg.txt", 1001, 1001, 0640);
                       return setAcl(t.path("f/reg.txt"), ACL_TYPE_ACCESS, kEntriesAcl);
                   },
                   kOwner, SaveWay::Replace, kEntriesAcl},
        AccessCase{"the owner saves a file with a user attribute", kAttributes,
                   [](const AsRootTest &t) {
                       t.folder("f", 1001, 1001, 0755);
                       t.file("f/reg.txt", 1001, 1001, 0644);
                       return ::setxattr(t.path("f/reg.txt").c_str(), "user.origin", "card index",
                                         10, 0) == 0;
                   },
                   kOwner, SaveWay::Replace},
        AccessCase{"the owner saves a set-group-id file of a group of theirs", kNothing,
                   [](const AsRootTest &t) {
                       t.folder("f", 1001, 1001, 0755);
                       t.file("f/reg.txt", 1001, 2000, 02660);
                       return true;
                   },
                   kMember, SaveWay::Replace},
        AccessCase{"the owner saves a set-user-id file", kNothing,
                   [](const AsRootTest &t) {
                       t.folder("f", 1001, 1001, 0755);
                       t.file("f/reg.txt", 1001, 1001, 04640);
                       return true;
                   },
                   kOwner, SaveWay::Replace},
        AccessCase{"the owner saves a file in a folder they cannot write", kNothing,
                   [](const AsRootTest &t) {
                       t.folder("f", 0, 0, 0755);
                       t.file("f/reg.txt", 1001, 1001, 0644);
                       return true;
                   },
                   kOwner, SaveWay::InPlace},
        // The folder is the file owner's, so that fs.protected_regular
        // (which another test changes, for the whole machine) lets the
        // member open the file at any setting.
        AccessCase{"a group member saves another owner's file in a sticky folder", kNothing,
                   [](const AsRootTest &t) {
                       t.folder("f", 1002, 2000, 01777);
                       t.file("f/reg.txt", 1002, 2000, 0660);
                       return true;
                   },
                   kMember, SaveWay::InPlace},
        AccessCase{"the owner saves a file with an attribute only root may set", kAttributes,
                   [](const AsRootTest &t) {
                       t.folder("f", 1001, 1001, 0755);
                       t.file("f/reg.txt", 1001, 1001, 0644);
                       return ::setxattr(t.path("f/reg.txt").c_str(), "security.kartoteka", "x", 1,
                                         0) == 0;
                   },
                   kOwner, SaveWay::InPlace},
        AccessCase{"root saves another user's file with ACL entries and a user attribute",
                   kAcls | kAttributes,
                   [](const AsRootTest &t) {
                       t.folder("f", 0, 0, 0755);
                       t.file("f/reg.txt", 1002, 2000, 0640);
                       return setAcl(t.path("f/reg.txt"), ACL_TYPE_ACCESS, kEntriesAcl) &&
                              ::setxattr(t.path("f/reg.txt").c_str(), "user.origin", "x", 1, 0) ==
                                  0;
                   },
                   kRoot, SaveWay::Replace, kEntriesAcl},
        // A rename would leave the other name with the old content.
        AccessCase{"the owner saves a file with a second name in another folder", kHardLinks,
                   [](const AsRootTest &t) {
                       t.folder("f", 1001, 1001, 0755);
                       t.file("f/reg.txt", 1001, 1001, 0644);
                       return ::link(t.path("f/reg.txt").c_str(), t.path("second.txt").c_str()) ==
                              0;
                   },
                   kOwner, SaveWay::InPlace, "", "second.txt"},
        AccessCase{"root saves another user's file with a second name", kHardLinks,
                   [](const AsRootTest &t) {
                       t.folder("f", 0, 0, 0755);
                       t.file("f/reg.txt", 1002, 2000, 0640);
                       return ::link(t.path("f/reg.txt").c_str(), t.path("second.txt").c_str()) ==
                              0;
                   },
                   kRoot, SaveWay::InPlace, "", "second.txt"},
        // The system takes a file's capability away on every write, root's
        // included: it is set again after the content.
        AccessCase{"root saves a file with a capability", kAttributes,
                   [](const AsRootTest &t) {
                       t.folder("f", 0, 0, 0755);
                       t.file("f/reg.txt", 0, 0, 0755);
                       return setCapability(t.path("f/reg.txt"));
                   },
                   kRoot, SaveWay::Replace},
        AccessCase{
            "root saves a file with a capability and a second name", kAttributes | kHardLinks,
            [](const AsRootTest &t) {
                t.folder("f", 0, 0, 0755);
                t.file("f/reg.txt", 0, 0, 0755);
                return setCapability(t.path("f/reg.txt")) &&
                       ::link(t.path("f/reg.txt").c_str(), t.path("second.txt").c_str()) == 0;
            },
            kRoot, SaveWay::InPlace, "", "second.txt"},
        AccessCase{"root saves a file without ACL in a folder with a default ACL", kAcls,
                   [](const AsRootTest &t) {
                       t.folder("f", 0, 0, 0755);
                       t.file("f/reg.txt", 0, 0, 0644);
                       return setAcl(t.path("f"), ACL_TYPE_DEFAULT,
                                     "u::rwx,u:1002:rwx,g::r-x,m::rwx,o::r-x");
                   },
                   kRoot, SaveWay::Replace}),
    NameOfCase());

// A file mounted over a name cannot be renamed over (EBUSY); it is
// rewritten in place. In a folder on a read-only mount no new file can be
// made either (EROFS), though the file mounted over the name is writable:
// in place too, its backup in the state folder. The mounts live in a mount
// namespace of the child's own.
struct MountedCase {
    const char *what;
    bool readOnlyFolder; // the folder "m" holding the name is a read-only mount
};

class MountedFileTest : public AsRootTest, public ::testing::WithParamInterface<MountedCase> {};

TEST_P(MountedFileTest, IsRewrittenInPlace) {
    const MountedCase &c = GetParam();
    writeBytes(path("source.txt"), "old source\r\n");
    ASSERT_EQ(::mkdir(path("m").c_str(), 0755), 0);
    writeBytes(path("m/mounted.txt"), "under the mount\r\n");
    const std::string result = runAs(kRoot, [&] {
        const std::string folder = path("m");
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            (c.readOnlyFolder &&
             (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
              ::mount(nullptr, folder.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY,
                      nullptr) != 0)) ||
            ::mount(path("source.txt").c_str(), path("m/mounted.txt").c_str(), nullptr, MS_BIND,
                    nullptr) != 0) {
            return std::string("no mount");
        }
        ::setenv("XDG_STATE_HOME", path("state/0").c_str(), 1);
        try {
            return std::string(wayName(saveRegister(registerOf({"new"}), path("m/mounted.txt"))));
        } catch (const RegisterError &e) {
            return std::string("error: ") + e.what();
        }
    });
    if (result == "no mount") {
        GTEST_SKIP() << "this system allows no bind mount here";
    }
    EXPECT_EQ(result, "InPlace");
    EXPECT_EQ(readBytes(path("source.txt")), "new\r\n");
    EXPECT_EQ(readBytes(path("m/mounted.txt")), "under the mount\r\n");
    EXPECT_EQ(entries(), (std::vector<std::string>{"m", "source.txt", "state"}));
    EXPECT_EQ(entriesOf(path("m")), std::vector<std::string>{"mounted.txt"});
    if (c.readOnlyFolder) {
        EXPECT_EQ(entriesOf(path("state/0/kartoteka")), std::vector<std::string>{});
    }
}

INSTANTIATE_TEST_SUITE_P(Mounts, MountedFileTest,
                         ::testing::Values(MountedCase{"file mounted over a name", false},
                                           MountedCase{"writable file mounted over a name in a "
                                                       "read-only folder",
                                                       true}),
                         NameOfCase());

// Where an in-place save keeps the old content while it rewrites the file:
// beside it when its folder takes a new entry, else in the user's state
// folder, made if missing. Where no backup can be made, the save is refused
// before the file changes. The saver owns the file; a second name in
// another folder makes a writable folder's file go in place too.
struct BackupPlaceCase {
    const char *what;
    mode_t folderMode; // of the folder the file is in, which is the saver's
    // XDG_STATE_HOME relative to the test's folder; "" leaves it unset, and
    // HOME is then {dir}/home.
    std::string stateHome;
    std::function<void(const AsRootTest &)> prepare; // may be empty
    std::string out;        // the save's way or message; "{dir}" the test's folder
    std::string madeFolder; // the backups' folder the save made, "" for none
};

class InPlaceBackupTest : public AsRootTest,
                          public ::testing::WithParamInterface<BackupPlaceCase> {};

TEST_P(InPlaceBackupTest, GoesBesideOrToTheStateFolderOrIsRefusedFirst) {
    const BackupPlaceCase &c = GetParam();
    SKIP_WHERE_MEDIUM_LACKS(kHardLinks);
    folder("f", 1001, 1001, c.folderMode);
    file("f/reg.txt", 1001, 1001, 0644);
    ASSERT_EQ(::link(path("f/reg.txt").c_str(), path("second.txt").c_str()), 0);
    folder("home", 1001, 1001, 0755);
    if (c.prepare) {
        c.prepare(*this);
    }
    const std::string file = path("f/reg.txt");
    const std::string result = runAs(kOwner, [&] {
        if (c.stateHome.empty()) {
            ::unsetenv("XDG_STATE_HOME");
        } else {
            ::setenv("XDG_STATE_HOME", path(c.stateHome).c_str(), 1);
        }
        ::setenv("HOME", path("home").c_str(), 1);
        try {
            return std::string(wayName(saveRegister(registerOf({"new", "lines"}), file)));
        } catch (const RegisterError &e) {
            return std::string("error: ") + e.what();
        }
    });
    EXPECT_EQ(result, inFolder(c.out, dir_.string()));
    const bool saved = c.out == "InPlace";
    EXPECT_EQ(readBytes(file), saved ? "new\r\nlines\r\n" : "old\r\ncontent\r\n");
    EXPECT_EQ(readBytes(path("second.txt")), readBytes(file));
    // The backup is gone, and nothing else was left in either place.
    EXPECT_EQ(entriesOf(path("f")), std::vector<std::string>{"reg.txt"});
    if (!c.madeFolder.empty()) {
        EXPECT_EQ(entriesOf(path(c.madeFolder)), std::vector<std::string>{});
        struct stat st {};
        ASSERT_EQ(::stat(path(c.madeFolder).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        EXPECT_EQ(st.st_uid, 1001u);
    }
    for (const char *stateFolder : {"state/1001/kartoteka", "home/.local/state/kartoteka"}) {
        if (c.madeFolder != stateFolder) {
            EXPECT_FALSE(fs::exists(path(stateFolder))) << stateFolder;
        }
    }
}

const char *const kRefused = "error: Cannot create file \"{dir}/f/reg.txt\". ";
const char *const kNoBackup = "No backup of its content could be made in \"{dir}/f\" or ";
const char *const kLoose = "No backup of its content could be made in \"{dir}/f\", and ";

INSTANTIATE_TEST_SUITE_P(
    Places, InPlaceBackupTest,
    ::testing::Values(
        BackupPlaceCase{"folder writable", 0755, "state/1001", {}, "InPlace", ""},
        // A folder that cannot be read cannot be synced: a backup beside the
        // file would not be made durable before the file changes.
        BackupPlaceCase{"folder writable but not readable",
                        0333,
                        "state/1001",
                        {},
                        "InPlace",
                        "state/1001/kartoteka"},
        BackupPlaceCase{"folder not writable, state home set and missing",
                        0555,
                        "state/1001",
                        {},
                        "InPlace",
                        "state/1001/kartoteka"},
        BackupPlaceCase{"folder not writable, state home unset",
                        0555,
                        "",
                        {},
                        "InPlace",
                        "home/.local/state/kartoteka"},
        BackupPlaceCase{"folder not writable, state folder not writable", 0555, "locked",
                        [](const AsRootTest &t) {
                            t.folder("locked", 0, 0, 0755);
                            t.folder("locked/kartoteka", 0, 0, 0755);
                        },
                        std::string(kRefused) + kLoose +
                            "\"{dir}/locked\" is not used for one, since it is another user's",
                        ""},
        // A state folder others may write in, or one under another user's:
        // others could read the old content there, or put a file of theirs
        // in the backup's place.
        BackupPlaceCase{"folder not writable, state home writable by others", 0555, "loose",
                        [](const AsRootTest &t) { t.folder("loose", 1001, 1001, 0777); },
                        std::string(kRefused) + kLoose +
                            "\"{dir}/loose\" is not used for one, since others may write in it",
                        ""},
        BackupPlaceCase{"folder not writable, state folder writable by the group", 0555, "own",
                        [](const AsRootTest &t) {
                            t.folder("own", 1001, 1001, 0700);
                            t.folder("own/kartoteka", 1001, 1001, 0770);
                        },
                        std::string(kRefused) + kLoose +
                            "\"{dir}/own/kartoteka\" is not used for one, since others may "
                            "write in it",
                        ""},
        BackupPlaceCase{"folder not writable, own state folder in another user's state home", 0555,
                        "other",
                        [](const AsRootTest &t) {
                            t.folder("other", 1002, 1002, 0755);
                            t.folder("other/kartoteka", 1001, 1001, 0700);
                        },
                        std::string(kRefused) + kLoose +
                            "\"{dir}/other\" is not used for one, since it is another user's",
                        ""},
        BackupPlaceCase{"folder not writable, state folder missing and cannot be made", 0555,
                        "locked/state", [](const AsRootTest &t) { t.folder("locked", 0, 0, 0755); },
                        std::string(kRefused) + kNoBackup +
                            "\"{dir}/locked/state/kartoteka\": Permission denied",
                        ""},
        BackupPlaceCase{"folder not writable, state home under a file", 0555, "plain/state",
                        [](const AsRootTest &t) { t.file("plain", 1001, 1001, 0644); },
                        std::string(kRefused) + kNoBackup +
                            "\"{dir}/plain/state/kartoteka\": Not a directory",
                        ""}),
    NameOfCase());

// Another user's file that this one may write but not read: only the old
// file itself can keep its owner, and no backup of it can be made, so the
// save is refused before anything changes, saying why.
TEST_F(SaveAccessTest, FileWritableButNotReadableIsRefusedForItsBackup) {
    folder("f", 1002, 1002, 0777);
    file("f/reg.txt", 1002, 1002, 0622);
    EXPECT_EQ(saveAs(kOwner, registerOf({"new"}), path("f/reg.txt")),
              "error: Cannot create file \"" + path("f/reg.txt") +
                  "\". No backup of its content can be made, since it cannot be read: "
                  "Permission denied");
    EXPECT_EQ(readBytes(path("f/reg.txt")), kOld);
    EXPECT_EQ(entriesOf(path("f")), std::vector<std::string>{"reg.txt"});
}

// The system's protections in folders anyone may write (fs.protected_symlinks,
// fs.protected_regular) bind a save as they bind every other program's
// open(name, O_WRONLY | O_CREAT): each row is run with the protections off,
// with protected_regular at 1 and with both at Debian's values (1 and 2).
// The fixture sets them for the test; a guard process started first puts
// the machine's values back when the test ends, however it ends (killed by
// a time-out or by hand included), and holds a machine-wide lock meanwhile,
// so that another run of these rows waits, and reads the machine's own
// values, not this run's.
struct Protections {
    int symlinks;
    int regular;
};

// Users of the rows: 4001 plants a link or a file, 4002 saves, 4003 is the
// one whose file the link points to. 2000 is a group 4002 is in.
constexpr uid_t kPlanter = 4001;
constexpr uid_t kSaver = 4002;
constexpr uid_t kVictim = 4003;

struct ProtectedCase {
    const char *what;
    uid_t saver;     // kSaver, or 0 for root
    uid_t folderUid; // the folder "f" the name is in
    gid_t folderGid;
    mode_t folderMode;
    bool link;     // f/name.txt is a link (owned by linkUid) to v/target.txt
    uid_t linkUid; // or, without a link, the owner of f/name.txt itself
    bool targetExists;
    // Whether the system refuses the open under the given protections.
    std::function<bool(Protections)> refused;
};

bool never(Protections) {
    return false;
}
bool bySymlinks(Protections p) {
    return p.symlinks != 0;
}
bool byRegular(Protections p) {
    return p.regular >= 1;
}
bool byRegularTwo(Protections p) {
    return p.regular >= 2;
}

template <typename Row>
class WithProtections : public AsRootTest,
                        public ::testing::WithParamInterface<std::tuple<Row, Protections>> {
protected:
    void SetUp() override {
        AsRootTest::SetUp();
        if (this->IsSkipped()) {
            return;
        }
        ASSERT_GE(readSetting("protected_symlinks"), 0) << "no fs.protected_symlinks here";
        ASSERT_GE(readSetting("protected_regular"), 0) << "no fs.protected_regular here";
        guard_.emplace(KARTOTEKA_SETTINGS_GUARD, kSettingsLock, kLockWait,
                       std::vector<std::string>{"/proc/sys/fs/protected_symlinks",
                                                "/proc/sys/fs/protected_regular"});
        ASSERT_TRUE(guard_->ready()) << guard_->why();
        const Protections p = std::get<1>(this->GetParam());
        ASSERT_TRUE(writeSetting("protected_symlinks", p.symlinks));
        ASSERT_TRUE(writeSetting("protected_regular", p.regular));
    }
    // Runs whether the test passed or failed.
    void TearDown() override {
        if (guard_) {
            EXPECT_EQ(guard_->restore(), "restored");
            guard_.reset();
        }
        AsRootTest::TearDown();
    }

    static int readSetting(const std::string &name) {
        std::ifstream in("/proc/sys/fs/" + name);
        int value = -1;
        in >> value;
        return in ? value : -1;
    }
    static bool writeSetting(const std::string &name, int value) {
        std::ofstream out("/proc/sys/fs/" + name);
        out << value << "\n";
        out.close();
        return !out.fail() && readSetting(name) == value;
    }

    // Every run on the machine that changes these settings takes this lock
    // (/run/lock is the system's folder for such locks), waiting at most
    // this long for another run's row.
    static constexpr const char *kSettingsLock = "/run/lock/kartoteka-fs-protected.lock";
    static constexpr int kLockWait = 900;

    std::optional<SettingsGuard> guard_;
};

using ProtectedLinksTest = WithProtections<ProtectedCase>;

TEST_P(ProtectedLinksTest, SaveGoesWhereTheSystemLetsOpenGo) {
    const ProtectedCase &c = std::get<0>(GetParam());
    const Protections p = std::get<1>(GetParam());
    folder("f", c.folderUid, c.folderGid, c.folderMode);
    // The link's target lies in a folder of its own that anyone may write,
    // so that nothing but the protections stands in the save's way.
    folder("v", kVictim, kVictim, 0777);
    const std::string name = path("f/name.txt");
    const std::string target = c.link ? path("v/target.txt") : name;
    if (c.link) {
        fs::create_symlink(path("v/target.txt"), name);
        ASSERT_EQ(::lchown(name.c_str(), c.linkUid, c.linkUid), 0);
        if (c.targetExists) {
            file("v/target.txt", kVictim, kVictim, 0666);
        }
    } else {
        file("f/name.txt", c.linkUid, c.linkUid, 0666);
    }
    const User saver = c.saver == 0 ? kRoot : User{kSaver, kSaver, {kSaver, 2000}};

    const std::string result = saveAs(saver, registerOf({"new"}), name);

    if (c.refused(p)) {
        EXPECT_EQ(result, "error: Cannot create file \"" + name + "\". Permission denied");
        if (c.targetExists || !c.link) {
            EXPECT_EQ(readBytes(target), kOld);
        } else {
            EXPECT_FALSE(fs::exists(target));
        }
    } else {
        EXPECT_EQ(result.rfind("error", 0), std::string::npos) << result;
        EXPECT_EQ(readBytes(target), "new\r\n");
    }
    EXPECT_EQ(fs::is_symlink(name), c.link);
    // The system agrees: the same user's own open gives the same answer.
    const std::string shell = runAs(saver, [&] {
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT, 0666);
        if (fd < 0) {
            return std::string(std::strerror(errno));
        }
        ::close(fd);
        return std::string("opened");
    });
    EXPECT_EQ(shell, c.refused(p) ? "Permission denied" : "opened");
}

// Root's folder like /tmp: sticky and world-writable.
constexpr mode_t kTmp = 01777;

INSTANTIATE_TEST_SUITE_P(
    Rows, ProtectedLinksTest,
    ::testing::Combine(
        ::testing::Values(ProtectedCase{"another's link in a sticky folder, existing target",
                                        kSaver, 0, 0, kTmp, true, kPlanter, true, bySymlinks},
                          ProtectedCase{"another's link in a sticky folder, dangling", kSaver, 0, 0,
                                        kTmp, true, kPlanter, false, bySymlinks},
                          ProtectedCase{"root, another's link in a sticky folder, existing target",
                                        0, 0, 0, kTmp, true, kPlanter, true, bySymlinks},
                          ProtectedCase{"root, another's link in a sticky folder, dangling", 0, 0,
                                        0, kTmp, true, kPlanter, false, bySymlinks},
                          // The rows that must still work.
                          ProtectedCase{"own link in a sticky folder", kSaver, 0, 0, kTmp, true,
                                        kSaver, true, never},
                          ProtectedCase{"own dangling link in a sticky folder", kSaver, 0, 0, kTmp,
                                        true, kSaver, false, never},
                          ProtectedCase{"another's link in a folder that is not sticky", kSaver, 0,
                                        0, 0777, true, kPlanter, true, never},
                          ProtectedCase{"another's dangling link in a folder that is not sticky",
                                        kSaver, 0, 0, 0777, true, kPlanter, false, never},
                          ProtectedCase{"link of the sticky folder's owner", kSaver, kPlanter,
                                        kPlanter, kTmp, true, kPlanter, true, never},
                          // protected_regular: another's existing file, no link.
                          ProtectedCase{"another's file in a sticky folder", kSaver, 0, 0, kTmp,
                                        false, kPlanter, true, byRegular},
                          ProtectedCase{"root, another's file in a sticky folder", 0, 0, 0, kTmp,
                                        false, kPlanter, true, byRegular},
                          ProtectedCase{"another's file in a sticky group-writable folder", kSaver,
                                        0, 2000, 01770, false, kPlanter, true, byRegularTwo},
                          ProtectedCase{"file of the sticky folder's owner", kSaver, kPlanter,
                                        kPlanter, kTmp, false, kPlanter, true, never}),
        ::testing::Values(Protections{0, 0}, Protections{1, 1}, Protections{1, 2})),
    [](const ::testing::TestParamInfo<std::tuple<ProtectedCase, Protections>> &info) {
        const Protections p = std::get<1>(info.param);
        return caseName(std::get<0>(info.param).what) + "_symlinks" + std::to_string(p.symlinks) +
               "_regular" + std::to_string(p.regular);
    });

} // namespace

namespace {

// The race of a second user in a sticky world-writable folder (root's,
// like /tmp): in it the planter keeps "a", a second name of a file of
// theirs in a folder of their own (adir/a), and "b", a symbolic link to that
// file, and swaps the two names while the save runs. The swap is made while
// each call of the save that names "a" is held back in turn, the name
// starting as either of the two. With the protections on, the system's own
// open(name, O_RDWR | O_CREAT) refuses both names, and so must the save:
// the planter's file is never written. With them off, that open writes the
// planter's file through either name, and so does the save.
struct RaceCase {
    const char *what;
    uid_t saver;       // kSaver, or 0 for root
    bool startsAsLink; // "a" is the link when the save starts
};

using RacedProtectedLinksTest = WithProtections<RaceCase>;

TEST_P(RacedProtectedLinksTest, SaveNeverWritesAFileThatOpenWouldNotReach) {
    const RaceCase &c = std::get<0>(GetParam());
    const Protections p = std::get<1>(GetParam());
    const std::string strace = onPath("strace");
    if (strace.empty()) {
        GTEST_SKIP() << "strace is not installed (scripts/install-deps.sh installs it)";
    }
    folder("t", 0, 0, kTmp);
    const std::string name = path("t/a");
    const auto plant = [&] {
        fs::remove_all(path("t/adir"));
        for (const char *entry : {"t/a", "t/b"}) {
            ::unlink(path(entry).c_str());
        }
        folder("t/adir", kPlanter, kPlanter, 0777);
        file("t/adir/a", kPlanter, kPlanter, 0666);
        const std::string link = c.startsAsLink ? "t/a" : "t/b";
        const std::string second = c.startsAsLink ? "t/b" : "t/a";
        ASSERT_EQ(::link(path("t/adir/a").c_str(), path(second).c_str()), 0);
        ASSERT_EQ(::symlink("adir/a", path(link).c_str()), 0);
        ASSERT_EQ(::lchown(path(link).c_str(), kPlanter, kPlanter), 0);
    };
    const auto swap = [&] {
        const int t = ::open(path("t").c_str(), O_PATH | O_DIRECTORY);
        EXPECT_EQ(::renameat2(t, "a", t, "b", RENAME_EXCHANGE), 0) << std::strerror(errno);
        ::close(t);
    };
    std::vector<std::string> child{KARTOTEKA_SAVE_CHILD};
    if (c.saver != 0) {
        child.insert(child.end(), {"--as", std::to_string(c.saver)});
    }
    child.insert(child.end(), {"save", name});
    const bool refused = p.symlinks != 0 && p.regular != 0;

    plant();
    std::vector<std::string> clean{strace};
    clean.insert(clean.end(), child.begin(), child.end());
    const std::vector<Call> calls = callsNaming(callsOfSave(runTraced(clean, dir_).trace), "a");
    ASSERT_FALSE(calls.empty());
    for (const Call &held : calls) {
        SCOPED_TRACE(held.line);
        plant();
        std::vector<std::string> command{
            strace, "-e",
            "inject=" + held.name + ":delay_exit=200000:when=" + std::to_string(held.ordinal)};
        command.insert(command.end(), child.begin(), child.end());
        const TracedRun run = runTraced(command, dir_, swap);
        if (refused) {
            EXPECT_EQ(run.out, "error: Cannot create file \"" + name + "\". Permission denied");
            EXPECT_EQ(readBytes(path("t/adir/a")), kOld);
        } else {
            EXPECT_EQ(run.out, "InPlace") << run.trace;
            EXPECT_EQ(readBytes(path("t/adir/a")), testText(3, 0));
        }
        // Both names are still there, one of them the link; nothing else is.
        EXPECT_NE(fs::is_symlink(path("t/a")), fs::is_symlink(path("t/b")));
        EXPECT_EQ(entriesOf(path("t")), (std::vector<std::string>{"a", "adir", "b"}));
        EXPECT_EQ(entriesOf(path("t/adir")), std::vector<std::string>{"a"});
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RacedProtectedLinksTest,
    ::testing::Combine(
        ::testing::Values(RaceCase{"as the saver, a starts as the second name", kSaver, false},
                          RaceCase{"as the saver, a starts as the link", kSaver, true},
                          RaceCase{"as root, a starts as the second name", 0, false},
                          RaceCase{"as root, a starts as the link", 0, true}),
        ::testing::Values(Protections{0, 0}, Protections{1, 2})),
    [](const ::testing::TestParamInfo<std::tuple<RaceCase, Protections>> &info) {
        const Protections p = std::get<1>(info.param);
        return caseName(std::get<0>(info.param).what) + "_symlinks" + std::to_string(p.symlinks) +
               "_regular" + std::to_string(p.regular);
    });

// The guard of the rows above, on a file of the test's own in place of a
// setting: a test killed with its whole process group (as a runner's
// time-out or Ctrl-C ends it) still gets its value back, and a second run
// waits for the first's lock, then reads the value the first put back.
using SettingsGuardTest = RegisterFileTest;

TEST_F(SettingsGuardTest, PutsTheValueBackWhateverEndsTheTestAndSerialisesRuns) {
    const std::string setting = path("setting");
    const std::string lock = path("lock");
    writeBytes(setting, "1\n");
    int changed[2];
    ASSERT_EQ(::pipe(changed), 0);
    const pid_t test = ::fork();
    ASSERT_GE(test, 0);
    if (test == 0) {
        ::setpgid(0, 0);
        ::close(changed[0]);
        SettingsGuard guard(KARTOTEKA_SETTINGS_GUARD, lock, 5, {setting});
        const char *word = "not ready\n";
        if (guard.ready()) {
            std::ofstream(setting) << "0\n";
            word = "changed\n";
        }
        (void)!::write(changed[1], word, std::strlen(word));
        for (;;) {
            ::pause(); // until killed
        }
    }
    ::close(changed[1]);
    char word[16] = {};
    (void)!::read(changed[0], word, sizeof word - 1);
    ::close(changed[0]);
    EXPECT_STREQ(word, "changed\n");
    ASSERT_EQ(::kill(-test, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(test, &status, 0), test);
    // The guard may take a moment to see the end; a second guard gets the
    // lock only once the first has put the value back.
    SettingsGuard second(KARTOTEKA_SETTINGS_GUARD, lock, 5, {setting});
    ASSERT_TRUE(second.ready()) << second.why();
    EXPECT_EQ(readBytes(setting), "1\n");

    // While it holds the lock, a third waits and gives up, saying why.
    std::ofstream(setting) << "2\n";
    SettingsGuard third(KARTOTEKA_SETTINGS_GUARD, lock, 1, {setting});
    EXPECT_FALSE(third.ready());
    EXPECT_EQ(third.why(), "another run has held " + lock + " for 1 s");
    EXPECT_EQ(second.restore(), "restored");
    EXPECT_EQ(readBytes(setting), "1\n");
}

// In a group folder, another member swaps the name, a link to a file of
// theirs that the saver may write, for a link to /dev/null while each call
// of the save that names it is held back in turn. Whichever call the swap
// follows, the save writes the member's file or refuses the device, and
// nothing but that regular file is ever opened for writing: strace -y
// shows what each open returned.
using RacedDeviceLinkTest = SaveAccessTest;

TEST_F(RacedDeviceLinkTest, NoDeviceIsOpenedForWriting) {
    const std::string strace = onPath("strace");
    if (strace.empty()) {
        GTEST_SKIP() << "strace is not installed (scripts/install-deps.sh installs it)";
    }
    const std::string name = path("g/name.txt");
    const auto plant = [&] {
        fs::remove_all(path("g"));
        fs::remove_all(path("side"));
        folder("g", 0, kSaver, 0775);
        file("g/target.txt", kPlanter, kSaver, 0664);
        ASSERT_EQ(::symlink("target.txt", name.c_str()), 0);
        ASSERT_EQ(::lchown(name.c_str(), kPlanter, kSaver), 0);
        folder("side", 0, 0, 0755);
        ASSERT_EQ(::symlink("/dev/null", path("side/null").c_str()), 0);
    };
    const std::vector<std::string> child{KARTOTEKA_SAVE_CHILD, "--as", std::to_string(kSaver),
                                         "save", name};
    plant();
    std::vector<std::string> clean{strace};
    clean.insert(clean.end(), child.begin(), child.end());
    const TracedRun first = runTraced(clean, dir_);
    ASSERT_EQ(first.out, "InPlace") << first.trace;
    const std::vector<Call> calls = callsNaming(callsOfSave(first.trace), "name.txt");
    ASSERT_FALSE(calls.empty());
    for (const Call &held : calls) {
        SCOPED_TRACE(held.line);
        plant();
        std::vector<std::string> command{
            strace, "-y", "-e",
            "inject=" + held.name + ":delay_exit=200000:when=" + std::to_string(held.ordinal)};
        command.insert(command.end(), child.begin(), child.end());
        const TracedRun run = runTraced(command, dir_, [&] {
            EXPECT_EQ(::rename(path("side/null").c_str(), name.c_str()), 0) << std::strerror(errno);
        });
        std::istringstream trace(run.trace);
        for (std::string line; std::getline(trace, line);) {
            const std::size_t result = line.rfind(") = ");
            const bool opens = line.rfind("open", 0) == 0 && result != std::string::npos;
            EXPECT_FALSE(opens &&
                         (line.find("O_RDWR") != std::string::npos ||
                          line.find("O_WRONLY") != std::string::npos) &&
                         line.find("</dev/null>", result) != std::string::npos)
                << line;
        }
        if (run.out == "InPlace") {
            EXPECT_EQ(readBytes(path("g/target.txt")), testText(3, 0));
        } else {
            EXPECT_EQ(run.out, "error: Cannot create file \"" + name + "\". Not a regular file");
            EXPECT_EQ(readBytes(path("g/target.txt")), kOld);
        }
        EXPECT_EQ(fs::read_symlink(name), "/dev/null");
        EXPECT_EQ(entriesOf(path("g")), (std::vector<std::string>{"name.txt", "target.txt"}));
    }
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

} // namespace

namespace {

// What NTFS keeps of a file beside its listed attributes (ntfs-3g shows them
// only under these names): the Windows security descriptor, the attribute
// bits and the creation time. A save keeps them as cp and editors that write
// in place do. Runs where the medium has them.
class MediumAttributesTest : public RegisterFileTest {};

std::string attribute(const std::string &file, const char *name) {
    std::vector<char> value(65536);
    const ssize_t n = ::getxattr(file.c_str(), name, value.data(), value.size());
    return n < 0 ? "none" : std::string(value.data(), static_cast<std::size_t>(n));
}

TEST_F(MediumAttributesTest, NtfsAclAttributeBitsAndCreationTimeAreKept) {
    const std::string file = path("reg.txt");
    writeBytes(file, "old\r\n");
    if (attribute(file, "system.ntfs_attrib_be") == "none") {
        GTEST_SKIP() << "this medium is not NTFS";
    }
    // Hidden and archive; another creation time; the folder's own
    // security descriptor, which no new file gets by itself.
    const char bits[] = {0, 0, 0, 0x22};
    ASSERT_EQ(::setxattr(file.c_str(), "system.ntfs_attrib_be", bits, 4, 0), 0);
    std::string crtime = attribute(file, "system.ntfs_crtime_be");
    ASSERT_EQ(crtime.size(), 8u);
    crtime[1] = static_cast<char>(crtime[1] - 1); // some 326 days off
    ASSERT_EQ(::setxattr(file.c_str(), "system.ntfs_crtime_be", crtime.data(), crtime.size(), 0),
              0);
    const std::string acl = attribute(dir_.string(), "system.ntfs_acl");
    ASSERT_NE(acl, "none");
    ASSERT_EQ(::setxattr(file.c_str(), "system.ntfs_acl", acl.data(), acl.size(), 0), 0);
    const std::string before[] = {attribute(file, "system.ntfs_attrib_be"),
                                  attribute(file, "system.ntfs_crtime_be"),
                                  attribute(file, "system.ntfs_acl")};
    ASSERT_EQ(before[2], acl);

    EXPECT_EQ(wayName(saveRegister(registerOf({"new"}), file)), std::string("Replace"));
    EXPECT_EQ(readBytes(file), "new\r\n");
    EXPECT_EQ(attribute(file, "system.ntfs_attrib_be"), before[0]);
    EXPECT_EQ(attribute(file, "system.ntfs_crtime_be"), before[1]);
    EXPECT_TRUE(attribute(file, "system.ntfs_acl") == before[2])
        << "the security descriptor changed";
}

} // namespace
