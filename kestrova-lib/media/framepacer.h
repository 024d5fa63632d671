// Holds the render thread of a window whose buffer swaps do not wait for the display, as
// with a software renderer: there the render thread draws as fast as it can while anything
// animates, and Qt Quick's animation clock, which steps one refresh interval per frame,
// runs ahead of the wall clock. At 180 frames a second a 900 ms slide-in is over in 300 ms
// and a 5 s Timer in a slide fires after 1.7 s, for a core's worth of CPU. Paced, frames
// come at most once per refresh interval, on a steady grid, so animations keep their time.
#pragma once

#include <chrono>

class QQuickWindow;

class FramePacer {
public:
    using Clock = std::chrono::steady_clock;

    explicit FramePacer(std::chrono::nanoseconds interval);

    // After a frame was swapped at `now`: how long to hold before the next may be drawn.
    // Frames that come early wait for their slot on the grid; a late one keeps the grid, so
    // that the average stays one frame per interval; after a pause the grid starts anew.
    std::chrono::nanoseconds holdAfterSwap(Clock::time_point now);

    std::chrono::nanoseconds interval() const { return m_interval; }

    // Paces `window`'s frames on its render thread from now on, at the refresh rate of
    // its screen (60 Hz where the screen tells none or an implausible one); gives the
    // interval it paces at.
    static std::chrono::nanoseconds paceWindow(QQuickWindow* window);
    static std::chrono::nanoseconds refreshInterval(double refreshRateHz);

private:
    const std::chrono::nanoseconds m_interval;
    Clock::time_point m_due{}; // the earliest time of the next swap; none before the first
};
