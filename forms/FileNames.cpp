/*
 * Turns names from outside into the system's bytes, and bytes back into QString for the dialogs.
 * openedName() builds on absoluteName(), while acceptAsCopy() relies on droppedFile() to decide
 * whether an event is taken. Failures are not thrown by these checks: they show as a name handed
 * back as given, an empty optional or an ignored event.
 */
#include "FileNames.h"

#include <QByteArray>
#include <QDropEvent>
#include <QFile>
#include <QList>
#include <QMimeData>
#include <QUrl>

#include <filesystem>
#include <system_error>

namespace kartoteka {

std::string systemFileName(const QString &name) {
    return QFile::encodeName(name).toStdString();
}

std::string absoluteName(const std::string &name) {
    if (name.empty()) {
        return name;
    }
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(name, error);
    if (error) {
        return name; // the open then reports the name as it was given
    }
    return absolute.native();
}

OpenedName openedName(const std::string &name) {
    OpenedName opened{absoluteName(name), QString(), QString()};
    if (opened.absolute.empty()) {
        return opened;
    }
    const std::string &absolute = opened.absolute;
    const std::size_t slash = absolute.find_last_of('/');
    // For "/notes" the slash is at 0 and the text before it is empty, so the root is named
    // outright.
    std::string folder = slash == 0 ? std::string("/") : absolute.substr(0, slash);
    std::error_code error;
    // Only the folder is resolved; the entry keeps its own name, even when it is a symbolic link.
    const std::filesystem::path resolved = std::filesystem::canonical(folder, error);
    if (!error) {
        folder = resolved.native();
    }
    // The root already ends in a slash; "/data" needs one before the entry.
    const std::string separator = folder.back() == '/' ? "" : "/";
    const std::string entry = absolute.substr(slash + 1);
    opened.folder = QFile::decodeName(QByteArray::fromStdString(folder));
    opened.file = QFile::decodeName(QByteArray::fromStdString(folder + separator + entry));
    return opened;
}

std::optional<std::string> droppedFile(const QMimeData *mime) {
    if (mime == nullptr || !mime->hasUrls()) {
        return std::nullopt;
    }
    const QList<QUrl> urls = mime->urls();
    if (urls.size() != 1) {
        return std::nullopt;
    }
    const QUrl &url = urls.first();
    const QString host = url.host();
    // The host "localhost" means this machine, as an empty host does.
    if (!url.isLocalFile() || (!host.isEmpty() && host != QLatin1String("localhost"))) {
        return std::nullopt;
    }
    // The path still percent-encoded, decoded to bytes: every byte of a
    // name that is not valid text survives, where toLocalFile() would
    // replace it.
    const std::string path =
        QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()).toStdString();
    if (path.empty() || path.front() != '/') {
        return std::nullopt;
    }
    return path;
}

bool acceptAsCopy(QDropEvent *event) {
    // A source that offers no copy is turned down even when it carries one local file.
    if (!(event->possibleActions() & Qt::CopyAction) || !droppedFile(event->mimeData())) {
        event->ignore();
        return false;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    return true;
}

} // namespace kartoteka
