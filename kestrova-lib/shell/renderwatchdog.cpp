/*
 * Decides whether the render thread is still answering, using two atomic times shared through a
 * heap block: the last frame or answered job, and the oldest unanswered request. The GUI thread
 * calls frameWanted and frameRequested to record requests. The render thread answers through
 * frameRendered or the job from answerJob. check, driven each second by the timer that start
 * creates, compares both times with the bound. It flips m_stalled once when a stall begins and
 * once when it ends, so each is logged once.
 */
#include "shell/renderwatchdog.h"

#include "base/viewermetrics.h"

#include <glog/logging.h>

#include <QRunnable>
#include <QTimer>

RenderWatchdog::RenderWatchdog(std::chrono::milliseconds bound, QObject* parent)
    : QObject(parent)
    , m_boundMs(bound.count())
    , m_times(std::make_shared<Times>())
{
}

qint64 RenderWatchdog::monotonicMs()
{
    using namespace std::chrono;
    // The +1 keeps the result off 0, which the shared times use to mean "not started" or "no
    // request".
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count() + 1;
}

void RenderWatchdog::startWatching(qint64 nowMs)
{
    m_times->requestedMs.store(nowMs);
    m_times->lastFrameMs.store(nowMs);
}

bool RenderWatchdog::frameWanted(qint64 nowMs)
{
    const qint64 last = m_times->lastFrameMs.load();
    // With last at 5000, a call at 5800 asks nothing; one at 6200 records a request.
    if (last == 0 || nowMs - last < 1000)
        return false;
    frameRequested(nowMs);
    return true;
}

void RenderWatchdog::frameRequested(qint64 nowMs)
{
    // The oldest unanswered request counts.
    qint64 none = 0;
    // Only replaces 0, so a later request never moves an older unanswered one forward.
    m_times->requestedMs.compare_exchange_strong(none, nowMs);
}

QRunnable* RenderWatchdog::answerJob() const
{
    // The job holds its own share of the times and reads the clock itself, so it stays valid if it
    // runs after this object is gone.
    return QRunnable::create([times = m_times] {
        times->lastFrameMs.store(monotonicMs());
        times->requestedMs.store(0);
    });
}

void RenderWatchdog::frameRendered(qint64 nowMs)
{
    m_times->lastFrameMs.store(nowMs);
    m_times->requestedMs.store(0);
}

void RenderWatchdog::check(qint64 nowMs)
{
    const qint64 last = m_times->lastFrameMs.load();
    const qint64 requested = m_times->requestedMs.load();
    if (m_stalled.load()) {
        if (last > m_stallSinceMs) {
            m_stalled.store(false);
            LOG(WARNING) << "Render thread resumed after a stall of " << (last - m_stallSinceMs) / 1000 << " s";
        }
        return;
    }
    // A request answered at once is no stall, however long the scene was still before it:
    // the request must also have waited for half the bound.
    if (last == 0 || requested == 0 || nowMs - last < m_boundMs || nowMs - requested < m_boundMs / 2)
        return;
    // The stall is dated by the last frame; any frame after it ends the stall on a later check.
    m_stallSinceMs = last;
    m_stalled.store(true);
    LOG(ERROR) << "Render thread stalled: no frame for " << (nowMs - last) / 1000 << " s";
    viewermetrics::renderStalls().add();
    emit stalled();
}

void RenderWatchdog::start()
{
    // Created here, parented to this object, so the timer belongs to the thread that runs start.
    m_timer = new QTimer(this);
    m_timer->setInterval(1000);
    connect(m_timer, &QTimer::timeout, this, [this] { check(monotonicMs()); });
    m_timer->start();
}
