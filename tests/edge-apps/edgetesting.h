// Real peers for the edge-app tests: curl and raw sockets against our server, openssl-made
// certificates, a loopback HTTP(S) endpoint that records what the token managers send,
// and the listening sockets of this process as /proc shows them.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QPair>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTemporaryDir>

class QTcpSocket;

namespace edgetesting {

struct HttpAnswer {
    int status = 0; // 0: no answer
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    // The first header of that name (case-insensitive); empty when absent.
    QByteArray header(const QByteArray& name) const;
    QList<QByteArray> headerNames() const;
};

// Runs one curl for all requests, each given by its arguments (URL, -X, ...), and returns
// their answers in order. The event loop keeps running, so a server on this thread
// answers. One process for many requests: curl is slow to start on small machines.
QList<HttpAnswer> curlAll(const QList<QStringList>& requests);
inline HttpAnswer curl(const QStringList& arguments) { return curlAll({arguments}).value(0); }
inline HttpAnswer get(const QString& url) { return curl({url}); }
inline HttpAnswer post(const QString& url) { return curl({QStringLiteral("-X"), QStringLiteral("POST"), url}); }

// Sends bytes on a new connection to 127.0.0.1:port and returns all that comes back
// until the server closes the connection or the time is up.
QByteArray rawExchange(quint16 port, const QByteArray& bytes, int timeoutMs = 5000);

// A test CA and a server certificate for 127.0.0.1 signed by it, and a second CA nobody
// trusts with its own certificate for 127.0.0.1.
class TestCertificates {
public:
    TestCertificates();
    QSslCertificate ca() const { return m_ca; }
    QSslCertificate serverCertificate() const { return m_server; }
    QSslKey serverKey() const { return m_serverKey; }
    QSslCertificate untrustedCertificate() const { return m_untrusted; }
    QSslKey untrustedKey() const { return m_untrustedKey; }
    // Adds the test CA to the default SSL configuration, as a device's CA store would hold it.
    void trustTestCa() const;

private:
    QString path(const QString& name) const { return m_dir.filePath(name); }
    void issue(const QString& ca, const QString& name);
    QTemporaryDir m_dir;
    QSslCertificate m_ca, m_server, m_untrusted;
    QSslKey m_serverKey, m_untrustedKey;
};

// A loopback HTTP server (HTTPS with a certificate) that records each request and answers
// by path with a set status and JSON body, or not at all.
class FakeEndpoint : public QTcpServer {
public:
    struct Answer {
        int status = 200;
        QByteArray body;
        bool silent = false; // never answers, keeps the connection open
    };
    struct Request {
        QByteArray method;
        QByteArray target;
        QMap<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;
    };

    explicit FakeEndpoint(const QSslCertificate& certificate = QSslCertificate(), const QSslKey& key = QSslKey());
    void setAnswer(const QByteArray& path, const Answer& answer) { m_answers.insert(path, answer); }
    // "https://127.0.0.1:PORT" + path (http:// without a certificate).
    QString url(const QString& path = {}) const;
    const QList<Request>& requests() const { return m_requests; }

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    void onData(QTcpSocket* socket);

    QSslCertificate m_certificate;
    QSslKey m_key;
    QMap<QByteArray, Answer> m_answers;
    QList<Request> m_requests;
    QHash<QTcpSocket*, QByteArray> m_buffers;
};

// Decodes an application/x-www-form-urlencoded body the way a token service does ("+" is
// a space), as ordered (name, value) pairs.
QList<QPair<QString, QString>> decodeForm(const QByteArray& body);

struct Listener {
    bool ipv6 = false;
    QString address; // as /proc/net/tcp writes it (hex)
    quint16 port = 0;
    bool loopback = false;
};
// The listening TCP sockets of a process, from /proc/net/tcp and /proc/net/tcp6.
QList<Listener> listeners(qint64 pid);

} // namespace edgetesting
