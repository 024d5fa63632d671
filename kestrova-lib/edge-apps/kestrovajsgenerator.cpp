/*
 * Builds the runtime script as one JavaScript statement that assigns a global object literal. The
 * metadata and the settings are spliced in as indented JSON, followed by the CORS proxy address
 * and a readiness function that POSTs to the viewer's loopback port at /edge/ready/ followed by
 * the app id.
 */
#include "edge-apps/kestrovajsgenerator.h"

#include <QJsonDocument>

QString KestrovaJSGenerator::jsString(const QString& appId, const QJsonObject& metadata,
                                      const QMap<QString, QString>& settings, int corsProxyPort, int port)
{
    // Settings become JSON strings, so every value reaches the page as text, in QMap's sorted key
    // order.
    QJsonObject settingsObject;
    for (auto it = settings.constBegin(); it != settings.constEnd(); ++it)
        settingsObject.insert(it.key(), it.value());
    const auto indented = [](const QJsonObject& object) {
        return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Indented));
    };

    // The app id and the ports are decimal numbers, so the string literals stay well formed.
    return QStringLiteral("var kestrova = { ") + QStringLiteral("metadata: ") + indented(metadata)
        + QStringLiteral(", settings: ") + indented(settingsObject)
        + QStringLiteral(", cors_proxy_url: 'http://127.0.0.1:%1'").arg(corsProxyPort)
        + QStringLiteral(", signalReadyForRendering: function() {\n"
                         "        const url = 'http://127.0.0.1:%1/edge/ready/%2';\n"
                         "        fetch(url, {\n"
                         "            method: 'POST'\n"
                         "        }).then(response => {\n"
                         "            if (!response.ok) throw new Error('Failed signaling readiness');\n"
                         "            console.log('App ready for rendering signal sent.');\n"
                         "        }).catch(error => {\n"
                         "            console.error('Error signaling readiness:', error);\n"
                         "        });\n"
                         "    }};")
              .arg(port)
              .arg(appId);
}
