#include "media/playerutils.h"

#include "base/logging.h"
#include "base/threadplacement.h"

#include <glib.h>

#include <pthread.h>

// GLib keeps the POSIX thread behind a GThread to itself. These are called by the
// GStreamer bus sync handler on the streaming thread that is being tuned, so the calling
// thread's own handle is the right one; any other GThread is out of reach.

void setGthreadCpuAffinity(GThread* thread, int cpuMask, const QString& name)
{
    if (thread != g_thread_self()) {
        LOG(WARNING) << "Cannot set CPU affinity for " << name << ": not the calling thread";
        return;
    }
    setThreadCpuAffinity(pthread_self(), cpuMask, name);
}

void setGthreadRealtimePriority(GThread* thread, int priority, const QString& name)
{
    if (thread != g_thread_self()) {
        LOG(WARNING) << "Cannot set realtime priority for " << name << ": not the calling thread";
        return;
    }
    setThreadRealtimePriority(pthread_self(), priority, name);
}

void setGstreamerThreadAffinityAndPriority(GThread* thread, const GstreamerThreadInfo& info)
{
    setGthreadCpuAffinity(thread, info.cpuMask, info.threadName);
    setGthreadRealtimePriority(thread, info.priority, info.threadName);
}
