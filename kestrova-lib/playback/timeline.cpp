/*
 * Records named events on a clock started at construction and keeps them sorted by time. Past
 * marks (Did) and expected ones (Will) sit in that one order.
 */
#include "playback/timeline.h"

#include "base/logging.h"

#include <algorithm>

Timeline::Timeline(QObject* parent)
    : QObject(parent)
{
    events.reserve(maxEvents);
    clock.start();
}

qlonglong Timeline::timestamp() const
{
    return clock.elapsed();
}

void Timeline::markNow(const QString& name)
{
    addEvent(timestamp(), Did, name);
}

void Timeline::expectIn(qint64 delay, const QString& name)
{
    addEvent(timestamp() + delay, Will, name);
}

void Timeline::addEvent(qint64 time, Kind kind, const QString& name)
{
    // lower_bound finds the first event at or after `time`, so the new event goes before any
    // existing event with the same time and the vector stays sorted.
    const auto position = std::lower_bound(events.begin(), events.end(), time,
                                           [](const Event& event, qint64 t) { return event.time < t; });
    events.insert(position, Event{time, kind, name});
    if (events.size() > maxEvents) {
        // Trimming drops the oldest half at once rather than one event per insert. Of n events,
        // n/2 rounded down are erased.
        const size_t dropped = events.size() / 2;
        events.erase(events.begin(), events.begin() + std::ptrdiff_t(dropped));
    }
}

qint64 Timeline::findLastEventTime(const QString& name) const
{
    const auto found = std::find_if(events.rbegin(), events.rend(), [&](const Event& event) { return event.name == name; });
    // -1 means no event has that name. Because expected events are kept too, the time returned can
    // lie in the future.
    return found == events.rend() ? -1 : found->time;
}

std::ostream& operator<<(std::ostream& stream, const Timeline& timeline)
{
    stream << "Timeline ";
    for (const Timeline::Event& event : timeline.events)
        stream << event.time << ":\t" << (event.kind == Timeline::Did ? "did" : "will") << " " << event.name << "\n";
    return stream;
}
