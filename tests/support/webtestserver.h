// The test web server (webserver.py) as a child of the test, on a loopback address: its
// port, its pages' URLs and the requests it recorded. Usable from C++ and, published as a
// context property, from QML tests.
#pragma once

#include <QObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QVariantList>

namespace testsupport {

class WebTestServer : public QObject {
    Q_OBJECT
    Q_PROPERTY(int port READ port CONSTANT)
public:
    // bind: a loopback address such as 127.0.0.2; tls: https with a fresh self-signed
    // certificate for that address.
    explicit WebTestServer(const QString& bind = QStringLiteral("127.0.0.1"), bool tls = false,
                           QObject* parent = nullptr);
    ~WebTestServer() override;

    bool isRunning() const { return m_port > 0; }
    int port() const { return m_port; }
    // "http://127.0.0.1:port/path", or https.
    Q_INVOKABLE QString url(const QString& path) const;
    // Every request so far, in order: maps with "path", "host" and "headers" (a map).
    Q_INVOKABLE QVariantList requests() const;
    // The headers of the requests whose path starts with the prefix.
    Q_INVOKABLE QVariantList headersFor(const QString& pathPrefix) const;
    Q_INVOKABLE void clearRequests();

private:
    QString m_bind;
    bool m_tls;
    QTemporaryDir m_dir;
    QProcess m_process;
    int m_port = 0;
};

} // namespace testsupport
