// The queue in front of a writer thread holds up to its bound (items, bytes) and drops and
// counts the rest; stopping ends the thread only after its loop wrote what was queued.
#include "base/boundedwriter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

// A loop that takes nothing until it is let go (or stopped), then takes the whole queue
// at once, noting the drops each time.
struct GatedSink {
    std::condition_variable gate;
    bool open = false;
    std::vector<std::string> written;
    std::size_t reported = 0;
    std::unique_ptr<BoundedWriter<std::string>> writer;

    explicit GatedSink(BoundedWriter<std::string>::Limits limits)
    {
        writer = std::make_unique<BoundedWriter<std::string>>(
            limits, [](const std::string& item) { return item.size(); },
            [this](BoundedWriter<std::string>& queue, BoundedWriter<std::string>::Lock& lock) {
                // The writer's stop wakes its own condition, not the gate: look at it now
                // and then, or a loop held back when the stop comes would wait for ever.
                while (!open && !queue.stopping())
                    gate.wait_for(lock, std::chrono::milliseconds(10));
                for (;;) {
                    queue.waitForItems(lock);
                    if (queue.items().empty())
                        return;
                    for (std::string& item : queue.takeAll())
                        written.push_back(item);
                    reported += queue.takeUnreportedDrops();
                }
            });
    }
};

TEST(BoundedWriter, ItemsPastTheBoundAreDroppedAndCounted)
{
    struct Case {
        const char* name;
        BoundedWriter<std::string>::Limits limits;
        std::vector<std::string> posted;
        // What post() said for each: 0 queued, else the drops not yet reported.
        std::vector<std::size_t> answers;
        std::vector<std::string> written;
    };
    const Case cases[] = {
        {"item bound", {3}, {"a", "b", "c", "d", "e"}, {0, 0, 0, 1, 2}, {"a", "b", "c"}},
        {"byte bound", {10, 10}, {"aaaa", "bbbb", "cccc", "dd", "e"}, {0, 0, 1, 0, 2}, {"aaaa", "bbbb", "dd"}},
        {"within both", {3, 10}, {"aaa", "bbb"}, {0, 0}, {"aaa", "bbb"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GatedSink sink(c.limits);
        std::vector<std::size_t> answers;
        for (const std::string& item : c.posted)
            answers.push_back(sink.writer->post(item));
        EXPECT_EQ(answers, c.answers);
        const std::size_t dropped = c.posted.size() - c.written.size();
        EXPECT_EQ(sink.writer->dropped(), dropped);
        {
            std::lock_guard<std::mutex> lock(sink.writer->mutex());
            EXPECT_EQ(sink.writer->accepted(), c.written.size());
            sink.open = true;
        }
        sink.gate.notify_all();
        sink.writer.reset();
        EXPECT_EQ(sink.written, c.written);
        EXPECT_EQ(sink.reported, dropped);
    }
}

TEST(BoundedWriter, StopWritesEverythingQueuedAndDropsCountAgainAfterAReport)
{
    GatedSink sink({2});
    EXPECT_EQ(sink.writer->post("one"), 0u);
    EXPECT_EQ(sink.writer->post("two"), 0u);
    EXPECT_EQ(sink.writer->post("three"), 1u);
    EXPECT_EQ(sink.writer->post("four"), 2u);
    {
        std::lock_guard<std::mutex> lock(sink.writer->mutex());
        EXPECT_EQ(sink.writer->takeUnreportedDrops(), 2u);
    }
    // A new series of drops counts from one; the total goes on.
    EXPECT_EQ(sink.writer->post("five"), 1u);
    EXPECT_EQ(sink.writer->dropped(), 3u);
    // Stopped with the loop still held back: what was queued is written all the same.
    sink.writer.reset();
    EXPECT_EQ(sink.written, (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(sink.reported, 1u);
}

} // namespace
