// The screenshot provider on a real window under the test's X display: captures of a
// window showing one colour, and what QML image requests get before and after.
#include "playback/screenshotprovider.h"

#include "logcapture.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTest>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using testsupport::LogCapture;

namespace {

// Must match the Rectangle colour in the QML of showWindow, because the capture tests compare
// pixels against it.
const QColor kWindowColour(0x30, 0x80, 0xc0);
// Must match the width and height in the QML of showWindow, because captures are expected at
// exactly this size.
const QSize kWindowSize(64, 48);

// Each test gets a fresh engine and provider, so no capture or window carries over from one test
// to the next.
class ScreenshotProviderTest : public ::testing::Test {
protected:
    // A shown window filled by a rectangle of kWindowColour.
    std::unique_ptr<QQuickWindow> showWindow()
    {
        // The component is built on the fixture's engine. Each test destroys the returned window
        // in its own body, which runs before the fixture is torn down, so the engine outlives the
        // window.
        QQmlComponent component(&engine);
        component.setData(R"(
            import QtQuick 2.2
            import QtQuick.Window 2.2
            Window {
                width: 64; height: 48; visible: true; color: "black"
                Rectangle { anchors.fill: parent; color: "#3080c0" }
            })",
                          QUrl(QStringLiteral("qrc:/screenshotprovider_test/window.qml")));
        // The pointer is null when the QML fails to load or its root is not a QQuickWindow. EXPECT
        // is used instead of ASSERT because ASSERT cannot be used in a function that returns a
        // value, so callers must check for null themselves.
        std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow*>(component.create()));
        EXPECT_NE(window, nullptr) << component.errorString().toStdString();
        if (window) {
            // Waits until the window is really shown, so a grab taken right after sees the
            // rendered rectangle.
            EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        }
        return window;
    }

    // Declared before the provider, so it is constructed first and destroyed last.
    QQmlEngine engine;
    ScreenshotProvider provider;
};

TEST_F(ScreenshotProviderTest, BeforeAnyCaptureRequestsGetBlack)
{
    LogCapture capture;
    // Sentinel values: if requestImage wrote to the size, these odd numbers would change.
    QSize size(-7, -7);
    // No capture exists yet, so the provider answers with an opaque black RGBA image at the
    // requested 32x16 and logs one warning.
    const QImage image = provider.requestImage(QStringLiteral("0"), &size, QSize(32, 16));
    EXPECT_EQ(image.size(), QSize(32, 16));
    EXPECT_EQ(image.format(), QImage::Format_RGBA8888);
    QImage black(32, 16, QImage::Format_RGBA8888);
    black.fill(QColor(0, 0, 0, 255));
    EXPECT_EQ(image, black);
    EXPECT_EQ(size, QSize(-7, -7)) << "size is left alone";
    EXPECT_EQ(capture.summary(), std::vector<std::string>{"W:No screenshot set"});
}

TEST_F(ScreenshotProviderTest, CaptureWithoutWindowKeepsTheEarlierOne)
{
    {
        LogCapture capture;
        EXPECT_TRUE(provider.grabScreenshot().isNull());
        EXPECT_EQ(capture.summary(), std::vector<std::string>{"W:Screenshot provider has no window"});
    }

    std::unique_ptr<QQuickWindow> window = showWindow();
    ASSERT_NE(window, nullptr);
    provider.setWindow(window.get());
    const QImage first = provider.grabScreenshot();
    ASSERT_FALSE(first.isNull());

    // The two cases run in order. The second sets the window again after the first unset it, then
    // destroys it, so the provider must notice the destroyed window on its own.
    struct Case {
        const char* name;
        std::function<void()> loseWindow;
    };
    const Case cases[] = {
        {"window unset", [&] { provider.setWindow(nullptr); }},
        {"window destroyed", [&] {
             provider.setWindow(window.get());
             window.reset();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.loseWindow();
        LogCapture capture;
        EXPECT_TRUE(provider.grabScreenshot().isNull());
        EXPECT_EQ(capture.summary(), std::vector<std::string>{"W:Screenshot provider has no window"});
        // A default QSize is invalid. Here requestImage fills it with the stored capture's size,
        // unlike the black fallback, which leaves the size alone.
        QSize size;
        // The requested size is invalid, and the earlier capture is expected back unchanged after
        // each way of losing the window.
        EXPECT_EQ(provider.requestImage(QStringLiteral("1"), &size, QSize()), first);
        EXPECT_EQ(size, first.size());
    }
}

TEST_F(ScreenshotProviderTest, EveryIdGetsTheLastCaptureAtItsOwnSize)
{
    std::unique_ptr<QQuickWindow> window = showWindow();
    ASSERT_NE(window, nullptr);
    provider.setWindow(window.get());
    const QImage captured = provider.grabScreenshot();
    ASSERT_EQ(captured.size(), kWindowSize);
    // Pixel (32, 24) is the centre of the 64x48 window, inside the rectangle rather than the black
    // window background.
    EXPECT_EQ(captured.pixelColor(32, 24), kWindowColour);

    LogCapture capture;
    // The id is ignored: a numeric id, another number and an empty string all get the same image.
    for (const char* id : {"0", "17", ""}) {
        SCOPED_TRACE(id);
        QSize size;
        // The requested 10x10 is not applied; the image stays 64x48, as the size check below
        // shows.
        const QImage image = provider.requestImage(QString::fromLatin1(id), &size, QSize(10, 10));
        EXPECT_EQ(size, kWindowSize);
        EXPECT_EQ(image, captured);
        EXPECT_EQ(image.pixelColor(5, 5), kWindowColour);
    }
    // Once a capture exists, requests log nothing at all.
    EXPECT_TRUE(capture.lines().empty());
}

} // namespace

int main(int argc, char** argv)
{
    google::InitGoogleLogging(argv[0]);
    // Log output goes to stderr instead of log files.
    FLAGS_logtostderr = true;
    ::testing::InitGoogleTest(&argc, argv);
    // Created after InitGoogleTest, which has already stripped its flags from argc and argv. The
    // application must exist before any test builds a window.
    QGuiApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
