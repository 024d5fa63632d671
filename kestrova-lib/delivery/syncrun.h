// One run of kestrova-sync: brings the content link to the newest published version that
// verifies, or leaves it where it is and says why in one WARNING line. Also the rollback
// and the status report. Runs synchronously on the calling thread; logs through glog.
#pragma once

#include "delivery/contentstore.h"
#include "delivery/syncstate.h"

#include <QString>

#include <memory>
#include <optional>

class StoreLock;

struct SyncSettings {
    QString url;
    QString keyFile = QStringLiteral("/etc/kestrova-viewer/publisher.pub");
    QString caFile;
    qint64 rateBytesPerSecond = 0;
    int keep = 2;
    int jitterSeconds = 0;
    QString metricsFile;
    QString contentPath = QStringLiteral("/var/lib/kestrova-viewer/content");
    // Empty: "sync" beside the content path.
    QString storeDir;
    int timeoutSeconds = 60;
    // Whether a run goes ahead while backing off after failures.
    bool ignoreBackoff = false;

    QString effectiveStoreDir() const;
};

class SyncRun {
public:
    // Exit statuses of the program.
    static constexpr int kDone = 0;
    static constexpr int kFailed = 1;

    explicit SyncRun(SyncSettings settings);

    // Fetches, verifies and switches to the published version when it is new.
    int sync();
    // Switches back to the newest kept version older than the current one and holds the
    // current manifest back.
    int rollback();
    // The state as "key: value" lines.
    QString status() const;

    // Free bytes in the store's file system. The environment variable
    // KESTROVA_SYNC_FREE_BYTES, when set, is taken instead of statvfs: a test hook, so
    // that the space check can be driven without a small file system of its own.
    static std::optional<qint64> freeBytes(const QString& folder, QString* error);

private:
    struct Failure {
        QString reason;
        QString message;
    };
    // One attempt after the lock, back-off and jitter; the failure, or nullopt when it worked.
    std::optional<Failure> attempt(SyncState& state);
    std::optional<Failure> download(const Manifest& manifest, SyncState& state, int* files, qint64* bytes);
    // Makes the store's folders and takes STORE/lock (held until the result goes); null
    // when another run has it (with `wait` false: *error stays empty) or it cannot be had.
    std::unique_ptr<StoreLock> lock(bool wait, QString* error) const;
    QString statePath() const;
    void writeMetrics(const SyncState& state) const;

    SyncSettings m_settings;
    ContentStore m_store;
};
