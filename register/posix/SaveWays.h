#pragma once

// The three ways a save puts the new content under the chosen name.
//
// A save never writes under the chosen name directly and never truncates the
// old file first:
//   - new name (saveAsNew): nothing is under the name. The content goes into
//     an unnamed file in the folder, written, synced and closed, and only
//     then linked to the name, so until that call the name holds nothing and
//     after it the complete file.
//   - replace (replaceByRename): a regular file is there. The new file takes
//     the old one's owner, group, ACL and attributes, then the content, then
//     the old mode (after the last write, which would clear set-id bits), and
//     is renamed over the old file once synced and closed. A crash leaves the
//     old file or the new one under the name.
//   - in place (rewriteInPlace): where a new file cannot carry who may use
//     the old one, or the folder takes no new entry, the old file itself is
//     rewritten: the old content is read and the new size reserved before any
//     byte changes, and the old content is written back if a later step
//     fails. Only a crash in the middle of the rewrite can leave a mix.
// Each way returns Ok, OtherWay (the save is to take the next way), Failed
// with the errno value of what could not be created or opened, or
// WriteFailed. RegisterFile.cpp chooses the way and words the message.

#include "Fd.h"
#include "FilePlace.h"
#include "Status.h"

#include <cstddef>

namespace kartoteka {
class Register;
}

namespace kartoteka::posix {

// The save's one buffer: a million lines cost a few dozen system calls, not
// two million, and the text never has to be held a second time.
struct SaveBuffer {
    char *data;
    std::size_t size;
};

// The old file, opened for writing without changing it: this asks the same
// permission the user needs to overwrite it, and its lock keeps our own loads
// and saves in other instances off it while it is replaced. Readable when it
// could be opened for reading too, which the in-place way needs.
struct OldFile {
    Fd fd;
    bool readable = false;
};

// The new name way. OtherWay when someone created the name meanwhile: the
// save is then a replace.
[[nodiscard]] Status saveAsNew(const Register &reg, const FilePlace &place, SaveBuffer buffer);

// The replace way. OtherWay, the old file untouched and nothing left behind,
// when the new file cannot carry the old one's access or cannot take its place.
[[nodiscard]] Status replaceByRename(const Register &reg, const FilePlace &place,
                                     const OldFile &old, SaveBuffer buffer);

// The in-place way.
[[nodiscard]] Status rewriteInPlace(const Register &reg, const FilePlace &place, const OldFile &old,
                                    SaveBuffer buffer);

} // namespace kartoteka::posix
