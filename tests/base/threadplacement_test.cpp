// CPU placement, names and real-time priority of threads, and the keeper that gives the
// viewer's CPUs back to what a pinned thread starts (what was placed on purpose, real-time
// threads and other placements stay). Checked with real threads and processes and what the
// kernel reports of them.
#include "base/threadplacement.h"

#include "cpus.h"
#include "logcapture.h"
#include "threadtuning.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

using testsupport::affinityOf;
using testsupport::Cpus;
using testsupport::cpusOf;
using testsupport::kNormal;
using testsupport::kRender;
using testsupport::LogCapture;
using testsupport::makeNormal;
using testsupport::nameOf;
using testsupport::ParkedThread;
using testsupport::realtimeAllowed;
using testsupport::Scheduling;
using testsupport::schedulingOf;
using testsupport::setAffinity;
using testsupport::setOf;
using testsupport::Verbosity;

namespace {

// The CPUs this process may use; the kernel drops the others from a requested set.
Cpus availableCpus()
{
    cpu_set_t set;
    EXPECT_EQ(sched_getaffinity(0, sizeof(set), &set), 0);
    return cpusOf(set);
}

// Of a thread or process id.
Cpus affinityOfId(pid_t id)
{
    cpu_set_t set;
    EXPECT_EQ(sched_getaffinity(id, sizeof(set), &set), 0) << id;
    return cpusOf(set);
}

void pinCallingThread(const Cpus& cpus)
{
    const cpu_set_t set = setOf(cpus);
    ASSERT_EQ(sched_setaffinity(0, sizeof(set), &set), 0);
}

// A thread that runs `setup` on itself, reports its id and idles until released.
class Worker {
public:
    explicit Worker(std::function<void()> setup = {})
        : m_thread([this, setup, released = m_release.get_future()] {
            if (setup)
                setup();
            m_id.set_value(gettid());
            released.wait();
        })
    {
        m_tid = m_id.get_future().get();
    }
    ~Worker()
    {
        m_release.set_value();
        m_thread.join();
    }
    pid_t tid() const { return m_tid; }

private:
    std::promise<void> m_release;
    std::promise<pid_t> m_id;
    pid_t m_tid = 0;
    std::thread m_thread;
};

// A child process that starts a grandchild; both wait to be killed.
struct Family {
    pid_t child = 0;
    pid_t grandchild = 0;

    Family()
    {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        child = fork();
        if (child == 0) {
            const pid_t grandchild = fork();
            if (grandchild == 0) {
                for (;;)
                    pause();
            }
            (void)!write(fds[1], &grandchild, sizeof(grandchild));
            for (;;)
                pause();
        }
        EXPECT_EQ(read(fds[0], &grandchild, sizeof(grandchild)), static_cast<ssize_t>(sizeof(grandchild)));
        close(fds[0]);
        close(fds[1]);
    }
    ~Family()
    {
        kill(grandchild, SIGKILL);
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
};

const Cpus kGuiCpus{1};

} // namespace

// Placements are written for four CPUs (GUI on CPU 1, streaming threads on 0, 2 and 3).
// On the CPUs a process has, CPU i is the i-th of them; the ones past the last go to the
// last CPU that is not the GUI's, and a single CPU takes everything.
TEST(ThreadCpuAffinity, MasksMapOntoTheCpusTheProcessStartedWith)
{
    struct Case {
        const char* name;
        Cpus allowed;
        int mask;
        Cpus expected;
    };
    const Cpus eight{0, 1, 2, 3, 4, 5, 6, 7};
    const Case cases[] = {
        {"1 CPU: the GUI's", {0}, 2, {0}},
        {"1 CPU: CPU 0", {0}, 1, {0}},
        {"1 CPU: CPUs 2 and 3", {0}, 12, {0}},
        {"2 CPUs: CPU 0", {0, 1}, 1, {0}},
        {"2 CPUs: the GUI's", {0, 1}, 2, {1}},
        {"2 CPUs: CPU 2 goes where the GUI is not", {0, 1}, 4, {0}},
        {"2 CPUs: CPU 3 goes where the GUI is not", {0, 1}, 8, {0}},
        {"2 CPUs: CPUs 1 and 2", {0, 1}, 6, {0, 1}},
        {"3 CPUs: CPU 2", {0, 1, 2}, 4, {2}},
        {"3 CPUs: CPU 3 shares CPU 2", {0, 1, 2}, 8, {2}},
        {"3 CPUs: the GUI's", {0, 1, 2}, 2, {1}},
        {"4 CPUs: CPU 2", {0, 1, 2, 3}, 4, {2}},
        {"4 CPUs: CPU 3", {0, 1, 2, 3}, 8, {3}},
        {"4 CPUs: bit 4 next to CPU 1 is ignored", {0, 1, 2, 3}, 0x12, {1}},
        {"8 CPUs: CPU 3", eight, 8, {3}},
        {"8 CPUs: every bit means CPUs 0 to 3", eight, -1, {0, 1, 2, 3}},
        {"8 CPUs: no bit in 0 to 3", eight, 0x30, {}},
        {"no bit at all", {0, 1}, 0, {}},
        {"started on CPUs 2 and 3: CPU 0", {2, 3}, 1, {2}},
        {"started on CPUs 2 and 3: the GUI's", {2, 3}, 2, {3}},
        {"started on CPUs 2 and 3: CPU 3", {2, 3}, 8, {2}},
        {"started on every other of 8: CPU 3", {1, 3, 5, 7}, 8, {7}},
        {"started on every other of 8: the GUI's", {1, 3, 5, 7}, 2, {3}},
        {"started on CPU 5 alone", {5}, 15, {5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cpusOf(cpuSetOf(c.mask, setOf(c.allowed))), c.expected);
    }
}

// Placing a thread applies that mapping on the CPUs the process started with, without a
// line at INFO or above: on a machine with fewer CPUs, nothing is wrong.
TEST(ThreadCpuAffinity, ThreadsGoToTheMappedCpusQuietly)
{
    EXPECT_EQ(cpusOf(startingCpus()), availableCpus()) << "read before anything was placed";
    ParkedThread thread;
    for (const int mask : {1, 2, 4, 8, 6, -1}) {
        SCOPED_TRACE(mask);
        setAffinity(thread.handle(), {0});
        LogCapture log;
        setThreadCpuAffinity(thread.handle(), mask, QStringLiteral("Worker"));
        EXPECT_EQ(affinityOf(thread.handle()), cpusOf(cpuSetOf(mask, startingCpus())));
        EXPECT_EQ(log.summary(), std::vector<std::string>{});
    }
}

// A mask that names none of CPUs 0 to 3 is refused: the thread stays where it was, and
// it is one INFO line a run, never a warning.
TEST(ThreadCpuAffinity, AMaskWithNoCpuHereIsToldOnceAsInfo)
{
    ParkedThread thread;
    LogCapture log;
    for (const int mask : {16, 0, 16}) {
        SCOPED_TRACE(mask);
        setAffinity(thread.handle(), {0});
        setThreadCpuAffinity(thread.handle(), mask, QStringLiteral("Worker"));
        EXPECT_EQ(affinityOf(thread.handle()), Cpus{0});
    }
    const auto lines = log.summary();
    // Another test of this run may have been told first.
    ASSERT_LE(lines.size(), 1u);
    if (!lines.empty()) {
        EXPECT_EQ(lines[0].rfind("I:CPU placement of Worker on CPU mask 16 is not possible on this machine (", 0), 0u)
            << lines[0];
    }
}

// The kernel keeps thread names to 15 bytes; a longer one is refused and not worth a log line.
TEST(ThreadCpuAffinity, NamesTheThreadWhenTheNameFits)
{
    struct Case {
        const char* name;
        QString threadName;
        std::string expected;
    };
    const Case cases[] = {
        {"15 bytes", QStringLiteral("Fifteen-bytes15"), "Fifteen-bytes15"},
        {"16 bytes", QStringLiteral("Sixteen-bytes-16"), "before"},
        {"empty", QString(), ""},
    };
    ParkedThread thread;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(pthread_setname_np(thread.handle(), "before"), 0);
        setAffinity(thread.handle(), {0});
        LogCapture log;
        setThreadCpuAffinity(thread.handle(), 2, c.threadName);
        EXPECT_EQ(nameOf(thread.handle()), c.expected);
        EXPECT_EQ(affinityOf(thread.handle()), Cpus{1});
        EXPECT_EQ(log.summary(), std::vector<std::string>{}) << "success is only told verbosely";
    }
}

TEST(ThreadRealtimePriority, OutOfRangePrioritiesAreRefused)
{
    ParkedThread thread;
    for (int priority : {0, 100, -1}) {
        SCOPED_TRACE(priority);
        LogCapture log;
        setThreadRealtimePriority(thread.handle(), priority, QStringLiteral("Worker"));
        EXPECT_EQ(schedulingOf(thread.handle()), kNormal);
        EXPECT_EQ(log.summary(), std::vector<std::string>{"W:Failed to set realtime priority for Worker (Invalid argument)"});
        makeNormal(thread.handle());
    }
}

TEST(ThreadRealtimePriority, SwitchesToFifoWithThePriority)
{
    if (!realtimeAllowed())
        GTEST_SKIP() << "SCHED_FIFO is not permitted here";
    ParkedThread thread;
    Verbosity verbose(1);
    for (int priority : {1, 49, 99}) {
        SCOPED_TRACE(priority);
        LogCapture log;
        setThreadRealtimePriority(thread.handle(), priority, QStringLiteral("Worker"));
        EXPECT_EQ(schedulingOf(thread.handle()), (Scheduling{SCHED_FIFO, priority}));
        EXPECT_EQ(log.summary(),
                  std::vector<std::string>{"I:Set realtime priority " + std::to_string(priority) + " for Worker"});
        makeNormal(thread.handle());
    }
}

TEST(ThreadRealtimePriority, RenderThreadGoesToCpu1AtPriority49)
{
    if (!realtimeAllowed())
        GTEST_SKIP() << "SCHED_FIFO is not permitted here";
    ParkedThread thread;
    setAffinity(thread.handle(), {0});
    Verbosity verbose(1);
    LogCapture log;
    setRenderThreadRealTimePriorityAndCpuAffinity(thread.handle());
    EXPECT_EQ(nameOf(thread.handle()), "Render");
    EXPECT_EQ(affinityOf(thread.handle()), Cpus{1});
    EXPECT_EQ(schedulingOf(thread.handle()), kRender);
    EXPECT_EQ(log.summary(),
              (std::vector<std::string>{"I:Set CPU affinity for Render to 2", "I:Set realtime priority 49 for Render"}));
    makeNormal(thread.handle());
}

// A thread tuned from inside itself keeps its priority, but what it starts afterwards does
// not inherit it: a busy helper thread would otherwise starve it on its CPU.
TEST(ThreadRealtimePriority, ThreadsStartedAfterTuningRunNormally)
{
    if (!realtimeAllowed())
        GTEST_SKIP() << "SCHED_FIFO is not permitted here";
    Scheduling tuned;
    Scheduling started;
    std::thread outer([&] {
        setThreadRealtimePriority(pthread_self(), 49, QStringLiteral("Tuned"));
        tuned = schedulingOf(pthread_self());
        // Asked of the kernel: the C library's cached view of a new thread is its parent's.
        std::thread inner([&] {
            sched_param param{};
            sched_getparam(0, &param);
            started = Scheduling{sched_getscheduler(0), param.sched_priority};
        });
        inner.join();
        makeNormal(pthread_self());
    });
    outer.join();
    EXPECT_EQ(tuned, kRender);
    EXPECT_EQ(started, kNormal);
}

TEST(AffinityKeeper, GivesTheViewersCpusBackToWhatThePinnedThreadStarted)
{
    const Cpus wide = affinityOfId(0);
    if (wide.size() < 2 || wide[0] != 0 || wide[1] != 1)
        GTEST_SKIP() << "needs CPUs 0 and 1";
    const bool realtime = realtimeAllowed();

    AffinityKeeper keeper(kGuiCpuMask);
    pid_t pinnedTid = 0;
    {
        // The GUI thread: pinned on purpose, then it starts things that inherit its CPU.
        std::unique_ptr<Worker> inherited, elsewhere, realtimeThread;
        std::unique_ptr<Family> family;
        Worker pinned([&] {
            setThreadCpuAffinity(pthread_self(), kGuiCpuMask, QStringLiteral("pinned"));
            inherited = std::make_unique<Worker>();
            family = std::make_unique<Family>();
            // Someone else's placement, and a real-time thread: both stay as they are.
            elsewhere = std::make_unique<Worker>([] { pinCallingThread({0}); });
            if (realtime) {
                realtimeThread = std::make_unique<Worker>([] {
                    sched_param param{};
                    param.sched_priority = 1;
                    sched_setscheduler(0, SCHED_FIFO, &param);
                });
            }
        });
        pinnedTid = pinned.tid();
        ASSERT_EQ(affinityOfId(inherited->tid()), kGuiCpus);
        ASSERT_EQ(affinityOfId(family->grandchild), kGuiCpus);

        EXPECT_EQ(keeper.sweep(), 3);
        EXPECT_EQ(affinityOfId(inherited->tid()), wide);
        EXPECT_EQ(affinityOfId(family->child), wide);
        EXPECT_EQ(affinityOfId(family->grandchild), wide);
        EXPECT_EQ(affinityOfId(pinned.tid()), kGuiCpus);
        EXPECT_EQ(affinityOfId(elsewhere->tid()), Cpus{0});
        if (realtimeThread) {
            EXPECT_EQ(affinityOfId(realtimeThread->tid()), kGuiCpus);
        }
        EXPECT_TRUE(isPlacedThread(pinnedTid));

        // Settled: a second pass finds nothing to do.
        EXPECT_EQ(keeper.sweep(), 0);
        if (realtimeThread) {
            sched_param param{};
            sched_setscheduler(realtimeThread->tid(), SCHED_OTHER, &param);
        }
        realtimeThread.reset();
        elsewhere.reset();
        family.reset();
        inherited.reset();
    }
    // The pinned thread has ended; its id may be handed to another thread.
    keeper.sweep();
    EXPECT_FALSE(isPlacedThread(pinnedTid));
}

// A viewer started on the GUI's CPU alone (taskset) has nothing else to give.
TEST(AffinityKeeper, StartedOnThePinnedCpuAloneLeavesEverythingThere)
{
    const Cpus wide = affinityOfId(0);
    if (wide.size() < 2 || wide[1] != 1)
        GTEST_SKIP() << "needs CPU 1 and another";
    Worker confined([] {
        pinCallingThread(kGuiCpus);
        AffinityKeeper keeper(kGuiCpuMask);
        Worker inherited;
        EXPECT_EQ(keeper.sweep(), 0);
        EXPECT_EQ(affinityOfId(inherited.tid()), kGuiCpus);
    });
}
