// When each slide of a playlist may play over a run of days, on the device's local clock:
// a text table and an SVG chart with one row per slide.
#pragma once

#include <schedulelisting.h>

#include <QDate>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class PredicateDateTime;

struct SlideSchedule {
    QString name;
    bool compiled = true;
    std::vector<predicate::ScheduleInterval> intervals;
};

// A change of the local clock: at `minute` of `date` (the wall time just before it) the
// clock moves by `shiftMinutes` (+60 in spring, -60 in autumn).
struct ClockChange {
    QDate date;
    int minute = 0;
    int shiftMinutes = 0;
};

class SchedulePreview {
public:
    // Minute steps, as the predicate listing evaluates: the viewer checks once a second,
    // and predicates speak in minutes at the finest.
    static constexpr int kStepMinutes = 1;

    SchedulePreview(const QDate& from, int days)
        : m_from(from)
        , m_days(days)
    {
    }

    // A slide may play at a moment when any of its builds' predicates holds then.
    void addSlide(const QString& name, bool compiled, const QStringList& buildPredicates,
                  const std::function<bool(const QString&, const PredicateDateTime&)>& evaluate);

    const std::vector<SlideSchedule>& slides() const { return m_slides; }
    // Changes of the process time zone's clock within the days.
    std::vector<ClockChange> clockChanges() const;

    // When no slide may play: [start, end) in wall-clock minutes from the first day's
    // midnight, leaving out minutes the clock skips.
    std::vector<std::pair<int, int>> darkSpans() const;
    // "dark: Sun 00:00–24:00; Mon 00:00–09:00, 17:00–24:00", by short weekday name; empty
    // when some slide may play at every minute.
    QString darkSummary() const;

    // Per slide, per day, the local time ranges, then the dark times.
    QString table() const;
    QString svg() const;

private:
    // [start, end) in wall-clock minutes from the first day's midnight.
    std::vector<std::pair<int, int>> spans(const SlideSchedule& slide) const;
    // The parts of the spans within day `day`, as "09:00<separator>17:00" each.
    static QStringList dayRanges(const std::vector<std::pair<int, int>>& spans, int day, const QString& separator);

    QDate m_from;
    int m_days;
    std::vector<SlideSchedule> m_slides;
};
