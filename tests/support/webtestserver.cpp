/*
 * Starts a Python web server script as a child bound to the given address, optionally serving TLS
 * with a certificate openssl makes in a temporary folder, and learns its port from a "PORT n" line
 * on its stdout. The server records each request as one JSON object per line in requests.jsonl in
 * that folder, which requests() and headersFor() reread on every call and clearRequests() deletes.
 * Any failure on the way leaves m_port at 0, which isRunning() reports.
 */
#include "webtestserver.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace testsupport {

WebTestServer::WebTestServer(const QString& bind, bool tls, QObject* parent)
    : QObject(parent)
    , m_bind(bind)
    , m_tls(tls)
{
    QStringList arguments{QStringLiteral(KESTROVA_WEBSERVER_SCRIPT), QStringLiteral("--bind"), bind,
                          QStringLiteral("--record"), m_dir.filePath(QStringLiteral("requests.jsonl"))};
    if (tls) {
        const QString cert = m_dir.filePath(QStringLiteral("cert.pem"));
        const QString key = m_dir.filePath(QStringLiteral("key.pem"));
        // The certificate names the bind address both as common name and as an IP subject
        // alternative name; -nodes leaves the key unencrypted so the server can load it without a
        // passphrase.
        const int made = QProcess::execute(
            QStringLiteral("openssl"),
            {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
             QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
             QStringLiteral("/CN=") + bind, QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:") + bind,
             QStringLiteral("-keyout"), key, QStringLiteral("-out"), cert});
        // Without a certificate the server is not started at all and the port stays 0.
        if (made != 0)
            return;
        arguments << QStringLiteral("--cert") << cert << QStringLiteral("--key") << key;
    }
    // Server errors go straight to the test's stderr, leaving stdout for the port line alone.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral("/usr/bin/python3"), arguments);
    if (!m_process.waitForStarted(10000))
        return;
    // Reads lines until one starts with "PORT ", so "PORT 40123" gives 40123; other lines are
    // skipped, and if no output comes for 10 s the loop ends with the port still 0.
    while (m_process.waitForReadyRead(10000)) {
        const QByteArray line = m_process.readLine().trimmed();
        if (line.startsWith("PORT ")) {
            m_port = line.mid(5).toInt();
            return;
        }
    }
}

WebTestServer::~WebTestServer()
{
    // Killed outright, then given up to 5 s to be reaped.
    m_process.kill();
    m_process.waitForFinished(5000);
}

QString WebTestServer::url(const QString& path) const
{
    // Two-string arg() fills %1 and %2 in one pass; a path without a leading slash gets one, so
    // "a" becomes "/a".
    return QStringLiteral("%1://%2:%3%4")
        .arg(m_tls ? QStringLiteral("https") : QStringLiteral("http"), m_bind)
        .arg(m_port)
        .arg(path.startsWith(QLatin1Char('/')) ? path : QLatin1Char('/') + path);
}

QVariantList WebTestServer::requests() const
{
    QVariantList result;
    QFile file(m_dir.filePath(QStringLiteral("requests.jsonl")));
    // No file, because nothing was requested yet or clearRequests() removed it, gives an empty
    // list.
    if (!file.open(QIODevice::ReadOnly))
        return result;
    while (!file.atEnd()) {
        const QJsonDocument line = QJsonDocument::fromJson(file.readLine());
        // Lines that do not parse as a JSON object are skipped.
        if (line.isObject())
            result.append(line.object().toVariantMap());
    }
    return result;
}

QVariantList WebTestServer::headersFor(const QString& pathPrefix) const
{
    QVariantList result;
    for (const QVariant& request : requests()) {
        const QVariantMap map = request.toMap();
        // A plain prefix match on the recorded path: an empty prefix selects every request.
        if (map.value(QStringLiteral("path")).toString().startsWith(pathPrefix))
            result.append(map.value(QStringLiteral("headers")));
    }
    return result;
}

void WebTestServer::clearRequests()
{
    QFile::remove(m_dir.filePath(QStringLiteral("requests.jsonl")));
}

} // namespace testsupport
