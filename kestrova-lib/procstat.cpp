/*
 * Reads a process's state and parent from its /proc stat line, and lists the numeric entries of a
 * /proc folder.
 */
#include "procstat.h"

#include <QDir>
#include <QFile>
#include <QStringList>

bool parseProcStat(const QByteArray& line, ProcStat& stat)
{
    // "pid (comm) state ppid ...": the command name ends at the last parenthesis.
    const int close = line.lastIndexOf(')');
    if (close < 0)
        return false;
    // Skips the ')' and the space after it: for "12 (a) b) S 1 …" the fields start "S", "1". A
    // line that ends at the parenthesis gives one empty field and fails.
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

QList<pid_t> numericEntries(const QString& folder)
{
    QList<pid_t> ids;
    const QStringList entries = QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& entry : entries) {
        bool isNumber = false;
        const pid_t id = entry.toInt(&isNumber, 10);
        // Names such as "self" fail to parse and are skipped.
        if (isNumber && id > 0)
            ids.append(id);
    }
    return ids;
}
