// The fixture of the edge server tests: an assets folder with files, symbolic links, a
// folder and a FIFO, a loopback HTTPS endpoint trusted through a test CA standing in for
// the token services, and a started server.
#pragma once

#include "devicekey.h"
#include "edge-apps/edgeserver.h"
#include "edgetesting.h"
#include "logcapture.h"

#include <QTemporaryDir>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <memory>

using testsupport::LogCapture;

// One key per test program: RSA key generation is slow.
inline const testsupport::DeviceKey& deviceKey()
{
    static const testsupport::DeviceKey key;
    return key;
}

// Device metadata with a host name and the given apps' secrets, encrypted for the key.
inline KestrovaMetadata metadataWithSecrets(const QString& hostname, const QMap<QString, QMap<QString, QString>>& secrets)
{
    QJsonObject apps;
    for (auto app = secrets.constBegin(); app != secrets.constEnd(); ++app) {
        QJsonObject encrypted;
        for (auto secret = app->constBegin(); secret != app->constEnd(); ++secret)
            encrypted.insert(secret.key(), deviceKey().encrypt(secret.value().toUtf8()));
        apps.insert(app.key(), encrypted);
    }
    return KestrovaMetadata(QJsonObject{{"hostname", hostname}}, QJsonObject{{"secrets", apps}},
                            Decrypter(deviceKey().keyPath()));
}

class EdgeServerTest : public ::testing::Test {
protected:
    EdgeServerTest();
    void SetUp() override;

    // Made once per test program; the test CA is in the default SSL configuration.
    static const edgetesting::TestCertificates& certificates()
    {
        static const edgetesting::TestCertificates made;
        static const bool trusted = (made.trustTestCa(), true);
        Q_UNUSED(trusted)
        return made;
    }
    // The Power BI REST service at the endpoint; a slow machine still answers in time.
    TokenServices services() const
    {
        TokenServices services;
        services.powerBiApi = endpoint.url(QStringLiteral("/powerbi"));
        services.timeout = std::chrono::milliseconds(15000);
        return services;
    }

    void writeFile(const QString& relative, const QByteArray& content);
    QString url(const QString& path) const;
    // Serves a local app with entry point index.html; its id.
    QString serveLocal(const QString& name, const QVariantMap& tree, const QVariantMap& settings = {},
                       bool readySignal = false);
    // Tree names of the files in the assets folder, with a script of its own and a
    // missing file.
    static QVariantMap demoTree();

    QTemporaryDir m_root;
    edgetesting::FakeEndpoint endpoint{certificates().serverCertificate(), certificates().serverKey()};
    std::unique_ptr<EdgeServer> server;
};
