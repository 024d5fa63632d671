// CPU sets as lists of CPU numbers, for comparing placements in test expectations.
#pragma once

#include <sched.h>

#include <vector>

namespace testsupport {

using Cpus = std::vector<int>;

inline Cpus cpusOf(const cpu_set_t& set)
{
    Cpus cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set))
            cpus.push_back(cpu);
    return cpus;
}

inline cpu_set_t setOf(const Cpus& cpus)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu : cpus)
        CPU_SET(cpu, &set);
    return set;
}

} // namespace testsupport
