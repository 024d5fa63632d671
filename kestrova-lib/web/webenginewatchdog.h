// Keeps the web engine's render processes in check from a thread of its own: every 10 s
// it ends the least memory-hungry one of those that no live web view shows when there are
// more than three of them, and the least memory-hungry one of all when the GUI thread has
// been silent for over 30 s. Pages on screen or being prepared are never ended while the
// GUI thread answers, however many there are.
#pragma once

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <chrono>

class QTimer;

struct ProcessInfo {
    int pid = 0;
    qint64 memory = 0; // first field of /proc/<pid>/statm: total program size in pages
    QString cmdline;   // NUL bytes replaced by spaces
};

// The web engine's render processes (a QtWebEngineProcess command line with
// --type=renderer) at most three generations below parentPid, as its zygotes fork them.
// Zombies and the engine's other processes (zygotes, GPU, network) are left out; listed
// in the string order of their ids, as /proc lists them.
QList<ProcessInfo> gatherChildrenInfo(int parentPid);

// The render process to end at a tick, or none (pid 0). With the GUI thread silent: the
// one using the least memory of all, since the GUI thread keeps the list of live pages.
// Otherwise: the one using the least memory among those whose pid is not live, once there
// are more than three of them. Ties go to the first in list order.
ProcessInfo renderProcessToEnd(const QList<ProcessInfo>& renderers, const QSet<qint64>& livePids, bool guiSilent);

class WebEngineWatchdog : public QObject {
    Q_OBJECT
public:
    explicit WebEngineWatchdog(QObject* parent = nullptr);

    void watchdogTimeout();
    void checkAndKillExcessQtWebengines();
    void killLeastMemoryUsing();
    void forceKill(int pid);

public slots:
    void start();
    void notify();

private slots:
    void tick();

protected:
    // The clock silence is measured with; tests replace it to skip ahead.
    virtual std::chrono::steady_clock::time_point now() const;
    // The render processes of live web views.
    virtual QSet<qint64> livePids() const;

private:
    void end(const ProcessInfo& process);

    std::chrono::steady_clock::time_point m_lastNotify;
    QTimer* m_timer;
    unsigned m_kills = 0;
};
