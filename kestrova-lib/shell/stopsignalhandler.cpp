#include "shell/stopsignalhandler.h"

#include "base/logging.h"

#include <glog/logging.h>

#include <csignal>
#include <mutex>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace {

int stopPipe[2] = {-1, -1};

std::mutex stopActionMutex;
std::function<void()> stopAction;

void onStopSignal(int signalNumber)
{
    const unsigned char number = static_cast<unsigned char>(signalNumber);
    // Only async-signal-safe calls here; a second signal while the first is handled finds
    // the pipe still open and changes nothing.
    [[maybe_unused]] const ssize_t written = write(stopPipe[1], &number, 1);
}

void stopOnSignal()
{
    unsigned char number = 0;
    while (read(stopPipe[0], &number, 1) != 1) {
    }
    LOG(INFO) << "Stopping on signal " << int(number);
    // Held until the end, so what the action uses is not torn down meanwhile.
    stopActionMutex.lock();
    if (stopAction)
        stopAction();
    flushLogsBeforeExit();
    // Like the other planned ends, nothing is torn down.
    _exit(0);
}

} // namespace

void installStopSignalHandler()
{
    if (pipe2(stopPipe, O_CLOEXEC) != 0) {
        PLOG(ERROR) << "No pipe for stop signals; they stay with the failure handler";
        return;
    }
    std::thread(stopOnSignal).detach();

    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

void setStopAction(std::function<void()> action)
{
    std::lock_guard<std::mutex> lock(stopActionMutex);
    stopAction = std::move(action);
}
