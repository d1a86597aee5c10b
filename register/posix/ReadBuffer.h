#pragma once

#include <cstddef>
#include <memory>

namespace kartoteka::posix {

// The buffer a load reads a whole file into, `bytes` long, its pages
// already in memory. Left to fault in one page at a time while the file is
// read, a large buffer spends a good share of the load in the page faults;
// asked for all at once (and as huge pages where the system has them),
// the system fills them in one go. It is an ordinary new[] allocation (the
// register takes it over as its store); where the system cannot fill the
// pages ahead, they fault in one page at a time during the read.
[[nodiscard]] std::unique_ptr<char[]> newReadBuffer(std::size_t bytes);

} // namespace kartoteka::posix
