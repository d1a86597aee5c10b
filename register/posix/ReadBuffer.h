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
// is written to them. The pages of the `bytes` are put in at once (see
// prefault). Throws std::bad_alloc when there is no memory for it.
struct ReadBuffer {
    TextBuffer text;
    std::size_t capacity = 0; // at least the bytes asked for
};
[[nodiscard]] ReadBuffer newReadBuffer(std::size_t bytes);

// Has the system put in the pages under [data, data + bytes) in one call,
// ordinary ones, before they are written. Left to fault in one at a time
// while a file is read into them, a 4 GB buffer took a million faults and
// 10 to 20% longer. Huge pages are not asked for: where the free memory is
// cut into small pieces the kernel moves other pages to make each one (a
// 4 GB load then stalled for 5 to 13 s), and where it is not, huge pages
// cleared from memory the machine had not used lately took two to four
// times as long as small ones; the few runs that found them ready were
// faster, but not one run in three could count on it. Small buffers,
// systems without the call and blocks that fit only with the swap (see
// memoryRoomWithoutSwap) are left to fault in as they are written.
void prefault(void *data, std::size_t bytes) noexcept;

} // namespace kartoteka::posix
