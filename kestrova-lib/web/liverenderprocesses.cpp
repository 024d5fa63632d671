#include "web/liverenderprocesses.h"

#include "base/logging.h"

#include <QMutexLocker>
#include <QTimer>
#include <QVariant>

namespace {

constexpr int kRefreshMsecs = 1000;

} // namespace

LiveRenderProcesses& LiveRenderProcesses::instance()
{
    static LiveRenderProcesses processes;
    return processes;
}

LiveRenderProcesses::LiveRenderProcesses() = default;

LiveRenderProcesses::~LiveRenderProcesses() = default;

void LiveRenderProcesses::track(QObject* view)
{
    if (!view || m_views.contains(view))
        return;
    if (view->metaObject()->indexOfProperty("renderProcessPid") < 0) {
        LOG(WARNING) << "The web view " << view->objectName().toStdString()
                     << " does not tell its render process; the web engine watchdog may end it";
        return;
    }
    // Made on the thread the views live on, whichever thread asked for the instance first.
    if (!m_refresh) {
        m_refresh = std::make_unique<QTimer>();
        m_refresh->setInterval(kRefreshMsecs);
        QObject::connect(m_refresh.get(), &QTimer::timeout, m_refresh.get(), [this] { refresh(); });
    }
    if (!m_refresh->isActive())
        m_refresh->start();
    m_views.append(view);
    // Gone views are left out at once: the view is half destroyed when this comes, and
    // its guard is already cleared.
    QObject::connect(view, &QObject::destroyed, m_refresh.get(), [this] { refresh(); });
    refresh();
}

QSet<qint64> LiveRenderProcesses::pids() const
{
    QMutexLocker lock(&m_mutex);
    return m_pids;
}

void LiveRenderProcesses::refresh()
{
    QSet<qint64> pids;
    for (auto it = m_views.begin(); it != m_views.end();) {
        if (it->isNull()) {
            it = m_views.erase(it);
            continue;
        }
        const qint64 pid = (*it)->property("renderProcessPid").toLongLong();
        if (pid > 0)
            pids.insert(pid);
        ++it;
    }
    // Nothing to read until the next view comes.
    if (m_views.isEmpty())
        m_refresh->stop();
    QMutexLocker lock(&m_mutex);
    m_pids = pids;
}
