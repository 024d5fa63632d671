// What the sync remembers between runs, in STORE/state.json (replaced atomically). A file
// that cannot be read or parsed is reported and the sync starts afresh from an empty state.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QMap>
#include <QString>

struct SyncState {
    // The ETag of the manifest the content link points to.
    QByteArray etag;
    QDateTime lastSuccess;
    int consecutiveFailures = 0;
    QDateTime nextAttempt;
    QMap<QString, qint64> failuresByReason;
    qint64 downloadedBytesTotal = 0;
    // The newest manifest ever accepted; an older one (or this version with other bytes)
    // is a replay.
    qint64 highestVersion = 0;
    QByteArray highestSha;
    // The manifest a rollback left: not switched to again.
    QByteArray heldBackSha;
    // The last SHA-256 check of every file of the current version.
    QDateTime lastFullCheck;

    // The state in `path`; an empty one when there is none. A file that is there but
    // unreadable or malformed gives an empty state and the reason in *warning.
    static SyncState load(const QString& path, QString* warning);
    bool save(const QString& path, QString* error) const;
};
