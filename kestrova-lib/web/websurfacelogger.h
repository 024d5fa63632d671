// Carries the JavaScript console messages of web pages and edge apps into the viewer's
// log: the leveled log with a "[JSLOG] " prefix, or journal entries of their own whose
// FILE field names the web page. A page cannot forge or flood the log: control characters
// are escaped, a message is cut at 1 KiB, and a page that writes too much has the excess
// dropped and counted.
#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>

enum LogDestination { SystemJournal = 0, ProgramLog = 1 };

class WebSurfaceLogger : public QObject {
    Q_OBJECT
public:
    // A page may write this many lines at once; then one more every kRefillMsecs, so a page
    // that logs a line a second loses nothing, and one that floods the console costs about
    // 80 lines a minute with the reports of what it dropped.
    static constexpr int kBurstLines = 20;
    static constexpr int kRefillMsecs = 1000;
    // What was dropped is said at most this often.
    static constexpr int kDropReportMsecs = 3000;
    // Longest message written, in UTF-8 bytes.
    static constexpr int kMaxMessageBytes = 1024;

    explicit WebSurfaceLogger(LogDestination destination, QObject* parent = nullptr);

    // level: 0 information, 1 warning, 2 error, as the web engine numbers them; pageUrl
    // names the page whose console wrote it, for its allowance and the dropped count.
    Q_INVOKABLE void logMessage(QString message, int lineNumber, int level, const QString& pageUrl = QString());
    // A page's render process ended abnormally: "crashed", "killed" or "abnormal" (any
    // other text counts as that), for the viewer's metrics.
    Q_INVOKABLE void renderProcessEnded(const QString& how);

    // The message as it goes into a log line: app ids hidden, control characters escaped,
    // at most kMaxMessageBytes of UTF-8, a cut one ending in "...".
    static QString messageForLog(const QString& message);

private:
    struct Allowance {
        int lines = kBurstLines;
        qint64 refilledAt = 0;
        int dropped = 0;
    };

    bool takeLine(const QString& pageUrl);
    void reportDropped();

    LogDestination m_destination;
    QElapsedTimer m_clock;
    QHash<QString, Allowance> m_pages;
    // At most one "dropped" line every kDropReportMsecs for each page.
    QTimer m_dropReport;
};
