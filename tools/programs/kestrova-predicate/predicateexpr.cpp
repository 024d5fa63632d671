/*
 * Builds, evaluates, prints and compares schedule expressions, and turns the day numbers, times
 * and weekday masks they use into text. Each static factory sets one kind and the fields that kind
 * reads. holds() evaluates a node for a day number, a time in milliseconds and a weekday index.
 * toText() renders a node with the same text helpers the disassembler uses for its notes.
 */
#include "predicateexpr.h"

#include <QStringList>

#include <algorithm>

namespace predicate {

namespace {

constexpr qint64 kJulianDayOfEpoch = 2440588; // 1970-01-01

// One item prints bare; several print in braces, separated by commas.
template <typename T, typename Format>
QString itemsText(const std::vector<T>& items, Format format)
{
    if (items.size() == 1)
        return format(items.front());
    QStringList texts;
    for (const T& item : items)
        texts << format(item);
    return QLatin1Char('{') + texts.join(QLatin1String(", ")) + QLatin1Char('}');
}

} // namespace

// When start < end the window is half-open. Otherwise it wraps midnight: 22:00..06:00 holds at
// 23:00 and at 05:00, and start == end holds at every time.
bool TimeWindow::contains(uint32_t timeMs) const
{
    if (start < end)
        return start <= timeMs && timeMs < end;
    return timeMs >= start || timeMs < end;
}

Expr Expr::always() { return Expr(); }

Expr Expr::never()
{
    Expr e;
    e.kind = Kind::Never;
    return e;
}

Expr Expr::negation(Expr operand)
{
    Expr e;
    e.kind = Kind::Not;
    e.operands.push_back(std::move(operand));
    return e;
}

Expr Expr::conjunction(std::vector<Expr> operands)
{
    Expr e;
    e.kind = Kind::And;
    e.operands = std::move(operands);
    return e;
}

Expr Expr::disjunction(std::vector<Expr> operands)
{
    Expr e;
    e.kind = Kind::Or;
    e.operands = std::move(operands);
    return e;
}

Expr Expr::weekdayIn(uint8_t mask)
{
    Expr e;
    e.kind = Kind::Weekday;
    e.weekdays = mask;
    return e;
}

Expr Expr::timeIn(std::vector<TimeWindow> windows)
{
    Expr e;
    e.kind = Kind::Time;
    e.windows = std::move(windows);
    return e;
}

Expr Expr::dateIn(std::vector<DateRange> dates)
{
    Expr e;
    e.kind = Kind::Date;
    e.dates = std::move(dates);
    return e;
}

// An empty And holds, while an empty Or, Time or Date list does not, following all_of and any_of.
// Weekday tests bit number weekday of the mask, and indices outside 0..7 never match.
bool Expr::holds(int64_t day, uint32_t timeMs, int weekday) const
{
    switch (kind) {
    case Kind::Always:
        return true;
    case Kind::Never:
        return false;
    case Kind::Not:
        return !operands.front().holds(day, timeMs, weekday);
    case Kind::And:
        return std::all_of(operands.begin(), operands.end(),
                           [&](const Expr& e) { return e.holds(day, timeMs, weekday); });
    case Kind::Or:
        return std::any_of(operands.begin(), operands.end(),
                           [&](const Expr& e) { return e.holds(day, timeMs, weekday); });
    case Kind::Weekday:
        return weekday >= 0 && weekday < 8 && (weekdays >> weekday & 1) != 0;
    case Kind::Time:
        return std::any_of(windows.begin(), windows.end(), [&](const TimeWindow& w) { return w.contains(timeMs); });
    case Kind::Date:
        return std::any_of(dates.begin(), dates.end(), [&](const DateRange& r) { return r.contains(day); });
    }
    return false;
}

QString Expr::toText() const
{
    switch (kind) {
    case Kind::Always:
        return QStringLiteral("always");
    case Kind::Never:
        return QStringLiteral("never");
    case Kind::Not:
        return QStringLiteral("not ") + operands.front().toText();
    case Kind::And:
    case Kind::Or: {
        QStringList texts;
        for (const Expr& e : operands)
            texts << e.toText();
        return QLatin1Char('(') + texts.join(kind == Kind::And ? QLatin1String(" and ") : QLatin1String(" or "))
            + QLatin1Char(')');
    }
    case Kind::Weekday:
        return QStringLiteral("weekday in ") + weekdaySetText(weekdays);
    case Kind::Time:
        return QStringLiteral("time in ") + itemsText(windows, [](const TimeWindow& w) {
                   return timeText(w.start) + QLatin1String("..") + timeText(w.end);
               });
    case Kind::Date:
        return QStringLiteral("date in ") + itemsText(dates, [](const DateRange& r) {
                   return r.first == r.last ? dateText(r.first) : dateText(r.first) + QLatin1String("..") + dateText(r.last);
               });
    }
    return QString();
}

// Compares only the fields the kind uses, so nodes that differ only in unused fields count as
// equal.
bool Expr::operator==(const Expr& other) const
{
    if (kind != other.kind)
        return false;
    switch (kind) {
    case Kind::Always:
    case Kind::Never:
        return true;
    case Kind::Not:
    case Kind::And:
    case Kind::Or:
        return operands == other.operands;
    case Kind::Weekday:
        return weekdays == other.weekdays;
    case Kind::Time:
        return windows == other.windows;
    case Kind::Date:
        return dates == other.dates;
    }
    return false;
}

// Days since 1970-01-01, counted through Julian day numbers; 1970-01-02 is 1 and 1969-12-31 is -1.
int64_t dayNumber(const QDate& date)
{
    return date.toJulianDay() - kJulianDayOfEpoch;
}

QDate dateOfDay(int64_t day)
{
    return QDate::fromJulianDay(day + kJulianDayOfEpoch);
}

// Hours are not wrapped, so a window end of 86400000 prints as 24:00. Seconds appear when seconds
// or milliseconds are nonzero, e.g. 3723004 gives 01:02:03.004.
QString timeText(uint32_t timeMs)
{
    const uint32_t seconds = timeMs / 1000 % 60;
    const uint32_t ms = timeMs % 1000;
    QString text = QString::asprintf("%02u:%02u", timeMs / 3600000, timeMs / 60000 % 60);
    if (seconds != 0 || ms != 0)
        text += QString::asprintf(":%02u", seconds);
    if (ms != 0)
        text += QString::asprintf(".%03u", ms);
    return text;
}

QString dateText(int64_t day)
{
    const QDate date = dateOfDay(day);
    return QString::asprintf("%04d-%02d-%02d", date.year(), date.month(), date.day());
}

QString weekdayName(int weekday)
{
    static const char* const names[] = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};
    return weekday >= 0 && weekday < 7 ? QString::fromLatin1(names[weekday]) : QString::number(weekday);
}

// Bit 0 is Monday through bit 6 Sunday, and consecutive days merge into runs such as mon..fri.
QString weekdaySetText(uint8_t mask)
{
    mask &= 0x7F;
    if (mask == 0x7F)
        return QStringLiteral("mon..sun");
    // From Monday, unless a run goes through Sunday into Monday: then from its start.
    int begin = 0;
    if ((mask & 0x41) == 0x41) {
        // Walks back from Sunday to the start of its run. For 0x61 (mon, sat, sun) it stops at bit
        // 4 and starts from 5, giving sat..mon.
        begin = 6;
        while (mask >> begin & 1)
            --begin;
        ++begin;
    }
    QStringList runs;
    int runStart = -1;
    // The extra step i == 7 is never in the set, so it closes a run still open at the end; each
    // run ends on the day before the first missing one.
    for (int i = 0; i <= 7; ++i) {
        const int day = (begin + i) % 7;
        const bool in = i < 7 && (mask >> day & 1);
        if (in && runStart < 0)
            runStart = day;
        if (!in && runStart >= 0) {
            const int runEnd = (day + 6) % 7;
            runs << (runStart == runEnd ? weekdayName(runStart)
                                        : weekdayName(runStart) + QLatin1String("..") + weekdayName(runEnd));
            runStart = -1;
        }
    }
    // An empty mask yields {}.
    if (runs.size() == 1)
        return runs.front();
    return QLatin1Char('{') + runs.join(QLatin1String(", ")) + QLatin1Char('}');
}

} // namespace predicate
