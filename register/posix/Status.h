#pragma once

#include <cerrno>

namespace kartoteka::posix {

// What a step of the file layer came to: the one way every function below
// the public boundary reports. A failure is an errno value, the reason the
// user reads; the other kinds say what no errno value says. It holds
// outcomes only: whether a save takes one way or the next is said apart from
// it (see SaveWays.h). The message itself is made once, in RegisterFile.cpp,
// from the kind and the value. No result may be dropped unseen: a caller
// that does not act on one says why with a (void).
class [[nodiscard]] Status {
public:
    enum class Kind : unsigned char {
        Ok,
        Failed,           // the file could not be opened or created: code() says why
        NotRegular,       // the name holds something else than a regular file (not a folder)
        WriteFailed,      // the new content could not be written completely
        InUse,            // another program holds a lock on the file
        NoBackup,         // neither beside the file nor in the state folder could
                          // its backup be made (code() says why the last failed)
        Unreadable,       // the file may be written but not read, so no backup of
                          // it can be made (code() says why)
        LooseStateFolder, // the state folder is not the user's alone, and so
                          // not used (see looseStateFolder in Backup.h)
        Damaged,          // a rewrite failed and the old content could not be put
                          // back either (code() says why): only its backup holds it
        SystemFile,       // the name lies on a file system the kernel makes of its
                          // own state (/proc, /sys): nothing written there is kept
    };

    Status() = default;
    // A failure, always: a step that failed without saying why (errno 0)
    // is EIO, never Ok, so that no caller goes on as if it had worked.
    [[nodiscard]] static Status fromErrno(int err) {
        return Status(Kind::Failed, err != 0 ? err : EIO);
    }
    [[nodiscard]] static Status lastError() { return fromErrno(errno); }
    [[nodiscard]] static Status notRegular() { return Status(Kind::NotRegular, 0); }
    [[nodiscard]] static Status writeFailed() { return Status(Kind::WriteFailed, 0); }
    [[nodiscard]] static Status damaged(int err) { return Status(Kind::Damaged, err); }
    [[nodiscard]] static Status inUse() { return Status(Kind::InUse, 0); }
    [[nodiscard]] static Status noBackup(int err) { return Status(Kind::NoBackup, err); }
    [[nodiscard]] static Status unreadable(int err) { return Status(Kind::Unreadable, err); }
    [[nodiscard]] static Status looseStateFolder() { return Status(Kind::LooseStateFolder, 0); }
    [[nodiscard]] static Status systemFile() { return Status(Kind::SystemFile, 0); }

    [[nodiscard]] bool ok() const { return kind_ == Kind::Ok; }
    [[nodiscard]] Kind kind() const { return kind_; }
    // The errno value of a Failed, Damaged, NoBackup or Unreadable status, 0
    // for any other kind.
    [[nodiscard]] int code() const { return code_; }
    [[nodiscard]] bool is(int err) const { return kind_ == Kind::Failed && code_ == err; }

private:
    Status(Kind kind, int code) : kind_(kind), code_(code) {}

    Kind kind_ = Kind::Ok;
    int code_ = 0;
};

} // namespace kartoteka::posix
