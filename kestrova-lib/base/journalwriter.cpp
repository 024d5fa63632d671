/*
 * Keeps journal entries in a bounded backlog whose callback, run(), takes them in batches, sends
 * each batch with the lock released and then adds it to m_sent. flush() waits on m_written until
 * m_sent reaches the count accepted at its call. The process's writer is made on first use and
 * flushed by an exit handler.
 */
#include "base/journalwriter.h"

#include "base/viewermetrics.h"

#include <QtGlobal>

#include <systemd/sd-journal.h>
#include <sys/uio.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <utility>

namespace {

std::atomic<JournalWriter*> startedWriter{nullptr};

// How long the end of the process waits for the backlog: long enough for a journal that
// is merely busy, short enough that a stuck one cannot hold up a restart.
constexpr std::chrono::milliseconds kExitFlush(2000);
constexpr int kFatalPriority = 2;

} // namespace

JournalWriter& JournalWriter::instance()
{
    static JournalWriter* const writer = [] {
        auto* created = new JournalWriter(Limits{});
        // Recorded so flushStarted() can tell a started writer from none without creating one.
        startedWriter = created;
        std::atexit([] { flushStarted(); });
        return created;
    }();
    return *writer;
}

bool JournalWriter::flushStarted()
{
    JournalWriter* const writer = startedWriter;
    return !writer || writer->flush(kExitFlush);
}

JournalWriter::JournalWriter(Limits limits)
    : m_writer({limits.entries, limits.bytes},
               [](const Entry& entry) {
                   // An entry's weight against the byte limit is its message, file and field
                   // texts; the location's static texts are not counted.
                   std::size_t size = entry.message.size() + entry.file.size();
                   for (const std::string& field : entry.fields)
                       size += field.size();
                   return size;
               },
               [this](BoundedWriter<Entry>&, BoundedWriter<Entry>::Lock& lock) { run(lock); })
{
}

JournalWriter::~JournalWriter() = default;

void JournalWriter::post(const Location& location, int priority, std::string message, std::string file, int line)
{
    // A positive result from the backlog's post counts the entry as dropped in the metrics and
    // skips the fatal wait.
    if (m_writer.post(Entry{location, priority, std::move(message), std::move(file), line, {}}) > 0) {
        viewermetrics::journalEntriesDropped().add();
        return;
    }
    // A fatal message ends the process right after it is logged.
    if (priority <= kFatalPriority)
        flush(kExitFlush);
}

void JournalWriter::postFields(const Location& location, std::vector<std::string> fields)
{
    if (fields.empty())
        return;
    if (m_writer.post(Entry{location, 0, {}, {}, 0, std::move(fields)}) > 0)
        viewermetrics::journalEntriesDropped().add();
}

bool JournalWriter::flush(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_writer.mutex());
    // Entries queued later, by other threads, are not waited for.
    const std::uint64_t target = m_writer.accepted();
    // Example: 10 entries accepted so far gives target 10; the wait ends when run() has counted 10
    // sent, or returns false at the timeout.
    return m_written.wait_for(lock, timeout, [this, target] { return m_sent >= target; });
}

std::size_t JournalWriter::dropped() const
{
    return m_writer.dropped();
}

void JournalWriter::run(BoundedWriter<Entry>::Lock& lock)
{
    for (;;) {
        m_writer.waitForItems(lock);
        // Woken with nothing queued, run() returns and sends no more.
        if (m_writer.items().empty())
            return;
        std::deque<Entry> batch = m_writer.takeAll();
        const std::size_t count = batch.size();
        const std::size_t droppedBefore = m_writer.takeUnreportedDrops();
        // Sending can block on a slow journal, so it runs without the lock and posters keep
        // queuing meanwhile.
        lock.unlock();

        for (const Entry& entry : batch)
            send(entry);
        batch.clear();
        // Said after what was kept, so that the gap shows where it was.
        if (droppedBefore > 0) {
            send(Entry{{"CODE_FILE=" __FILE__, "CODE_LINE=" QT_STRINGIFY(__LINE__), __func__}, 4,
                       "The journal fell behind: " + std::to_string(droppedBefore) + " log messages were dropped",
                       "journalwriter.cpp", 0, {}});
        }

        lock.lock();
        // Counted only after the whole batch is out, so flush() waiters never see entries still
        // being sent.
        m_sent += count;
        m_written.notify_all();
    }
}

void JournalWriter::send(const Entry& entry)
{
    if (!entry.fields.empty()) {
        std::vector<iovec> parts;
        parts.reserve(entry.fields.size());
        for (const std::string& field : entry.fields)
            parts.push_back({const_cast<char*>(field.data()), field.size()});
        sd_journal_sendv_with_location(entry.location.codeFile, entry.location.codeLine, entry.location.function,
                                       parts.data(), int(parts.size()));
        return;
    }
    // The message goes through %s, so a percent sign in it is not taken as a format; the variable
    // arguments end at nullptr.
    sd_journal_send_with_location(entry.location.codeFile, entry.location.codeLine, entry.location.function,
                                  "PRIORITY=%d", entry.priority,
                                  "MESSAGE=%s", entry.message.c_str(),
                                  "FILE=%s", entry.file.c_str(),
                                  "LINE=%d", entry.line,
                                  nullptr);
}
