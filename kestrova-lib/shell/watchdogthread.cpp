#include "shell/watchdogthread.h"

#include "base/logging.h"
#include "shell/renderwatchdog.h"
#include "base/threadplacement.h"
#include "web/webenginewatchdog.h"

#include <QMetaObject>
#include <QQuickWindow>

#include <glog/logging.h>

#include <unistd.h>

WatchdogThread::WatchdogThread(WatchdogNotifier notifier, QObject* parent)
    : QObject(parent)
    , m_notifier(notifier)
    , m_webEngineWatchdog(new WebEngineWatchdog(nullptr))
    , m_renderWatchdog(new RenderWatchdog())
    // Made here, before the GUI thread is pinned, so it knows the CPUs to give back.
    , m_affinityKeeper(new AffinityKeeper(kGuiCpuMask))
{
    m_notifier.notify();

    // Each is deleted on the thread once the thread's loop has ended.
    m_webEngineWatchdog->moveToThread(&m_thread);
    connect(&m_thread, &QThread::started, m_webEngineWatchdog, &WebEngineWatchdog::start, Qt::QueuedConnection);
    connect(&m_thread, &QThread::finished, m_webEngineWatchdog, &QObject::deleteLater);

    m_renderWatchdog->moveToThread(&m_thread);
    connect(&m_thread, &QThread::started, m_renderWatchdog, &RenderWatchdog::start, Qt::QueuedConnection);
    connect(&m_thread, &QThread::finished, m_renderWatchdog, &QObject::deleteLater);
    if (!m_notifier.isEnabled()) {
        // Without the service watchdog nobody would notice the withheld keep-alives: restart
        // the way the other self-restarts do. The GUI thread may be stuck waiting for the
        // render thread, so nothing is torn down.
        connect(m_renderWatchdog, &RenderWatchdog::stalled, m_renderWatchdog, [] {
            flushLogsBeforeExit();
            _exit(255);
        }, Qt::DirectConnection);
    }

    m_affinityKeeper->moveToThread(&m_thread);
    connect(&m_thread, &QThread::started, m_affinityKeeper, &AffinityKeeper::start, Qt::QueuedConnection);
    connect(&m_thread, &QThread::finished, m_affinityKeeper, &QObject::deleteLater);
    m_thread.start();
}

WatchdogThread::~WatchdogThread()
{
    m_thread.quit();
    m_thread.wait();
}

void WatchdogThread::watchWindow(QQuickWindow* window)
{
    m_window = window;
    m_renderWatchdog->startWatching(RenderWatchdog::monotonicMs());
    // Emitted on the GUI thread before it hands a frame to the render thread, and waits
    // for it when that thread hangs: no keep-alive would get to ask for a frame then.
    connect(window, &QQuickWindow::afterAnimating, m_renderWatchdog,
            [watchdog = m_renderWatchdog] { watchdog->frameRequested(RenderWatchdog::monotonicMs()); },
            Qt::DirectConnection);
    // Runs on the render thread. The first frame ends the start-up grace.
    connect(window, &QQuickWindow::frameSwapped, m_renderWatchdog,
            [watchdog = m_renderWatchdog] {
                watchdog->frameRendered(RenderWatchdog::monotonicMs());
                WatchdogNotifier::endStartUpGrace();
            },
            Qt::DirectConnection);
}

void WatchdogThread::keepAlive()
{
    if (m_window) {
        const qint64 now = RenderWatchdog::monotonicMs();
        if (!m_window->isExposed())
            m_renderWatchdog->frameRendered(now); // nothing is shown, so nothing can freeze
        else if (m_renderWatchdog->frameWanted(now))
            m_window->scheduleRenderJob(m_renderWatchdog->answerJob(), QQuickWindow::NoStage);
    }
    if (!m_renderWatchdog->isStalled())
        m_notifier.notify();
    if (!QMetaObject::invokeMethod(m_webEngineWatchdog, "notify", Qt::QueuedConnection))
        LOG(WARNING) << "Unable to invoke notify on the WebEngineWatchdog";
}
