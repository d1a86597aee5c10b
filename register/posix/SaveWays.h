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
//     the old one, the folder takes no new entry, the file has more than
//     one name (a rename would part them), or the name is a link (only the
//     system knows where its file lies), the old file itself is rewritten.
//     Before any byte of it changes (the reservation of the new size
//     included) the kernel copies its whole old content to a backup, synced
//     with its folder (see Backup.h); no backup, no rewrite. If a later
//     step fails the old content is copied back, and if that fails
//     too the file is damaged and the backup, kept, is named to the user.
//     Once the new content is synced the backup is removed. A crash in the
//     middle of the rewrite leaves a mix, and the backup beside it.
// Each way says first whether it took the save; one that did not has changed
// nothing and left nothing behind, and the save takes the next way. One that
// took it says how it went: Ok, Failed with the errno value of what could
// not be created or opened, WriteFailed, or (in place only) Damaged.
// RegisterFile.cpp chooses the way and words the message. The layer writes
// bytes: what they are, and how they are made, is the caller's (Content).

#include "Fd.h"
#include "FilePlace.h"
#include "Status.h"

#include <cstdint>
#include <functional>
#include <string>

namespace kartoteka::posix {

// The new content of a file: its size in bytes, and a way to write exactly
// that many at a descriptor's offset, which returns false with errno set
// when a write fails (and may throw std::bad_alloc).
struct Content {
    std::uint64_t size = 0;
    std::function<bool(int fd)> writeTo;
};

// Whether a way took the save, and if it did, how the save went.
class [[nodiscard]] WayOutcome {
public:
    // The way took the save: `status` is the save's outcome.
    WayOutcome(Status status)
        : taken_(true), status_(status) {} // NOLINT(google-explicit-constructor)
    // The way cannot do it; the save is to take the next one.
    [[nodiscard]] static WayOutcome declined() { return WayOutcome(); }

    [[nodiscard]] bool taken() const { return taken_; }
    [[nodiscard]] const Status &status() const { return status_; }

private:
    WayOutcome() = default;

    bool taken_ = false;
    Status status_;
};

// The old file, opened for writing without changing it: this asks the same
// permission the user needs to overwrite it, and its lock keeps our own loads
// and saves in other instances off it while it is replaced. Readable when it
// could be opened for reading too, which the in-place way needs. Not
// writable where the medium opens an existing file for writing only to write
// it anew (O_TRUNC: the desktop's bridge to sftp and smb shares): opened for
// reading then, which is enough to stat it, read its attributes and lock it
// for the replace way; the in-place way truncates it only once its backup is
// synced, and opens it once more when it is written, as the bridge puts a
// file written anew under its name only when the stream it wrote is closed.
struct OldFile {
    Fd fd;
    bool readable = false;
    bool writable = true;
};

// The new name way. Declined when someone created the name meanwhile: the
// save then looks at it again.
[[nodiscard]] WayOutcome saveAsNew(const FilePlace &place, const Content &content);

// The replace way. Declined, the old file untouched and nothing left behind,
// when the new file cannot carry the old one's access or cannot take its place.
[[nodiscard]] WayOutcome replaceByRename(const FilePlace &place, const OldFile &old,
                                         const Content &content);

// The in-place way, the last one: it always takes the save. When it returns
// Damaged, `backupPath` names the backup that holds the old content.
[[nodiscard]] Status rewriteInPlace(const FilePlace &place, const OldFile &old,
                                    const Content &content, std::string &backupPath);

} // namespace kartoteka::posix
