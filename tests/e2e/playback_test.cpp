// Playback as a viewer's audience sees it: builds of full-screen coloured images from
// content folders written by the test, checked on screen and in the log.
#include "presentation.h"
#include "screen.h"
#include "testfiles.h"
#include "viewerlog.h"
#include "viewerprocess.h"

#include "predicatecompiler.h"
#include "predicateparser.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <iterator>
#include <thread>


using namespace std::chrono_literals;
using testsupport::BuildSpec;
using testsupport::loggedAt;
using testsupport::logLines;
using testsupport::Presentation;
using testsupport::ViewerProcess;

namespace {

constexpr auto startTimeout = 60s;
const QRgb kRed = 0xFF0000;
const QRgb kBlue = 0x0000FF;
const QRgb kBlack = 0x000000;

class PlaybackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("KESTROVA_VIEWER")) << "the CTest registration sets it";
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "source tools/headless-env.sh before running";
    }

    bool start(ViewerProcess& viewer, const QStringList& options = {}, const QStringList& environment = {})
    {
        return viewer.start(options + QStringList{presentation.path()},
                            QStringList{QStringLiteral("GLOG_logtostderr=1")} + environment);
    }
    // With QML's console.log and the player's steps in the log.
    bool startVerbose(ViewerProcess& viewer) { return start(viewer, {}, {QStringLiteral("GLOG_v=1")}); }

    // Waits until the middle of the screen shows the colour.
    bool screenShows(QRgb colour, std::chrono::milliseconds timeout)
    {
        const auto shows = [colour](const QImage& shot) { return testsupport::centreColour(shot) == colour; };
        return shows(testsupport::waitForScreen(shots.filePath(QStringLiteral("s.png")), shows, timeout));
    }

    QRgb screenNow() { return testsupport::centreColour(testsupport::grabScreen(shots.filePath(QStringLiteral("s.png")))); }

    Presentation presentation;
    QTemporaryDir shots;
};

} // namespace

TEST_F(PlaybackTest, TwoImageBuildsPlayInTurnAndTheFirstIsReported)
{
    presentation.slide("red", {{"red.png", 10}});
    presentation.slide("blue", {{"blue.png", 10}});
    presentation.playlist({{"red", 0}, {"blue", 0}});
    ViewerProcess viewer;
    ASSERT_TRUE(startVerbose(viewer)) << viewer.errorString().toStdString();
    ASSERT_TRUE(screenShows(kRed, startTimeout)) << viewer.standardError().toStdString();
    const QString early = viewer.standardError();
    EXPECT_TRUE(early.contains(QStringLiteral("Time to preload: 0 ms"))) << early.toStdString();
    EXPECT_FALSE(early.contains(QStringLiteral("Played build:"))) << "the first build reports nothing";

    // The next build is asked for once five seconds or less remain, and swapped in at the end.
    EXPECT_TRUE(viewer.waitForStandardError(QStringLiteral("Ready to find and preload next build"), 30s));
    EXPECT_EQ(screenNow(), kRed) << "the first build still plays while the second is prepared";
    ASSERT_TRUE(screenShows(kBlue, 30s)) << viewer.standardError().toStdString();
    ASSERT_TRUE(viewer.waitForStandardError(QStringLiteral("Play counter: 0"), 10s));
    const QString log = viewer.standardError();
    EXPECT_TRUE(log.contains(QStringLiteral("Played build:\nAsset type: Image\nAsset name: red.png\nPlay counter: 0\n")))
        << log.toStdString();
}

// A screen mounted upright: a portrait picture, red above blue, turned a quarter turn
// clockwise fills the landscape window, its top on the right.
TEST_F(PlaybackTest, RotatedScreenTurnsTheBuildToFillTheWindow)
{
    QProcess::execute(QStringLiteral("convert"),
                      {QStringLiteral("-size"), QStringLiteral("1080x960"), QStringLiteral("xc:red"),
                       QStringLiteral("xc:blue"), QStringLiteral("-append"),
                       QDir(presentation.path()).filePath(QStringLiteral("slides/portrait.png"))});
    presentation.slide("portrait", {{"portrait.png", 30}});
    presentation.playlist({{"portrait", 0}});
    QFile rotation(QDir(presentation.path()).filePath(QStringLiteral(".rotation")));
    ASSERT_TRUE(rotation.open(QIODevice::WriteOnly));
    rotation.write("1\n");
    rotation.close();

    ViewerProcess viewer;
    ASSERT_TRUE(start(viewer)) << viewer.errorString().toStdString();
    const QImage shot = testsupport::waitForScreen(
        shots.filePath(QStringLiteral("s.png")),
        [](const QImage& shot) { return (shot.pixel(1440, 540) & 0xFFFFFF) == kRed; }, startTimeout);
    ASSERT_FALSE(shot.isNull());
    const auto at = [&](int x, int y) { return shot.pixel(x, y) & 0xFFFFFF; };
    EXPECT_EQ(at(1440, 540), kRed) << viewer.standardError().toStdString();
    EXPECT_EQ(at(480, 540), kBlue);
    // Nothing cut off and no black border: the turned picture reaches every corner.
    EXPECT_EQ(at(4, 4), kBlue);
    EXPECT_EQ(at(4, 1075), kBlue);
    EXPECT_EQ(at(1915, 4), kRed);
    EXPECT_EQ(at(1915, 1075), kRed);
}

TEST_F(PlaybackTest, StopAfterExitsOnceTheNthBuildHasPlayed)
{
    presentation.slide("red", {{"red.png", 2}, {"blue.png", 2}});
    presentation.playlist({{"red", 0}});
    ViewerProcess viewer;
    ASSERT_TRUE(start(viewer, {QStringLiteral("--stop-after"), QStringLiteral("3")}));
    const auto exit = viewer.waitForExit(90s);
    ASSERT_TRUE(exit.finished) << viewer.standardError().toStdString();
    EXPECT_FALSE(exit.crashed) << viewer.standardError().toStdString();
    EXPECT_EQ(exit.code, 0);
    const QString log = viewer.standardError();
    EXPECT_TRUE(log.contains(QStringLiteral("Play counter: 2"))) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("Play counter: 3")));
}

// Proof of play: a line for each build reported played; a target that takes nothing
// costs a warning, never playback.
TEST_F(PlaybackTest, ProofOfPlayHasALinePerPlayedBuild)
{
    presentation.slide("red", {{"red.png", 2}, {"blue.png", 2}});
    presentation.playlist({{"red", 0}});
    const QString file = QDir(presentation.path()).filePath(QStringLiteral("played.jsonl"));
    const struct {
        const char* name;
        QString target;
        bool written;
    } cases[] = {
        {"a file", file, true},
        {"a full disk", QStringLiteral("/dev/full"), false},
        {"a folder that is not there", QStringLiteral("/nonexistent/played.jsonl"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ViewerProcess viewer;
        ASSERT_TRUE(start(viewer, {QStringLiteral("--stop-after"), QStringLiteral("3"), QStringLiteral("--proof-of-play"),
                                   c.target}));
        const auto exit = viewer.waitForExit(90s);
        const QString log = viewer.standardError();
        ASSERT_TRUE(exit.finished) << log.toStdString();
        EXPECT_FALSE(exit.crashed) << log.toStdString();
        EXPECT_EQ(exit.code, 0);
        EXPECT_EQ(log.count(QStringLiteral("Played build:")), 3);
        if (!c.written) {
            EXPECT_TRUE(log.contains(QStringLiteral("Unable to write proof-of-play lines to ") + c.target))
                << log.toStdString();
            continue;
        }
        QFile played(file);
        ASSERT_TRUE(played.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = played.readAll().trimmed().split('\n');
        ASSERT_EQ(lines.size(), 3);
        qint64 previousEnd = 0;
        for (int i = 0; i < 3; ++i) {
            const QJsonObject line = QJsonDocument::fromJson(lines[i]).object();
            EXPECT_EQ(line.value("play_counter").toInt(), i);
            EXPECT_EQ(line.value("slide").toString(), "red");
            EXPECT_EQ(line.value("build").toInt(), i % 2);
            EXPECT_EQ(line.value("kind").toString(), "image");
            EXPECT_EQ(line.value("source").toString(), i % 2 ? "blue.png" : "red.png");
            EXPECT_TRUE(log.contains(QStringLiteral("Asset name: %1\nPlay counter: %2\n")
                                         .arg(line.value("name").toString())
                                         .arg(i)));
            const qint64 start = QDateTime::fromString(line.value("start").toString(), Qt::ISODateWithMs).toMSecsSinceEpoch();
            const qint64 end = QDateTime::fromString(line.value("end").toString(), Qt::ISODateWithMs).toMSecsSinceEpoch();
            EXPECT_EQ(end - start, line.value("duration_ms").toInt());
            EXPECT_GE(start, previousEnd) << "one build after the other";
            previousEnd = end;
        }
    }
}

// Proof of play as a report needs it: each line names the device as the playlist's latest
// metadata does, a build with nothing to show gets a warning instead of a line, and a
// stop writes the build on screen as stopped, up to the stop.
TEST_F(PlaybackTest, ProofOfPlayNamesTheDeviceAndWritesTheBuildOnScreenAtAStop)
{
    const auto build = [](const char* image, int seconds) {
        return QStringLiteral("        Build { duration: %2; layer: Layer { asset: Asset { tag: \"%1\"; kind: \"image\"; "
                              "name: \"%1\"; source: \"%1\" }\n            PauseAnimation { duration: %3 } } }")
            .arg(QLatin1String(image))
            .arg(seconds)
            .arg(seconds * 1000)
            .toUtf8();
    };
    presentation.document(QStringLiteral("show"),
                          build("red.png", 2)
                              + ",\n        Build { duration: 2; layer: Layer { PauseAnimation { duration: 2000 } } },\n"
                              + build("blue.png", 60) + "\n");
    presentation.setMetadata({{"hostname", "kiosk-7"}, {"screen_name", "Lobby left"}});
    presentation.playlist({{"show", 0}});
    const QString file = QDir(presentation.path()).filePath(QStringLiteral("played.jsonl"));
    const QString nothing = QStringLiteral("Build 1 of slide \"show\" had nothing to show");

    ViewerProcess viewer;
    ASSERT_TRUE(start(viewer, {QStringLiteral("--proof-of-play"), file}));
    // Blue plays for a minute from here; the new metadata has the slide start again.
    ASSERT_TRUE(viewer.waitForStandardError(nothing, startTimeout)) << viewer.standardError().toStdString();
    presentation.setMetadata({{"hostname", "kiosk-8"}});
    presentation.playlist({{"show", 0}});
    ASSERT_TRUE(viewer.waitForStandardError(nothing, 60s, 2)) << viewer.standardError().toStdString();
    // Blue is on screen again.
    std::this_thread::sleep_for(1500ms);
    ASSERT_TRUE(viewer.sendSignal(SIGTERM));
    const auto exit = viewer.waitForExit(30s);
    const qint64 stoppedAt = QDateTime::currentMSecsSinceEpoch();
    const QString log = viewer.standardError();
    ASSERT_TRUE(exit.finished) << log.toStdString();
    EXPECT_FALSE(exit.crashed);
    EXPECT_EQ(exit.code, 0);

    QFile played(file);
    ASSERT_TRUE(played.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = played.readAll().trimmed().split('\n');
    const struct {
        const char* source;
        const char* ended;
        const char* hostname;
        QJsonValue screenName;
        int playCounter; // the builds with nothing to show count, too
    } expected[] = {
        {"red.png", "completed", "kiosk-7", "Lobby left", 0},
        // Cut short by the reload; written after it, so with the new names.
        {"blue.png", "completed", "kiosk-8", QJsonValue::Undefined, 2},
        {"red.png", "completed", "kiosk-8", QJsonValue::Undefined, 3},
        {"blue.png", "stopped", "kiosk-8", QJsonValue::Undefined, 5},
    };
    ASSERT_EQ(lines.size(), int(std::size(expected))) << played.fileName().toStdString() << ":\n"
                                                      << lines.join('\n').toStdString();
    for (int i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i].toStdString());
        const QJsonObject line = QJsonDocument::fromJson(lines[i]).object();
        EXPECT_EQ(line.value("source").toString(), expected[i].source);
        EXPECT_EQ(line.value("kind").toString(), "image");
        EXPECT_EQ(line.value("ended").toString(), expected[i].ended);
        EXPECT_EQ(line.value("hostname").toString(), expected[i].hostname);
        EXPECT_EQ(line.value("screen_name"), expected[i].screenName);
        EXPECT_EQ(line.value("play_counter").toInt(), expected[i].playCounter);
    }
    const QJsonObject stopped = QJsonDocument::fromJson(lines.last()).object();
    const qint64 end = QDateTime::fromString(stopped.value("end").toString(), Qt::ISODateWithMs).toMSecsSinceEpoch();
    EXPECT_GE(stopped.value("duration_ms").toInt(), 1000) << "on screen since before the wait";
    EXPECT_LT(stopped.value("duration_ms").toInt(), 30000) << "ended by the stop, not by its time";
    EXPECT_LE(end, stoppedAt);
    EXPECT_GE(end, stoppedAt - 30000);
    EXPECT_EQ(log.count(QRegularExpression(QStringLiteral("^W\\d+ [\\d:.]+ +\\d+ \\S+\\] ")
                                           + QRegularExpression::escape(nothing)
                                           + QStringLiteral("; it gets no proof-of-play line$"),
                                           QRegularExpression::MultilineOption)),
              2)
        << log.toStdString();
}


namespace {

// The one line that says a build was skipped: a warning naming the slide, the build's
// place in it and its asset, why, and how the build surface was left.
QString skipLine(const QStringList& lines, const QString& slide, const QString& asset)
{
    const QString head = QStringLiteral("] Skipping build 0 of slide \"%1\" (asset \"%2\", source \"%2\"): ").arg(slide, asset);
    QStringList found;
    for (const QString& line : lines)
        if (line.contains(head))
            found << line;
    return found.size() == 1 ? found.first() : QStringLiteral("%1 skip lines").arg(found.size());
}

} // namespace

// A picture that is not there, a video that is no video: the build is skipped while the
// one before keeps playing, with a warning that says which build and why.
TEST_F(PlaybackTest, BrokenBuildIsSkippedWhileTheCurrentOneKeepsPlaying)
{
    {
        QFile corrupt(QDir(presentation.path()).filePath(QStringLiteral("slides/corrupt.mp4")));
        ASSERT_TRUE(corrupt.open(QIODevice::WriteOnly));
        corrupt.write(QByteArray(4096, 'x'));
    }
    const struct {
        BuildSpec broken;
        const char* logged;
        const char* reason;
    } cases[] = {
        {{QStringLiteral("missing.png"), 8}, "Failed to load image", "the picture could not be loaded"},
        {{QStringLiteral("corrupt.mp4"), 8, QStringLiteral("video")}, "Player error: ", "the video could not be played"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.broken.image.toStdString());
        presentation.slide("red", {{"red.png", 8}});
        presentation.slide("broken", {c.broken});
        presentation.slide("blue", {{"blue.png", 8}});
        presentation.playlist({{"red", 0}, {"broken", 0}, {"blue", 0}});
        ViewerProcess viewer;
        ASSERT_TRUE(start(viewer));
        ASSERT_TRUE(screenShows(kRed, startTimeout));
        ASSERT_TRUE(viewer.waitForStandardError(QStringLiteral("Skipping build 0 of slide \"broken\""), 30s))
            << viewer.standardError().toStdString();
        EXPECT_EQ(screenNow(), kRed);
        EXPECT_TRUE(screenShows(kBlue, 30s)) << viewer.standardError().toStdString();
        const QString log = viewer.standardError();
        EXPECT_TRUE(log.contains(QLatin1String(c.logged)));
        EXPECT_TRUE(skipLine(logLines(log, QStringLiteral("W")), QStringLiteral("broken"), c.broken.image)
                        .endsWith(QStringLiteral(": %1; build surface status 02 Error, state STOPPED").arg(c.reason)))
            << log.toStdString();
    }
}

// Files that declare far more pixels than they hold (a PNG of 46000x46000 compresses to
// 2 MB and took the viewer to 10 GB) are refused from their headers: each build is skipped
// with one warning that names the file and its size, and the next build plays. A camera's
// 12-megapixel picture is no such file.
TEST_F(PlaybackTest, PicturesAndVideosLargerThanTheDeviceTakesAreSkippedUndecoded)
{
    const QDir slides(QDir(presentation.path()).filePath(QStringLiteral("slides")));
    testsupport::writeFile(slides.filePath(QStringLiteral("huge.png")), testsupport::pngHeaderOnly(46000, 46000));
    testsupport::writeFile(slides.filePath(QStringLiteral("screen.gif")), testsupport::gifOnScreen(8192, 8192));
    ASSERT_EQ(QProcess::execute(QStringLiteral("gst-launch-1.0"),
                                QStringLiteral("-q videotestsrc num-buffers=2 ! "
                                               "video/x-raw,width=8192,height=8192,format=I420,framerate=30/1 ! "
                                               "x264enc speed-preset=ultrafast ! mp4mux ! filesink location=%1")
                                    .arg(slides.filePath(QStringLiteral("huge.mp4")))
                                    .split(QLatin1Char(' '))),
              0);
    ASSERT_EQ(QProcess::execute(QStringLiteral("convert"), {QStringLiteral("-size"), QStringLiteral("4000x3000"),
                                                            QStringLiteral("xc:blue"), slides.filePath("camera.jpg")}),
              0);
    const struct {
        BuildSpec build;
        const char* reason;
    } refused[] = {
        {{QStringLiteral("huge.png"), 5},
         "the picture is 46000x46000 pixels, more than the 8192x8192 a picture may have"},
        {{QStringLiteral("screen.gif"), 5, QStringLiteral("animated-image")},
         "the animation's frames are 8192x8192 pixels, more than the 4096x4096 an animation's frames may have"},
        {{QStringLiteral("huge.mp4"), 5, QStringLiteral("video")},
         "the video's frames are 8192x8192 pixels, more than this device decodes (4096x2304 pixels, no side over "
         "8192)"},
    };
    QList<QPair<QString, int>> playlist{{"red", 0}};
    presentation.slide("red", {{"red.png", 5}});
    for (const auto& c : refused) {
        presentation.slide(c.build.image, {c.build});
        playlist.append({c.build.image, 0});
    }
    presentation.slide("camera", {{"camera.jpg", 30}});
    playlist.append({"camera", 0});
    presentation.playlist(playlist);

    ViewerProcess viewer;
    ASSERT_TRUE(start(viewer));
    ASSERT_TRUE(screenShows(kRed, startTimeout));
    // The camera's picture after them; a JPEG's blue is within a level or two of pure blue.
    const auto blue = [](const QImage& shot) {
        const QRgb c = testsupport::centreColour(shot);
        return qRed(c) < 8 && qGreen(c) < 8 && qBlue(c) > 247;
    };
    EXPECT_TRUE(blue(testsupport::waitForScreen(shots.filePath(QStringLiteral("s.png")), blue, 30s)))
        << viewer.standardError().toStdString();
    const QString log = viewer.standardError();
    const QStringList warnings = logLines(log, QStringLiteral("WE"));
    for (const auto& c : refused) {
        SCOPED_TRACE(c.build.image.toStdString());
        const QString skipped = skipLine(warnings, c.build.image, c.build.image);
        EXPECT_TRUE(skipped.endsWith(QStringLiteral(": %1; build surface status 02 Error, state STOPPED").arg(c.reason)))
            << skipped.toStdString() << "\n" << log.toStdString();
        EXPECT_EQ(warnings.filter(c.build.image).size(), 1) << "one warning: " << log.toStdString();
    }
    EXPECT_TRUE(warnings.filter(QStringLiteral("camera.jpg")).isEmpty()) << log.toStdString();
}

// A playlist whose every build fails is asked again every 10 s rather than in a loop that
// fills the log with the same skipped build many times a second; a new playlist with
// something that plays ends the wait at once.
TEST_F(PlaybackTest, PlaylistOfOnlyBrokenBuildsIsAskedAgainAfterAPause)
{
    presentation.slide("broken", {{QStringLiteral("missing.png"), 8}});
    presentation.slide("blue", {{"blue.png", 8}});
    presentation.playlist({{"broken", 0}});
    ViewerProcess viewer;
    ASSERT_TRUE(start(viewer));
    ASSERT_TRUE(viewer.waitForStandardError(QStringLiteral("Every build offered since the last one played was skipped"),
                                            startTimeout))
        << viewer.standardError().toStdString();
    const int from = viewer.standardError().size();
    QThread::sleep(12);
    const QString waited = viewer.standardError().mid(from);
    EXPECT_LE(logLines(waited, QStringLiteral("W")).filter(QStringLiteral("] Skipping build 0 of slide \"broken\"")).size(), 2)
        << waited.toStdString();
    presentation.playlist({{"broken", 0}, {"blue", 0}});
    EXPECT_TRUE(screenShows(kBlue, 5s)) << viewer.standardError().toStdString();
}

// A build that fails while it waits out of sight to be shown is skipped like one that
// failed to load: red plays its time and blue follows. On screen a failure ends the build
// then, some 2 s into its 8 s (it fails 7 s after it got ready, 5 s before it was shown).
TEST_F(PlaybackTest, BuildFailingBeforeItIsShownIsSkipped)
{
    presentation.image(QStringLiteral("green.png"), QStringLiteral("lime"));
    const struct {
        const char* name;
        int failAfterMs;
        QString second;
    } cases[] = {
        // Prepared when red has 5 s or less left.
        {"while it waits to be shown", 1000, QStringLiteral("blue.png")},
        {"on screen", 7000, QStringLiteral("green.png")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        presentation.slide("red", {{"red.png", 8}});
        presentation.failingSlide(QStringLiteral("green"), QStringLiteral("green.png"), 8, c.failAfterMs);
        presentation.slide("blue", {{"blue.png", 4}});
        presentation.playlist({{"red", 0}, {"green", 0}, {"blue", 0}});
        ViewerProcess viewer;
        ASSERT_TRUE(start(viewer)) << viewer.errorString().toStdString();
        ASSERT_TRUE(viewer.waitForStandardError(QStringLiteral("Play counter: 1\n"), startTimeout + 30s))
            << viewer.standardError().toStdString();
        const QString log = viewer.standardError();
        const bool skipped = c.second != QLatin1String("green.png");
        EXPECT_EQ(skipLine(logLines(log, QStringLiteral("W")), QStringLiteral("green"), QStringLiteral("green.png"))
                      .contains(QStringLiteral(": a layer failed to load while it waited to be shown; ")),
                  skipped)
            << log.toStdString();
        for (const auto& build : {qMakePair(QStringLiteral("red.png"), 0), qMakePair(c.second, 1)}) {
            const QRegularExpressionMatch played =
                QRegularExpression(QStringLiteral("Asset name: %1\nPlay counter: %2\nStarted playing at: (\\d+) ms\n"
                                                  "Finished playing at: (\\d+) ms")
                                       .arg(QRegularExpression::escape(build.first))
                                       .arg(build.second))
                    .match(log);
            ASSERT_TRUE(played.hasMatch()) << build.first.toStdString() << " played as build " << build.second
                                           << "; log:\n" << log.toStdString();
            const qint64 onScreen = played.captured(2).toLongLong() - played.captured(1).toLongLong();
            if (build.first == QLatin1String("red.png"))
                EXPECT_NEAR(onScreen, 8000, 1000);
            else if (build.first == QLatin1String("green.png"))
                EXPECT_LT(onScreen, 5000) << "green played its time out after it failed";
        }
    }
}

// While nothing may play the viewer shows the idle image and keeps quiet: no slide is
// compiled again and again, the log hears of it once (a minute) and nothing is a warning.
// Playback comes back when the clock reaches a slide's slot, and at once with a playlist
// that has something to play. The idle image covers what the last build leaves on screen:
// this build draws a red rectangle of its own, which stays in its layer tree when the
// build's surfaces go.
TEST_F(PlaybackTest, NothingMayPlayIsQuietUntilASlotOrAPlaylistLetsSomethingPlay)
{
    presentation.document("rectangle", "        Build { duration: 120; layer: Layer {\n"
                                       "            Rectangle { anchors.fill: parent; color: \"red\" }\n"
                                       "            PauseAnimation { duration: 120000 } } }\n");
    presentation.slide("blue", {{"blue.png", 30}});
    presentation.playlist({{"rectangle", 0}});
    ViewerProcess viewer;
    ASSERT_TRUE(start(viewer));
    ASSERT_TRUE(screenShows(kRed, startTimeout)) << viewer.standardError().toStdString();

    // A slot that opens on a minute boundary far enough away to watch the quiet before it.
    const QDateTime now = QDateTime::currentDateTime();
    QDateTime opens = now.addSecs(60 - now.time().second());
    opens.setTime(QTime(opens.time().hour(), opens.time().minute()));
    if (now.msecsTo(opens) < 40000)
        opens = opens.addSecs(60);
    const int slot = presentation.addPredicate(QStringLiteral("time in %1..%2")
                                                   .arg(opens.toString(QStringLiteral("HH:mm")),
                                                        opens.addSecs(600).toString(QStringLiteral("HH:mm"))));
    presentation.playlist({{"rectangle", slot}});
    ASSERT_TRUE(viewer.waitForStandardError(QStringLiteral("Nothing may play now"), 30s))
        << viewer.standardError().toStdString();
    EXPECT_TRUE(screenShows(kBlack, 10s));

    const int quietFrom = viewer.standardError().size();
    QThread::sleep(30);
    const QString quiet = viewer.standardError().mid(quietFrom);
    EXPECT_LE(logLines(quiet).size(), 2) << quiet.toStdString();
    EXPECT_TRUE(logLines(quiet, QStringLiteral("WEF")).isEmpty()) << quiet.toStdString();
    EXPECT_FALSE(quiet.contains(QStringLiteral("Loaded slide"))) << quiet.toStdString();
    EXPECT_EQ(screenNow(), kBlack);

    // Checks fall on whole minutes: the slot plays at its first second.
    QThread::msleep(quint64(std::max<qint64>(0, QDateTime::currentDateTime().msecsTo(opens) - 2000)));
    EXPECT_EQ(screenNow(), kBlack) << "not before its slot";
    EXPECT_TRUE(screenShows(kRed, 12s)) << viewer.standardError().toStdString();

    presentation.playlist({{"rectangle", 1}});
    ASSERT_TRUE(viewer.waitForStandardError(QStringLiteral("Nothing may play now"), 30s, 2))
        << viewer.standardError().toStdString();
    EXPECT_TRUE(screenShows(kBlack, 10s));
    presentation.playlist({{"rectangle", 1}, {"blue", 0}});
    EXPECT_TRUE(screenShows(kBlue, 10s)) << viewer.standardError().toStdString();
}

// A content sync that rewrites playlist.json in place leaves it empty, then half written,
// for a moment each time. The last good playlist plays on: the screen never shows the idle
// image (black) while the colour builds play.
TEST_F(PlaybackTest, PlaylistRewrittenInPlaceNeverBlanksTheScreen)
{
    presentation.slide("red", {{"red.png", 1}});
    presentation.slide("blue", {{"blue.png", 1}});
    const QList<QPair<QString, int>> orders[] = {{{"red", 0}, {"blue", 0}}, {{"blue", 0}, {"red", 0}}};
    presentation.playlist(orders[0]);
    ViewerProcess viewer;
    ASSERT_TRUE(start(viewer));
    ASSERT_TRUE(screenShows(kRed, startTimeout)) << viewer.standardError().toStdString();

    QStringList seen;
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        std::thread writer([&] { presentation.rewritePlaylistInPlace(presentation.playlistText(orders[(round + 1) % 2]), 1500ms); });
        const auto end = std::chrono::steady_clock::now() + 3s;
        while (std::chrono::steady_clock::now() < end) {
            const QRgb colour = screenNow();
            seen << QString::number(colour, 16);
            EXPECT_TRUE(colour == kRed || colour == kBlue) << "screen shows " << std::hex << colour;
        }
        writer.join();
    }
    EXPECT_GE(seen.size(), 20) << "enough samples: " << seen.join(' ').toStdString();
    EXPECT_TRUE(viewer.standardError().contains(QStringLiteral("[Playlist] Playlist is invalid. Ignoring it.")));
    EXPECT_GE(viewer.standardError().count(QStringLiteral("Playlist was updated.")), 4);
}

// Slides written without tags: consecutive builds showing media of other kinds each get a
// surface of their own (an image surface handed an animated picture would end the viewer,
// and the service would start it into the same crash again).
TEST_F(PlaybackTest, UntaggedMediaOfOtherKindsPlayInTurn)
{
    QProcess::execute(QStringLiteral("convert"),
                      {QStringLiteral("-delay"), QStringLiteral("20"), QStringLiteral("-size"), QStringLiteral("1920x1080"),
                       QStringLiteral("xc:blue"), QStringLiteral("xc:blue"), QStringLiteral("-loop"), QStringLiteral("0"),
                       QDir(presentation.path()).filePath(QStringLiteral("slides/blue.gif"))});
    presentation.document("untagged", "        Build { duration: 2; layer: Layer { asset: Asset { source: \"red.png\" }\n"
                                      "            PauseAnimation { duration: 2000 } } },\n"
                                      "        Build { duration: 2; layer: Layer { asset: Asset { kind: \"animated-image\";"
                                      " source: \"blue.gif\" }\n"
                                      "            PauseAnimation { duration: 2000 } } }\n");
    presentation.playlist({{"untagged", 0}});
    ViewerProcess viewer;
    ASSERT_TRUE(startVerbose(viewer));
    ASSERT_TRUE(screenShows(kRed, startTimeout)) << viewer.standardError().toStdString();
    EXPECT_TRUE(screenShows(kBlue, 10s)) << viewer.standardError().toStdString();
    EXPECT_TRUE(screenShows(kRed, 10s)) << viewer.standardError().toStdString();
    EXPECT_TRUE(viewer.waitForStandardError(QStringLiteral("Play counter: 3"), 10s)) << viewer.standardError().toStdString();
    EXPECT_FALSE(viewer.standardError().contains(QStringLiteral("Stealing")));
}

// Three builds sharing one tagged sound, started by the first: each takes the playing
// surface over and is ready at once, so the builds keep their two seconds.
TEST_F(PlaybackTest, BuildsSharingOneSoundKeepTheirDurations)
{
    QProcess::execute(QStringLiteral("gst-launch-1.0"),
                      {QStringLiteral("-q"), QStringLiteral("audiotestsrc"), QStringLiteral("num-buffers=600"),
                       QStringLiteral("!"), QStringLiteral("audioconvert"), QStringLiteral("!"), QStringLiteral("wavenc"),
                       QStringLiteral("!"), QStringLiteral("filesink"),
                       QStringLiteral("location=") + QDir(presentation.path()).filePath(QStringLiteral("slides/tone.wav"))});
    QByteArray builds;
    for (int i = 0; i < 3; ++i)
        builds += QStringLiteral("        Build { duration: 2; layer: Layer { id: sound%1; asset: Asset { tag: \"tone\";"
                                 " kind: \"audio\"; source: \"tone.wav\" }\n"
                                 "            SequentialAnimation { %2PauseAnimation { duration: 2000 } } } }%3\n")
                      .arg(i)
                      .arg(i == 0 ? QStringLiteral("ScriptAction { script: sound0.playMedia() } ") : QString())
                      .arg(i < 2 ? "," : "")
                      .toUtf8();
    presentation.document("sound", builds);
    presentation.slide("red", {{"red.png", 2}});
    presentation.playlist({{"sound", 0}, {"red", 0}});
    ViewerProcess viewer;
    ASSERT_TRUE(start(viewer));
    ASSERT_TRUE(screenShows(kRed, startTimeout)) << viewer.standardError().toStdString();
    // Round the cycle again: a sound build left waiting for its surface would hold the
    // screen until the 60 s load time-out.
    EXPECT_TRUE(viewer.waitForStandardError(QStringLiteral("Play counter: 5"), 25s)) << viewer.standardError().toStdString();
    EXPECT_FALSE(viewer.standardError().contains(QStringLiteral("Skipping build")));
}

TEST_F(PlaybackTest, PlaylistRewriteCutsTheCurrentBuild)
{
    presentation.slide("red", {{"red.png", 120}});
    presentation.slide("blue", {{"blue.png", 120}});
    presentation.playlist({{"red", 0}});
    ViewerProcess viewer;
    ASSERT_TRUE(start(viewer));
    ASSERT_TRUE(screenShows(kRed, startTimeout));
    presentation.playlist({{"blue", 0}});
    EXPECT_TRUE(viewer.waitForStandardError(
        QStringLiteral("Playlist was updated. Starting playing next build immediately."), 15s))
        << viewer.standardError().toStdString();
    EXPECT_TRUE(screenShows(kBlue, 15s));
}

TEST_F(PlaybackTest, BuildThatNeverGetsReadyIsSkippedAfterAMinute)
{
    presentation.endlessSlide("endless");
    presentation.slide("blue", {{"blue.png", 30}});
    presentation.playlist({{"endless", 0}, {"blue", 0}});
    ViewerProcess viewer;
    ASSERT_TRUE(startVerbose(viewer));
    ASSERT_TRUE(viewer.waitForStandardError(QStringLiteral("Received playable build: "), startTimeout));
    EXPECT_FALSE(viewer.waitForStandardError(QStringLiteral("Skipping build"), 50s));
    EXPECT_TRUE(viewer.waitForStandardError(QStringLiteral("Skipping build"), 30s))
        << viewer.standardError().toStdString();
    EXPECT_TRUE(screenShows(kBlue, 30s)) << viewer.standardError().toStdString();
    EXPECT_TRUE(skipLine(logLines(viewer.standardError(), QStringLiteral("W")), QStringLiteral("endless"), QString())
                    .contains(QStringLiteral(": not ready within 60 s; build surface status 01 Loading")))
        << viewer.standardError().toStdString();
}

TEST_F(PlaybackTest, BuildEndsAtTheCheckAfterItsPredicateTurnsFalse)
{
    // A window that closes at a minute boundary at least 15 s away.
    const QDateTime now = QDateTime::currentDateTime();
    QDateTime boundary = now.addSecs(60 - now.time().second());
    boundary.setTime(QTime(boundary.time().hour(), boundary.time().minute()));
    if (now.msecsTo(boundary) < 15000)
        boundary = boundary.addSecs(60);
    const QString window = QStringLiteral("time in %1..%2")
                               .arg(now.addSecs(-120).toString(QStringLiteral("HH:mm")),
                                    boundary.toString(QStringLiteral("HH:mm")));
    const int untilBoundary = presentation.addPredicate(window);
    presentation.slide("red", {{"red.png", 180}});
    presentation.slide("blue", {{"blue.png", 180}});
    presentation.playlist({{"red", untilBoundary}, {"blue", 0}});
    ViewerProcess viewer;
    ASSERT_TRUE(start(viewer));
    ASSERT_TRUE(screenShows(kRed, startTimeout)) << viewer.standardError().toStdString();
    QThread::msleep(quint64(std::max<qint64>(0, QDateTime::currentDateTime().msecsTo(boundary) - 3000)));
    EXPECT_EQ(screenNow(), kRed) << "still within its window";
    EXPECT_TRUE(screenShows(kBlue, 15s)) << viewer.standardError().toStdString();
    EXPECT_TRUE(viewer.standardError().contains(QStringLiteral("Played build:\nAsset type: Image\nAsset name: red.png\n")));
}

TEST_F(PlaybackTest, VideoPlaysMovingFramesAndTheNextBuildIsPreparedFiveSecondsIn)
{
    presentation.video("clip.mp4", 12);
    presentation.slide("video", {{"clip.mp4", 10, "video"}});
    presentation.slide("blue", {{"blue.png", 10}});
    presentation.playlist({{"video", 0}, {"blue", 0}});
    ViewerProcess viewer;
    ASSERT_TRUE(startVerbose(viewer)) << viewer.errorString().toStdString();
    ASSERT_TRUE(viewer.waitForStandardError(QStringLiteral("Playing Asset clip.mp4"), startTimeout))
        << viewer.standardError().toStdString();
    QThread::msleep(1000);
    const QImage first = testsupport::grabScreen(shots.filePath(QStringLiteral("first.png")));
    QThread::msleep(700);
    const QImage second = testsupport::grabScreen(shots.filePath(QStringLiteral("second.png")));
    ASSERT_FALSE(first.isNull());
    ASSERT_FALSE(second.isNull());
    EXPECT_NE(first, second) << "the ball moves";
    EXPECT_NE(testsupport::centreColour(first), kBlack);

    ASSERT_TRUE(screenShows(kBlue, 20s)) << viewer.standardError().toStdString();
    const QString log = viewer.standardError();
    int at = 0;
    const QDateTime started = loggedAt(log, QStringLiteral("Playing Asset clip.mp4"), 0, &at);
    const QDateTime preparing = loggedAt(log, QStringLiteral("void LoadNextBuildState::startLoadingNextBuild()"), at);
    ASSERT_TRUE(started.isValid() && preparing.isValid()) << log.toStdString();
    // Asked for at the once-a-second check with 5 s or less left, then prepared at once.
    EXPECT_GE(started.msecsTo(preparing), 4000);
    EXPECT_LE(started.msecsTo(preparing), 6500);
    // Shown once prerolled, and its streaming threads placed on the CPUs this machine has.
    EXPECT_TRUE(log.contains(QStringLiteral("Video clip.mp4 is buffered after "))) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("Video buffering timed out")));
    EXPECT_FALSE(log.contains(QStringLiteral("CPU placement of"))) << log.toStdString();
}

// The next build is prepared under the one on screen, out of sight: it never shows through
// the bars of a video narrower than the screen.
TEST_F(PlaybackTest, PreparedBuildStaysOutOfSightBesideALetterboxedVideo)
{
    presentation.video("clip.mp4", 10, 480, 360);
    presentation.slide("video", {{"clip.mp4", 8, "video"}});
    presentation.slide("red", {{"red.png", 30}});
    presentation.playlist({{"video", 0}, {"red", 0}});
    ViewerProcess viewer;
    ASSERT_TRUE(startVerbose(viewer)) << viewer.errorString().toStdString();
    // The second preparation is the red build's, about five seconds before the video ends.
    ASSERT_TRUE(viewer.waitForStandardError(QStringLiteral("Preparing inactive"), startTimeout, 2))
        << viewer.standardError().toStdString();
    QThread::msleep(1000);
    const QImage shot = testsupport::grabScreen(shots.filePath(QStringLiteral("bars.png")));
    ASSERT_FALSE(shot.isNull());
    EXPECT_NE(testsupport::centreColour(shot), kRed) << "the video is still on screen";
    for (const QPoint bar : {QPoint(60, 540), QPoint(1860, 100), QPoint(1860, 1000)})
        EXPECT_EQ(shot.pixel(bar) & 0xFFFFFF, kBlack) << "at " << bar.x() << "," << bar.y();
    EXPECT_TRUE(screenShows(kRed, 20s)) << viewer.standardError().toStdString();
}

TEST_F(PlaybackTest, ConsecutiveBuildsOfOneVideoKeepItPlaying)
{
    presentation.video("clip.mp4", 12);
    presentation.slide("video", {{"clip.mp4", 4, "video"}, {"clip.mp4", 4, "video"}});
    presentation.slide("red", {{"red.png", 30}});
    presentation.playlist({{"video", 0}, {"red", 0}});
    ViewerProcess viewer;
    ASSERT_TRUE(startVerbose(viewer)) << viewer.errorString().toStdString();
    ASSERT_TRUE(viewer.waitForStandardError(QStringLiteral("Stealing asset: "), startTimeout))
        << viewer.standardError().toStdString();
    ASSERT_TRUE(screenShows(kRed, 20s)) << viewer.standardError().toStdString();
    const QString log = viewer.standardError();
    // One pipeline for both builds; the second build's start does not rewind it.
    const QString untilRed = log.left(log.indexOf(QStringLiteral("Asset name: clip.mp4\nPlay counter: 1")));
    EXPECT_EQ(untilRed.count(QStringLiteral("void Player::createPipeline()")), 1) << log.toStdString();
    EXPECT_FALSE(untilRed.contains(QStringLiteral("Seeking succeeded")));
    EXPECT_EQ(log.count(QStringLiteral("Set m_fileSrc location")), 1);
}

// A slide whose Timer throws every millisecond: its line of the document writes a
// bounded number of lines, and one more says how many it dropped; playback goes on.
TEST_F(PlaybackTest, SlideWhoseTimerThrowsEveryMillisecondWritesABoundedNumberOfLines)
{
    presentation.write(QStringLiteral("slides/ticker.qml"),
                       "import QtQuick 2.2\nimport Kestrova 1.0\nSlide {\n"
                       "    property Timer ticker: Timer { interval: 1; repeat: true; running: true\n"
                       "        onTriggered: { throw new Error(\"ticker failed\") } }\n"
                       "    builds: [ Build { duration: 30; layer: Layer { asset: Asset { tag: \"red\"; kind: \"image\";"
                       " name: \"red\"; source: \"red.png\" } } } ]\n}\n");
    presentation.playlist({{"ticker", 0}});
    ViewerProcess viewer;
    ASSERT_TRUE(start(viewer)) << viewer.errorString().toStdString();
    ASSERT_TRUE(screenShows(kRed, startTimeout)) << viewer.standardError().right(20000).toStdString();
    // Told a second after a burst or every 10 s while it goes on.
    ASSERT_TRUE(viewer.waitForStandardError(QStringLiteral("repeated messages from "), 30s))
        << viewer.standardError().right(20000).toStdString();
    const QString log = viewer.standardError();
    int thrown = 0;
    int dropReports = 0;
    for (const QString& line : log.split(QLatin1Char('\n'))) {
        if (line.contains(QStringLiteral("ticker failed")))
            ++thrown;
        else if (QRegularExpression(QStringLiteral("^W.* \\d+ repeated messages from file://.*/slides/ticker\\.qml:5 "
                                                   "dropped$"))
                     .match(line)
                     .hasMatch())
            ++dropReports;
    }
    EXPECT_GT(thrown, 0) << log.right(20000).toStdString();
    EXPECT_LE(thrown, 20) << log.right(20000).toStdString();
    EXPECT_GE(dropReports, 1) << log.right(20000).toStdString();
    EXPECT_LT(log.count(QLatin1Char('\n')), 500) << log.right(20000).toStdString();
    EXPECT_EQ(screenNow(), kRed);
}
