// Naming, CPU placement and real-time priority of GStreamer's streaming threads.
#pragma once

#include <QString>

typedef struct _GThread GThread;

// How one kind of GStreamer streaming thread is tuned.
struct GstreamerThreadInfo {
    QString taskName;   // the streaming task's name as GStreamer gives it
    int priority = 1;   // SCHED_FIFO priority
    int cpuMask = 1;    // bit i = CPU i of the four-CPU layout, mapped by cpuSetOf
    QString threadName; // the system name given to the thread
};

// The calling thread only (GLib keeps the POSIX thread of any other GThread to itself).
void setGthreadCpuAffinity(GThread* thread, int cpuMask, const QString& name);
void setGthreadRealtimePriority(GThread* thread, int priority, const QString& name);
void setGstreamerThreadAffinityAndPriority(GThread* thread, const GstreamerThreadInfo& info);
