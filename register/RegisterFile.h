#pragma once

#include <string>

namespace kartoteka {

class Register;

// How a save put the new content under the chosen name.
enum class SaveWay {
    NewName, // the name was free: a new file was given it
    Replace, // a new file, carrying the old one's owner, mode, ACL and attributes, replaced it
    InPlace, // the old file itself was rewritten (see saveRegister)
};

// Writes the register to the named file: every line followed by CR LF, an
// empty register as 0 bytes. The new content is written and synced before it
// gets the name, so the old file is replaced only once the new one is
// complete. Where a new file could not carry who may use the old one (another
// owner or group, an attribute this user may not set), the folder takes no
// new entry, the file has more than one name, or the name is a symbolic link
// (which stays), the old file is rewritten in place instead. Its whole old content is first copied
// to a synced backup (beside the file where its folder takes a new entry and can be read, else in
// $XDG_STATE_HOME/kartoteka or ~/.local/state/kartoteka), then the space is reserved and the file
// rewritten; if a write fails the old content is written back. The backup is removed once the new
// content, or the old one put back, is synced. The save goes only where this user's open(fileName,
// O_RDWR | O_CREAT) would go at that moment, and is refused where the system
// would refuse that open: it follows no link itself.
// Throws RegisterError with "Cannot create file "<full path>". <reason>" or
// "Stream write error"; the old file is then as it was. Only when a rewrite
// in place fails and putting the old content back fails too, it throws
// "The file "<full path>" is damaged: writing it failed, and so did putting
// its previous content back (<reason>). Its previous content is in
// "<backup path>"." The file may then hold anything; the backup, which is
// kept, holds its old content.
SaveWay saveRegister(const Register &reg, const std::string &fileName);

// Replaces the register with the lines of the named file. On failure to open
// or read it throws RegisterError("Cannot open file "<full path>". <reason>")
// and the register is left as it was. If the file holds more lines than the
// register can take, the lines that fit replace the register's and
// RegisterFullError is thrown.
void loadRegister(Register &reg, const std::string &fileName);

} // namespace kartoteka
