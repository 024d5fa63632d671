// Proof of play: one JSON line per build that was on screen, appended to a file for the
// people who have to show what played. Writing happens on a thread of its own, so a slow
// or full disk never holds up playback.
#pragma once

#include "base/boundedwriter.h"
#include "playback/playbackcontrol.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <optional>
#include <string>
#include <vector>

class KestrovaMetadata;

class ProofOfPlayLog {
public:
    static constexpr qint64 kDefaultMaxBytes = 8 * 1024 * 1024;
    static constexpr int kDefaultKeep = 5;
    // Lines kept while the file cannot be written; later ones are dropped and counted.
    static constexpr int kMaxPendingLines = 10000;
    // The most of a cut-short line kept aside.
    static constexpr int kMaxTornBytes = 64 * 1024;

    // How a build left the screen: its time ran out, the viewer was stopped, or it failed
    // on screen (a page given up), which ended it early.
    enum class Ended { Completed, Stopped, Failed };
    // The device as the playlist's metadata names it; an empty name is left out of the lines.
    struct Device {
        QString hostname;
        QString screenName;
    };

    // When a write would take the file past maxBytes, it becomes path + ".1", the older
    // ones move up by one (".1" to ".2" ...) and the one past `keep` is removed.
    explicit ProofOfPlayLog(const QString& path, qint64 maxBytes = kDefaultMaxBytes, int keep = kDefaultKeep);
    // Writes what is still pending (as far as the file takes it) before it returns.
    ~ProofOfPlayLog();
    ProofOfPlayLog(const ProofOfPlayLog&) = delete;
    ProofOfPlayLog& operator=(const ProofOfPlayLog&) = delete;

    // The line for a played build; wall-clock times are worked out from the timeline's
    // time now and the wall clock now.
    static QByteArray line(const PlayedBuildInfo& info, qint64 timelineNowMs, qint64 wallNowMs,
                           const Device& device = {}, Ended ended = Ended::Completed);

    // The same record as journal fields ("KESTROVA_SLIDE=…", with PRIORITY, MESSAGE and
    // kJournalMessageId), for journal readers that select played builds.
    static std::vector<std::string> journalFields(const PlayedBuildInfo& info, qint64 timelineNowMs,
                                                  qint64 wallNowMs);
    // The MESSAGE_ID of every proof-of-play journal entry.
    static constexpr const char* kJournalMessageId = "7d3f0b6a9c2e4e51a8b4c6d1f2e9a073";

    // Lines not yet written to the file; any thread.
    std::size_t waiting() const;

    // The names later lines carry, from the playlist's metadata.
    void setMetadata(const KestrovaMetadata& metadata);
    // The build now on screen, which stop() writes if the viewer stops before it ends.
    void started(const PlayedBuildInfo& info);
    // The build that left the screen. Never blocks on the disk. A build with nothing to show
    // is not written, but logged as a warning.
    void record(const PlayedBuildInfo& info, qint64 timelineNowMs);
    // The viewer stops: the build on screen is written as stopped now and later builds no
    // more. Waits until the file took every line and is synced, at most `patience`.
    // Callable from any thread.
    void stop(qint64 timelineNowMs, std::chrono::milliseconds patience);

    // Waits until nothing is pending or one more write was tried; for tests.
    void waitUntilWritten();

private:
    void run(BoundedWriter<QByteArray>::Lock& lock);
    // Queues the line of a build that has something to show; call with the writer's lock
    // not held.
    void post(const PlayedBuildInfo& info, qint64 timelineNowMs, const Device& device, Ended ended);
    // Appends the lines, each whole or not at all; how many the file took, with the reason
    // when not all.
    std::size_t append(const std::vector<QByteArray>& lines, QString* error);
    // Cuts off a last line without its end, left by a crash in the middle of a write, and
    // keeps it in path + ".torn".
    void repairTornTail();
    // Moves the file to path + ".1" and the older ones up by one, as far as `keep` goes.
    void rotate();

    const QString m_path;
    const qint64 m_maxBytes;
    const int m_keep;
    // These under the writer's lock.
    std::condition_variable m_idle;
    bool m_failing = false;
    quint64 m_attempts = 0;
    Device m_device;
    std::optional<PlayedBuildInfo> m_onScreen;
    bool m_stopped = false;
    // Pending lines stay queued until the file took them.
    BoundedWriter<QByteArray> m_writer;
};
