// The render processes of the web views that exist: pages on screen, pages being prepared
// off screen and pages being cleaned up. Views are followed on the GUI thread; the web
// engine watchdog reads the process ids from its own thread.
#pragma once

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QSet>

class LiveRenderProcesses : public QObject {
    Q_OBJECT
public:
    // The one the viewer's web views are followed in.
    static LiveRenderProcesses& instance();

    explicit LiveRenderProcesses(QObject* parent = nullptr);

    // Follows a web view (an object with the property renderProcessPid and its change
    // signal) until it is destroyed. GUI thread.
    void track(QObject* view);
    // The render process ids of the followed views; any thread.
    QSet<qint64> pids() const;

private slots:
    void renderProcessChanged(qint64 pid);

private:
    void setPid(QObject* view, qint64 pid);
    void forget(QObject* view);
    void publish();

    QHash<QObject*, qint64> m_views; // GUI thread only
    mutable QMutex m_mutex;
    QSet<qint64> m_pids; // guarded by m_mutex
};
