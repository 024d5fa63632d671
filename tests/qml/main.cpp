// Runs the tst_*.qml files against the resources the viewer is built with (qrc:///qml,
// qrc:///Kestrova), with a real Viewer and Timeline and stand-ins for the other context objects.
#include "device/notificationcontrol.h"
#include "media/player.h"
#include "standins.h"
#include "media/surfacefactory.h"
#include "playback/timeline.h"
#include "media/viewer.h"
#include "wificontrolstandin.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QtQuickTest>

#include <memory>

// QUICK_TEST_MAIN_WITH_SETUP calls these slots: applicationAvailable once the application object
// exists, qmlEngineAvailable on each engine the tests run in, and cleanupTestCase after the tests.
class Setup : public QObject {
    Q_OBJECT
public slots:
    void applicationAvailable()
    {
        // Built once, before any engine, so every engine gets the same Viewer; it works in the
        // temporary folder, which Setup keeps alive.
        m_viewer = std::make_unique<Viewer>(m_content.path());
        // GStreamer is set up without the command line, before the GStreamer QML component and
        // Player are registered.
        gst_init(nullptr, nullptr);
        registerGstreamerQmlComponent();
        qmlRegisterType<Player>("com.kestrova.player", 1, 0, "Player");
    }

    void qmlEngineAvailable(QQmlEngine* engine)
    {
        engine->addImportPath(QStringLiteral("qrc:///"));
        // TestSurface.qml is read from the source tree, not from the resources.
        const QUrl surfaceDocument = QUrl::fromLocalFile(QStringLiteral(QUICK_TEST_SOURCE_DIR "/TestSurface.qml"));
        QQmlContext* context = engine->rootContext();
        // m_viewer keeps ownership of the Viewer; the context only refers to it.
        context->setContextProperty(QStringLiteral("Viewer"), m_viewer.get());
        context->setContextProperty(QStringLiteral("surfaceFactory"),
                                    new SurfaceFactoryStandIn(engine, surfaceDocument, engine));
        context->setContextProperty(QStringLiteral("playlist"), new PlaylistStandIn(engine));
        context->setContextProperty(QStringLiteral("webSettings"), new WebSettingsStandIn(engine));
        // Its surfaces must be gone before the engine is: tests destroy what they create.
        context->setContextProperty(QStringLiteral("realSurfaceFactory"), new SurfaceFactory(*engine, engine));
        context->setContextProperty(QStringLiteral("playbackControl"), new PlaybackControlStandIn(engine));
        context->setContextProperty(QStringLiteral("testContent"), new TestContent(m_content.path(), engine));
        context->setContextProperty(QStringLiteral("timeline"), new Timeline(engine));
        context->setContextProperty(QStringLiteral("notificationControl"), new NotificationControl(engine));
        context->setContextProperty(QStringLiteral("wifiControl"), new WifiControlStandIn(engine));
    }

    // The Viewer is released when the tests end, before Setup and its temporary folder are
    // destroyed.
    void cleanupTestCase() { m_viewer.reset(); }

private:
    // Declared before m_viewer, so it is destroyed after it; QTemporaryDir removes the folder when
    // destroyed.
    QTemporaryDir m_content;
    std::unique_ptr<Viewer> m_viewer;
};

QUICK_TEST_MAIN_WITH_SETUP(kestrova_qml, Setup)

#include "main.moc"
