#include "ReadBuffer.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

namespace kartoteka::posix {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Below this a buffer holds hardly a whole huge page.
constexpr std::size_t kHugeFrom = 2 * kHugePage;
constexpr std::size_t kRoomAtLeast = std::size_t{64} << 10;

// Bytes of free memory the kernel holds in blocks of at least one huge page,
// counted from its free lists (per zone, one column per block size of
// 2^order pages); 0 where they cannot be read.
std::size_t freeHugeBytes(std::size_t pageSize) {
    std::ifstream in("/proc/buddyinfo");
    std::size_t total = 0;
    for (std::string line; std::getline(in, line);) {
        // "Node 0, zone   Normal  c0 c1 ... c10"
        std::istringstream fields(line);
        std::string node, nodeNumber, zone, zoneName;
        fields >> node >> nodeNumber >> zone >> zoneName;
        unsigned long long count = 0;
        for (std::size_t block = pageSize; fields >> count; block *= 2) {
            if (block >= kHugePage) {
                total += static_cast<std::size_t>(count) * block;
            }
        }
    }
    return total;
}

} // namespace

void adviseHugePages(void *data, std::size_t bytes) noexcept {
#if defined(MADV_HUGEPAGE)
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (bytes < kHugeFrom || pageSize <= 0) {
        return;
    }
    std::size_t free = 0;
    try {
        free = freeHugeBytes(static_cast<std::size_t>(pageSize));
    } catch (...) {
        return; // no count, no request: ordinary pages
    }
    // All of it or nothing: advice for a part would split the block's
    // mapping in three, and the system moves the pages of one mapping only,
    // so realloc would copy the bytes again. An eighth of the free blocks
    // stays for whatever else runs meanwhile.
    if (bytes > free - free / 8) {
        return;
    }
    // Every page the buffer touches, so that its whole mapping (malloc gives
    // a block this large a mapping of its own) takes the advice.
    const auto page = static_cast<std::uintptr_t>(pageSize);
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = begin & ~(page - 1);
    const std::uintptr_t last = (begin + bytes + page - 1) & ~(page - 1);
    // Refused (a kernel without them), the pages are ordinary ones.
    (void)::madvise(reinterpret_cast<void *>(first), last - first, MADV_HUGEPAGE);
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
    adviseHugePages(buffer.text.get(), buffer.capacity);
    return buffer;
}

} // namespace kartoteka::posix
