// Writes systemd journal entries from a thread of its own. Sending to the journal blocks
// once journald falls behind (its socket queue is short), and whoever logs must not wait
// for it: the GUI thread drives playback and answers edge apps. Entries wait in a bounded
// backlog; what does not fit is counted and reported once the journal takes entries again.
#pragma once

#include "base/boundedwriter.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class JournalWriter {
public:
    // The code location an entry names: static texts in the journal's own form
    // ("CODE_FILE=…", "CODE_LINE=…") and the function name.
    struct Location {
        const char* codeFile;
        const char* codeLine;
        const char* function;
    };

    struct Limits {
        std::size_t entries = 20000;
        std::size_t bytes = 8u << 20;
    };

    // The writer of the process, started on first use and never destroyed: it may be
    // needed until the very end (an exit handler waits for its backlog).
    static JournalWriter& instance();
    // flush() on the process's writer if it was ever started, as long as the end of the
    // process may wait (2 s); true when there was nothing left to write.
    static bool flushStarted();

    explicit JournalWriter(Limits limits);
    ~JournalWriter();
    JournalWriter(const JournalWriter&) = delete;
    JournalWriter& operator=(const JournalWriter&) = delete;

    // Queues one entry with the fields PRIORITY, MESSAGE, FILE and LINE. Waits for the
    // journal only for a fatal entry (priority 2 or more urgent), bounded, since the process
    // ends right after; with the backlog full the entry is dropped and counted.
    void post(const Location& location, int priority, std::string message, std::string file, int line);
    // Queues one entry of the given fields, each "NAME=value" (PRIORITY and MESSAGE among
    // them), for entries that journal readers select by their own fields.
    void postFields(const Location& location, std::vector<std::string> fields);

    // Waits until every entry queued before the call has been handed to the journal, or the
    // timeout passes. True when they were.
    bool flush(std::chrono::milliseconds timeout);

    // Entries dropped since the start because the backlog was full.
    std::size_t dropped() const;

private:
    struct Entry {
        Location location;
        int priority;
        std::string message;
        std::string file;
        int line;
        // When not empty, the entry's fields instead of the four above.
        std::vector<std::string> fields;
    };

    void run(BoundedWriter<Entry>::Lock& lock);
    static void send(const Entry& entry);

    // Both under the writer's lock.
    std::condition_variable m_written;
    // Entries handed to the journal since the start.
    std::uint64_t m_sent = 0;
    BoundedWriter<Entry> m_writer;
};
