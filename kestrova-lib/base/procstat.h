// What the viewer reads of processes and threads in /proc. Processes and threads come
// and go while it looks: whatever cannot be read any more is left out or reads as gone.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <sys/types.h>

// What the viewer reads of a process's line in /proc/<pid>/stat.
struct ProcStat {
    char state = '?'; // R, S, D, Z, X, ...
    int parent = 0;
};

// Parses a stat line after the command name, which may hold spaces and parentheses;
// false when the line is cut short.
bool parseProcStat(const QByteArray& line, ProcStat& stat);

// Reads /proc/<pid>/stat; false when the process is gone.
bool readProcStat(int pid, ProcStat& stat);

// The numeric entries of a /proc folder: process ids in /proc, thread ids in
// /proc/<pid>/task; in name order.
QList<pid_t> numericEntries(const QString& folder);

// The threads of a process, in id order; empty when the process is gone.
QList<pid_t> threadsOf(pid_t pid);

// The processes below `root`, nearest generations first, at most `maxGenerations` down
// (all when negative). From the kernel's lists of children where it keeps them, else from
// the parent of every process.
QList<pid_t> descendantProcesses(pid_t root, int maxGenerations = -1);

// The command line, NUL bytes turned into spaces; false when the process is gone.
bool readCommandLine(int pid, QString& cmdline);

// Total program size in pages (first field of /proc/<pid>/statm); false when the process
// is gone.
bool readProgramSize(int pid, qint64& pages);

// Resident memory in bytes (second field of /proc/<pid>/statm); false when the process is
// gone.
bool readResidentBytes(int pid, qint64& bytes);

// Open file descriptors (entries of /proc/<pid>/fd); -1 when they cannot be listed.
int countOpenFds(int pid);

// The name a thread gives itself (comm); empty when it is gone.
QByteArray threadName(pid_t pid, pid_t tid);
