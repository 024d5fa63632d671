// The viewer as a Wayland client: weston's headless output with its desktop shell (panel
// and window decorations for ordinary windows), read back with weston-screenshooter.
// Pictures, video through the GL sink, web pages and the bus's screenshots.
#include "presentation.h"
#include "privatebus.h"
#include "viewerprocess.h"
#include "webtestserver.h"
#include "weston.h"

#include <QImage>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

using namespace std::chrono_literals;
using testsupport::Presentation;
using testsupport::ViewerProcess;
using testsupport::Weston;

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
const QString registeredText = QStringLiteral("Dbus support is enabled: registered on the system bus");
const QString policyFile = QStringLiteral(KESTROVA_SOURCE_DIR "/packaging/dbus/com.kestrova.viewer.conf");

// Every 8th position and the last one.
QList<int> gridOf(int size)
{
    QList<int> positions;
    for (int p = 0; p < size - 1; p += 8)
        positions.append(p);
    positions.append(size - 1);
    return positions;
}

bool near(QRgb a, QRgb b, int tolerance = 24)
{
    return qAbs(qRed(a) - qRed(b)) <= tolerance && qAbs(qGreen(a) - qGreen(b)) <= tolerance
        && qAbs(qBlue(a) - qBlue(b)) <= tolerance;
}

// Pixels not of the colour on a grid over the whole image, edges and corners included.
int pixelsNotOf(const QImage& image, QRgb colour, int tolerance = 0)
{
    int wrong = 0;
    for (const int y : gridOf(image.height()))
        for (const int x : gridOf(image.width()))
            wrong += !near(image.pixel(x, y), colour, tolerance);
    return wrong;
}

// The whole output is the colour: no panel, no title bar, no border.
bool covers(const QImage& shot, QRgb colour, int tolerance = 0)
{
    return shot.size() == QSize(kWidth, kHeight) && pixelsNotOf(shot, colour, tolerance) == 0;
}

// The test video's frame fills the output: its background in the four corners and along
// the top, where a panel or a title bar would be, and the ball somewhere else.
const QRgb kVideoBackground = qRgb(0x20, 0x60, 0xa0);
bool videoCovers(const QImage& shot)
{
    if (shot.size() != QSize(kWidth, kHeight))
        return false;
    for (const QPoint& point : {QPoint(2, 2), QPoint(kWidth - 3, 2), QPoint(2, kHeight - 3), QPoint(kWidth - 3, kHeight - 3)})
        if (!near(shot.pixel(point), kVideoBackground))
            return false;
    for (int x = 0; x < kWidth; x += 8)
        if (!near(shot.pixel(x, 4), kVideoBackground))
            return false;
    return pixelsNotOf(shot, kVideoBackground, 24) > 0;
}

class WaylandTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("KESTROVA_VIEWER")) << "the CTest registration sets it";
        if (QStandardPaths::findExecutable(QStringLiteral("weston")).isEmpty())
            GTEST_SKIP() << "weston is not installed (tools/setup-debian.sh installs it)";
        ASSERT_TRUE(weston.isRunning()) << weston.log().toStdString();
    }

    // The viewer as a client of weston, native on Qt's Wayland platform.
    bool start(ViewerProcess& viewer, const QStringList& environment = {})
    {
        viewer.environment() = weston.clientEnvironment();
        viewer.environment().insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        return viewer.start({presentation.path()}, QStringList{QStringLiteral("GLOG_logtostderr=1")} + environment);
    }

    // Takes screenshots of the output until one passes the check; the last one taken.
    QImage waitForOutput(const std::function<bool(const QImage&)>& check, std::chrono::milliseconds timeout = 60s)
    {
        QImage shot;
        const auto end = std::chrono::steady_clock::now() + timeout;
        do {
            shot = weston.screenshot();
            if (!shot.isNull() && check(shot))
                break;
            QThread::msleep(200);
        } while (std::chrono::steady_clock::now() < end);
        return shot;
    }

    static bool loggedAnError(ViewerProcess& viewer)
    {
        return viewer.standardError().contains(
            QRegularExpression(QStringLiteral("^E\\d{8} "), QRegularExpression::MultilineOption));
    }

    Weston weston{Weston::Backend::Headless, QSize(kWidth, kHeight)};
    Presentation presentation;
};

} // namespace

TEST_F(WaylandTest, FullScreenUnderWestonsDesktopShell)
{
    presentation.slide(QStringLiteral("red"), {{QStringLiteral("red.png"), 60}});
    presentation.playlist({{QStringLiteral("red"), 0}});
    ViewerProcess viewer;
    ASSERT_TRUE(start(viewer)) << viewer.errorString().toStdString();

    // The panel and a title bar would show as other colours along the top.
    const QImage shot = waitForOutput([](const QImage& image) { return covers(image, 0xFF0000); });
    ASSERT_FALSE(shot.isNull()) << weston.log().toStdString();
    EXPECT_EQ(shot.size(), QSize(kWidth, kHeight));
    EXPECT_EQ(pixelsNotOf(shot, 0xFF0000), 0) << "top-left pixel " << std::hex << (shot.pixel(0, 0) & 0xFFFFFF) << "\n"
                                              << viewer.standardError().toStdString();
    EXPECT_FALSE(loggedAnError(viewer)) << viewer.standardError().toStdString();
    // Activation is the compositor's business under Wayland: nothing to warn about.
    EXPECT_FALSE(viewer.standardError().contains(
        QRegularExpression(QStringLiteral("^W\\d{8} .*requestActivate"), QRegularExpression::MultilineOption)))
        << viewer.standardError().toStdString();
}

// One presentation of every kind the screen shows: a picture, a video through the GL sink
// and a web page, each over the whole output in turn, and the bus's screenshot of each.
TEST_F(WaylandTest, PicturesVideoPagesAndBusScreenshots)
{
    testsupport::WebTestServer server;
    ASSERT_TRUE(server.isRunning());
    testsupport::PrivateBus bus{{testsupport::viewerPolicy(policyFile, QStringLiteral("root"), QStringLiteral("nogroup"))}};
    ASSERT_TRUE(bus.isRunning()) << bus.errorString().toStdString();

    presentation.video(QStringLiteral("clip.mp4"), 10, 640, 360);
    presentation.document(
        QStringLiteral("kinds"),
        "        Build { duration: 5; layer: Layer { asset: Asset { tag: \"red\"; kind: \"image\"; source: \"red.png\" }\n"
        "            PauseAnimation { duration: 5000 } } },\n"
        "        Build { duration: 6; layer: Layer { id: video; asset: Asset { tag: \"clip\"; kind: \"video\"; "
        "source: \"clip.mp4\" }\n"
        "            SequentialAnimation { ScriptAction { script: video.playMedia() } PauseAnimation { duration: 6000 } } } },\n"
        "        Build { duration: 6; layer: Layer { asset: Asset { tag: \"page\"; kind: \"web\"; source: \""
            + server.url(QStringLiteral("/colour/00ff00")).toUtf8()
            + "\" }\n"
              "            PauseAnimation { duration: 6000 } } }\n");
    presentation.playlist({{QStringLiteral("kinds"), 0}});
    ViewerProcess viewer;
    ASSERT_TRUE(start(viewer, {QStringLiteral("GLOG_v=1"), QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS=") + bus.address()}))
        << viewer.errorString().toStdString();
    ASSERT_TRUE(viewer.waitForStandardError(registeredText, 60s)) << viewer.standardError().toStdString();

    const auto busScreenshot = [&] {
        return testsupport::decodeJpeg(testsupport::gdbusValue(testsupport::gdbusCall(bus.address(), QStringLiteral("takeScreenshot"))));
    };
    // The bus's screenshot is half size and JPEG: two corners are enough, and the middle
    // where no ball may pass.
    const auto screenshotShows = [](const QImage& picture, const std::function<bool(QRgb)>& colour, bool middleToo) {
        return picture.size() == QSize(kWidth / 2, kHeight / 2) && colour(picture.pixel(4, 4))
            && colour(picture.pixel(955, 535)) && (!middleToo || colour(picture.pixel(480, 270)));
    };

    QImage shot = waitForOutput([](const QImage& image) { return covers(image, 0xFF0000); });
    ASSERT_TRUE(covers(shot, 0xFF0000)) << viewer.standardError().toStdString();
    EXPECT_TRUE(screenshotShows(busScreenshot(), [](QRgb pixel) { return near(pixel, qRgb(255, 0, 0), 40); }, true));

    shot = waitForOutput(videoCovers);
    ASSERT_TRUE(videoCovers(shot)) << "top-left pixel " << std::hex << (shot.pixel(0, 0) & 0xFFFFFF) << "\n"
                                   << viewer.standardError().toStdString();
    EXPECT_TRUE(viewer.standardError().contains(QStringLiteral("Playing Asset clip (video: clip.mp4"))) << viewer.standardError().toStdString();
    EXPECT_TRUE(screenshotShows(busScreenshot(), [](QRgb pixel) { return near(pixel, kVideoBackground, 40); }, false));

    shot = waitForOutput([](const QImage& image) { return covers(image, 0x00FF00); });
    ASSERT_TRUE(covers(shot, 0x00FF00)) << viewer.standardError().toStdString();
    EXPECT_TRUE(screenshotShows(busScreenshot(), [](QRgb pixel) { return near(pixel, qRgb(0, 255, 0), 40); }, true));

    // The window goes on showing new frames after a page: the picture comes round again.
    shot = waitForOutput([](const QImage& image) { return covers(image, 0xFF0000); }, 30s);
    EXPECT_TRUE(covers(shot, 0xFF0000)) << "top-left pixel " << std::hex << (shot.pixel(0, 0) & 0xFFFFFF) << "\n"
                                        << viewer.standardError().toStdString();

    EXPECT_FALSE(loggedAnError(viewer)) << viewer.standardError().toStdString();
}
