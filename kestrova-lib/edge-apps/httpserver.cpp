#include "edge-apps/httpserver.h"

#include "base/logging.h"
#include "base/logtext.h"
#include "base/threadplacement.h"
#include "base/viewermetrics.h"

#include <QFile>

#include <glog/logging.h>
#include <microhttpd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Connections without traffic are closed after this many seconds.
constexpr unsigned int kConnectionTimeout = 60;
constexpr std::chrono::milliseconds kSweepInterval{1000};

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

// Opens a file for sending without blocking (a FIFO would stall the server) and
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
    if (result == MHD_YES)
        viewermetrics::edgeRequests(status).add();
    MHD_destroy_response(response);
    return result;
}

} // namespace

// What the server keeps for one connection, one request at a time. The fields the sweep
// reads are written under the server's lock.
struct HttpServer::Connection {
    MHD_Connection* connection = nullptr;
    int fd = -1;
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

// libmicrohttpd's callbacks: static functions with the server as user data, all called
// on libmicrohttpd's thread.
struct HttpServer::Trampolines {
    static void connection(void* server, MHD_Connection* connection, void** socketContext,
                           MHD_ConnectionNotificationCode code)
    {
        auto* self = static_cast<HttpServer*>(server);
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            auto* state = new Connection;
            state->connection = connection;
            if (const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD))
                state->fd = info->connect_fd;
            *socketContext = state;
            std::lock_guard<std::mutex> lock(self->m_lock);
            self->m_connections.insert(state);
            if (self->m_connections.size() == 1)
                self->m_connected.notify_one();
        } else {
            // Told before libmicrohttpd closes the socket: once the state has left the set,
            // the sweep cannot shut down a descriptor that was reused meanwhile.
            auto* state = static_cast<Connection*>(*socketContext);
            {
                std::lock_guard<std::mutex> lock(self->m_lock);
                self->m_connections.erase(state);
                self->m_closing -= state->closing ? 1 : 0;
            }
            delete state;
            *socketContext = nullptr;
        }
    }

    // The current request is over: the time limit starts again for the next one.
    static void completed(void* server, MHD_Connection*, void** context, MHD_RequestTerminationCode)
    {
        if (auto* state = static_cast<Connection*>(*context)) {
            std::lock_guard<std::mutex> lock(static_cast<HttpServer*>(server)->m_lock);
            state->waitingSince = Clock::now();
            state->begun = false;
            state->answered = false;
        }
    }

    // Called once per request with the target as sent; its result becomes the request's
    // context. The state belongs to the connection, so a request that never reaches the
    // handler (malformed headers) leaves nothing behind.
    static void* uri(void* server, const char* target, MHD_Connection* connection)
    {
        const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
        auto* state = info ? static_cast<Connection*>(info->socket_context) : nullptr;
        if (state) {
            state->rawTarget = QByteArray(target);
            state->seen = false;
            state->bodyBytes = 0;
            std::lock_guard<std::mutex> lock(static_cast<HttpServer*>(server)->m_lock);
            state->begun = true;
        }
        return state;
    }

    static MHD_Result answer(HttpServer* self, Connection* state, const HttpResponse& response)
    {
        {
            std::lock_guard<std::mutex> lock(self->m_lock);
            state->answered = true;
        }
        return queue(state->connection, response);
    }

    static MHD_Result access(void* server, MHD_Connection* connection, const char*, const char* method, const char*,
                             const char*, size_t* uploadSize, void** context)
    {
        auto* self = static_cast<HttpServer*>(server);
        auto* state = static_cast<Connection*>(*context);
        if (!state)
            return MHD_NO;
        if (!state->seen) {
            // Answering only on a later call keeps the connection alive.
            state->seen = true;
            const char* length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
            if (length && std::strtoull(length, nullptr, 10) > kMaxBodySize)
                return answer(self, state, HttpResponse::withStatus(MHD_HTTP_CONTENT_TOO_LARGE));
            return MHD_YES;
        }
        if (*uploadSize > 0) {
            // Bodies are not used; a chunked one that grows too large ends the connection.
            state->bodyBytes += qint64(*uploadSize);
            *uploadSize = 0;
            return state->bodyBytes > kMaxBodySize ? MHD_NO : MHD_YES;
        }
        return answer(self, state, self->m_handler(makeRequest(method, state->rawTarget)));
    }

    static void log(void* server, const char* format, va_list arguments)
    {
        char text[512];
        std::vsnprintf(text, sizeof text, format, arguments);
        // The connections a sweep shut down end in one of these, one each: the sweep's own
        // line tells of them all. Which one depends on whether the shutdown came between
        // two reads or during one.
        static const char* const swept[] = {"Connection socket is closed when reading request",
                                            "Socket has been disconnected when reading request"};
        auto* const self = static_cast<HttpServer*>(server);
        if (self->m_closing > 0
            && std::any_of(std::begin(swept), std::end(swept),
                           [&text](const char* end) { return std::strncmp(text, end, std::strlen(end)) == 0; }))
            return;
        // A client that breaks off requests in a loop would make a line each.
        int heldBack = 0;
        if (!self->m_messageLines.take(heldBack))
            return;
        if (heldBack > 0)
            LOG(WARNING) << "HTTP server held back " << heldBack << " of its messages";
        // Some messages hold the request's path, and with it an app's id.
        LOG(WARNING) << "HTTP server: " << escapedForLog(withEdgeAppIdsHidden(QString::fromUtf8(text).trimmed()));
    }
};

HttpServer::HttpServer(Handler handler, QObject* parent, std::chrono::milliseconds requestTimeLimit)
    : QObject(parent)
    , m_handler(std::move(handler))
    , m_requestTimeLimit(requestTimeLimit)
{
}

HttpServer::~HttpServer()
{
    stop();
}

void HttpServer::stop()
{
    // libmicrohttpd's thread ends first: it closes the connections, and with them goes
    // every descriptor the sweep might shut down.
    if (m_daemon) {
        MHD_stop_daemon(m_daemon);
        m_daemon = nullptr;
    }
    if (m_sweeper.joinable()) {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_stopping = true;
        }
        m_connected.notify_one();
        m_sweeper.join();
    }
}

bool HttpServer::listen()
{
    if (m_daemon || m_port != 0)
        return false;
    // Loopback only: apps' scripts carry their secrets, and the web views reach the
    // server at 127.0.0.1 anyway.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = 0;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The threads take their scheduling from the thread that starts them: the GUI thread
    // runs real-time on a CPU of its own.
    const NormalPlacementScope normal(QStringLiteral("the edge app server"));
    m_daemon = MHD_start_daemon(MHD_USE_EPOLL_INTERNAL_THREAD | MHD_USE_ITC | MHD_USE_ERROR_LOG, 0, nullptr, nullptr,
                                &Trampolines::access, this,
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
    const MHD_DaemonInfo* bound = MHD_get_daemon_info(m_daemon, MHD_DAEMON_INFO_BIND_PORT);
    if (!bound || bound->port == 0) {
        LOG(ERROR) << "The HTTP server gave no port";
        MHD_stop_daemon(m_daemon);
        m_daemon = nullptr;
        return false;
    }
    m_port = bound->port;
    m_sweeper = std::thread([this] { sweepWhileConnected(); });
    pthread_setname_np(m_sweeper.native_handle(), "EdgeSweep");
    return true;
}

void HttpServer::sweepWhileConnected()
{
    std::unique_lock<std::mutex> lock(m_lock);
    while (!m_stopping) {
        // Asleep while no connection is open.
        if (m_connections.empty()) {
            m_connected.wait(lock);
            continue;
        }
        if (!m_connected.wait_for(lock, kSweepInterval, [this] { return m_stopping; }))
            sweep(lock);
    }
}

void HttpServer::sweep(std::unique_lock<std::mutex>& lock)
{
    const Clock::time_point now = Clock::now();
    int closed = 0;
    int begun = 0;
    for (Connection* state : m_connections) {
        // A response on its way is not held against the client.
        if (state->answered || state->closing || state->fd < 0 || now - state->waitingSince < m_requestTimeLimit)
            continue;
        // Counted first: libmicrohttpd's thread reads the end of the stream at once, closes
        // the connection itself and logs why, which the log callback must know to leave out.
        state->closing = true;
        ++m_closing;
        ::shutdown(state->fd, SHUT_RDWR);
        ++closed;
        begun += state->begun ? 1 : 0;
    }
    if (closed == 0)
        return;
    lock.unlock();
    const auto seconds = std::chrono::duration<double>(m_requestTimeLimit).count();
    // A started request that never completes is a stuck or hostile client; a quiet
    // connection is a web engine keeping one for later.
    if (begun > 0)
        LOG(WARNING) << "Edge app server closed " << closed << " connections that sent no complete request within "
                     << seconds << " s";
    else
        VLOG(1) << "Edge app server closed " << closed << " quiet connections after " << seconds << " s";
    lock.lock();
}
