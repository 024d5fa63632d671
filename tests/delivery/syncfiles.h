// Versions of content for the sync's tests: blobs by SHA-256 and the manifest that lists them.
#pragma once

#include "contentfiles.h"

#include "delivery/filedigest.h"
#include "delivery/manifest.h"

#include <QByteArray>
#include <QString>

#include <map>

namespace synctest {

using Files = std::map<QString, QByteArray>;

// The manifest of a version of these files, each stored as a blob named by its SHA-256
// in `blobFolder`.
inline Manifest manifestOf(qint64 version, const Files& files, const QString& blobFolder)
{
    Manifest manifest;
    manifest.version = version;
    manifest.created = QDateTime::currentDateTimeUtc();
    for (const auto& [path, bytes] : files) {
        const QByteArray sha = sha256Hex(bytes);
        manifest.files.push_back({path, bytes.size(), sha});
        contentfiles::writeFile(blobFolder + QLatin1Char('/') + QString::fromLatin1(sha), bytes);
    }
    return manifest;
}

} // namespace synctest
