#include "playback/proofofplaylog.h"

#include "base/logging.h"

#include <glog/logging.h>

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>

namespace {

// How often lines that could not be written are tried again.
constexpr auto kRetryInterval = std::chrono::seconds(10);

QString isoTime(qint64 wallMs)
{
    return QDateTime::fromMSecsSinceEpoch(wallMs, Qt::UTC).toString(Qt::ISODateWithMs);
}

} // namespace

ProofOfPlayLog::ProofOfPlayLog(const QString& path, qint64 maxBytes)
    : m_path(path)
    , m_maxBytes(maxBytes)
    , m_writer({kMaxPendingLines}, {},
               [this](BoundedWriter<QByteArray>&, BoundedWriter<QByteArray>::Lock& lock) { run(lock); })
{
}

ProofOfPlayLog::~ProofOfPlayLog() = default;

QByteArray ProofOfPlayLog::line(const PlayedBuildInfo& info, qint64 timelineNowMs, qint64 wallNowMs)
{
    const qint64 startWall = wallNowMs - (timelineNowMs - info.startedAt);
    const qint64 endWall = wallNowMs - (timelineNowMs - info.finishedAt);
    const QJsonObject object{
        {QStringLiteral("start"), isoTime(startWall)},
        {QStringLiteral("end"), isoTime(endWall)},
        {QStringLiteral("duration_ms"), info.finishedAt - info.startedAt},
        {QStringLiteral("slide"), info.slideName},
        {QStringLiteral("build"), info.buildIndex},
        {QStringLiteral("kind"), QString::fromLatin1(assetKind(info.assetType))},
        {QStringLiteral("name"), info.assetName},
        {QStringLiteral("source"), info.source},
        {QStringLiteral("play_counter"), info.playCounter},
    };
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

void ProofOfPlayLog::record(const PlayedBuildInfo& info, qint64 timelineNowMs)
{
    const QByteArray text = line(info, timelineNowMs, QDateTime::currentMSecsSinceEpoch());
    // Said once for the lines dropped until the file takes lines again.
    if (m_writer.post(text) == 1)
        LOG(WARNING) << "Proof-of-play lines are piling up; dropping new ones until " << m_path << " takes them again";
}

void ProofOfPlayLog::waitUntilWritten()
{
    std::unique_lock<std::mutex> lock(m_writer.mutex());
    const quint64 attempted = m_attempts;
    m_idle.wait(lock, [&] { return m_writer.items().empty() || m_attempts > attempted; });
}

void ProofOfPlayLog::run(BoundedWriter<QByteArray>::Lock& lock)
{
    for (;;) {
        if (m_failing && !m_writer.stopping())
            m_writer.waitAWhile(lock, kRetryInterval);
        else
            m_writer.waitForItems(lock);
        if (m_writer.items().empty()) {
            if (m_writer.stopping())
                return;
            continue;
        }
        QByteArray batch;
        for (const QByteArray& text : m_writer.items())
            batch += text;
        const size_t lines = m_writer.items().size();
        lock.unlock();
        QString error;
        const bool written = append(batch, &error);
        lock.lock();
        ++m_attempts;
        if (written) {
            m_writer.removeFront(lines);
            if (m_failing)
                LOG(WARNING) << "Proof-of-play lines are written to " << m_path << " again";
            const std::size_t dropped = m_writer.takeUnreportedDrops();
            if (dropped > 0)
                LOG(WARNING) << dropped << " proof-of-play lines were dropped";
            m_failing = false;
        } else {
            if (!m_failing)
                LOG(WARNING) << "Unable to write proof-of-play lines to " << m_path << ": " << error
                             << ". Playback goes on; they are tried again.";
            m_failing = true;
        }
        m_idle.notify_all();
        if (m_writer.stopping() && (!written || m_writer.items().empty()))
            return;
    }
}

bool ProofOfPlayLog::append(const QByteArray& text, QString* error)
{
    const QFileInfo info(m_path);
    if (info.exists() && info.isFile() && info.size() + text.size() > m_maxBytes && info.size() > 0) {
        const QString previous = m_path + QStringLiteral(".1");
        QFile::remove(previous);
        if (!QFile::rename(m_path, previous))
            LOG(WARNING) << "Unable to rotate " << m_path << " to " << previous;
    }
    QFile file(m_path);
    if (!file.open(QIODevice::ReadWrite | QIODevice::Append)) {
        *error = file.errorString();
        return false;
    }
    // A line cut short by an earlier failed write gets its end, so every line parses.
    QByteArray out;
    if (file.size() > 0 && file.seek(file.size() - 1)) {
        char last = '\n';
        if (file.getChar(&last) && last != '\n')
            out += '\n';
    }
    out += text;
    const bool ok = file.write(out) == out.size() && file.flush();
    if (!ok)
        *error = file.errorString();
    return ok;
}
