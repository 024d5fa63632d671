// The viewer's edge-app server as the assembled program runs it: started with the
// content's assets folder, on the loopback address only, answering from a thread at normal
// priority on the viewer's CPUs, serving the app of a slide's edge-app asset, and fed the
// playlist's metadata at start and on every reload.
#include "edgetesting.h"
#include "viewerprocess.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include <sched.h>

using namespace std::chrono_literals;
using testsupport::ViewerProcess;

namespace {

// A slide whose only build shows the demo's clock for ten minutes; once the app is served,
// the slide logs where its own surface loads it from (the port and the app's id).
const char kSlide[] = R"(import QtQuick 2.2
import Kestrova 1.0
Slide {
    builds: [ Build {
        duration: 600
        layer: Layer {
            id: clock
            asset: Asset {
                tag: "clock"; kind: "edge-app"; name: "clock"; source: "clock"; entrypoint: "index.html"
                ready_signal: true
                file_tree: { "index.html": "clock/index.html", "clock.css": "clock/clock.css", "clock.js": "clock/clock.js" }
                settings: { "title": "End to end" }
            }
            PauseAnimation { duration: 600000 }
        }
        property Timer tell: Timer {
            interval: 100; repeat: true; running: true
            onTriggered: {
                if (!clock.surface || clock.surface.servedApp !== "clock" || clock.surface.awaitingServer)
                    return
                running = false
                var served = String(clock.surface.getUrl()).match(/:([0-9]+)\/edge\/([0-9]+)\//)
                console.info("edge app clock at " + served[1] + " " + served[2])
            }
        }
    } ]
}
)";

QByteArray playlist(const char* hostname)
{
    return QByteArray(R"({"predicates": ["TlMAASAEIQAAFgABAA== #always"], "slides": [{"name": "serve", "predicates": [0]}],
                         "metadata": {"hostname": ")")
        + hostname + R"("}, "cipher_data": {}})";
}

bool writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path + QStringLiteral(".new"));
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return false;
    file.close();
    return std::rename(QFile::encodeName(path + QStringLiteral(".new")).constData(), QFile::encodeName(path).constData()) == 0;
}

TEST(EdgeServerInTheViewer, ServesTheContentsAppsOnLoopbackWithTheCurrentMetadata)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "source tools/headless-env.sh before running";
    QTemporaryDir content;
    QDir(content.path()).mkpath(QStringLiteral("slides"));
    QDir(content.path()).mkpath(QStringLiteral("assets/clock"));
    for (const char* name : {"index.html", "clock.css", "clock.js"})
        ASSERT_TRUE(QFile::copy(QStringLiteral(KESTROVA_SOURCE_DIR "/examples/demo/assets/clock/") + name,
                                content.filePath(QStringLiteral("assets/clock/")) + name));
    ASSERT_TRUE(writeFile(content.filePath(QStringLiteral("slides/serve.qml")), kSlide));
    ASSERT_TRUE(writeFile(content.filePath(QStringLiteral("playlist.json")), playlist("lobby-1")));

    ViewerProcess viewer;
    // Verbosity 1 for the request lines, which name the thread that answered.
    ASSERT_TRUE(viewer.start({content.path()}, {QStringLiteral("GLOG_logtostderr=1"), QStringLiteral("GLOG_v=1")}))
        << viewer.errorString().toStdString();
    ASSERT_TRUE(viewer.waitForStandardError(QStringLiteral("edge app clock at "), 120s)) << viewer.standardError().toStdString();
    const auto served = QRegularExpression(QStringLiteral("edge app clock at (\\d+) (\\d+)")).match(viewer.standardError());
    ASSERT_TRUE(served.hasMatch());
    const quint16 port = quint16(served.captured(1).toUInt());
    const QString id = served.captured(2);
    EXPECT_TRUE(viewer.standardError().contains(QStringLiteral("Edge app server port: %1").arg(port)));
    EXPECT_FALSE(viewer.standardError().contains(QStringLiteral("Edge server failed to start")));

    // Nothing of the viewer listens beyond the loopback address; the edge server is there.
    bool found = false;
    for (const auto& listener : edgetesting::listeners(viewer.pid())) {
        EXPECT_TRUE(listener.loopback) << listener.address.toStdString() << ":" << listener.port;
        found = found || listener.port == port;
    }
    EXPECT_TRUE(found);

    const QString base = QStringLiteral("http://127.0.0.1:%1/edge/%2/").arg(port).arg(id);
    const auto answers = edgetesting::curlAll({{base + "index.html"}, {base + "kestrova.js?version=1"}});
    EXPECT_EQ(answers[0].status, 200);
    EXPECT_EQ(answers[0].header("Content-Type"), "text/html");
    EXPECT_TRUE(answers[0].body.contains("kestrova.js?version=1"));
    EXPECT_EQ(answers[1].status, 200);
    EXPECT_TRUE(answers[1].body.contains("\"hostname\": \"lobby-1\"")) << answers[1].body.toStdString();
    EXPECT_TRUE(answers[1].body.contains("\"title\": \"End to end\""));

    ASSERT_TRUE(viewer.waitForStandardError(QStringLiteral("requested index.html"), 10s));
    // The thread that logged the request answered it: not the GUI thread, which runs
    // real-time on a CPU of its own, but one at normal priority on the CPUs the viewer got.
    const auto requested = QRegularExpression(QStringLiteral("^I\\d{8} [\\d:.]+ +(\\d+) edgeserver\\.cpp:\\d+\\] Edge app clock "
                                                             "requested index\\.html$"),
                                              QRegularExpression::MultilineOption)
                               .match(viewer.standardError());
    ASSERT_TRUE(requested.hasMatch()) << viewer.standardError().toStdString();
    const pid_t server = pid_t(requested.captured(1).toInt());
    EXPECT_NE(server, pid_t(viewer.pid())) << "the GUI thread";
    EXPECT_EQ(sched_getscheduler(server) & ~SCHED_RESET_ON_FORK, SCHED_OTHER);
    cpu_set_t given;
    cpu_set_t serving;
    ASSERT_EQ(sched_getaffinity(0, sizeof(given), &given), 0);
    ASSERT_EQ(sched_getaffinity(server, sizeof(serving), &serving), 0);
    EXPECT_TRUE(CPU_EQUAL(&given, &serving)) << "on " << CPU_COUNT(&serving) << " CPUs, the viewer got " << CPU_COUNT(&given);

    // A reloaded playlist hands the server its new metadata. The rewrite may end the build
    // and the slide's next build serve the app anew, under a new id: the last one told.
    ASSERT_TRUE(writeFile(content.filePath(QStringLiteral("playlist.json")), playlist("lobby-2")));
    QByteArray script;
    for (int attempt = 0; attempt < 120 && !script.contains("\"hostname\": \"lobby-2\""); ++attempt) {
        if (attempt > 0)
            QThread::msleep(500);
        QString latest = id;
        auto told = QRegularExpression(QStringLiteral("edge app clock at \\d+ (\\d+)")).globalMatch(viewer.standardError());
        while (told.hasNext())
            latest = told.next().captured(1);
        script = edgetesting::get(QStringLiteral("http://127.0.0.1:%1/edge/%2/kestrova.js?version=1").arg(port).arg(latest)).body;
    }
    EXPECT_TRUE(script.contains("\"hostname\": \"lobby-2\"")) << script.toStdString();
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
