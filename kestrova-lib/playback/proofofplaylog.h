// Proof of play: one JSON line per build that was on screen, appended to a file for the
// people who have to show what played. Writing happens on a thread of its own, so a slow
// or full disk never holds up playback.
#pragma once

#include "base/boundedwriter.h"
#include "playback/playbackcontrol.h"

#include <QByteArray>
#include <QString>

#include <condition_variable>

class ProofOfPlayLog {
public:
    static constexpr qint64 kDefaultMaxBytes = 8 * 1024 * 1024;
    // Lines kept while the file cannot be written; later ones are dropped and counted.
    static constexpr int kMaxPendingLines = 10000;

    // When a write would take the file past maxBytes, it becomes path + ".1" (replacing
    // the one before) and a new file is started.
    explicit ProofOfPlayLog(const QString& path, qint64 maxBytes = kDefaultMaxBytes);
    // Writes what is still pending (as far as the file takes it) before it returns.
    ~ProofOfPlayLog();
    ProofOfPlayLog(const ProofOfPlayLog&) = delete;
    ProofOfPlayLog& operator=(const ProofOfPlayLog&) = delete;

    // The line for a played build; wall-clock times are worked out from the timeline's
    // time now and the wall clock now. Never blocks on the disk.
    static QByteArray line(const PlayedBuildInfo& info, qint64 timelineNowMs, qint64 wallNowMs);
    void record(const PlayedBuildInfo& info, qint64 timelineNowMs);

    // Waits until nothing is pending or one more write was tried; for tests.
    void waitUntilWritten();

private:
    void run(BoundedWriter<QByteArray>::Lock& lock);
    // Appends the lines; false (with the reason) when the file did not take all of them.
    bool append(const QByteArray& text, QString* error);

    const QString m_path;
    const qint64 m_maxBytes;
    // These three under the writer's lock.
    std::condition_variable m_idle;
    bool m_failing = false;
    quint64 m_attempts = 0;
    // Pending lines stay queued until the file took them.
    BoundedWriter<QByteArray> m_writer;
};
