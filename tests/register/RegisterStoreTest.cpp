// The register's store where it can break: a loaded text's own breaks, the
// dead runs removals leave behind, compaction, and lines that start in one
// segment of the store and end in another (segments made small here, so
// that a few hundred bytes cross many of them). Every step is checked
// against a plain list of the lines.
#include "Register.h"
#include "RegisterError.h"
#include "RegisterTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using kartoteka::Register;
using kartoteka::RegisterFullError;
using testsupport::Lines;
using testsupport::linesOf;

namespace {

// The text as a load hands it over: its bytes, a NUL, and `room` bytes
// more allocated behind them.
void adopt(Register &reg, const std::string &text, std::size_t room = 0) {
    kartoteka::TextBuffer store = kartoteka::newTextBuffer(text.size() + 1 + room);
    text.copy(store.get(), text.size());
    store[text.size()] = '\0';
    reg.adoptText(std::move(store), text.size(), text.size() + 1 + room);
}

std::size_t byteCount(const Lines &lines) {
    std::size_t n = 0;
    for (const std::string &l : lines) {
        n += l.size();
    }
    return n;
}

// Breaks of every kind, empty lines, lines longer than a small segment and
// a last line without a break.
const std::string kLoaded =
    "first\r\n\nsecond line\rthird\r\n\r\n" + std::string(70, 'L') + "\n\r" + "open last";
const Lines kLoadedLines = {"first", "",         "second line", "third", "", std::string(70, 'L'),
                            "",      "open last"};

class RegisterStore : public testing::TestWithParam<unsigned> {
protected:
    // Counts and the first line that differs, never the whole list: some
    // texts here have thousands of lines.
    void expectSame(const char *step) {
        SCOPED_TRACE(step);
        ASSERT_EQ(reg.count(), model.size());
        for (std::size_t i = 0; i < model.size(); ++i) {
            ASSERT_EQ(reg.line(i), model[i]) << "first different line: " << i;
        }
        ASSERT_EQ(reg.lineBytes(), byteCount(model));
    }
    void append(const std::string &line) {
        reg.append(line);
        model.push_back(line);
    }
    void remove(std::size_t position) {
        reg.remove(position);
        model.erase(model.begin() + static_cast<long>(position));
    }

    Register reg{Register::kDefaultMaxLines, GetParam()};
    Lines model;
};

TEST_P(RegisterStore, LoadedTextTakesAppendsAndRemovesAnywhere) {
    adopt(reg, kLoaded);
    model = kLoadedLines;
    expectSame("loaded");
    append("appended");
    append(std::string(reg.line(5)));
    reg.append(reg.line(0)); // a view into the store
    model.push_back(model[0]);
    expectSame("appended");
    remove(7); // the open last line, now in the middle
    remove(1); // an empty line between two others
    remove(0);
    remove(model.size() - 1);
    expectSame("removed");
    // Neighbours removed one after the other make one dead run.
    remove(2);
    remove(2);
    remove(1);
    expectSame("neighbours removed");
    append("");
    append("after");
    expectSame("appended behind the dead runs");
    while (model.size() > 1) {
        remove(model.size() / 2);
        expectSame("removed down to one");
    }
    remove(0);
    expectSame("empty");
    append("fresh");
    expectSame("appended to the emptied register");
}

// Long runs of removed lines: their length takes several bytes to write.
TEST_P(RegisterStore, LongDeadRunsKeepTheLineBeforeThemWhole) {
    std::string text;
    for (int i = 0; i < 400; ++i) {
        model.push_back("line " + std::to_string(i) +
                        std::string(static_cast<std::size_t>(i % 97), 'z'));
        text += model.back() + (i % 3 == 0 ? "\r\n" : i % 3 == 1 ? "\n" : "\r");
    }
    adopt(reg, text);
    expectSame("loaded");
    for (int i = 0; i < 300; ++i) {
        remove(10); // a run of some 15 kB grows behind line 9
    }
    expectSame("a long run removed");
    for (int i = 0; i < 50; ++i) {
        remove(model.size() - 1);
    }
    expectSame("removed from the end");
    append("behind");
    expectSame("appended");
}

// Once the dead bytes outweigh the live ones, an append that needs room
// compacts the store; loaded lines, appended ones and dead runs all move.
TEST_P(RegisterStore, CompactionKeepsEveryLine) {
    adopt(reg, kLoaded);
    model = kLoadedLines;
    const std::string big(300000, 'B');
    for (int i = 0; i < 8; ++i) {
        append(big + std::to_string(i));
        append("small " + std::to_string(i));
    }
    for (int i = 0; i < 8; ++i) {
        remove(model.size() - 3 - static_cast<std::size_t>(i)); // the big ones, from the back
    }
    expectSame("big lines removed");
    for (int i = 0; i < 4; ++i) {
        append(big);
        remove(model.size() - 1);
        append(std::string(reg.line(0)) + " again");
    }
    expectSame("compacted and appended");
}

// A load that reaches the limit keeps the lines before it, and the register
// goes on from there.
TEST_P(RegisterStore, LoadToTheLimitKeepsTheLinesThatFitAndGoesOn) {
    Register limited(3, GetParam());
    try {
        adopt(limited, kLoaded);
        FAIL() << "a load past the limit succeeded";
    } catch (const RegisterFullError &e) {
        EXPECT_STREQ(e.what(), "Unable to insert a line");
    }
    EXPECT_EQ(linesOf(limited), (Lines{"first", "", "second line"}));
    limited.remove(2);
    limited.append("x");
    EXPECT_EQ(linesOf(limited), (Lines{"first", "", "x"}));
    EXPECT_EQ(limited.lineBytes(), 6u);
}

// The first lines added after a load: into the room a load leaves behind
// the text, or, with none left, into a store that grows (and moves), the
// first of them a view of a loaded line; then on past the room.
TEST_P(RegisterStore, FirstAppendsAfterALoadUseTheRoomThenGrowTheStore) {
    for (const std::size_t room :
         {std::size_t{0}, std::size_t{1}, std::size_t{75}, std::size_t{4096}}) {
        SCOPED_TRACE("room " + std::to_string(room));
        reg = Register(Register::kDefaultMaxLines, GetParam());
        adopt(reg, kLoaded, room);
        model = kLoadedLines;
        reg.append(reg.line(5)); // 70 bytes, across small segments
        model.push_back(model[5]);
        expectSame("first append");
        for (int i = 0; i < 200; ++i) {
            append("added " + std::to_string(i) +
                   std::string(static_cast<std::size_t>(i % 37), 'a'));
        }
        expectSame("appended past the room");
        remove(model.size() - 1);
        remove(3);
        append(std::string(reg.line(0)));
        expectSame("removed and appended");
    }
}

// The index is made ready for as many lines as the first ones promise;
// texts whose later lines are shorter (more lines than promised) or longer
// (fewer) load whole all the same, and go on taking lines.
TEST_P(RegisterStore, TextsWhoseLinesChangeLengthLoadWhole) {
    struct Shape {
        const char *what;
        std::size_t firstLines, firstLength, laterLines, laterLength;
    } const shapes[] = {
        {"short lines behind long ones", 1500, 60, 3000, 0},
        {"long lines behind short ones", 1500, 1, 300, 500},
        {"fewer lines than one block", 10, 3, 0, 0},
    };
    for (const Shape &shape : shapes) {
        SCOPED_TRACE(shape.what);
        reg = Register(Register::kDefaultMaxLines, GetParam());
        model.clear();
        std::string text;
        const std::size_t lines = shape.firstLines + shape.laterLines;
        for (std::size_t i = 0; i < lines; ++i) {
            const std::size_t length = i < shape.firstLines ? shape.firstLength : shape.laterLength;
            model.push_back(std::string(length, static_cast<char>('a' + i % 26)));
            text += model.back() + (i % 3 == 0 ? "\r\n" : i % 3 == 1 ? "\n" : "\r");
        }
        adopt(reg, text);
        expectSame("loaded");
        append("behind");
        expectSame("appended");
    }
}

INSTANTIATE_TEST_SUITE_P(Segments, RegisterStore, testing::Values(32u, 4u, 6u),
                         [](const testing::TestParamInfo<unsigned> &info) {
                             return info.param == 32
                                        ? std::string("Of4GiB")
                                        : "Of" + std::to_string(1u << info.param) + "Bytes";
                         });

} // namespace
