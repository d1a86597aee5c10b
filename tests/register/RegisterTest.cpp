/*
 * Each test drives the register through its public calls and compares what it reads back with
 * lines worked out beside it. The short tests load lines with fill and read them all with linesOf,
 * so a lost, reordered or altered line shows up as a differing list. The two heavier ones make the
 * store reorganise itself: one by halving a register of thousands of lines, the other by appending
 * views of the register's own lines. Positions count from 0 and refer to the list as it stands at
 * that call, so the order of removals matters throughout.
 */
#include "Register.h"
#include "RegisterError.h"
#include "RegisterTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using kartoteka::ComposeRecordLine;
using kartoteka::Register;
using kartoteka::RegisterError;

using testsupport::fill;
using testsupport::linesOf;

// Fields are joined as they are, with no quoting, escaping or trimming: "Ja,n" keeps its comma,
// and four empty fields still give three commas.
TEST(ComposeRecordLine, JoinsTheFourFieldsWithSingleCommasOnly) {
    struct Case {
        const char *first, *surname, *age, *gender, *expected;
    } const cases[] = {
        {"Jan", "Novák", "20", "muž", "Jan,Novák,20,muž"},
        {"Ja,n", "Novák", "0", "žena", "Ja,n,Novák,0,žena"},
        {"   ", " X ", "200", "muž", "   , X ,200,muž"},
        {"", "", "", "", ",,,"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(ComposeRecordLine(c.first, c.surname, c.age, c.gender), c.expected);
    }
}

TEST(Register, EmptyRegisterCountsZero) {
    Register reg;
    EXPECT_EQ(reg.count(), 0u);
    EXPECT_EQ(reg.countText(), "0");
}

TEST(Register, AppendKeepsOrderDuplicatesAndBytesExactly) {
    Register reg;
    // The byte 0xff occurs in no UTF-8 text, so this line survives only if the store keeps raw
    // bytes without checking or converting them.
    const std::string withHighBytes = "\x8a\x9e\xff\x81 x";
    fill(reg, {"a,b,1,muž", "a,b,1,muž", "", withHighBytes});
    EXPECT_EQ(linesOf(reg),
              (std::vector<std::string>{"a,b,1,muž", "a,b,1,muž", "", withHighBytes}));
    EXPECT_EQ(reg.countText(), "4");
}

TEST(Register, RemoveMovesTheLinesBehindUp) {
    Register reg;
    fill(reg, {"one", "two", "three", "four"});
    reg.remove(0);
    EXPECT_EQ(linesOf(reg), (std::vector<std::string>{"two", "three", "four"}));
    // Position 2 is now "four", because the first removal moved it up from 3.
    reg.remove(2);
    EXPECT_EQ(linesOf(reg), (std::vector<std::string>{"two", "three"}));
    reg.remove(1);
    reg.remove(0);
    EXPECT_EQ(reg.count(), 0u);
    reg.append("again");
    EXPECT_EQ(linesOf(reg), (std::vector<std::string>{"again"}));
}

TEST(Register, ClearEmptiesAndTheRegisterStaysUsable) {
    Register reg;
    fill(reg, {"x", "y"});
    reg.clear();
    EXPECT_EQ(reg.count(), 0u);
    EXPECT_EQ(reg.countText(), "0");
    reg.append("z");
    EXPECT_EQ(linesOf(reg), (std::vector<std::string>{"z"}));
}

// Many removals interleaved with appends make the store compact itself; the
// lines must survive that unchanged and in order.
TEST(Register, LinesSurviveCompactionAfterManyRemovals) {
    Register reg;
    std::vector<std::string> expected;
    for (int i = 0; i < 6000; ++i) {
        std::string l =
            "line " + std::to_string(i) + std::string(static_cast<std::size_t>(i % 1000), 'x');
        reg.append(l);
        expected.push_back(l);
    }
    for (int round = 0; round < 3; ++round) {
        // After k removals the line first at 2k stands at k: this drops
        // every line that stood at an even position.
        for (std::size_t k = 0; k < (expected.size() + 1) / 2; ++k) {
            reg.remove(k);
        }
        std::vector<std::string> kept;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            if (i % 2 == 1) {
                kept.push_back(expected[i]);
            }
        }
        expected = kept;
        const std::string added = "added " + std::to_string(round);
        reg.append(added);
        expected.push_back(added);
        ASSERT_EQ(linesOf(reg), expected) << "round " << round;
    }
}

TEST(Register, AppendBeyondTheLimitFailsAndKeepsTheLines) {
    Register reg(2);
    fill(reg, {"a", "b"});
    try {
        reg.append("c");
        FAIL() << "append past the limit succeeded";
    } catch (const kartoteka::RegisterFullError &e) {
        EXPECT_STREQ(e.what(), "Unable to insert a line");
    }
    EXPECT_EQ(linesOf(reg), (std::vector<std::string>{"a", "b"}));
}

// Only CR, LF and NUL end a record line; every other byte or character may
// stand in a field.
TEST(Register, OnlyCrLfAndNulEndARecordLine) {
    // The range takes in other control characters such as tab, form feed and U+0085, none of which
    // may count as an end.
    for (char32_t c = 0; c < 0x180; ++c) {
        const bool ends = c == U'\r' || c == U'\n' || c == U'\0';
        EXPECT_EQ(kartoteka::endsRecordLine(c), ends) << "U+" << std::hex << unsigned(c);
    }
    EXPECT_FALSE(kartoteka::endsRecordLine(U'\u2028')); // a line separator is text here
}

// A view of one of the register's own lines stays what it was while the
// append grows or compacts the store it points into.
TEST(Register, AppendOfItsOwnLineCopiesItBeforeTheStoreMoves) {
    struct Case {
        const char *what;
        void (*setUp)(Register &);
    } const cases[] = {
        {"a small store that has to grow", [](Register &reg) { reg.append("first line"); }},
        {"a loaded text, its store full",
         [](Register &reg) {
             const char text[] = "first line\r\nsecond\r\n";
             kartoteka::TextBuffer store = kartoteka::newTextBuffer(sizeof text);
             std::memcpy(store.get(), text, sizeof text);
             // The length leaves out the closing NUL and the capacity includes it: 20 and 21 bytes
             // here, so the first append finds no room.
             reg.adoptText(std::move(store), sizeof text - 1, sizeof text);
         }},
        {"a store about to compact",
         [](Register &reg) {
             const std::string big(1 << 20, 'x');
             reg.append("first line");
             for (int i = 0; i < 3; ++i) {
                 reg.append(big);
             }
             for (int i = 0; i < 3; ++i) {
                 // The line behind the first is removed three times, leaving about 3 MiB dead
                 // against ten live bytes.
                 reg.remove(1);
             }
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Register reg;
        c.setUp(reg);
        const std::size_t before = reg.count();
        for (int i = 0; i < 200; ++i) {
            reg.append(reg.line(0));
            // This is the copy just appended, so its view points at the newest text. Were the two
            // appends swapped, the loaded case would copy "second" and fail the check below.
            reg.append(reg.line(reg.count() - 1));
        }
        ASSERT_EQ(reg.count(), before + 400);
        for (std::size_t i = before; i < reg.count(); ++i) {
            ASSERT_EQ(reg.line(i), "first line") << i;
        }
    }
}
