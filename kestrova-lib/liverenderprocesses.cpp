/*
 * Keeps a table from each followed web view to its render process id, filled from the view's
 * notify signal and emptied when the view is destroyed. After every change, the positive ids are
 * copied into a mutex-guarded set, which pids() hands to any thread. The table itself has no lock,
 * so track and the slots must run on the views' thread.
 */
#include "liverenderprocesses.h"

#include "logging.h"

#include <QMetaMethod>
#include <QMetaProperty>
#include <QMutexLocker>

LiveRenderProcesses& LiveRenderProcesses::instance()
{
    static LiveRenderProcesses processes;
    return processes;
}

LiveRenderProcesses::LiveRenderProcesses(QObject* parent)
    : QObject(parent)
{
}

void LiveRenderProcesses::track(QObject* view)
{
    // A view already followed is skipped, so its signals are never connected twice.
    if (!view || m_views.contains(view))
        return;
    const QMetaObject* meta = view->metaObject();
    const QMetaProperty property = meta->property(meta->indexOfProperty("renderProcessPid"));
    if (!property.isValid() || !property.hasNotifySignal()) {
        LOG(WARNING) << "The web view " << view->objectName().toStdString()
                     << " does not tell its render process; the web engine watchdog may end it";
        return;
    }
    const QMetaMethod changed = metaObject()->method(metaObject()->indexOfSlot("renderProcessChanged(qint64)"));
    // Called where the views live whatever thread first asked for the instance, so the
    // view table stays on the GUI thread.
    connect(view, property.notifySignal(), this, changed, Qt::DirectConnection);
    // The view is half gone when this comes: it only serves as the key.
    connect(view, &QObject::destroyed, this, [this](QObject* gone) { forget(gone); }, Qt::DirectConnection);
    // Reads the current id, so a view whose process already runs is counted without waiting for a
    // change.
    setPid(view, property.read(view).toLongLong());
}

QSet<qint64> LiveRenderProcesses::pids() const
{
    QMutexLocker lock(&m_mutex);
    return m_pids;
}

void LiveRenderProcesses::renderProcessChanged(qint64 pid)
{
    // sender() is null on a direct call, and such a call changes nothing.
    if (QObject* view = sender())
        setPid(view, pid);
}

void LiveRenderProcesses::setPid(QObject* view, qint64 pid)
{
    m_views.insert(view, pid);
    publish();
}

void LiveRenderProcesses::forget(QObject* view)
{
    // publish runs only when a view was actually removed.
    if (m_views.remove(view) > 0)
        publish();
}

void LiveRenderProcesses::publish()
{
    // The set is built before the lock, so readers wait only for the assignment. Ids of 0 or below
    // are left out: views holding 4120, 0 and 4120 publish {4120}.
    QSet<qint64> pids;
    for (const qint64 pid : qAsConst(m_views)) {
        if (pid > 0)
            pids.insert(pid);
    }
    QMutexLocker lock(&m_mutex);
    m_pids = pids;
}
