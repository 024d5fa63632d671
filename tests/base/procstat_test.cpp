// A process's stat line is read after its command name, which the process chooses itself:
// spaces and parentheses in it must not shift the state or the parent. A process tree of
// our own is listed generation by generation, and a process that has gone reads as gone.
#include "base/procstat.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// `sleep 60` as a child of ours, with `grandchildren` more of them started by it first.
struct Sleeper {
    pid_t pid = 0;
    QList<pid_t> grandchildren;

    explicit Sleeper(int grandchildren)
    {
        // Closed on exec: the read below ends when the child has started sleeping.
        int fds[2];
        EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
        pid = fork();
        if (pid == 0) {
            close(fds[0]);
            for (int i = 0; i < grandchildren; ++i) {
                const pid_t grandchild = fork();
                if (grandchild == 0) {
                    execlp("sleep", "sleep", "60", nullptr);
                    _exit(127);
                }
                (void)!write(fds[1], &grandchild, sizeof(grandchild));
            }
            close(fds[1]);
            execlp("sleep", "sleep", "60", nullptr);
            _exit(127);
        }
        close(fds[1]);
        pid_t grandchild = 0;
        while (read(fds[0], &grandchild, sizeof(grandchild)) == sizeof(grandchild))
            this->grandchildren.append(grandchild);
        close(fds[0]);
    }
    ~Sleeper()
    {
        for (pid_t grandchild : grandchildren)
            kill(grandchild, SIGKILL);
        end();
    }
    void end()
    {
        if (pid > 0 && kill(pid, SIGKILL) == 0)
            waitpid(pid, nullptr, 0);
    }
};

// Until the child has replaced itself with sleep, its command line is the test's.
bool waitForCommandLine(pid_t pid, const QString& expected)
{
    QString cmdline;
    for (int tries = 0; tries < 2000; ++tries) {
        if (readCommandLine(pid, cmdline) && cmdline == expected)
            return true;
        usleep(1000);
    }
    return false;
}

} // namespace

TEST(ProcStat, ParsesStateAndParentWhateverTheCommandName)
{
    struct Case {
        const char* line;
        bool parsed;
        char state;
        int parent;
    };
    const Case cases[] = {
        {"4242 (QtWebEngineProc) S 4100 4100 1 0 -1 4194560 881 0\n", true, 'S', 4100},
        {"17 (Web Content) R 1 17 17 0 -1\n", true, 'R', 1},
        {"99 (a) Z 12 (b) x) Z 77 0 0\n", true, 'Z', 77},
        {"5 ()) ) D 3 5 5\n", true, 'D', 3},
        {"31 (sleeper) S", false, '?', 0},
        {"31 (sleeper)", false, '?', 0},
        {"31 sleeper S 1", false, '?', 0},
        {"31 (sleeper) S parent", false, '?', 0},
        {"", false, '?', 0},
    };
    for (const Case& c : cases) {
        ProcStat stat;
        EXPECT_EQ(parseProcStat(c.line, stat), c.parsed) << c.line;
        EXPECT_EQ(stat.state, c.state) << c.line;
        EXPECT_EQ(stat.parent, c.parent) << c.line;
    }
}

TEST(ProcStat, ReadsLiveProcessesAndNotEndedOnes)
{
    ProcStat self;
    ASSERT_TRUE(readProcStat(getpid(), self));
    EXPECT_EQ(self.state, 'R');
    EXPECT_EQ(self.parent, getppid());

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(0);
    // Until it is reaped the child is a zombie of ours; then it is gone.
    ProcStat zombie;
    for (int tries = 0; tries < 1000 && readProcStat(child, zombie) && zombie.state != 'Z'; ++tries)
        usleep(1000);
    EXPECT_EQ(zombie.state, 'Z');
    EXPECT_EQ(zombie.parent, getpid());
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    ProcStat gone;
    EXPECT_FALSE(readProcStat(child, gone));
}

TEST(ProcStat, ListsAProcessTreeGenerationByGeneration)
{
    Sleeper first(2);
    Sleeper second(0);
    ASSERT_EQ(first.grandchildren.size(), 2);
    const QString sleepLine = QStringLiteral("sleep 60 ");
    for (pid_t pid : {first.pid, second.pid, first.grandchildren[0], first.grandchildren[1]})
        ASSERT_TRUE(waitForCommandLine(pid, sleepLine)) << pid;

    struct Case {
        const char* name;
        pid_t root;
        int maxGenerations;
        QList<pid_t> expected;
    };
    const Case cases[] = {
        {"all of ours", getpid(), -1, {first.pid, second.pid, first.grandchildren[0], first.grandchildren[1]}},
        {"our children", getpid(), 1, {first.pid, second.pid}},
        {"none asked for", getpid(), 0, {}},
        {"below a child", first.pid, -1, first.grandchildren},
        {"below a child without children", second.pid, -1, {}},
        {"below a grandchild", first.grandchildren[0], 5, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(descendantProcesses(c.root, c.maxGenerations), c.expected);
    }

    EXPECT_EQ(threadsOf(first.pid), QList<pid_t>{first.pid});
    EXPECT_EQ(threadName(first.pid, first.pid), QByteArray("sleep"));
    qint64 pages = 0;
    EXPECT_TRUE(readProgramSize(first.pid, pages));
    EXPECT_GT(pages, 0);
    EXPECT_GE(threadsOf(getpid()).size(), 1);
}

TEST(ProcStat, AProcessThatHasGoneReadsAsGone)
{
    Sleeper sleeper(1);
    const pid_t gone = sleeper.pid;
    ASSERT_TRUE(waitForCommandLine(gone, QStringLiteral("sleep 60 ")));
    sleeper.end();

    // Its child is now the init process's (or a subreaper's): no longer below us.
    EXPECT_FALSE(descendantProcesses(getpid()).contains(gone));
    EXPECT_FALSE(descendantProcesses(getpid()).contains(sleeper.grandchildren[0]));
    EXPECT_EQ(descendantProcesses(gone), QList<pid_t>{});
    EXPECT_EQ(threadsOf(gone), QList<pid_t>{});
    EXPECT_EQ(threadName(gone, gone), QByteArray());
    QString cmdline = QStringLiteral("unchanged");
    EXPECT_FALSE(readCommandLine(gone, cmdline));
    EXPECT_EQ(cmdline, QStringLiteral("unchanged"));
    qint64 pages = -7;
    EXPECT_FALSE(readProgramSize(gone, pages));
    EXPECT_EQ(pages, -7);
}
