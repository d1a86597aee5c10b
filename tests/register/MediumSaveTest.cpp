// What a user does on any medium, the desktop's network mounts above all
// (tests/register/on-network-mounts.sh runs it there): a save under a new
// name, one over it, one in place with its backup, one under a Czech name,
// each loaded back line for line, with nothing else left in the folder.
#include "RegisterError.h"
#include "RegisterFile.h"
#include "RegisterFileTestSupport.h"
#include "RegisterFileTesting.h"
#include "RegisterTestSupport.h"
#include "SaveChildLines.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using kartoteka::SaveWay;
using testsupport::Lines;

enum class How {
    Save,        // saveRegister, which chooses the way
    InPlace,     // the in-place way alone, with its backup
    LockedFolder // saveRegister in a folder the server's user may not add to
};

struct MediumSaveCase {
    const char *what;
    const char *name;
    bool old; // an old file is there first
    How how;
    SaveWay way; // the way the save is to take
};

const Lines kOld{"Stará,Řádka,40,žena", "druhá"};
const Lines kNew{"Jan,Novák,17,muž", "Eva,Dvořáková,16,žena", "", "bez čárek"};

class MediumSaveTest : public RegisterFileCaseTest<MediumSaveCase> {
protected:
    void SetUp() override {
        RegisterFileCaseTest::SetUp();
        // Backups that cannot go beside the file go here, off the medium.
        std::string tmpl = (fs::temp_directory_path() / "kartoteka-state-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        state_ = tmpl;
        const char *before = std::getenv("XDG_STATE_HOME");
        stateBefore_ = before != nullptr ? before : "";
        hadState_ = before != nullptr;
        ::setenv("XDG_STATE_HOME", state_.c_str(), 1);
    }
    void TearDown() override {
        if (!locked_.empty()) {
            // The folder back to the server's user, so that it can be removed.
            EXPECT_EQ(::chown(locked_.c_str(), owner_.st_uid, owner_.st_gid), 0);
        }
        if (hadState_) {
            ::setenv("XDG_STATE_HOME", stateBefore_.c_str(), 1);
        } else {
            ::unsetenv("XDG_STATE_HOME");
        }
        std::error_code ec;
        fs::remove_all(state_, ec);
        RegisterFileCaseTest::TearDown();
    }

    // The folder behind the medium, where the test may reach it: the
    // server's own view of the share (on-network-mounts.sh says where).
    [[nodiscard]] std::string behind(const std::string &name) const {
        const char *root = std::getenv("KARTOTEKA_TEST_ROOT");
        const char *backing = std::getenv("KARTOTEKA_TEST_BACKING");
        if (root == nullptr || backing == nullptr || *backing == '\0') {
            return "";
        }
        return (fs::path(backing) / fs::path(path(name)).lexically_relative(root)).string();
    }

    std::string state_;
    std::string stateBefore_;
    bool hadState_ = false;
    std::string locked_;
    struct stat owner_ {};
};

TEST_P(MediumSaveTest, LoadsBackWhatWasSavedAndLeavesNothingElse) {
    const MediumSaveCase &c = GetParam();
    std::string folder = path("");
    if (c.how == How::LockedFolder) {
        // The server's user may write the file but not add to its folder:
        // no temporary can be made there, so the file is rewritten in
        // place and its backup goes to the state folder.
        locked_ = behind("locked");
        if (locked_.empty()) {
            GTEST_SKIP() << "the folder behind the medium is not known here "
                            "(KARTOTEKA_TEST_BACKING)";
        }
        ASSERT_EQ(::mkdir(path("locked").c_str(), 0755), 0);
        folder = path("locked");
    }
    const std::string file = (fs::path(folder) / c.name).string();
    if (c.old) {
        kartoteka::saveRegister(testsupport::registerOf(kOld), file);
    }
    if (c.how == How::LockedFolder) {
        ASSERT_EQ(::stat(locked_.c_str(), &owner_), 0);
        ASSERT_EQ(::chown(locked_.c_str(), 0, 0), 0);
        ASSERT_EQ(::chmod(locked_.c_str(), 0755), 0);
    }

    // Measured on the desktop's sftp mount: the bridge rewrites a file by
    // writing a new one beside it and renaming it over, so where the folder
    // takes no new entry the file cannot be rewritten at all; the save says
    // so, and the file keeps its old content.
    const char *mount = std::getenv("KARTOTEKA_TEST_NETWORK_MOUNT");
    const bool refused =
        c.how == How::LockedFolder && mount != nullptr && std::string(mount) == "sftp";

    const kartoteka::Register saved = testsupport::registerOf(kNew);
    if (c.how == How::InPlace) {
        kartoteka::saveRegisterInPlace(saved, file);
    } else if (refused) {
        try {
            (void)kartoteka::saveRegister(saved, file);
            ADD_FAILURE() << "the save was not refused";
        } catch (const kartoteka::RegisterError &e) {
            EXPECT_EQ(std::string(e.what()),
                      "Cannot create file \"" + file + "\". Permission denied");
        }
    } else {
        EXPECT_EQ(kartoteka::saveRegister(saved, file), c.way);
    }

    kartoteka::Register loaded = testsupport::registerOf({"stays only if the load fails"});
    kartoteka::loadRegister(loaded, file);
    EXPECT_EQ(testsupport::linesOf(loaded), refused ? kOld : kNew);
    EXPECT_EQ(entriesOf(folder), std::vector<std::string>{c.name});
    // The backup has gone with the save, wherever it was made.
    const fs::path stateFolder = fs::path(state_) / "kartoteka";
    EXPECT_TRUE(!fs::exists(stateFolder) || fs::is_empty(stateFolder));
}

// A save's new content is under its name when the save has ended: another
// program opening the name at once finds it, whole. On the desktop's sftp
// mount the bridge puts a file rewritten in place under its name only once
// its last descriptor is released, after the writer has gone on (measured:
// 3 opens in 20 found no file); the save makes it do so before it ends. A
// replace gets its name by a rename, which the bridge does at once. Many
// saves in a row, each in a process of its own as the program is.
class SavedWhenItEndsTest : public RegisterFileTest {};

TEST_F(SavedWhenItEndsTest, AReplaceOrInPlaceSaveIsUnderItsNameForTheNextProgram) {
    const std::string file = path("reg.txt");
    const std::string newText = testText(3, 0);
    for (const char *way : {"save", "in-place"}) {
        for (int run = 0; run < 40; ++run) {
            SCOPED_TRACE(std::string(way) + " " + std::to_string(run));
            writeBytes(file, testText(20, 0));
            const pid_t child = ::fork();
            if (child == 0) {
                const int null = ::open("/dev/null", O_WRONLY);
                ::dup2(null, 1);
                ::execl(KARTOTEKA_SAVE_CHILD, KARTOTEKA_SAVE_CHILD, way, file.c_str(), "3",
                        static_cast<char *>(nullptr));
                ::_exit(127);
            }
            int status = -1;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            ASSERT_EQ(readBytes(file), newText);
        }
    }
}

const MediumSaveCase kCases[] = {
    {"new name", "reg.txt", false, How::Save, SaveWay::NewName},
    {"over the old file", "reg.txt", true, How::Save, SaveWay::Replace},
    {"in place with its backup", "reg.txt", true, How::InPlace, SaveWay::InPlace},
    {"Czech name", "Žáci třídy 3.B – šťastný kůň.txt", false, How::Save, SaveWay::NewName},
    {"over a Czech name", "Žáci třídy 3.B – šťastný kůň.txt", true, How::Save, SaveWay::Replace},
    {"folder that takes no new entry", "reg.txt", true, How::LockedFolder, SaveWay::InPlace},
};

INSTANTIATE_TEST_SUITE_P(Saves, MediumSaveTest, ::testing::ValuesIn(kCases), NameOfCase());

} // namespace
