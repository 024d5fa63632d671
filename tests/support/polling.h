// Waiting for something outside the test (a process, a bus name, a window) to come true.
#pragma once

#include <QDeadlineTimer>
#include <QThread>

#include <chrono>
#include <functional>

namespace testsupport {

// Checks the condition every interval until it holds (true) or the timeout has passed (false).
inline bool pollUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
                      std::chrono::milliseconds interval = std::chrono::milliseconds(100))
{
    const QDeadlineTimer deadline(timeout.count());
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(static_cast<unsigned long>(interval.count()));
    }
    return true;
}

} // namespace testsupport
