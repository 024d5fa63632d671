/*
 * Reads process and thread facts from /proc, treating a file that cannot be opened or parsed as a
 * process that is gone. descendantProcesses picks one source of parent links per call, the
 * kernel's per-thread children files when the root has one or else a parent map built from every
 * /proc/<pid>/stat, and walks it generation by generation. Both statm readers share one field
 * parser, and countOpenFds lists /proc/<pid>/fd directly.
 */
#include "base/procstat.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QStringList>

#include <dirent.h>
#include <unistd.h>

namespace {

QByteArray readAll(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty, which callers take as gone.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The processes whose parent is among `parents`, from the kernel's per-thread lists of
// children.
QList<pid_t> childrenFromKernel(const QList<pid_t>& parents)
{
    QList<pid_t> children;
    for (pid_t pid : parents) {
        for (pid_t tid : threadsOf(pid)) {
            const QList<QByteArray> ids =
                readAll(QStringLiteral("/proc/%1/task/%2/children").arg(pid).arg(tid)).split(' ');
            for (const QByteArray& child : ids) {
                // Empty pieces from the split parse as 0 and are dropped by the id > 0 check.
                const pid_t id = child.trimmed().toInt();
                // A child listed under several threads of one parent is kept once.
                if (id > 0 && !children.contains(id))
                    children.append(id);
            }
        }
    }
    return children;
}

// The same from the parent of every process, read once.
QList<pid_t> childrenFromParents(const QHash<pid_t, pid_t>& parents, const QList<pid_t>& generation)
{
    QList<pid_t> children;
    // Scans the whole map for each parent: the cost is the generation's size times the process
    // count.
    for (pid_t parent : generation)
        for (auto it = parents.cbegin(); it != parents.cend(); ++it)
            if (it.value() == parent && !children.contains(it.key()))
                children.append(it.key());
    return children;
}

// One field of /proc/<pid>/statm, in pages; false when the process is gone or the line
// is cut short.
bool readStatmField(int pid, int index, qint64& pages)
{
    QFile file(QStringLiteral("/proc/%1/statm").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> fields = file.readLine().trimmed().split(' ');
    if (fields.size() <= index)
        return false;
    pages = fields[index].toLongLong();
    return true;
}

} // namespace

bool parseProcStat(const QByteArray& line, ProcStat& stat)
{
    // "pid (comm) state ppid ...": the command name ends at the last parenthesis.
    const int close = line.lastIndexOf(')');
    if (close < 0)
        return false;
    // close + 2 skips ") " to the state field; e.g. "12 (a b) S 1 ..." gives fields "S" and "1",
    // so state S and parent 1.
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    // The state must be one character and the parent a number, else the line counts as cut short.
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
        if (isNumber && id > 0)
            ids.append(id);
    }
    return ids;
}

QList<pid_t> threadsOf(pid_t pid)
{
    return numericEntries(QStringLiteral("/proc/%1/task").arg(pid));
}

QList<pid_t> descendantProcesses(pid_t root, int maxGenerations)
{
    // The check uses the root's main thread (tid equal to pid); when present, the kernel's lists
    // serve every generation.
    const bool fromKernel = QFile::exists(QStringLiteral("/proc/%1/task/%1/children").arg(root));
    QHash<pid_t, pid_t> parents;
    if (!fromKernel) {
        for (pid_t pid : numericEntries(QStringLiteral("/proc"))) {
            ProcStat stat;
            if (readProcStat(pid, stat))
                parents.insert(pid, stat.parent);
        }
    }
    QList<pid_t> found;
    QList<pid_t> generation{root};
    // depth never equals a negative maxGenerations, so -1 walks until a generation has no new
    // children; 0 returns nothing.
    for (int depth = 0; !generation.isEmpty() && depth != maxGenerations; ++depth) {
        const QList<pid_t> children =
            fromKernel ? childrenFromKernel(generation) : childrenFromParents(parents, generation);
        generation.clear();
        for (pid_t pid : children) {
            // Skipping the root and ids already found keeps a cycle in the parent links from being
            // walked again.
            if (pid != root && !found.contains(pid)) {
                found.append(pid);
                generation.append(pid);
            }
        }
    }
    return found;
}

bool readCommandLine(int pid, QString& cmdline)
{
    QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QByteArray bytes = file.readAll();
    // Arguments are NUL-separated, so each NUL, including any at the end, becomes a space.
    bytes.replace('\0', ' ');
    cmdline = QString::fromUtf8(bytes);
    return true;
}

bool readProgramSize(int pid, qint64& pages)
{
    return readStatmField(pid, 0, pages);
}

bool readResidentBytes(int pid, qint64& bytes)
{
    qint64 pages = 0;
    if (!readStatmField(pid, 1, pages))
        return false;
    // e.g. 300 resident pages at a 4096-byte page size give 1228800 bytes.
    bytes = pages * qint64(::sysconf(_SC_PAGESIZE));
    return true;
}

int countOpenFds(int pid)
{
    DIR* folder = ::opendir(QStringLiteral("/proc/%1/fd").arg(pid).toLocal8Bit().constData());
    if (!folder)
        return -1;
    int count = 0;
    while (const dirent* entry = ::readdir(folder)) {
        // Skips "." and ".."; descriptor entries are numbers, so none starts with a dot.
        if (entry->d_name[0] != '.')
            ++count;
    }
    ::closedir(folder);
    // Less the descriptor that lists them.
    return pid == ::getpid() ? count - 1 : count;
}

QByteArray threadName(pid_t pid, pid_t tid)
{
    return readAll(QStringLiteral("/proc/%1/task/%2/comm").arg(pid).arg(tid)).trimmed();
}
