/*
 * Sums counts per burst: each add restarts a one-second single-shot timer whose timeout reports,
 * and an add 10 s or more after the burst's first one reports at once, which also starts the next
 * burst.
 */
#include "base/burstcounter.h"

#include <utility>

BurstCounter::BurstCounter(std::function<void(int count)> report)
    : m_report(std::move(report))
{
    m_quiet.setSingleShot(true);
    m_quiet.setInterval(1000);
    QObject::connect(&m_quiet, &QTimer::timeout, [this] { this->report(); });
}

void BurstCounter::add(int count)
{
    if (count <= 0)
        return;
    if (m_count == 0)
        m_started.start();
    m_count += count;
    if (m_started.elapsed() >= 10000)
        report();
    else
        m_quiet.start();
}

void BurstCounter::report()
{
    m_quiet.stop();
    const int count = m_count;
    m_count = 0;
    if (count > 0)
        m_report(count);
}
