// A process's stat line is read after its command name, which the process chooses itself:
// spaces and parentheses in it must not shift the state or the parent.
#include "procstat.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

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
