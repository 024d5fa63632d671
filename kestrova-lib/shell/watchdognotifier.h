// Keep-alive messages to the service manager's watchdog.
#pragma once

#include <chrono>

class WatchdogNotifier {
public:
    // Disabled when the viewer runs without a service watchdog (development, tests).
    explicit WatchdogNotifier(bool enabled) : enabled(enabled) {}

    // Tells the service manager the viewer is alive; nothing when disabled.
    void notify() const;
    bool isEnabled() const { return enabled; }

    // Starting takes longer than the time between keep-alives on a slow device: loading the
    // web engine's libraries, GStreamer's plugin scan on a first boot, the first frame on
    // software GL. When the service manager watches the viewer (WATCHDOG_USEC in the
    // environment) with a shorter time than `grace`, asks it for `grace` until
    // endStartUpGrace(); returns whether it asked. Call it first thing in main.
    static bool beginStartUpGrace(std::chrono::seconds grace);
    // Gives the service manager its own time back, once; later calls do nothing. Safe on
    // any thread (the first frame's, the render thread).
    static void endStartUpGrace();

private:
    bool enabled;
};
