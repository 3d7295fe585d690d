#include "ui/FileUris.h"

#include <QMimeData>

#include <filesystem>
#include <system_error>

QByteArray AbsolutePath(const QByteArray &path)
{
    if (path.isEmpty() || path.startsWith('/'))
        return path;
    // The native string is the folder's own bytes.
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::current_path(error);
    if (error)
        return path;
    return QByteArray::fromStdString(folder.native()) + '/' + path;
}

QByteArray FileUri(const QByteArray &path)
{
    return "file://" + AbsolutePath(path).toPercentEncoding("/");
}

std::optional<QByteArray> UriFile(const QByteArray &uri)
{
    const QByteArray scheme = "file://";
    if (!uri.startsWith(scheme))
        return std::nullopt;
    QByteArray rest = uri.mid(scheme.size());
    // Drops the 9 letters of the host but keeps the slash: "localhost/a" becomes "/a".
    if (rest.startsWith("localhost/"))
        rest = rest.mid(9);
    if (!rest.startsWith('/'))
        return std::nullopt; // another host's, or no path
    return QByteArray::fromPercentEncoding(rest);
}

QList<QByteArray> DroppedFiles(const QMimeData *data)
{
    QList<QByteArray> paths;
    if (!data)
        return paths;
    for (QByteArray line : data->data(QStringLiteral("text/uri-list")).split('\n')) {
        // Lines of a URI list end in CR LF, and the split leaves the CR; lines starting with # are
        // comments.
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        if (const std::optional<QByteArray> path = UriFile(line))
            paths.push_back(*path);
    }
    return paths;
}
