// Runs the web tst_*.qml files given with -input against the compiled-in resources, with the
// real web settings, the real edge app server, a recording stand-in for the page console logger and test web servers
// on loopback addresses. The web engine is set up before the application exists.
#include "edge-apps/edgeserver.h"
#include "playlist/kestrovametadata.h"
#include "base/procstat.h"
#include "standins.h"
#include "media/surfacefactory.h"
#include "playback/timeline.h"
#include "media/viewer.h"
#include "shell/watchdogthread.h"
#include "web/contentschemehandler.h"
#include "web/websettings.h"
#include "webtestserver.h"

#include <QDir>
#include <QQmlContext>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QTimer>
#include <QtQuickTest>
#include <QtWebEngine>

#include <csignal>
#include <memory>

// Console messages as the web view hands them on: message, line, level and page.
class ConsoleRecorder : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList messages MEMBER m_messages)
    Q_PROPERTY(QStringList renderProcessEnds MEMBER m_renderProcessEnds)
public:
    using QObject::QObject;
    Q_INVOKABLE void logMessage(const QString& message, int lineNumber, int level, const QString& pageUrl = QString())
    {
        m_messages.append(QVariantMap{{QStringLiteral("message"), message},
                                      {QStringLiteral("line"), lineNumber},
                                      {QStringLiteral("level"), level},
                                      {QStringLiteral("page"), pageUrl}});
    }
    Q_INVOKABLE void renderProcessEnded(const QString& how) { m_renderProcessEnds.append(how); }
    Q_INVOKABLE void clear()
    {
        m_messages.clear();
        m_renderProcessEnds.clear();
    }

private:
    QVariantList m_messages;
    QStringList m_renderProcessEnds;
};

// The web engine's render processes of this test, found among its descendants.
class RenderProcesses : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Kills every render process; how many there were.
    Q_INVOKABLE int killAll()
    {
        const QList<int> pids = renderers();
        for (int pid : pids)
            ::kill(pid, SIGKILL);
        return pids.size();
    }
    Q_INVOKABLE int count() { return renderers().size(); }
    Q_INVOKABLE QVariantList pids()
    {
        QVariantList result;
        for (int pid : renderers())
            result.append(pid);
        return result;
    }

private:
    // Render processes up to four generations below the test, as the web engine's zygotes
    // fork them.
    static QList<int> renderers()
    {
        QList<int> result;
        for (const pid_t pid : descendantProcesses(pid_t(QCoreApplication::applicationPid()), 4)) {
            QString cmdline;
            if (readCommandLine(pid, cmdline) && cmdline.contains(QLatin1String("--type=renderer")))
                result.append(pid);
        }
        return result;
    }
};

class WebSetup : public QObject {
    Q_OBJECT
public slots:
    void applicationAvailable()
    {
        m_viewer = std::make_unique<Viewer>(m_content.path());
        m_watchdogs = std::make_unique<WatchdogThread>(WatchdogNotifier(false));
        QObject::connect(m_viewer.get(), &Viewer::keepAlive, m_watchdogs.get(), &WatchdogThread::keepAlive);
        // The keep-alive the main window sends: without it the web engine watchdog takes
        // the silence for a hung GUI thread and kills render processes.
        m_keepAlive.setInterval(1000);
        QObject::connect(&m_keepAlive, &QTimer::timeout, m_viewer.get(), &Viewer::notify);
        m_keepAlive.start();
    }

    void qmlEngineAvailable(QQmlEngine* engine)
    {
        engine->addImportPath(QStringLiteral("qrc:///"));
        QQmlContext* context = engine->rootContext();
        context->setContextProperty(QStringLiteral("Viewer"), m_viewer.get());
        context->setContextProperty(QStringLiteral("realSurfaceFactory"), new SurfaceFactory(*engine, engine));
        context->setContextProperty(QStringLiteral("testContent"), new TestContent(m_content.path(), engine));
        context->setContextProperty(QStringLiteral("timeline"), new Timeline(engine));
        context->setContextProperty(QStringLiteral("webSettings"),
                                    new WebSettings(m_content.path(), KestrovaMetadata(), engine));
        context->setContextProperty(QStringLiteral("webSurfaceLogger"), new ConsoleRecorder(engine));
        context->setContextProperty(QStringLiteral("renderProcesses"), new RenderProcesses(engine));
        // Edge apps' files go to the content folder's "assets", as in the viewer.
        QDir(m_content.path()).mkpath(QStringLiteral("assets"));
        auto* edgeServer = new EdgeServer(m_content.path() + QStringLiteral("/assets"), engine);
        if (!edgeServer->start())
            qFatal("the edge app server does not start");
        context->setContextProperty(QStringLiteral("edgeServer"), edgeServer);
        context->setContextProperty(QStringLiteral("testServer"), new testsupport::WebTestServer(
                                                                      QStringLiteral("127.0.0.1"), false, engine));
        context->setContextProperty(QStringLiteral("otherHostServer"), new testsupport::WebTestServer(
                                                                           QStringLiteral("127.0.0.2"), false, engine));
        context->setContextProperty(QStringLiteral("tlsServer"), new testsupport::WebTestServer(
                                                                     QStringLiteral("127.0.0.1"), true, engine));
    }

    void cleanupTestCase()
    {
        m_keepAlive.stop();
        m_viewer.reset();
        m_watchdogs.reset();
    }

private:
    QTimer m_keepAlive;
    QTemporaryDir m_content;
    std::unique_ptr<Viewer> m_viewer;
    std::unique_ptr<WatchdogThread> m_watchdogs;
};

int main(int argc, char** argv)
{
    ContentSchemeHandler::registerScheme();
    QtWebEngine::initialize();
    WebSetup setup;
    return quick_test_main_with_setup(argc, argv, "kestrova_qml_web", QUICK_TEST_SOURCE_DIR, &setup);
}

#include "webmain.moc"
