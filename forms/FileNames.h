#pragma once

#include <QString>

#include <optional>
#include <string>

class QDropEvent;
class QMimeData;

namespace kartoteka {

// File names that come from outside the program's own dialogs: the command
// line, a drop, and the names a dialog returns. The register takes names as
// the system's bytes, which need not be valid text; these turn one kind into
// the other and decide nothing about the file itself (the open does that).

// A name from a dialog as the system's bytes.
[[nodiscard]] std::string systemFileName(const QString &name);

// A relative name put after the working folder as it is: on POSIX,
// std::filesystem::absolute keeps "." and ".." as given, and after a symbolic
// link ".." is the parent of the link's target, which only the system knows,
// so cleaning the name as text could name another file. An empty name stays
// empty, for the open to refuse.
[[nodiscard]] std::string absoluteName(const std::string &name);

// A name given from outside, ready to be opened and to be remembered by the
// dialogs as if the open dialog had returned it.
struct OpenedName {
    // What the open is handed: the name made absolute (empty stays empty).
    std::string absolute;
    // For the dialogs, empty for an empty name: the folder the entry is in,
    // as the system resolves it, and that folder with the entry. Qt's file
    // dialogs clean ".." as text, so they are handed the folder the system
    // found; where it finds none, the name's own folder.
    QString folder;
    QString file;
};
[[nodiscard]] OpenedName openedName(const std::string &name);

// The one local file a drag carries, as the system's bytes; nothing for
// several files, or for anything that is not a file on this machine.
[[nodiscard]] std::optional<std::string> droppedFile(const QMimeData *mime);

// Takes a drag or drop event that carries one local file as a copy, whatever
// the source proposes: the source must never remove the file because it was
// "moved" into the register. Anything else is ignored. Says whether it took it.
bool acceptAsCopy(QDropEvent *event);

} // namespace kartoteka
