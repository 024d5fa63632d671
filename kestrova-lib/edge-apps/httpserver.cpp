#include "edge-apps/httpserver.h"

#include "base/logging.h"
#include "base/logtext.h"

#include <QFile>
#include <QSocketNotifier>

#include <glog/logging.h>
#include <microhttpd.h>

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Connections without traffic are closed after this many seconds.
constexpr unsigned int kConnectionTimeout = 60;
constexpr int kSweepInterval = 1000;

using Clock = std::chrono::steady_clock;

HttpRequest makeRequest(const char* method, const QByteArray& rawTarget)
{
    HttpRequest request;
    request.method = method;
    request.rawTarget = rawTarget;
    const int question = rawTarget.indexOf('?');
    const QByteArray rawPath = question < 0 ? rawTarget : rawTarget.left(question);
    // Decoded with its length: a "%00" must not cut the path short.
    const QByteArray path = QByteArray::fromPercentEncoding(rawPath);
    request.path = QString::fromUtf8(path.constData(), path.size());
    if (question >= 0)
        request.query = QUrlQuery(QString::fromUtf8(rawTarget.mid(question + 1)));
    return request;
}

// Opens a file for sending without blocking (a FIFO would stall the event loop) and
// without following a final symbolic link; -1 unless it is a regular file.
int openRegularFile(const QString& path, off_t* size)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return -1;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return -1;
    }
    *size = info.st_size;
    return fd;
}

MHD_Result queue(MHD_Connection* connection, const HttpResponse& answer)
{
    MHD_Response* response = nullptr;
    int status = answer.status;
    if (!answer.filePath.isEmpty()) {
        off_t size = 0;
        const int fd = openRegularFile(answer.filePath, &size);
        if (fd >= 0) {
            response = MHD_create_response_from_fd64(uint64_t(size), fd);
            if (!response)
                ::close(fd);
        } else {
            LOG(ERROR) << "Unable to open " << escapedForLog(answer.filePath) << " as a regular file";
            status = MHD_HTTP_NOT_FOUND;
            response = MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
        }
    } else {
        response = MHD_create_response_from_buffer(size_t(answer.body.size()), const_cast<char*>(answer.body.constData()),
                                                   MHD_RESPMEM_MUST_COPY);
    }
    if (!response)
        return MHD_NO;
    if (status == answer.status) {
        for (const auto& header : answer.headers) {
            if (MHD_add_response_header(response, header.first.constData(), header.second.constData()) != MHD_YES)
                LOG(WARNING) << "HTTP server refused the response header " << escapedForLog(QString::fromUtf8(header.first));
        }
    }
    const MHD_Result result = MHD_queue_response(connection, unsigned(status), response);
    MHD_destroy_response(response);
    return result;
}

} // namespace

// What the server keeps for one connection, one request at a time.
struct HttpServer::Connection {
    MHD_Connection* connection = nullptr;
    QByteArray rawTarget;   // as sent, before libmicrohttpd decodes it in place
    bool seen = false;      // the handler has seen the current request's headers
    qint64 bodyBytes = 0;   // of the current request
    // Since when the connection waits for its current request to complete: from its
    // start, then from the end of its previous request.
    Clock::time_point waitingSince = Clock::now();
    bool begun = false;     // the current request's first line has come
    bool answered = false;  // a response to the current request is queued
    bool closing = false;   // shut down by the sweep
};

// libmicrohttpd's callbacks: static functions with the server as user data.
struct HttpServer::Trampolines {
    static void connection(void* server, MHD_Connection* connection, void** socketContext,
                           MHD_ConnectionNotificationCode code)
    {
        auto* self = static_cast<HttpServer*>(server);
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            auto* state = new Connection;
            state->connection = connection;
            *socketContext = state;
            self->m_connections.insert(state);
            if (!self->m_sweepTimer.isActive())
                self->m_sweepTimer.start();
        } else {
            auto* state = static_cast<Connection*>(*socketContext);
            self->m_connections.erase(state);
            self->m_closing -= state->closing ? 1 : 0;
            delete state;
            *socketContext = nullptr;
            if (self->m_connections.empty())
                self->m_sweepTimer.stop();
            // At the connection limit the server takes no new connection until it runs
            // once more after one has closed, and nothing else may come to run it.
            if (!self->m_runQueued) {
                self->m_runQueued = true;
                QMetaObject::invokeMethod(self, [self] {
                    self->m_runQueued = false;
                    self->run();
                }, Qt::QueuedConnection);
            }
        }
    }

    // The current request is over: the time limit starts again for the next one.
    static void completed(void*, MHD_Connection*, void** context, MHD_RequestTerminationCode)
    {
        if (auto* state = static_cast<Connection*>(*context)) {
            state->waitingSince = Clock::now();
            state->begun = false;
            state->answered = false;
        }
    }

    // Called once per request with the target as sent; its result becomes the request's
    // context. The state belongs to the connection, so a request that never reaches the
    // handler (malformed headers) leaves nothing behind.
    static void* uri(void*, const char* target, MHD_Connection* connection)
    {
        const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
        auto* state = info ? static_cast<Connection*>(info->socket_context) : nullptr;
        if (state) {
            state->rawTarget = QByteArray(target);
            state->seen = false;
            state->bodyBytes = 0;
            state->begun = true;
        }
        return state;
    }

    static MHD_Result answer(Connection* state, const HttpResponse& response)
    {
        state->answered = true;
        return queue(state->connection, response);
    }

    static MHD_Result access(void* server, MHD_Connection* connection, const char*, const char* method, const char*,
                             const char*, size_t* uploadSize, void** context)
    {
        auto* state = static_cast<Connection*>(*context);
        if (!state)
            return MHD_NO;
        if (!state->seen) {
            // Answering only on a later call keeps the connection alive.
            state->seen = true;
            const char* length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
            if (length && std::strtoull(length, nullptr, 10) > kMaxBodySize)
                return answer(state, HttpResponse::withStatus(MHD_HTTP_CONTENT_TOO_LARGE));
            return MHD_YES;
        }
        if (*uploadSize > 0) {
            // Bodies are not used; a chunked one that grows too large ends the connection.
            state->bodyBytes += qint64(*uploadSize);
            *uploadSize = 0;
            return state->bodyBytes > kMaxBodySize ? MHD_NO : MHD_YES;
        }
        auto* self = static_cast<HttpServer*>(server);
        return answer(state, self->m_handler(makeRequest(method, state->rawTarget)));
    }

    static void log(void* server, const char* format, va_list arguments)
    {
        char text[512];
        std::vsnprintf(text, sizeof text, format, arguments);
        // The connections a sweep shut down end in this, one each: the sweep's own line
        // tells of them all.
        static const char swept[] = "Connection socket is closed when reading request";
        if (static_cast<HttpServer*>(server)->m_closing > 0 && std::strncmp(text, swept, sizeof swept - 1) == 0)
            return;
        // Some messages hold the request's path, and with it an app's id.
        LOG(WARNING) << "HTTP server: " << escapedForLog(withEdgeAppIdsHidden(QString::fromUtf8(text).trimmed()));
    }
};

HttpServer::HttpServer(Handler handler, QObject* parent, std::chrono::milliseconds requestTimeLimit)
    : QObject(parent)
    , m_handler(std::move(handler))
    , m_timer(this)
    , m_requestTimeLimit(requestTimeLimit)
    , m_sweepTimer(this)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &HttpServer::run);
    m_sweepTimer.setInterval(kSweepInterval);
    connect(&m_sweepTimer, &QTimer::timeout, this, &HttpServer::sweep);
}

HttpServer::~HttpServer()
{
    delete m_notifier;
    if (m_daemon)
        MHD_stop_daemon(m_daemon);
}

bool HttpServer::listen()
{
    if (m_daemon)
        return false;
    // Loopback only: apps' scripts carry their secrets, and the web views reach the
    // server at 127.0.0.1 anyway.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = 0;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    m_daemon = MHD_start_daemon(MHD_USE_EPOLL | MHD_USE_ERROR_LOG, 0, nullptr, nullptr, &Trampolines::access, this,
                                MHD_OPTION_EXTERNAL_LOGGER, &Trampolines::log, this,
                                MHD_OPTION_SOCK_ADDR, reinterpret_cast<sockaddr*>(&address),
                                MHD_OPTION_URI_LOG_CALLBACK, &Trampolines::uri, this,
                                MHD_OPTION_NOTIFY_CONNECTION, &Trampolines::connection, this,
                                MHD_OPTION_NOTIFY_COMPLETED, &Trampolines::completed, this,
                                MHD_OPTION_CONNECTION_LIMIT, kConnectionLimit,
                                MHD_OPTION_CONNECTION_TIMEOUT, kConnectionTimeout,
                                // Web engines send well-formed requests; anything else is refused.
                                MHD_OPTION_STRICT_FOR_CLIENT, 1,
                                MHD_OPTION_END);
    if (!m_daemon) {
        LOG(ERROR) << "The HTTP server could not listen on 127.0.0.1";
        return false;
    }
    const MHD_DaemonInfo* epoll = MHD_get_daemon_info(m_daemon, MHD_DAEMON_INFO_EPOLL_FD);
    const MHD_DaemonInfo* bound = MHD_get_daemon_info(m_daemon, MHD_DAEMON_INFO_BIND_PORT);
    if (!epoll || !bound || bound->port == 0) {
        LOG(ERROR) << "The HTTP server gave no event descriptor or port";
        MHD_stop_daemon(m_daemon);
        m_daemon = nullptr;
        return false;
    }
    m_port = bound->port;
    m_notifier = new QSocketNotifier(epoll->epoll_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &HttpServer::run);
    armTimer();
    return true;
}

void HttpServer::run()
{
    MHD_run(m_daemon);
    armTimer();
}

void HttpServer::armTimer()
{
    MHD_UNSIGNED_LONG_LONG timeout = 0;
    if (MHD_get_timeout(m_daemon, &timeout) == MHD_YES)
        m_timer.start(int(std::min<MHD_UNSIGNED_LONG_LONG>(timeout, INT_MAX)));
    else
        m_timer.stop();
}

void HttpServer::sweep()
{
    const Clock::time_point now = Clock::now();
    int closed = 0;
    int begun = 0;
    for (Connection* state : m_connections) {
        // A response on its way is not held against the client.
        if (state->answered || state->closing || now - state->waitingSince < m_requestTimeLimit)
            continue;
        const MHD_ConnectionInfo* info = MHD_get_connection_info(state->connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        if (!info)
            continue;
        // libmicrohttpd then reads the end of the stream and closes the connection itself.
        ::shutdown(info->connect_fd, SHUT_RDWR);
        state->closing = true;
        ++m_closing;
        ++closed;
        begun += state->begun ? 1 : 0;
    }
    if (closed == 0)
        return;
    const auto seconds = std::chrono::duration<double>(m_requestTimeLimit).count();
    // A started request that never completes is a stuck or hostile client; a quiet
    // connection is a web engine keeping one for later.
    if (begun > 0)
        LOG(WARNING) << "Edge app server closed " << closed << " connections that sent no complete request within "
                     << seconds << " s";
    else
        VLOG(1) << "Edge app server closed " << closed << " quiet connections after " << seconds << " s";
    run();
}
