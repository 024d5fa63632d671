#include "web/webenginewatchdog.h"

#include "base/viewermetrics.h"
#include "web/liverenderprocesses.h"
#include "base/logging.h"
#include "base/procstat.h"

#include <QByteArray>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int kTickMsecs = 10000;
constexpr std::chrono::nanoseconds kSilenceLimit(30000000000);
constexpr int kMaxWebEngines = 3;
constexpr std::chrono::milliseconds kSignalGrace(500);
// The web engine forks its render processes from a zygote: they are the viewer's
// grandchildren, at most this many generations below it.
constexpr int kMaxGenerations = 3;
constexpr std::chrono::milliseconds kKillWait(2000);

// Whether a process the watchdog signalled has ended: reaped here when it is our child,
// else gone, or a zombie left for its own parent (the zygote) to reap.
bool hasEnded(int pid)
{
    int status = 0;
    const pid_t waited = waitpid(pid, &status, WNOHANG);
    if (waited != -1)
        return waited == pid;
    ProcStat stat;
    return !readProcStat(pid, stat) || stat.state == 'Z' || stat.state == 'X';
}

} // namespace

// The render processes of the viewer's pages. The web engine's other processes (its
// zygotes, the GPU and the network process) are neither counted nor ever killed: without
// them no page would load again until the viewer restarts.
QList<ProcessInfo> gatherChildrenInfo(int parentPid)
{
    // Listed in the string order of their ids, as /proc lists them.
    QList<pid_t> pids = descendantProcesses(parentPid, kMaxGenerations);
    std::sort(pids.begin(), pids.end(),
              [](pid_t a, pid_t b) { return QByteArray::number(a) < QByteArray::number(b); });
    QList<ProcessInfo> children;
    for (const pid_t pid : pids) {
        // Processes come and go while we look: whatever cannot be read any more is skipped.
        QString cmdline;
        if (!readCommandLine(pid, cmdline))
            continue;
        if (!cmdline.contains(QLatin1String("QtWebEngineProcess")) || !cmdline.contains(QLatin1String("--type=renderer")))
            continue;
        ProcStat stat;
        qint64 memory = 0;
        if (!readProcStat(pid, stat) || !readProgramSize(pid, memory))
            continue;
        if (stat.state != 'Z')
            children.append({pid, memory, cmdline});
    }
    return children;
}

ProcessInfo renderProcessToEnd(const QList<ProcessInfo>& renderers, const QSet<qint64>& livePids, bool guiSilent)
{
    QList<ProcessInfo> candidates;
    for (const ProcessInfo& renderer : renderers) {
        if (guiSilent || !livePids.contains(renderer.pid))
            candidates.append(renderer);
    }
    if (candidates.isEmpty() || (!guiSilent && candidates.size() <= kMaxWebEngines))
        return {};
    const ProcessInfo* least = &candidates.first();
    for (const ProcessInfo& candidate : candidates) {
        if (candidate.memory < least->memory)
            least = &candidate;
    }
    return *least;
}

WebEngineWatchdog::WebEngineWatchdog(QObject* parent)
    : QObject(parent)
    , m_lastNotify(std::chrono::steady_clock::now())
    , m_timer(new QTimer(this))
{
    // A child of the watchdog, so it moves along to the watchdog's thread.
    m_timer->setInterval(kTickMsecs);
    connect(m_timer, &QTimer::timeout, this, &WebEngineWatchdog::tick);
}

void WebEngineWatchdog::start()
{
    m_timer->start();
}

void WebEngineWatchdog::notify()
{
    VLOG(1) << "WebEngineWatchdog notified";
    m_lastNotify = now();
}

std::chrono::steady_clock::time_point WebEngineWatchdog::now() const
{
    return std::chrono::steady_clock::now();
}

QSet<qint64> WebEngineWatchdog::livePids() const
{
    return LiveRenderProcesses::instance().pids();
}

void WebEngineWatchdog::tick()
{
    // The last notification is left as it is, so a GUI thread that stays silent costs
    // another child every tick.
    if (now() - m_lastNotify > kSilenceLimit)
        watchdogTimeout();
    checkAndKillExcessQtWebengines();
}

void WebEngineWatchdog::watchdogTimeout()
{
    killLeastMemoryUsing();
}

// Pages on screen or being prepared are left alone: a 2x2 build of web pages has four of
// them. The live views are read after /proc, so a page that has just started a render
// process is more likely to have reported it.
void WebEngineWatchdog::checkAndKillExcessQtWebengines()
{
    const QList<ProcessInfo> renderers = gatherChildrenInfo(getpid());
    end(renderProcessToEnd(renderers, livePids(), false));
}

void WebEngineWatchdog::killLeastMemoryUsing()
{
    end(renderProcessToEnd(gatherChildrenInfo(getpid()), {}, true));
}

void WebEngineWatchdog::end(const ProcessInfo& process)
{
    if (process.pid <= 0)
        return;
    LOG(WARNING) << "Killing the child process with PID:" << process.pid << " using the least memory. CMD: "
                 << process.cmdline;
    forceKill(process.pid);
}

void WebEngineWatchdog::forceKill(int pid)
{
    ++m_kills;
    viewermetrics::webRendererKills().add();
    if (kill(pid, SIGTERM) == 0) {
        LOG(WARNING) << "Sent SIGTERM to process with PID:" << pid;
        std::this_thread::sleep_for(kSignalGrace);
    }
    LOG(WARNING) << "Total kills: " << m_kills;

    if (hasEnded(pid)) {
        LOG(WARNING) << "Process with PID:" << pid << "terminated successfully with SIGTERM";
        return;
    }

    if (kill(pid, SIGABRT) == 0) {
        LOG(WARNING) << "Sent SIGABRT to process with PID:" << pid;
        std::this_thread::sleep_for(kSignalGrace);
    }
    if (hasEnded(pid)) {
        LOG(WARNING) << "Process with PID:" << pid << "terminated successfully with SIGABRT";
        return;
    }

    if (kill(pid, SIGKILL) == 0) {
        LOG(WARNING) << "Sent SIGKILL to process with PID:" << pid;
        int status = 0;
        pid_t waited;
        while ((waited = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
        }
        // Not our child: its own parent reaps it; wait a little for it to go.
        if (waited < 0) {
            const auto end = std::chrono::steady_clock::now() + kKillWait;
            while (!hasEnded(pid) && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
}
