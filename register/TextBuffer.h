#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>

namespace kartoteka {

struct FreeDeleter {
    void operator()(void *p) const noexcept { std::free(p); }
};

// A register's store: bytes from malloc, so that the register grows it with
// realloc. For a large block the C library then moves the block's pages
// (mremap) instead of copying its bytes, so the first line added to a loaded
// register of several gigabytes costs what adding one line costs, where a
// copy into a bigger buffer took seconds.
using TextBuffer = std::unique_ptr<char[], FreeDeleter>;

// A TextBuffer of `bytes` bytes, their content undefined; throws
// std::bad_alloc when there is no memory for it.
[[nodiscard]] inline TextBuffer newTextBuffer(std::size_t bytes) {
    void *const p = std::malloc(bytes > 0 ? bytes : 1);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return TextBuffer(static_cast<char *>(p));
}

} // namespace kartoteka
