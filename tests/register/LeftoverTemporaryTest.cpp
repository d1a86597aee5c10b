// What a save removes of the temporaries it finds in its folder: only the
// leftover of a save whose process is gone on this running system. A live
// save through another mount of the same share (whose lock does not reach
// this one, so its temporary looks unlocked here), a save on another
// machine, and a user's own file with a name like a temporary all keep
// their files.
#include "RegisterFileTestSupport.h"
#include "posix/NewFile.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

using kartoteka::posix::temporaryCandidate;

namespace {

// The name a process that has ended gave its temporary, as a save killed
// midway leaves it: made by a child, which is gone (and reaped) on return.
std::string nameOfAGoneProcess() {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        return "";
    }
    const pid_t child = ::fork();
    if (child == 0) {
        const std::string name = temporaryCandidate(0);
        (void)!::write(pipeFds[1], name.data(), name.size());
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string name;
    char buffer[256];
    ssize_t n = 0;
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) {
        name.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipeFds[0]);
    ::waitpid(child, nullptr, 0);
    return name;
}

// The same name as another machine's save makes it: another boot id
// (the first of its digits, which follow ".kartoteka-tmp-", changed).
std::string onAnotherMachine(std::string name) {
    const std::size_t digit = std::string(".kartoteka-tmp-").size();
    if (name.size() > digit) {
        name[digit] = name[digit] == '0' ? '1' : '0';
    }
    return name;
}

// The name this process gives its temporaries, with another start time: a
// process before it that had its ID.
std::string ofAnEarlierProcessWithThisId() {
    // .kartoteka-tmp-BOOT-PIDNS-PID-START-RANDOM
    std::string name = temporaryCandidate(0);
    std::size_t start = 0;
    for (int dash = 0; dash < 5 && start != std::string::npos; ++dash) {
        start = name.find('-', start + 1);
    }
    const std::size_t end = start == std::string::npos ? start : name.find('-', start + 1);
    if (end == std::string::npos) {
        return "";
    }
    return name.replace(start + 1, end - start - 1, "0");
}

struct LeftoverCase {
    const char *name;
    std::function<std::string()> entry; // the file's name in the folder
    bool removed;
};

void PrintTo(const LeftoverCase &c, std::ostream *out) {
    *out << c.name;
}

class LeftoverTemporaryTest : public RegisterFileTest,
                              public ::testing::WithParamInterface<LeftoverCase> {};

TEST_P(LeftoverTemporaryTest, OnlyAGoneProcessOnThisSystemLosesItsTemporary) {
    const LeftoverCase &c = GetParam();
    const std::string entry = c.entry();
    ASSERT_FALSE(entry.empty());
    writeBytes(path(entry), "someone's lines\r\n");
    writeBytes(path("reg.txt"), "old\r\n");

    saveRegister(registerOf({"new"}), path("reg.txt"));

    std::vector<std::string> left{"reg.txt"};
    if (!c.removed) {
        left.push_back(entry);
        std::sort(left.begin(), left.end());
        EXPECT_EQ(readBytes(path(entry)), "someone's lines\r\n");
    }
    EXPECT_EQ(entries(), left);
}

INSTANTIATE_TEST_SUITE_P(
    Names, LeftoverTemporaryTest,
    ::testing::Values(
        LeftoverCase{"LeftByAGoneProcess", nameOfAGoneProcess, true},
        // This process is a live save here, seen without its lock.
        LeftoverCase{"OfALiveSaveElsewhere", [] { return temporaryCandidate(0); }, false},
        LeftoverCase{"LeftByAnEarlierProcessWithALiveId", ofAnEarlierProcessWithThisId, true},
        LeftoverCase{"OfAnotherMachine", [] { return onAnotherMachine(nameOfAGoneProcess()); },
                     false},
        LeftoverCase{"AUsersOwnFile", [] { return ".kartoteka-zaloha2024"; }, false}),
    [](const ::testing::TestParamInfo<LeftoverCase> &info) { return info.param.name; });

} // namespace
