/*
 * Works out, for each added slide, the wall-clock minutes in which it may play over `m_days` days
 * from `m_from`, and renders them as a text table, an SVG chart or a one-line summary of dark
 * times. `addSlide` asks the schedule listing for intervals in which any build predicate holds and
 * stores them in call order. `spans` turns those intervals into half-open minute offsets from the
 * first midnight. `darkSpans` merges every slide's spans with the forward clock changes from
 * `clockChanges`. Each renderer recomputes these from the stored slides, so slides must all be
 * added before rendering.
 */
#include "schedulepreview.h"

#include "logcollector.h"

#include "playlist/predicatedatetime.h"

#include <QDateTime>
#include <QTimeZone>

#include <algorithm>

namespace {

// All positions here are wall-clock minutes counted from the first day's midnight, so 1500 is day
// 1 at 01:00.
constexpr int kMinutesPerDay = 24 * 60;

// Formats a minute of the day as HH:MM, for example 545 gives "09:05".
QString clock(int minute)
{
    return QString::asprintf("%02d:%02d", minute / 60, minute % 60);
}

QString weekdayName(const QDate& date)
{
    static const char* const names[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    // Qt numbers Monday 1 through Sunday 7, hence the minus one into a table that starts at
    // Monday.
    return QLatin1String(names[date.dayOfWeek() - 1]);
}

QString dayName(const QDate& date)
{
    // Gives the ISO date followed by the short weekday name, for example "… Mon".
    return date.toString(Qt::ISODate) + QLatin1Char(' ') + weekdayName(date);
}

QString escaped(const QString& text)
{
    return text.toHtmlEscaped();
}

// A minute past one day rolls the date forward, so 1500 gives the day after `first` at T01:00; a
// span end of exactly `m_days` * 1440 names the midnight after the last day.
QString stamp(const QDate& first, int wallMinute)
{
    const QDate date = first.addDays(wallMinute / kMinutesPerDay);
    return date.toString(Qt::ISODate) + QLatin1Char('T') + clock(wallMinute % kMinutesPerDay);
}

// Chart geometry, in pixels.
constexpr double kLabelWidth = 190;
// 240 pixels over 1440 minutes makes one pixel per six minutes.
constexpr double kDayWidth = 240; // 10 per hour
// The header holds the day names and hour labels above the first row; the footer holds the
// clock-change labels and the legend.
constexpr double kHeaderHeight = 64;
constexpr double kRowHeight = 30;
constexpr double kBarHeight = 18;
constexpr double kFooterHeight = 40;

double xAt(int wallMinute)
{
    // For example, minute 720 lands at 190 + 120 = 310, and minute 1440 at 430, the left edge of
    // the second day's column.
    return kLabelWidth + wallMinute * kDayWidth / kMinutesPerDay;
}

QString number(double value)
{
    // QString::number ignores the locale, so the decimal separator stays a dot as SVG needs.
    return QString::number(value, 'f', 2);
}

} // namespace

void SchedulePreview::addSlide(const QString& name, bool compiled, const QStringList& buildPredicates,
                               const std::function<bool(const QString&, const PredicateDateTime&)>& evaluate)
{
    // A slide that does not compile, or has no build predicates, keeps no intervals: it never
    // plays and adds to the dark times.
    SlideSchedule slide{name, compiled, {}};
    if (compiled && !buildPredicates.isEmpty()) {
        const LogSilence quiet;
        slide.intervals = predicate::ScheduleListing::intervals(
            [&](const PredicateDateTime& moment) {
                // `any_of` stops at the first predicate that holds, so later predicates are not
                // evaluated for that moment.
                return std::any_of(buildPredicates.cbegin(), buildPredicates.cend(),
                                   [&](const QString& p) { return evaluate(p, moment); });
            },
            m_from, m_days);
    }
    // Slides keep their call order, which is the row order of the table and the chart.
    m_slides.push_back(std::move(slide));
}

std::vector<std::pair<int, int>> SchedulePreview::spans(const SlideSchedule& slide) const
{
    std::vector<std::pair<int, int>> result;
    for (const predicate::ScheduleInterval& interval : slide.intervals) {
        // For example, an interval starting on the second day at 09:00 becomes 1440 + 540 = 1980;
        // an interval dated before `m_from` gives negative minutes, which `mark` clips.
        result.emplace_back(int(m_from.daysTo(interval.startDate)) * kMinutesPerDay + interval.startMinute,
                            int(m_from.daysTo(interval.endDate)) * kMinutesPerDay + interval.endMinute);
    }
    return result;
}

std::vector<std::pair<int, int>> SchedulePreview::darkSpans() const
{
    // Minute by minute whether a slide may play. A minute the clock skips counts as the
    // one before it, so the hour lost in spring neither darkens nor splits a day.
    enum Minute : char { Dark, Playing, Skipped };
    // One entry per minute of the whole run, so 7 days need 10080 entries.
    std::vector<Minute> minutes(size_t(m_days) * kMinutesPerDay, Dark);
    // `mark` clips to the run and only overwrites Dark. A minute some slide plays therefore stays
    // Playing even inside a skipped hour.
    auto mark = [&](int start, int end, Minute value) {
        for (int m = std::max(start, 0); m < std::min(end, int(minutes.size())); ++m)
            minutes[size_t(m)] = minutes[size_t(m)] == Dark ? value : minutes[size_t(m)];
    };
    for (const SlideSchedule& slide : m_slides) {
        for (const auto& span : spans(slide))
            mark(span.first, span.second, Playing);
    }
    // Only forward changes skip minutes. A backward change repeats an hour that still exists on
    // the wall clock, so nothing is marked for it.
    for (const ClockChange& change : clockChanges()) {
        // For example, a change at 02:00 on the third day gives 2 * 1440 + 120 = 3000, and a +60
        // shift marks 3000 to 3060 as skipped.
        const int at = int(m_from.daysTo(change.date)) * kMinutesPerDay + change.minute;
        if (change.shiftMinutes > 0)
            mark(at, at + change.shiftMinutes, Skipped);
    }
    std::vector<std::pair<int, int>> dark;
    for (size_t m = 0; m < minutes.size(); ++m) {
        // The skipped minute takes the already resolved state of the minute before it, so a whole
        // skipped run copies the last real minute. At minute 0 it counts as playing, so it never
        // opens a dark run.
        if (minutes[m] == Skipped)
            minutes[m] = m > 0 ? minutes[m - 1] : Playing;
        if (minutes[m] != Dark)
            continue;
        // A dark minute right after the current run extends it. Runs come out half-open and
        // merged, for example dark minutes 0 to 539 give (0, 540).
        if (!dark.empty() && dark.back().second == int(m))
            dark.back().second = int(m) + 1;
        else
            dark.emplace_back(int(m), int(m) + 1);
    }
    return dark;
}

QString SchedulePreview::darkSummary() const
{
    const auto dark = darkSpans();
    // An empty string means no minute is dark, which callers can test with isEmpty.
    if (dark.empty())
        return QString();
    QStringList days;
    for (int d = 0; d < m_days; ++d) {
        const QStringList ranges = dayRanges(dark, d, QStringLiteral("\u2013"));
        if (!ranges.isEmpty())
            days << weekdayName(m_from.addDays(d)) + QLatin1Char(' ') + ranges.join(QStringLiteral(", "));
    }
    return QStringLiteral("dark: ") + days.join(QStringLiteral("; "));
}

// Clips each span to the day's [d * 1440, (d + 1) * 1440). A span crossing midnight, such as
// (1380, 1560), yields "23:00-24:00" on day 0 and "00:00-02:00" on day 1.
QStringList SchedulePreview::dayRanges(const std::vector<std::pair<int, int>>& spans, int day, const QString& separator)
{
    const int dayStart = day * kMinutesPerDay;
    const int dayEnd = dayStart + kMinutesPerDay;
    QStringList ranges;
    for (const auto& span : spans) {
        const int start = std::max(span.first, dayStart);
        const int end = std::min(span.second, dayEnd);
        if (start < end) {
            ranges << clock(start - dayStart) + separator
                    + (end == dayEnd ? QStringLiteral("24:00") : clock(end - dayStart));
        }
    }
    return ranges;
}

std::vector<ClockChange> SchedulePreview::clockChanges() const
{
    // Uses the process time zone. It returns no changes when that zone is invalid or Qt knows no
    // transitions for it.
    const QTimeZone zone = QTimeZone::systemTimeZone();
    std::vector<ClockChange> changes;
    if (!zone.isValid() || !zone.hasTransitions())
        return changes;
    const QDateTime start(m_from, QTime(0, 0), zone);
    const QDateTime end(m_from.addDays(m_days), QTime(0, 0), zone);
    // The range starts one second before the first midnight; the date check below drops any
    // transition outside the days.
    for (const QTimeZone::OffsetData& transition : zone.transitions(start.addSecs(-1), end)) {
        const QDateTime before = transition.atUtc.addMSecs(-1).toTimeZone(zone);
        // The shift is the UTC offset just after the transition minus the offset just before, in
        // minutes. Going from 3600 to 7200 seconds gives +60. Transitions that keep the offset
        // give 0 and are skipped.
        const int shift = (zone.offsetFromUtc(transition.atUtc) - zone.offsetFromUtc(transition.atUtc.addMSecs(-1))) / 60;
        if (shift == 0)
            continue;
        // One millisecond added back to the wall time just before the change gives the wall minute
        // at which the change falls, for example 01:59:59.999 becomes 02:00. If that wraps to
        // 00:00, the change belongs to the next date.
        const QTime time = before.time().addMSecs(1);
        const QDate date = before.date().addDays(time == QTime(0, 0) ? 1 : 0);
        if (date < m_from || date >= m_from.addDays(m_days))
            continue;
        // Seconds are dropped, so `minute` is the minute of the day on `date`.
        changes.push_back(ClockChange{date, time.hour() * 60 + time.minute(), shift});
    }
    return changes;
}

QString SchedulePreview::table() const
{
    QString out = QStringLiteral("Schedule from %1 for %2 day(s), time zone %3, evaluated every %4 minute(s)\n")
                      .arg(m_from.toString(Qt::ISODate))
                      .arg(m_days)
                      .arg(QString::fromUtf8(QTimeZone::systemTimeZoneId()))
                      .arg(kStepMinutes);
    for (const ClockChange& change : clockChanges()) {
        out += QStringLiteral("Clock change: %1 %2, clocks go %3 %4 minutes\n")
                   .arg(dayName(change.date), clock(change.minute),
                        change.shiftMinutes > 0 ? QStringLiteral("forward") : QStringLiteral("back"))
                   .arg(std::abs(change.shiftMinutes));
    }
    for (const SlideSchedule& slide : m_slides) {
        // A slide that does not compile has no intervals, so each of its day lines shows "-".
        out += QStringLiteral("\n%1%2\n").arg(slide.name, slide.compiled ? QString() : QStringLiteral(" (does not compile: never plays)"));
        const auto all = spans(slide);
        for (int d = 0; d < m_days; ++d) {
            const QStringList ranges = dayRanges(all, d, QStringLiteral("-"));
            out += QStringLiteral("  %1  %2\n").arg(dayName(m_from.addDays(d)), ranges.isEmpty() ? QStringLiteral("-") : ranges.join(QStringLiteral(", ")));
        }
    }
    const auto dark = darkSpans();
    // The dark section appears only when some minute is dark.
    if (!dark.empty()) {
        out += QStringLiteral("\ndark (no slide may play)\n");
        for (int d = 0; d < m_days; ++d) {
            const QStringList ranges = dayRanges(dark, d, QStringLiteral("-"));
            if (!ranges.isEmpty())
                out += QStringLiteral("  %1  %2\n").arg(dayName(m_from.addDays(d)), ranges.join(QStringLiteral(", ")));
        }
    }
    return out;
}

QString SchedulePreview::svg() const
{
    // The label column, one column per day and a 20-pixel right margin: 7 days give 190 + 1680 +
    // 20 = 1890.
    const double width = kLabelWidth + m_days * kDayWidth + 20;
    const auto dark = darkSpans();
    // One row per slide, and one more for the dark times when there are any.
    const size_t rows = std::max<size_t>(m_slides.size() + (dark.empty() ? 0 : 1), 1);
    // For example, three slides plus a dark row give 64 + 4 * 30 = 184, and a total height of 224.
    const double chartBottom = kHeaderHeight + rows * kRowHeight;
    const double height = chartBottom + kFooterHeight;
    QString out;
    out += QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    out += QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%1\" height=\"%2\" viewBox=\"0 0 %1 %2\" "
                          "font-family=\"DejaVu Sans, sans-serif\" font-size=\"12\">\n")
               .arg(number(width), number(height));
    out += QStringLiteral("<rect x=\"0\" y=\"0\" width=\"%1\" height=\"%2\" fill=\"#ffffff\"/>\n").arg(number(width), number(height));
    out += QStringLiteral("<text x=\"8\" y=\"18\" font-size=\"14\" font-weight=\"bold\">%1</text>\n")
               .arg(escaped(QStringLiteral("When each slide may play, %1 (%2), minute by minute")
                                .arg(m_from.toString(Qt::ISODate), QString::fromUtf8(QTimeZone::systemTimeZoneId()))));

    // Days: shaded columns with their names and the hours 6, 12, 18.
    for (int d = 0; d < m_days; ++d) {
        const double x = xAt(d * kMinutesPerDay);
        // Each day's shading starts 30 pixels above the rows so it also backs the day name and the
        // hour labels. Alternate days alternate shades.
        out += QStringLiteral("<rect class=\"day\" x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" fill=\"%5\"/>\n")
                   .arg(number(x), number(kHeaderHeight - 30), number(kDayWidth), number(chartBottom - kHeaderHeight + 30),
                        d % 2 ? QStringLiteral("#f1f3f8") : QStringLiteral("#e4e8f1"));
        out += QStringLiteral("<text x=\"%1\" y=\"%2\" text-anchor=\"middle\" font-weight=\"bold\">%3</text>\n")
                   .arg(number(x + kDayWidth / 2), number(kHeaderHeight - 16), escaped(dayName(m_from.addDays(d))));
        // Only 06:00, 12:00 and 18:00 get a line and a label; midnight is the border between
        // columns.
        for (int hour = 6; hour < 24; hour += 6) {
            const double hx = xAt(d * kMinutesPerDay + hour * 60);
            out += QStringLiteral("<line x1=\"%1\" y1=\"%2\" x2=\"%1\" y2=\"%3\" stroke=\"#c3c9d6\" stroke-width=\"1\"/>\n")
                       .arg(number(hx), number(kHeaderHeight - 8), number(chartBottom));
            out += QStringLiteral("<text x=\"%1\" y=\"%2\" text-anchor=\"middle\" font-size=\"10\" fill=\"#5a6275\">%3</text>\n")
                       .arg(number(hx), number(kHeaderHeight - 2), clock(hour * 60));
        }
    }

    for (size_t row = 0; row < m_slides.size(); ++row) {
        const SlideSchedule& slide = m_slides[row];
        const double y = kHeaderHeight + row * kRowHeight;
        // The label baseline sits at the row's middle plus 4 pixels so 12-pixel text looks
        // centred.
        out += QStringLiteral("<text x=\"8\" y=\"%1\">%2</text>\n")
                   .arg(number(y + kRowHeight / 2 + 4), escaped(slide.compiled ? slide.name : slide.name + QStringLiteral(" (broken)")));
        out += QStringLiteral("<line x1=\"%1\" y1=\"%2\" x2=\"%3\" y2=\"%2\" stroke=\"#d5d9e2\"/>\n")
                   .arg(number(kLabelWidth), number(y + kRowHeight), number(width - 20));
        const auto rowSpans = spans(slide);
        // Without spans, the row shows a note instead of bars.
        if (rowSpans.empty()) {
            out += QStringLiteral("<text x=\"%1\" y=\"%2\" font-size=\"11\" fill=\"#5a6275\">%3</text>\n")
                       .arg(number(kLabelWidth + 6), number(y + kRowHeight / 2 + 4),
                            slide.compiled ? QStringLiteral("never plays in these days") : QStringLiteral("does not compile: never plays"));
        }
        for (const auto& span : rowSpans) {
            // The bar is centred in its row ((30 - 18) / 2 = 6 pixels down). Its data attributes
            // and title carry the start and end as date-time stamps from `stamp`.
            out += QStringLiteral("<rect class=\"play\" data-slide=\"%1\" data-start=\"%2\" data-end=\"%3\" x=\"%4\" y=\"%5\" "
                                  "width=\"%6\" height=\"%7\" rx=\"3\" fill=\"#7e2bd0\"><title>%1: %2 .. %3</title></rect>\n")
                       .arg(escaped(slide.name), stamp(m_from, span.first), stamp(m_from, span.second), number(xAt(span.first)),
                            number(y + (kRowHeight - kBarHeight) / 2), number(xAt(span.second) - xAt(span.first)),
                            number(kBarHeight));
        }
    }

    if (!dark.empty()) {
        // The dark row comes right after the last slide row, which is the extra row counted in
        // `rows`.
        const double y = kHeaderHeight + m_slides.size() * kRowHeight;
        out += QStringLiteral("<text x=\"8\" y=\"%1\" font-weight=\"bold\">dark (nothing plays)</text>\n")
                   .arg(number(y + kRowHeight / 2 + 4));
        for (const auto& span : dark) {
            out += QStringLiteral("<rect class=\"dark\" data-start=\"%1\" data-end=\"%2\" x=\"%3\" y=\"%4\" width=\"%5\" "
                                  "height=\"%6\" fill=\"#1c1f26\"><title>dark: %1 .. %2</title></rect>\n")
                       .arg(stamp(m_from, span.first), stamp(m_from, span.second), number(xAt(span.first)),
                            number(y + (kRowHeight - kBarHeight) / 2), number(xAt(span.second) - xAt(span.first)),
                            number(kBarHeight));
        }
    }

    for (const ClockChange& change : clockChanges()) {
        const double x = xAt(int(m_from.daysTo(change.date)) * kMinutesPerDay + change.minute);
        // Shows the wall time before and after the change, for example 02:00 → 03:00 for a +60
        // shift.
        const QString label = QStringLiteral("%1 \u2192 %2").arg(clock(change.minute), clock(change.minute + change.shiftMinutes));
        out += QStringLiteral("<line class=\"clock-change\" data-at=\"%1T%2\" data-shift=\"%3\" x1=\"%4\" y1=\"%5\" x2=\"%4\" "
                              "y2=\"%6\" stroke=\"#ff6179\" stroke-width=\"2\" stroke-dasharray=\"4 3\"/>\n")
                   .arg(change.date.toString(Qt::ISODate), clock(change.minute))
                   .arg(change.shiftMinutes)
                   .arg(number(x), number(kHeaderHeight - 30), number(chartBottom + 6));
        out += QStringLiteral("<text x=\"%1\" y=\"%2\" text-anchor=\"middle\" font-size=\"11\" fill=\"#c0183a\">%3</text>\n")
                   .arg(number(x), number(chartBottom + 18), escaped(label));
    }
    // The legend sits on the footer's last line, 8 pixels above the bottom.
    out += QStringLiteral("<text x=\"8\" y=\"%1\" font-size=\"10\" fill=\"#5a6275\">Bars: the slide may play "
                          "(one of its builds' predicates holds). Black: no slide may play, the screen is dark. "
                          "Dashed red: the clock changes.</text>\n")
               .arg(number(height - 8));
    out += QStringLiteral("</svg>\n");
    return out;
}
