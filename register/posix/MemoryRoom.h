#pragma once

// How much more memory this process may take before the system refuses it
// or ends the process for it.
//
// An allocation alone says little on Linux: with overcommit a large new[]
// succeeds, and the pages are only taken when first written. In a memory
// cgroup (as desktop sessions, services and containers run) a write past
// the cgroup's limit makes the kernel kill a process of the cgroup, ours
// with the unsaved register most likely. So a load or a save that is about
// to take a large block asks first, and refuses with ENOMEM where it would
// not fit.

#include <cstdint>
#include <string>

namespace kartoteka::posix {

// The least of: what each memory cgroup of this process, up to the root of
// its hierarchy, leaves below its limit (cgroup v2 memory.max less
// memory.current, v1 memory.limit_in_bytes less memory.usage_in_bytes; the
// page cache it holds of files counts as free, since the kernel gives it
// back before it kills anyone), plus the swap the cgroups allow (v2
// memory.swap.max less memory.swap.current at every level, at most the
// system's SwapFree; in v1 at most what memory.memsw.limit_in_bytes leaves
// of memory and swap together); the system's MemAvailable and SwapFree;
// what RLIMIT_AS and RLIMIT_DATA leave above the address space and data
// this process has. UINT64_MAX where none of them sets a bound.
[[nodiscard]] std::uint64_t memoryRoom();

// What memoryRoom() counts without the swap: what this process may take at
// once. Pages written one by one give the kernel time to swap others out
// at a cgroup's limit, but a block put in by one call (see prefault in
// ReadBuffer.h) past it got the process killed though swap was free: 6 of
// 10 loads of 48 MiB in a cgroup v1 of 32 MiB with 96 MiB of free swap,
// none of 10 with the pages left to fault in as the file was read.
[[nodiscard]] std::uint64_t memoryRoomWithoutSwap();

// memoryRoom() with every file it reads (/proc/self/mountinfo, the cgroup
// hierarchies it names, /proc/meminfo ...) taken under `root`: for tests on
// a tree made for them. The resource limits are this process's own.
[[nodiscard]] std::uint64_t memoryRoomUnder(const std::string &root);

// Whether `bytes` more fit in memoryRoom().
[[nodiscard]] bool memoryFits(std::uint64_t bytes);

} // namespace kartoteka::posix
