// Runs one tst_*.qml file of the WiFi wizard (-input) against the resources the viewer is
// built with, with a stand-in for wifiControl.
#include "wificontrolstandin.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QtQuickTest>

class Setup : public QObject {
    Q_OBJECT
public slots:
    void qmlEngineAvailable(QQmlEngine* engine)
    {
        engine->addImportPath(QStringLiteral("qrc:///"));
        engine->rootContext()->setContextProperty(QStringLiteral("wifiControl"), new WifiControlStandIn(engine));
    }
};

QUICK_TEST_MAIN_WITH_SETUP(kestrova_wifi_qml, Setup)

#include "main.moc"
