// The GStreamer video player with real pipelines on files made by gst-launch-1.0, drawing
// into a GstGLVideoItem of a real window on the test's X display.
#include "media/player.h"

#include "media/glrendererinfo.h"
#include "guitestmain.h"
#include "logcapture.h"
#include "media/toplevelwindow.h"
#include "base/threadplacement.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QQuickItem>
#include <QOpenGLContext>
#include <QQuickView>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gst/gl/gl.h>
#include <gst/gl/gstglfuncs.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <tuple>

#include <sched.h>
#include <unistd.h>

using testsupport::LogCapture;
using testsupport::Verbosity;

namespace {

// A flat background, so the first frame is recognisable on screen.
constexpr QRgb kBackground = 0x2060a0;

QTemporaryDir* media = nullptr;

QString mediaPath(const QString& name)
{
    return media->filePath(name);
}

bool makeMedia(const QString& pipeline)
{
    QProcess launch;
    launch.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("gst-launch-1.0 -q ") + pipeline});
    return launch.waitForFinished(60000) && launch.exitCode() == 0;
}

bool contains(const std::vector<std::string>& lines, const std::string& text)
{
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

GstState stateOf(GstElement* pipeline)
{
    GstState state = GST_STATE_VOID_PENDING;
    gst_element_get_state(pipeline, &state, nullptr, 0);
    return state;
}

gint64 positionOf(GstElement* pipeline)
{
    gint64 position = -1;
    gst_element_query_position(pipeline, GST_FORMAT_TIME, &position);
    return position;
}

bool near(QRgb a, QRgb b)
{
    return std::abs(qRed(a) - qRed(b)) < 24 && std::abs(qGreen(a) - qGreen(b)) < 24 &&
           std::abs(qBlue(a) - qBlue(b)) < 24;
}

class PlayerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The windows are made as the viewer makes its own.
        QSurfaceFormat::setDefaultFormat(GlRendererInfo::windowFormat());
        media = new QTemporaryDir;
        const QString ball = QStringLiteral(
            "videotestsrc num-buffers=%1 pattern=ball background-color=0xff2060a0 ! "
            "video/x-raw,width=320,height=240,framerate=30/1,format=I420 ! ");
        ASSERT_TRUE(makeMedia(ball.arg(150) + "x264enc speed-preset=ultrafast ! mp4mux ! filesink location=" +
                              mediaPath("video.mp4")));
        ASSERT_TRUE(makeMedia(ball.arg(60) + "vp8enc deadline=1 ! webmmux name=m ! filesink location=" +
                              mediaPath("av.webm") +
                              " audiotestsrc num-buffers=100 ! audioconvert ! vorbisenc ! m."));
        // B-frames and AAC, as most encoders make MP4 files.
        ASSERT_TRUE(makeMedia(ball.arg(90) + "x264enc speed-preset=ultrafast bframes=2 b-adapt=false ! "
                              "h264parse ! mp4mux name=m ! filesink location=" + mediaPath("bframes-aac.mp4") +
                              " audiotestsrc num-buffers=130 ! audioconvert ! avenc_aac ! aacparse ! m."));
        ASSERT_TRUE(makeMedia(ball.arg(30) + "vp8enc deadline=1 ! matroskamux name=m ! filesink location=" +
                              mediaPath("two-videos.mkv") + " " + ball.arg(30) + "vp8enc deadline=1 ! m."));
        QFile corrupt(mediaPath("corrupt.mp4"));
        ASSERT_TRUE(corrupt.open(QIODevice::WriteOnly));
        corrupt.write(QByteArray(64 * 1024, 'x'));
    }
    static void TearDownTestSuite()
    {
        delete media;
        media = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(m_qml.isValid());
        QFile document(m_qml.filePath(QStringLiteral("scene.qml")));
        ASSERT_TRUE(document.open(QIODevice::WriteOnly));
        document.write("import QtQuick 2.15\n"
                       "import org.freedesktop.gstreamer.GLVideoItem 1.0\n"
                       "Rectangle {\n"
                       "    width: 320; height: 240; color: \"black\"\n"
                       "    GstGLVideoItem { objectName: \"output\"; anchors.fill: parent }\n"
                       "}\n");
        document.close();
        m_view = std::make_unique<QQuickView>();
        m_view->setSource(QUrl::fromLocalFile(document.fileName()));
        ASSERT_EQ(m_view->status(), QQuickView::Ready);
        m_output = m_view->rootObject()->findChild<QQuickItem*>(QStringLiteral("output"));
        ASSERT_NE(m_output, nullptr);
        m_view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_view.get()));
        TopLevelWindow::setWindow(m_view.get());
    }

    void TearDown() override
    {
        TopLevelWindow::setWindow(nullptr);
        m_view.reset();
    }

    std::unique_ptr<Player> configuredPlayer(const QString& file)
    {
        auto player = std::make_unique<Player>();
        player->setUrl(QUrl::fromLocalFile(mediaPath(file)));
        player->setOutputItem(m_output);
        return player;
    }

    static bool reachesState(Player& player, GstState state, int timeoutMs = 20000)
    {
        return QTest::qWaitFor([&] { return player.pipeline() && stateOf(player.pipeline()) == state; }, timeoutMs);
    }

    QRgb shownAt(int x, int y) { return m_view->grabWindow().pixel(x, y) & 0xFFFFFF; }

    QTemporaryDir m_qml;
    std::unique_ptr<QQuickView> m_view;
    QQuickItem* m_output = nullptr;
};

} // namespace

TEST_F(PlayerTest, FileAndOutputAloneHoldTheFirstFramePaused)
{
    LogCapture log;
    Verbosity verbose(1);
    auto player = configuredPlayer(QStringLiteral("video.mp4"));
    ASSERT_TRUE(reachesState(*player, GST_STATE_PAUSED));
    EXPECT_TRUE(contains(log.messages(google::GLOG_INFO),
                         "Player::afterSynchronizing() setup ready; transitioned to initial PAUSED state"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return near(shownAt(4, 4), kBackground); }, 10000))
        << "the first frame is drawn without play()";

    const gint64 position = positionOf(player->pipeline());
    QTest::qWait(500);
    EXPECT_EQ(stateOf(player->pipeline()), GST_STATE_PAUSED);
    EXPECT_EQ(positionOf(player->pipeline()), position);
}

// Names of the factories of the elements in a bin, in no particular order.
std::vector<std::string> factoriesIn(GstElement* bin)
{
    std::vector<std::string> names;
    GstIterator* it = gst_bin_iterate_elements(GST_BIN(bin));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        GstElementFactory* factory = gst_element_get_factory(GST_ELEMENT(g_value_get_object(&item)));
        names.emplace_back(factory ? GST_OBJECT_NAME(factory) : "?");
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    return names;
}

// Mesa's llvmpipe renders here: colours are converted on the CPU into the RGBA the sink
// draws, with one frame in front of the sink. KESTROVA_VIDEO_CONVERT=gl (the test's second
// registration) keeps the conversion on the GPU, as on hardware GL.
TEST_F(PlayerTest, ColourConversionFollowsTheRenderer)
{
    const bool onGpu = qgetenv("KESTROVA_VIDEO_CONVERT") == "gl";
    EXPECT_TRUE(GlRendererInfo::isSoftware()) << GlRendererInfo::renderer().toStdString();
    EXPECT_EQ(GlRendererInfo::convertVideoOnCpu(), !onGpu);
    // A software renderer draws the window without depth and stencil buffers.
    const QSurfaceFormat window = m_view->openglContext()->format();
    EXPECT_EQ(window.depthBufferSize(), 0);
    EXPECT_EQ(window.stencilBufferSize(), 0);
    // The window asks for 8 bits per colour channel: EGL left to itself may pick RGB565
    // (Mesa's llvmpipe under the cage compositor does), which the X server here never offers.
    const QSurfaceFormat asked = GlRendererInfo::windowFormat();
    EXPECT_EQ(std::make_tuple(asked.redBufferSize(), asked.greenBufferSize(), asked.blueBufferSize()), std::make_tuple(8, 8, 8));
    EXPECT_EQ(std::make_tuple(window.redBufferSize(), window.greenBufferSize(), window.blueBufferSize()), std::make_tuple(8, 8, 8));

    auto player = configuredPlayer(QStringLiteral("video.mp4"));
    GstElement* bin = gst_bin_get_by_name(GST_BIN(player->pipeline()), "videobin");
    ASSERT_NE(bin, nullptr);
    const auto factories = factoriesIn(bin);
    EXPECT_EQ(std::count(factories.begin(), factories.end(), "videoconvert"), onGpu ? 0 : 1);
    EXPECT_EQ(std::count(factories.begin(), factories.end(), "glcolorconvert"), 1);
    GstElement* preSink = gst_bin_get_by_name(GST_BIN(bin), "queuePreSink");
    guint maxBuffers = 0;
    g_object_get(preSink, "max-size-buffers", &maxBuffers, nullptr);
    EXPECT_EQ(maxBuffers, onGpu ? 200u : 1u);
    gst_object_unref(preSink);
    gst_object_unref(bin);

    ASSERT_TRUE(reachesState(*player, GST_STATE_PAUSED));
    EXPECT_TRUE(QTest::qWaitFor([&] { return near(shownAt(4, 4), kBackground); }, 10000));
    player->play();
    EXPECT_TRUE(reachesState(*player, GST_STATE_PLAYING));
}

int liveThreads()
{
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// A player is made for every video build: once cleaned up, its pipeline has reached NULL
// and is freed, and its streaming threads end (the thread pool keeps at most a couple of
// idle ones for a while).
TEST_F(PlayerTest, TornDownPipelinesAreFreedAndTheirThreadsEnd)
{
    const int before = liveThreads();
    int playing = 0;
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        auto player = configuredPlayer(QStringLiteral("av.webm"));
        ASSERT_TRUE(reachesState(*player, GST_STATE_PAUSED));
        player->play();
        ASSERT_TRUE(reachesState(*player, GST_STATE_PLAYING));
        playing = std::max(playing, liveThreads());
        bool freed = false;
        g_object_weak_ref(
            G_OBJECT(player->pipeline()), [](gpointer data, GObject*) { *static_cast<bool*>(data) = true; }, &freed);
        player->cleanup();
        EXPECT_TRUE(QTest::qWaitFor([&] { return freed; }, 5000)) << "the pipeline is still referenced";
        player.reset();
    }
    EXPECT_GT(playing, before + 4) << "a playing pipeline runs streaming threads";
    EXPECT_TRUE(QTest::qWaitFor([&] { return liveThreads() <= before + 2; }, 30000))
        << liveThreads() << " threads, " << before << " before";
}

TEST_F(PlayerTest, PlayBeforeOutputIsDroppedForGood)
{
    LogCapture log;
    auto player = std::make_unique<Player>();
    player->setUrl(QUrl::fromLocalFile(mediaPath(QStringLiteral("video.mp4"))));
    player->play();
    EXPECT_TRUE(contains(log.messages(google::GLOG_WARNING), "Must set 'output' property before calling play"));

    player->setOutputItem(m_output);
    ASSERT_TRUE(reachesState(*player, GST_STATE_PAUSED));
    EXPECT_FALSE(reachesState(*player, GST_STATE_PLAYING, 1500));
}

TEST_F(PlayerTest, RewindSeeksOnlyOnceThePlayerHasPlayed)
{
    LogCapture log;
    Verbosity verbose(1);
    auto player = configuredPlayer(QStringLiteral("video.mp4"));
    ASSERT_TRUE(reachesState(*player, GST_STATE_PAUSED));

    player->rewind();
    ASSERT_TRUE(QTest::qWaitFor([&] { return contains(log.messages(google::GLOG_INFO), "Seeking to position 0"); },
                                5000));
    QTest::qWait(200);
    EXPECT_FALSE(contains(log.messages(google::GLOG_INFO), "Seeking succeeded"));

    player->play();
    ASSERT_TRUE(reachesState(*player, GST_STATE_PLAYING));
    ASSERT_TRUE(QTest::qWaitFor([&] { return positionOf(player->pipeline()) > GST_SECOND; }, 10000));
    const gint64 before = positionOf(player->pipeline());
    player->rewind();
    ASSERT_TRUE(QTest::qWaitFor([&] { return contains(log.messages(google::GLOG_INFO), "Seeking succeeded"); },
                                5000));
    EXPECT_LT(positionOf(player->pipeline()), before);
}

// Buffering messages alone never make a player ready: a short file is 100 % buffered
// before its first frame is decoded. The pipeline's preroll does, once.
TEST_F(PlayerTest, ReadyOnlyOncePrerolled)
{
    // No file: the only messages are the ones posted here.
    Player player;
    QSignalSpy changed(&player, &Player::bufferingProgressChanged);
    GstBus* bus = gst_element_get_bus(player.pipeline());
    GstElement* child = gst_bin_get_by_name(GST_BIN(player.pipeline()), "videobin");
    ASSERT_NE(child, nullptr);
    const struct {
        const char* name;
        GstMessage* message;
        int progress;
    } steps[] = {
        {"30 %", gst_message_new_buffering(GST_OBJECT(player.pipeline()), 30), 0},
        {"100 %", gst_message_new_buffering(GST_OBJECT(player.pipeline()), 100), 0},
        {"a bin inside prerolled", gst_message_new_async_done(GST_OBJECT(child), GST_CLOCK_TIME_NONE), 0},
        {"the pipeline prerolled", gst_message_new_async_done(GST_OBJECT(player.pipeline()), GST_CLOCK_TIME_NONE), 100},
        {"40 % afterwards", gst_message_new_buffering(GST_OBJECT(player.pipeline()), 40), 100},
        {"prerolled again", gst_message_new_async_done(GST_OBJECT(player.pipeline()), GST_CLOCK_TIME_NONE), 100},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        gst_bus_post(bus, step.message);
        // The bus watch takes a message off and handles it in one go on this thread.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !gst_bus_have_pending(bus); }, 5000));
        EXPECT_EQ(player.bufferingProgress(), step.progress);
    }
    gst_object_unref(child);
    gst_object_unref(bus);
    EXPECT_EQ(changed.count(), 1);
}

namespace {

// The first element in the pipeline's bins whose factory matches; a new reference, or null.
GstElement* elementOf(GstElement* pipeline, const std::function<bool(GstElementFactory*)>& matches)
{
    GstElement* found = nullptr;
    GstIterator* it = gst_bin_iterate_recurse(GST_BIN(pipeline));
    GValue item = G_VALUE_INIT;
    while (!found && gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        auto* element = GST_ELEMENT(g_value_get_object(&item));
        GstElementFactory* factory = gst_element_get_factory(element);
        if (factory && matches(factory))
            found = GST_ELEMENT(gst_object_ref(element));
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    return found;
}

// The qmlglsink of a pipeline; a new reference.
GstElement* videoSinkOf(GstElement* pipeline)
{
    return elementOf(pipeline, [](GstElementFactory* factory) {
        return getQmlSinkName() == QLatin1String(GST_OBJECT_NAME(factory));
    });
}

} // namespace

namespace {

struct TextureState {
    GLint filter = 0;
    GLint internalFormat = 0; // as the texture's storage was last made
};

// The state of the texture the video sink drew last, read on GStreamer's GL thread; all 0
// when the sink holds no GL frame.
TextureState lastFrameTexture(GstElement* pipeline)
{
    GstElement* sink = videoSinkOf(pipeline);
    GstSample* sample = nullptr;
    if (sink)
        g_object_get(sink, "last-sample", &sample, nullptr);
    GstBuffer* buffer = sample ? gst_sample_get_buffer(sample) : nullptr;
    GstMemory* memory = buffer && gst_buffer_n_memory(buffer) ? gst_buffer_peek_memory(buffer, 0) : nullptr;
    struct Query {
        guint texture = 0;
        TextureState state;
    } query;
    if (memory && gst_is_gl_memory(memory)) {
        auto* glMemory = reinterpret_cast<GstGLMemory*>(memory);
        query.texture = gst_gl_memory_get_texture_id(glMemory);
        gst_gl_context_thread_add(
            glMemory->mem.context,
            [](GstGLContext* context, gpointer data) {
                auto* q = static_cast<Query*>(data);
                const GstGLFuncs* gl = context->gl_vtable;
                gl->BindTexture(GL_TEXTURE_2D, q->texture);
                gl->GetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &q->state.filter);
                gl->GetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &q->state.internalFormat);
                gl->BindTexture(GL_TEXTURE_2D, 0);
            },
            &query);
    }
    if (sample)
        gst_sample_unref(sample);
    if (sink)
        gst_object_unref(sink);
    return query.state;
}

GLint lastFrameFilter(GstElement* pipeline)
{
    return lastFrameTexture(pipeline).filter;
}

} // namespace

// A frame drawn at its own size on whole pixels is sampled nearest, which a software
// renderer draws at a fraction of the cost of linear, for the same picture; once the
// output is scaled, frames are sampled linear again.
TEST_F(PlayerTest, FramesAtTheirOwnSizeAreSampledNearestScaledOnesLinear)
{
    auto player = configuredPlayer(QStringLiteral("video.mp4"));
    ASSERT_TRUE(reachesState(*player, GST_STATE_PAUSED));
    player->play();
    ASSERT_TRUE(reachesState(*player, GST_STATE_PLAYING));
    EXPECT_TRUE(QTest::qWaitFor([&] { return player->drawsPixelForPixel(); }, 5000)) << "320x240 in 320x240";
    EXPECT_TRUE(QTest::qWaitFor([&] { return lastFrameFilter(player->pipeline()) == GL_NEAREST; }, 5000))
        << lastFrameFilter(player->pipeline());
    // On software GL the frame's storage is made anew as BGRA before its upload (Mesa then
    // copies it to the screen), and its colours stay right. Frames converted by GL are
    // drawn into their texture before they get here: their storage stays as it was.
    const bool bgra = GlRendererInfo::convertVideoOnCpu();
    const GLint storage = lastFrameTexture(player->pipeline()).internalFormat;
    if (bgra)
        EXPECT_EQ(storage, GL_RGBA) << "made anew, unsized";
    else
        EXPECT_TRUE(storage == GL_RGBA8 || storage == GL_RGB8) << "sized, as GStreamer makes it: " << storage;
    EXPECT_TRUE(QTest::qWaitFor([&] { return near(shownAt(4, 4), kBackground); }, 5000))
        << std::hex << shownAt(4, 4);

    // A bigger output (its parent's size) scales the frames.
    QQuickItem* root = m_view->rootObject();
    root->setSize(QSizeF(480, 360));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !player->drawsPixelForPixel(); }, 5000)) << "scaled by 1.5";
    EXPECT_TRUE(QTest::qWaitFor([&] { return lastFrameFilter(player->pipeline()) == GL_LINEAR; }, 5000))
        << lastFrameFilter(player->pipeline());

    root->setSize(QSizeF(320, 240));
    root->setX(0.5);
    QTest::qWait(300);
    EXPECT_FALSE(player->drawsPixelForPixel()) << "half a pixel off";
    root->setX(0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return lastFrameFilter(player->pipeline()) == GL_NEAREST; }, 5000));
}

// Local files of most kinds never report 100 % buffering: a prerolled pipeline counts as
// buffered, and by then the video sink holds the first frame.
TEST_F(PlayerTest, PrerolledFilesCountAsBufferedWithTheirFirstFrame)
{
    for (const char* file : {"video.mp4", "bframes-aac.mp4", "av.webm"}) {
        SCOPED_TRACE(file);
        LogCapture log;
        Verbosity quiet(0);
        auto player = configuredPlayer(QString::fromLatin1(file));
        bool frameAtSink = false;
        GstState stateThen = GST_STATE_VOID_PENDING;
        QObject::connect(player.get(), &Player::bufferingProgressChanged, player.get(), [&] {
            GstElement* sink = videoSinkOf(player->pipeline());
            ASSERT_NE(sink, nullptr);
            GstSample* sample = nullptr;
            g_object_get(sink, "last-sample", &sample, nullptr);
            frameAtSink = sample && gst_sample_get_buffer(sample);
            if (sample)
                gst_sample_unref(sample);
            gst_object_unref(sink);
            stateThen = stateOf(player->pipeline());
        });
        QSignalSpy buffered(player.get(), &Player::bufferingProgressChanged);
        ASSERT_TRUE(buffered.wait(1500)) << "not buffered in 1.5 s";
        EXPECT_EQ(player->bufferingProgress(), 100);
        EXPECT_TRUE(frameAtSink);
        EXPECT_EQ(stateThen, GST_STATE_PAUSED);
        // Its streaming threads are placed on the CPUs this machine has without a word.
        player->play();
        ASSERT_TRUE(reachesState(*player, GST_STATE_PLAYING));
        EXPECT_EQ(log.summary(), std::vector<std::string>{}) << "nothing at INFO or above";
        // Prerolling again after a rewind is still the one signal.
        player->pause();
        player->rewind();
        ASSERT_TRUE(reachesState(*player, GST_STATE_PAUSED));
        QTest::qWait(200);
        EXPECT_EQ(buffered.count(), 1);
    }
}

TEST_F(PlayerTest, CleanupTwiceAndRequestsAfterwardsAreHarmless)
{
    auto player = configuredPlayer(QStringLiteral("video.mp4"));
    ASSERT_TRUE(reachesState(*player, GST_STATE_PAUSED));
    player->cleanup();
    EXPECT_EQ(player->pipeline(), nullptr);
    player->cleanup();

    LogCapture log;
    Verbosity verbose(2);
    player->play();
    player->rewind();
    player->setUrl(QUrl::fromLocalFile(mediaPath(QStringLiteral("av.webm"))));
    QTest::qWait(300);
    for (const std::string& line : log.messages(google::GLOG_INFO)) {
        EXPECT_EQ(line.find("gst_element_set_state"), std::string::npos) << line;
        EXPECT_EQ(line.find("Set m_fileSrc location"), std::string::npos) << line;
    }
}

TEST_F(PlayerTest, AudioBranchOnlyForFilesWithSound)
{
    const struct {
        const char* file;
        bool audio;
    } cases[] = {{"video.mp4", false}, {"av.webm", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        LogCapture log;
        Verbosity verbose(1);
        auto player = configuredPlayer(QString::fromLatin1(c.file));
        ASSERT_TRUE(reachesState(*player, GST_STATE_PAUSED));
        const auto lines = log.messages(google::GLOG_INFO);
        EXPECT_TRUE(contains(lines, "Video pad connected"));
        EXPECT_EQ(contains(lines, "void Player::createAudioBin()"), c.audio);
        EXPECT_EQ(contains(lines, "Audio pad connected"), c.audio);
    }
}

// Errors reach their handlers on the player's thread, whether the bus reported them or a
// streaming thread failed to link a second video stream.
TEST_F(PlayerTest, FailuresAreReportedOnThePlayersThread)
{
    const struct {
        const char* file;
        google::LogSeverity severity;
        const char* text;
    } cases[] = {
        {"corrupt.mp4", google::GLOG_ERROR, "Player error: "},
        {"two-videos.mkv", google::GLOG_ERROR, "Video link pad failed: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        LogCapture log;
        auto player = configuredPlayer(QString::fromLatin1(c.file));
        QThread* handlerThread = nullptr;
        int errors = 0;
        QObject::connect(player.get(), &Player::error, player.get(), [&] {
            handlerThread = QThread::currentThread();
            ++errors;
            player->cleanup();
        }, Qt::DirectConnection);
        ASSERT_TRUE(QTest::qWaitFor([&] { return errors > 0; }, 20000));
        EXPECT_EQ(handlerThread, QThread::currentThread());
        EXPECT_TRUE(contains(log.messages(c.severity), c.text));
        EXPECT_EQ(player->pipeline(), nullptr);
    }
}

namespace {

// The pipeline's video decoder; a new reference, or null.
GstElement* videoDecoderOf(GstElement* pipeline)
{
    return elementOf(pipeline, [](GstElementFactory* factory) {
        const gchar* klass = gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS);
        return klass && strstr(klass, "Decoder") && strstr(klass, "Video");
    });
}

} // namespace

// A file whose frames are larger than the device decodes (198 KB of H.264 at 8192x8192
// took 1.5 GB) is refused from the parser's caps: the decoder never gets them, so it
// allocates nothing for them, and the player reports an error with the reason. A 4K
// video is no such file.
TEST_F(PlayerTest, FramesLargerThanTheDeviceDecodesAreRefusedBeforeTheDecoderTakesThem)
{
    const QString frames = QStringLiteral("videotestsrc num-buffers=2 ! video/x-raw,width=%1,height=%2,format=I420,"
                                          "framerate=30/1 ! ");
    ASSERT_TRUE(makeMedia(frames.arg(8192).arg(8192) + "x264enc speed-preset=ultrafast ! mp4mux ! filesink location=" +
                          mediaPath("8192.mp4")));
    ASSERT_TRUE(makeMedia(frames.arg(4200).arg(2400) + "vp8enc deadline=1 ! webmmux ! filesink location=" +
                          mediaPath("4200x2400.webm")));
    ASSERT_TRUE(makeMedia(frames.arg(3840).arg(2160) + "x264enc speed-preset=ultrafast ! mp4mux ! filesink location=" +
                          mediaPath("uhd.mp4")));
    const struct {
        const char* file;
        const char* refusal; // empty: plays
    } cases[] = {
        {"8192.mp4", "the video's frames are 8192x8192 pixels, more than this device decodes (4096x2304 pixels, no "
                     "side over 8192)"},
        {"4200x2400.webm", "the video's frames are 4200x2400 pixels, more than this device decodes (4096x2304 "
                           "pixels, no side over 8192)"},
        {"uhd.mp4", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        LogCapture log;
        auto player = configuredPlayer(QString::fromLatin1(c.file));
        if (!*c.refusal) {
            EXPECT_TRUE(reachesState(*player, GST_STATE_PAUSED));
            EXPECT_EQ(player->refusal().toStdString(), "");
            continue;
        }
        int errors = 0;
        bool decoderConfigured = true;
        QObject::connect(player.get(), &Player::error, player.get(), [&] {
            ++errors;
            GstElement* decoder = videoDecoderOf(player->pipeline());
            GstPad* sink = decoder ? gst_element_get_static_pad(decoder, "sink") : nullptr;
            GstCaps* caps = sink ? gst_pad_get_current_caps(sink) : nullptr;
            decoderConfigured = !decoder || caps;
            if (caps)
                gst_caps_unref(caps);
            if (sink)
                gst_object_unref(sink);
            if (decoder)
                gst_object_unref(decoder);
            player->cleanup();
        }, Qt::DirectConnection);
        ASSERT_TRUE(QTest::qWaitFor([&] { return errors > 0; }, 20000));
        EXPECT_EQ(player->refusal().toStdString(), c.refusal);
        EXPECT_FALSE(decoderConfigured) << "the decoder took the caps";
        EXPECT_TRUE(log.messages(google::GLOG_ERROR).empty()) << "the refusal is the surface's to log";
        EXPECT_TRUE(log.messages(google::GLOG_WARNING).empty());
    }
}

namespace {

struct TaskThread {
    QString name;
    int policy = -1;
    int priority = -1;
    cpu_set_t cpus{};
};

std::vector<TaskThread> processThreads()
{
    std::vector<TaskThread> threads;
    for (const QString& tid : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(tid));
        if (!comm.open(QIODevice::ReadOnly))
            continue;
        TaskThread thread;
        thread.name = QString::fromUtf8(comm.readAll()).trimmed();
        const pid_t id = tid.toInt();
        thread.policy = sched_getscheduler(id);
        sched_param param{};
        if (sched_getparam(id, &param) == 0)
            thread.priority = param.sched_priority;
        sched_getaffinity(id, sizeof(thread.cpus), &thread.cpus);
        threads.push_back(thread);
    }
    return threads;
}

QString inputQueueName(GstElement* pipeline)
{
    QString name;
    GstIterator* it = gst_bin_iterate_elements(GST_BIN(pipeline));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        auto* element = GST_ELEMENT(g_value_get_object(&item));
        gchar* elementName = gst_element_get_name(element);
        if (QString::fromUtf8(elementName).startsWith(QLatin1String("queue")))
            name = QString::fromUtf8(elementName);
        g_free(elementName);
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    return name;
}

} // namespace

TEST_F(PlayerTest, StreamingThreadsAreNamedAndPlaced)
{
    auto player = configuredPlayer(QStringLiteral("av.webm"));
    ASSERT_TRUE(reachesState(*player, GST_STATE_PAUSED));
    player->play();
    ASSERT_TRUE(reachesState(*player, GST_STATE_PLAYING));

    // The input queue's thread is the demux thread when it got GStreamer's first queue
    // number; otherwise it keeps its task name. Names over 15 bytes are refused by the
    // system, so "video sink thread" and the like keep their old names.
    const QString queue = inputQueueName(player->pipeline());
    ASSERT_FALSE(queue.isEmpty());
    const QString demuxName = queue == QLatin1String("queue0") ? QStringLiteral("demux thread") : queue + ":src";
    const auto threads = processThreads();
    const auto demux = std::find_if(threads.begin(), threads.end(), [&](const TaskThread& t) { return t.name == demuxName; });
    ASSERT_NE(demux, threads.end()) << demuxName.toStdString();
    const auto fileSource = std::find_if(threads.begin(), threads.end(), [](const TaskThread& t) {
        return t.name.startsWith(QLatin1String("filesrc")) && t.name.endsWith(QLatin1String(":src"));
    });
    ASSERT_NE(fileSource, threads.end());

    if (geteuid() != 0)
        GTEST_SKIP() << "real-time priorities need root";
    for (const TaskThread* thread : {&*demux, &*fileSource}) {
        SCOPED_TRACE(thread->name.toStdString());
        EXPECT_EQ(thread->policy & ~SCHED_RESET_ON_FORK, SCHED_FIFO);
        EXPECT_EQ(thread->priority, 1);
        EXPECT_EQ(CPU_COUNT(&thread->cpus), 1);
        EXPECT_TRUE(CPU_ISSET(0, &thread->cpus));
    }
    // The video and audio threads are known by their task names and get priority 40, on
    // CPUs 2 and 3 as this machine has them (with two CPUs: the one that is not the GUI's).
    const cpu_set_t video = cpuSetOf(4);
    const cpu_set_t audio = cpuSetOf(8);
    int tuned = 0;
    for (const TaskThread& t : threads) {
        if ((t.policy & ~SCHED_RESET_ON_FORK) != SCHED_FIFO || t.priority != 40)
            continue;
        SCOPED_TRACE(t.name.toStdString());
        ++tuned;
        EXPECT_TRUE(CPU_EQUAL(&t.cpus, &video) || CPU_EQUAL(&t.cpus, &audio));
    }
    // The audio threads' task names depend on how many queues the process has made.
    EXPECT_GE(tuned, 1) << "the video sink thread";
}

namespace {
QTemporaryDir* dotDirectory = nullptr;
}

// GStreamer writes pipeline graphs only when a folder is configured for them.
TEST_F(PlayerTest, StartingToPlayWritesThePipelineGraph)
{
    auto player = configuredPlayer(QStringLiteral("video.mp4"));
    ASSERT_TRUE(reachesState(*player, GST_STATE_PAUSED));
    QDir dots(dotDirectory->path());
    // Players of earlier tests have played already.
    for (const QString& old : dots.entryList(QDir::Files))
        dots.remove(old);
    QTest::qWait(300);
    EXPECT_TRUE(dots.entryList(QDir::Files).isEmpty()) << "a paused player writes no graph";
    player->play();
    ASSERT_TRUE(reachesState(*player, GST_STATE_PLAYING));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return !dots.entryList({QStringLiteral("*pipeline-paused-playing.dot")}).isEmpty(); }, 5000));
}

int main(int argc, char** argv)
{
    return testsupport::runGuiTests(argc, argv, [] {
        dotDirectory = new QTemporaryDir;
        qputenv("GST_DEBUG_DUMP_DOT_DIR", QFile::encodeName(dotDirectory->path()));
        gst_init(nullptr, nullptr);
        registerGstreamerQmlComponent();
    });
}
