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
