// Threads to tune and what the kernel reports of their placement, name and scheduling.
#pragma once

#include "cpus.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>

#include <future>
#include <ostream>
#include <string>
#include <thread>

namespace testsupport {

// Something to tune: a thread that idles until the test is done with it.
class ParkedThread {
public:
    ParkedThread()
        : m_thread([released = m_release.get_future()] { released.wait(); })
    {
    }
    ~ParkedThread()
    {
        m_release.set_value();
        m_thread.join();
    }
    unsigned long handle() { return m_thread.native_handle(); }

private:
    std::promise<void> m_release;
    std::thread m_thread;
};

inline Cpus affinityOf(pthread_t thread)
{
    cpu_set_t set;
    EXPECT_EQ(pthread_getaffinity_np(thread, sizeof(set), &set), 0);
    return cpusOf(set);
}

inline void setAffinity(pthread_t thread, const Cpus& cpus)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu : cpus)
        CPU_SET(cpu, &set);
    ASSERT_EQ(pthread_setaffinity_np(thread, sizeof(set), &set), 0);
}

inline std::string nameOf(pthread_t thread)
{
    char name[16] = {};
    EXPECT_EQ(pthread_getname_np(thread, name, sizeof(name)), 0);
    return name;
}

struct Scheduling {
    int policy = -1;
    int priority = -1;
    bool operator==(const Scheduling& other) const { return policy == other.policy && priority == other.priority; }
};

inline std::ostream& operator<<(std::ostream& out, const Scheduling& s)
{
    const std::string policy = s.policy == SCHED_FIFO    ? "SCHED_FIFO"
                               : s.policy == SCHED_OTHER ? "SCHED_OTHER"
                                                         : "policy " + std::to_string(s.policy);
    return out << policy << " " << s.priority;
}

inline const Scheduling kNormal{SCHED_OTHER, 0};
inline const Scheduling kRender{SCHED_FIFO, 49};

inline Scheduling schedulingOf(pthread_t thread)
{
    Scheduling s;
    sched_param param{};
    EXPECT_EQ(pthread_getschedparam(thread, &s.policy, &param), 0);
    s.policy &= ~SCHED_RESET_ON_FORK; // how children are started is checked separately
    s.priority = param.sched_priority;
    return s;
}

// Nothing is left running real-time after a test.
inline void makeNormal(pthread_t thread)
{
    const sched_param param{};
    EXPECT_EQ(pthread_setschedparam(thread, SCHED_OTHER, &param), 0);
}

// SCHED_FIFO needs root or CAP_SYS_NICE.
inline bool realtimeAllowed()
{
    ParkedThread probe;
    sched_param param{};
    param.sched_priority = 1;
    return pthread_setschedparam(probe.handle(), SCHED_FIFO, &param) == 0;
}

} // namespace testsupport
