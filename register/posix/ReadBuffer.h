#pragma once

#include "TextBuffer.h"

#include <cstddef>

namespace kartoteka::posix {

// The buffer a load reads a whole file into: a TextBuffer (the register
// takes it over as its store), `bytes` long and room behind them for the
// lines added after the load: a 64th as much again, at least 64 KiB. Without
// the room the first line added to a register of gigabytes made its store
// grow at once (realloc moves the block's pages, some tens of
// milliseconds at 4 GB); the pages of the room cost no memory until a line
// is written to them. Asked for as huge pages where the system has them
// free (see adviseHugePages). Throws std::bad_alloc when there is no memory
// for it.
struct ReadBuffer {
    TextBuffer text;
    std::size_t capacity = 0; // at least the bytes asked for
};
[[nodiscard]] ReadBuffer newReadBuffer(std::size_t bytes);

// Asks for huge pages under [data, data + bytes), but only for as much of it
// as the system's free 2 MiB blocks cover at this moment. A large buffer left
// to fault in 4 KiB at a time spends a good share of a load in the faults
// (a million of them for 4 GB); in huge pages it takes a 512th of them. But
// where the free memory is cut into small pieces (after another program, or
// the page cache, had it), the kernel makes each huge page by moving other
// pages first, and a 4 GB load then stalled for seconds: such a buffer is
// better left to ordinary pages. Small buffers are left alone.
void adviseHugePages(void *data, std::size_t bytes) noexcept;

} // namespace kartoteka::posix
