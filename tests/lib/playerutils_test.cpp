// CPU placement, names and real-time priority of threads, checked with what the kernel
// reports back for a real thread.
#include "playerutils.h"

#include "cpus.h"
#include "logcapture.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

using testsupport::Cpus;
using testsupport::cpusOf;
using testsupport::LogCapture;
using testsupport::Verbosity;

namespace {

// Something to tune: a thread that idles until the test is done with it.
class ParkedThread {
public:
    ParkedThread()
        : m_thread([released = m_release.get_future()] { released.wait(); })
    {
    }
    ~ParkedThread()
    {
        // Without this the thread would never stop waiting and join would block forever.
        m_release.set_value();
        m_thread.join();
    }
    // The native handle is the pthread_t that the pthread_* helpers in this file take, so tests
    // pass it to them directly.
    unsigned long handle() { return m_thread.native_handle(); }

private:
    // Declared before m_thread so that the promise is constructed first, because the thread's
    // lambda takes its future in the member initializer.
    std::promise<void> m_release;
    std::thread m_thread;
};

Cpus affinityOf(pthread_t thread)
{
    cpu_set_t set;
    // cpusOf turns the kernel's bit set into the CPU list that tests compare against.
    EXPECT_EQ(pthread_getaffinity_np(thread, sizeof(set), &set), 0);
    return cpusOf(set);
}

void setAffinity(pthread_t thread, const Cpus& cpus)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu : cpus)
        CPU_SET(cpu, &set);
    // A failing ASSERT here leaves only this helper, so the calling test goes on with the thread's
    // old affinity.
    ASSERT_EQ(pthread_setaffinity_np(thread, sizeof(set), &set), 0);
}

// The CPUs this process may use; the kernel drops the others from a requested set.
Cpus availableCpus()
{
    cpu_set_t set;
    EXPECT_EQ(sched_getaffinity(0, sizeof(set), &set), 0);
    return cpusOf(set);
}

// Keeps the requested order. For example, {1, 2} on a machine with CPUs 0 and 1 becomes {1}, which
// is what the kernel keeps for mask 6.
Cpus onlyAvailable(const Cpus& requested)
{
    const Cpus available = availableCpus();
    Cpus cpus;
    for (int cpu : requested)
        if (std::find(available.begin(), available.end(), cpu) != available.end())
            cpus.push_back(cpu);
    return cpus;
}

std::string nameOf(pthread_t thread)
{
    // Sixteen bytes is the kernel's 15-character name limit plus the terminating zero.
    char name[16] = {};
    EXPECT_EQ(pthread_getname_np(thread, name, sizeof(name)), 0);
    return name;
}

struct Scheduling {
    // A value of -1 is no policy or priority, so a Scheduling that was never filled in does not
    // compare equal to a real one.
    int policy = -1;
    int priority = -1;
    bool operator==(const Scheduling& other) const { return policy == other.policy && priority == other.priority; }
};

std::ostream& operator<<(std::ostream& out, const Scheduling& s)
{
    // Used by gtest to print values in failure messages. A policy other than the two named ones is
    // printed as its number.
    const std::string policy = s.policy == SCHED_FIFO    ? "SCHED_FIFO"
                               : s.policy == SCHED_OTHER ? "SCHED_OTHER"
                                                         : "policy " + std::to_string(s.policy);
    return out << policy << " " << s.priority;
}

const Scheduling kNormal{SCHED_OTHER, 0};
const Scheduling kRender{SCHED_FIFO, 49};

Scheduling schedulingOf(pthread_t thread)
{
    Scheduling s;
    sched_param param{};
    EXPECT_EQ(pthread_getschedparam(thread, &s.policy, &param), 0);
    // The reset-on-fork flag is cleared so that only the policy itself is compared.
    // ThreadsStartedAfterTuningRunNormally looks at what a child thread actually gets.
    s.policy &= ~SCHED_RESET_ON_FORK; // how children are started is checked separately
    s.priority = param.sched_priority;
    return s;
}

// Nothing is left running real-time after a test.
void makeNormal(pthread_t thread)
{
    // SCHED_OTHER takes only priority 0, which is why the parameters are left zeroed.
    const sched_param param{};
    EXPECT_EQ(pthread_setschedparam(thread, SCHED_OTHER, &param), 0);
}

// SCHED_FIFO needs root or CAP_SYS_NICE.
bool realtimeAllowed()
{
    ParkedThread probe;
    sched_param param{};
    param.sched_priority = 1;
    // The probe thread is joined when the function returns, so a FIFO setting that succeeds ends
    // with it.
    return pthread_setschedparam(probe.handle(), SCHED_FIFO, &param) == 0;
}

// Runs body on a thread GLib created, and waits for it.
void runInGThread(const std::function<void()>& body)
{
    // body outlives the new thread because g_thread_join comes before the function returns. The
    // const_cast is there only because a gpointer is non-const, and the lambda casts the pointer
    // back to const.
    GThread* thread = g_thread_new(
        "tuned",
        [](gpointer data) -> gpointer {
            (*static_cast<const std::function<void()>*>(data))();
            return nullptr;
        },
        const_cast<std::function<void()>*>(&body));
    g_thread_join(thread);
}

} // namespace

// Bit i of the mask is CPU i, for CPUs 0 to 3. This machine may have fewer: the kernel
// accepts a set as long as one of its CPUs is there and keeps only those (on a 2-CPU
// box mask 6 ends up as CPU 1 alone), and refuses a set with none.
TEST(ThreadCpuAffinity, MaskBitsBecomeTheThreadsCpus)
{
    const Cpus available = availableCpus();
    // The cases below need CPUs 0 and 1 to be present.
    ASSERT_GE(available.size(), 2u);
    ASSERT_EQ(available[0], 0);
    ASSERT_EQ(available[1], 1);

    struct Case {
        const char* name;
        int mask;
        Cpus requested; // empty: refused, the affinity stays as it was
        std::vector<std::string> log;
    };
    // Only bits 0 to 3 are read. For example, 0x12 sets bits 1 and 4 and gives CPU 1 alone. Mask
    // 16 sets bit 4 only, so the set is empty and the kernel refuses it with EINVAL.
    const Case cases[] = {
        {"CPU 0", 1, {0}, {"I:Set CPU affinity forWorkerto1"}},
        {"CPU 1", 2, {1}, {"I:Set CPU affinity forWorkerto2"}},
        {"CPUs 0 and 1", 3, {0, 1}, {"I:Set CPU affinity forWorkerto3"}},
        {"CPUs 1 and 2", 6, {1, 2}, {"I:Set CPU affinity forWorkerto6"}},
        {"bit 4 next to CPU 1 is ignored", 0x12, {1}, {"I:Set CPU affinity forWorkerto18"}},
        {"every bit means CPUs 0 to 3", -1, {0, 1, 2, 3}, {"I:Set CPU affinity forWorkerto-1"}},
        {"bit 4 alone is no CPU", 16, {}, {"W:Failed to set CPU affinity forWorker(Invalid argument)"}},
        {"empty mask", 0, {}, {"W:Failed to set CPU affinity forWorker(Invalid argument)"}},
    };
    ParkedThread thread;
    // Verbosity 1 makes successful settings log "I:" lines. Without it, only the warnings are
    // logged.
    Verbosity verbose(1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from CPU 0 alone, so a refused mask shows up as an affinity of {0}.
        setAffinity(thread.handle(), {0});
        LogCapture log;
        setThreadCpuAffinity(thread.handle(), c.mask, QStringLiteral("Worker"));
        // A refused mask leaves the thread on {0}. An accepted mask is narrowed to the CPUs this
        // process may use.
        EXPECT_EQ(affinityOf(thread.handle()), c.requested.empty() ? Cpus{0} : onlyAvailable(c.requested));
        EXPECT_EQ(log.summary(), c.log);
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
    // A 16-byte name is refused and the old name stays. An empty QString still gives an empty
    // name. In every case, mask 2 puts the thread on CPU 1.
    const Case cases[] = {
        {"15 bytes", QStringLiteral("Fifteen-bytes15"), "Fifteen-bytes15"},
        {"16 bytes", QStringLiteral("Sixteen-bytes-16"), "before"},
        {"empty", QString(), ""},
    };
    ParkedThread thread;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The name is reset before each case so that a refused name can be seen as "before".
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
    // SCHED_FIFO priorities run from 1 to 99, so 0, 100 and -1 are all refused. The refusal is
    // logged as a warning even without verbosity.
    for (int priority : {0, 100, -1}) {
        SCOPED_TRACE(priority);
        LogCapture log;
        setThreadRealtimePriority(thread.handle(), priority, QStringLiteral("Worker"));
        EXPECT_EQ(schedulingOf(thread.handle()), kNormal);
        EXPECT_EQ(log.summary(), std::vector<std::string>{"W:Failed to set realtime priority forWorker(Invalid argument)"});
        // Resets the thread in case the call changed it anyway, so the next priority starts from
        // normal scheduling.
        makeNormal(thread.handle());
    }
}

TEST(ThreadRealtimePriority, SwitchesToFifoWithThePriority)
{
    if (!realtimeAllowed())
        GTEST_SKIP() << "SCHED_FIFO is not permitted here";
    ParkedThread thread;
    Verbosity verbose(1);
    // Both ends of the FIFO range and one value in the middle.
    for (int priority : {1, 49, 99}) {
        SCOPED_TRACE(priority);
        LogCapture log;
        setThreadRealtimePriority(thread.handle(), priority, QStringLiteral("Worker"));
        EXPECT_EQ(schedulingOf(thread.handle()), (Scheduling{SCHED_FIFO, priority}));
        EXPECT_EQ(log.summary(),
                  std::vector<std::string>{"I:Set realtime priority" + std::to_string(priority) + "forWorker"});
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
    // Names the thread "Render", puts it on CPU 1 (mask 2) and gives it FIFO priority 49. The
    // affinity is logged before the priority.
    setRenderThreadRealTimePriorityAndCpuAffinity(thread.handle());
    EXPECT_EQ(nameOf(thread.handle()), "Render");
    EXPECT_EQ(affinityOf(thread.handle()), Cpus{1});
    EXPECT_EQ(schedulingOf(thread.handle()), kRender);
    EXPECT_EQ(log.summary(),
              (std::vector<std::string>{"I:Set CPU affinity forRenderto2", "I:Set realtime priority49forRender"}));
    makeNormal(thread.handle());
}

// Streaming threads are tuned from inside themselves, by the bus sync handler.
TEST(GthreadTuning, AGlibThreadTunesItself)
{
    if (!realtimeAllowed())
        GTEST_SKIP() << "SCHED_FIFO is not permitted here";
    struct Seen {
        std::string name;
        Cpus cpus;
        Scheduling scheduling;
    };
    // taskName is set but none of the expectations below depend on it.
    GstreamerThreadInfo info;
    info.taskName = QStringLiteral("queue0:src");
    info.priority = 30;
    info.cpuMask = 2;
    info.threadName = QStringLiteral("VideoQueue");

    struct Case {
        const char* name;
        std::function<void()> tune;
        Seen expected;
        std::vector<std::string> log;
    };
    // The affinity call also renames the thread to "Decoder". The priority call keeps the name
    // that g_thread_new gave it and leaves the CPU alone. The thread info does both, with its own
    // name, mask and priority.
    const Case cases[] = {
        {"affinity", [] { setGthreadCpuAffinity(g_thread_self(), 2, QStringLiteral("Decoder")); },
         {"Decoder", {1}, kNormal}, {"I:Set CPU affinity forDecoderto2"}},
        {"priority", [] { setGthreadRealtimePriority(g_thread_self(), 49, QStringLiteral("Decoder")); },
         {"tuned", {0}, kRender}, {"I:Set realtime priority49forDecoder"}},
        {"both from the thread info", [&info] { setGstreamerThreadAffinityAndPriority(g_thread_self(), info); },
         {"VideoQueue", {1}, {SCHED_FIFO, 30}},
         {"I:Set CPU affinity forVideoQueueto2", "I:Set realtime priority30forVideoQueue"}},
    };
    Verbosity verbose(1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        Seen seen;
        runInGThread([&] {
            // The tuning functions only act on the calling thread, so the reset, the tuning and
            // the reading all happen inside the GLib thread.
            setAffinity(pthread_self(), {0});
            c.tune();
            seen = {nameOf(pthread_self()), affinityOf(pthread_self()), schedulingOf(pthread_self())};
            // Reverts the thread to normal scheduling before it ends, so nothing stays real-time.
            makeNormal(pthread_self());
        });
        EXPECT_EQ(seen.name, c.expected.name);
        EXPECT_EQ(seen.cpus, c.expected.cpus);
        EXPECT_EQ(seen.scheduling, c.expected.scheduling);
        EXPECT_EQ(log.summary(), c.log);
    }
}

TEST(GthreadTuning, AnotherGlibThreadIsLeftAlone)
{
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<pthread_t> started;
    // Passed through the gpointer. It stays on this stack until g_thread_join, so the pointer the
    // thread holds stays valid.
    struct Parked {
        std::shared_future<void> released;
        std::promise<pthread_t>* started;
    } parked{released, &started};
    GThread* other = g_thread_new(
        "other",
        [](gpointer data) -> gpointer {
            auto* p = static_cast<Parked*>(data);
            p->started->set_value(pthread_self());
            p->released.wait();
            return nullptr;
        },
        &parked);
    // The thread's own pthread_self, taken from inside it, is what the checks below read through.
    const pthread_t posix = started.get_future().get();
    setAffinity(posix, {0});

    GstreamerThreadInfo info;
    info.cpuMask = 2;
    info.priority = 49;
    info.threadName = QStringLiteral("Elsewhere");
    LogCapture log;
    // Called from the test thread on a different GThread. Both settings are refused with warnings,
    // and the name, CPUs and scheduling are left as they were.
    setGstreamerThreadAffinityAndPriority(other, info);
    EXPECT_EQ(log.summary(), (std::vector<std::string>{"W:Cannot set CPU affinity for Elsewhere: not the calling thread",
                                                       "W:Cannot set realtime priority for Elsewhere: not the calling thread"}));
    EXPECT_EQ(nameOf(posix), "other");
    EXPECT_EQ(affinityOf(posix), Cpus{0});
    EXPECT_EQ(schedulingOf(posix), kNormal);

    // Releasing the thread first lets it return; otherwise g_thread_join would wait forever.
    release.set_value();
    g_thread_join(other);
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
        // Tuned from inside the thread, in the way the bus sync handler tunes streaming threads.
        setThreadRealtimePriority(pthread_self(), 49, QStringLiteral("Tuned"));
        tuned = schedulingOf(pthread_self());
        // Asked of the kernel: the C library's cached view of a new thread is its parent's.
        std::thread inner([&] {
            sched_param param{};
            sched_getparam(0, &param);
            // The values are read inside the inner thread, before it exits and before the outer
            // thread returns to normal scheduling.
            started = Scheduling{sched_getscheduler(0), param.sched_priority};
        });
        inner.join();
        makeNormal(pthread_self());
    });
    outer.join();
    // Checked after both joins, so gtest reports any failure from the test's own thread.
    EXPECT_EQ(tuned, kRender);
    EXPECT_EQ(started, kNormal);
}
