// When a missing frame counts as a stall: only while the render thread has been asked
// for an answer and none has come for the whole bound, whatever made the scene still before.
#include "logcapture.h"
#include "shell/renderwatchdog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using testsupport::LogCapture;

namespace {

// Start begins watching, Want checks frameWanted's answer, Request and Frame report a request or a
// rendered frame, Check runs the stall check.
enum class Op { Start, Want, Request, Frame, Check };

// Milliseconds after the case starts; base is added before each call.
struct Event {
    qint64 at;
    Op op;
    bool wanted = false; // Want: whether a frame should be asked for
};

// log is the expected LogCapture summary, stalledAtEnd is isStalled() after the last event, and
// stalledSignals counts stalled emissions.
struct Case {
    const char* name;
    std::vector<Event> events;
    std::vector<std::string> log;
    bool stalledAtEnd;
    int stalledSignals;
};

TEST(RenderWatchdog, StallsOnlyWhenAnAskedForFrameNeverComes)
{
    // With a bound of 10 s: in the second case the last frame is at 100 and a frame is wanted at
    // 3500, so the check at 10099 is 9999 ms on and passes while 10100 stalls, and later checks
    // neither log again nor emit. In the third, the frame at 15000 ends a stall 14900 ms after the
    // last frame, logged as 14 s. In the fourth, a minute with nothing asked does not count once a
    // frame is wanted at 60000.
    const Case cases[] = {
        {"a still scene answers each request",
         {{0, Op::Start}, {100, Op::Frame}, {1000, Op::Want, false}, {1100, Op::Want, true}, {1110, Op::Frame},
          {2000, Op::Want, false}, {3500, Op::Want, true}, {3510, Op::Frame}, {14000, Op::Check},
          {30000, Op::Check}},
         {},
         false,
         0},
        {"a request left unanswered stalls once the last frame is a bound old",
         {{0, Op::Start}, {100, Op::Frame}, {3500, Op::Want, true}, {10099, Op::Check}, {10100, Op::Check},
          {12000, Op::Check}},
         {"E:Render thread stalled: no frame for 10 s"},
         true,
         1},
        {"frames coming back end the stall",
         {{0, Op::Start}, {100, Op::Frame}, {3500, Op::Want, true}, {10100, Op::Check}, {15000, Op::Frame},
          {15500, Op::Check}, {16000, Op::Check}},
         {"E:Render thread stalled: no frame for 10 s", "W:Render thread resumed after a stall of 14 s"},
         false,
         1},
        {"a scene still for a minute with nothing asked is no stall",
         {{0, Op::Start}, {100, Op::Frame}, {60000, Op::Check}, {60000, Op::Want, true}, {61000, Op::Check},
          {61100, Op::Frame}, {70000, Op::Check}},
         {},
         false,
         0},
        {"a first frame that never comes",
         {{0, Op::Start}, {9999, Op::Check}, {10000, Op::Check}},
         {"E:Render thread stalled: no frame for 10 s"},
         true,
         1},
        {"a frame handed over by the GUI thread and never shown",
         {{0, Op::Start}, {4990, Op::Frame}, {5000, Op::Request}, {6000, Op::Request}, {14989, Op::Check},
          {15000, Op::Check}},
         {"E:Render thread stalled: no frame for 10 s"},
         true,
         1},
        {"frames that keep coming while requests keep coming",
         {{0, Op::Start}, {16, Op::Request}, {20, Op::Frame}, {9000, Op::Request}, {9010, Op::Frame},
          {18000, Op::Request}, {18016, Op::Frame}, {25000, Op::Check}},
         {},
         false,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        // 10000 ms, the bound the expected log lines give as 10 s.
        RenderWatchdog watchdog(std::chrono::milliseconds(10000));
        int stalledSignals = 0;
        // Watchdog and lambda share this thread, so each emission is counted before the next
        // event.
        QObject::connect(&watchdog, &RenderWatchdog::stalled, [&] { ++stalledSignals; });
        const qint64 base = 1000000; // a monotonic clock is never near 0
        for (const Event& e : c.events) {
            switch (e.op) {
            case Op::Start:
                watchdog.startWatching(base + e.at);
                break;
            case Op::Want:
                // wanted is only read for Want events.
                EXPECT_EQ(watchdog.frameWanted(base + e.at), e.wanted) << "at " << e.at;
                break;
            case Op::Request:
                watchdog.frameRequested(base + e.at);
                break;
            case Op::Frame:
                watchdog.frameRendered(base + e.at);
                break;
            case Op::Check:
                watchdog.check(base + e.at);
                break;
            }
        }
        EXPECT_EQ(log.summary(), c.log);
        // False again in the third case once frames have come back after the stall.
        EXPECT_EQ(watchdog.isStalled(), c.stalledAtEnd);
        EXPECT_EQ(stalledSignals, c.stalledSignals);
    }
}

} // namespace
