// A small HTTP/1.1 server for the edge apps, driven by the GUI thread's event loop: no
// thread of its own, every handler runs where the rest of the viewer runs. It listens on
// the loopback address only. libmicrohttpd stays behind this unit.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QTimer>
#include <QUrlQuery>

#include <functional>

class QSocketNotifier;
struct MHD_Daemon;

struct HttpRequest {
    QByteArray method;
    // The request target as the client sent it, query included.
    QByteArray rawTarget;
    // The target's path, percent-decoded by us (a "%00" stays in the text).
    QString path;
    QUrlQuery query;
};

struct HttpResponse {
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    int status = 200;
    QByteArray body;
    // When set, the file's content is the body. The server opens it without following a
    // final symbolic link and sends it only when it is a regular file (404 otherwise).
    QString filePath;
    Headers headers;

    static HttpResponse withStatus(int status)
    {
        HttpResponse response;
        response.status = status;
        return response;
    }
};

class HttpServer : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<HttpResponse(const HttpRequest&)>;

    // The handler answers every complete request.
    explicit HttpServer(Handler handler, QObject* parent = nullptr);
    ~HttpServer() override;

    // Listens on 127.0.0.1 at a port the system picks. False (with an ERROR line) when
    // the server cannot start; a server listens at most once.
    bool listen();
    // The listening port; 0 when not listening.
    quint16 port() const { return m_port; }

    // Request bodies above this size are refused with 413 (the edge routes need none).
    static constexpr qint64 kMaxBodySize = 64 * 1024;

private:
    struct Trampolines;

    void run();
    void armTimer();

    Handler m_handler;
    MHD_Daemon* m_daemon = nullptr;
    QSocketNotifier* m_notifier = nullptr;
    QTimer m_timer;
    quint16 m_port = 0;
};
