// The list of a published content folder: every file by path, size and SHA-256, under a
// version that only grows. Its canonical bytes are what the publisher signs and the sync
// verifies; parse() takes bytes from the network and trusts nothing in them.
#pragma once

#include "base/contentfolder.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

struct ManifestFile {
    QString path;         // relative, "/"-separated, validated
    qint64 size = 0;
    QByteArray sha256;    // 64 lower-case hex characters
};

class Manifest {
public:
    static constexpr int kFormat = 1;
    // The most parse() reads, and the longest path in UTF-8 bytes.
    static constexpr qint64 kMaxBytes = 64 * 1024 * 1024;
    static constexpr int kMaxPathBytes = 4096;

    qint64 version = 0;
    QDateTime created;                 // UTC
    std::vector<ManifestFile> files;   // sorted by path (UTF-8 byte order), unique
    QByteArray toJson() const;         // the canonical bytes published
    // A manifest from untrusted bytes (size-capped at kMaxBytes); nullopt with the reason
    // (naming the field or path) in *error. Files out of order are refused, so the bytes
    // parsed are always ones toJson() could have written for the same list.
    static std::optional<Manifest> parse(const QByteArray& json, QString* error);
    // Whether a path may be stored: relative, "/" separators, no empty, "." or ".."
    // segment, no control character, at most kMaxPathBytes, not the reserved version
    // file. The reason when not.
    static bool acceptablePath(const QString& path, QString* reason);
    qint64 totalBytes() const;
    // The name reserved for the version file the sync writes into each version folder.
    static QString versionFileName() { return ContentFolder::contentVersionFileName(); }
    // The name of the verified manifest the sync keeps beside it; reserved as well.
    static QString keptManifestFileName() { return QStringLiteral(".manifest.json"); }
    // Whether `sha256` is 64 lower-case hex characters.
    static bool isSha256Hex(const QByteArray& sha256);
    // The order of files: their paths' UTF-8 bytes compared.
    static bool pathLess(const QString& a, const QString& b) { return a.toUtf8() < b.toUtf8(); }
};
