#include "playback/proofofplaylog.h"

#include "base/logging.h"
#include "playlist/kestrovametadata.h"

#include <glog/logging.h>

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <utility>

#include <unistd.h>

namespace {

// How often lines that could not be written are tried again.
constexpr auto kRetryInterval = std::chrono::seconds(10);

QString isoTime(qint64 wallMs)
{
    return QDateTime::fromMSecsSinceEpoch(wallMs, Qt::UTC).toString(Qt::ISODateWithMs);
}

// Wall-clock start and end of a build, from the timeline's time now and the wall clock now.
std::pair<qint64, qint64> wallTimes(const PlayedBuildInfo& info, qint64 timelineNowMs, qint64 wallNowMs)
{
    return {wallNowMs - (timelineNowMs - info.startedAt), wallNowMs - (timelineNowMs - info.finishedAt)};
}

QString endedText(ProofOfPlayLog::Ended ended)
{
    switch (ended) {
    case ProofOfPlayLog::Ended::Stopped:
        return QStringLiteral("stopped");
    case ProofOfPlayLog::Ended::Failed:
        return QStringLiteral("failed");
    case ProofOfPlayLog::Ended::Completed:
        break;
    }
    return QStringLiteral("completed");
}

} // namespace

ProofOfPlayLog::ProofOfPlayLog(const QString& path, qint64 maxBytes, int keep)
    : m_path(path)
    , m_maxBytes(maxBytes)
    , m_keep(std::max(keep, 1))
    , m_writer({kMaxPendingLines}, {},
               [this](BoundedWriter<QByteArray>&, BoundedWriter<QByteArray>::Lock& lock) { run(lock); })
{
}

ProofOfPlayLog::~ProofOfPlayLog() = default;

QByteArray ProofOfPlayLog::line(const PlayedBuildInfo& info, qint64 timelineNowMs, qint64 wallNowMs,
                                const Device& device, Ended ended)
{
    const auto [startWall, endWall] = wallTimes(info, timelineNowMs, wallNowMs);
    QJsonObject object{
        {QStringLiteral("start"), isoTime(startWall)},
        {QStringLiteral("end"), isoTime(endWall)},
        {QStringLiteral("duration_ms"), info.finishedAt - info.startedAt},
        {QStringLiteral("slide"), info.slideName},
        {QStringLiteral("build"), info.buildIndex},
        {QStringLiteral("kind"), QString::fromLatin1(assetKind(info.assetType))},
        {QStringLiteral("name"), info.assetName},
        {QStringLiteral("source"), info.source},
        {QStringLiteral("play_counter"), info.playCounter},
        {QStringLiteral("ended"), endedText(ended)},
    };
    if (!device.hostname.isEmpty())
        object.insert(QStringLiteral("hostname"), device.hostname);
    if (!device.screenName.isEmpty())
        object.insert(QStringLiteral("screen_name"), device.screenName);
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

std::vector<std::string> ProofOfPlayLog::journalFields(const PlayedBuildInfo& info, qint64 timelineNowMs,
                                                       qint64 wallNowMs)
{
    const auto [startWall, endWall] = wallTimes(info, timelineNowMs, wallNowMs);
    const QString kind = QString::fromLatin1(assetKind(info.assetType));
    // A page's address may carry an edge app's id, which the journal must not show.
    const QString source = withEdgeAppIdsHidden(info.source);
    const auto field = [](const char* name, const QString& value) { return name + value.toStdString(); };
    return {
        "PRIORITY=6",
        field("MESSAGE=", QStringLiteral("Played build %1 of slide \"%2\" (%3 \"%4\") for %5 ms")
                              .arg(QString::number(info.buildIndex), info.slideName, kind, info.assetName,
                                   QString::number(info.finishedAt - info.startedAt))),
        std::string("MESSAGE_ID=") + kJournalMessageId,
        field("KESTROVA_SLIDE=", info.slideName),
        field("KESTROVA_BUILD=", QString::number(info.buildIndex)),
        field("KESTROVA_KIND=", kind),
        field("KESTROVA_ASSET=", info.assetName),
        field("KESTROVA_SOURCE=", source),
        field("KESTROVA_START=", isoTime(startWall)),
        field("KESTROVA_END=", isoTime(endWall)),
        field("KESTROVA_DURATION_MS=", QString::number(info.finishedAt - info.startedAt)),
        field("KESTROVA_PLAY_COUNTER=", QString::number(info.playCounter)),
    };
}

std::size_t ProofOfPlayLog::waiting() const
{
    std::lock_guard<std::mutex> lock(m_writer.mutex());
    return m_writer.items().size();
}

void ProofOfPlayLog::setMetadata(const KestrovaMetadata& metadata)
{
    std::lock_guard<std::mutex> lock(m_writer.mutex());
    m_device = {metadata.hostname(), metadata.screenName()};
}

void ProofOfPlayLog::started(const PlayedBuildInfo& info)
{
    std::lock_guard<std::mutex> lock(m_writer.mutex());
    m_onScreen = info;
}

void ProofOfPlayLog::record(const PlayedBuildInfo& info, qint64 timelineNowMs)
{
    Device device;
    {
        std::lock_guard<std::mutex> lock(m_writer.mutex());
        // Once stopped, the build on screen has its line already.
        if (m_stopped)
            return;
        m_onScreen.reset();
        device = m_device;
    }
    post(info, timelineNowMs, device, info.failed ? Ended::Failed : Ended::Completed);
}

void ProofOfPlayLog::stop(qint64 timelineNowMs, std::chrono::milliseconds patience)
{
    std::optional<PlayedBuildInfo> onScreen;
    Device device;
    {
        std::lock_guard<std::mutex> lock(m_writer.mutex());
        m_stopped = true;
        onScreen = std::exchange(m_onScreen, std::nullopt);
        device = m_device;
    }
    if (onScreen) {
        onScreen->finishedAt = timelineNowMs;
        post(*onScreen, timelineNowMs, device, Ended::Stopped);
    }
    {
        std::unique_lock<std::mutex> lock(m_writer.mutex());
        if (!m_idle.wait_for(lock, patience, [this] { return m_writer.items().empty(); }))
            LOG(WARNING) << m_writer.items().size() << " proof-of-play lines were not written to " << m_path
                         << " before the stop";
    }
    // On disk before the process ends, in case the device is switched off next.
    QFile file(m_path);
    if (file.open(QIODevice::ReadOnly))
        ::fsync(file.handle());
}

void ProofOfPlayLog::post(const PlayedBuildInfo& info, qint64 timelineNowMs, const Device& device, Ended ended)
{
    if (!info.hasAsset) {
        LOG(WARNING) << "Build " << info.buildIndex << " of slide \"" << info.slideName
                     << "\" had nothing to show; it gets no proof-of-play line";
        return;
    }
    const QByteArray text = line(info, timelineNowMs, QDateTime::currentMSecsSinceEpoch(), device, ended);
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
    if (info.exists() && info.isFile() && info.size() + text.size() > m_maxBytes && info.size() > 0)
        rotate();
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

void ProofOfPlayLog::rotate()
{
    const auto rotated = [this](int number) { return m_path + QLatin1Char('.') + QString::number(number); };
    // The oldest goes, and with it any older ones a run that kept more files left behind.
    for (int number = m_keep; QFile::exists(rotated(number)); ++number)
        QFile::remove(rotated(number));
    for (int number = m_keep; number >= 1; --number) {
        const QString from = number > 1 ? rotated(number - 1) : m_path;
        if (number > 1 && !QFile::exists(from))
            continue;
        if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(rotated(number)).constData()) != 0)
            LOG(WARNING) << "Unable to rotate " << from << " to " << rotated(number);
    }
}
