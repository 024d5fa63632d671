#include "playback/proofofplaylog.h"

#include "base/logging.h"
#include "base/safefile.h"
#include "playlist/kestrovametadata.h"

#include <glog/logging.h>

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>

#include <sys/stat.h>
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
        // Empty for content that came without a version.
        {QStringLiteral("content_version"), info.content.version},
        {QStringLiteral("content_hash"), info.content.hash},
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
        field("KESTROVA_CONTENT_VERSION=", info.content.version),
        field("KESTROVA_CONTENT_HASH=", info.content.hash),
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
    quint64 attempted = 0;
    {
        std::lock_guard<std::mutex> lock(m_writer.mutex());
        m_stopped = true;
        attempted = m_attempts;
        onScreen = std::exchange(m_onScreen, std::nullopt);
        device = m_device;
    }
    if (onScreen) {
        onScreen->finishedAt = timelineNowMs;
        post(*onScreen, timelineNowMs, device, Ended::Stopped);
    }
    {
        std::unique_lock<std::mutex> lock(m_writer.mutex());
        // A file that refuses the lines (full, or not a file of ours) is not waited for.
        const bool posted = onScreen && onScreen->hasAsset;
        const auto done = [&] {
            return m_writer.items().empty() || (m_failing && (m_attempts > attempted || !posted));
        };
        if (!m_idle.wait_for(lock, patience, done) || !m_writer.items().empty())
            LOG(WARNING) << m_writer.items().size() << " proof-of-play lines were not written to " << m_path
                         << " before the stop";
    }
    // On disk before the process ends, in case the device is switched off next. Opened
    // without blocking: a FIFO planted at the path must not hold up the stop.
    const QFileInfo info(m_path);
    QString error;
    const int fd = safefile::openBeneath(info.absolutePath(), info.fileName(), nullptr, &error);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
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
    lock.unlock();
    repairTornTail();
    lock.lock();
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
        const std::vector<QByteArray> batch(m_writer.items().begin(), m_writer.items().end());
        lock.unlock();
        QString error;
        const std::size_t written = append(batch, &error);
        lock.lock();
        ++m_attempts;
        m_writer.removeFront(written);
        const bool all = written == batch.size();
        if (all) {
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
        if (m_writer.stopping() && (!all || m_writer.items().empty()))
            return;
    }
}

std::size_t ProofOfPlayLog::append(const std::vector<QByteArray>& lines, QString* error)
{
    std::size_t written = 0;
    while (written < lines.size()) {
        // Only a regular file of its own is rotated: a link or anything else at the path is
        // left where it is, and refused below.
        struct stat info {};
        const QByteArray name = QFile::encodeName(m_path);
        if (::lstat(name.constData(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0
            && info.st_size + lines[written].size() > m_maxBytes)
            rotate();
        const int fd = safefile::openForAppend(m_path, error);
        if (fd < 0)
            return written;
        // Line by line, each whole or not at all, until the file is full.
        bool rotateFirst = false;
        const std::size_t before = written;
        bool newFile = false;
        while (written < lines.size() && !rotateFirst) {
            struct stat now {};
            if (::fstat(fd, &now) != 0) {
                *error = QString::fromLocal8Bit(std::strerror(errno));
                break;
            }
            if (written == before)
                newFile = now.st_size == 0;
            if (now.st_size > 0 && now.st_size + lines[written].size() > m_maxBytes) {
                rotateFirst = true;
                break;
            }
            if (!safefile::writeAll(fd, lines[written], now.st_size, error))
                break;
            ++written;
        }
        // On the disk before the next batch: a power cut loses at most the lines of the
        // moment, never older ones. A new file's name is made durable with its folder.
        if (written > before) {
            ::fdatasync(fd);
            if (newFile)
                safefile::syncFolderOf(m_path);
        }
        ::close(fd);
        if (!rotateFirst)
            break;
    }
    return written;
}

void ProofOfPlayLog::repairTornTail()
{
    // Lines are written whole or cut back, so only a crash or a power cut in the middle of
    // a write leaves a last line without its end. It is cut off rather than joined to the
    // next line, and kept aside in path + ".torn".
    struct stat there {};
    if (::lstat(QFile::encodeName(m_path).constData(), &there) != 0 || !S_ISREG(there.st_mode))
        return; // nothing yet, or refused when the first line is written
    QString error;
    const int fd = safefile::openForAppend(m_path, &error);
    if (fd < 0)
        return;
    struct stat now {};
    off_t end = ::fstat(fd, &now) == 0 ? now.st_size : 0;
    char last = '\n';
    if (end == 0 || ::pread(fd, &last, 1, end - 1) != 1 || last == '\n') {
        ::close(fd);
        return;
    }
    // Back to the end of the last whole line.
    QByteArray torn;
    off_t cut = end;
    constexpr off_t kChunk = 4096;
    bool found = false;
    while (cut > 0 && !found) {
        const off_t from = std::max<off_t>(0, cut - kChunk);
        QByteArray chunk(int(cut - from), Qt::Uninitialized);
        if (::pread(fd, chunk.data(), size_t(chunk.size()), from) != chunk.size()) {
            ::close(fd);
            return;
        }
        const int newline = chunk.lastIndexOf('\n');
        found = newline >= 0;
        const int keep = found ? newline + 1 : 0;
        if (torn.size() < kMaxTornBytes)
            torn.prepend(chunk.mid(keep));
        cut = from + keep;
    }
    const int aside = safefile::openForAppend(m_path + QStringLiteral(".torn"), &error);
    bool keptAside = false;
    if (aside >= 0) {
        struct stat asideInfo {};
        const off_t restore = ::fstat(aside, &asideInfo) == 0 ? asideInfo.st_size : 0;
        keptAside = safefile::writeAll(aside, torn.left(kMaxTornBytes) + '\n', restore, &error);
        ::close(aside);
    }
    const bool cutOff = ::ftruncate(fd, cut) == 0;
    const int cutError = errno;
    ::close(fd);
    if (!cutOff) {
        LOG(WARNING) << "The last line of proof-of-play file " << m_path << " was cut short and cannot be cut off: "
                     << std::strerror(cutError);
        return;
    }
    if (keptAside)
        LOG(WARNING) << "The last line of proof-of-play file " << m_path << " was cut short (" << end - cut
                     << " bytes); it was moved to " << m_path << ".torn";
    else
        LOG(WARNING) << "The last line of proof-of-play file " << m_path << " was cut short (" << end - cut
                     << " bytes); it was removed (" << m_path << ".torn: " << error << ")";
}

void ProofOfPlayLog::rotate()
{
    const auto rotated = [this](int number) { return m_path + QLatin1Char('.') + QString::number(number); };
    // Names are looked at, never followed: a link is moved or removed as itself.
    const auto exists = [](const QString& path) {
        struct stat info {};
        return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
    };
    // The oldest goes, and with it any older ones a run that kept more files left behind.
    for (int number = m_keep; exists(rotated(number)); ++number)
        ::unlink(QFile::encodeName(rotated(number)).constData());
    for (int number = m_keep; number >= 1; --number) {
        const QString from = number > 1 ? rotated(number - 1) : m_path;
        if (number > 1 && !exists(from))
            continue;
        if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(rotated(number)).constData()) != 0)
            LOG(WARNING) << "Unable to rotate " << from << " to " << rotated(number) << ": " << std::strerror(errno);
    }
}
