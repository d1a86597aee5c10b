// Saving survives every fault: a save run in a process of its own
// (register_save_child) under strace is killed at each of its calls in turn,
// or has one chosen call fail, and the file is then exactly the old or the
// new one with nothing else left in the folder.
#include "RegisterFileTestSupport.h"
#include "SaveChildLines.h"
#include "SaveTraceSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs register_save_child on w/reg.txt, under strace where a test asks.
class SaveChildTest : public RegisterFileTest {
protected:
    void SetUp() override {
        RegisterFileTest::SetUp();
        ASSERT_EQ(::mkdir(path("w").c_str(), 0755), 0);
        // The child's output and trace stay off the medium under test: the
        // desktop's bridge to sftp and smb shares refuses a writer's further
        // writes once the file is opened for reading, as the test does while
        // strace still writes its trace.
        std::string tmpl = (fs::temp_directory_path() / "kartoteka-records-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        records_ = tmpl;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(records_, ec);
        RegisterFileTest::TearDown();
    }

    // The child's output and trace.
    [[nodiscard]] std::string record(const std::string &name) const {
        return (records_ / name).string();
    }

    [[nodiscard]] std::string target() const { return path("w/reg.txt"); }

    // Empties the folder and puts the old file back, if the case has one.
    void prepare(const std::string &old) const {
        for (const auto &e : fs::directory_iterator(path("w"))) {
            fs::remove(e.path());
        }
        if (!old.empty()) {
            writeBytes(target(), old);
        }
    }

    [[nodiscard]] std::vector<std::string> folderEntries() const { return entriesOf(path("w")); }

    struct Run {
        int status = -1;
        std::string out;
        std::string trace;
    };

    // Runs register_save_child with `childArgs` under strace with `straceArgs`.
    Run traced(const std::vector<std::string> &straceArgs,
               const std::vector<std::string> &childArgs) const {
        std::vector<std::string> args{strace_, "-qq", "-o", record("trace.log")};
        args.insert(args.end(), straceArgs.begin(), straceArgs.end());
        return run(args, childArgs);
    }

    Run run(const std::vector<std::string> &args, const std::vector<std::string> &childArgs) const {
        return finish(start(args, childArgs));
    }

    // Starts register_save_child under `args` (strace and its options, or
    // nothing); finish() waits for it and reads what it left.
    pid_t start(std::vector<std::string> args, const std::vector<std::string> &childArgs) const {
        ::unlink(record("trace.log").c_str());
        args.push_back(KARTOTEKA_SAVE_CHILD);
        args.insert(args.end(), childArgs.begin(), childArgs.end());
        // Backups that do not go beside the file go to the test's own state
        // folder, outside the folder the rows look at.
        return startSaveChild(args, record("out.txt"), path("state"));
    }

    Run finish(pid_t child) const {
        Run run;
        ::waitpid(child, &run.status, 0);
        run.out = readBytes(record("out.txt"));
        if (!run.out.empty() && run.out.back() == '\n') {
            run.out.pop_back();
        }
        run.trace = fs::exists(record("trace.log")) ? readBytes(record("trace.log")) : "";
        return run;
    }

    std::string strace_;
    fs::path records_;
};

// The save child's runs that need strace: skipped where it is missing.
class TracedSaveChildTest : public SaveChildTest {
protected:
    void SetUp() override {
        strace_ = onPath("strace");
        if (strace_.empty()) {
            GTEST_SKIP() << "strace is not installed (scripts/install-deps.sh installs it)";
        }
        SaveChildTest::SetUp();
    }
};

template <typename Case>
class SaveFaultTest : public TracedSaveChildTest, public ::testing::WithParamInterface<Case> {};

std::string oldText() {
    std::string text;
    for (int i = 0; i < 20; ++i) {
        text += "old line " + std::to_string(i) + "\r\n";
    }
    return text;
}

struct KillCase {
    const char *what;
    bool oldFile;
    const char *way;
    // Named temporaries, as on a file system without O_TMPFILE: a kill may
    // then leave one behind, but never touches the name.
    bool named = false;
};

using KillTest = SaveFaultTest<KillCase>;

TEST_P(KillTest, AtEveryCallLeavesExactlyTheOldOrTheNewFile) {
    if (!fs::exists("/proc/self/fd")) {
        GTEST_SKIP() << "no /proc here";
    }
    const std::string newText = testText(50, 0);
    const KillCase &c = GetParam();
    const std::string old = c.oldFile ? oldText() : "";
    prepare(old);
    std::vector<std::string> child{"save", target(), "50"};
    if (c.named) {
        child.insert(child.begin(), "--no-tmpfile");
    }
    const Run clean = traced({}, child);
    ASSERT_EQ(clean.out, c.way);
    const std::vector<Call> calls = callsOfSave(clean.trace);
    ASSERT_GT(calls.size(), 5u) << clean.trace;
    const bool noTmpfile = clean.trace.find("O_TMPFILE") == std::string::npos ||
                           clean.trace.find("O_TMPFILE, 0600) = -1") != std::string::npos ||
                           clean.trace.find("O_TMPFILE, 0666) = -1") != std::string::npos;
    if (noTmpfile && !c.named) {
        GTEST_SKIP() << "this file system has no O_TMPFILE: the named rows cover it";
    }
    int sawOld = 0;
    int sawNew = 0;
    int sawTemporary = 0;
    for (const Call &call : calls) {
        SCOPED_TRACE(call.line);
        prepare(old);
        const std::string when = std::to_string(call.ordinal);
        const Run run = traced({"-e", "trace=" + call.name + ",getppid", "-e",
                                "inject=" + call.name + ":signal=KILL:when=" + when},
                               child);
        // The kill came, on this call, inside the save.
        ASSERT_NE(run.trace.find("+++ killed by SIGKILL +++"), std::string::npos) << run.trace;
        const std::vector<Call> before = callsOfSave(run.trace + "getppid() = 1\n");
        ASSERT_FALSE(before.empty()) << run.trace;
        ASSERT_EQ(before.back().name, call.name);
        ASSERT_EQ(before.back().ordinal, call.ordinal) << run.trace;

        std::vector<std::string> names = folderEntries();
        const bool hasName = std::find(names.begin(), names.end(), "reg.txt") != names.end();
        const std::string content = hasName ? readBytes(target()) : "";
        if (content == newText) {
            ++sawNew;
        } else {
            EXPECT_TRUE(sameBytes(content, old)) << "neither the old nor the new content";
            ++sawOld;
        }
        EXPECT_EQ(hasName, !old.empty() || content == newText);
        names.erase(std::remove(names.begin(), names.end(), "reg.txt"), names.end());
        if (c.named) {
            // The temporary, complete or not, is all there may be besides.
            EXPECT_LE(names.size(), 1u);
            if (!names.empty()) {
                EXPECT_EQ(names[0].rfind(".kartoteka-", 0), 0u) << names[0];
                ++sawTemporary;
            }
        } else if (call.name.rfind("rename", 0) == 0 && !names.empty()) {
            // Killed on the final rename itself: the new file under its
            // temporary name is all there is besides the old one.
            ++sawTemporary;
            ASSERT_EQ(names.size(), 1u);
            EXPECT_EQ(names[0].rfind(".kartoteka-", 0), 0u);
            EXPECT_TRUE(sameBytes(readBytes(path("w/" + names[0])), newText));
        } else {
            EXPECT_EQ(names, std::vector<std::string>{});
        }
        // The next save in the folder removes what the killed one left.
        // (A file left with the temporary as its second name, after a
        // kill between the link and the unlink, is rewritten in place.)
        const Run next = this->run({}, child);
        if (hasName) {
            EXPECT_TRUE(next.out == "Replace" || next.out == "InPlace") << next.out;
        } else {
            EXPECT_EQ(next.out, "NewName");
        }
        EXPECT_EQ(folderEntries(), std::vector<std::string>{"reg.txt"});
        EXPECT_TRUE(sameBytes(readBytes(target()), newText));
    }
    EXPECT_GT(sawOld, 0);
    EXPECT_GT(sawNew, 0);
    if (c.named) {
        EXPECT_GT(sawTemporary, 1); // the kills that leave it were reached
    } else {
        EXPECT_EQ(sawTemporary, old.empty() ? 0 : 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Saves, KillTest,
                         ::testing::Values(KillCase{"replacing an old file", true, "Replace"},
                                           KillCase{"under a new name", false, "NewName"},
                                           KillCase{"replacing an old file with a named temporary",
                                                    true, "Replace", true},
                                           KillCase{"under a new name with a named temporary",
                                                    false, "NewName", true}),
                         NameOfCase());

// A private file keeps its old lines from others while it is rewritten in
// place: the save is killed once its backup is made (at the reservation of
// the new size), as a crash would end it, and the backup, wherever it is,
// lets nobody in whom the file keeps out. On a medium without modes (NTFS
// through ntfs-3g: every file 0777) it cannot lie beside a name that leads
// to a file of another medium: a link, or a file mounted over the name.
class PrivateBackupTest : public SaveFaultTest<int> {
protected:
    void SetUp() override {
        SaveFaultTest<int>::SetUp();
        if (IsSkipped()) {
            return;
        }
        // The file on the machine's own temporary folder, which keeps modes,
        // and so does the state folder beside it.
        std::string tmpl = (fs::temp_directory_path() / "kartoteka-private-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        private_ = tmpl;
        writeBytes(file(), oldText());
        ASSERT_EQ(::chmod(file().c_str(), 0600), 0);
    }
    void TearDown() override {
        std::error_code ec;
        if (!private_.empty()) {
            fs::remove_all(private_, ec);
        }
        SaveFaultTest<int>::TearDown();
    }

    [[nodiscard]] std::string file() const { return (private_ / "reg.txt").string(); }

    // Saves over w/reg.txt, killed at the reservation, with `before` (a
    // command and its arguments) run in front of strace.
    void saveKilledOnceBackedUp(std::vector<std::string> before) const {
        before.insert(before.end(),
                      {onPath("env"), "XDG_STATE_HOME=" + (private_ / "state").string(), strace_,
                       "-qq", "-o", record("trace.log"), "-e", "trace=fallocate", "-e",
                       "inject=fallocate:signal=KILL:when=1"});
        const Run run = this->run(before, {"save", target(), "50"});
        ASSERT_NE(run.trace.find("+++ killed by SIGKILL +++"), std::string::npos)
            << "status " << run.status << ": " << run.out << run.trace;
    }

    // Every backup beside the name, beside the file and in the state folder.
    [[nodiscard]] std::vector<std::string> backups() const {
        std::vector<std::string> found;
        for (const fs::path &folder : {fs::path(path("w")), private_}) {
            for (const auto &e : fs::recursive_directory_iterator(folder)) {
                if (e.path().filename().string().find(".kartoteka-backup") != std::string::npos) {
                    found.push_back(e.path().string());
                }
            }
        }
        return found;
    }

    // The one backup there is holds the old content and is the user's alone
    // (fusefat shows every file as 0700: the owner's bits are the medium's).
    void expectOnePrivateBackup() const {
        const std::vector<std::string> found = backups();
        ASSERT_EQ(found.size(), 1u);
        EXPECT_TRUE(sameBytes(readBytes(found[0]), oldText()));
        struct stat st {};
        EXPECT_EQ(::stat(found[0].c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 077, 0u) << found[0];
    }

    fs::path private_;
};

TEST_F(PrivateBackupTest, OfALinkedFileLiesBesideTheFile) {
    std::error_code ec;
    fs::create_symlink(file(), target(), ec);
    if (ec) {
        GTEST_SKIP() << "this medium takes no symbolic links";
    }
    // The desktop's sftp mount makes a link but reads none (readlink:
    // ENOSYS), so the system cannot follow it there.
    (void)fs::read_symlink(target(), ec);
    if (ec) {
        GTEST_SKIP() << "this medium has no symbolic links it follows: " << ec.message();
    }
    saveKilledOnceBackedUp({});
    expectOnePrivateBackup();
    EXPECT_EQ(folderEntries(), std::vector<std::string>{"reg.txt"}) << "a backup beside the link";
    EXPECT_EQ(entriesOf(private_),
              (std::vector<std::string>{"reg.txt", "reg.txt.kartoteka-backup"}));
}

TEST_F(PrivateBackupTest, OfAFileMountedOverTheNameIsAsPrivate) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "mounting a file over a name needs root";
    }
    writeBytes(target(), "under the mount\r\n");
    // The mount lives in a mount namespace of the save's own, which goes
    // with it: nothing stays mounted whatever ends the test.
    saveKilledOnceBackedUp({onPath("unshare"), "--mount", "--propagation", "private", "sh", "-c",
                            "mount --bind \"$1\" \"$2\" && shift 2 && exec \"$@\"", "sh", file(),
                            target()});
    expectOnePrivateBackup();
    EXPECT_EQ(readBytes(target()), "under the mount\r\n");
}

// Another file renamed over the name while the save looks it up and opens
// it: the saved file carries the mode of the file the save opened, never
// that of the one it looked at before, so a private file (0600) put there
// stays private. The rename is made while each call of the save that names
// the file, up to its open, is held back.
using RenamedOverTest = SaveFaultTest<int>;

TEST_F(RenamedOverTest, SavedFileTakesTheModeOfTheFileItOpened) {
    SKIP_WHERE_MEDIUM_LACKS(kModes);
    const auto setUp = [&] {
        prepare(oldText());
        ASSERT_EQ(::chmod(target().c_str(), 0644), 0);
        writeBytes(path("w/private.txt"), "private\r\n");
        ASSERT_EQ(::chmod(path("w/private.txt").c_str(), 0600), 0);
    };
    setUp();
    const Run clean = traced({}, {"save", target()});
    ASSERT_EQ(clean.out, "Replace");
    const std::vector<Call> calls = callsNaming(callsOfSave(clean.trace), "reg.txt");
    // The open of the name (with O_CREAT, as any program writing it opens
    // it); the file it opened is then opened for writing by its descriptor.
    const auto opening = std::find_if(calls.begin(), calls.end(), [](const Call &c) {
        return c.name == "openat" && c.line.find("O_CREAT") != std::string::npos;
    });
    ASSERT_NE(opening, calls.end()) << clean.trace;
    for (auto held = calls.begin(); held <= opening; ++held) {
        SCOPED_TRACE(held->line);
        setUp();
        const TracedRun run = runTraced(
            {strace_, "-e",
             "inject=" + held->name + ":delay_exit=200000:when=" + std::to_string(held->ordinal),
             KARTOTEKA_SAVE_CHILD, "save", target()},
            records_.string(),
            [&] { EXPECT_EQ(::rename(path("w/private.txt").c_str(), target().c_str()), 0); });
        EXPECT_EQ(run.out.rfind("error", 0), std::string::npos) << run.out;
        EXPECT_EQ(readBytes(target()), testText(3, 0));
        struct stat st {};
        ASSERT_EQ(::stat(target().c_str(), &st), 0);
        // Renamed before the save opened the name: the private file is the
        // one the save opened and replaced. Renamed after: the old one was.
        EXPECT_EQ(st.st_mode & 07777, held < opening ? 0600u : 0644u);
        EXPECT_EQ(folderEntries(), std::vector<std::string>{"reg.txt"});
    }
}

// A file that grows while it is read is read up to the size it had when it
// was opened: lines are appended while the load is held between its fstat
// and its read (by a delay on its lock, the call between them).
using GrowingFileTest = TracedSaveChildTest;

TEST_F(GrowingFileTest, IsReadUpToTheSizeItHadWhenOpened) {
    prepare(oldText());
    const pid_t child = start({strace_, "-qq", "-o", record("trace.log"), "-e", "trace=flock", "-e",
                               "inject=flock:delay_exit=1000000"},
                              {"load", target()});
    // strace writes the line when the call returns, before the delay.
    bool held = false;
    for (int i = 0; i < 1000 && !held; ++i) {
        held = readBytes(record("trace.log")).find("(DELAYED)") != std::string::npos;
        if (!held) {
            ::usleep(5000);
        }
    }
    if (held) {
        std::ofstream(target(), std::ios::binary | std::ios::app) << "appended line\r\n";
    }
    const Run r = finish(child);
    ASSERT_TRUE(held) << "the load was not held in its lock:\n" << r.trace;
    EXPECT_EQ(r.out, "20");
    EXPECT_EQ(readBytes(target()), oldText() + "appended line\r\n");
}

// Damaged: the old content could not be put back; the message says so and
// names the backup beside the file, which holds the old content.
enum class Content { Old, New, None, Damaged };

// The first call of a name, or the first whose line holds `text`.
std::function<std::optional<Call>(const std::vector<Call> &)>
first(const std::string &name, const std::string &text = "", int nth = 1) {
    return [=](const std::vector<Call> &calls) -> std::optional<Call> {
        int n = 0;
        for (const Call &c : calls) {
            if (c.name == name && c.line.find(text) != std::string::npos && ++n == nth) {
                return c;
            }
        }
        return std::nullopt;
    };
}

// The close of the new file: the descriptor that the O_TMPFILE open returned,
// or where there is none, the open of its temporary name.
std::optional<Call> closeOfNewFile(const std::vector<Call> &calls) {
    std::string fd;
    for (const Call &c : calls) {
        if (fd.empty() && c.name == "openat" && c.line.find(") = -1") == std::string::npos &&
            (c.line.find("O_TMPFILE") != std::string::npos ||
             c.line.find("\".kartoteka-") != std::string::npos)) {
            fd = c.line.substr(c.line.rfind("= ") + 2);
        } else if (!fd.empty() && c.name == "close" && c.line.rfind("close(" + fd + ")", 0) == 0) {
            return c;
        }
    }
    return std::nullopt;
}

struct FailedCallCase {
    const char *what;
    bool old;
    std::vector<std::string> child; // command and register size
    std::function<std::optional<Call>(const std::vector<Call> &)> pick;
    const char *error; // an errno name, or "retval=N": the call returns N, failing nothing
    std::string out;   // "{dir}" stands for the test's folder
    Content content;
    int calls = 1; // how many calls of that name fail, from the picked one on
    // More faults, in both runs, as strace's inject= takes them: what makes
    // the save take a way this file system would not (a clone refused, for one).
    std::vector<std::string> setup = {};
};

using FailedCallTest = SaveFaultTest<FailedCallCase>;

const std::string stream = "error: Stream write error";
// No clone (as on ext4), no copy by the kernel (as between two file systems).
const std::string noClone = "ioctl:error=EOPNOTSUPP";
const std::string noKernelCopy = "copy_file_range:error=EXDEV";

TEST_P(FailedCallTest, KeepsTheOldFileOrTakesAnotherWay) {
    const FailedCallCase &c = GetParam();
    std::vector<std::string> child{c.child[0], target()};
    child.insert(child.end(), c.child.begin() + 1, c.child.end());
    const std::size_t lines = c.child.size() > 1 ? std::stoul(c.child[1]) : 3;
    const std::size_t width = c.child.size() > 2 ? std::stoul(c.child[2]) : 0;
    const std::string newText = testText(lines, width);

    std::vector<std::string> setup;
    for (const std::string &fault : c.setup) {
        setup.insert(setup.end(), {"-e", "inject=" + fault});
    }
    prepare(c.old ? oldText() : "");
    const Run clean = traced(setup, child);
    const std::optional<Call> call = c.pick(callsOfSave(clean.trace));
    const char *root = std::getenv("KARTOTEKA_TEST_ROOT");
    if (!call && root != nullptr && *root != '\0') {
        // Another medium, another way: no link where rename flags work, no
        // reservation where the medium has none.
        GTEST_SKIP() << "the save makes no such call on this medium";
    }
    ASSERT_TRUE(call.has_value()) << "the save makes no such call\n" << clean.trace;

    prepare(c.old ? oldText() : "");
    std::string when = std::to_string(call->ordinal);
    if (c.calls > 1) {
        when += ".." + std::to_string(call->ordinal + c.calls - 1);
    }
    const std::string error = c.error;
    const std::string fault = error.find('=') != std::string::npos ? error : "error=" + error;
    setup.insert(setup.end(), {"-e", "inject=" + call->name + ":" + fault + ":when=" + when});
    const Run run = traced(setup, child);
    EXPECT_NE(run.trace.find("(INJECTED)"), std::string::npos);
    EXPECT_EQ(run.out, inFolder(c.out, dir_.string())) << run.trace;
    switch (c.content) {
    case Content::Old:
        EXPECT_TRUE(sameBytes(readBytes(target()), oldText()));
        break;
    case Content::New:
        EXPECT_TRUE(sameBytes(readBytes(target()), newText));
        break;
    case Content::None:
        EXPECT_FALSE(fs::exists(target()));
        break;
    case Content::Damaged:
        // Whatever the file holds (after a failed sync, nobody knows
        // what the disk does), the backup holds the old content.
        EXPECT_TRUE(sameBytes(readBytes(target() + ".kartoteka-backup"), oldText()));
        break;
    }
    // Only what this save made is ever removed, never the chosen name:
    // whatever another program put there meanwhile stays.
    std::istringstream traceLines(run.trace);
    for (std::string line; std::getline(traceLines, line);) {
        EXPECT_FALSE(line.rfind("unlink", 0) == 0 && line.find("\"reg.txt\"") != std::string::npos)
            << line;
    }
    std::vector<std::string> left{"reg.txt", "reg.txt.kartoteka-backup"};
    left.resize(c.content == Content::None ? 0 : c.content == Content::Damaged ? 2 : 1);
    EXPECT_EQ(folderEntries(), left);
    if (std::string(c.what).find("O_TMPFILE E") == 0 && c.content == Content::New &&
        std::string(c.error) != "EACCES") {
        // Nothing is ever written under the chosen name directly. An
        // old file is opened with O_CREAT, as any program writing it
        // opens it (fs.protected_regular applies to that open), but
        // never truncated, and never created by an open.
        std::istringstream in(run.trace);
        std::string line;
        while (std::getline(in, line)) {
            const bool creates = line.find("O_CREAT") != std::string::npos;
            EXPECT_FALSE(line.find("\"reg.txt\"") != std::string::npos && creates &&
                         (!c.old || line.find("O_TRUNC") != std::string::npos ||
                          line.find("O_EXCL") != std::string::npos))
                << line;
        }
        EXPECT_NE(run.trace.find("rename"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Calls, FailedCallTest,
    ::testing::Values(
        // No locks on the file system: carry on without.
        FailedCallCase{
            "flock ENOLCK", true, {"save"}, first("flock"), "ENOLCK", "Replace", Content::New},
        FailedCallCase{"flock EOPNOTSUPP",
                       true,
                       {"save"},
                       first("flock"),
                       "EOPNOTSUPP",
                       "Replace",
                       Content::New},
        FailedCallCase{
            "flock EINVAL", true, {"save"}, first("flock"), "EINVAL", "Replace", Content::New},
        FailedCallCase{
            "flock ENOLCK on load", true, {"load"}, first("flock"), "ENOLCK", "20", Content::Old},
        // Another program holds the lock: refused at once.
        FailedCallCase{
            "flock EWOULDBLOCK",
            true,
            {"save"},
            first("flock"),
            "EAGAIN",
            "error: Cannot create file \"{dir}/w/reg.txt\". The file is in use by another program",
            Content::Old},
        // No descriptor left for the one that holds the unnamed new file
        // while it is closed: the system's description, not a write error.
        FailedCallCase{"dup of the new file EMFILE, new name",
                       false,
                       {"save"},
                       first("fcntl", "F_DUPFD"),
                       "EMFILE",
                       "error: Cannot create file \"{dir}/w/reg.txt\". Too many open files",
                       Content::None},
        FailedCallCase{"dup of the new file EMFILE, replace",
                       true,
                       {"save"},
                       first("fcntl", "F_DUPFD"),
                       "EMFILE",
                       "error: Cannot create file \"{dir}/w/reg.txt\". Too many open files",
                       Content::Old},
        // A name replaced meanwhile, as a network or FUSE file system says
        // it: looked up again, a few times.
        FailedCallCase{"open ESTALE four times",
                       true,
                       {"save"},
                       first("openat", "\"reg.txt\", O_RDONLY|O_CREAT"),
                       "ESTALE",
                       "Replace",
                       Content::New,
                       4},
        FailedCallCase{"open ESTALE every time",
                       true,
                       {"save"},
                       first("openat", "\"reg.txt\", O_RDONLY|O_CREAT"),
                       "ESTALE",
                       "error: Cannot create file \"{dir}/w/reg.txt\". Stale file handle",
                       Content::Old,
                       5},
        // A load finds the file replaced between its look-up and its open:
        // it looks the name up once more.
        FailedCallCase{"load open ESTALE once",
                       true,
                       {"load"},
                       first("openat", "\"/proc/self/fd/"),
                       "ESTALE",
                       "20",
                       Content::Old},
        // A FUSE driver that answers ENODATA for the NTFS attribute names
        // (not ENOTSUP) does not keep them: nothing to carry.
        FailedCallCase{"NTFS attributes ENODATA",
                       true,
                       {"save"},
                       first("fgetxattr", "system.ntfs_"),
                       "ENODATA",
                       "Replace",
                       Content::New,
                       3},
        // No O_TMPFILE on the file system: a named temporary takes its place.
        FailedCallCase{"O_TMPFILE EOPNOTSUPP, replace",
                       true,
                       {"save"},
                       first("openat", "O_TMPFILE"),
                       "EOPNOTSUPP",
                       "Replace",
                       Content::New},
        FailedCallCase{"O_TMPFILE EISDIR, new name",
                       false,
                       {"save"},
                       first("openat", "O_TMPFILE"),
                       "EISDIR",
                       "NewName",
                       Content::New},
        FailedCallCase{"O_TMPFILE EINVAL, new name",
                       false,
                       {"save"},
                       first("openat", "O_TMPFILE"),
                       "EINVAL",
                       "NewName",
                       Content::New},
        // The new file's close fails: checked before the rename.
        FailedCallCase{
            "close EIO, replace", true, {"save"}, closeOfNewFile, "EIO", stream, Content::Old},
        FailedCallCase{
            "close EIO, new name", false, {"save"}, closeOfNewFile, "EIO", stream, Content::None},
        // No room for a new copy: the old file's own room takes the save.
        FailedCallCase{"first write ENOSPC",
                       true,
                       {"save"},
                       first("write", "new line"),
                       "ENOSPC",
                       "InPlace",
                       Content::New},
        FailedCallCase{"first write EDQUOT",
                       true,
                       {"save"},
                       first("write", "new line"),
                       "EDQUOT",
                       "InPlace",
                       Content::New},
        FailedCallCase{"fsync EIO", true, {"save"}, first("fsync"), "EIO", stream, Content::Old},
        FailedCallCase{"linkat ENOSPC, new name",
                       false,
                       {"save"},
                       first("linkat"),
                       "ENOSPC",
                       "error: Cannot create file \"{dir}/w/reg.txt\". No space left on device",
                       Content::None},
        // The rename cannot take the old file's place: in place instead.
        FailedCallCase{
            "rename EBUSY", true, {"save"}, first("renameat"), "EBUSY", "InPlace", Content::New},
        FailedCallCase{
            "rename EXDEV", true, {"save"}, first("renameat"), "EXDEV", "InPlace", Content::New},
        FailedCallCase{
            "rename EPERM", true, {"save"}, first("renameat"), "EPERM", "InPlace", Content::New},
        FailedCallCase{"O_TMPFILE EACCES",
                       true,
                       {"save"},
                       first("openat", "O_TMPFILE"),
                       "EACCES",
                       "InPlace",
                       Content::New},
        // In place: nothing changes before the old content is backed up
        // and synced (the backup is the first ioctl, a clone, and the first
        // two fsyncs, of the backup and its folder) and the space is there.
        // The kernel copies the backup, by a clone where the file system
        // shares blocks, else by copy_file_range, else (where that is
        // refused) through a small buffer, with write. No room beside the
        // file: the backup goes to the state folder, and where that has
        // none either, the save is refused.
        FailedCallCase{"in place, backup clone ENOSPC",
                       true,
                       {"in-place"},
                       first("ioctl", "FICLONE"),
                       "ENOSPC",
                       "InPlace",
                       Content::New},
        FailedCallCase{
            "in place, backup clones ENOSPC in both places",
            true,
            {"in-place"},
            first("ioctl", "FICLONE"),
            "ENOSPC",
            "error: Cannot create file \"{dir}/w/reg.txt\". No backup of its content could be "
            "made in \"{dir}/w\" or \"{dir}/state/kartoteka\": No space left on device",
            Content::Old,
            2},
        FailedCallCase{"in place, no clone, backup copy ENOSPC",
                       true,
                       {"in-place"},
                       first("copy_file_range"),
                       "ENOSPC",
                       "InPlace",
                       Content::New,
                       1,
                       {noClone}},
        FailedCallCase{"in place, no clone, backup copy EXDEV",
                       true,
                       {"in-place"},
                       first("copy_file_range"),
                       "EXDEV",
                       "InPlace",
                       Content::New,
                       1,
                       {noClone}},
        // Some file systems copy nothing and say nothing: the buffer copies.
        FailedCallCase{"in place, no clone, backup copy copies nothing",
                       true,
                       {"in-place"},
                       first("copy_file_range"),
                       "retval=0",
                       "InPlace",
                       Content::New,
                       1,
                       {noClone}},
        FailedCallCase{"in place, backup write ENOSPC",
                       true,
                       {"in-place"},
                       first("write", "old line"),
                       "ENOSPC",
                       "InPlace",
                       Content::New,
                       1,
                       {noClone, noKernelCopy}},
        // A write that writes nothing and gives no reason: the backup is
        // short, so the file must not change.
        FailedCallCase{"in place, backup write writes nothing",
                       true,
                       {"in-place"},
                       first("write", "old line"),
                       "retval=0",
                       "error: Cannot create file \"{dir}/w/reg.txt\". Input/output error",
                       Content::Old,
                       1,
                       {noClone, noKernelCopy}},
        FailedCallCase{"in place, backup fsync EIO",
                       true,
                       {"in-place"},
                       first("fsync"),
                       "EIO",
                       "error: Cannot create file \"{dir}/w/reg.txt\". Input/output error",
                       Content::Old},
        FailedCallCase{"in place, backup folder fsync EIO",
                       true,
                       {"in-place"},
                       first("fsync", "", 2),
                       "EIO",
                       "error: Cannot create file \"{dir}/w/reg.txt\". Input/output error",
                       Content::Old},
        FailedCallCase{"in place, reservation ENOSPC",
                       true,
                       {"in-place", "100"},
                       first("fallocate"),
                       "ENOSPC",
                       stream,
                       Content::Old},
        FailedCallCase{"in place, reservation EDQUOT",
                       true,
                       {"in-place", "100"},
                       first("fallocate"),
                       "EDQUOT",
                       stream,
                       Content::Old},
        // Then the old content goes back when a later step fails.
        FailedCallCase{"in place, first write EIO",
                       true,
                       {"in-place"},
                       first("write", "new line"),
                       "EIO",
                       stream,
                       Content::Old},
        FailedCallCase{"in place, second write EIO",
                       true,
                       {"in-place", "100000", "50"},
                       first("write", "new line", 2),
                       "EIO",
                       stream,
                       Content::Old},
        FailedCallCase{"in place, ftruncate EIO",
                       true,
                       {"in-place"},
                       first("ftruncate"),
                       "EIO",
                       stream,
                       Content::Old},
        FailedCallCase{"in place, fsync EIO",
                       true,
                       {"in-place"},
                       first("fsync", "", 3),
                       "EIO",
                       stream,
                       Content::Old},
        // And if it cannot go back, the message says the file is damaged
        // and where the old content is: the second 4 MiB write of the new
        // content fails, then the write-back, which is the second clone (the
        // first is the backup's), or the second kernel copy, or the write
        // after the new content's two.
        FailedCallCase{
            "in place, second write and the write-back's clone ENOSPC",
            true,
            {"in-place", "100000", "50"},
            first("write", "new line", 2),
            "ENOSPC",
            "error: The file \"{dir}/w/reg.txt\" is damaged: writing it failed, and so did putting "
            "its previous content back (No space left on device). Its previous content is in "
            "\"{dir}/w/reg.txt.kartoteka-backup\".",
            Content::Damaged,
            1,
            {"ioctl:error=ENOSPC:when=2"}},
        FailedCallCase{
            "in place, no clone, second write and the write-back's copy ENOSPC",
            true,
            {"in-place", "100000", "50"},
            first("write", "new line", 2),
            "ENOSPC",
            "error: The file \"{dir}/w/reg.txt\" is damaged: writing it failed, and so did putting "
            "its previous content back (No space left on device). Its previous content is in "
            "\"{dir}/w/reg.txt.kartoteka-backup\".",
            Content::Damaged,
            1,
            {noClone, "copy_file_range:error=ENOSPC:when=2"}},
        FailedCallCase{
            "in place, buffer copies, second write and write-back ENOSPC",
            true,
            {"in-place", "100000", "50"},
            first("write", "new line", 2),
            "ENOSPC",
            "error: The file \"{dir}/w/reg.txt\" is damaged: writing it failed, and so did putting "
            "its previous content back (No space left on device). Its previous content is in "
            "\"{dir}/w/reg.txt.kartoteka-backup\".",
            Content::Damaged,
            2,
            {noClone, noKernelCopy}},
        // The write-back is written but cannot be synced: no telling what
        // the disk holds, so the backup stays and is named.
        FailedCallCase{
            "in place, fsync and the write-back's fsync EIO",
            true,
            {"in-place"},
            first("fsync", "", 3),
            "EIO",
            "error: The file \"{dir}/w/reg.txt\" is damaged: writing it failed, and so did putting "
            "its previous content back (Input/output error). Its previous content is in "
            "\"{dir}/w/reg.txt.kartoteka-backup\".",
            Content::Damaged,
            2}),
    NameOfCase());

// A folder whose path is longer than PATH_MAX, where the system gives no
// descriptor's path: the file is saved there relative to the current folder,
// and when it is left damaged, the message names its backup with the
// folder, as it names the file.
using DeepFolderTest = TracedSaveChildTest;

// The folders made, each open; whatever ends the test, they go again
// (remove_all cannot name them) and the test goes back to its own folder.
class DeepFolders {
public:
    DeepFolders(const std::string &top, std::string part)
        : part_(std::move(part)), here_(::open(".", O_RDONLY | O_DIRECTORY)) {
        fds_.push_back(::open(top.c_str(), O_RDONLY | O_DIRECTORY));
    }
    DeepFolders(const DeepFolders &) = delete;
    DeepFolders &operator=(const DeepFolders &) = delete;
    ~DeepFolders() {
        EXPECT_EQ(::fchdir(here_), 0);
        ::close(here_);
        for (const char *name : {"reg.txt", "reg.txt.kartoteka-backup"}) {
            ::unlinkat(fds_.back(), name, 0);
        }
        for (std::size_t i = fds_.size() - 1; i > 0; --i) {
            ::close(fds_[i]);
            ::unlinkat(fds_[i - 1], part_.c_str(), AT_REMOVEDIR);
        }
        ::close(fds_[0]);
    }

    // One folder more, inside the last; false with errno where it cannot be made.
    bool deeper() {
        if (::mkdirat(fds_.back(), part_.c_str(), 0755) != 0) {
            return false;
        }
        fds_.push_back(::openat(fds_.back(), part_.c_str(), O_RDONLY | O_DIRECTORY));
        return fds_.back() >= 0;
    }
    [[nodiscard]] int last() const { return fds_.back(); }

private:
    std::string part_;
    int here_;
    std::vector<int> fds_;
};

TEST_F(DeepFolderTest, DamagedFileNamesItsBackupWithItsFolder) {
    const std::string part(250, 'd');
    std::string deep = path("w");
    DeepFolders folders(deep, part);
    ASSERT_GE(folders.last(), 0);
    while (deep.size() <= PATH_MAX) {
        if (!folders.deeper()) {
            // FUSE hands whole paths to its file systems.
            if (errno == ENAMETOOLONG) {
                GTEST_SKIP() << "this medium takes no path longer than PATH_MAX";
            }
            FAIL() << "cannot make a folder " << deep.size()
                   << " bytes deep: " << std::strerror(errno);
        }
        deep += "/" + part;
    }
    // The desktop's sftp mount makes the folders but, past the server's own
    // path limit, refuses (EIO) a file with the backup's longer name.
    const int probe =
        ::openat(folders.last(), "reg.txt.kartoteka-backup", O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (probe < 0) {
        GTEST_SKIP() << "this medium takes no file this deep: " << std::strerror(errno);
    }
    ::close(probe);
    ASSERT_EQ(::unlinkat(folders.last(), "reg.txt.kartoteka-backup", 0), 0);
    const int file = ::openat(folders.last(), "reg.txt", O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(file, 0);
    ASSERT_EQ(::write(file, oldText().data(), oldText().size()),
              static_cast<ssize_t>(oldText().size()));
    ::close(file);
    ASSERT_EQ(::fchdir(folders.last()), 0);

    // The rewrite's sync fails, and so does the write-back's.
    const std::vector<std::string> child{"in-place", "reg.txt"};
    const std::optional<Call> sync = first("fsync", "", 3)(callsOfSave(traced({}, child).trace));
    ASSERT_TRUE(sync.has_value()) << "the save makes no third fsync";
    const std::string when =
        std::to_string(sync->ordinal) + ".." + std::to_string(sync->ordinal + 1);
    const std::string out = traced({"-e", "inject=fsync:error=EIO:when=" + when}, child).out;
    EXPECT_EQ(out, "error: The file \"" + deep +
                       "/reg.txt\" is damaged: writing it failed, and so did putting its previous "
                       "content back (Input/output error). Its previous content is in \"" +
                       deep + "/reg.txt.kartoteka-backup\".");
}

// Out of memory while saving is the failure with the usual text, not
// std::bad_alloc, and the old file stays. The child's address space is
// limited to what it has plus a little: too little for the save's buffer.
// The in-place way holds none of the old content in memory (the kernel
// copies it to the backup), so an old file far larger than the room left
// is saved over all the same.
struct MemoryCase {
    const char *what;
    off_t oldSize; // -1: no old file; otherwise a sparse file of that size
    const char *slack;
    const char *command;
    bool saved;
};

class OutOfMemoryTest : public SaveChildTest, public ::testing::WithParamInterface<MemoryCase> {};

TEST_P(OutOfMemoryTest, IsReportedAndKeepsTheOldFile) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves its shadow memory: no address space limit here";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "AddressSanitizer reserves its shadow memory: no address space limit here";
#endif
#endif
    const std::string nomem =
        "error: Cannot create file \"" + target() + "\". Cannot allocate memory";
    const MemoryCase &c = GetParam();
    if (c.oldSize > (1 << 20)) {
        SKIP_WHERE_MEDIUM_LACKS(kHoles); // a file of gigabytes of holes
    }
    prepare("");
    if (c.oldSize >= 0) {
        const int fd = ::open(target().c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, c.oldSize), 0);
        ::close(fd);
    }
    // 5 MB of text: the save's buffer is then its largest, 4 MiB.
    const Run r = run({}, {"--memory-slack", c.slack, c.command, target(), "100000", "50"});
    if (c.saved) {
        EXPECT_EQ(r.out, "InPlace");
        const std::string text = testText(100000, 50);
        ASSERT_EQ(fs::file_size(target()), text.size());
        EXPECT_TRUE(readBytes(target()) == text) << "not the new content";
        EXPECT_EQ(folderEntries(), std::vector<std::string>{"reg.txt"});
        return;
    }
    EXPECT_EQ(r.out, nomem);
    if (c.oldSize >= 0) {
        EXPECT_EQ(fs::file_size(target()), static_cast<std::uintmax_t>(c.oldSize));
        EXPECT_EQ(folderEntries(), std::vector<std::string>{"reg.txt"});
    } else {
        EXPECT_EQ(folderEntries(), std::vector<std::string>{});
    }
}

INSTANTIATE_TEST_SUITE_P(Saves, OutOfMemoryTest,
                         ::testing::Values(MemoryCase{"replace", 100, "1048576", "save", false},
                                           MemoryCase{"new name", -1, "1048576", "save", false},
                                           MemoryCase{"in place, an old file larger than the room",
                                                      256 << 20, "33554432", "in-place", true}),
                         NameOfCase());

} // namespace

namespace {

// The strace options that make a save's new name take the way of a medium
// without O_TMPFILE, rename flags or hard links (exFAT, FAT, SMB shares) on
// any file system: the unnamed open (its `tmpfileOpen`-th openat, 0 for
// none) refused, RENAME_NOREPLACE refused, the first link (the new name's)
// refused.
std::vector<std::string> withoutLinks(int tmpfileOpen) {
    std::vector<std::string> args{"-e", "inject=renameat2:error=EINVAL", "-e",
                                  "inject=linkat:error=EPERM:when=1"};
    if (tmpfileOpen > 0) {
        args.insert(args.end(),
                    {"-e", "inject=openat:error=EOPNOTSUPP:when=" + std::to_string(tmpfileOpen)});
    }
    return args;
}

struct NewNameCase {
    const char *what;
    bool intruderBeforeCheck; // another file appears under the name before the check
    bool intruderInTheWindow; // ... or in the instant between the check and the rename
    const char *out;
    // What appears is a link to elsewhere.txt, which does not exist: a name
    // taken all the same, which the save must not replace.
    bool danglingLink = false;
};

using NewNameWithoutLinksTest = SaveFaultTest<NewNameCase>;

// A new name where neither rename flags nor links work: the name is checked
// to be still free, then the temporary is renamed to it. A file another
// program makes under the name before the check turns the save into a
// replace of that file (its access carried); one made in the instant
// between check and rename is replaced by the plain rename: that instant is
// the window this way keeps (each side of it held open here for a moment).
TEST_P(NewNameWithoutLinksTest, ChecksTheNameThenRenames) {
    const NewNameCase &c = GetParam();
    if (c.danglingLink) {
        // exFAT and FAT have no symbolic links; the desktop's sftp mount
        // makes them but reads none (readlink: ENOSYS), so the system
        // cannot follow one there.
        char target[64];
        const bool links = ::symlink("elsewhere.txt", path("w/probe").c_str()) == 0 &&
                           ::readlink(path("w/probe").c_str(), target, sizeof target) > 0;
        const int why = errno;
        ::unlink(path("w/probe").c_str());
        if (!links) {
            GTEST_SKIP() << "this medium has no symbolic links it follows: " << std::strerror(why);
        }
    }
    const std::vector<std::string> child{"save", target(), "50"};
    prepare("");
    const std::optional<Call> tmpfile =
        first("openat", "O_TMPFILE")(callsOfSave(traced({}, child).trace));
    prepare("");
    const std::vector<std::string> forced = withoutLinks(tmpfile ? tmpfile->ordinal : 0);
    const Run clean = traced(forced, child);
    ASSERT_EQ(clean.out, "NewName") << clean.trace;
    // The check: the name looked up once the link is refused.
    std::optional<Call> check;
    bool linked = false;
    for (const Call &call : callsOfSave(clean.trace)) {
        linked = linked || call.name == "linkat";
        if (linked && !check && call.name == "newfstatat" &&
            call.line.find("\"reg.txt\"") != std::string::npos) {
            check = call;
        }
    }
    ASSERT_TRUE(check.has_value()) << clean.trace;
    EXPECT_EQ(folderEntries(), std::vector<std::string>{"reg.txt"});
    EXPECT_EQ(readBytes(target()), testText(50, 0));
    if (!c.intruderBeforeCheck && !c.intruderInTheWindow) {
        return;
    }

    prepare("");
    std::vector<std::string> delayed = forced;
    // Half a second on the refused link (before the check) or on the check
    // itself (before the rename); the other program writes at a quarter.
    if (c.intruderBeforeCheck) {
        std::replace(delayed.begin(), delayed.end(),
                     std::string("inject=linkat:error=EPERM:when=1"),
                     std::string("inject=linkat:error=EPERM:delay_exit=500000:when=1"));
    } else {
        delayed.insert(delayed.end(), {"-e", "inject=newfstatat:delay_exit=500000:when=" +
                                                 std::to_string(check->ordinal)});
    }
    std::thread other([&] {
        ::usleep(250000);
        if (c.danglingLink) {
            EXPECT_EQ(::symlink("elsewhere.txt", target().c_str()), 0);
        } else {
            writeBytes(target(), "another program's\r\n");
        }
    });
    const Run run = traced(delayed, child);
    other.join();
    EXPECT_EQ(run.out, c.out) << run.trace;
    if (c.danglingLink) {
        // The link stays; the save went where it leads, as open does.
        EXPECT_TRUE(fs::is_symlink(target()));
        EXPECT_EQ(readBytes(path("w/elsewhere.txt")), testText(50, 0));
        EXPECT_EQ(folderEntries(), (std::vector<std::string>{"elsewhere.txt", "reg.txt"}));
        return;
    }
    EXPECT_EQ(readBytes(target()), testText(50, 0));
    EXPECT_EQ(folderEntries(), std::vector<std::string>{"reg.txt"});
}

INSTANTIATE_TEST_SUITE_P(
    Fallback, NewNameWithoutLinksTest,
    ::testing::Values(NewNameCase{"free name", false, false, "NewName"},
                      NewNameCase{"a file made before the check", true, false, "Replace"},
                      NewNameCase{"a file made between check and rename", false, true, "NewName"},
                      NewNameCase{"a dangling link made before the check", true, false, "InPlace",
                                  true}),
    NameOfCase());

using InPlaceWritesTest = TracedSaveChildTest;

// Growing a file in place reserves its new size with fallocate where the
// medium can, and where it cannot (FUSE, network mounts) simply writes:
// never a byte into each block first, which through FUSE costs thousands of
// round trips. A 1,000-line file grows to 300,000 lines (5 MB): the backup
// and the content's own writes are all there is. Its length is then what
// the writes made it, and is not set again: fusefat refuses (EPERM) to
// truncate a file to the length it has, which every truncation does here.
TEST_F(InPlaceWritesTest, GrowingAFileWritesOnlyTheContent) {
    prepare(testText(1000, 0));
    const Run run = traced({"-e", "trace=write,pwrite64,pwritev,pwritev2,ftruncate,getppid", "-e",
                            "inject=ftruncate:error=EPERM"},
                           {"in-place", target(), "300000"});
    ASSERT_EQ(run.out, "InPlace") << run.trace.substr(0, 2000);
    std::size_t writes = 0;
    for (const Call &call : callsOfSave(run.trace)) {
        writes += call.name.find("write") != std::string::npos ? 1 : 0;
    }
    // One for the backup, two for 5 MB through the save's 4 MiB buffer; a
    // few more where a write comes back short.
    EXPECT_LE(writes, 8u) << "the in-place save made " << writes << " write calls";
    EXPECT_EQ(readBytes(target()).size(), testText(300000, 0).size());
}

} // namespace
