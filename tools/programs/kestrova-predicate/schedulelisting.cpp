/*
 * Lists when a schedule answer holds by walking the local minutes of a run of days and joining
 * consecutive minutes that hold into intervals. forEachMinute yields each wall-clock minute the
 * system time zone shows, in order. intervals keeps at most one open interval, extends it while
 * the answer holds and closes it at the first minute that does not, or after the last day. Small
 * helpers read the command-line first day and day count, and format an interval as text.
 */
#include "schedulelisting.h"

#include "predicateexpr.h"

#include "playlist/predicatedatetime.h"
#include "playlist/slidepredicate.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTime>
#include <QTimeZone>

namespace predicate {

namespace {

constexpr int kMinutesPerDay = 24 * 60;

QString clock(int minute)
{
    // Minutes since midnight as HH:MM; 1020 gives 17:00.
    return QString::asprintf("%02d:%02d", minute / 60, minute % 60);
}

QString stamp(const QDate& date, int minute)
{
    // dayOfWeek() is 1 for Monday, hence the -1.
    static const char* const names[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    return QStringLiteral("%1 %2 %3")
        .arg(dateText(dayNumber(date)), QLatin1String(names[date.dayOfWeek() - 1]), clock(minute));
}

} // namespace

std::vector<ScheduleInterval> ScheduleListing::intervals(const SlidePredicate& predicate, const QDate& from, int days)
{
    return intervals([&predicate](const PredicateDateTime& moment) { return predicate.evaluate(moment); }, from, days);
}

std::vector<ScheduleInterval> ScheduleListing::intervals(const std::function<bool(const PredicateDateTime&)>& holds,
                                                         const QDate& from, int days)
{
    std::vector<ScheduleInterval> found;
    bool open = false;
    QDate lastDate;
    int lastMinute = 0;
    // The end is the minute after the last one that held. A last minute of 1439 gives endMinute 0
    // on lastDate + 1.
    auto close = [&] {
        found.back().endDate = lastMinute + 1 == kMinutesPerDay ? lastDate.addDays(1) : lastDate;
        found.back().endMinute = (lastMinute + 1) % kMinutesPerDay;
        open = false;
    };

    forEachMinute(from, days, [&](const QDate& date, int minute, const PredicateDateTime& moment) {
        if (holds(moment)) {
            if (!open) {
                // The end fields are placeholders until close() fills them in.
                found.push_back(ScheduleInterval{date, minute, date, minute});
                open = true;
            }
            // The end follows the last minute that held, not the current minute, so skipped
            // minutes in between do not shift it.
            lastDate = date;
            lastMinute = minute;
        } else if (open) {
            close();
        }
        return true;
    });
    // An interval still holding at the end of the last day is cut there.
    if (open)
        close();
    return found;
}

void ScheduleListing::forEachMinute(const QDate& from, int days, const MinuteVisitor& visit)
{
    const QTimeZone zone = QTimeZone::systemTimeZone();
    for (int d = 0; d < days; ++d) {
        const QDate date = from.addDays(d);
        // A day whose midnights are 24 hours apart shows every minute once; only a day the
        // clock changes on needs each minute looked up.
        const QDateTime start(date, QTime(0, 0), zone);
        const QDateTime end(date.addDays(1), QTime(0, 0), zone);
        // A day counts as steady only if both midnights are valid, both show 00:00 and they are
        // exactly 86400 seconds apart. Any other day builds each minute in the zone and checks it.
        const bool steady = start.isValid() && end.isValid() && start.time() == QTime(0, 0)
            && end.time() == QTime(0, 0) && start.secsTo(end) == kMinutesPerDay * 60;
        for (int minute = 0; minute < kMinutesPerDay; ++minute) {
            const QTime time(minute / 60, minute % 60);
            if (!steady) {
                // A wall-clock time the clock skips gives an invalid or moved date-time.
                const QDateTime moment(date, time, zone);
                if (!moment.isValid() || moment.date() != date || moment.time() != time)
                    continue;
            }
            // The moment is built in UTC from the wall-clock date and time, so it carries local
            // values without a zone lookup. Because minutes are counted by wall-clock value, a
            // repeated hour is visited once.
            if (!visit(date, minute, PredicateDateTime(QDateTime(date, time, Qt::UTC))))
                return;
        }
    }
}

QDate ScheduleListing::parseFirstDay(const QString& text)
{
    static const QRegularExpression shape(QStringLiteral("^([0-9]{4})-([0-9]{2})-([0-9]{2})$"));
    const QRegularExpressionMatch m = shape.match(text);
    // A string of the right shape but an impossible date still yields an invalid QDate.
    return m.hasMatch() ? QDate(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt()) : QDate();
}

int ScheduleListing::parseDays(const QString& text)
{
    bool ok = false;
    const int days = text.toInt(&ok);
    // "0", negative numbers, values above kMaxDays and non-numbers all give 0.
    return ok && days >= 1 && days <= kMaxDays ? days : 0;
}

QString ScheduleListing::format(const ScheduleInterval& interval)
{
    QString end;
    // The end is a bare clock time on the same date, "24:00" for the next midnight, and a full
    // stamp otherwise.
    if (interval.endDate == interval.startDate)
        end = clock(interval.endMinute);
    else if (interval.endDate == interval.startDate.addDays(1) && interval.endMinute == 0)
        end = QStringLiteral("24:00");
    else
        end = stamp(interval.endDate, interval.endMinute);
    return stamp(interval.startDate, interval.startMinute) + QStringLiteral(" .. ") + end;
}

} // namespace predicate
