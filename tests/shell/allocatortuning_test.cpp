// The allocator settings the viewer makes at start-up, seen from what the C library does
// with full-frame buffers that threads allocate and free, as streaming threads do.
#include "shell/allocatortuning.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <malloc.h>

namespace {

constexpr size_t kFrame = 8 * 1024 * 1024; // a 1080p RGBA frame

// Bytes of the process's memory in use by mapped blocks, and how many there are.
struct Mapped {
    size_t bytes;
    size_t blocks;
};

Mapped mapped()
{
    const struct mallinfo2 info = mallinfo2();
    return {info.hblkhd, info.hblks};
}

} // namespace

// With the defaults, freeing a mapped frame raises the mapping threshold above its size, so
// the next frames come from the heap and what they free is kept. Fixed, every frame is
// mapped and unmapped when freed, on every thread.
TEST(AllocatorTuning, FramesAreAlwaysMappedAndGivenBack)
{
    ASSERT_EQ(std::getenv("MALLOC_MMAP_THRESHOLD_"), nullptr);
    tuneAllocator();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        std::thread worker([] {
            const Mapped before = mapped();
            void* frame = std::malloc(kFrame);
            std::memset(frame, 1, kFrame);
            const Mapped holding = mapped();
            EXPECT_EQ(holding.blocks, before.blocks + 1);
            EXPECT_GE(holding.bytes, before.bytes + kFrame);
            std::free(frame);
            EXPECT_EQ(mapped().bytes, before.bytes) << "unmapped again";
        });
        worker.join();
    }
}

// Threads that allocate do not each get an arena of their own.
TEST(AllocatorTuning, ArenasAreBounded)
{
    tuneAllocator();
    std::vector<std::thread> threads;
    std::vector<void*> blocks(16, nullptr);
    for (size_t i = 0; i < blocks.size(); ++i)
        threads.emplace_back([&blocks, i] { blocks[i] = std::malloc(1000); });
    for (auto& thread : threads)
        thread.join();
    // Each arena reports itself in malloc_info as one <heap nr=...> element.
    char* text = nullptr;
    size_t length = 0;
    FILE* out = open_memstream(&text, &length);
    ASSERT_NE(out, nullptr);
    malloc_info(0, out);
    std::fclose(out);
    int arenas = 0;
    for (const char* at = text; (at = std::strstr(at, "<heap nr=")); ++at)
        ++arenas;
    std::free(text);
    for (void* block : blocks)
        std::free(block);
    EXPECT_GE(arenas, 1);
    EXPECT_LE(arenas, 2);
}
