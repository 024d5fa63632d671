/*
 * One sync run, the rollback and the status report, all around one store and one persisted state.
 * sync() takes the store lock without waiting, loads the state, honours the back-off and jitter,
 * then calls attempt(). attempt() fetches and verifies the manifest, judges it against the state,
 * and then either checks the version already on disk or has download() fetch the missing blobs
 * before building and switching to the new version. Every failure comes back as a labelled
 * Failure, which sync() counts, turns into a back-off and saves with the state before writing the
 * metrics. rollback() waits for the lock instead, switches to the next older kept version and
 * records the abandoned manifest as held back.
 */
#include "delivery/syncrun.h"

#include "delivery/contentsigner.h"
#include "delivery/fetcher.h"
#include "delivery/filedigest.h"
#include "delivery/syncdecisions.h"

#include "base/safefile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QUrl>

#include <glog/logging.h>

#include <algorithm>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <thread>

namespace {

// The failure reasons, as the metrics label them.
const char* const kReasons[] = {"network", "tls",    "clock", "http",  "truncated",
                                "hash",    "signature", "manifest", "replay", "space", "disk"};

// Cap in bytes passed to getDocument for the signature document.
constexpr qint64 kMaxSignatureBytes = 4096;

// Converts a QString into a form glog streams can take.
std::string text(const QString& s)
{
    return s.toStdString();
}

// The first 16 characters of a hex digest, for log and error messages only. The state keeps the
// full hash.
QString shortSha(const QByteArray& sha)
{
    return QString::fromLatin1(sha.left(16));
}

// Example: plural(1, "file", "files") gives "1 file" and plural(3, ...) gives "3 files".
QString plural(qint64 count, const char* one, const char* many)
{
    return QStringLiteral("%1 %2").arg(count).arg(QLatin1String(count == 1 ? one : many));
}

// Built afresh for each Fetcher; attempt() and download() each make their own. The timeout setting
// becomes the fetcher's low-speed limit.
FetchOptions fetchOptions(const SyncSettings& settings)
{
    FetchOptions options;
    options.caFile = settings.caFile;
    options.rateBytesPerSecond = settings.rateBytesPerSecond;
    options.lowSpeedSeconds = settings.timeoutSeconds;
    options.userAgent = QByteArrayLiteral("kestrova-sync/" KESTROVA_VERSION);
    return options;
}

QString resolved(const QString& base, const QString& relative)
{
    return QUrl(base).resolved(QUrl(relative)).toString();
}

} // namespace

// Example: the default content path "/var/lib/kestrova-viewer/content" gives
// "/var/lib/kestrova-viewer/sync". A relative content path is made absolute first.
QString SyncSettings::effectiveStoreDir() const
{
    if (!storeDir.isEmpty())
        return storeDir;
    return QFileInfo(QFileInfo(contentPath).absoluteFilePath()).absolutePath() + QStringLiteral("/sync");
}

// m_store reads m_settings after the move. This works only because m_settings is declared before
// m_store, so it is already constructed.
SyncRun::SyncRun(SyncSettings settings)
    : m_settings(std::move(settings))
    , m_store(m_settings.effectiveStoreDir(), m_settings.contentPath)
{
}

// The state file lives inside the store, so the store lock also guards it.
QString SyncRun::statePath() const
{
    return m_store.storeDir() + QStringLiteral("/state.json");
}

// A value in the variable that is not a number parses as 0 free bytes. Otherwise the result is
// blocks available to unprivileged users times the fragment size.
std::optional<qint64> SyncRun::freeBytes(const QString& folder, QString* error)
{
    const QByteArray override = qgetenv("KESTROVA_SYNC_FREE_BYTES");
    if (!override.isEmpty())
        return override.toLongLong();
    struct statvfs info {};
    if (::statvfs(QFile::encodeName(folder).constData(), &info) != 0) {
        *error = QStringLiteral("%1: %2").arg(folder, QString::fromLocal8Bit(std::strerror(errno)));
        return std::nullopt;
    }
    return qint64(info.f_bavail) * qint64(info.f_frsize);
}

// An flock on the store's lock file, released with the descriptor.
class StoreLock {
public:
    // Owns the descriptor. Closing it drops the flock, and deleting copies keeps that close to
    // exactly one.
    explicit StoreLock(int fd)
        : m_fd(fd)
    {
    }
    ~StoreLock() { ::close(m_fd); }
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;

private:
    int m_fd;
};

// The StoreLock is made before flock so that the descriptor is closed on every return, including a
// failed flock.
std::unique_ptr<StoreLock> SyncRun::lock(bool wait, QString* error) const
{
    if (!m_store.prepare(error))
        return nullptr;
    const QString path = m_store.storeDir() + QStringLiteral("/lock");
    // A link or FIFO planted at its name is refused, never followed or blocked on.
    QString reason;
    const int fd = safefile::openForAppend(path, &reason);
    if (fd < 0) {
        *error = QStringLiteral("%1: %2").arg(path, reason);
        return nullptr;
    }
    auto held = std::make_unique<StoreLock>(fd);
    // In non-blocking mode, EWOULDBLOCK means another run holds the lock. *error stays empty then,
    // so the caller can tell a busy store from a real failure.
    if (::flock(fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK)
            *error = QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return nullptr;
    }
    return held;
}

// The lock is held until the function returns, so loading, the attempt, saving and the metrics all
// happen under it.
int SyncRun::sync()
{
    QString error;
    const auto held = lock(false, &error);
    // A busy store ends in kDone rather than kFailed, and no failure is counted in the state.
    if (!held) {
        if (!error.isEmpty()) {
            LOG(WARNING) << "Content sync failed (disk): " << text(error);
            return kFailed;
        }
        LOG(INFO) << "Another kestrova-sync run holds " << text(m_store.storeDir()) << "/lock; this one stops";
        return kDone;
    }
    QString warning;
    SyncState state = SyncState::load(statePath(), &warning);
    if (!warning.isEmpty())
        LOG(WARNING) << text(warning);

    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Backing off changes nothing in the state but still refreshes the metrics file. ignoreBackoff
    // skips the check entirely.
    if (!m_settings.ignoreBackoff && state.nextAttempt.isValid() && state.nextAttempt > now) {
        LOG(INFO) << "Backing off after " << plural(state.consecutiveFailures, "failed run", "failed runs").toStdString()
                  << ": the next attempt is due at " << text(state.nextAttempt.toString(Qt::ISODate));
        writeMetrics(state);
        return kDone;
    }
    // A uniform pause in [0, jitterSeconds) seconds; for example, 30 gives up to 30000 ms. The
    // lock stays held while sleeping.
    if (m_settings.jitterSeconds > 0) {
        const auto pause = std::chrono::milliseconds(
            qint64(QRandomGenerator::global()->generateDouble() * m_settings.jitterSeconds * 1000));
        std::this_thread::sleep_for(pause);
    }

    const std::optional<Failure> failure = attempt(state);
    int status = kDone;
    if (failure) {
        LOG(WARNING) << "Content sync failed (" << text(failure->reason) << "): " << text(failure->message);
        // Both counters persist across runs. With 3 consecutive failures and a random value of
        // 0.5, the wait is 240000 ms.
        ++state.consecutiveFailures;
        ++state.failuresByReason[failure->reason];
        const qint64 wait = syncdecisions::backoffMilliseconds(state.consecutiveFailures,
                                                               QRandomGenerator::global()->generateDouble());
        // The wait counts from the end of the attempt, not from the earlier reading in now.
        state.nextAttempt = QDateTime::currentDateTimeUtc().addMSecs(wait);
        status = kFailed;
    } else {
        // A success, including a held-back manifest, clears the back-off, but failuresByReason
        // keeps its totals.
        state.consecutiveFailures = 0;
        state.nextAttempt = QDateTime();
        state.lastSuccess = QDateTime::currentDateTimeUtc();
    }
    // A failed save is only logged; the exit status still reports the attempt.
    if (!state.save(statePath(), &error))
        LOG(WARNING) << "Could not write the sync state " << text(statePath()) << ": " << text(error);
    writeMetrics(state);
    return status;
}

std::optional<SyncRun::Failure> SyncRun::attempt(SyncState& state)
{
    QString error;
    // A missing or unreadable key is labelled "signature", since nothing can be verified without
    // it.
    const auto key = safefile::readRegular(m_settings.keyFile, 64 * 1024, &error);
    if (!key)
        return Failure{QStringLiteral("signature"),
                       QStringLiteral("cannot read the publisher's key %1: %2").arg(m_settings.keyFile, error)};

    Fetcher fetcher(fetchOptions(m_settings));

    const std::optional<ContentStore::Version> current = m_store.current();
    // The kept manifest bytes back a conditional request. They are dropped unless they hash to the
    // sha the current version was accepted under.
    std::optional<QByteArray> keptBytes;
    if (current)
        keptBytes = m_store.manifestBytes(current->name, &error);
    // Only the very bytes accepted then may stand in for a 304.
    if (keptBytes && sha256Hex(*keptBytes) != current->manifestSha)
        keptBytes.reset();

    const QString url = m_settings.url;
    // The stored etag is sent only when kept bytes exist. Without them no tag is sent, so the
    // response can be used as the manifest rather than a 304.
    const DocumentResult document =
        fetcher.getDocument(url, keptBytes ? state.etag : QByteArray(), Manifest::kMaxBytes, QStringLiteral("manifest"));
    if (document.failure.failed())
        return Failure{document.failure.reason, document.failure.message};
    QByteArray bytes;
    // On this path the signature is not fetched again, because these bytes were verified when
    // accepted.
    if (document.status == 304 && keptBytes) {
        // The manifest of the version on screen, verified when it was accepted.
        bytes = *keptBytes;
    } else {
        bytes = document.body;
        // The signature is expected beside the manifest under the name manifest.sig.
        const QString signatureUrl = resolved(url, QStringLiteral("manifest.sig"));
        const DocumentResult signature =
            fetcher.getDocument(signatureUrl, QByteArray(), kMaxSignatureBytes, QStringLiteral("signature"));
        if (signature.failure.failed())
            return Failure{signature.failure.reason, signature.failure.message};
        // Trimming drops surrounding whitespace such as a trailing newline. The base64 is decoded
        // in the strict mode.
        const QByteArray raw = QByteArray::fromBase64(signature.body.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
        // The signature covers the exact bytes that are parsed and hashed below, so the verified
        // content and the version name match.
        if (!contentsigner::verify(*key, bytes, raw, &error)) {
            return Failure{QStringLiteral("signature"),
                           QStringLiteral("%1 is not a good signature of %2 by the key in %3: %4")
                               .arg(signatureUrl, url, m_settings.keyFile, error)};
        }
    }
    const std::optional<Manifest> manifest = Manifest::parse(bytes, &error);
    if (!manifest)
        return Failure{QStringLiteral("manifest"), QStringLiteral("%1: %2").arg(url, error)};
    // Both paths hash the bytes actually used, so a 304 yields the same name as the current
    // version.
    const QByteArray sha = sha256Hex(bytes);
    const QString name = ContentStore::versionName(manifest->version, sha);

    // HeldBack returns without a failure, so sync() treats it as a success, resets the back-off
    // and sets lastSuccess.
    switch (syncdecisions::judgeManifest(manifest->version, sha, state.highestVersion, state.highestSha,
                                         state.heldBackSha)) {
    case syncdecisions::ManifestVerdict::HeldBack:
        LOG(INFO) << "Version " << manifest->version << " (" << text(shortSha(sha)) << ") at " << text(url)
                  << " is held back after a rollback; the content stays at "
                  << (current ? QStringLiteral("version %1").arg(current->version) : QStringLiteral("no version"))
                         .toStdString();
        return std::nullopt;
    case syncdecisions::ManifestVerdict::Replay:
        // Two messages for the two replay cases: an older version, or the same version under a
        // different hash.
        if (manifest->version < state.highestVersion) {
            return Failure{QStringLiteral("replay"),
                           QStringLiteral("%1 offers version %2 (%3), older than version %4 accepted before")
                               .arg(url)
                               .arg(manifest->version)
                               .arg(shortSha(sha))
                               .arg(state.highestVersion)};
        }
        return Failure{QStringLiteral("replay"),
                       QStringLiteral("%1 offers version %2 as %3, but version %2 was accepted as %4")
                           .arg(url)
                           .arg(manifest->version)
                           .arg(shortSha(sha), shortSha(state.highestSha))};
    case syncdecisions::ManifestVerdict::Accept:
        break;
    }

    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Called only after the version on disk is verified or switched to. Accepting ends any hold.
    // The etag is stored only from a 200, since a 304 leaves the stored tag in place.
    const auto accept = [&] {
        state.highestVersion = manifest->version;
        state.highestSha = sha;
        state.heldBackSha.clear();
        if (document.status == 200)
            state.etag = document.etag;
    };
    // The published version is already on screen, so its files are checked rather than downloaded.
    if (current && current->name == name) {
        const bool full = syncdecisions::diskCheck(state.lastFullCheck, now) == syncdecisions::DiskCheck::FullHash;
        const QStringList damaged = m_store.damagedFiles(name, *manifest, full);
        // lastFullCheck moves only when a full hash found nothing damaged. A failing check stays
        // due on the next run.
        if (damaged.isEmpty()) {
            if (full)
                state.lastFullCheck = now;
            accept();
            LOG(INFO) << "Content version " << manifest->version << " (" << text(shortSha(sha)) << ") is up to date: "
                      << text(plural(qint64(manifest->files.size()), "file", "files")) << " verified";
            return std::nullopt;
        }
        LOG(WARNING) << "Content version " << manifest->version << " in " << text(m_store.versionPath(name))
                     << " has damaged files, fetched again: " << text(damaged.join(QStringLiteral(", ")));
        // A damaged file shares its blob through the hard link: drop the blob as well
        // when it is bad too, so that it is fetched again.
        for (const ManifestFile& file : manifest->files) {
            // Undamaged files keep their blobs. A blob that cannot be digested or hashes
            // differently is removed so that download() counts it as missing.
            if (!damaged.contains(file.path))
                continue;
            const QString blob = m_store.blobPath(file.sha256);
            const auto digest = digestFile(blob, &error);
            if (!digest || digest->sha256 != file.sha256)
                QFile::remove(blob);
        }
    }

    // Measures download, build and switch, for the log line only.
    QElapsedTimer clock;
    clock.start();
    int files = 0;
    qint64 fileBytes = 0;
    // Computed before download() creates blobs. The result is true when no file with content
    // already had a blob, so every non-empty blob was hashed during this run. Empty files are
    // ignored.
    const bool allDownloaded = std::none_of(manifest->files.begin(), manifest->files.end(), [this](const ManifestFile& f) {
        return f.size > 0 && QFileInfo::exists(m_store.blobPath(f.sha256));
    });
    if (auto failure = download(*manifest, state, &files, &fileBytes))
        return failure;
    // The manifest bytes and sha go with the build, so the kept manifest can stand in for a later
    // 304.
    if (!m_store.build(*manifest, bytes, sha, &error))
        return Failure{QStringLiteral("disk"), QStringLiteral("cannot build version %1: %2").arg(manifest->version).arg(error)};
    if (!m_store.switchTo(name, &error))
        return Failure{QStringLiteral("disk"), error};
    // The state accepts the version only after the switch succeeded, so the state never names a
    // version the link did not reach.
    accept();
    // Every blob of this version was hashed as it came in: the day's full check is done.
    if (allDownloaded)
        state.lastFullCheck = now;
    // The version left behind is passed as the just-left one so that collect() does not remove it.
    // With no previous version, an empty name is passed.
    m_store.collect(m_settings.keep, current ? current->name : QString());
    LOG(INFO) << "Switched content to version " << manifest->version << " (" << text(shortSha(sha))
              << "): " << text(plural(files, "file", "files")) << " of " << fileBytes << " bytes downloaded in "
              << text(QString::number(double(clock.elapsed()) / 1000.0, 'f', 1)) << " s";
    return std::nullopt;
}

std::optional<SyncRun::Failure> SyncRun::download(const Manifest& manifest, SyncState& state, int* files,
                                                  qint64* bytes)
{
    // Each missing blob once, named by the first path that lists it.
    std::map<QByteArray, const ManifestFile*> missing;
    // Keyed by sha, so a blob listed under several paths is fetched once. Iterating the map
    // downloads in hash order. The pointers stay valid because the manifest outlives the loop.
    for (const ManifestFile& file : manifest.files) {
        if (!missing.count(file.sha256) && !QFileInfo::exists(m_store.blobPath(file.sha256)))
            missing.emplace(file.sha256, &file);
    }
    qint64 missingBytes = 0;
    qint64 partialBytes = 0;
    // A partial file counts only up to the expected size. For example, a 12 MiB partial for a 10
    // MiB file counts as 10 MiB.
    for (const auto& entry : missing) {
        missingBytes += entry.second->size;
        const QFileInfo partial(m_store.partialPath(entry.first));
        if (partial.exists())
            partialBytes += qMin(partial.size(), entry.second->size);
    }
    QString error;
    // Space is checked before any blob is fetched, so a full disk fails early as "space".
    const qint64 needed = syncdecisions::spaceNeeded(missingBytes, partialBytes);
    const std::optional<qint64> available = freeBytes(m_store.storeDir(), &error);
    if (!available)
        return Failure{QStringLiteral("disk"), error};
    if (*available < needed) {
        return Failure{QStringLiteral("space"),
                       QStringLiteral("version %1 needs %2 bytes free in %3 (downloads and a margin), but %4 are free")
                           .arg(manifest.version)
                           .arg(needed)
                           .arg(m_store.storeDir())
                           .arg(*available)};
    }

    Fetcher fetcher(fetchOptions(m_settings));
    for (const auto& entry : missing) {
        const ManifestFile& file = *entry.second;
        // Blobs are addressed by hash under files/ beside the manifest URL.
        const QString url = resolved(m_settings.url, QStringLiteral("files/") + QString::fromLatin1(file.sha256));
        const QString partial = m_store.partialPath(file.sha256);
        const BlobResult result = fetcher.getBlob(url, partial, file.size);
        // Received bytes count toward the total even when the fetch fails.
        state.downloadedBytesTotal += result.received;
        if (result.failure.failed()) {
            return Failure{result.failure.reason, QStringLiteral("%1: %2").arg(file.path, result.failure.message)};
        }
        // The whole partial file is hashed, covering any earlier resumed bytes as well as this
        // run's.
        const auto digest = digestFile(partial, &error);
        if (!digest)
            return Failure{QStringLiteral("disk"), error};
        if (digest->sha256 != file.sha256) {
            // A mismatched partial is removed so the next run starts that blob from nothing.
            QFile::remove(partial);
            return Failure{QStringLiteral("hash"),
                           QStringLiteral("%1 (for %2) has SHA-256 %3, the manifest gives %4")
                               .arg(url, file.path, QString::fromLatin1(digest->sha256), QString::fromLatin1(file.sha256))};
        }
        const QString blob = m_store.blobPath(file.sha256);
        // A blob appears under its final name only after its hash matched.
        if (::rename(QFile::encodeName(partial).constData(), QFile::encodeName(blob).constData()) != 0) {
            return Failure{QStringLiteral("disk"),
                           QStringLiteral("%1: %2").arg(blob, QString::fromLocal8Bit(std::strerror(errno)))};
        }
        safefile::syncFolderOf(blob);
        // Counts are per unique blob, so duplicated files count once.
        ++*files;
        *bytes += file.size;
    }
    return std::nullopt;
}

// Waits for the lock, so a rollback runs after any sync in progress rather than failing.
int SyncRun::rollback()
{
    QString error;
    const auto held = lock(true, &error);
    if (!held) {
        LOG(WARNING) << "Rollback failed: " << text(error);
        return kFailed;
    }
    const auto current = m_store.current();
    if (!current) {
        LOG(WARNING) << "Rollback failed: " << text(m_store.contentPath()) << " is no link to a version in "
                     << text(m_store.storeDir());
        return kFailed;
    }
    std::optional<ContentStore::Version> older;
    // Picks the highest version below the current one. Example: with 5, 7 and 9 kept and 9
    // current, the link moves to 7.
    for (const ContentStore::Version& v : m_store.versions()) {
        if (v.version < current->version && (!older || v.version > older->version))
            older = v;
    }
    if (!older) {
        LOG(WARNING) << "Rollback failed: no version older than version " << current->version << " is kept in "
                     << text(m_store.storeDir()) << "/versions";
        return kFailed;
    }
    if (!m_store.switchTo(older->name, &error)) {
        LOG(WARNING) << "Rollback failed: " << text(error);
        return kFailed;
    }
    QString warning;
    SyncState state = SyncState::load(statePath(), &warning);
    if (!warning.isEmpty())
        LOG(WARNING) << text(warning);
    // The state is changed only after the switch. highestVersion stays, so judgeManifest refuses
    // the held-back manifest, and any other manifest of that version, until a higher version is
    // published.
    state.heldBackSha = current->manifestSha;
    // The tag named the manifest left behind.
    state.etag.clear();
    if (!state.save(statePath(), &error))
        LOG(WARNING) << "Could not write the sync state " << text(statePath()) << ": " << text(error);
    writeMetrics(state);
    LOG(INFO) << "Rolled back content from version " << current->version << " to version " << older->version
              << "; version " << current->version << "'s manifest is held back until a newer one is published";
    return kDone;
}

// Read-only: it takes no lock and never saves the state, so a run in progress may be reflected
// only partly.
QString SyncRun::status() const
{
    QString warning;
    const SyncState state = SyncState::load(statePath(), &warning);
    if (!warning.isEmpty())
        LOG(WARNING) << text(warning);
    const auto current = m_store.current();
    const auto time = [](const QDateTime& t, const char* none) {
        return t.isValid() ? t.toString(Qt::ISODate) : QString::fromLatin1(none);
    };
    QString out;
    const auto line = [&out](const QString& key, const QString& value) { out += key + QStringLiteral(": ") + value + QLatin1Char('\n'); };
    line(QStringLiteral("current version"), current ? QString::number(current->version) : QStringLiteral("none"));
    line(QStringLiteral("current hash"), current ? QString::fromLatin1(current->manifestSha) : QStringLiteral("none"));
    line(QStringLiteral("last success"), time(state.lastSuccess, "never"));
    line(QStringLiteral("consecutive failures"), QString::number(state.consecutiveFailures));
    // Every known reason is listed, with 0 where none was counted, so the output always has the
    // same lines.
    for (const char* reason : kReasons)
        line(QStringLiteral("failures %1").arg(QLatin1String(reason)), QString::number(state.failuresByReason.value(QLatin1String(reason))));
    // An invalid nextAttempt means no back-off is pending, shown as "now".
    line(QStringLiteral("next attempt"), time(state.nextAttempt, "now"));
    line(QStringLiteral("highest version accepted"), QString::number(state.highestVersion));
    line(QStringLiteral("held back hash"), state.heldBackSha.isEmpty() ? QStringLiteral("none") : QString::fromLatin1(state.heldBackSha));
    line(QStringLiteral("downloaded bytes"), QString::number(state.downloadedBytesTotal));
    return out;
}

void SyncRun::writeMetrics(const SyncState& state) const
{
    // Without a configured file, no metrics are written.
    if (m_settings.metricsFile.isEmpty())
        return;
    QByteArray out;
    // The text exposition format of Prometheus. Each metric is preceded by its HELP and TYPE
    // lines.
    out += "# HELP kestrova_sync_last_success_timestamp_seconds When the last sync run succeeded.\n"
           "# TYPE kestrova_sync_last_success_timestamp_seconds gauge\n";
    out += "kestrova_sync_last_success_timestamp_seconds " +
           QByteArray::number(state.lastSuccess.isValid() ? state.lastSuccess.toSecsSinceEpoch() : 0) + '\n';
    out += "# HELP kestrova_sync_failures_total Failed sync runs by reason.\n"
           "# TYPE kestrova_sync_failures_total counter\n";
    for (const char* reason : kReasons) {
        out += QByteArray("kestrova_sync_failures_total{reason=\"") + reason + "\"} " +
               QByteArray::number(state.failuresByReason.value(QLatin1String(reason))) + '\n';
    }
    out += "# HELP kestrova_sync_downloaded_bytes_total Bytes the sync downloaded.\n"
           "# TYPE kestrova_sync_downloaded_bytes_total counter\n";
    out += "kestrova_sync_downloaded_bytes_total " + QByteArray::number(state.downloadedBytesTotal) + '\n';
    // The content info metric appears only while the content link resolves to a version.
    if (const auto current = m_store.current()) {
        out += "# HELP kestrova_sync_content_info The content version the link points to.\n"
               "# TYPE kestrova_sync_content_info gauge\n";
        out += "kestrova_sync_content_info{version=\"" + QByteArray::number(current->version) + "\",hash=\"" +
               current->manifestSha + "\"} 1\n";
    }
    QString error;
    // The file is replaced whole with mode 0644, and a failure is only logged.
    if (!safefile::replace(m_settings.metricsFile, out, 0644, true, &error))
        LOG(WARNING) << "Could not write the sync metrics " << text(m_settings.metricsFile) << ": " << text(error);
}
