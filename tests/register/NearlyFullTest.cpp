// An in-place save of a large register on a nearly full file system: on a
// copy-on-write one (btrfs) an overwrite needs new space, which the
// reservation does not take, so the rewrite (and a write-back of the old
// content not cloned from the backup) runs out of space part-way. Whatever happens, the file is
// then old or new, or the message says it is damaged and a backup holds exactly the old content.
// The test fills its file system, so it runs only where KARTOTEKA_TEST_FILL is set:
// tests/register/on-filesystems.sh runs it on small ext4, xfs and btrfs images of their own.
#include "RegisterFileTestSupport.h"
#include "SaveChildLines.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr std::size_t kLines = 400000;
constexpr std::size_t kWidth = 100; // 41 MB of text
constexpr unsigned long long kLeftFree = 6ull << 20;

struct NearlyFullCase {
    const char *name;
    bool stateOnTheFullDisk; // where the backup goes when the folder takes no entry
};

void PrintTo(const NearlyFullCase &c, std::ostream *out) {
    *out << c.name;
}

class NearlyFullTest : public RegisterFileTest,
                       public ::testing::WithParamInterface<NearlyFullCase> {
protected:
    void SetUp() override {
        const char *fill = std::getenv("KARTOTEKA_TEST_FILL");
        if (fill == nullptr || *fill == '\0') {
            GTEST_SKIP() << "fills its file system: tests/register/on-filesystems.sh runs it on "
                            "an image of its own";
        }
        if (::geteuid() != 0) {
            GTEST_SKIP() << "acting as another user needs root";
        }
        RegisterFileTest::SetUp();
        std::string tmpl = (fs::temp_directory_path() / "kartoteka-state-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        elsewhere_ = tmpl;
    }
    void TearDown() override {
        std::error_code ec;
        if (!elsewhere_.empty()) {
            fs::remove_all(elsewhere_, ec);
        }
        RegisterFileTest::TearDown();
    }

    // Reserves all but `left` bytes of the file system's free space.
    void fill(unsigned long long left) const {
        struct statvfs st {};
        ASSERT_EQ(::statvfs(dir_.c_str(), &st), 0);
        unsigned long long size = st.f_bavail * st.f_frsize;
        size = size > left ? size - left : 0;
        const int fd = ::open(path("filler").c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        // A copy-on-write file system's free figure is an estimate: take
        // less until the reservation fits.
        while (size > 0 && ::posix_fallocate(fd, 0, static_cast<off_t>(size)) != 0) {
            size = size > (1u << 20) ? size - (1u << 20) : 0;
        }
        ::fsync(fd);
        ::close(fd);
        ::sync();
    }

    // The old content: kLines lines of kWidth letters.
    static std::string oldText() {
        std::string old;
        old.reserve(kLines * (kWidth + 2));
        for (std::size_t i = 0; i < kLines; ++i) {
            std::string line = "old line " + std::to_string(i);
            line.append(kWidth - line.size(), 'o');
            old += line + "\r\n";
        }
        return old;
    }

    // Saves the new content over `file` in a child, as the user `as` ("" for
    // root), with the state folder `state`; what it printed, without the
    // line break ("InPlace", or "error: " and the message).
    [[nodiscard]] std::string save(const std::string &file, const std::string &state,
                                   const std::string &as) const {
        const pid_t child = ::fork();
        if (child == 0) {
            ::setenv("XDG_STATE_HOME", state.c_str(), 1);
            // Its output goes where there is room.
            const int out =
                ::open((elsewhere_ / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(out, 1);
            const std::string lines = std::to_string(kLines);
            const std::string width = std::to_string(kWidth);
            if (as.empty()) {
                ::execl(KARTOTEKA_SAVE_CHILD, KARTOTEKA_SAVE_CHILD, "save", file.c_str(),
                        lines.c_str(), width.c_str(), static_cast<char *>(nullptr));
            } else {
                ::execl(KARTOTEKA_SAVE_CHILD, KARTOTEKA_SAVE_CHILD, "--as", as.c_str(), "save",
                        file.c_str(), lines.c_str(), width.c_str(), static_cast<char *>(nullptr));
            }
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        std::string out = readBytes((elsewhere_ / "out.txt").string());
        if (!out.empty() && out.back() == '\n') {
            out.pop_back();
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) <= 1) << out;
        return out;
    }

    fs::path elsewhere_;
};

TEST_P(NearlyFullTest, InPlaceSaveLeavesTheOldOrNewFileOrItsBackup) {
    const NearlyFullCase &c = GetParam();
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(elsewhere_.c_str(), 0755), 0);
    const std::string state =
        c.stateOnTheFullDisk ? path("state") : (elsewhere_ / "state").string();
    ASSERT_EQ(::mkdir(path("w").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(state.c_str(), 0700), 0);
    const std::string old = oldText();
    const std::string file = path("w/reg.txt");
    writeBytes(file, old);
    // The saver owns the file but may not write its folder: in place.
    for (const std::string &p : {path("w"), file, state}) {
        ASSERT_EQ(::chown(p.c_str(), 1001, 1001), 0);
    }
    ASSERT_EQ(::chmod(path("w").c_str(), 0555), 0);
    fill(kLeftFree);

    const std::string out = save(file, state, "1001");
    const std::string content = readBytes(file);
    const bool isNew = content == testText(kLines, kWidth);
    RecordProperty("outcome", out);
    if (content == old || isNew) {
        EXPECT_EQ(out == "InPlace", isNew) << out;
    } else {
        // Damaged: the message says so and names the backup, which holds
        // the old content.
        EXPECT_NE(out.find("damaged"), std::string::npos) << out;
        bool found = false;
        std::error_code ec;
        for (const auto &e : fs::directory_iterator(fs::path(state) / "kartoteka", ec)) {
            found = found || (out.find(e.path().string()) != std::string::npos &&
                              readBytes(e.path().string()) == old);
        }
        EXPECT_TRUE(found) << "no backup named in \"" << out
                           << "\" holds the old content; the file holds " << content.size()
                           << " bytes";
    }
    if (c.stateOnTheFullDisk) {
        // No room for a backup written out: refused before the file
        // changed. A cloned backup (btrfs) takes no room: the rewrite runs
        // out of it instead, and the old content is cloned back.
        EXPECT_TRUE(sameBytes(content, old));
        EXPECT_TRUE(out == "error: Stream write error" ||
                    out.rfind("error: Cannot create file \"" + file + "\". ", 0) == 0)
            << out;
    }
    ASSERT_EQ(::chmod(path("w").c_str(), 0755), 0);
}

// A file with a second name is rewritten in place, its backup beside it in
// a folder that takes one. Where the file system shares blocks (xfs,
// btrfs) that backup is a clone, and the rewrite needs new room for every
// block it changes: less is free than the file holds, yet the file's own
// blocks hold the new content once a backup of blocks of its own has
// freed them (ext4 makes such a copy from the start, and its room runs out
// beside the file; btrfs, which writes every changed block anew, frees
// them only when the file is emptied first). Where no such backup finds
// room, the file stays as it was and the message says what is missing.
TEST_P(NearlyFullTest, InPlaceSaveOverACloneFindsTheFileOwnRoom) {
    const NearlyFullCase &c = GetParam();
    const std::string state =
        c.stateOnTheFullDisk ? path("state") : (elsewhere_ / "state").string();
    ASSERT_EQ(::mkdir(state.c_str(), 0700), 0);
    const std::string old = oldText();
    const std::string file = path("reg.txt");
    writeBytes(file, old);
    ASSERT_EQ(::link(file.c_str(), path("other-name.txt").c_str()), 0);
    fill(kLeftFree);

    const std::string out = save(file, state, "");
    const std::string content = readBytes(file);
    const std::string refused = "error: Cannot create file \"" + file + "\". ";
    if (c.stateOnTheFullDisk) {
        // No copy of blocks of its own fits (a clone, which would, frees
        // nothing for the rewrite).
        EXPECT_TRUE(sameBytes(content, old));
        EXPECT_EQ(out, refused + "No backup of its content could be made in \"" + dir_.string() +
                           "\" or \"" + state + "/kartoteka\": No space left on device");
    } else {
        EXPECT_EQ(out, "InPlace");
        EXPECT_TRUE(sameBytes(content, testText(kLines, kWidth)));
    }
    EXPECT_TRUE(sameBytes(readBytes(path("other-name.txt")), content));
    std::vector<std::string> left{"filler", "other-name.txt", "reg.txt"};
    if (c.stateOnTheFullDisk) {
        left.emplace_back("state");
    }
    EXPECT_EQ(entries(), left) << "a backup left behind";
    std::error_code ec;
    EXPECT_TRUE(fs::is_empty(fs::path(state) / "kartoteka", ec) || ec) << "a backup left behind";
}

// The backup where there is room for it, and where there is not.
INSTANTIATE_TEST_SUITE_P(Full, NearlyFullTest,
                         ::testing::Values(NearlyFullCase{"StateFolderElsewhere", false},
                                           NearlyFullCase{"StateFolderOnTheFullDisk", true}),
                         [](const ::testing::TestParamInfo<NearlyFullCase> &info) {
                             return info.param.name;
                         });

// A nearly full stick: the old file leaves no room for a new copy beside
// it, yet its own room holds the new content, as cp finds. The save takes
// the in-place way, its backup in the state folder on another disk, and
// leaves nothing on the stick but the file. Runs where KARTOTEKA_TEST_SMALL
// is set, on a 1 MiB medium of its own (tests/register/on-filesystems.sh).
class SmallMediumTest : public RegisterFileTest {
protected:
    void SetUp() override {
        const char *small = std::getenv("KARTOTEKA_TEST_SMALL");
        if (small == nullptr || *small == '\0') {
            GTEST_SKIP() << "needs a 1 MiB medium: tests/register/on-filesystems.sh runs it on "
                            "one of its own";
        }
        RegisterFileTest::SetUp();
    }
};

TEST_F(SmallMediumTest, SaveOverAFileWithNoRoomForACopyTakesItsOwnRoom) {
    constexpr std::size_t lines = 14000;
    constexpr std::size_t width = 40; // 588 kB: one copy fits in 1 MiB, two do not
    std::string old;
    for (std::size_t i = 0; i < lines; ++i) {
        std::string line = "old line " + std::to_string(i);
        line.append(width - line.size(), 'o');
        old += line + "\r\n";
    }
    const std::string file = path("reg.txt");
    writeBytes(file, old);
    std::string tmpl = (fs::temp_directory_path() / "kartoteka-state-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    const std::string newText = testText(lines, width);
    writeBytes(tmpl + "/new.txt", newText);
    Register reg;
    loadRegister(reg, tmpl + "/new.txt");
    std::string outcome;
    {
        const ScopedEnv state("XDG_STATE_HOME", tmpl);
        try {
            outcome = saveRegister(reg, file) == kartoteka::SaveWay::InPlace ? "InPlace" : "other";
        } catch (const RegisterError &e) {
            outcome = e.what();
        }
    }
    const std::string content = readBytes(file);
    std::error_code ec;
    fs::remove_all(tmpl, ec);
    EXPECT_EQ(outcome, "InPlace");
    EXPECT_EQ(content.size(), newText.size());
    EXPECT_TRUE(content == newText) << "the file is neither the new content";
    EXPECT_EQ(entries(), std::vector<std::string>{"reg.txt"});
}

} // namespace
