#pragma once

#include <QString>

#include <functional>
#include <optional>

class QFileDialog;

namespace kartoteka {

// Puts a file dialog, fully set up by the window, to the user and returns the
// chosen file name, or nothing when the user cancels. The window takes this
// in its constructor so tests can answer the dialog themselves.
using FileDialogRunner = std::function<std::optional<QString>(QFileDialog &)>;

// The real thing: runs the dialog modally.
[[nodiscard]] std::optional<QString> execFileDialog(QFileDialog &dialog);

} // namespace kartoteka
