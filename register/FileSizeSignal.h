#pragma once

namespace kartoteka {

// A file size limit (`ulimit -f`) makes the kernel send SIGXFSZ to a process
// that writes past it, and that signal's default action ends the process,
// taking the unsaved register with it. Ignored, the write fails with EFBIG
// and the save reports it like a full disk, the old file intact. The program
// calls this first thing at start-up.
void ignoreFileSizeSignal();

} // namespace kartoteka
