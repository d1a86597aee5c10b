#include "ReadBuffer.h"

#include <cstdint>

#include <sys/mman.h>
#include <unistd.h>

namespace kartoteka::posix {
namespace {

// Below this the faults cost next to nothing and the allocator may hand out
// memory that is in use already.
constexpr std::size_t kPrefaultFrom = 1u << 20;

} // namespace

std::unique_ptr<char[]> newReadBuffer(std::size_t bytes) {
    std::unique_ptr<char[]> buffer(new char[bytes]);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (bytes < kPrefaultFrom || pageSize <= 0) {
        return buffer;
    }
    // madvise takes whole pages: the ones inside the buffer.
    const auto page = static_cast<std::uintptr_t>(pageSize);
    const auto begin = reinterpret_cast<std::uintptr_t>(buffer.get());
    const std::uintptr_t first = (begin + page - 1) & ~(page - 1);
    const std::uintptr_t last = (begin + bytes) & ~(page - 1);
    if (first < last) {
        void *const start = reinterpret_cast<void *>(first);
        const std::size_t length = last - first;
#if defined(MADV_HUGEPAGE)
        // Where the system gives huge pages only on request, 2 MiB pages
        // take a 512th of the faults and of the work of freeing them.
        (void)::madvise(start, length, MADV_HUGEPAGE);
#endif
#if defined(MADV_POPULATE_WRITE)
        // Kernels before 5.14 answer EINVAL: the pages then fault in on the read.
        (void)::madvise(start, length, MADV_POPULATE_WRITE);
#endif
    }
    return buffer;
}

} // namespace kartoteka::posix
