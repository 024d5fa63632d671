#include "base/threadplacement.h"

#include "base/logging.h"
#include "base/procstat.h"

#include <QMutex>
#include <QMutexLocker>
#include <QTimer>

#include <pthread.h>
#include <sys/sysinfo.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// Masks name CPUs 0 to 3; higher bits are ignored.
constexpr int kMaskedCpus = 4;
constexpr int kSweepIntervalMs = 1000;

QMutex& placedLock()
{
    static QMutex lock;
    return lock;
}

QSet<pid_t>& placed()
{
    static QSet<pid_t> tids;
    return tids;
}

// Read while the program loads, on the main thread, before anything was placed.
cpu_set_t readStartingCpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0 || CPU_COUNT(&set) == 0) {
        CPU_ZERO(&set);
        for (int cpu = 0; cpu < get_nprocs() && cpu < CPU_SETSIZE; ++cpu)
            CPU_SET(cpu, &set);
    }
    return set;
}

const cpu_set_t g_startingCpus = readStartingCpus();

bool isRealtime(pid_t tid)
{
    const int policy = sched_getscheduler(tid) & ~SCHED_RESET_ON_FORK;
    return policy == SCHED_FIFO || policy == SCHED_RR;
}

} // namespace

cpu_set_t cpuSetOf(int cpuMask, const cpu_set_t& allowed)
{
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE && int(cpus.size()) < kMaskedCpus; ++cpu)
        if (CPU_ISSET(cpu, &allowed))
            cpus.push_back(cpu);
    cpu_set_t set;
    CPU_ZERO(&set);
    if (cpus.empty())
        return set;
    // Where CPUs past the last one go: the last that is not the GUI's (the second).
    const int last = int(cpus.size()) - 1;
    const int spare = last == 1 ? 0 : last;
    for (int cpu = 0; cpu < kMaskedCpus; ++cpu) {
        if (cpuMask & (1 << cpu))
            CPU_SET(cpus[size_t(cpu < int(cpus.size()) ? cpu : spare)], &set);
    }
    return set;
}

const cpu_set_t& startingCpus()
{
    return g_startingCpus;
}

cpu_set_t cpuSetOf(int cpuMask)
{
    return cpuSetOf(cpuMask, startingCpus());
}

void setThreadCpuAffinity(unsigned long thread, int cpuMask, const QString& name)
{
    // A name over 15 bytes is refused and the thread keeps its old one; not worth a log line.
    pthread_setname_np(thread, name.toLocal8Bit().constData());

    const cpu_set_t set = cpuSetOf(cpuMask);
    const int err = pthread_setaffinity_np(thread, sizeof(set), &set);
    if (err == EINVAL) {
        // The mask names no CPU this machine has. Nothing on the device can change that, so
        // it is told once a run, not for every thread placed there.
        static std::atomic_flag told = ATOMIC_FLAG_INIT;
        if (!told.test_and_set())
            LOG(INFO) << "CPU placement of " << name << " on CPU mask " << cpuMask << " is not possible on this machine ("
                      << get_nprocs() << " CPUs): threads placed there stay where the system puts them";
        else
            VLOG(1) << "CPU placement of " << name << " on CPU mask " << cpuMask << " is not possible on this machine";
        return;
    }
    if (err != 0) {
        LOG(WARNING) << "Failed to set CPU affinity for " << name << " (" << strerror(err) << ")";
        return;
    }
    // Placed on purpose: the affinity keeper leaves it where it is.
    if (pthread_equal(thread, pthread_self()))
        rememberPlacedThread(gettid());
    VLOG(1) << "Set CPU affinity for " << name << " to " << cpuMask;
}

void setThreadRealtimePriority(unsigned long thread, int priority, const QString& name)
{
    sched_param param{};
    param.sched_priority = priority;
    int err = 0;
    if (pthread_equal(thread, pthread_self())) {
        // Threads and processes this thread starts later (GStreamer's helpers, the web
        // engine's children) must not inherit real-time priority: one of them busy on the
        // same CPU would starve this thread.
        err = sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) == 0 ? 0 : errno;
    } else {
        err = pthread_setschedparam(thread, SCHED_FIFO, &param);
    }
    if (err != 0) {
        LOG(WARNING) << "Failed to set realtime priority for " << name << " (" << strerror(err) << ")";
        return;
    }
    VLOG(1) << "Set realtime priority " << priority << " for " << name;
}

void setRenderThreadRealTimePriorityAndCpuAffinity(unsigned long thread)
{
    setThreadCpuAffinity(thread, kGuiCpuMask, QStringLiteral("Render"));
    setThreadRealtimePriority(thread, 49, QStringLiteral("Render"));
}

NormalPlacementScope::NormalPlacementScope(const QString& what)
    : m_what(what)
{
    CPU_ZERO(&m_cpus);
    m_policy = sched_getscheduler(0);
    if (m_policy >= 0 && sched_getparam(0, &m_param) == 0 && (m_policy & ~SCHED_RESET_ON_FORK) != SCHED_OTHER) {
        const sched_param normal{};
        if (sched_setscheduler(0, SCHED_OTHER, &normal) == 0)
            m_restorePolicy = true;
        else
            LOG(WARNING) << "Cannot start " << what << " at normal priority (" << strerror(errno)
                         << "): it inherits real-time priority";
    }
    const cpu_set_t& wide = startingCpus();
    if (sched_getaffinity(0, sizeof(m_cpus), &m_cpus) == 0 && !CPU_EQUAL(&m_cpus, &wide)) {
        if (sched_setaffinity(0, sizeof(wide), &wide) == 0)
            m_restoreCpus = true;
        else
            LOG(WARNING) << "Cannot start " << what << " on the viewer's CPUs (" << strerror(errno)
                         << "): it inherits the CPUs of the thread starting it";
    }
}

NormalPlacementScope::~NormalPlacementScope()
{
    // The policy keeps its reset-on-fork flag as it was read.
    if (m_restorePolicy && sched_setscheduler(0, m_policy, &m_param) != 0)
        LOG(WARNING) << "The thread that started " << m_what << " lost its real-time priority (" << strerror(errno) << ")";
    if (m_restoreCpus && sched_setaffinity(0, sizeof(m_cpus), &m_cpus) != 0)
        LOG(WARNING) << "The thread that started " << m_what << " lost its CPU placement (" << strerror(errno) << ")";
}

bool isPlacedThread(pid_t tid)
{
    QMutexLocker locker(&placedLock());
    return placed().contains(tid);
}

void rememberPlacedThread(pid_t tid)
{
    QMutexLocker locker(&placedLock());
    placed().insert(tid);
}

void forgetPlacedThreadsExcept(const QSet<pid_t>& alive)
{
    QMutexLocker locker(&placedLock());
    for (auto it = placed().begin(); it != placed().end();) {
        if (alive.contains(*it))
            ++it;
        else
            it = placed().erase(it);
    }
}

AffinityKeeper::AffinityKeeper(int pinnedCpuMask, QObject* parent)
    : QObject(parent)
    , m_pinned(cpuSetOf(pinnedCpuMask))
{
    CPU_ZERO(&m_wide);
    if (sched_getaffinity(0, sizeof(m_wide), &m_wide) != 0) {
        LOG(WARNING) << "Cannot read the CPUs the viewer may use; threads keep the CPUs they inherit";
        return;
    }
    // Started on the pinned CPUs alone (or with nothing but them): nothing to give back.
    cpu_set_t outside;
    CPU_XOR(&outside, &m_wide, &m_pinned);
    CPU_AND(&outside, &outside, &m_wide);
    m_enabled = CPU_COUNT(&outside) > 0;
}

void AffinityKeeper::start()
{
    if (!m_enabled)
        return;
    sweep();
    m_timer = new QTimer(this);
    m_timer->setInterval(kSweepIntervalMs);
    connect(m_timer, &QTimer::timeout, this, &AffinityKeeper::sweep);
    m_timer->start();
}

int AffinityKeeper::sweep()
{
    if (!m_enabled)
        return 0;
    const pid_t self = getpid();
    QList<pid_t> processes = descendantProcesses(self);
    processes.prepend(self);
    QSet<pid_t> ownThreads;
    int widened = 0;
    for (pid_t pid : processes) {
        const QList<pid_t> tids = threadsOf(pid);
        for (pid_t tid : tids) {
            if (pid == self)
                ownThreads.insert(tid);
            if (isPlacedThread(tid) || isRealtime(tid))
                continue;
            cpu_set_t current;
            if (sched_getaffinity(tid, sizeof(current), &current) != 0 || !CPU_EQUAL(&current, &m_pinned))
                continue;
            // Threads end and other users' helpers refuse: either way there is nothing to do.
            if (sched_setaffinity(tid, sizeof(m_wide), &m_wide) != 0)
                continue;
            ++widened;
            VLOG(1) << "Gave thread " << tid << " of process " << pid << " ("
                    << threadName(pid, tid).constData()
                    << ") the viewer's CPUs back";
        }
    }
    forgetPlacedThreadsExcept(ownThreads);
    return widened;
}
