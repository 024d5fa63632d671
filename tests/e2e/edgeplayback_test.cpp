// Edge-app builds in the real viewer: the demo's edge-app slide (its clock, served by the
// viewer and held back until the page says it is ready) between two pictures with no frame
// of anything else; a remote app whose token cannot be had and an app that never says it
// is ready: their builds are skipped while the picture before stays on screen.
#include "framebuffersampler.h"
#include "presentation.h"
#include "viewerlog.h"
#include "viewerprocess.h"
#include "webtestserver.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using testsupport::FramebufferSampler;
using testsupport::loggedAt;
using testsupport::logLines;
using testsupport::Presentation;
using testsupport::ViewerProcess;
using testsupport::WebTestServer;

namespace {

constexpr auto startTimeout = 60s;
const QRgb kRed = 0xFF0000;
const QRgb kBlue = 0x0000FF;
const QRgb kGreen = 0x00FF00;
// The clock's background (assets/clock/clock.css).
const QRgb kClockBackground = 0x101828;

bool copyFile(const QString& from, const QString& to)
{
    QFile::remove(to);
    return QDir().mkpath(QFileInfo(to).path()) && QFile::copy(from, to);
}

class EdgePlaybackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("KESTROVA_VIEWER")) << "the CTest registration sets it";
        ASSERT_TRUE(screen.isRunning());
        presentation.slide(QStringLiteral("red"), {{QStringLiteral("red.png"), 4}});
        presentation.slide(QStringLiteral("blue"), {{QStringLiteral("blue.png"), 4}});
    }

    // Samples the screen until the build after the one in the middle has played. The log is
    // at verbosity 1, where the page's preparation steps are told.
    QVector<FramebufferSampler::Record> play(ViewerProcess& viewer)
    {
        if (!screen.startSampling())
            return {};
        if (!viewer.start({presentation.path()}, {QStringLiteral("GLOG_logtostderr=1"), QStringLiteral("GLOG_v=1"),
                                                  QStringLiteral("DISPLAY=") + screen.display()}))
            return {};
        const bool played = viewer.waitForStandardError(QStringLiteral("Play counter: 1"), startTimeout + 30s);
        QTest::qWait(1000);
        const auto records = screen.stopSampling();
        return played ? records : QVector<FramebufferSampler::Record>();
    }

    // Plays red, the slide "app" (its page green) and blue, expecting the app's build to be
    // skipped: blue follows red with no frame of anything else, the app's page least of all.
    void playSkippingTheApp(ViewerProcess& viewer)
    {
        presentation.playlist({{"red", 0}, {"app", 0}, {"blue", 0}});
        const auto records = play(viewer);
        const QString log = viewer.standardError();
        ASSERT_FALSE(records.isEmpty()) << log.toStdString();
        EXPECT_EQ(FramebufferSampler::gapRecords(records, {kRed, kBlue}), 0)
            << records.size() << " changes sampled; log:\n" << log.toStdString();
        for (const auto& record : records)
            for (QRgb colour : record.colours)
                ASSERT_NE(colour & 0xFFFFFF, kGreen) << "the app's page on screen";
    }

    FramebufferSampler screen;
    Presentation presentation;
};

} // namespace

TEST_F(EdgePlaybackTest, DemoEdgeAppSlideBetweenTwoPicturesWithoutAGap)
{
    const QString demo = QStringLiteral(KESTROVA_SOURCE_DIR "/examples/demo/");
    const QString content = presentation.path() + QLatin1Char('/');
    ASSERT_TRUE(copyFile(demo + "slides/edge-app.qml", content + "slides/edge-app.qml"));
    for (const char* name : {"index.html", "clock.css", "clock.js"})
        ASSERT_TRUE(copyFile(demo + "assets/clock/" + name, content + "assets/clock/" + name));
    presentation.playlist({{"red", 0}, {"edge-app", 0}, {"blue", 0}});

    ViewerProcess viewer;
    const auto records = play(viewer);
    const QString log = viewer.standardError();
    ASSERT_FALSE(records.isEmpty()) << log.toStdString();
    EXPECT_EQ(FramebufferSampler::gapRecords(records, {kRed, kClockBackground, kBlue}), 0)
        << records.size() << " changes sampled; log:\n" << log.toStdString();
    // Shown only after the page said it was ready.
    const int waiting = log.indexOf(QStringLiteral("Edge app will require readyToRender notification"));
    const int posted = log.indexOf(QStringLiteral("Ready signal posted for app clock"));
    const int shown = log.indexOf(QStringLiteral("Web asset is loaded; Showing it soon..."));
    EXPECT_TRUE(waiting >= 0 && posted > waiting && shown > posted) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("App clock is no longer served"))) << log.toStdString();
}

TEST_F(EdgePlaybackTest, TokenFailureSkipsTheBuildAndThePictureStays)
{
    WebTestServer server;
    ASSERT_TRUE(server.isRunning());
    presentation.document(
        "app", QStringLiteral("        Build { duration: 4; layer: Layer { asset: Asset { tag: \"board\"; "
                              "kind: \"edge-app\"; source: \"board\"; entrypoint: \"%1\"; settings: { "
                              "\"oauth2_client_id\": \"board\", \"oauth2_client_secret\": \"s\", "
                              "\"oauth2_endpoint\": \"%2\" } }\n"
                              "            PauseAnimation { duration: 4000 } } }\n")
                   .arg(server.url(QStringLiteral("/colour/00ff00")), server.url(QStringLiteral("/refused")))
                   .toUtf8());
    ViewerProcess viewer;
    ASSERT_NO_FATAL_FAILURE(playSkippingTheApp(viewer));
    const QString log = viewer.standardError();
    EXPECT_TRUE(log.contains(QStringLiteral("Edge App initialization failed. Skipping the build."))) << log.toStdString();
    EXPECT_FALSE(logLines(log, QStringLiteral("W"))
                     .filter(QStringLiteral("] Skipping build 0 of slide \"app\" (asset \"\", source \"board\"): "
                                            "the edge app could not be set up; "))
                     .isEmpty())
        << log.toStdString();
    EXPECT_TRUE(server.headersFor(QStringLiteral("/colour")).isEmpty()) << "the app's page was never loaded";
}

// An app that asks to be waited for but says it is ready only from an animation frame,
// which its hidden page never gets: ten seconds after its page loaded the build fails
// with an error naming slide, build and app, and blue follows red without a frame of the
// app or of anything else.
TEST_F(EdgePlaybackTest, AppThatNeverSaysItIsReadyFailsTenSecondsAfterItsPageLoaded)
{
    const QString assets = presentation.path() + QStringLiteral("/assets/later/");
    ASSERT_TRUE(QDir().mkpath(assets));
    {
        QFile page(assets + QStringLiteral("index.html"));
        ASSERT_TRUE(page.open(QIODevice::WriteOnly));
        page.write("<!DOCTYPE html><html><head><script src=\"kestrova.js?version=1\"></script></head>\n"
                   "<body style=\"background: #00ff00\"><script>\n"
                   "requestAnimationFrame(function () { kestrova.signalReadyForRendering(); });\n"
                   "</script></body></html>\n");
    }
    presentation.document(
        "app", "        Build { duration: 4; layer: Layer { asset: Asset { tag: \"later\"; kind: \"edge-app\"; "
               "name: \"Later\"; source: \"later\"; entrypoint: \"index.html\"; "
               "file_tree: { \"index.html\": \"later/index.html\" }; "
               "settings: { \"kestrova_render_notification\": \"1\" } }\n"
               "            PauseAnimation { duration: 4000 } } }\n");
    ViewerProcess viewer;
    ASSERT_NO_FATAL_FAILURE(playSkippingTheApp(viewer));
    const QString log = viewer.standardError();

    const QStringList errors = logLines(log, QStringLiteral("E")).filter(QStringLiteral("Skipping build"));
    ASSERT_FALSE(errors.isEmpty()) << log.toStdString();
    EXPECT_TRUE(errors.first().endsWith(QStringLiteral(
        "] Skipping build 0 of slide \"app\" (asset \"Later\", source \"later\"): did not signal ready "
        "within 10 s of loading; build surface status 02 Error, state STOPPED")))
        << errors.first().toStdString();
    int at = -1;
    const QDateTime loaded = loggedAt(log, QStringLiteral("Page loaded. Waiting for readyToRender"), 0, &at);
    const QDateTime failed = loggedAt(log, QStringLiteral("Skipping build 0 of slide \"app\""), at);
    ASSERT_TRUE(loaded.isValid() && failed.isValid()) << log.toStdString();
    EXPECT_NEAR(loaded.msecsTo(failed), 10000, 2000) << "counted from the page's load";
}
