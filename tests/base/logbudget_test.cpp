#include "base/logbudget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

struct FakeClock {
    std::chrono::steady_clock::time_point now{};
    LogBudget::Clock clock()
    {
        return [this] { return now; };
    }
};

} // namespace

// Each step: time passed before it, lines asked for, then how many were granted and the
// held-back count told with the first granted line.
TEST(LogBudget, GrantsTheFirstLinesOfEachWindowAndTellsWhatWasHeldBack)
{
    const struct {
        const char* name;
        std::chrono::milliseconds after;
        int asked;
        int granted;
        int toldHeldBack;
    } steps[] = {
        {"a burst at start", 0ms, 5, 3, 0},
        {"more in the same window", 30s, 4, 0, 0},
        {"the window has not ended yet", 29999ms, 1, 0, 0},
        {"the next window tells the 7 held back", 1ms, 2, 2, 7},
        {"a quiet minute later, nothing was held", 2min, 1, 1, 0},
    };
    FakeClock time;
    LogBudget budget(3, 1min, time.clock());
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        time.now += step.after;
        int granted = 0;
        int told = -1;
        for (int i = 0; i < step.asked; ++i) {
            int heldBack = -1;
            if (budget.take(heldBack)) {
                if (granted++ == 0)
                    told = heldBack;
            } else {
                EXPECT_EQ(heldBack, 0);
            }
        }
        EXPECT_EQ(granted, step.granted);
        if (step.granted > 0)
            EXPECT_EQ(told, step.toldHeldBack);
    }
}

// Threads take from one budget: exactly the budget is granted, and every line asked for is
// either granted or told as held back.
TEST(LogBudget, ThreadsShareOneBudget)
{
    FakeClock time;
    LogBudget budget(50, 1min, time.clock());
    std::atomic<int> granted{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                int heldBack = 0;
                if (budget.take(heldBack))
                    ++granted;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(granted.load(), 50);
    time.now += 1min;
    int heldBack = 0;
    ASSERT_TRUE(budget.take(heldBack));
    EXPECT_EQ(heldBack, 40000 - 50);
}
