// The surface factory on a real engine with the compiled-in surface documents: which
// document serves which asset kind, and the life of a surface from creation to the
// delayed deletion, as the log tells it.
#include "guitestmain.h"
#include "media/surfacefactory.h"
#include "media/viewer.h"

#include "logcapture.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using testsupport::LogCapture;
using testsupport::Verbosity;

namespace {

// Upper bound for waiting on the delayed deletion, which the log puts at 100ms.
constexpr int kTimeoutMs = 10000;

// The screenshot surface listens to the playback machinery for its picture.
class PlaybackControlStandIn : public QObject {
    Q_OBJECT
signals:
    void screenshotUpdated(int id);
};

// Sets or removes VIDEO_BACKEND while it exists.
class VideoBackendEnvironment {
public:
    // Remembers whether VIDEO_BACKEND was set at all, not just its value, so the destructor can
    // unset it again; a null value unsets it, while an empty string sets it to empty, which is a
    // separate case in the tests.
    explicit VideoBackendEnvironment(const char* value)
        : m_saved(qEnvironmentVariableIsSet("VIDEO_BACKEND") ? std::optional<QByteArray>(qgetenv("VIDEO_BACKEND"))
                                                             : std::nullopt)
    {
        if (value)
            qputenv("VIDEO_BACKEND", value);
        else
            qunsetenv("VIDEO_BACKEND");
    }
    // Restores exactly what was there before, so each case and each test starts from the outside
    // environment.
    ~VideoBackendEnvironment()
    {
        if (m_saved)
            qputenv("VIDEO_BACKEND", *m_saved);
        else
            qunsetenv("VIDEO_BACKEND");
    }

private:
    std::optional<QByteArray> m_saved;
};

// Formats a pointer the way a stream prints void*, to rebuild the surface addresses that appear in
// the expected log lines.
std::string address(const QObject* object)
{
    std::ostringstream text;
    text << static_cast<const void*>(object);
    return text.str();
}

// Keeps, in order, only the info lines that report the surface count, so tests can follow the
// count without the other messages.
std::vector<std::string> countLines(const LogCapture& capture)
{
    std::vector<std::string> result;
    for (const std::string& line : capture.messages(google::GLOG_INFO))
        if (line.find("Total surfaces: ") != std::string::npos)
            result.push_back(line);
    return result;
}

bool contains(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class SurfaceFactoryTest : public ::testing::Test {
protected:
    // The surface count is told at verbosity 1.
    Verbosity verbose{1};

    // content is declared before viewer, so its directory exists when the Viewer is given its
    // path.
    SurfaceFactoryTest()
        : viewer(content.path())
    {
        engine.addImportPath(QStringLiteral("qrc:///"));
        // These root context names are set before the factory and any surface exist, so every
        // surface created later can see them.
        engine.rootContext()->setContextProperty(QStringLiteral("Viewer"), &viewer);
        engine.rootContext()->setContextProperty(QStringLiteral("playbackControl"), &playbackControl);
        factory = std::make_unique<SurfaceFactory>(engine);
        // As the main window does: the module's script reads the rotation from the Viewer.
        QQmlComponent setup(&engine);
        // A throwaway component whose only effect is the onCompleted call that hands the Viewer to
        // Util.
        setup.setData("import QtQuick 2.2; import Kestrova 1.0; QtObject { Component.onCompleted: Util.setViewer(Viewer) }",
                      QUrl());
        // The temporary unique_ptr deletes the created object at once; only the call made on
        // completion matters.
        std::unique_ptr<QObject>(setup.create());
    }

    // The surface factory goes before the engine that made its surfaces.
    ~SurfaceFactoryTest() override { factory.reset(); }

    QTemporaryDir content;
    Viewer viewer;
    PlaybackControlStandIn playbackControl;
    QQmlEngine engine;
    // The visual parent surfaces are created under; it is not their owner, as the tests check.
    QQuickItem layer;
    std::unique_ptr<SurfaceFactory> factory;
};

TEST(SurfaceDocument, KindsMapToDocuments)
{
    struct Case {
        const char* kind;
        const char* videoBackend; // VIDEO_BACKEND, nullptr for unset
        const char* document;     // under qrc:///qml/, nullptr for none
        std::vector<std::string> log;
    };
    // Matching is exact and case-sensitive: a capital letter or a trailing space makes a kind
    // unknown with a warning, intro gives an error instead, and only the exact text QT moves video
    // to MultimediaSurface.
    const Case cases[] = {
        {"web", nullptr, "WebSurface.qml", {}},
        {"edge-app", nullptr, "EdgeAppSurface.qml", {}},
        {"image", nullptr, "ImageSurface.qml", {}},
        {"screenshot", nullptr, "ScreenshotSurface.qml", {}},
        {"animated-image", nullptr, "AnimatedImageSurface.qml", {}},
        // GStreamer serves video unless QtMultimedia is asked for, in exactly these letters.
        {"video", nullptr, "VideoSurface.qml", {}},
        {"video", "default", "VideoSurface.qml", {}},
        {"video", "", "VideoSurface.qml", {}},
        {"video", "GST", "VideoSurface.qml", {}},
        {"video", "qt", "VideoSurface.qml", {}},
        {"video", "QT", "MultimediaSurface.qml", {}},
        // Audio is QtMultimedia's whatever serves video.
        {"audio", nullptr, "MultimediaSurface.qml", {}},
        {"audio", "GST", "MultimediaSurface.qml", {}},
        {"audio", "QT", "MultimediaSurface.qml", {}},
        {"intro", nullptr, nullptr, {"E:Intro asset type is not supported for Qt 5"}},
        {"Image", nullptr, nullptr, {"W:Unknown surface type: Image"}},
        {"web ", nullptr, nullptr, {"W:Unknown surface type: web "}},
        {"", nullptr, nullptr, {"W:Unknown surface type: "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("kind '") + c.kind + "' VIDEO_BACKEND " + (c.videoBackend ? c.videoBackend : "unset"));
        // Set for this case only; the destructor at the end of the iteration restores the previous
        // value.
        VideoBackendEnvironment environment(c.videoBackend);
        LogCapture capture;
        // A static lookup that needs no engine; an unknown kind yields an empty URL rather than a
        // fallback document.
        const QUrl document = SurfaceFactory::surfaceDocument(QString::fromUtf8(c.kind));
        if (c.document)
            EXPECT_EQ(document.toString().toStdString(), std::string("qrc:///qml/") + c.document);
        else
            EXPECT_TRUE(document.isEmpty()) << document.toString().toStdString();
        EXPECT_EQ(capture.summary(), c.log);
    }
}

TEST(SurfaceDocument, BackendFromStringLogsAtVerbosityOne)
{
    using Backend = SurfaceFactory::VideoBackend;
    struct Case {
        const char* value;
        Backend backend;
        std::vector<std::string> log;
    };
    // Only the exact texts QT and GST pick a backend; anything else, lowercase gst and the empty
    // string included, falls to Default and adds a second line saying so.
    const Case cases[] = {
        {"QT", Backend::Qt, {"I:Using backend from string: QT"}},
        {"GST", Backend::Gst, {"I:Using backend from string: GST"}},
        {"default", Backend::Default,
         {"I:Using backend from string: default", "I:Default video backend is used."}},
        {"gst", Backend::Default, {"I:Using backend from string: gst", "I:Default video backend is used."}},
        {"", Backend::Default, {"I:Using backend from string: ", "I:Default video backend is used."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        {
            // Verbosity and capture are scoped to this block so the same call can be repeated
            // below at the default level.
            Verbosity verbose(1);
            LogCapture capture;
            EXPECT_EQ(backendFromString(QString::fromUtf8(c.value)), c.backend);
            EXPECT_EQ(capture.summary(), c.log);
        }
        LogCapture quiet;
        // At the default verbosity the same conversion must log nothing at all.
        backendFromString(QString::fromUtf8(c.value));
        EXPECT_TRUE(quiet.lines().empty());
    }
    EXPECT_EQ(videoSurfaceName(Backend::Qt), QStringLiteral("MultimediaSurface.qml"));
    EXPECT_EQ(videoSurfaceName(Backend::Gst), QStringLiteral("VideoSurface.qml"));
    // Default serves video with the same document as GST.
    EXPECT_EQ(videoSurfaceName(Backend::Default), QStringLiteral("VideoSurface.qml"));
}

TEST_F(SurfaceFactoryTest, CreatesOwnedSurfacesForTheKindsItCanShow)
{
    VideoBackendEnvironment environment(nullptr);
    LogCapture capture;
    int expectedCount = 0;
    // Only kinds whose documents load here; video without QT fails, as the next test shows.
    for (const char* kind : {"image", "animated-image", "screenshot", "audio"}) {
        SCOPED_TRACE(kind);
        QQuickItem* surface = factory->createSurface(QString::fromUtf8(kind), &layer);
        ASSERT_NE(surface, nullptr);
        EXPECT_EQ(surface->objectName(), QStringLiteral("MediaSurface"));
        EXPECT_EQ(surface->parentItem(), &layer);
        // The QObject parent is the factory while the visual parent is the layer, so ownership and
        // display are separate.
        EXPECT_EQ(surface->parent(), factory.get());
        EXPECT_EQ(surface->state(), QStringLiteral("STOPPED"));
        ++expectedCount;
        // Each creation logs the running total, here 1, 2, 3 and then 4, and back() picks the
        // newest such line.
        EXPECT_EQ(countLines(capture).back(), "Surface created. Total surfaces: " + std::to_string(expectedCount));
    }
    // None of these creations may warn.
    EXPECT_TRUE(capture.messages(google::GLOG_WARNING).empty());
}

TEST_F(SurfaceFactoryTest, KindsWithoutADocumentGiveNullAndKeepTheCount)
{
    struct Case {
        const char* kind;
        const char* videoBackend;
        std::string message; // start of the one warning or error
    };
    const Case cases[] = {
        {"intro", nullptr, "E:Intro asset type is not supported for Qt 5"},
        {"Image", nullptr, "W:Unknown surface type: Image"},
        // The GStreamer video surface is built elsewhere; until it is compiled in, the
        // load fails cleanly, naming the document that was tried.
        {"video", nullptr, "W:Can't create surface: qrc:/qml/VideoSurface.qml"},
        {"video", "qt", "W:Can't create surface: qrc:/qml/VideoSurface.qml"},
    };
    // One surface exists before the failures, so the count starts at 1.
    ASSERT_NE(factory->createSurface(QStringLiteral("image"), &layer), nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        VideoBackendEnvironment environment(c.videoBackend);
        LogCapture capture;
        EXPECT_EQ(factory->createSurface(QString::fromUtf8(c.kind), &layer), nullptr);
        std::vector<std::string> problems;
        // Info lines are dropped, since creation may log those; exactly one warning or error must
        // remain.
        for (const std::string& line : capture.summary())
            if (line[0] != 'I')
                problems.push_back(line);
        ASSERT_EQ(problems.size(), 1u) << ::testing::PrintToString(capture.summary());
        // rfind with position 0 tests for a prefix, so the message may go on past the expected
        // start.
        EXPECT_EQ(problems[0].rfind(c.message, 0), 0u) << problems[0];
    }
    LogCapture capture;
    ASSERT_NE(factory->createSurface(QStringLiteral("image"), &layer), nullptr);
    // The failed creations did not raise the count, so the next success reports 2.
    EXPECT_EQ(countLines(capture), std::vector<std::string>{"Surface created. Total surfaces: 2"});
}

TEST_F(SurfaceFactoryTest, QtBackendServesVideoWithMultimedia)
{
    VideoBackendEnvironment environment("QT");
    QQuickItem* surface = factory->createSurface(QStringLiteral("video"), &layer);
    ASSERT_NE(surface, nullptr);
    // Finding the videoOutput child shows the multimedia document was the one loaded.
    EXPECT_NE(surface->findChild<QObject*>(QStringLiteral("videoOutput")), nullptr);
}

TEST_F(SurfaceFactoryTest, DestroyedSurfaceGoesAfterCleanupAndDelay)
{
    LogCapture capture;
    QQuickItem* first = factory->createSurface(QStringLiteral("image"), &layer);
    QQuickItem* second = factory->createSurface(QStringLiteral("screenshot"), &layer);
    QQuickItem* third = factory->createSurface(QStringLiteral("audio"), &layer);
    ASSERT_TRUE(first && second && third);
    // QPointer turns null when the object is deleted, so it tells when the surface really goes.
    QPointer<QQuickItem> doomed(second);
    QSignalSpy cleanupDone(second, SIGNAL(cleanupDone(QQuickItem*)));
    QSignalSpy destroyed(second, &QObject::destroyed);

    // destroySurface emits cleanupDone synchronously and only schedules the deletion, so the
    // surface is still alive right after.
    factory->destroySurface(second);
    // Cleaned up at once, deleted only later.
    EXPECT_EQ(cleanupDone.count(), 1);
    EXPECT_TRUE(doomed);
    EXPECT_TRUE(contains(capture.messages(google::GLOG_INFO), "Deleting surface after 100ms. " + address(second)));
    // No destroyed line yet: the count still stops at 3 until the deletion actually runs.
    EXPECT_EQ(countLines(capture), (std::vector<std::string>{"Surface created. Total surfaces: 1",
                                                            "Surface created. Total surfaces: 2",
                                                            "Surface created. Total surfaces: 3"}));

    // Waiting runs the event loop, which lets the delayed deletion happen.
    ASSERT_TRUE(destroyed.wait(kTimeoutMs));
    const std::vector<std::string> infos = capture.messages(google::GLOG_INFO);
    // The last three info lines must be, in order, the scheduling notice, the posting of the
    // delete and the count dropping from 3 to 2.
    const std::vector<std::string> tail(infos.end() - 3, infos.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"Deleting surface after 100ms. " + address(second),
                                              "Posting to delete surface!" + address(second),
                                              "Surface destroyed. Total surfaces: 2"}));
}

TEST_F(SurfaceFactoryTest, ReparentedSurfaceIsCountedDownOnce)
{
    QQuickItem* kept = factory->createSurface(QStringLiteral("image"), &layer);
    QQuickItem* stolen = factory->createSurface(QStringLiteral("image"), &layer);
    ASSERT_TRUE(kept && stolen);
    auto thief = std::make_unique<QQuickItem>();

    LogCapture capture;
    {
        Verbosity verbose(1);
        // At verbosity 1 the move is reported with both addresses.
        factory->setSurfaceParentItem(stolen, thief.get());
    }
    EXPECT_EQ(capture.summary(), std::vector<std::string>{"I:Setting item's " + address(stolen) + " parent to " +
                                                          address(thief.get())});
    EXPECT_EQ(stolen->parentItem(), thief.get());
    // Moving the visual parent leaves ownership with the factory.
    EXPECT_EQ(stolen->parent(), factory.get());

    QSignalSpy destroyed(stolen, &QObject::destroyed);
    factory->destroySurface(stolen);
    factory->destroySurface(stolen); // a second request while it is going changes nothing
    ASSERT_TRUE(destroyed.wait(kTimeoutMs));
    // Anything else queued for it would come now.
    QTest::qWait(300);
    // Exactly one destroyed line, the count going from 2 to 1, even after two requests.
    EXPECT_EQ(countLines(capture), std::vector<std::string>{"Surface destroyed. Total surfaces: 1"});

    // The layer item going away does not take the surface with it: the factory owns it.
    QPointer<QQuickItem> keptGuard(kept);
    // kept becomes a child item of thief, which is then deleted; it survives because its QObject
    // parent is the factory, not the item it is drawn under.
    factory->setSurfaceParentItem(kept, thief.get());
    thief.reset();
    EXPECT_TRUE(keptGuard);
}

TEST_F(SurfaceFactoryTest, SurfacesEndWithTheFactory)
{
    QPointer<QQuickItem> image(factory->createSurface(QStringLiteral("image"), &layer));
    QPointer<QQuickItem> audio(factory->createSurface(QStringLiteral("audio"), &layer));
    ASSERT_TRUE(image && audio);
    // Deleting the factory deletes every surface it owns, and deleted items leave the layer's
    // child list.
    factory.reset();
    EXPECT_FALSE(image);
    EXPECT_FALSE(audio);
    EXPECT_TRUE(layer.childItems().isEmpty());
}

} // namespace

int main(int argc, char** argv)
{
    // Set before the tests start, so QtMultimedia's GStreamer playbin uses GStreamer's
    // fakeaudiosink and audio surfaces need no sound device.
    qputenv("QT_GSTREAMER_PLAYBIN_AUDIOSINK", "fakeaudiosink");
    return testsupport::runGuiTests(argc, argv);
}

#include "surfacefactory_test.moc"
