/*
 * Finds threads of this process and its descendant processes whose CPU set is exactly the pinned
 * one, and gives them back the CPUs the constructor read. A mutex-guarded set of thread ids,
 * filled by rememberPlacedThread from any thread, keeps threads placed on purpose out of every
 * pass, and each pass trims it to this process's live threads. start runs one pass at once and
 * then one each second on a timer. Both start and sweep do nothing when the constructor could not
 * read the CPU set or found no CPU outside the pinned ones.
 */
#include "affinitykeeper.h"

#include "playerutils.h"
#include "procstat.h"

#include <glog/logging.h>

#include <QFile>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QTimer>

#include <unistd.h>

namespace {

constexpr int kSweepIntervalMs = 1000;

QMutex& placedLock()
{
    static QMutex lock;
    return lock;
}

// Ids of threads placed on purpose; read or changed only with placedLock held, since placement
// calls may come from any thread.
QSet<pid_t>& placed()
{
    static QSet<pid_t> tids;
    return tids;
}

// An empty array when the file cannot be opened, so a process that ended during the walk reads as
// one without children.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Processes below `root`, from the kernel's lists of children where it keeps them, else
// from the parent of every process.
QList<pid_t> descendantsOf(pid_t root)
{
    QList<pid_t> found;
    // The children lists are checked on the root's main thread alone; where it lacks one, the
    // slower scan of every process below is used.
    if (QFile::exists(QStringLiteral("/proc/%1/task/%1/children").arg(root))) {
        QList<pid_t> frontier{root};
        while (!frontier.isEmpty()) {
            const pid_t pid = frontier.takeFirst();
            // The kernel keeps a children list per thread, holding the processes that thread
            // started, so every thread of each process is read.
            for (pid_t tid : numericEntries(QStringLiteral("/proc/%1/task").arg(pid))) {
                const QList<QByteArray> children =
                    readAll(QStringLiteral("/proc/%1/task/%2/children").arg(pid).arg(tid)).split(' ');
                for (const QByteArray& child : children) {
                    const pid_t id = child.trimmed().toInt();
                    if (id > 0 && !found.contains(id)) {
                        found.append(id);
                        frontier.append(id);
                    }
                }
            }
        }
        return found;
    }
    // Fallback: map every readable process to its parent, then walk breadth-first from root,
    // scanning the whole map once per process reached.
    QHash<pid_t, pid_t> parents;
    for (pid_t pid : numericEntries(QStringLiteral("/proc"))) {
        ProcStat stat;
        if (readProcStat(pid, stat))
            parents.insert(pid, stat.parent);
    }
    QList<pid_t> frontier{root};
    while (!frontier.isEmpty()) {
        const pid_t parent = frontier.takeFirst();
        for (auto it = parents.cbegin(); it != parents.cend(); ++it) {
            if (it.value() == parent && !found.contains(it.key())) {
                found.append(it.key());
                frontier.append(it.key());
            }
        }
    }
    return found;
}

bool isRealtime(pid_t tid)
{
    // SCHED_RESET_ON_FORK is masked off, so a FIFO or RR thread that resets on fork still counts
    // as real-time and is skipped.
    const int policy = sched_getscheduler(tid) & ~SCHED_RESET_ON_FORK;
    return policy == SCHED_FIFO || policy == SCHED_RR;
}

} // namespace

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
    // Zeroed first so that m_wide is defined even when the read fails; m_enabled then stays false.
    CPU_ZERO(&m_wide);
    if (sched_getaffinity(0, sizeof(m_wide), &m_wide) != 0) {
        LOG(WARNING) << "Cannot read the CPUs the viewer may use; threads keep the CPUs they inherit";
        return;
    }
    // Started on the pinned CPUs alone (or with nothing but them): nothing to give back.
    cpu_set_t outside;
    // XOR then AND leaves the starting CPUs minus the pinned ones: started on CPUs 0-3 with CPU 3
    // pinned gives CPUs 0-2, count 3, enabled; started on CPU 3 alone gives none.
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
    QList<pid_t> processes = descendantsOf(self);
    processes.prepend(self);
    QSet<pid_t> ownThreads;
    int widened = 0;
    for (pid_t pid : processes) {
        const QList<pid_t> tids = numericEntries(QStringLiteral("/proc/%1/task").arg(pid));
        for (pid_t tid : tids) {
            // Only this process's thread ids are kept, since the placed set holds threads of this
            // process alone.
            if (pid == self)
                ownThreads.insert(tid);
            if (isPlacedThread(tid) || isRealtime(tid))
                continue;
            cpu_set_t current;
            // Only a set equal to the pinned one is widened; a thread given any other placement
            // keeps it.
            if (sched_getaffinity(tid, sizeof(current), &current) != 0 || !CPU_EQUAL(&current, &m_pinned))
                continue;
            // Threads end and other users' helpers refuse: either way there is nothing to do.
            if (sched_setaffinity(tid, sizeof(m_wide), &m_wide) != 0)
                continue;
            ++widened;
            VLOG(1) << "Gave thread " << tid << " of process " << pid << " ("
                    << readAll(QStringLiteral("/proc/%1/task/%2/comm").arg(pid).arg(tid)).trimmed().constData()
                    << ") the viewer's CPUs back";
        }
    }
    // Pruned after the pass, so an id the kernel reuses for a new thread is not taken for a placed
    // one.
    forgetPlacedThreadsExcept(ownThreads);
    return widened;
}
