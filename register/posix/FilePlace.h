#pragma once

// A name, looked up as open() looks it up: what it leads to, and for a save
// the folder and the entry in it that hold the file or are to hold it.

#include "Fd.h"
#include "Status.h"

#include <string>

#include <sys/stat.h>

namespace kartoteka::posix {

// Only the system ever follows a link here, and so only the system decides
// which links may be followed (fs.protected_symlinks) and which files an
// open that may create may open (fs.protected_regular): the program resolves
// no name itself, so nothing it does can reach a file that the system's own
// open(name, O_RDWR | O_CREAT) would not reach at that moment.
class FilePlace {
public:
    enum class Purpose { Load, Save };

    // Looks the name up.
    //
    // A load opens the whole name with O_PATH, which opens nothing, and
    // accepts only a regular file: anything else is refused (EISDIR for a
    // folder, NotRegular otherwise). Nothing under the name is ENOENT.
    //
    // A save opens the name's folder as the system resolves it, and looks at
    // the entry in it without following it. Nothing there is no failure:
    // the entry is then to get a new file. A regular file is opened relative
    // to the folder, without following a link, so that the file written is
    // the folder's entry and no other. An entry that is a symbolic link is
    // left to the system, which follows it (or refuses to) in open() of the
    // whole entry; the file it leads to is then rewritten in place, since
    // the program does not know where that file lies (see linked()). A
    // folder or file on one of the kernel's own file systems (/proc, /sys)
    // is refused with SystemFile: what is written there is not kept.
    [[nodiscard]] Status find(const std::string &name, Purpose purpose);

    // Whether the name leads to something: a file, or (a save only) a link.
    [[nodiscard]] bool exists() const { return object_.valid() || linked_; }
    // Whether the name's last part is a symbolic link (a save only): its
    // file is reached only through the system's open of the link, and is
    // rewritten in place; the folder and entry are the link's.
    [[nodiscard]] bool linked() const { return linked_; }
    // What the name led to: after find() as fstat saw it on the O_PATH
    // descriptor; for a save, after open() the file that open opened, which
    // is the one whose owner, mode and attributes the save keeps.
    [[nodiscard]] const struct stat &st() const { return st_; }
    // The folder and the entry (a save only). Every later call of the save is
    // relative to the folder, so no name longer than the chosen one is formed.
    [[nodiscard]] int folder() const { return folder_.get(); }
    [[nodiscard]] const std::string &entry() const { return entry_; }

    // Opens the file that find() found, with O_RDONLY, O_WRONLY or O_RDWR,
    // and fstats it into `opened`. A load opens the very file the O_PATH
    // descriptor holds. A save opens its entry with O_CREAT, as any program
    // writing the file opens it, so that the system applies
    // fs.protected_regular to it; for a linked name the system follows the
    // link (and creates a missing target, as that open does). That open
    // only reads: what it opened is opened for writing through its own
    // descriptor once fstat shows a regular file, so that nothing else (a
    // device a link was swapped to meanwhile) is ever opened for writing,
    // and the write-open itself has no name to be raced. ESTALE when
    // the entry holds something else by now (a link put there, or a file
    // gone): the caller looks the name up again.
    [[nodiscard]] Status open(int flags, Fd &out, struct stat &opened);

private:
    [[nodiscard]] Status findForSave(const std::string &name);
    // Why a save cannot take the file found: no regular file, or one of the
    // kernel's own (see Status::Kind::SystemFile).
    [[nodiscard]] Status whySaveRefused() const;
    // A save's first open of its entry, which never writes (see open()).
    [[nodiscard]] Status openEntry(Fd &out) const;

    Purpose purpose_ = Purpose::Load;
    std::string name_;
    Fd object_;
    bool linked_ = false;
    struct stat st_ {};
    Fd folder_;
    std::string entry_;
};

} // namespace kartoteka::posix
