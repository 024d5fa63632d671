// The runtime script "kestrova.js" an edge app loads: one global object `kestrova` with
// the device metadata, the app's settings, the CORS proxy address and the function that
// tells the viewer the app has finished drawing.
#pragma once

#include <QJsonObject>
#include <QMap>
#include <QString>

class KestrovaJSGenerator {
public:
    // The same inputs always give the same text: nothing time-dependent or random.
    QString jsString(const QString& appId, const QJsonObject& metadata, const QMap<QString, QString>& settings,
                     int corsProxyPort, int port);
};
