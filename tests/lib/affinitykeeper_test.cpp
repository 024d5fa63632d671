// Threads and processes started from a thread pinned to the GUI's CPU get the viewer's CPUs
// back; what was placed on purpose, real-time threads and other placements stay. Checked
// with real threads and processes and what the kernel reports of them.
#include "affinitykeeper.h"
#include "cpus.h"
#include "playerutils.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <future>
#include <thread>

using testsupport::Cpus;
using testsupport::cpusOf;

namespace {

// Of a thread or process id.
Cpus affinityOf(pid_t id)
{
    cpu_set_t set;
    EXPECT_EQ(sched_getaffinity(id, sizeof(set), &set), 0) << id;
    return cpusOf(set);
}

void pinCallingThread(const Cpus& cpus)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu : cpus)
        CPU_SET(cpu, &set);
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

bool realtimeAllowed()
{
    Worker probe;
    sched_param param{};
    param.sched_priority = 1;
    if (sched_setscheduler(probe.tid(), SCHED_FIFO, &param) != 0)
        return false;
    param.sched_priority = 0;
    sched_setscheduler(probe.tid(), SCHED_OTHER, &param);
    return true;
}

const Cpus kGuiCpus{1};

} // namespace

TEST(AffinityKeeper, GivesTheViewersCpusBackToWhatThePinnedThreadStarted)
{
    const Cpus wide = affinityOf(0);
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
        ASSERT_EQ(affinityOf(inherited->tid()), kGuiCpus);
        ASSERT_EQ(affinityOf(family->grandchild), kGuiCpus);

        EXPECT_EQ(keeper.sweep(), 3);
        EXPECT_EQ(affinityOf(inherited->tid()), wide);
        EXPECT_EQ(affinityOf(family->child), wide);
        EXPECT_EQ(affinityOf(family->grandchild), wide);
        EXPECT_EQ(affinityOf(pinned.tid()), kGuiCpus);
        EXPECT_EQ(affinityOf(elsewhere->tid()), Cpus{0});
        if (realtimeThread) {
            EXPECT_EQ(affinityOf(realtimeThread->tid()), kGuiCpus);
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
    const Cpus wide = affinityOf(0);
    if (wide.size() < 2 || wide[1] != 1)
        GTEST_SKIP() << "needs CPU 1 and another";
    Worker confined([] {
        pinCallingThread(kGuiCpus);
        AffinityKeeper keeper(kGuiCpuMask);
        Worker inherited;
        EXPECT_EQ(keeper.sweep(), 0);
        EXPECT_EQ(affinityOf(inherited.tid()), kGuiCpus);
    });
}
