// GStreamer's streaming threads tune themselves; any other GLib thread is left alone.
// Checked with what the kernel reports back for a real thread.
#include "media/playerutils.h"

#include "logcapture.h"
#include "threadtuning.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <pthread.h>
#include <sched.h>

#include <functional>
#include <future>
#include <string>
#include <vector>

using testsupport::affinityOf;
using testsupport::Cpus;
using testsupport::kNormal;
using testsupport::kRender;
using testsupport::LogCapture;
using testsupport::makeNormal;
using testsupport::nameOf;
using testsupport::realtimeAllowed;
using testsupport::Scheduling;
using testsupport::schedulingOf;
using testsupport::setAffinity;
using testsupport::Verbosity;

namespace {

// Runs body on a thread GLib created, and waits for it.
void runInGThread(const std::function<void()>& body)
{
    // The lambda captures nothing, so it converts to the plain function pointer g_thread_new
    // takes; body travels as the data pointer, and the const_cast only satisfies gpointer, since
    // the thread just calls it.
    GThread* thread = g_thread_new(
        "tuned",
        [](gpointer data) -> gpointer {
            (*static_cast<const std::function<void()>*>(data))();
            return nullptr;
        },
        const_cast<std::function<void()>*>(&body));
    // Joining before returning keeps body, a reference into the caller, alive for the thread's
    // whole run, and makes anything the body wrote visible to the caller afterwards.
    g_thread_join(thread);
}

} // namespace

// Streaming threads are tuned from inside themselves, by the bus sync handler.
TEST(GthreadTuning, AGlibThreadTunesItself)
{
    // Two of the three cases switch the thread to SCHED_FIFO, which the kernel refuses without the
    // right privilege.
    if (!realtimeAllowed())
        GTEST_SKIP() << "SCHED_FIFO is not permitted here";
    struct Seen {
        std::string name;
        Cpus cpus;
        Scheduling scheduling;
    };
    GstreamerThreadInfo info;
    info.taskName = QStringLiteral("queue0:src");
    info.priority = 30;
    // Mask 2 is bit 1 alone, so this case expects the thread to end up on CPU 1 only.
    info.cpuMask = 2;
    info.threadName = QStringLiteral("VideoQueue");

    struct Case {
        const char* name;
        std::function<void()> tune;
        Seen expected;
        std::vector<std::string> log;
    };
    // Each call changes only its own part: in the priority case the thread keeps GLib's name tuned
    // and the CPU 0 it is pinned to below, while the affinity case renames it but leaves normal
    // scheduling.
    const Case cases[] = {
        {"affinity", [] { setGthreadCpuAffinity(g_thread_self(), 2, QStringLiteral("Decoder")); },
         {"Decoder", {1}, kNormal}, {"I:Set CPU affinity for Decoder to 2"}},
        {"priority", [] { setGthreadRealtimePriority(g_thread_self(), 49, QStringLiteral("Decoder")); },
         {"tuned", {0}, kRender}, {"I:Set realtime priority 49 for Decoder"}},
        {"both from the thread info", [&info] { setGstreamerThreadAffinityAndPriority(g_thread_self(), info); },
         {"VideoQueue", {1}, {SCHED_FIFO, 30}},
         {"I:Set CPU affinity for VideoQueue to 2", "I:Set realtime priority 30 for VideoQueue"}},
    };
    // Raised for the whole loop so the expected info lines are captured.
    Verbosity verbose(1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        Seen seen;
        runInGThread([&] {
            // Pinning to CPU 0 first makes a move to CPU 1 visible, and lets the priority case
            // prove that affinity was not touched.
            setAffinity(pthread_self(), {0});
            c.tune();
            // Read back from inside the thread while it still runs, since each of these asks about
            // pthread_self().
            seen = {nameOf(pthread_self()), affinityOf(pthread_self()), schedulingOf(pthread_self())};
            // Returns the thread to normal scheduling before it exits.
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
    // Two one-shot handshakes: started carries the thread's pthread id out, and released keeps the
    // thread parked so it still exists while the test inspects it.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<pthread_t> started;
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
    const pthread_t posix = started.get_future().get();
    setAffinity(posix, {0});

    GstreamerThreadInfo info;
    info.cpuMask = 2;
    info.priority = 49;
    info.threadName = QStringLiteral("Elsewhere");
    LogCapture log;
    // Called from the test thread about other, so both settings are refused with one warning each
    // and the thread stays as it was.
    setGstreamerThreadAffinityAndPriority(other, info);
    EXPECT_EQ(log.summary(), (std::vector<std::string>{"W:Cannot set CPU affinity for Elsewhere: not the calling thread",
                                                       "W:Cannot set realtime priority for Elsewhere: not the calling thread"}));
    EXPECT_EQ(nameOf(posix), "other");
    EXPECT_EQ(affinityOf(posix), Cpus{0});
    EXPECT_EQ(schedulingOf(posix), kNormal);

    // Releasing must come before the join; otherwise the thread waits forever and g_thread_join
    // never returns.
    release.set_value();
    g_thread_join(other);
}
