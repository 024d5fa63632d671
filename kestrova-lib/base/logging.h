// Routing of log output: framework messages into the leveled log, leveled log messages
// into the systemd journal, and how texts are written into log lines.
#pragma once

#include "base/logbudget.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <glog/logging.h>

#include <memory>
#include <mutex>
#include <ostream>

// The type a framework message is logged as: warnings that are routine on a working
// device (Qt's Wayland platform warns about every window activation it cannot make, and
// a full-screen window always asks for one) become info; everything else keeps its type.
QtMsgType loggedType(QtMsgType type, const QString& message);

// Framework message handler that writes into the leveled log, at loggedType(). The log site reported is
// this handler, not the message's origin.
void loggingOutput(QtMsgType type, const QMessageLogContext& context, const QString& message);

// Framework messages that one source location (a line of a slide document, such as a
// Timer's handler that throws) writes over and over: beyond kLinesPerWindow in a window,
// its messages are dropped and counted, and one WARNING per location tells the count a
// second after the burst, or every 10 s while it goes on. Debug messages (verbose only),
// fatal ones and messages without a location are never held back. Any thread may ask.
class BurstCounter;

class RepeatedMessageLimit {
public:
    static constexpr int kLinesPerWindow = 20;
    static constexpr std::chrono::milliseconds kWindow = std::chrono::minutes(1);
    // Locations remembered; past these, those with nothing dropped are forgotten.
    static constexpr int kLocationsKept = 64;

    // The one the framework message handlers use.
    static RepeatedMessageLimit& instance();
    explicit RepeatedMessageLimit(LogBudget::Clock clock = std::chrono::steady_clock::now);
    ~RepeatedMessageLimit();

    // Whether the message may be written now; a message held back is counted for its location.
    bool take(QtMsgType type, const QMessageLogContext& context);
    // One WARNING for each location with messages dropped since its last one.
    void reportDropped();

private:
    struct Location {
        explicit Location(const LogBudget::Clock& clock)
            : budget(kLinesPerWindow, kWindow, clock)
        {
        }
        LogBudget budget;
        int dropped = 0;
    };
    // Has reportDropped() called once the burst is over, on the application's thread.
    void scheduleReport();

    const LogBudget::Clock m_clock;
    std::mutex m_mutex;
    QHash<QString, std::shared_ptr<Location>> m_locations;
    // Made and used on the application's thread only.
    std::unique_ptr<BurstCounter> m_burst;
};

// An edge app's id opens its runtime script with the app's secrets to anyone who knows it,
// and a page's address may carry a token in its query, so no log line, status answer or
// journal entry may carry either. The text with every "/edge/<id>" and "/edge/ready/<id>"
// written as "/edge/tag-<tag>" (see edgeAppIdTag), and the query and fragment of every
// URL in it written as "?…" (see withUrlQueriesReplaced).
QString withEdgeAppIdsHidden(const QString& text);

// The text with the query and fragment of every URL in it ("scheme://" up to white space,
// a quote or an angle bracket, less the punctuation before it) replaced by `replacement`.
QString withUrlQueriesReplaced(const QString& text, const QString& replacement);

// A short tag that tells one app id from another within this run and cannot be turned back
// into the id: 8 hex digits of a keyed hash, the key drawn anew at every start.
QString edgeAppIdTag(const QString& id);

// Journal priority of a framework message type: debug 7, warning 4, critical 3, fatal 2,
// info 6, anything else 7.
int journalPriority(QtMsgType type);

// Journal priority of a leveled log severity: INFO 6, WARNING 4, ERROR 3, FATAL 2, else 7.
int journalPriority(google::LogSeverity severity);

// Writes out what the leveled log files and the journal still hold, the journal waiting
// at most 2 s. For the planned ends that leave by _exit, without exit handlers.
void flushLogsBeforeExit();

// Copies every leveled log message into the systemd journal, one entry each.
class SystemdLogSink : public google::LogSink {
public:
    void send(google::LogSeverity severity, const char* full_filename, const char* base_filename, int line,
              const google::LogMessageTime& logmsgtime, const char* message, size_t message_len) override;
};

// Keeps the last WARNING or ERROR line of the leveled log and when it was written, for
// those who ask the viewer how it is. Framework messages that go straight to the journal
// are told to it with remember().
class LastProblemSink : public google::LogSink {
public:
    // The one of the process.
    static LastProblemSink& instance();

    struct Problem {
        QString severity; // "WARNING", "ERROR", "FATAL"; empty while there was none
        QString message;  // at most kMaxMessageBytes of it
        qint64 wallMs = 0;
    };
    static constexpr int kMaxMessageBytes = 1024;

    void send(google::LogSeverity severity, const char* full_filename, const char* base_filename, int line,
              const google::LogMessageTime& logmsgtime, const char* message, size_t message_len) override;
    // A WARNING or more severe line, written now; others are ignored.
    void remember(google::LogSeverity severity, const QString& message);
    Problem last() const;

private:
    mutable std::mutex m_mutex;
    Problem m_last;
};

// Texts go into log lines as their UTF-8 bytes up to the first NUL character; a list of
// texts as its elements one after another.
std::ostream& operator<<(std::ostream& stream, const QString& text);
std::ostream& operator<<(std::ostream& stream, const QStringList& texts);
