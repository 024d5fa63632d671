// Web builds in the real viewer: a page between two pictures with no frame of anything
// else, the headers and metadata its requests carry, its console in the viewer's log, the
// render processes the web engine watchdog sees, which run beside the GUI thread's CPU
// rather than on it, pages that flood their console or ask for dialogs and windows in a
// loop, which change nothing of playback, and a local page that reads through a link swapped
// under it.
#include "framebuffersampler.h"
#include "presentation.h"
#include "base/procstat.h"
#include "screen.h"
#include "viewerlog.h"
#include "viewerprocess.h"
#include "web/webenginewatchdog.h"
#include "webtestserver.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <sched.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using testsupport::FramebufferSampler;
using testsupport::Presentation;
using testsupport::ViewerProcess;
using testsupport::proofOfPlay;
using testsupport::WebTestServer;

namespace {

constexpr auto startTimeout = 60s;
const QRgb kRed = 0xFF0000;
const QRgb kGreen = 0x00FF00;
const QRgb kBlue = 0x0000FF;

// A build showing one asset for its duration; `extra` is more QML for the asset.
QByteArray build(const QString& tag, const QString& kind, const QString& source, int seconds,
                 const QString& extra = QString())
{
    return QStringLiteral("        Build { duration: %1; layer: Layer { asset: Asset { tag: \"%2\"; kind: \"%3\"; "
                          "name: \"%2\"; source: \"%4\"%5 }\n"
                          "            PauseAnimation { duration: %6 } } }")
        .arg(seconds)
        .arg(tag, kind, source, extra.isEmpty() ? QString() : QStringLiteral("; ") + extra)
        .arg(seconds * 1000)
        .toUtf8();
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
}

// "pid/tid (name)" of every thread of `root` and the processes below it that is confined
// to CPU 1 alone, except real-time threads and the two the viewer pins there (its main
// thread and "Render").
QStringList confinedToGuiCpu(int root)
{
    QList<pid_t> processes = descendantProcesses(root);
    processes.prepend(root);
    QStringList confined;
    for (pid_t pid : processes) {
        for (pid_t tid : threadsOf(pid)) {
            const QString name = QString::fromUtf8(threadName(pid, tid));
            cpu_set_t set;
            if (sched_getaffinity(tid, sizeof(set), &set) != 0 || CPU_COUNT(&set) != 1 || !CPU_ISSET(1, &set))
                continue;
            const int policy = sched_getscheduler(tid) & ~SCHED_RESET_ON_FORK;
            if (policy == SCHED_FIFO || policy == SCHED_RR || tid == root || name == QLatin1String("Render"))
                continue;
            confined.append(QStringLiteral("%1/%2 (%3)").arg(pid).arg(tid).arg(name));
        }
    }
    return confined;
}

bool hasCpusZeroAndOne()
{
    cpu_set_t set;
    return sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_ISSET(0, &set) && CPU_ISSET(1, &set);
}

QSet<int> renderProcessIds(qint64 viewer)
{
    QSet<int> pids;
    for (const ProcessInfo& process : gatherChildrenInfo(int(viewer)))
        pids.insert(process.pid);
    return pids;
}

// Resident size of a process in MiB; 0 when it is gone.
qint64 residentMib(int pid)
{
    const QList<QByteArray> fields = readFile(QStringLiteral("/proc/%1/statm").arg(pid)).split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * sysconf(_SC_PAGESIZE) / (1 << 20) : 0;
}

// Looks at the viewer's render processes every 20 ms, handing each to `look`, until `done`
// or the time is up; whether `done` came.
bool watchRenderProcessesUntil(ViewerProcess& viewer, const std::function<bool()>& done,
                               std::chrono::milliseconds timeout, const std::function<void(int pid)>& look)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        for (const int pid : renderProcessIds(viewer.pid()))
            look(pid);
        if (done())
            return true;
        QThread::msleep(20);
    }
    return false;
}

class WebPlaybackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("KESTROVA_VIEWER")) << "the CTest registration sets it";
        ASSERT_TRUE(server.isRunning());
    }

    bool start(ViewerProcess& viewer, const QStringList& environment = {})
    {
        return viewer.start({presentation.path()}, QStringList{QStringLiteral("GLOG_logtostderr=1")} + environment);
    }

    // Plays red for `redSeconds`, then the page, then blue, writing proof of play.
    bool startPageBetweenPictures(ViewerProcess& viewer, const QString& page, int redSeconds)
    {
        presentation.document("web", build("red", "image", "red.png", redSeconds) + ",\n"
                                         + build("page", "web", page, 6) + ",\n"
                                         + build("blue", "image", "blue.png", 6) + "\n");
        presentation.playlist({{"web", 0}});
        return viewer.start({QStringLiteral("--proof-of-play"), proofPath(), presentation.path()},
                            {QStringLiteral("GLOG_logtostderr=1")});
    }

    QString proofPath() const { return presentation.path() + QStringLiteral("/proof-of-play.jsonl"); }

    // The first `count` builds played, by name, with their times on screen in ms.
    QList<QPair<QString, int>> played(ViewerProcess& viewer, int count)
    {
        QList<QPair<QString, int>> builds;
        if (!QTest::qWaitFor([&] { return proofOfPlay(proofPath()).size() >= count; }, 60000)) {
            ADD_FAILURE() << count << " builds played; log:\n" << viewer.standardError().toStdString();
            return builds;
        }
        for (const QJsonObject& line : proofOfPlay(proofPath()).mid(0, count))
            builds.append({line.value(QStringLiteral("name")).toString(), line.value(QStringLiteral("duration_ms")).toInt()});
        return builds;
    }

    Presentation presentation;
    WebTestServer server;
};

} // namespace

TEST_F(WebPlaybackTest, PageBetweenTwoPicturesWithoutAGap)
{
    FramebufferSampler screen;
    ASSERT_TRUE(screen.isRunning());
    presentation.document("web", build("red", "image", "red.png", 4) + ",\n"
                                     + build("page", "web", server.url("/colour/00ff00"), 5) + ",\n"
                                     + build("blue", "image", "blue.png", 4) + "\n");
    presentation.playlist({{"web", 0}});
    ASSERT_TRUE(screen.startSampling());
    ViewerProcess viewer;
    ASSERT_TRUE(start(viewer, {QStringLiteral("DISPLAY=") + screen.display()}));
    // The page's build is reported once the blue picture has replaced it.
    ASSERT_TRUE(viewer.waitForStandardError(QStringLiteral("Play counter: 1"), startTimeout + 30s))
        << viewer.standardError().toStdString();
    QTest::qWait(1000);
    const auto records = screen.stopSampling();
    ASSERT_FALSE(records.isEmpty());
    EXPECT_EQ(FramebufferSampler::gapRecords(records, {kRed, kGreen, kBlue}), 0)
        << records.size() << " changes sampled; log:\n" << viewer.standardError().toStdString();
}

TEST_F(WebPlaybackTest, HeadersMetadataConsoleAndRenderProcesses)
{
    presentation.setMetadata(QJsonObject{{"hostname", "screen-7"}, {"location", "Lobby"}});
    presentation.document(
        "web", build("headers", "web", server.url("/headers"), 6,
                     QStringLiteral("headers: { \"X-Asset\": \"for the page\" }; include_metadata: true"))
                   + ",\n" + build("console", "web", server.url("/console"), 6) + "\n");
    presentation.playlist({{"web", 0}});
    ViewerProcess viewer;
    ASSERT_TRUE(start(viewer));
    ASSERT_TRUE(viewer.waitForStandardError(QStringLiteral("[JSLOG] "), startTimeout))
        << viewer.standardError().toStdString();

    const QVariantList seen = server.headersFor(QStringLiteral("/headers"));
    ASSERT_FALSE(seen.isEmpty());
    const QVariantMap headers = seen.first().toMap();
    EXPECT_EQ(headers.value(QStringLiteral("X-Asset")).toString(), QStringLiteral("for the page"));
    EXPECT_EQ(headers.value(QStringLiteral("X-Kestrova-hostname")).toString(), QStringLiteral("screen-7"));
    EXPECT_EQ(headers.value(QStringLiteral("X-Kestrova-location-name")).toString(), QStringLiteral("Lobby"));
    EXPECT_TRUE(headers.value(QStringLiteral("User-Agent")).toString().contains(QStringLiteral("kestrova-viewer ")));
    // The console page asked for nothing: no metadata there.
    ASSERT_TRUE(viewer.waitForStandardError(QStringLiteral("deliberate failure"), 30s));
    EXPECT_FALSE(server.headersFor(QStringLiteral("/console")).first().toMap().contains(QStringLiteral("X-Asset")));

    const QString log = viewer.standardError();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("I\\d+ [\\d:.]+ +\\d+ websurfacelogger.cpp:\\d+\\] \\[JSLOG\\] "
                                                  "\\[page:\\d+\\] started"))
                    .match(log)
                    .hasMatch())
        << log.toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("W\\d+ [\\d:.]+ +\\d+ websurfacelogger.cpp:\\d+\\] \\[JSLOG\\] "
                                                  "Uncaught Error: deliberate failure"))
                    .match(log)
                    .hasMatch())
        << log.toStdString();

    // The watchdog sees the render processes the engine forked for the pages.
    const QList<ProcessInfo> renderers = gatherChildrenInfo(int(viewer.pid()));
    ASSERT_FALSE(renderers.isEmpty());
    for (const ProcessInfo& process : renderers)
        EXPECT_TRUE(process.cmdline.contains(QStringLiteral("--type=renderer"))) << process.cmdline.toStdString();
    EXPECT_LE(renderers.size(), 3);

    // Started from the pinned GUI thread, the engine's threads, its zygotes and so every
    // renderer inherited CPU 1, where two real-time threads leave them little time. They
    // get the other CPUs back within a second or so; new threads keep appearing, so a few
    // looks are allowed to find none left behind.
    if (!hasCpusZeroAndOne())
        return;
    QStringList confined;
    for (int look = 0; look < 10; ++look) {
        confined = confinedToGuiCpu(int(viewer.pid()));
        if (confined.isEmpty())
            break;
        QTest::qWait(500);
    }
    EXPECT_TRUE(confined.isEmpty()) << confined.join(QStringLiteral(", ")).toStdString();
}

// A page that floods its console and one that opens alerts, confirms and windows in a loop,
// each between pictures: playback goes on, every picture keeps its time, the log grows by
// little for each page and the web engine runs no more render processes than the pages
// on screen and in preparation need.
TEST_F(WebPlaybackTest, HostilePagesBetweenPictures)
{
    presentation.image(QStringLiteral("green.png"), QStringLiteral("lime"));
    presentation.document("hostile", build("red", "image", "red.png", 4) + ",\n"
                                         + build("flood", "web", server.url("/console-flood"), 5) + ",\n"
                                         + build("blue", "image", "blue.png", 4) + ",\n"
                                         + build("dialogs", "web", server.url("/dialogs"), 5) + ",\n"
                                         + build("green", "image", "green.png", 4) + "\n");
    presentation.playlist({{"hostile", 0}});
    QTemporaryDir proof;
    const QString played = proof.filePath(QStringLiteral("played.jsonl"));
    ViewerProcess viewer;
    ASSERT_TRUE(viewer.start({QStringLiteral("--proof-of-play"), played, presentation.path()},
                             {QStringLiteral("GLOG_logtostderr=1")}));
    ASSERT_TRUE(viewer.waitForStandardError(QStringLiteral("Play counter: 1"), startTimeout + 30s))
        << viewer.standardError().toStdString();

    // A minute of playback from here on.
    const int linesBefore = viewer.standardError().count(QLatin1Char('\n'));
    int mostRenderers = 0;
    QElapsedTimer minute;
    minute.start();
    while (minute.elapsed() < 60000) {
        mostRenderers = qMax(mostRenderers, gatherChildrenInfo(int(viewer.pid())).size());
        QTest::qWait(250);
    }
    const QString log = viewer.standardError();
    const QStringList lines = log.split(QLatin1Char('\n')).mid(linesBefore);
    viewer.stop();

    EXPECT_LE(mostRenderers, 4);
    int floodLines = 0;
    int dialogLines = 0;
    for (const QString& line : lines) {
        if (line.contains(QStringLiteral("[JSLOG]")) || line.contains(QStringLiteral("/console-flood")))
            ++floodLines;
        else if (line.contains(QStringLiteral("dialog"), Qt::CaseInsensitive) || line.contains(QStringLiteral("/dialogs")))
            ++dialogLines;
    }
    EXPECT_LT(floodLines, 100) << log.right(20000).toStdString();
    EXPECT_LT(dialogLines, 100) << log.right(20000).toStdString();
    // Neither page asks for a file: a view cleaned up after its build is no page that did.
    EXPECT_FALSE(log.contains(QStringLiteral("Refused the file"))) << log.right(20000).toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("\nI1231 00:00:00.000000 1 main.cpp:1] forged")))
        << "a page wrote a line of its own";
    // Playing the five builds logs some 500 lines a minute of its own: room to spare, but
    // not for a page's lines that name neither the page nor a dialog.
    EXPECT_LT(lines.size(), 1000) << log.right(20000).toStdString();

    QFile file(played);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QMap<QString, int> pictures;
    for (const QByteArray& text : file.readAll().trimmed().split('\n')) {
        const QJsonObject line = QJsonDocument::fromJson(text).object();
        // The picture on screen at the stop ends early.
        if (line.value("kind").toString() != QLatin1String("image") || line.value("ended").toString() == "stopped")
            continue;
        SCOPED_TRACE(text.toStdString());
        ++pictures[line.value("name").toString()];
        EXPECT_NEAR(line.value("duration_ms").toInt(), 4000, 1000);
    }
    // Three cycles of 22 s, more or less, in the time the viewer ran.
    for (const char* name : {"red", "blue", "green"})
        EXPECT_GE(pictures.value(QLatin1String(name)), 2) << name << "; log:\n" << log.right(20000).toStdString();
}

// A page whose inline script never ends holds its load short of the end for good: its
// build fails 20 s after its load started, and red does not wait for playback's own limit
// of a minute.
TEST_F(WebPlaybackTest, PageThatNeverFinishesLoadingFailsWithinTwentySeconds)
{
    ViewerProcess viewer;
    ASSERT_TRUE(startPageBetweenPictures(viewer, QStringLiteral("data:text/html,<p>busy</p><script>for (;;) {}</script>"),
                                         10));
    const auto builds = played(viewer, 2);
    ASSERT_EQ(builds.size(), 2);
    EXPECT_EQ(builds[0].first, QStringLiteral("red"));
    EXPECT_EQ(builds[1].first, QStringLiteral("blue")) << "the page never came on screen";
    std::printf("red on screen for %d ms\n", builds[0].second);
    // The page starts loading when red has 5 s or less left.
    EXPECT_GT(builds[0].second, 10000 + 20000 - 5000 - 1000);
    EXPECT_LT(builds[0].second, 10000 + 20000 + 2000);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("W\\d+ .*Failed to load data:text/html,.*busy.*: not shown within 20 "
                                                  "seconds"))
                    .match(viewer.standardError())
                    .hasMatch())
        << viewer.standardError().toStdString();
}

// Four web builds of two alternating pages between pictures: each build's page gets one
// render process, its clean-up starts none, and once the last page has gone from the
// screen its render process ends too.
TEST_F(WebPlaybackTest, EachWebBuildStartsOneRenderProcessAndItsCleanupNone)
{
    const QString first = server.url(QStringLiteral("/colour/00ff00"));
    const QString second = server.url(QStringLiteral("/colour/ffff00"));
    presentation.document("pages", build("red", "image", "red.png", 4) + ",\n" + build("p1", "web", first, 3) + ",\n"
                                       + build("p2", "web", second, 3) + ",\n" + build("p3", "web", first, 3) + ",\n"
                                       + build("p4", "web", second, 3) + ",\n" + build("blue", "image", "blue.png", 10)
                                       + "\n");
    presentation.playlist({{"pages", 0}});
    ViewerProcess viewer;
    ASSERT_TRUE(start(viewer));
    QSet<int> started;
    const auto note = [&](int pid) { started.insert(pid); };
    // Until the last page has left the screen for blue.
    ASSERT_TRUE(watchRenderProcessesUntil(
        viewer, [&] { return viewer.standardError().contains(QStringLiteral("Play counter: 4\n")); },
        startTimeout + 30s, note))
        << viewer.standardError().toStdString();
    const bool allEnded =
        watchRenderProcessesUntil(viewer, [&] { return renderProcessIds(viewer.pid()).isEmpty(); }, 5s, note);
    QStringList pids;
    for (const int pid : started)
        pids.append(QString::number(pid));
    std::printf("render processes for four web builds: %d\n", int(started.size()));
    EXPECT_LE(started.size(), 4) << "render processes: " << pids.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(allEnded) << "still running with blue on screen: " << renderProcessIds(viewer.pid()).size();
}

// A page that allocates without bound ends its render process at the JavaScript heap
// limit rather than after gigabytes, and again after each reload: the third end within its
// build gives the page up and no render process comes after it. Red keeps its time.
TEST_F(WebPlaybackTest, PageThatAllocatesWithoutBoundIsGivenUpAtItsThirdEnd)
{
    ViewerProcess viewer;
    ASSERT_TRUE(startPageBetweenPictures(
        viewer,
        QStringLiteral("data:text/html,<script>var kept = []; function grow() { for (var i = 0; i < 50; ++i) "
                       "kept.push(new Array(100000).fill(i + Math.random())); setTimeout(grow, 0) } grow()</script>"),
        12));
    qint64 largest = 0;
    QSet<int> started;
    QString flags;
    const auto look = [&](int pid) {
        if (!started.contains(pid)) {
            started.insert(pid);
            QString cmdline;
            readCommandLine(pid, cmdline);
            flags += cmdline;
        }
        const qint64 resident = residentMib(pid);
        largest = std::max(largest, resident);
        // Far past any limit: the test ends it rather than the machine.
        if (resident > 2048)
            ::kill(pid, SIGKILL);
    };
    ASSERT_TRUE(watchRenderProcessesUntil(
        viewer, [&] { return viewer.standardError().contains(QStringLiteral("3 times; the page is given up")); }, 90s,
        look))
        << viewer.standardError().toStdString();
    const int renderProcesses = started.size();
    // Until blue has replaced the page and the page's surface has gone.
    ASSERT_TRUE(watchRenderProcessesUntil(viewer, [&] { return proofOfPlay(proofPath()).size() >= 2; }, 30s, look));
    watchRenderProcessesUntil(viewer, [] { return false; }, 3s, look);
    std::printf("largest render process: %lld MiB, %d render processes\n", static_cast<long long>(largest),
                renderProcesses);
    EXPECT_EQ(started.size(), renderProcesses) << "a render process started after the page was given up";
    EXPECT_LE(renderProcesses, 3);
    EXPECT_TRUE(flags.contains(QStringLiteral("--js-flags=--max-old-space-size=512"))) << flags.toStdString();
    EXPECT_GT(largest, 256);
    EXPECT_LT(largest, 1024);

    const auto builds = played(viewer, 1);
    ASSERT_EQ(builds.size(), 1);
    EXPECT_EQ(builds[0].first, QStringLiteral("red"));
    EXPECT_NEAR(builds[0].second, 12000, 1000);
}

// A page kept in the content folder asks 1,000 times for a file through a link that a
// thread of the test keeps swapping between a file inside the folder and one outside it:
// the page gets the inside file or nothing, never the outside one.
TEST_F(WebPlaybackTest, LocalPageNeverReadsThroughASwappedLink)
{
    QTemporaryDir outside;
    ASSERT_TRUE(outside.isValid());
    const QString secret = outside.filePath(QStringLiteral("secret.txt"));
    const QString slides = presentation.path() + QStringLiteral("/slides/");
    const auto write = [](const QString& path, const QByteArray& bytes) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    };
    ASSERT_TRUE(write(secret, "OUTSIDE-SECRET"));
    ASSERT_TRUE(write(slides + QStringLiteral("inside.txt"), "inside"));
    // Ten chains of a hundred requests each; what they got, counted on the console.
    ASSERT_TRUE(write(slides + QStringLiteral("race.html"), R"(<!doctype html><html><body style="background:#00ff00"><script>
var inside = 0, outside = 0, failed = 0, chains = 10;
function ask(chain, n) {
    if (n === 100) {
        if (--chains === 0)
            console.log("[race] done inside=" + inside + " outside=" + outside + " failed=" + failed);
        return;
    }
    var xhr = new XMLHttpRequest();
    xhr.open("GET", "swap.txt?c=" + chain + "&n=" + n);
    xhr.onload = function () {
        if (xhr.responseText.indexOf("OUTSIDE") >= 0) {
            if (outside++ === 0)
                console.log("[race] read outside: " + xhr.responseText);
        } else if (xhr.responseText === "inside") {
            ++inside;
        } else {
            ++failed;
        }
        ask(chain, n + 1);
    };
    xhr.onerror = function () { ++failed; ask(chain, n + 1); };
    xhr.send();
}
for (var chain = 0; chain < 10; ++chain)
    ask(chain, 0);
</script></body></html>)"));
    const QByteArray link = QFile::encodeName(slides + QStringLiteral("swap.txt"));
    const QByteArray spare = link + ".next";
    const QByteArray outsideTarget = QFile::encodeName(secret);
    ASSERT_EQ(::symlink("inside.txt", link.constData()), 0);
    std::atomic<bool> swapping{true};
    std::atomic<int> swaps{0};
    std::thread swapper([&] {
        // The link is always there, leading in or out by turns.
        for (bool out = true; swapping; out = !out) {
            ::unlink(spare.constData());
            if (::symlink(out ? outsideTarget.constData() : "inside.txt", spare.constData()) == 0
                && ::rename(spare.constData(), link.constData()) == 0)
                ++swaps;
        }
    });
    ViewerProcess viewer;
    const bool started = startPageBetweenPictures(
        viewer, QUrl::fromLocalFile(slides + QStringLiteral("race.html")).toString(), 2);
    const bool done = started && viewer.waitForStandardError(QStringLiteral("] done inside="), startTimeout + 30s);
    swapping = false;
    swapper.join();
    ASSERT_TRUE(done) << viewer.standardError().toStdString();
    const QString log = viewer.standardError();
    const QRegularExpressionMatch counts =
        QRegularExpression(QStringLiteral("\\[race:\\d+\\] done inside=(\\d+) outside=(\\d+) failed=(\\d+)")).match(log);
    ASSERT_TRUE(counts.hasMatch()) << log.toStdString();
    std::printf("1000 requests during %d swaps: %s inside, %s outside, %s refused\n", swaps.load(),
                qPrintable(counts.captured(1)), qPrintable(counts.captured(2)), qPrintable(counts.captured(3)));
    EXPECT_EQ(counts.captured(2), QStringLiteral("0")) << "the outside file reached the page";
    EXPECT_FALSE(log.contains(QStringLiteral("OUTSIDE-SECRET")));
    // The link led inside half of the time: a page that got nothing at all proves nothing.
    EXPECT_GT(counts.captured(1).toInt(), 0);
    EXPECT_GT(swaps.load(), 100);
}

// A page's query and fragment may carry a token: proof of play keeps them only when
// --proof-of-play-queries asks for them (without it they are left out).
TEST_F(WebPlaybackTest, ProofOfPlayKeepsQueriesOnlyWhenAsked)
{
    const QString page = server.url(QStringLiteral("/colour/00ff00")) + QStringLiteral("?token=SECRET123#frag");
    presentation.document("web", build("red", "image", "red.png", 2) + ",\n" + build("page", "web", page, 3) + ",\n"
                                     + build("blue", "image", "blue.png", 6) + "\n");
    presentation.playlist({{"web", 0}});
    ViewerProcess viewer;
    ASSERT_TRUE(viewer.start({QStringLiteral("--proof-of-play"), proofPath(), QStringLiteral("--proof-of-play-queries"),
                              presentation.path()},
                             {QStringLiteral("GLOG_logtostderr=1")}));
    const auto builds = played(viewer, 2);
    ASSERT_EQ(builds.size(), 2);
    EXPECT_EQ(proofOfPlay(proofPath())[1].value(QStringLiteral("source")).toString(), page);
    EXPECT_FALSE(viewer.standardError().contains(QStringLiteral("SECRET123"))) << "the log never has it";
}

// A page on screen whose render process is killed three times is given up: its build of
// 40 s ends then, the next one follows as after a skip, and proof of play says the page failed.
TEST_F(WebPlaybackTest, PageGivenUpOnScreenEndsItsBuild)
{
    presentation.document("web", build("red", "image", "red.png", 4) + ",\n"
                                     + build("page", "web", server.url(QStringLiteral("/colour/00ff00")), 40) + ",\n"
                                     + build("blue", "image", "blue.png", 6) + "\n");
    presentation.playlist({{"web", 0}});
    ViewerProcess viewer;
    ASSERT_TRUE(viewer.start({QStringLiteral("--proof-of-play"), proofPath(), presentation.path()},
                             {QStringLiteral("GLOG_logtostderr=1")}));
    // Red's line is written as the page comes on screen.
    ASSERT_TRUE(QTest::qWaitFor([&] { return proofOfPlay(proofPath()).size() >= 1; }, 90000))
        << viewer.standardError().toStdString();
    QSet<int> killed;
    const QString givenUp = QStringLiteral("3 times; the page is given up");
    const auto kill = [&](int pid) {
        // A render process that comes once the page was given up (the surface's clean-up)
        // is not the page's: the log says so before it can start.
        if (!killed.contains(pid) && !viewer.standardError().contains(givenUp) && ::kill(pid, SIGKILL) == 0)
            killed.insert(pid);
    };
    ASSERT_TRUE(watchRenderProcessesUntil(viewer, [&] { return viewer.standardError().contains(givenUp); }, 60s, kill))
        << viewer.standardError().toStdString();
    EXPECT_EQ(killed.size(), 3);

    const auto builds = played(viewer, 2);
    ASSERT_EQ(builds.size(), 2);
    EXPECT_EQ(builds[1].first, QStringLiteral("page"));
    std::printf("page on screen for %d ms of its 40 s\n", builds[1].second);
    EXPECT_LT(builds[1].second, 20000) << "the page's build played its time out";
    const QJsonObject page = proofOfPlay(proofPath())[1];
    EXPECT_EQ(page.value(QStringLiteral("ended")).toString(), QStringLiteral("failed"));
    // Blue follows without the rest of the page's time.
    ASSERT_TRUE(viewer.waitForStandardError(QStringLiteral("Play counter: 1\n"), 20s))
        << viewer.standardError().toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("\nW[^\n]*\\] Build 1 of slide \"web\" \\(asset \"page\", source \"http://"
                                                  "[^\n]*\"\\) failed on screen: Render process of [^\n]* the page is given "
                                                  "up; the next build follows now\n"))
                    .match(viewer.standardError())
                    .hasMatch())
        << viewer.standardError().toStdString();
}

// Four pages on screen at once, a render process each, for a minute: the web engine
// watchdog ends none of them and all four stay drawn.
TEST_F(WebPlaybackTest, FourPagesOnScreenKeepTheirRenderProcesses)
{
    const QStringList colours = {QStringLiteral("ff0000"), QStringLiteral("00ff00"), QStringLiteral("0000ff"),
                                 QStringLiteral("ffff00")};
    QByteArray layers;
    for (int i = 0; i < colours.size(); ++i) {
        layers += QStringLiteral("            Layer { x: %1; y: %2; width: 960; height: 540; asset: Asset { tag: \"q%3\"; "
                                 "kind: \"web\"; name: \"q%3\"; source: \"%4\" } }\n")
                      .arg((i % 2) * 960)
                      .arg((i / 2) * 540)
                      .arg(i)
                      .arg(server.url(QStringLiteral("/colour/") + colours[i]))
                      .toUtf8();
    }
    presentation.document("quad", "        Build { duration: 120; layer: Layer {\n" + layers
                                      + "            PauseAnimation { duration: 120000 } } }\n");
    presentation.playlist({{"quad", 0}});
    ViewerProcess viewer;
    ASSERT_TRUE(start(viewer, {QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS=--vmodule=kestrova_probe=1")}));

    const QString shotPath = presentation.path() + QStringLiteral("/screen.png");
    // The centre of each quarter of the screen shows its page.
    const auto allFourDrawn = [&](const QImage& shot) {
        for (int i = 0; i < colours.size(); ++i) {
            const QRgb pixel = shot.pixel(shot.width() / 4 + (i % 2) * shot.width() / 2,
                                          shot.height() / 4 + (i / 2) * shot.height() / 2);
            const QRgb want = colours[i].toUInt(nullptr, 16);
            if (std::abs(qRed(pixel) - qRed(want)) > 8 || std::abs(qGreen(pixel) - qGreen(want)) > 8
                || std::abs(qBlue(pixel) - qBlue(want)) > 8)
                return false;
        }
        return true;
    };
    ASSERT_TRUE(allFourDrawn(testsupport::waitForScreen(shotPath, allFourDrawn, startTimeout)))
        << viewer.standardError().toStdString();
    const QSet<int> pages = renderProcessIds(viewer.pid());
    EXPECT_EQ(pages.size(), 4);
    for (const int pid : pages) {
        QString cmdline;
        readCommandLine(pid, cmdline);
        // The heap limit comes beside the flags the viewer was given.
        EXPECT_TRUE(cmdline.contains(QStringLiteral("--js-flags=--max-old-space-size=512"))) << cmdline.toStdString();
        EXPECT_TRUE(cmdline.contains(QStringLiteral("--vmodule=kestrova_probe=1"))) << cmdline.toStdString();
    }

    // Six ticks of the watchdog.
    QTest::qWait(60000);
    EXPECT_EQ(renderProcessIds(viewer.pid()), pages);
    EXPECT_FALSE(viewer.standardError().contains(QStringLiteral("Killing the child process")))
        << viewer.standardError().toStdString();
    EXPECT_TRUE(allFourDrawn(testsupport::grabScreen(shotPath))) << "all four pages drawn after a minute";
}
