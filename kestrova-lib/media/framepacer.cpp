/*
 * Each paced window gets a pacer whose due times lie one interval apart. The window's frameSwapped
 * handler asks holdAfterSwap for a hold after every swap and sleeps the render thread for that
 * long.
 */
#include "media/framepacer.h"

#include <QQuickWindow>
#include <QScreen>

#include <memory>
#include <thread>

FramePacer::FramePacer(std::chrono::nanoseconds interval)
    : m_interval(interval)
{
}

std::chrono::nanoseconds FramePacer::holdAfterSwap(Clock::time_point now)
{
    // A swap that comes early is held until it is due, and the grid moves on. With a 16.67 ms
    // interval, due at 100 and a swap at 95: hold 5 ms, next due 116.67.
    if (m_due != Clock::time_point{} && now < m_due) {
        const auto hold = m_due - now;
        m_due += m_interval;
        return hold;
    }
    // A swap late by less than an interval keeps the grid (a swap at 110 gives due 116.67). A
    // later swap, or the first swap, starts the grid at now plus one interval.
    const bool onGrid = m_due != Clock::time_point{} && now - m_due < m_interval;
    m_due = onGrid ? m_due + m_interval : now + m_interval;
    return std::chrono::nanoseconds::zero();
}

std::chrono::nanoseconds FramePacer::refreshInterval(double refreshRateHz)
{
    // Some platforms report 0 or nonsense; the animation clock then assumes 60 Hz too.
    const double rate = refreshRateHz >= 1 && refreshRateHz <= 1000 ? refreshRateHz : 60;
    // 60 Hz gives 16666666 ns, truncated.
    return std::chrono::nanoseconds(static_cast<long long>(1e9 / rate));
}

std::chrono::nanoseconds FramePacer::paceWindow(QQuickWindow* window)
{
    const double rate = window->screen() ? window->screen()->refreshRate() : 0;
    // Only the render thread touches the pacer: frameSwapped is emitted there.
    auto pacer = std::make_shared<FramePacer>(refreshInterval(rate));
    QObject::connect(
        window, &QQuickWindow::frameSwapped, window,
        [pacer] {
            const auto hold = pacer->holdAfterSwap(Clock::now());
            if (hold > std::chrono::nanoseconds::zero())
                std::this_thread::sleep_for(hold);
        },
        Qt::DirectConnection);
    return pacer->interval();
}
