// kestrova.js as a web engine runs it: a page served by the real server loads the script,
// reads what it holds and tells the server it is ready; once its app is served again
// under a new id, the page's old script reaches a stale id and hears 404.
#include "base/devicefacts.h"
#include "edge-apps/edgeserver.h"
#include "logcapture.h"
#include "base/logging.h"
#include "web/requestinterceptor.h"

#include <QFile>
#include <QDir>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWebEngineProfile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest/QTest>
#include <QtWebEngine>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

using ::testing::Contains;
using ::testing::HasSubstr;
using testsupport::LogCapture;

namespace {

constexpr int kPageWait = 120000;

const char kPage[] = R"(<!DOCTYPE html>
<html><head><script src="kestrova.js?version=1"></script></head>
<body><script>
console.log("settings " + JSON.stringify(kestrova.settings));
console.log("hostname " + kestrova.metadata.hostname + ", hardware " + kestrova.metadata.hardware
            + ", version " + kestrova.metadata.kestrova_version);
console.log("proxy " + kestrova.cors_proxy_url);
kestrova.signalReadyForRendering();
</script></body></html>
)";

// A window with one web view; the page's console messages come out as a signal.
const char kView[] = R"(
import QtQuick 2.12
import QtQuick.Window 2.12
import QtWebEngine 1.10
Window {
    id: root
    width: 640; height: 360; visible: true
    signal consoleMessage(string message)
    property alias url: view.url
    WebEngineView {
        id: view
        objectName: "view"
        anchors.fill: parent
        onJavaScriptConsoleMessage: root.consoleMessage(message)
    }
}
)";

QStringList messages(const QSignalSpy& spy)
{
    QStringList texts;
    for (const auto& arguments : spy)
        texts << arguments.first().toString();
    return texts;
}

// The web view window, its console and a way to run script in its page.
class PageView {
public:
    PageView()
    {
        m_engine.loadData(kView);
        m_window = m_engine.rootObjects().value(0);
        if (m_window)
            m_console = std::make_unique<QSignalSpy>(m_window, SIGNAL(consoleMessage(QString)));
    }
    bool loaded() const { return m_window != nullptr; }
    void open(const QUrl& url) { m_window->setProperty("url", url); }
    QStringList console() const { return messages(*m_console); }
    // Waits until the page has written the text to its console.
    bool waitForConsole(const QString& text) const
    {
        return QTest::qWaitFor([&] { return console().contains(text); }, kPageWait);
    }
    bool run(const QString& script)
    {
        QObject* view = m_window->findChild<QObject*>(QStringLiteral("view"));
        return view && QMetaObject::invokeMethod(view, "runJavaScript", Q_ARG(QString, script));
    }

private:
    QQmlApplicationEngine m_engine;
    QObject* m_window = nullptr;
    std::unique_ptr<QSignalSpy> m_console;
};

QUrl appUrl(const EdgeServer& server, const QString& appName, const QString& name)
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1/edge/%2/%3").arg(server.port()).arg(server.appId(appName), name));
}

TEST(KestrovaJsPage, ReadyNotificationFromARealPage)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("assets")));
    QFile file(dir.filePath(QStringLiteral("assets/page")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(kPage);
    file.close();

    EdgeServer server(dir.filePath(QStringLiteral("assets")));
    ASSERT_TRUE(server.start());
    server.updateMetadata(KestrovaMetadata(QJsonObject{{"hostname", "lobby"}}, {}, Decrypter()));
    const QVariantMap tree{{"index.html", "page"}};
    const QVariantMap settings{{"title", "Hello"}, {"kestrova_render_notification", "1"}};
    server.serveApp(QStringLiteral("page"), QStringLiteral("index.html"), false, tree, settings);
    ASSERT_FALSE(server.apps().value(QStringLiteral("page")).readyToRender);
    QSignalSpy readyForRender(&server, &EdgeServer::edgeAppReadyForRender);

    PageView page;
    ASSERT_TRUE(page.loaded());
    page.open(appUrl(server, QStringLiteral("page"), QStringLiteral("index.html")));
    ASSERT_TRUE(page.waitForConsole(QStringLiteral("App ready for rendering signal sent.")))
        << page.console().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(readyForRender.count(), 1);
    EXPECT_EQ(readyForRender.value(0).value(0).toString(), QStringLiteral("page"));
    EXPECT_TRUE(server.apps().value(QStringLiteral("page")).readyToRender);
    const QStringList seen = page.console();
    EXPECT_TRUE(seen.contains(QStringLiteral(R"(settings {"kestrova_render_notification":"1","title":"Hello"})")))
        << seen.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(seen.contains(QStringLiteral("hostname lobby, hardware %1, version %2")
                                  .arg(devicefacts::hardware(), devicefacts::programVersion())))
        << seen.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(seen.contains(QStringLiteral("proxy http://127.0.0.1:3030")));

    // Served again under a new id: the page's script still posts to the old one.
    server.stopServingApp(QStringLiteral("page"));
    server.serveApp(QStringLiteral("page"), QStringLiteral("index.html"), false, tree, settings);
    LogCapture log;
    ASSERT_TRUE(page.run(QStringLiteral("kestrova.signalReadyForRendering()")));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return page.console().filter(QStringLiteral("Error signaling readiness:")).size() == 1; }, kPageWait))
        << page.console().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(readyForRender.count(), 1);
    EXPECT_FALSE(server.apps().value(QStringLiteral("page")).readyToRender);
    EXPECT_THAT(log.summary(), Contains(HasSubstr("which no served app has")));
}

// A real page of an app, its requests through a header interceptor for the server's host,
// at the highest verbosity: the app's id is in no log line.
TEST(KestrovaJsPage, IdsNeverInTheLog)
{
    testsupport::Verbosity verbose(3);
    LogCapture log;
    EdgeServer server(QStringLiteral(KESTROVA_SOURCE_DIR "/examples/demo/assets"));
    ASSERT_TRUE(server.start());
    QSignalSpy readyForRender(&server, &EdgeServer::edgeAppReadyForRender);
    server.serveApp(QStringLiteral("clock"), QStringLiteral("index.html"), false,
                    {{"index.html", "clock/index.html"}, {"clock.css", "clock/clock.css"}, {"clock.js", "clock/clock.js"}},
                    {{"kestrova_render_notification", "1"}});
    const QString id = server.appId(QStringLiteral("clock"));
    ASSERT_FALSE(id.isEmpty());
    QQuickWebEngineProfile* profile = QQuickWebEngineProfile::defaultProfile();
    RequestInterceptor interceptor(QString(), QUrl(QStringLiteral("http://127.0.0.1/")), {{"X-Screen", "lobby"}});
    profile->setUrlRequestInterceptor(&interceptor);

    PageView page;
    ASSERT_TRUE(page.loaded());
    page.open(appUrl(server, QStringLiteral("clock"), QStringLiteral("index.html")));
    const bool ready = QTest::qWaitFor([&] { return readyForRender.count() == 1; }, kPageWait);
    profile->setUrlRequestInterceptor(nullptr);
    ASSERT_TRUE(ready);

    const auto lines = log.summary();
    EXPECT_THAT(lines, Contains(HasSubstr("Intercepting request to http://127.0.0.1:")));
    EXPECT_THAT(lines, Contains("I:Ready signal posted for app clock"));
    for (const auto& line : lines)
        EXPECT_EQ(line.find(id.toStdString()), std::string::npos) << line;
}

// The demo's clock, as a slide would serve it, shows the screen's name and the title
// its settings give, and says when its first frame is drawn.
TEST(KestrovaJsPage, DemoClock)
{
    EdgeServer server(QStringLiteral(KESTROVA_SOURCE_DIR "/examples/demo/assets"));
    ASSERT_TRUE(server.start());
    server.updateMetadata(
        KestrovaMetadata(QJsonObject{{"screen_name", "Lobby screen"}, {"location", "Hall A"}}, {}, Decrypter()));
    QSignalSpy readyForRender(&server, &EdgeServer::edgeAppReadyForRender);
    ASSERT_TRUE(server.ensureEdgeAppAssetsExist({"clock/index.html", "clock/clock.css", "clock/clock.js"}));
    server.serveApp(QStringLiteral("clock"), QStringLiteral("index.html"), true,
                    {{"index.html", "clock/index.html"}, {"clock.css", "clock/clock.css"}, {"clock.js", "clock/clock.js"}},
                    {{"title", "Welcome"}, {"accent_color", "#40a0e0"}});

    PageView page;
    ASSERT_TRUE(page.loaded());
    page.open(appUrl(server, QStringLiteral("clock"), QStringLiteral("index.html")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return readyForRender.count() == 1; }, kPageWait));
    ASSERT_TRUE(page.run(QStringLiteral(
        "console.log('shown: ' + ['title', 'screen', 'location'].map(function (id) { return "
        "document.getElementById(id).textContent; }).join(' | ') + ' | ' + /^\\d\\d:\\d\\d$/.test("
        "document.getElementById('time').textContent))")));
    EXPECT_TRUE(page.waitForConsole(QStringLiteral("shown: Welcome | Lobby screen | Hall A | true")))
        << page.console().join(QLatin1Char('\n')).toStdString();
}

} // namespace

int main(int argc, char** argv)
{
    google::InitGoogleLogging(argv[0]);
    FLAGS_logtostderr = true;
    ::testing::InitGoogleTest(&argc, argv);
    // The web engine must be set up before the application object exists.
    QtWebEngine::initialize();
    QGuiApplication app(argc, argv);
    qInstallMessageHandler(loggingOutput);
    return RUN_ALL_TESTS();
}
