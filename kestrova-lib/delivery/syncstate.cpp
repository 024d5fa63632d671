/*
 * Persists a SyncState as one JSON object. Loading never fails: a missing file gives the default
 * state silently, while an unreadable file or a document that is not an object gives the default
 * state with a warning. Missing or mistyped fields fall back to defaults one by one. Times are
 * stored as ISO text in UTC, and 64-bit counters travel as JSON doubles, which are exact up to
 * 2^53.
 */
#include "delivery/syncstate.h"

#include "base/safefile.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// An invalid time is written as an empty string, which timeFrom reads back as invalid.
QString timeText(const QDateTime& time)
{
    return time.isValid() ? time.toUTC().toString(Qt::ISODate) : QString();
}

QDateTime timeFrom(const QJsonValue& value)
{
    // A missing, non-string or unparsable value yields an invalid time.
    QDateTime time = QDateTime::fromString(value.toString(), Qt::ISODate);
    return time.isValid() ? time.toUTC() : QDateTime();
}

} // namespace

SyncState SyncState::load(const QString& path, QString* warning)
{
    // A missing file is the normal first run, so no warning is set.
    if (!QFileInfo::exists(path))
        return {};
    QString error;
    // Read with a 1 MiB cap.
    const auto bytes = safefile::readRegular(path, 1024 * 1024, &error);
    if (!bytes) {
        *warning = QStringLiteral("%1 cannot be read (%2); starting with an empty sync state").arg(path, error);
        return {};
    }
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(*bytes, &parseError);
    if (!document.isObject()) {
        *warning = QStringLiteral("%1 is not a JSON object (%2); starting with an empty sync state")
                       .arg(path, parseError.error != QJsonParseError::NoError ? parseError.errorString()
                                                                                 : QStringLiteral("another JSON value"));
        return {};
    }
    const QJsonObject o = document.object();
    SyncState state;
    state.etag = o.value(QStringLiteral("etag")).toString().toUtf8();
    state.lastSuccess = timeFrom(o.value(QStringLiteral("lastSuccess")));
    // A missing value reads as 0, and a negative one is clamped to 0.
    state.consecutiveFailures = qMax(0, o.value(QStringLiteral("consecutiveFailures")).toInt());
    state.nextAttempt = timeFrom(o.value(QStringLiteral("nextAttempt")));
    const QJsonObject reasons = o.value(QStringLiteral("failuresByReason")).toObject();
    for (auto it = reasons.begin(); it != reasons.end(); ++it)
        state.failuresByReason.insert(it.key(), qint64(it.value().toDouble()));
    state.downloadedBytesTotal = qint64(o.value(QStringLiteral("downloadedBytesTotal")).toDouble());
    state.highestVersion = qint64(o.value(QStringLiteral("highestVersion")).toDouble());
    // The hashes are hex text, so Latin-1 carries them unchanged.
    state.highestSha = o.value(QStringLiteral("highestSha")).toString().toLatin1();
    state.heldBackSha = o.value(QStringLiteral("heldBackSha")).toString().toLatin1();
    state.lastFullCheck = timeFrom(o.value(QStringLiteral("lastFullCheck")));
    return state;
}

bool SyncState::save(const QString& path, QString* error) const
{
    QJsonObject reasons;
    // Reason counts are written as doubles, the only number type a JSON object holds.
    for (auto it = failuresByReason.begin(); it != failuresByReason.end(); ++it)
        reasons.insert(it.key(), double(it.value()));
    const QJsonObject o{
        {QStringLiteral("etag"), QString::fromUtf8(etag)},
        {QStringLiteral("lastSuccess"), timeText(lastSuccess)},
        {QStringLiteral("consecutiveFailures"), consecutiveFailures},
        {QStringLiteral("nextAttempt"), timeText(nextAttempt)},
        {QStringLiteral("failuresByReason"), reasons},
        {QStringLiteral("downloadedBytesTotal"), double(downloadedBytesTotal)},
        {QStringLiteral("highestVersion"), double(highestVersion)},
        {QStringLiteral("highestSha"), QString::fromLatin1(highestSha)},
        {QStringLiteral("heldBackSha"), QString::fromLatin1(heldBackSha)},
        {QStringLiteral("lastFullCheck"), timeText(lastFullCheck)},
    };
    // The whole file is replaced in one call, with mode 0644.
    return safefile::replace(path, QJsonDocument(o).toJson(), 0644, true, error);
}
