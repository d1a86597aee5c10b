// The break scan against a byte-by-byte reading of the rule, with the
// vector kernels (SSE2, and AVX2 where the processor has it) and the plain
// loop side by side: the texts that make the rule's edges, shifted so that
// every break falls on every place of a 64-byte block and of a 16-byte
// vector, and every byte value at every place.
#include "LineBreaks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using kartoteka::BreakKernel;
using kartoteka::LineBreakScan;

namespace {

using Starts = std::vector<std::uint64_t>;

struct Split {
    Starts starts;
    std::size_t end = 0;
    bool open = false;
    bool operator==(const Split &o) const {
        return starts == o.starts && end == o.end && open == o.open;
    }
};

std::ostream &operator<<(std::ostream &os, const Split &s) {
    os << "starts";
    for (const std::uint64_t start : s.starts) {
        os << ' ' << start;
    }
    return os << ", end " << s.end << (s.open ? ", last line open" : "");
}

// The rule, one byte at a time.
Split reference(const std::string &text) {
    Split s;
    std::size_t start = 0;
    std::size_t end = text.size();
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\0') {
            end = i;
            break;
        }
        if (c == '\r' || c == '\n') {
            s.starts.push_back(start);
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
            start = i + 1;
        }
    }
    if (start < end) {
        s.starts.push_back(start);
    }
    s.end = end;
    s.open = start < end;
    return s;
}

// `text` copied to `offset` bytes behind an aligned address, scanned with
// room for `room` starts per call, so that a scan also resumes in the
// middle of a block. Offsets are from the text's start.
Split scan(const std::string &text, std::size_t offset, BreakKernel kernel, std::size_t room) {
    std::vector<std::uint64_t> aligned((text.size() + offset) / 8 + 2);
    char *const at = reinterpret_cast<char *>(aligned.data()) + offset;
    text.copy(at, text.size());
    LineBreakScan breaks(at, text.size(), kernel);
    Split s;
    std::vector<std::uint64_t> batch(room);
    while (const std::size_t n = breaks.next(batch.data(), room)) {
        s.starts.insert(s.starts.end(), batch.begin(), batch.begin() + static_cast<long>(n));
    }
    s.end = breaks.textEnd();
    s.open = breaks.lastLineOpen();
    return s;
}

void expectAllAgree(const std::string &text) {
    const Split expected = reference(text);
    for (std::size_t offset = 0; offset < 16; ++offset) {
        SCOPED_TRACE("offset " + std::to_string(offset));
        ASSERT_EQ(scan(text, offset, BreakKernel::Plain, 1024), expected);
        ASSERT_EQ(scan(text, offset, BreakKernel::Vector, 1024), expected);
        ASSERT_EQ(scan(text, offset, BreakKernel::Wide, 1024), expected);
    }
    ASSERT_EQ(scan(text, 0, BreakKernel::Vector, 1), expected);
    ASSERT_EQ(scan(text, 0, BreakKernel::Wide, 1), expected);
    ASSERT_EQ(scan(text, 3, BreakKernel::Plain, 2), expected);
}

struct Text {
    const char *name;
    std::string bytes;
};

class LineBreaksOfText : public testing::TestWithParam<Text> {};

// Each text behind 0 to 130 bytes of a line, so that its breaks fall on
// every byte of a block, across the edge to the next one and into the short
// last block the vector kernel leaves to the loop.
TEST_P(LineBreaksOfText, VectorAndPlainScansSplitAsTheRuleAtEveryPlace) {
    for (std::size_t lead = 0; lead <= 130; ++lead) {
        SCOPED_TRACE("behind " + std::to_string(lead) + " bytes");
        expectAllAgree(std::string(lead, 'x') + GetParam().bytes);
        expectAllAgree(GetParam().bytes + std::string(lead, 'y'));
    }
}

using namespace std::string_literals;

INSTANTIATE_TEST_SUITE_P(
    Texts, LineBreaksOfText,
    testing::Values(Text{"Cr", "a\rb\r"}, Text{"Lf", "a\nb\n"}, Text{"CrLf", "a\r\nb\r\n"},
                    Text{"CrCrLf", "a\r\r\nb"}, Text{"LfCr", "a\n\rb\n\r"},
                    Text{"NulInTheMiddle", "ab\nc\0d\ne"s}, Text{"NulAtTheStart", "\0a\nb\n"s},
                    Text{"NulAtTheEnd", "a\nb\0"s}, Text{"NulBehindABreak", "a\r\0\n"s},
                    Text{"LastLineWithoutBreak", "a\nlast"}, Text{"OnlyBreaks", "\n\r\n\r\r\n\n"},
                    Text{"Empty", ""}, Text{"CrLfAcrossAPair", "\r\r\n\n\r\n\r"}),
    [](const testing::TestParamInfo<Text> &info) { return std::string(info.param.name); });

// Every byte value at every place of two blocks and a short tail: only CR,
// LF and NUL may count, whatever the sign of the byte.
TEST(LineBreaks, EveryByteValueAtEveryPlace) {
    for (int value = 0; value < 256; ++value) {
        for (std::size_t at = 0; at < 140; ++at) {
            std::string text(140, '\x80');
            text[at] = static_cast<char>(value);
            SCOPED_TRACE("byte " + std::to_string(value) + " at " + std::to_string(at));
            const Split expected = reference(text);
            ASSERT_EQ(scan(text, at % 16, BreakKernel::Vector, 1024), expected);
            ASSERT_EQ(scan(text, at % 16, BreakKernel::Wide, 1024), expected);
            ASSERT_EQ(scan(text, at % 16, BreakKernel::Plain, 1024), expected);
        }
    }
}

} // namespace
