// Gives CPUs back to the threads and processes that inherited the GUI thread's CPU.
#pragma once

#include <QObject>
#include <QSet>

#include <sched.h>
#include <sys/types.h>

class QTimer;

// The GUI and render threads are pinned to one CPU at real-time priority. Every thread
// and process started from them afterwards (the web engine's own threads, its zygotes
// and through them every page renderer, Qt's picture loader, D-Bus and the rest) inherits
// that single CPU, and there the two real-time threads leave it little time: a page
// renderer that exits slowly held the GUI thread for seconds while the web engine waited
// for it. Real-time priority is not inherited (the pinned threads reset it on fork); this
// does the same for the CPU placement, after the fact: every pass, each thread of this
// process and of its descendant processes that runs at normal priority, is confined to
// exactly the pinned CPUs and was not placed there on purpose gets the CPUs the viewer
// started with.
class AffinityKeeper : public QObject {
    Q_OBJECT
public:
    // Takes the calling thread's CPUs as the ones to give back: construct it before the
    // GUI thread is pinned. `pinnedCpuMask`: bit i = CPU i, as in the placement calls.
    explicit AffinityKeeper(int pinnedCpuMask, QObject* parent = nullptr);

    // A pass now and one every second after, on the keeper's thread.
    void start();
    // One pass; the number of threads that got their CPUs back.
    int sweep();

private:
    cpu_set_t m_pinned;
    cpu_set_t m_wide;
    bool m_enabled = false;
    QTimer* m_timer = nullptr;
};

// Threads the viewer placed itself (setThreadCpuAffinity on the calling thread): never
// widened. Ids of threads that have ended are forgotten by `forgetPlacedThreadsExcept`.
bool isPlacedThread(pid_t tid);
void rememberPlacedThread(pid_t tid);
void forgetPlacedThreadsExcept(const QSet<pid_t>& alive);
