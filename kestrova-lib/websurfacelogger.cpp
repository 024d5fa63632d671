#include "websurfacelogger.h"

#include "logging.h"

#include <systemd/sd-journal.h>

namespace {

int journalPriorityOfConsoleLevel(int level)
{
    switch (level) {
    case 1:
        return 4; // warning
    case 2:
        return 3; // error
    default:
        return 6; // info
    }
}

} // namespace

WebSurfaceLogger::WebSurfaceLogger(LogDestination destination, QObject* parent)
    : QObject(parent)
    , m_destination(destination)
{
}

void WebSurfaceLogger::logMessage(QString message, int lineNumber, int level)
{
    if (m_destination == SystemJournal) {
        // Every level is written; the entry names the page, not a source file of ours.
        sd_journal_send_with_location("CODE_FILE=" __FILE__, "CODE_LINE=52", "logMessage",
                                      "PRIORITY=%d", journalPriorityOfConsoleLevel(level),
                                      "MESSAGE=%s", message.toUtf8().constData(),
                                      "FILE=%s", "kestrova-webpage",
                                      "LINE=%d", lineNumber,
                                      nullptr);
        return;
    }
    switch (level) {
    case 0:
        LOG(INFO) << "[JSLOG] " << message;
        break;
    case 1:
    case 2: // errors of pages are logged as warnings
        LOG(WARNING) << "[JSLOG] " << message;
        break;
    default:
        break;
    }
}
