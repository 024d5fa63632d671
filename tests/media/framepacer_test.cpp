// Frames of a window whose swaps do not wait for the display are held to the refresh
// grid, so that Qt Quick's animation clock, one refresh interval per frame, keeps time.
#include "media/framepacer.h"

#include "guitestmain.h"

#include <QElapsedTimer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

using namespace std::chrono_literals;

TEST(FramePacerTest, HoldsFramesToTheGrid)
{
    // Swap times and the holds expected after each, with a refresh interval of 10 ms.
    const struct {
        const char* name;
        std::vector<int> swapsMs;
        std::vector<int> holdsMs;
    } cases[] = {
        {"the first frame goes at once", {0}, {0}},
        {"frames drawn back to back wait for their slot", {0, 1, 11, 21}, {0, 9, 9, 9}},
        {"frames on the grid are never held", {0, 10, 20, 30}, {0, 0, 0, 0}},
        {"frames slower than the grid are never held", {0, 15, 30, 45, 60}, {0, 0, 0, 0, 0}},
        {"a late frame keeps the grid", {0, 17, 18, 30}, {0, 0, 2, 0}},
        {"after a pause the grid starts anew", {0, 1000, 1001}, {0, 0, 9}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.swapsMs.size(), c.holdsMs.size());
        FramePacer pacer(10ms);
        const FramePacer::Clock::time_point start{std::chrono::hours(1)};
        for (size_t i = 0; i < c.swapsMs.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(pacer.holdAfterSwap(start + std::chrono::milliseconds(c.swapsMs[i])),
                      std::chrono::nanoseconds(std::chrono::milliseconds(c.holdsMs[i])));
        }
    }
}

TEST(FramePacerTest, IntervalFollowsTheScreensRefreshRate)
{
    const struct {
        double hz;
        std::chrono::nanoseconds interval;
    } cases[] = {
        {60, 16666666ns}, {30, 33333333ns}, {144, 6944444ns},
        // Some platforms report nothing or nonsense; Qt Quick then assumes 60 Hz too.
        {0, 16666666ns}, {-1, 16666666ns}, {0.5, 16666666ns}, {5000, 16666666ns},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FramePacer::refreshInterval(c.hz), c.interval) << c.hz << " Hz";
}

// A running animation and a Timer in a window on the X display: with a software renderer
// the swaps wait for nothing, and unpaced this 2 s Timer fired after about 0.7 s.
TEST(FramePacerTest, ATimerKeepsTimeWhileSomethingAnimates)
{
    QQuickView view;
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    QQmlComponent component(view.engine());
    component.setData(R"(
        import QtQuick 2.15
        Rectangle {
            color: "navy"
            property double firedAt: 0
            Rectangle {
                width: 100; height: 100; color: "orange"
                NumberAnimation on x { from: 0; to: 500; duration: 1000; loops: Animation.Infinite }
            }
            Timer { interval: 2000; running: true; onTriggered: parent.firedAt = Date.now() }
        })",
                      QUrl());
    auto* root = qobject_cast<QQuickItem*>(component.create());
    ASSERT_TRUE(root) << component.errorString().toStdString();
    view.setContent(QUrl(), &component, root);
    view.resize(640, 360);

    const auto interval = FramePacer::paceWindow(&view);
    std::atomic<int> frames{0};
    QObject::connect(&view, &QQuickWindow::frameSwapped, &view, [&frames] { ++frames; }, Qt::DirectConnection);

    const qint64 start = QDateTime::currentMSecsSinceEpoch();
    QElapsedTimer clock;
    clock.start();
    view.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return root->property("firedAt").toDouble() > 0; }, 10000));
    const double elapsedMs = root->property("firedAt").toDouble() - double(start);
    EXPECT_GE(elapsedMs, 1950) << "the Timer fired early";
    // At most one frame per refresh interval, and still animating.
    const double frameSlots = double(clock.nsecsElapsed()) / double(interval.count());
    EXPECT_LE(frames.load(), frameSlots + 2) << "in " << clock.elapsed() << " ms";
    EXPECT_GT(frames.load(), 10);
}

int main(int argc, char** argv)
{
    return testsupport::runGuiTests(argc, argv);
}
