#pragma once

#include <QByteArray>
#include <QList>

#include <optional>

// File URIs that carry a path's own bytes: the percent-encoding keeps a name
// that is not UTF-8 whole, where QUrl and QString would replace its bytes.

// The path made absolute from the current folder, byte for byte; no ".."
// or link is resolved, so the name stays the one given.
QByteArray AbsolutePath(const QByteArray &path);

// The file:// URI of a path, made absolute from the current folder; every
// byte but the unreserved ones and "/" is percent-encoded.
QByteArray FileUri(const QByteArray &path);

// The path's bytes of a local file URI (file:///path or
// file://localhost/path), percent-decoded; nothing for any other URI.
std::optional<QByteArray> UriFile(const QByteArray &uri);

class QMimeData;

// The local files of a drop (its text/uri-list), as the bytes their URIs
// carry, in their order; comments and other URIs are left out.
QList<QByteArray> DroppedFiles(const QMimeData *data);
