// The edge-app server under clients that begin requests and never finish them: they are
// closed after the request time limit, so that web views are answered again, and a
// server without connections runs no timer.
#include "edgeservertest.h"
#include "edge-apps/httpserver.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>
#include <QtTest/QTest>

#include <gmock/gmock.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <numeric>
#include <regex>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Clients that each begin a request and then send one more header line every half second,
// never its end.
class SlowClients {
public:
    SlowClients(quint16 port, int count)
    {
        for (int i = 0; i < count; ++i) {
            auto socket = std::make_unique<QTcpSocket>();
            socket->connectToHost(QHostAddress(QHostAddress::LocalHost), port);
            socket->write("GET /edge/1/index.html HTTP/1.1\r\nHost: 127.0.0.1\r\n");
            m_sockets.push_back(std::move(socket));
        }
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            for (const auto& socket : m_sockets)
                if (socket->state() == QAbstractSocket::ConnectedState)
                    socket->write("X-Slow: 1\r\n");
        });
        m_timer.start(500);
    }
    int inState(QAbstractSocket::SocketState state) const
    {
        return int(std::count_if(m_sockets.begin(), m_sockets.end(),
                                 [state](const auto& socket) { return socket->state() == state; }));
    }

private:
    std::vector<std::unique_ptr<QTcpSocket>> m_sockets;
    QTimer m_timer;
};

// The connections each WARNING line says a sweep closed; -1 for a line of another kind.
std::vector<int> sweptCounts(const LogCapture& log)
{
    static const std::regex line("Edge app server closed ([0-9]+) connections that sent no complete request within .*");
    std::vector<int> counts;
    for (const auto& message : log.messages(google::GLOG_WARNING)) {
        std::smatch match;
        counts.push_back(std::regex_match(message, match, line) ? std::stoi(match[1]) : -1);
    }
    return counts;
}

QString root(quint16 port)
{
    return QStringLiteral("http://127.0.0.1:%1/").arg(port);
}

// More slow clients than the server takes connections: they are all closed, a few lines
// saying how many, and a request made meanwhile is answered within the limit and one
// sweep. Once no connection is left, no timer of the server runs.
TEST(HttpServer, SlowClientsAreClosedAndOthersAnsweredAgain)
{
    constexpr auto kLimit = 1500ms;
    HttpServer server([](const HttpRequest&) {
        HttpResponse response;
        response.body = "answered";
        return response;
    }, nullptr, kLimit);
    ASSERT_TRUE(server.listen());
    LogCapture log;
    const int slow = int(HttpServer::kConnectionLimit) + 44;
    SlowClients clients(server.port(), slow);
    ASSERT_TRUE(QTest::qWaitFor([&] { return clients.inState(QAbstractSocket::ConnectedState) == slow; }, 20000));

    QElapsedTimer clock;
    clock.start();
    const auto answer = edgetesting::curl({"--max-time", "20", root(server.port())});
    const qint64 waited = clock.elapsed();
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "answered");
    EXPECT_LT(waited, (kLimit + 1s + 3s).count()) << "the limit, one sweep and a margin";

    // Those the server could not take at first are taken and closed by a later sweep.
    EXPECT_TRUE(QTest::qWaitFor([&] { return clients.inState(QAbstractSocket::UnconnectedState) == slow; },
                                int((3 * kLimit + 5s).count())));
    const auto counts = sweptCounts(log);
    EXPECT_THAT(counts, ::testing::Each(::testing::Gt(0))) << "only sweep lines, none empty";
    EXPECT_EQ(std::accumulate(counts.begin(), counts.end(), 0), slow);
    EXPECT_LE(counts.size(), 6u) << "one line per sweep, not one per connection";
    for (QTimer* timer : server.findChildren<QTimer*>())
        EXPECT_TRUE(QTest::qWaitFor([timer] { return !timer->isActive(); }, 5000)) << "no timer runs while idle";
}

// A keep-alive connection whose requests each complete in time stays open past the limit;
// once quiet it is closed too, without a warning.
TEST(HttpServer, KeptAliveConnectionsStayWhileTheyAsk)
{
    constexpr auto kLimit = 1500ms;
    HttpServer server([](const HttpRequest&) { return HttpResponse::withStatus(204); }, nullptr, kLimit);
    ASSERT_TRUE(server.listen());
    LogCapture log;
    QTcpSocket socket;
    QByteArray received;
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { received += socket.readAll(); });
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), server.port());
    ASSERT_TRUE(socket.waitForConnected(5000));
    for (int request = 0; request < 8; ++request) {
        socket.write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        QTest::qWait(300);
    }
    EXPECT_EQ(received.count("HTTP/1.1 204"), 8) << received.toStdString();
    EXPECT_EQ(socket.state(), QAbstractSocket::ConnectedState) << "2.4 s of requests on one connection";
    EXPECT_TRUE(QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, 5000));
    EXPECT_THAT(log.messages(google::GLOG_WARNING), ::testing::IsEmpty());
}

// The server as the viewer runs it, with its own limit: an app's file is answered again
// about ten seconds after slow clients took every connection.
TEST_F(EdgeServerTest, AppsLoadAgainWhileSlowClientsHoldTheServer)
{
    const QString id = serveLocal(QStringLiteral("clock"), demoTree());
    const int slow = int(HttpServer::kConnectionLimit) + 44;
    SlowClients clients(server->port(), slow);
    ASSERT_TRUE(QTest::qWaitFor([&] { return clients.inState(QAbstractSocket::ConnectedState) == slow; }, 20000));
    QElapsedTimer clock;
    clock.start();
    const auto answer = edgetesting::curl({"--max-time", "30", url("/edge/" + id + "/index.html")});
    const qint64 waited = clock.elapsed();
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "<html>app</html>");
    EXPECT_LT(waited, (HttpServer::kRequestTimeLimit + 1s + 3s).count()) << "the limit, one sweep and a margin";
}

} // namespace
