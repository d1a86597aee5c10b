#pragma once

#include "Fd.h"
#include "Status.h"

#include <string>

#include <sys/stat.h>
#include <sys/types.h>

namespace kartoteka::posix {

// The new content's file until it has its final name: unnamed (O_TMPFILE)
// where the file system allows it, so that a crash at any moment leaves
// nothing behind; otherwise, or once linked for the rename, under a
// temporary name that only this save uses. A temporary name still there when
// the object goes is removed, but only while it is still this save's file.
class NewFile {
public:
    explicit NewFile(int folder) : folder_(folder) {}
    NewFile(const NewFile &) = delete;
    NewFile &operator=(const NewFile &) = delete;
    ~NewFile() { dropTemporaryName(); }

    [[nodiscard]] Status create(mode_t mode);

    [[nodiscard]] int fd() const { return fd_.get(); }
    [[nodiscard]] bool unnamed() const { return temporary_.empty(); }
    [[nodiscard]] const std::string &temporaryName() const { return temporary_; }

    // Gives the closed unnamed file a name in the folder; EEXIST when it is taken.
    [[nodiscard]] Status link(const std::string &entry) const;

    // Gives the unnamed file a fresh temporary name.
    [[nodiscard]] Status linkTemporary();

    // Closes the file, checked: some file systems report a failed write only
    // here. It is closed before it gets a name, so that a failure here leaves
    // nothing and nothing stands between naming it and the rename. An unnamed
    // file would vanish with its last descriptor, so a second one (a dup:
    // closing the first still reports the failures of the file) holds it.
    [[nodiscard]] bool close();

    // The temporary name has become (or gone into) the final one.
    void keep() { temporary_.clear(); }

    // Removes the temporary name, but only while it is still this file.
    void dropTemporaryName();

private:

    int folder_;
    Fd fd_;
    Fd held_;
    struct stat st_ {};
    std::string temporary_;
};

} // namespace kartoteka::posix
