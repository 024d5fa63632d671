// A stop asked for by the service manager (SIGTERM) or a terminal (SIGINT) is a planned
// end, not a crash: one INFO line and exit status 0, without the failure handler's trace.
#pragma once

// Call after the failure signal handler is installed, whose SIGTERM handling this replaces.
// The line is written from a thread of its own, so a stop works while the GUI thread hangs.
void installStopSignalHandler();
