#include "ReadBuffer.h"

#include "MemoryRoom.h"

#include <algorithm>
#include <cstdint>

#include <sys/mman.h>
#include <unistd.h>

namespace kartoteka::posix {
namespace {

// Below this the faults cost next to nothing.
constexpr std::size_t kPrefaultFrom = std::size_t{1} << 20;
constexpr std::size_t kRoomAtLeast = std::size_t{64} << 10;

} // namespace

void prefault(void *data, std::size_t bytes) noexcept {
#if defined(MADV_POPULATE_WRITE)
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    // A block that fits only with the swap is left to fault in page by
    // page, which gives the kernel time to swap (see memoryRoomWithoutSwap).
    if (bytes < kPrefaultFrom || pageSize <= 0 || bytes > memoryRoomWithoutSwap()) {
        return;
    }
    // madvise takes whole pages: the ones inside the buffer.
    const auto page = static_cast<std::uintptr_t>(pageSize);
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + page - 1) & ~(page - 1);
    const std::uintptr_t last = (begin + bytes) & ~(page - 1);
    if (first < last) {
        // Kernels before 5.14 answer EINVAL, and one short of memory ENOMEM:
        // the pages then fault in as they are written, where a lack of
        // memory shows as it would have without the call.
        (void)::madvise(reinterpret_cast<void *>(first), last - first, MADV_POPULATE_WRITE);
    }
#else
    (void)data;
    (void)bytes;
#endif
}

ReadBuffer newReadBuffer(std::size_t bytes) {
    const std::size_t room = std::max(kRoomAtLeast, bytes / 64);
    ReadBuffer buffer;
    buffer.capacity = bytes > SIZE_MAX - room ? bytes : bytes + room;
    buffer.text = newTextBuffer(buffer.capacity);
    // The room's pages come in only as lines are added.
    prefault(buffer.text.get(), bytes);
    return buffer;
}

} // namespace kartoteka::posix
