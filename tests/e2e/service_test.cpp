// The viewer under a service manager: keep-alives only while the screen renders, a
// restart when the render thread hangs, and a stop that is not a crash.
#include "journalcapture.h"
#include "notifysocket.h"
#include "presentation.h"
#include "viewerprocess.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

using namespace std::chrono_literals;
using testsupport::JournalCapture;
using testsupport::JournalEntry;
using testsupport::NotifySocket;
using testsupport::Presentation;
using testsupport::ViewerProcess;

namespace {

constexpr auto startTimeout = 60s;
constexpr auto stallBound = 10s; // the viewer's own bound
const QString startedText = QStringLiteral("Viewer started. Playing content at ");
const QString blockedText = QStringLiteral("Render thread blocked for ");
const QString stalledText = QStringLiteral("Render thread stalled: no frame for ");

class ServiceTest : public ::testing::Test {
protected:
    // A picture on screen whose layer blocks the render thread once, for `stallMs`,
    // `afterMs` after it is shown; `animated` keeps a frame on the way all the time, as
    // video does.
    void playStallingSlide(int stallMs, int afterMs = 2000, bool animated = false)
    {
        content.document(QStringLiteral("stall"),
                         QStringLiteral("        Build { duration: 600; layer: Layer { asset: Asset { tag: \"red\"; "
                                        "kind: \"image\"; name: \"red\"; source: \"red.png\" }\n"
                                        "            PauseAnimation { duration: 600000 }\n"
                                        "            RenderStall { stallMs: %1; afterMs: %2 }\n"
                                        "            %3 } }\n")
                             .arg(stallMs)
                             .arg(afterMs)
                             .arg(animated ? QStringLiteral("Rectangle { width: 100; height: 100; "
                                                            "RotationAnimation on rotation { from: 0; to: 360; "
                                                            "duration: 1000; loops: Animation.Infinite } }")
                                           : QString())
                             .toUtf8(),
                         "import KestrovaTest 1.0\n");
        content.playlist({{QStringLiteral("stall"), 0}});
    }

    bool start(ViewerProcess& viewer, const QStringList& options, const QStringList& environment = {})
    {
        return viewer.start(options + QStringList{content.path()},
                            environment
                                + QStringList{QStringLiteral("GLOG_logtostderr=1"),
                                              QStringLiteral("QML2_IMPORT_PATH=" KESTROVA_TEST_QML_IMPORTS)});
    }

    Presentation content;
};

TEST_F(ServiceTest, RenderStallWithholdsKeepAlivesUntilFramesResume)
{
    // A still picture leaves the GUI thread free; an animation soon waits for the hung frame.
    for (const bool animated : {false, true}) {
        SCOPED_TRACE(animated ? "animated" : "still");
        NotifySocket notify;
        ASSERT_TRUE(notify.isBound());
        playStallingSlide(16000, 2000, animated);
        ViewerProcess viewer;
        ASSERT_TRUE(start(viewer, {QStringLiteral("-w")}, {QStringLiteral("NOTIFY_SOCKET=") + notify.path()}))
            << viewer.errorString().toStdString();
        ASSERT_TRUE(viewer.waitForStandardError(blockedText, startTimeout)) << viewer.standardError().toStdString();
        const auto blocked = std::chrono::steady_clock::now();

        // While the render thread hangs: pings end within the bound and a second.
        const auto during = notify.receiveTimed(15s);
        for (const auto& datagram : during)
            EXPECT_LT(datagram.at - blocked, stallBound + 1s) << "a keep-alive while stalled";
        ASSERT_TRUE(viewer.waitForStandardError(stalledText, 1s)) << viewer.standardError().toStdString();
        EXPECT_EQ(viewer.standardError().count(stalledText), 1) << "logged once";
        EXPECT_FALSE(viewer.waitForExit(0ms).finished) << "the service manager restarts it, not the viewer itself";

        // The block ends after 16 s: frames and pings come back, with a word on how long it was.
        ASSERT_TRUE(viewer.waitForStandardError(QStringLiteral("Render thread resumed after a stall of "), 10s))
            << viewer.standardError().toStdString();
        const QStringList after = notify.receiveFor(3s);
        EXPECT_GE(after.size(), 2);
        EXPECT_TRUE(std::all_of(after.begin(), after.end(), [](const QString& d) { return d == "WATCHDOG=1"; }));
    }
}

TEST_F(ServiceTest, RenderStallWithoutServiceWatchdogRestartsTheViewer)
{
    // Also when the very first frame hangs.
    playStallingSlide(60000, 0);
    ViewerProcess viewer;
    ASSERT_TRUE(start(viewer, {})) << viewer.errorString().toStdString();
    ASSERT_TRUE(viewer.waitForStandardError(blockedText, startTimeout)) << viewer.standardError().toStdString();
    const auto blocked = std::chrono::steady_clock::now();

    const ViewerProcess::Exit exit = viewer.waitForExit(stallBound + 10s);
    ASSERT_TRUE(exit.finished) << viewer.standardError().toStdString();
    EXPECT_FALSE(exit.crashed);
    EXPECT_EQ(exit.code, 255);
    EXPECT_LT(std::chrono::steady_clock::now() - blocked, stallBound + 3s);
    EXPECT_TRUE(viewer.standardError().contains(stalledText)) << viewer.standardError().toStdString();
}

TEST_F(ServiceTest, ShortRenderBlockChangesNothing)
{
    NotifySocket notify;
    ASSERT_TRUE(notify.isBound());
    playStallingSlide(3000);
    ViewerProcess viewer;
    ASSERT_TRUE(start(viewer, {QStringLiteral("-w")}, {QStringLiteral("NOTIFY_SOCKET=") + notify.path()}))
        << viewer.errorString().toStdString();
    ASSERT_TRUE(viewer.waitForStandardError(QStringLiteral("Render thread unblocked"), startTimeout))
        << viewer.standardError().toStdString();
    // Well past the bound, counted from the block's start: pings go on.
    notify.receiveFor(stallBound);
    EXPECT_GE(notify.receiveFor(3s).size(), 2);
    EXPECT_FALSE(viewer.waitForExit(0ms).finished);
    EXPECT_FALSE(viewer.standardError().contains(stalledText)) << viewer.standardError().toStdString();
}

// journald falls behind on a slow card or hangs; its socket queues only a few entries.
// Playback and keep-alives go on, and the entries reach the journal once it reads again.
TEST_F(ServiceTest, AJournalThatStopsReadingHoldsNothingUp)
{
    JournalCapture journal; // read only at the end
    ASSERT_TRUE(journal.isOpen()) << journal.error();
    NotifySocket notify;
    ASSERT_TRUE(notify.isBound());
    // Short builds: a dozen entries each, far more than the socket queues.
    content.slide(QStringLiteral("colours"), {{QStringLiteral("red.png"), 0.2}, {QStringLiteral("blue.png"), 0.2}});
    content.playlist({{QStringLiteral("colours"), 0}});
    // The leveled log goes to files: a test that is not reading the viewer's stderr would
    // fill the pipe and stop it there. Builds played are counted from the proof of play.
    QTemporaryDir logDir;
    ASSERT_TRUE(logDir.isValid());
    const QString proof = logDir.filePath(QStringLiteral("played.jsonl"));
    ViewerProcess viewer;
    viewer.environment().remove(QStringLiteral("GLOG_logtostderr"));
    ASSERT_TRUE(viewer.start({QStringLiteral("-w"), QStringLiteral("--log-to-system-journal"),
                              QStringLiteral("--proof-of-play"), proof, content.path()},
                             {QStringLiteral("NOTIFY_SOCKET=") + notify.path(),
                              QStringLiteral("GLOG_log_dir=") + logDir.path()}))
        << viewer.errorString().toStdString();

    notify.receiveFor(15s);
    EXPECT_GE(notify.receiveFor(4s).size(), 3) << "keep-alives go on";
    EXPECT_FALSE(viewer.waitForExit(0ms).finished);
    QFile proofFile(proof);
    ASSERT_TRUE(proofFile.open(QIODevice::ReadOnly));
    const int played = proofFile.readAll().count('\n');
    EXPECT_GT(played, 20);

    const auto isPlayed = [](const JournalEntry& entry) {
        const auto message = entry.find("MESSAGE");
        return message != entry.end() && message->second.rfind("Played build:", 0) == 0;
    };
    long inJournal = 0;
    for (const auto end = std::chrono::steady_clock::now() + 30s;
         inJournal < played && std::chrono::steady_clock::now() < end;) {
        journal.waitFor([](const JournalEntry&) { return false; }, 200ms);
        const auto& all = journal.entries();
        inJournal = std::count_if(all.begin(), all.end(), isPlayed);
    }
    EXPECT_GE(inJournal, played) << "the journal hears of every build once it reads again";
}

TEST_F(ServiceTest, StopSignalsEndCleanly)
{
    content.playlist({});
    for (const int signalNumber : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signalNumber);
        ViewerProcess stopped;
        ASSERT_TRUE(stopped.start({content.path()}, {QStringLiteral("GLOG_logtostderr=1")}))
            << stopped.errorString().toStdString();
        ASSERT_TRUE(stopped.waitForStandardError(startedText, startTimeout)) << stopped.standardError().toStdString();
        ASSERT_TRUE(stopped.sendSignal(signalNumber));

        const ViewerProcess::Exit exit = stopped.waitForExit(30s);
        const QString err = stopped.standardError();
        ASSERT_TRUE(exit.finished) << err.toStdString();
        EXPECT_FALSE(exit.crashed);
        EXPECT_EQ(exit.code, 0);
        EXPECT_TRUE(err.contains(QStringLiteral("] Stopping on signal %1\n").arg(signalNumber))) << err.toStdString();
        EXPECT_FALSE(err.contains(QStringLiteral("***"))) << "no stack trace: " << err.toStdString();
    }
}

} // namespace
