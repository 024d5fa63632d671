/*
 * Answers each requested name's content type from the extension alone, under one lock, and caches
 * it by the full name so a repeated request skips the database.
 */
#include "base/contenttypes.h"

#include <QMutexLocker>

QByteArray ContentTypes::of(const QString& requestedName)
{
    constexpr int kMostCached = 4096;
    QMutexLocker locker(&m_lock);
    const auto cached = m_cached.constFind(requestedName);
    if (cached != m_cached.constEnd())
        return cached.value();
    QString type = m_mimeDatabase.mimeTypeForFile(requestedName, QMimeDatabase::MatchExtension).name();
    if (type == QLatin1String("application/x-extension-html"))
        type = QStringLiteral("text/html");
    // Emptied whole at 4096 names.
    if (m_cached.size() >= kMostCached)
        m_cached.clear();
    return *m_cached.insert(requestedName, type.toUtf8());
}
