#pragma once

#include "Fd.h"
#include "Status.h"

#include <cstddef>
#include <functional>
#include <string>

#include <sys/stat.h>
#include <sys/types.h>

namespace kartoteka::posix {

// `count` (at most 16) letters and digits, from the system's randomness, or
// where it has none to give yet, from the process ID, a counter and the
// time: what makes a name nobody else holds.
[[nodiscard]] std::string randomLetters(std::size_t count);

// The attempt-th name (from 0) a new file is to try; the next is asked for
// only while the names are taken.
using NameCandidate = std::function<std::string(int attempt)>;

// A fresh temporary name, whatever the attempt, whose length does not depend
// on the chosen name's: ".kartoteka-tmp-", then what tells the process that
// made it (the boot id, the process ID namespace, the process ID and its
// start time, see NewFile.cpp) and eight random letters or digits.
[[nodiscard]] std::string temporaryCandidate(int attempt);

// The new content's file until it has its final name: unnamed (O_TMPFILE)
// where the file system allows it, so that a crash at any moment leaves
// nothing behind; otherwise, or once linked for the rename, under a
// temporary name that only this save uses. A temporary name still there when
// the object goes is removed, but only while it is still this save's file.
// A backup is made as one as well (see Backup.h): its temporary name is then
// the backup's, kept when the backup is to stay. The file is locked while
// this object holds it, and making one removes the leftovers of saves killed
// midway in the same folder: temporaries of this user whose names say they
// were made on this running system by a process that is gone, and that
// nobody holds; among the folder's first thousand entries only, so that
// a save costs the same in a folder of any size.
class NewFile {
public:
    explicit NewFile(int folder) : folder_(folder) {}
    NewFile(const NewFile &) = delete;
    NewFile &operator=(const NewFile &) = delete;
    // A destructor cannot report: a temporary name that cannot go stays,
    // a name nobody else uses.
    ~NewFile() { (void)dropTemporaryName(); }

    // Creates the file with `mode`, where the file system has no O_TMPFILE
    // under the first of `names` nobody holds (100 tries, then EEXIST).
    [[nodiscard]] Status create(mode_t mode, const NameCandidate &names = temporaryCandidate);

    [[nodiscard]] int fd() const { return fd_.get(); }
    [[nodiscard]] bool unnamed() const { return temporary_.empty(); }
    [[nodiscard]] const std::string &temporaryName() const { return temporary_; }

    // Gives the unnamed file a name in the folder; EEXIST when it is taken.
    // A closed file is linked through the descriptor that holds it (see
    // close()), an open one through its own.
    [[nodiscard]] Status link(const std::string &entry) const;

    // Gives the unnamed file the first of `names` nobody holds, as its
    // temporary name (100 tries, then EEXIST).
    [[nodiscard]] Status linkTemporary(const NameCandidate &names = temporaryCandidate);

    // Closes the file, checked: some file systems report a failed write only
    // here. It is closed before it gets a name, so that a failure here leaves
    // nothing and nothing stands between naming it and the rename. A second
    // descriptor (a dup: closing the first still reports the failures of the
    // file) holds it: an unnamed file would vanish with its last one, and a
    // named one keeps its lock. WriteFailed when the close reports a failed
    // write; when no descriptor is left for that second one (EMFILE), the
    // errno value.
    [[nodiscard]] Status close();

    // The temporary name has become (or gone into) the final one.
    void keep() { temporary_.clear(); }

    // Removes the temporary name, but only while it is still this file:
    // nothing another program put there meanwhile is ever removed. Ok as
    // well when there is no such name; `removed`, if given, says whether
    // one went.
    Status dropTemporaryName(bool *removed = nullptr);

private:
    int folder_;
    Fd fd_;
    Fd held_;
    struct stat st_ {};
    std::string temporary_;
};

} // namespace kartoteka::posix
