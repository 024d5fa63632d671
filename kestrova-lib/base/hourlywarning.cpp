/*
 * One process-wide map, under a mutex, holds each key's last true time; a key is due at first and
 * again an hour after its last true.
 */
#include "base/hourlywarning.h"

#include <QDateTime>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>

bool HourlyWarning::due(const QString& key)
{
    static QMutex mutex;
    static QHash<QString, qint64> lastWarned;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    QMutexLocker lock(&mutex);
    const auto last = lastWarned.constFind(key);
    if (last != lastWarned.constEnd() && now - *last < 3600 * 1000)
        return false;
    lastWarned.insert(key, now);
    return true;
}
