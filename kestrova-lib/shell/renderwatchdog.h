// Watches that the main window's render thread still answers: with frames while the scene
// changes, with a small job run between frames while it is still. The keep-alives come
// from the GUI thread, which runs on when the render thread or the GL driver hangs;
// without this a frozen screen would keep feeding the service watchdog.
#pragma once

#include <QObject>

#include <atomic>
#include <chrono>
#include <memory>

class QRunnable;
class QTimer;

class RenderWatchdog : public QObject {
    Q_OBJECT
public:
    // How long the screen may go without a frame while one is asked for.
    static constexpr std::chrono::milliseconds kStallBound{10000};

    explicit RenderWatchdog(std::chrono::milliseconds bound = kStallBound, QObject* parent = nullptr);

    // Starts the watch, as if a frame had been asked for: a first frame that never comes
    // is a stall too.
    void startWatching(qint64 nowMs);
    // From the keep-alive on the GUI thread: whether the render thread should be asked
    // for an answer now, which it is once it has given none for a second. Playing content
    // answers with its frames and is never asked.
    bool frameWanted(qint64 nowMs);
    // The job that answers when the render thread runs it; for the window's render jobs.
    QRunnable* answerJob() const;
    // A frame is on its way to the render thread (GUI thread, before each sync).
    void frameRequested(qint64 nowMs);
    // From the render thread, after each frame or asked-for job.
    void frameRendered(qint64 nowMs);
    // Any thread: keep-alives to the service manager stop while this holds.
    bool isStalled() const { return m_stalled.load(); }

    // Looks for a stall or its end; logs each once. Runs on the watchdog's own thread.
    void check(qint64 nowMs);

    // Milliseconds of a monotonic clock; never 0.
    static qint64 monotonicMs();

public slots:
    // Checks every second from the thread this object lives in.
    void start();

signals:
    // A stall has just been found. Emitted on the checking thread.
    void stalled();

private:
    struct Times {
        std::atomic<qint64> lastFrameMs{0}; // 0 until watching starts
        std::atomic<qint64> requestedMs{0}; // an unanswered request, or 0
    };

    const qint64 m_boundMs;
    // Shared with jobs still queued on the render thread when this is gone.
    const std::shared_ptr<Times> m_times;
    std::atomic<bool> m_stalled{false};
    qint64 m_stallSinceMs = 0;
    QTimer* m_timer = nullptr;
};
