// Counting what a flood turns away, for one log line per burst.
#pragma once

#include <QElapsedTimer>
#include <QTimer>

#include <functional>

// Counts what is turned away in bursts (cards dropped, bus calls refused) and reports the
// count once per burst: a second after the last one, or every 10 s while a burst goes on,
// so that a flood costs a log line, not a line per item.
class BurstCounter {
public:
    explicit BurstCounter(std::function<void(int count)> report);
    void add(int count = 1);

private:
    void report();

    std::function<void(int)> m_report;
    QTimer m_quiet;
    QElapsedTimer m_started;
    int m_count = 0;
};
