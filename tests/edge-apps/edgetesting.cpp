#include "edgetesting.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <QUrl>
#include <QtTest/QTest>

#include <gtest/gtest.h>

namespace edgetesting {

namespace {

// Waits up to 60 seconds. A timeout or a nonzero exit adds a nonfatal gtest failure with openssl's
// stderr and returns false.
bool runOpenssl(const QStringList& arguments)
{
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"), arguments);
    if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0) {
        ADD_FAILURE() << "openssl " << arguments.join(' ').toStdString() << ": "
                      << openssl.readAllStandardError().toStdString();
        return false;
    }
    return true;
}

// Yields an empty array when the file cannot be opened, so a missing file reads as empty content.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Names match case-insensitively and the first match wins. An absent header gives an empty array,
// the same as an empty value.
QByteArray HttpAnswer::header(const QByteArray& name) const
{
    for (const auto& header : headers)
        if (header.first.toLower() == name.toLower())
            return header.second;
    return {};
}

QList<QByteArray> HttpAnswer::headerNames() const
{
    QList<QByteArray> names;
    for (const auto& header : headers)
        names.append(header.first);
    return names;
}

QList<HttpAnswer> curlAll(const QList<QStringList>& requests)
{
    QTemporaryDir dir;
    QStringList arguments;
    for (int i = 0; i < requests.size(); ++i) {
        if (i > 0)
            arguments << QStringLiteral("--next");
        // --path-as-is sends dot segments unchanged, --globoff keeps brackets and braces literal,
        // and --noproxy "*" goes direct. Each request gets 10 seconds and its own header and body
        // files, named by index in a folder removed on return.
        arguments << QStringList{"-sS", "--path-as-is", "--globoff", "--noproxy", "*", "--max-time", "10",
                                 "-D", dir.filePath(QString::number(i) + ".headers"),
                                 "-o", dir.filePath(QString::number(i) + ".body")}
                  << requests[i];
    }
    QProcess process;
    process.start(QStringLiteral("curl"), arguments);
    // qWaitFor keeps processing events, so a server running in this same process can answer curl.
    // Each request is allowed 15 seconds before curl is killed.
    if (!QTest::qWaitFor([&process] { return process.state() == QProcess::NotRunning; }, 15000 * requests.size())) {
        process.kill();
        process.waitForFinished();
    }
    QList<HttpAnswer> answers;
    for (int i = 0; i < requests.size(); ++i) {
        HttpAnswer answer;
        // The last block: the answer after any interim ones.
        const QByteArray headers = readAll(dir.filePath(QString::number(i) + ".headers")).trimmed();
        // The header text was trimmed first, so only separators between blocks remain. Given
        // "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK…", parsing starts at the last block. With
        // no separator, lastIndexOf gives -1 and the +1 makes it 0, so the whole text is used.
        const QList<QByteArray> lines = headers.mid(headers.lastIndexOf("\r\n\r\n") + 1).trimmed().split('\n');
        // The status is the second word of the status line. With no header file, lines holds one
        // empty entry and the status is 0.
        answer.status = lines.first().split(' ').value(1).toInt();
        for (int l = 1; l < lines.size(); ++l) {
            const QByteArray line = lines[l].trimmed();
            const int colon = line.indexOf(':');
            if (colon > 0)
                answer.headers.append({line.left(colon), line.mid(colon + 1).trimmed()});
        }
        answer.body = readAll(dir.filePath(QString::number(i) + ".body"));
        answers.append(answer);
    }
    return answers;
}

// The connection is plain TCP to 127.0.0.1. After writing, it waits up to the timeout again for
// the peer to close and returns every byte received either way. An empty result also means the
// connection failed.
QByteArray rawExchange(quint16 port, const QByteArray& bytes, int timeoutMs)
{
    QTcpSocket socket;
    QByteArray received;
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { received += socket.readAll(); });
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::ConnectedState; }, timeoutMs))
        return {};
    socket.write(bytes);
    (void)QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, timeoutMs);
    received += socket.readAll();
    return received;
}

TestCertificates::TestCertificates()
{
    QFile extensions(path(QStringLiteral("server.ext")));
    extensions.open(QIODevice::WriteOnly);
    extensions.write("basicConstraints=CA:FALSE\nsubjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n");
    extensions.close();
    // Two P-256 self-signed CAs valid two days. trustTestCa adds only "ca", so "untrusted", issued
    // by the other CA, has the right name yet fails verification.
    for (const QString& ca : {QStringLiteral("ca"), QStringLiteral("untrusted-ca")}) {
        runOpenssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                    path(ca + ".key"), "-out", path(ca + ".pem"), "-days", "2", "-subj", "/CN=Kestrova test " + ca,
                    "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign"});
    }
    issue(QStringLiteral("ca"), QStringLiteral("server"));
    issue(QStringLiteral("untrusted-ca"), QStringLiteral("untrusted"));
    m_ca = QSslCertificate(readAll(path(QStringLiteral("ca.pem"))));
    m_server = QSslCertificate(readAll(path(QStringLiteral("server.pem"))));
    m_serverKey = QSslKey(readAll(path(QStringLiteral("server.key"))), QSsl::Ec);
    m_untrusted = QSslCertificate(readAll(path(QStringLiteral("untrusted.pem"))));
    m_untrustedKey = QSslKey(readAll(path(QStringLiteral("untrusted.key"))), QSsl::Ec);
}

void TestCertificates::issue(const QString& ca, const QString& name)
{
    runOpenssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                path(name + ".key"), "-out", path(name + ".csr"), "-subj", "/CN=127.0.0.1"});
    // Signs the request with the given CA's key. -CAcreateserial writes a serial file beside that
    // CA, which both issues need.
    runOpenssl({"x509", "-req", "-in", path(name + ".csr"), "-CA", path(ca + ".pem"), "-CAkey", path(ca + ".key"),
                "-CAcreateserial", "-out", path(name + ".pem"), "-days", "2", "-extfile", path("server.ext")});
}

void TestCertificates::trustTestCa() const
{
    // Copies the process-wide default, adds the CA and sets it back, so existing CAs stay and
    // sockets made afterwards also trust the test CA.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificate(m_ca);
    QSslConfiguration::setDefaultConfiguration(configuration);
}

FakeEndpoint::FakeEndpoint(const QSslCertificate& certificate, const QSslKey& key)
    : m_certificate(certificate)
    , m_key(key)
{
    listen(QHostAddress::LocalHost);
}

QString FakeEndpoint::url(const QString& path) const
{
    // The scheme follows the certificate: a null one means plain http.
    return QStringLiteral("%1://127.0.0.1:%2%3")
        .arg(m_certificate.isNull() ? QStringLiteral("http") : QStringLiteral("https"))
        .arg(serverPort())
        .arg(path);
}

// Takes each connection here instead of queuing it as pending. Sockets are children of the
// endpoint, and with a certificate the TLS handshake starts at once, so onData sees only decrypted
// bytes.
void FakeEndpoint::incomingConnection(qintptr descriptor)
{
    QTcpSocket* socket;
    if (m_certificate.isNull()) {
        socket = new QTcpSocket(this);
        socket->setSocketDescriptor(descriptor);
    } else {
        auto* ssl = new QSslSocket(this);
        ssl->setSocketDescriptor(descriptor);
        ssl->setLocalCertificate(m_certificate);
        ssl->setPrivateKey(m_key);
        ssl->startServerEncryption();
        socket = ssl;
    }
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onData(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        m_buffers.remove(socket);
        // The socket is still inside its own signal, so it is deleted later rather than now.
        socket->deleteLater();
    });
}

// Bytes build up per socket until a blank line ends the headers. The request is then parsed on
// each new chunk until the body is complete. For example, a header block ending at 120 with
// Content-Length 30 needs 154 bytes.
void FakeEndpoint::onData(QTcpSocket* socket)
{
    QByteArray& buffer = m_buffers[socket];
    buffer += socket->readAll();
    const int end = buffer.indexOf("\r\n\r\n");
    if (end < 0)
        return;
    Request request;
    const QList<QByteArray> lines = buffer.left(end).split('\n');
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    request.method = requestLine.value(0);
    request.target = requestLine.value(1);
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines[i].indexOf(':');
        if (colon > 0)
            request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    const int length = request.headers.value("content-length").toInt();
    if (buffer.size() < end + 4 + length)
        return;
    request.body = buffer.mid(end + 4, length);
    // Bytes after the body are dropped: the reply closes the connection, so one request per
    // connection is expected.
    buffer.clear();
    m_requests.append(request);

    const QByteArray path = request.target.split('?').first();
    // Matched by path without the query. An unknown path gets a 404 JSON body. A silent answer
    // records the request but neither replies nor closes, leaving the client to time out.
    const Answer answer = m_answers.value(path, Answer{404, QByteArrayLiteral("{\"error\": \"not found\"}"), false});
    if (answer.silent)
        return;
    socket->write("HTTP/1.1 " + QByteArray::number(answer.status) + " Fake\r\nContent-Type: application/json\r\n"
                  "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\nConnection: close\r\n\r\n"
                  + answer.body);
    socket->disconnectFromHost();
}

QList<QPair<QString, QString>> decodeForm(const QByteArray& body)
{
    QList<QPair<QString, QString>> fields;
    for (QByteArray field : body.split('&')) {
        // '+' becomes a space before percent-decoding, so an encoded "%2B" still decodes to a
        // plus.
        field.replace('+', ' ');
        const int equals = field.indexOf('=');
        fields.append({QString::fromUtf8(QByteArray::fromPercentEncoding(field.left(equals))),
                       QString::fromUtf8(QByteArray::fromPercentEncoding(field.mid(equals + 1)))});
    }
    return fields;
}

// Reads Linux /proc only. It collects socket inodes from the process's fd links, then keeps the
// rows of the tcp and tcp6 tables in state 0A (listening) whose inode column is among them. The
// address stays in the table's hex form; the port is decoded from hex.
QList<Listener> listeners(qint64 pid)
{
    QSet<QByteArray> inodes;
    const QString fdDir = QStringLiteral("/proc/%1/fd").arg(pid);
    for (const QString& fd : QDir(fdDir).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)) {
        const QString target = QFile::symLinkTarget(fdDir + QLatin1Char('/') + fd);
        if (target.contains(QLatin1String("socket:[")))
            inodes.insert(target.section(QLatin1Char('['), 1).chopped(1).toLatin1());
    }
    QList<Listener> result;
    for (const bool ipv6 : {false, true}) {
        const QByteArray table = readAll(QStringLiteral("/proc/%1/net/tcp%2").arg(pid).arg(ipv6 ? "6" : ""));
        const QList<QByteArray> rows = table.split('\n');
        // Row 0 holds column titles.
        for (int i = 1; i < rows.size(); ++i) {
            const QList<QByteArray> columns = rows[i].simplified().split(' ');
            if (columns.size() < 10 || columns[3] != "0A" || !inodes.contains(columns[9]))
                continue;
            Listener listener;
            listener.ipv6 = ipv6;
            const QString local = QString::fromLatin1(columns[1]);
            listener.address = local.section(QLatin1Char(':'), 0, 0);
            listener.port = quint16(local.section(QLatin1Char(':'), 1, 1).toUShort(nullptr, 16));
            // 127.0.0.0/8 is written little-endian (0100007F); ::1 as four little-endian words.
            listener.loopback = ipv6 ? listener.address == QLatin1String("00000000000000000000000001000000")
                                     : listener.address.endsWith(QLatin1String("7F"));
            result.append(listener);
        }
    }
    return result;
}

} // namespace edgetesting
