// When playback checks again while nothing may play: just past each wall-clock multiple of
// the interval, so a slot that opens on a whole minute is found at its first second.
#include "playback/playbackcontrolstate.h"

#include <gtest/gtest.h>

TEST(NothingPlayableRecheck, FallsJustPastTheNextMultipleOfTheInterval)
{
    // 2026-12-14 09:00:00 UTC.
    const qint64 nine = 1797238800000;
    const struct {
        const char* name;
        qint64 now;
        qint64 delay;
    } cases[] = {
        {"3.2 s before a minute", nine - 3200, 3220},
        {"on the minute", nine, 20},
        {"just past the check", nine + 20, 10000},
        {"a millisecond after it", nine + 21, 9999},
        {"mid-interval", nine + 5000, 5020},
        {"before the epoch", -3200, 3220},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(nothingPlayableRecheckDelay(c.now), c.delay);
        EXPECT_GT(nothingPlayableRecheckDelay(c.now), 0);
        EXPECT_LE(nothingPlayableRecheckDelay(c.now), kNothingPlayableRecheckMs);
    }
}
