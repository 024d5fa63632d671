/*
 * Routes Qt's messages into glog severities and maps both Qt message types and glog severities
 * onto syslog priorities, 2 for the most severe up to 7 for debug. A glog sink passes every glog
 * message, with its priority, to the JournalWriter. flushLogsBeforeExit empties glog's files and
 * then the writer. Stream operators write QStrings as UTF-8.
 */
#include "logging.h"

#include "journalwriter.h"

void loggingOutput(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    Q_UNUSED(context)
    switch (type) {
    case QtDebugMsg:
        // Debug messages appear only at glog verbosity 1 or above.
        VLOG(1) << message;
        break;
    case QtWarningMsg:
        LOG(WARNING) << message;
        break;
    case QtCriticalMsg:
        LOG(ERROR) << message;
        break;
    case QtFatalMsg:
        // The framework ends the process itself after every fatal message.
        LOG(ERROR) << message;
        break;
    case QtInfoMsg:
        LOG(INFO) << message;
        break;
    // Any other message type is dropped.
    default:
        break;
    }
}

int journalPriority(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        // Syslog priorities: 7 debug, 6 info, 4 warning, 3 error, 2 critical.
        return 7;
    case QtWarningMsg:
        return 4;
    case QtCriticalMsg:
        return 3;
    case QtFatalMsg:
        return 2;
    case QtInfoMsg:
        return 6;
    default:
        // An unknown type gets the lowest priority.
        return 7;
    }
}

int journalPriority(google::LogSeverity severity)
{
    switch (severity) {
    case google::GLOG_INFO:
        return 6;
    case google::GLOG_WARNING:
        return 4;
    case google::GLOG_ERROR:
        return 3;
    case google::GLOG_FATAL:
        return 2;
    default:
        // An unknown severity gets the lowest priority.
        return 7;
    }
}

void SystemdLogSink::send(google::LogSeverity severity, const char* full_filename, const char* base_filename,
                          int line, const google::LogMessageTime& logmsgtime, const char* message,
                          size_t message_len)
{
    Q_UNUSED(full_filename)
    Q_UNUSED(logmsgtime)
    // The library hands over the text without its line prefix and not NUL-terminated.
    JournalWriter::instance().post({"CODE_FILE=" __FILE__, "CODE_LINE=" QT_STRINGIFY(__LINE__), __func__},
                                   journalPriority(severity), std::string(message, message_len),
                                   base_filename ? base_filename : "", line);
}

void flushLogsBeforeExit()
{
    // Flushes the log files of INFO and of every more severe level.
    google::FlushLogFiles(google::GLOG_INFO);
    JournalWriter::flushStarted();
}

std::ostream& operator<<(std::ostream& stream, const QString& text)
{
    // The UTF-8 temporary lives until the end of the statement, so constData stays valid while it
    // is written.
    return stream << text.toUtf8().constData();
}

std::ostream& operator<<(std::ostream& stream, const QStringList& texts)
{
    // Items are written with no separator: {"a", "b"} prints "ab".
    for (const QString& text : texts)
        stream << text;
    return stream;
}
