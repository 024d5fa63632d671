// A stop asked for by the service manager (SIGTERM) or a terminal (SIGINT) is a planned
// end, not a crash: one INFO line and exit status 0, without the failure handler's trace.
#pragma once

#include <functional>

// Call after the failure signal handler is installed, whose SIGTERM handling this replaces.
// The line is written from a thread of its own, so a stop works while the GUI thread hangs.
void installStopSignalHandler();

// Work that has to be done on a stop before the process ends, such as writing down the
// build on screen. It runs on the stop thread, so it must not wait for the GUI thread, and
// it should be bounded in time. An empty function removes it; setting waits while it runs.
void setStopAction(std::function<void()> action);
