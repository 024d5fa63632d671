/*
 * Example with 2 lines a minute: takes at 0, 1, 2 and 3 s answer true, true, false, false; one at
 * 61 s opens a new window and answers true with heldBack 2.
 */
#include "base/logbudget.h"

#include <utility>

LogBudget::LogBudget(int linesPerWindow, std::chrono::milliseconds window, Clock clock)
    : m_linesPerWindow(linesPerWindow)
    , m_window(window)
    , m_clock(std::move(clock))
{
}

bool LogBudget::take(int& heldBack)
{
    heldBack = 0;
    const auto now = m_clock();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_started || now - m_windowStart >= m_window) {
        m_started = true;
        m_windowStart = now;
        m_written = 0;
    }
    if (m_written >= m_linesPerWindow) {
        ++m_heldBack;
        return false;
    }
    ++m_written;
    heldBack = std::exchange(m_heldBack, 0);
    return true;
}
