// Carries the JavaScript console messages of web pages and edge apps into the viewer's
// log: the leveled log with a "[JSLOG] " prefix, or journal entries of their own whose
// FILE field names the web page.
#pragma once

#include <QObject>
#include <QString>

enum LogDestination { SystemJournal = 0, ProgramLog = 1 };

class WebSurfaceLogger : public QObject {
    Q_OBJECT
public:
    explicit WebSurfaceLogger(LogDestination destination, QObject* parent = nullptr);

    // level: 0 information, 1 warning, 2 error, as the web engine numbers them.
    Q_INVOKABLE void logMessage(QString message, int lineNumber, int level);

private:
    LogDestination m_destination;
};
