// Collects the viewer's own log lines of WARNING and above while it exists, so that the
// checker can report problems in the words the viewer would log them.
#pragma once

#include <glog/logging.h>

#include <QString>

#include <mutex>
#include <vector>

class LogCollector : public google::LogSink {
public:
    struct Line {
        bool error = false; // ERROR or worse; otherwise a WARNING
        QString message;
    };

    LogCollector() { google::AddLogSink(this); }
    ~LogCollector() override { google::RemoveLogSink(this); }
    LogCollector(const LogCollector&) = delete;
    LogCollector& operator=(const LogCollector&) = delete;

    void send(google::LogSeverity severity, const char*, const char*, int, const google::LogMessageTime&,
              const char* message, size_t length) override
    {
        if (severity < google::GLOG_WARNING)
            return;
        // Any thread may log.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.push_back({severity >= google::GLOG_ERROR, QString::fromUtf8(message, int(length))});
    }

    std::vector<Line> lines() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Line> m_lines;
};

// Keeps the viewer's code quiet while it exists: evaluating predicates minute by minute
// would log every evaluation otherwise.
class LogSilence {
public:
    LogSilence()
        : m_level(FLAGS_minloglevel)
    {
        FLAGS_minloglevel = google::GLOG_FATAL;
    }
    ~LogSilence() { FLAGS_minloglevel = m_level; }
    LogSilence(const LogSilence&) = delete;
    LogSilence& operator=(const LogSilence&) = delete;

private:
    int m_level;
};
