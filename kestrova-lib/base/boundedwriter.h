// What a background writer shares whatever it writes to: a thread of its own, so that those
// who queue never wait for a slow sink, and a bounded queue in front of it. An item that would
// take the queue past its bound (a count and, where it matters, bytes) is dropped and counted.
//
// How the thread writes is the owner's loop: it may take the whole queue at once, or write
// from its front and remove only what the sink took. The loop runs with the lock held, lets
// it go while it writes, and returns once stopping() is set and it has written what it could.
// The queue counts what it holds, so items a loop took out no longer count against the bound.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>
#include <utility>

template <typename Item>
class BoundedWriter {
public:
    struct Limits {
        std::size_t items;
        std::size_t bytes = std::numeric_limits<std::size_t>::max();
    };
    using Lock = std::unique_lock<std::mutex>;
    using Loop = std::function<void(BoundedWriter& writer, Lock& lock)>;
    // The bytes an item counts for; without it only the number of items is bounded.
    using SizeOf = std::function<std::size_t(const Item&)>;

    // Starts the thread on `loop`, which may run before the constructor returns; an owner
    // declares its writer after everything the loop uses.
    BoundedWriter(Limits limits, SizeOf sizeOf, Loop loop)
        : m_limits(limits)
        , m_sizeOf(std::move(sizeOf))
        , m_loop(std::move(loop))
        , m_thread([this] {
            Lock lock(m_mutex);
            m_loop(*this, lock);
        })
    {
    }

    // Wakes the loop and waits until it has ended.
    ~BoundedWriter()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }

    BoundedWriter(const BoundedWriter&) = delete;
    BoundedWriter& operator=(const BoundedWriter&) = delete;

    // From any thread. Queues the item and wakes the loop; when the queue is at its bound the
    // item is dropped instead. Returns 0 when queued, else the drops not yet reported, this
    // one included.
    std::size_t post(Item item)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            const std::size_t size = m_sizeOf ? m_sizeOf(item) : 0;
            if (m_items.size() >= m_limits.items || m_bytes + size > m_limits.bytes) {
                ++m_dropped;
                return ++m_droppedUnreported;
            }
            m_bytes += size;
            m_items.push_back(std::move(item));
            ++m_accepted;
        }
        m_wake.notify_one();
        return 0;
    }

    // Items dropped since the start.
    std::size_t dropped() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_dropped;
    }

    // The lock every member below needs held; owners guard their own writing state with it.
    std::mutex& mutex() const { return m_mutex; }

    bool stopping() const { return m_stopping; }
    // Items queued since the start, dropped ones not counted.
    std::uint64_t accepted() const { return m_accepted; }
    const std::deque<Item>& items() const { return m_items; }

    // Until an item is queued or the writer stops.
    void waitForItems(Lock& lock)
    {
        m_wake.wait(lock, [this] { return m_stopping || !m_items.empty(); });
    }
    // Until an item is queued, the writer stops or the interval has passed.
    void waitAWhile(Lock& lock, std::chrono::milliseconds interval) { m_wake.wait_for(lock, interval); }

    // Every queued item, leaving the queue empty.
    std::deque<Item> takeAll()
    {
        std::deque<Item> taken;
        taken.swap(m_items);
        m_bytes = 0;
        return taken;
    }
    // Removes the oldest `count` items, written at last.
    void removeFront(std::size_t count)
    {
        for (std::size_t i = 0; i < count && !m_items.empty(); ++i) {
            if (m_sizeOf)
                m_bytes -= m_sizeOf(m_items.front());
            m_items.pop_front();
        }
    }
    // The drops since the last call, for the loop to report.
    std::size_t takeUnreportedDrops() { return std::exchange(m_droppedUnreported, 0); }

private:
    const Limits m_limits;
    const SizeOf m_sizeOf;
    const Loop m_loop;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Item> m_items;
    std::size_t m_bytes = 0;
    std::uint64_t m_accepted = 0;
    std::size_t m_dropped = 0;
    std::size_t m_droppedUnreported = 0;
    bool m_stopping = false;
    std::thread m_thread;
};
