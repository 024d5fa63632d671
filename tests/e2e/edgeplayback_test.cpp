// Edge-app builds in the real viewer: the demo's edge-app slide (its clock, served by the
// viewer and held back until the page says it is ready) between two pictures with no frame
// of anything else, and a remote app whose token cannot be had: its build is skipped while
// the picture before stays on screen.
#include "framebuffersampler.h"
#include "presentation.h"
#include "viewerprocess.h"
#include "webtestserver.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using testsupport::FramebufferSampler;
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
    presentation.playlist({{"red", 0}, {"app", 0}, {"blue", 0}});

    ViewerProcess viewer;
    const auto records = play(viewer);
    const QString log = viewer.standardError();
    ASSERT_FALSE(records.isEmpty()) << log.toStdString();
    EXPECT_EQ(FramebufferSampler::gapRecords(records, {kRed, kBlue}), 0)
        << records.size() << " changes sampled; log:\n" << log.toStdString();
    for (const auto& record : records)
        for (QRgb colour : record.colours)
            ASSERT_NE(colour & 0xFFFFFF, kGreen) << "the app's page on screen";
    EXPECT_TRUE(log.contains(QStringLiteral("Edge App initialization failed. Skipping the build."))) << log.toStdString();
    EXPECT_TRUE(server.headersFor(QStringLiteral("/colour")).isEmpty()) << "the app's page was never loaded";
}
