// The moment a predicate is evaluated against, as local wall-clock values. The values are
// worked out once per moment: a search through a large playlist evaluates thousands of
// predicates against one moment, and each local-time conversion costs.
#pragma once

#include <QDateTime>

#include <cstdint>

class PredicateDateTime {
public:
    // Now, with the system time zone attached; in UTC when the system has no data for its
    // zone (no tzdata), said once as a WARNING.
    PredicateDateTime();
    explicit PredicateDateTime(const QDateTime& dateTime);

    // Milliseconds from the epoch to 00:00 UTC of the local calendar date: the local date
    // encoded as a UTC midnight, so the time zone plays no part.
    int64_t dateInMilliseconds() const { return m_dateMs; }
    // Milliseconds since the start of the local day; 0 if the time is invalid.
    uint32_t timeInMilliseconds() const { return m_timeMs; }
    // Monday 0 through Sunday 6; -1 for an invalid date.
    int weekday() const { return m_weekday; }

    // Moves to another instant, keeping the time zone.
    void setMSecsSinceEpoch(qint64 msecs);
    const QDateTime& dateTime() const { return m_dateTime; }

private:
    void takeLocalValues();

    QDateTime m_dateTime;
    int64_t m_dateMs = 0;
    uint32_t m_timeMs = 0;
    int m_weekday = -1;
};
