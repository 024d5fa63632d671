// A budget of log lines for what a peer can cause at will, such as refused requests sent
// in a loop: the first lines of each window are written, the rest only counted, and the
// count is told with the first line written in a later window. Any thread may take from
// one budget.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>

class LogBudget {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    explicit LogBudget(int linesPerWindow, std::chrono::milliseconds window = std::chrono::minutes(1),
                       Clock clock = std::chrono::steady_clock::now);

    // True when a line may be written now; `heldBack` is then the number of lines held
    // back since the last one written (0 on false).
    bool take(int& heldBack);

private:
    const int m_linesPerWindow;
    const std::chrono::milliseconds m_window;
    const Clock m_clock;
    std::mutex m_mutex;
    std::chrono::steady_clock::time_point m_windowStart;
    bool m_started = false;
    int m_written = 0;
    int m_heldBack = 0;
};
