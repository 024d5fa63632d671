// Web builds in the real viewer: a page between two pictures with no frame of anything
// else, the headers and metadata its requests carry, its console in the viewer's log, the
// render processes the web engine watchdog sees, which run beside the GUI thread's CPU
// rather than on it, and pages that flood their console or ask for dialogs and windows in
// a loop, which change nothing of playback.
#include "framebuffersampler.h"
#include "presentation.h"
#include "viewerprocess.h"
#include "webenginewatchdog.h"
#include "webtestserver.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <sched.h>

using namespace std::chrono_literals;
using testsupport::FramebufferSampler;
using testsupport::Presentation;
using testsupport::ViewerProcess;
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

QList<int> numericEntries(const QString& path)
{
    QList<int> ids;
    for (const QString& entry : QDir(path).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        if (entry.toInt() > 0)
            ids.append(entry.toInt());
    return ids;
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
    QList<int> processes{root};
    for (int i = 0; i < processes.size(); ++i) {
        for (int tid : numericEntries(QStringLiteral("/proc/%1/task").arg(processes[i])))
            for (const QByteArray& child :
                 readFile(QStringLiteral("/proc/%1/task/%2/children").arg(processes[i]).arg(tid)).split(' '))
                if (child.toInt() > 0)
                    processes.append(child.toInt());
    }
    QStringList confined;
    for (int pid : processes) {
        for (int tid : numericEntries(QStringLiteral("/proc/%1/task").arg(pid))) {
            const QString name = QString::fromUtf8(readFile(QStringLiteral("/proc/%1/task/%2/comm").arg(pid).arg(tid)));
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
        if (line.value("kind").toString() != QLatin1String("image"))
            continue;
        SCOPED_TRACE(text.toStdString());
        ++pictures[line.value("name").toString()];
        EXPECT_NEAR(line.value("duration_ms").toInt(), 4000, 1000);
    }
    // Three cycles of 22 s, more or less, in the time the viewer ran.
    for (const char* name : {"red", "blue", "green"})
        EXPECT_GE(pictures.value(QLatin1String(name)), 2) << name << "; log:\n" << log.right(20000).toStdString();
}
