#pragma once

// A name, looked up as open() looks it up: what it leads to, and for a save
// the folder and the entry in it that hold the file or are to hold it.

#include "Fd.h"
#include "Status.h"

#include <string>

#include <sys/stat.h>

namespace kartoteka::posix {

class FilePlace {
public:
    enum class Purpose { Load, Save };

    // Looks the name up. The system follows its links (and decides which it
    // may follow, by fs.protected_symlinks), and only a regular file is
    // accepted: anything else is refused (EISDIR for a folder, NotRegular
    // otherwise) having been opened with O_PATH only, which opens nothing.
    // For a load nothing under the name is ENOENT. For a save it is no
    // failure: the place is then the entry a new file is to get, found by
    // following a dangling link as the system would (see locate in
    // FilePlace.cpp); and for an existing file the folder and entry are
    // found as well, checked to hold the very file the system opened.
    [[nodiscard]] Status find(const std::string &name, Purpose purpose);

    // Whether the name led to a file.
    [[nodiscard]] bool exists() const { return object_.valid(); }
    // What it led to, as fstat saw it on the O_PATH descriptor.
    [[nodiscard]] const struct stat &st() const { return st_; }
    // The folder and the entry (a save only). Every later call of the save is
    // relative to the folder, so no name longer than the chosen one is formed.
    [[nodiscard]] int folder() const { return folder_.get(); }
    [[nodiscard]] const std::string &entry() const { return entry_; }

    // Opens the file that find() found, with O_RDONLY, O_WRONLY or O_RDWR,
    // and fstats it into `opened`. A load opens the very file the O_PATH
    // descriptor holds. A save opens its entry as open(name, flags | O_CREAT)
    // would, so that the system applies fs.protected_regular to it, as it
    // does for every program writing an existing file. ESTALE when the name
    // holds another file by now: the caller looks the name up again.
    [[nodiscard]] Status open(int flags, Fd &out, struct stat &opened) const;

private:
    [[nodiscard]] Status locate(const std::string &name);

    Purpose purpose_ = Purpose::Load;
    std::string name_;
    Fd object_;
    struct stat st_ {};
    Fd folder_;
    std::string entry_;
};

} // namespace kartoteka::posix
