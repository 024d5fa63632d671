#include "shell/watchdognotifier.h"

#include "base/viewermetrics.h"

#include <glog/logging.h>
#include <systemd/sd-daemon.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// The service's own watchdog time in microseconds while the start-up grace holds, else 0.
std::atomic<std::uint64_t> g_usualWatchdogUsec{0};

} // namespace

void WatchdogNotifier::notify() const
{
    if (!enabled)
        return;
    VLOG(1) << "Sending keep-alive.";
    // NOTIFY_SOCKET stays set: every later keep-alive needs it too.
    sd_notify(0, "WATCHDOG=1");
    viewermetrics::keepAlivesSent().add();
}

bool WatchdogNotifier::beginStartUpGrace(std::chrono::seconds grace)
{
    const char* usual = std::getenv("WATCHDOG_USEC");
    if (!usual || !*usual || !std::getenv("NOTIFY_SOCKET"))
        return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long usec = std::strtoull(usual, &end, 10);
    const auto graceUsec = std::uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(grace).count());
    if (errno != 0 || *end != '\0' || usec == 0 || usec >= graceUsec)
        return false;
    // The new time counts from now; the usual one comes back with the first frame.
    if (sd_notify(0, ("WATCHDOG_USEC=" + std::to_string(graceUsec)).c_str()) <= 0)
        return false;
    g_usualWatchdogUsec = usec;
    return true;
}

void WatchdogNotifier::endStartUpGrace()
{
    if (g_usualWatchdogUsec.load(std::memory_order_relaxed) == 0)
        return;
    const std::uint64_t usec = g_usualWatchdogUsec.exchange(0);
    if (usec == 0)
        return;
    sd_notify(0, ("WATCHDOG_USEC=" + std::to_string(usec)).c_str());
    LOG(INFO) << "First frame shown: the service watchdog's time is " << usec / 1000000 << " s again";
}
