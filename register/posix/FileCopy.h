#pragma once

// A file's whole content copied into another file by the kernel, never
// through this program's memory: a file of any size (larger than the
// memory, or sparse with gigabytes of holes) costs no more memory than a
// small one.

#include "Status.h"

#include <sys/types.h>

namespace kartoteka::posix {

// Whether the copy may share its blocks with the file it copies.
enum class Blocks { MayShare, OwnBlocks };

// Copies everything `from` holds into `to`, which must be empty (a new file,
// or one truncated to 0), and gives `to` the same length; `size` is then that
// length. Where the file system shares blocks between files (btrfs, xfs) the
// copy is a clone: instant, and no space is taken until one of them changes
// (`cloned`, if given, says whether it was one). Elsewhere, or with
// OwnBlocks, the bytes are copied: by the kernel (copy_file_range) where that
// cannot end in shared blocks, else by a small buffer of ours; holes are left
// holes either way. Nothing is synced. On failure `to` may hold part of the
// content.
[[nodiscard]] Status copyContent(int from, int to, off_t &size, Blocks blocks = Blocks::MayShare,
                                 bool *cloned = nullptr);

} // namespace kartoteka::posix
