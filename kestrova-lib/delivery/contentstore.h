// The sync's store on the device and the content link the viewer follows:
//   STORE/files/<sha256>        verified blobs
//   STORE/partial/<sha256>      interrupted downloads
//   STORE/versions/<version>-<first 16 hex of the manifest's SHA-256>/
//                               one folder per version: hard links of the blobs at their
//                               paths, .content_version ("VERSION SHA256\n") and
//                               .manifest.json (the verified bytes)
//   CONTENT -> STORE/versions/<name>   switched by one rename(2)
// A failure comes back as false or nullopt with a message naming the file and the reason.
#pragma once

#include "delivery/manifest.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

class ContentStore {
public:
    struct Version {
        QString name;
        qint64 version = 0;
        QByteArray manifestSha;
    };

    ContentStore(const QString& storeDir, const QString& contentPath);

    // Makes the store's folders where missing.
    bool prepare(QString* error) const;

    QString storeDir() const { return m_store; }
    QString contentPath() const { return m_content; }
    QString blobPath(const QByteArray& sha) const;
    QString partialPath(const QByteArray& sha) const;
    QString versionPath(const QString& name) const;
    static QString versionName(qint64 version, const QByteArray& manifestSha);

    // The version the content link points to; nullopt when the content path is no link
    // into this store's versions (or the folder it names is not a version).
    std::optional<Version> current() const;
    // Every complete version folder, in no particular order.
    std::vector<Version> versions() const;
    // The manifest bytes kept in a version folder.
    std::optional<QByteArray> manifestBytes(const QString& name, QString* error) const;
    // The blobs in files/ and the interrupted downloads in partial/, by SHA-256.
    QStringList blobs() const;
    QStringList partials() const;

    // The paths of the version's files that are missing or not regular files, of another
    // size than the manifest gives, or of another SHA-256: every file with fullHash, else
    // those written after the version was built.
    QStringList damagedFiles(const QString& name, const Manifest& manifest, bool fullHash) const;

    // Builds the version folder of `manifest` from blobs that are all in files/: hard
    // links, .content_version, .manifest.json, everything synced. A folder of that name
    // already there is replaced in one step (renameat2 RENAME_EXCHANGE) so that the link
    // never names a half-built folder.
    bool build(const Manifest& manifest, const QByteArray& manifestBytes, const QByteArray& manifestSha,
               QString* error) const;

    // Points the content link at a version folder: a new link beside it renamed over it,
    // then the folder synced. An empty real folder at the content path gives way; anything
    // else that is not a link is refused.
    bool switchTo(const QString& name, QString* error) const;

    // Removes version folders beyond `keep` (never the current one or `justLeft`), then
    // the blobs no remaining version lists, then interrupted downloads no longer wanted.
    void collect(int keep, const QString& justLeft) const;

private:
    QString m_store;
    QString m_content;
};
