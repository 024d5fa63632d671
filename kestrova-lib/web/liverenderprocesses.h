// The render processes of the web views that exist: pages on screen, pages being prepared
// off screen and pages being cleaned up. Views are followed on the GUI thread; the web
// engine watchdog reads the process ids from its own thread.
#pragma once

#include <QList>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QSet>

#include <memory>

class QTimer;

class LiveRenderProcesses {
public:
    // The one the viewer's web views are followed in.
    static LiveRenderProcesses& instance();

    LiveRenderProcesses();
    ~LiveRenderProcesses();

    // Follows a web view (an object with the property renderProcessPid) until it is
    // destroyed. GUI thread.
    void track(QObject* view);
    // The render process ids of the followed views, as read within the last second; any
    // thread.
    QSet<qint64> pids() const;

private:
    void refresh();

    // The view does not signal a render process it starts, only reports it when asked:
    // the views are read once a second.
    std::unique_ptr<QTimer> m_refresh; // GUI thread only, like the views
    QList<QPointer<QObject>> m_views;
    mutable QMutex m_mutex;
    QSet<qint64> m_pids; // guarded by m_mutex
};
