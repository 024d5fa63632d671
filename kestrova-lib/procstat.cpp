#include "procstat.h"

#include <QFile>
#include <QList>
#include <QString>

bool parseProcStat(const QByteArray& line, ProcStat& stat)
{
    // "pid (comm) state ppid ...": the command name ends at the last parenthesis.
    const int close = line.lastIndexOf(')');
    if (close < 0)
        return false;
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    if (fields.size() < 2 || fields.at(0).size() != 1)
        return false;
    bool isNumber = false;
    const int parent = fields.at(1).toInt(&isNumber);
    if (!isNumber)
        return false;
    stat.state = fields.at(0).at(0);
    stat.parent = parent;
    return true;
}

bool readProcStat(int pid, ProcStat& stat)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    return file.open(QIODevice::ReadOnly) && parseProcStat(file.readLine(), stat);
}
