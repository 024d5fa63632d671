#include "websurfacelogger.h"

#include "journalwriter.h"
#include "logging.h"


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
    message = withEdgeAppIdsHidden(message);
    if (m_destination == SystemJournal) {
        // Every level is written; the entry names the page, not a source file of ours.
        JournalWriter::instance().post({"CODE_FILE=" __FILE__, "CODE_LINE=52", "logMessage"},
                                       journalPriorityOfConsoleLevel(level), message.toStdString(),
                                       "kestrova-webpage", lineNumber);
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
