/*
 * Checks whether the content folder and its playlist file exist, and logs an ERROR while either is
 * missing. check() logs once and starts the timer when it finds something missing while the timer
 * is idle. Each timeout logs again until a look finds everything there, and then the timer stops.
 * A check() while the timer runs does not log, so the log gets one line per interval.
 */
#include "playlist/missingcontentreport.h"

#include "base/contentfolder.h"
#include "base/logging.h"

#include <QFileInfo>

namespace {

// Why nothing can play from the folder, or an empty text when the playlist file is there.
QString whatIsMissing(const QString& contentPath)
{
    const ContentFolder folder(contentPath);
    // The folder is tested first, so a missing folder is not also reported as a missing playlist
    // file.
    if (!QFileInfo(folder.path()).isDir())
        return QStringLiteral("Content folder %1 does not exist").arg(folder.path());
    if (!QFileInfo::exists(folder.playlistFile()))
        return QStringLiteral("Content folder %1 holds no %2").arg(folder.path(), ContentFolder::playlistFileName());
    return {};
}

} // namespace

MissingContentReport::MissingContentReport(const QString& contentPath, std::chrono::milliseconds interval,
                                           QObject* parent)
    : QObject(parent)
    , m_contentPath(contentPath)
{
    m_repeat.setInterval(int(interval.count()));
    connect(&m_repeat, &QTimer::timeout, this, &MissingContentReport::repeat);
}

bool MissingContentReport::check()
{
    const QString missing = whatIsMissing(m_contentPath);
    if (missing.isEmpty()) {
        m_repeat.stop();
        return false;
    }
    // While the timer runs, repeat() does the logging, so a check() here adds no extra line.
    if (!m_repeat.isActive()) {
        log(missing);
        m_repeat.start();
    }
    return true;
}

void MissingContentReport::repeat()
{
    const QString missing = whatIsMissing(m_contentPath);
    // The timer stops here on its own, without needing another check().
    if (missing.isEmpty())
        m_repeat.stop();
    else
        log(missing);
}

void MissingContentReport::log(const QString& missing)
{
    LOG(ERROR) << "[Playlist] " << missing << "; nothing plays until it is there";
}
