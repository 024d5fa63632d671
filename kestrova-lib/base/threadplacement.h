// CPU placement and real-time priority of the viewer's busy threads, and the keeper that
// gives CPUs back to the threads that only inherited a placement.
#pragma once

#include <QObject>
#include <QSet>
#include <QString>

#include <sched.h>
#include <sys/types.h>

class QTimer;

// The CPU of the GUI and scene-graph render threads (CPU 1).
constexpr int kGuiCpuMask = 2;

// Placements are written for a machine with four CPUs: bit i of a mask is CPU i, for CPUs 0
// to 3; higher bits are ignored. `allowed` is what the process may use. CPU i is the i-th
// allowed CPU; where there are fewer, the CPUs past the last one go to the last allowed CPU
// that is not the GUI's (with two CPUs, CPUs 2 and 3 become CPU 0), and with one CPU
// everything shares it. An empty result only for a mask with no bit in 0 to 3.
cpu_set_t cpuSetOf(int cpuMask, const cpu_set_t& allowed);
// The same on the CPUs the process started with (read before main runs, so before any
// thread was placed).
cpu_set_t cpuSetOf(int cpuMask);
const cpu_set_t& startingCpus();

// Names the POSIX thread and pins it to the CPUs of the mask.
void setThreadCpuAffinity(unsigned long thread, int cpuMask, const QString& name);
// SCHED_FIFO with the given priority; the name only appears in log lines.
void setThreadRealtimePriority(unsigned long thread, int priority, const QString& name);
// The scene-graph render thread: CPU 1, priority 49, named "Render".
void setRenderThreadRealTimePriorityAndCpuAffinity(unsigned long thread);

// Threads the calling thread starts while this lives run at normal priority on the CPUs
// the process started with, however the calling thread itself is placed: for threads a
// library creates with the creator's scheduling (a pinned real-time GUI thread would hand
// them SCHED_FIFO and its single CPU). The calling thread gets its placement back at the
// end; `what` names the threads in log lines.
class NormalPlacementScope {
public:
    explicit NormalPlacementScope(const QString& what);
    ~NormalPlacementScope();
    NormalPlacementScope(const NormalPlacementScope&) = delete;
    NormalPlacementScope& operator=(const NormalPlacementScope&) = delete;

private:
    QString m_what;
    int m_policy = -1;
    sched_param m_param{};
    cpu_set_t m_cpus;
    bool m_restorePolicy = false;
    bool m_restoreCpus = false;
};

// Threads the viewer placed itself (setThreadCpuAffinity on the calling thread): never
// widened. Ids of threads that have ended are forgotten by `forgetPlacedThreadsExcept`.
bool isPlacedThread(pid_t tid);
void rememberPlacedThread(pid_t tid);
void forgetPlacedThreadsExcept(const QSet<pid_t>& alive);

// Real-time priority is not inherited (the pinned threads reset it on fork), but the CPU
// placement is: every thread of this process and its descendants that runs at normal
// priority, sits on exactly the pinned CPUs and was not placed there on purpose gets the
// CPUs the viewer started with, so it never competes with the real-time threads.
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
