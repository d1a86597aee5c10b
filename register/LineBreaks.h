#pragma once

#include <cstddef>
#include <cstdint>

namespace kartoteka {

// How a scan finds the bytes that may end a line (CR, LF, NUL): 64 bytes at a
// time each way, as a bit mask, so that the rest of the scan is the same.
enum class BreakKernel {
    Plain,  // a byte-by-byte loop, for machines without the vector unit
    Vector, // SSE2 compares, always there on x86-64
    Wide,   // AVX2 compares, 32 bytes a step, where the processor has them
};

// Whether this build has the vector kernel.
[[nodiscard]] constexpr bool haveVectorKernel() noexcept {
#if defined(__SSE2__)
    return true;
#else
    return false;
#endif
}

// Whether this build and this processor have the wide kernel; asked of the
// processor, since a build for x86-64 cannot assume AVX2.
[[nodiscard]] bool haveWideKernel() noexcept;

// The best kernel this build and processor have.
[[nodiscard]] inline BreakKernel fastestBreakKernel() noexcept {
    return haveWideKernel()     ? BreakKernel::Wide
           : haveVectorKernel() ? BreakKernel::Vector
                                : BreakKernel::Plain;
}

// The line rule's other half: where the content of a line ends, the line
// starting at `begin` and the next one (or the end of the text) at `next`.
// Its break is CR LF, CR or LF, and the content ends before it; with no
// break before `next`, the content runs up to it.
[[nodiscard]] inline std::size_t contentEnd(const char *text, std::size_t begin,
                                            std::size_t next) noexcept {
    if (next == begin) {
        return next;
    }
    const char last = text[next - 1];
    if (last == '\n') {
        return next - 1 > begin && text[next - 2] == '\r' ? next - 2 : next - 1;
    }
    return last == '\r' ? next - 1 : next;
}

// One pass over a file's text for where its lines start, under the reading
// rule: CR, LF and CR LF end a line, the first NUL ends the text, empty lines
// count, and a last line without a break counts when it holds a byte.
//
// The library has no call for this: strcspn or memchr find one break per
// call, and a call per line cost a good share of a load; here one pass
// compares 64 bytes at a time and walks the bits of the breaks it found.
class LineBreakScan {
public:
    // The text is [text, text + size); nothing past it is read.
    LineBreakScan(const char *text, std::size_t size,
                  BreakKernel kernel = fastestBreakKernel()) noexcept;

    // Writes the offsets of the next lines' starts (at most `room`) to
    // `starts` and returns how many it wrote; 0 once every line is found.
    std::size_t next(std::uint64_t *starts, std::size_t room) noexcept;

    // Once next() has returned 0: where the text ends (its first NUL, or
    // its size), and whether its last line ends there without a break.
    [[nodiscard]] std::size_t textEnd() const noexcept { return end_; }
    [[nodiscard]] bool lastLineOpen() const noexcept { return lineStart_ < end_; }

private:
    // Loads the bit mask of the next block; false when the text is done.
    bool loadBlock() noexcept;

    const char *text_;
    std::size_t size_;
    BreakKernel kernel_;
    std::size_t block_ = 0;  // offset of the block `mask_` describes
    std::uint64_t mask_ = 0; // its breaks not handled yet, bit i for byte block_ + i
    std::size_t next_ = 0;   // offset of the next block to load
    std::size_t lineStart_ = 0;
    std::size_t end_;
    bool done_ = false;
    bool lastEmitted_ = false;
};

} // namespace kartoteka
