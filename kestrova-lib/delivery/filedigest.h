// The SHA-256 of files and bytes, as manifests name them.
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

// SHA-256 (lower-case hex) and size of a file read in chunks; nullopt with the reason.
// A link at the path is not followed and a FIFO or device is refused without blocking.
struct FileDigest {
    QByteArray sha256;
    qint64 size = 0;
};
std::optional<FileDigest> digestFile(const QString& path, QString* error);
// The same, handing each chunk read to `eachChunk` as well (a copy made while hashing, so
// what is copied is what was hashed); a false from it ends the read with its reason.
using ChunkSink = std::function<bool(const QByteArray& chunk, QString* error)>;
std::optional<FileDigest> digestFile(const QString& path, QString* error, const ChunkSink& eachChunk);
QByteArray sha256Hex(const QByteArray& bytes);
