/*
 * Applies the allocator settings unless the environment already gives them.
 */
#include "shell/allocatortuning.h"

#include <cstdlib>
#include <cstring>

#include <malloc.h>

namespace {

constexpr int kMmapThreshold = 128 * 1024;
constexpr int kArenas = 2;

bool tunableGiven(const char* tunable, const char* variable)
{
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    // A tunable counts as given when its name appears anywhere in GLIBC_TUNABLES, or when its
    // variable is set at all, even to an empty value.
    return (tunables && std::strstr(tunables, tunable)) || std::getenv(variable);
}

} // namespace

void tuneAllocator()
{
    if (!tunableGiven("glibc.malloc.mmap_threshold", "MALLOC_MMAP_THRESHOLD_"))
        mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
    if (!tunableGiven("glibc.malloc.arena_max", "MALLOC_ARENA_MAX"))
        mallopt(M_ARENA_MAX, kArenas);
}
