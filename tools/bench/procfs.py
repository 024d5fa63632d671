"""What the benchmarks read of processes in /proc: a process's descendants, memory, CPU
time, command line. Processes come and go while we look: what cannot be read is left out
(or reads as None / 0 where noted).

As a command: `python3 procfs.py descendants PID` prints the pids below PID, one a line.
"""

import os
import sys


def _after_comm(pid, task=None):
    """The fields of /proc/<pid>[/task/<task>]/stat after the command name, which may hold
    spaces and parentheses; the first is the state (field 3)."""
    path = "/proc/%d/stat" % pid if task is None else "/proc/%d/task/%s/stat" % (pid, task)
    with open(path) as f:
        return f.read().rsplit(")", 1)[1].split()


def parent(pid):
    """The parent pid, or None when the process is gone."""
    try:
        return int(_after_comm(pid)[1])
    except (OSError, IndexError, ValueError):
        return None


def pids():
    return [int(entry) for entry in os.listdir("/proc") if entry.isdigit()]


def descendants(pid):
    """The pids below pid, nearest generations first."""
    parents = {}
    for p in pids():
        up = parent(p)
        if up is not None:
            parents[p] = up
    found, frontier = [], [pid]
    while frontier:
        children = [p for p, up in parents.items() if up in frontier]
        found += children
        frontier = children
    return found


def children(pid):
    """The pids of pid's own children, read from the process alone (cheap enough to poll
    often); [] when it is gone."""
    found = []
    try:
        for task in os.listdir("/proc/%d/task" % pid):
            with open("/proc/%d/task/%s/children" % (pid, task)) as f:
                found += [int(p) for p in f.read().split()]
    except OSError:
        pass
    return found


def descends_from(pid, ancestor, generations=6):
    """Whether ancestor is among the first generations above pid."""
    for _ in range(generations):
        pid = parent(pid)
        if pid is None:
            return False
        if pid == ancestor:
            return True
        if pid <= 1:
            return False
    return False


def _status_kb(pid, key):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def rss_kb(pid):
    """VmRSS, or None when the process is gone."""
    return _status_kb(pid, "VmRSS")


def peak_rss_kb(pid):
    """VmHWM, or None when the process is gone."""
    return _status_kb(pid, "VmHWM")


def pss_kb(pid):
    """Proportional set size from smaps_rollup; 0 when the process is gone."""
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def cpu_ticks(pid):
    """utime+stime of a process (fields 14 and 15); raises OSError when it is gone."""
    fields = _after_comm(pid)
    return int(fields[11]) + int(fields[12])


def thread_ticks(pid):
    """utime+stime of a process's threads, summed by thread name."""
    ticks = {}
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/stat" % (pid, tid)) as f:
                name, rest = f.read().split(" (", 1)[1].rsplit(") ", 1)
            fields = rest.split()
            ticks[name] = ticks.get(name, 0) + int(fields[11]) + int(fields[12])
        except (OSError, IndexError, ValueError):
            pass
    return ticks


def busy_ticks():
    """CPU time of the whole machine, all CPUs together, in the same ticks as /proc/<pid>/stat."""
    with open("/proc/stat") as f:
        fields = [int(v) for v in f.readline().split()[1:9]]
    return sum(fields) - fields[3] - fields[4]  # less idle and iowait


def cmdline(pid):
    """The command line as bytes with NULs, or None when the process is gone."""
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return f.read()
    except OSError:
        return None


def comm(pid):
    """The process's name, or None when it is gone."""
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return None


def counts(pid):
    """(open file descriptors, threads); raises OSError when the process is gone."""
    return len(os.listdir("/proc/%d/fd" % pid)), len(os.listdir("/proc/%d/task" % pid))


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] != "descendants":
        sys.exit("usage: procfs.py descendants PID")
    for p in descendants(int(sys.argv[2])):
        print(p)
