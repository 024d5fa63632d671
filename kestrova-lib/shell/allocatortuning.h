// How the C library's allocator serves the viewer: settings made once, before any thread
// starts.
#pragma once

// Media pipelines come and go every few seconds, each with a dozen streaming threads that
// allocate full-frame buffers. With the allocator's defaults the process keeps what they
// freed: every thread that allocates gets an arena of its own, and after the first large
// buffer is freed, buffers of that size come from the arenas instead of being mapped, so
// they are never given back. Fixes the mapping threshold at 128 KiB (large buffers are
// always mapped and unmapped when freed) and bounds the arenas at two. Settings given in
// the environment (GLIBC_TUNABLES, MALLOC_ARENA_MAX, MALLOC_MMAP_THRESHOLD_) win.
void tuneAllocator();
