#include "web/websurfacelogger.h"

#include "base/journalwriter.h"
#include "base/logging.h"
#include "base/logtext.h"
#include "base/viewermetrics.h"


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

// Pages whose allowance is full again and who have nothing dropped are forgotten once this
// many are known, so pages that come and go for months do not pile up.
constexpr int kPagesKept = 32;

} // namespace

WebSurfaceLogger::WebSurfaceLogger(LogDestination destination, QObject* parent)
    : QObject(parent)
    , m_destination(destination)
{
    m_clock.start();
    m_dropReport.setInterval(kDropReportMsecs);
    m_dropReport.setSingleShot(true);
    connect(&m_dropReport, &QTimer::timeout, this, &WebSurfaceLogger::reportDropped);
}

QString WebSurfaceLogger::messageForLog(const QString& message)
{
    // Hiding an app id shortens a text by a few characters, escaping only lengthens it: what
    // lies far past the limit is never written, and an id cut there never reaches the log.
    const QString hidden = withEdgeAppIdsHidden(message.left(8 * kMaxMessageBytes));
    QByteArray bytes = escapedForLog(hidden.left(kMaxMessageBytes + 1)).toUtf8();
    if (bytes.size() <= kMaxMessageBytes)
        return QString::fromUtf8(bytes);
    static const QByteArray marker("...");
    int cut = kMaxMessageBytes - marker.size();
    while (cut > 0 && (uchar(bytes.at(cut)) & 0xC0) == 0x80) // not inside a UTF-8 sequence
        --cut;
    bytes.truncate(cut);
    return QString::fromUtf8(bytes + marker);
}

bool WebSurfaceLogger::takeLine(const QString& pageUrl)
{
    const qint64 now = m_clock.elapsed();
    auto page = m_pages.find(pageUrl);
    if (page == m_pages.end()) {
        if (m_pages.size() >= kPagesKept) {
            for (auto it = m_pages.begin(); it != m_pages.end();) {
                const bool full = it->lines + (now - it->refilledAt) / kRefillMsecs >= kBurstLines;
                it = full && it->dropped == 0 ? m_pages.erase(it) : std::next(it);
            }
        }
        page = m_pages.insert(pageUrl, Allowance{kBurstLines, now, 0});
    }
    const qint64 refills = (now - page->refilledAt) / kRefillMsecs;
    if (refills > 0) {
        page->lines = int(qMin<qint64>(kBurstLines, page->lines + refills));
        page->refilledAt += refills * kRefillMsecs;
    }
    if (page->lines > 0) {
        --page->lines;
        return true;
    }
    ++page->dropped;
    if (!m_dropReport.isActive())
        m_dropReport.start();
    return false;
}

void WebSurfaceLogger::reportDropped()
{
    for (auto it = m_pages.begin(); it != m_pages.end(); ++it) {
        if (it->dropped == 0)
            continue;
        LOG(WARNING) << it->dropped << " console messages of " << escapedForLog(withEdgeAppIdsHidden(it.key()))
                     << " dropped";
        it->dropped = 0;
    }
}

void WebSurfaceLogger::renderProcessEnded(const QString& how)
{
    const char* label = "abnormal";
    if (how == QLatin1String("crashed"))
        label = "crashed";
    else if (how == QLatin1String("killed"))
        label = "killed";
    viewermetrics::webRendererEnds(label).add();
}

void WebSurfaceLogger::logMessage(QString message, int lineNumber, int level, const QString& pageUrl)
{
    const bool written = m_destination == SystemJournal || (level >= 0 && level <= 2);
    if (!written || !takeLine(pageUrl))
        return;
    message = messageForLog(message);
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
