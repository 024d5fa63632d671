#include "playlist/predicatedatetime.h"

#include "base/logging.h"

#include <QTimeZone>

#include <mutex>

namespace {
constexpr qint64 kJulianDayOfEpoch = 2440588; // 1970-01-01
constexpr int64_t kMillisecondsPerDay = 86400000;
} // namespace

PredicateDateTime::PredicateDateTime()
{
    const QTimeZone zone = QTimeZone::systemTimeZone();
    if (zone.isValid()) {
        m_dateTime = QDateTime::currentDateTime();
        m_dateTime.setTimeZone(zone);
    } else {
        // Without zone data (no tzdata, no /etc/localtime) the local time is UTC; a date
        // in an invalid zone would be invalid, and no predicate would ever hold.
        static std::once_flag warned;
        std::call_once(warned, [] {
            LOG(WARNING) << "The system time zone \"" << QTimeZone::systemTimeZoneId().toStdString()
                         << "\" has no zone data (package tzdata): schedules are evaluated in UTC";
        });
        m_dateTime = QDateTime::currentDateTimeUtc();
    }
    takeLocalValues();
}

PredicateDateTime::PredicateDateTime(const QDateTime& dateTime)
    : m_dateTime(dateTime)
{
    takeLocalValues();
}

void PredicateDateTime::setMSecsSinceEpoch(qint64 msecs)
{
    m_dateTime.setMSecsSinceEpoch(msecs);
    takeLocalValues();
}

void PredicateDateTime::takeLocalValues()
{
    // One conversion to local time for all three values.
    const QDate date = m_dateTime.date();
    const QTime time = m_dateTime.time();
    m_dateMs = date.isValid() ? (date.toJulianDay() - kJulianDayOfEpoch) * kMillisecondsPerDay : 0;
    m_timeMs = time.isValid() ? uint32_t(time.msecsSinceStartOfDay()) : 0;
    m_weekday = date.dayOfWeek() - 1; // dayOfWeek() is 0 for an invalid date
}
