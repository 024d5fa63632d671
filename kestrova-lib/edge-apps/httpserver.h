// A small HTTP/1.1 server for the edge apps, serving from a thread of its own at normal
// priority: a flood of requests must not spend the real-time GUI thread's time, and apps
// are answered while the GUI thread is busy. Handlers run on that thread. It listens on the
// loopback address only. libmicrohttpd stays behind this unit.
#pragma once

#include "base/httpheaders.h"
#include "base/logbudget.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrlQuery>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_set>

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

    // The handler answers every complete request, on the server's thread: what it reads
    // must be safe to read there.
    explicit HttpServer(Handler handler, QObject* parent = nullptr,
                        std::chrono::milliseconds requestTimeLimit = kRequestTimeLimit);
    // Stops serving first.
    ~HttpServer() override;

    // Listens on 127.0.0.1 at a port the system picks, serving from a thread at normal
    // priority on the CPUs the viewer started with, whatever the calling thread's own
    // placement. False (with an ERROR line) when the server cannot start; a server
    // listens at most once.
    bool listen();
    // Closes every connection and ends the server's threads; no handler runs once it
    // returns. Idempotent.
    void stop();
    // The listening port; 0 when not listening.
    quint16 port() const { return m_port; }

    // Request bodies above this size are refused with 413 (the edge routes need none).
    static constexpr qint64 kMaxBodySize = 64 * 1024;

    // At most this many connections are open at once; more wait to be accepted.
    static constexpr unsigned int kConnectionLimit = 256;

private:
    struct Trampolines;
    struct Connection;

    // The sweeper thread: while connections are open, a sweep every second.
    void sweepWhileConnected();
    // Shuts down the connections past the request time limit.
    void sweep(std::unique_lock<std::mutex>& lock);

    Handler m_handler;
    // libmicrohttpd's messages: at most 20 lines a minute.
    LogBudget m_messageLines{20};
    MHD_Daemon* m_daemon = nullptr;
    quint16 m_port = 0;
    const std::chrono::milliseconds m_requestTimeLimit;
    // The connection bookkeeping, written by libmicrohttpd's thread and read by the sweeper.
    std::mutex m_lock;
    std::unordered_set<Connection*> m_connections;
    std::condition_variable m_connected;
    bool m_stopping = false;
    std::thread m_sweeper;
    // Connections the sweep shut down that are not closed yet.
    std::atomic<int> m_closing{0};
};
