// Publishing a content folder as plain static files any web server can serve:
//   OUT/files/<sha256>   each distinct file once, named by the SHA-256 of its bytes
//   OUT/manifest.sig     the Ed25519 signature of manifest.json's bytes, base64 and "\n"
//   OUT/manifest.json    the list of paths, sizes and digests under a new version
// Blobs come first, each written under a temporary name and renamed; then the signature,
// then the manifest, each replaced in one step after an fsync. A device reading between
// the last two renames sees a signature that does not match and tries again later.
#pragma once

#include "delivery/manifest.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

struct PublishRequest {
    QString folder;
    QString out;
    // The Ed25519 private key, PKCS#8 PEM.
    QString keyFile;
    // 0: one more than the version already in OUT, or 1. Otherwise it must be greater.
    qint64 version = 0;
    // The manifest's creation time; now when invalid.
    QDateTime created;
};

struct PublishSummary {
    qint64 version = 0;
    qint64 files = 0;
    qint64 bytes = 0;
    // Blobs that were not in OUT before: what an upload of OUT has to send.
    qint64 newFiles = 0;
    qint64 newBytes = 0;
};

namespace publisher {

// The manifest's and signature's names in OUT, and the folder of the blobs.
inline QString manifestFileName() { return QStringLiteral("manifest.json"); }
inline QString signatureFileName() { return QStringLiteral("manifest.sig"); }
inline QString filesFolderName() { return QStringLiteral("files"); }

// Publishes `request.folder` into `request.out`. Links are not followed: a symbolic link,
// FIFO, device or socket in the folder is refused, and so is a name a manifest cannot hold.
// nullopt with one line naming the file and the reason; OUT's manifest is then untouched.
std::optional<PublishSummary> publish(const PublishRequest& request, QString* error);

// The manifest of a folder as it would be published: paths, sizes and digests, sorted.
// nullopt with the file and the reason.
std::optional<Manifest> listFolder(const QString& folder, QString* error);

// Writes a new Ed25519 key: `keyFile` (PKCS#8 PEM, mode 0600) and `keyFile`.pub (its
// public key). Neither may exist already.
bool writeNewKey(const QString& keyFile, QString* error);

} // namespace publisher
