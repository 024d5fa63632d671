// A small HTTP/1.1 server for the edge apps, driven by the GUI thread's event loop: no
// thread of its own, every handler runs where the rest of the viewer runs. It listens on
// the loopback address only. libmicrohttpd stays behind this unit.
#pragma once

#include "base/httpheaders.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrlQuery>

#include <chrono>
#include <functional>
#include <unordered_set>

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
    int status = 200;
    QByteArray body;
    // When set, the file's content is the body. The server opens it without following a
    // final symbolic link and sends it only when it is a regular file (404 otherwise).
    QString filePath;
    HttpHeaders headers;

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

    // A connection that has not completed a request this long after it opened or after
    // its previous request is closed: slow clients cannot hold every connection.
    static constexpr std::chrono::milliseconds kRequestTimeLimit{10000};

    // The handler answers every complete request.
    explicit HttpServer(Handler handler, QObject* parent = nullptr,
                        std::chrono::milliseconds requestTimeLimit = kRequestTimeLimit);
    ~HttpServer() override;

    // Listens on 127.0.0.1 at a port the system picks. False (with an ERROR line) when
    // the server cannot start; a server listens at most once.
    bool listen();
    // The listening port; 0 when not listening.
    quint16 port() const { return m_port; }

    // Request bodies above this size are refused with 413 (the edge routes need none).
    static constexpr qint64 kMaxBodySize = 64 * 1024;

    // At most this many connections are open at once; more wait to be accepted.
    static constexpr unsigned int kConnectionLimit = 256;

private:
    struct Trampolines;
    struct Connection;

    void run();
    void armTimer();
    // Closes the connections past the request time limit.
    void sweep();

    Handler m_handler;
    MHD_Daemon* m_daemon = nullptr;
    QSocketNotifier* m_notifier = nullptr;
    QTimer m_timer;
    quint16 m_port = 0;
    const std::chrono::milliseconds m_requestTimeLimit;
    std::unordered_set<Connection*> m_connections;
    // Runs only while connections are open.
    QTimer m_sweepTimer;
    // Connections the sweep shut down that are not closed yet.
    int m_closing = 0;
    bool m_runQueued = false;
};
