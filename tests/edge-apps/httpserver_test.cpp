// The edge-app server's own thread and its clients: requests are answered at normal
// priority while the starting thread runs real-time or is blocked; clients that begin
// requests and never finish them are closed after the request time limit, so that web
// views are answered again; a server without connections sleeps.
#include "edgeservertest.h"
#include "edge-apps/httpserver.h"

#include "base/procstat.h"
#include "base/threadplacement.h"
#include "threadtuning.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QTcpSocket>
#include <QTimer>
#include <QtTest/QTest>

#include <gmock/gmock.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <memory>
#include <numeric>
#include <regex>
#include <vector>

#include <sched.h>
#include <unistd.h>

using namespace std::chrono_literals;
using testsupport::Cpus;
using testsupport::Scheduling;

namespace {

// The threads of this process that `before` does not list.
QList<pid_t> threadsSince(const QList<pid_t>& before)
{
    QList<pid_t> added;
    for (pid_t tid : threadsOf(::getpid()))
        if (!before.contains(tid))
            added.append(tid);
    return added;
}

// Context switches of a thread so far: it ran this often.
qint64 switchesOf(pid_t tid)
{
    QFile status(QStringLiteral("/proc/self/task/%1/status").arg(tid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    qint64 total = 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.contains("ctxt_switches:"))
            total += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
    return total;
}

int policyOf(pid_t tid)
{
    return sched_getscheduler(tid) & ~SCHED_RESET_ON_FORK;
}

Cpus cpusOfThread(pid_t tid)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    EXPECT_EQ(sched_getaffinity(tid, sizeof(set), &set), 0);
    return testsupport::cpusOf(set);
}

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
    constexpr auto kSweepIdle = 1500ms; // a sweep interval and a margin
    HttpServer server([](const HttpRequest&) {
        HttpResponse response;
        response.body = "answered";
        return response;
    }, nullptr, kLimit);
    const QList<pid_t> earlier = threadsOf(::getpid());
    ASSERT_TRUE(server.listen());
    const QList<pid_t> serverThreads = threadsSince(earlier);
    ASSERT_FALSE(serverThreads.isEmpty());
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

    // Idle again, the server's threads sleep: past the last sweep they do not run at all.
    QTest::qWait(int((kSweepIdle).count()));
    std::vector<qint64> before;
    for (pid_t tid : serverThreads)
        before.push_back(switchesOf(tid));
    QTest::qWait(2500);
    for (int i = 0; i < serverThreads.size(); ++i)
        EXPECT_EQ(switchesOf(serverThreads[i]), before[size_t(i)]) << "thread " << serverThreads[i] << " woke while idle";
}

// Started by a thread that runs SCHED_FIFO on one CPU, as the viewer's GUI thread does, the
// server answers from threads of its own at normal priority on the CPUs the process started
// with, and the starting thread keeps its placement. Answers come while the starting thread
// is blocked: nothing of its event loop serves them.
TEST(HttpServer, ServesFromNormalThreadsOfItsOwn)
{
    std::atomic<pid_t> servedBy{0};
    HttpServer server([&servedBy](const HttpRequest&) {
        servedBy = ::gettid();
        HttpResponse response;
        response.body = "served";
        return response;
    });
    const bool realtime = testsupport::realtimeAllowed();
    const pthread_t self = ::pthread_self();
    const Cpus savedCpus = testsupport::affinityOf(self);
    const Cpus pinned{savedCpus.back()};
    if (realtime) {
        sched_param param{};
        param.sched_priority = 10;
        ASSERT_EQ(pthread_setschedparam(self, SCHED_FIFO, &param), 0);
        testsupport::setAffinity(self, pinned);
    }
    const QList<pid_t> earlier = threadsOf(::getpid());
    const bool listening = server.listen();
    const QList<pid_t> started = threadsSince(earlier);
    const Scheduling after = testsupport::schedulingOf(self);
    const Cpus afterCpus = testsupport::affinityOf(self);
    testsupport::makeNormal(self);
    testsupport::setAffinity(self, savedCpus);
    ASSERT_TRUE(listening);
    if (realtime) {
        EXPECT_EQ(after, (Scheduling{SCHED_FIFO, 10})) << "the starting thread keeps its priority";
        EXPECT_EQ(afterCpus, pinned) << "and its CPU";
    } else {
        std::cout << "SCHED_FIFO is not permitted here: only the blocked thread is tried\n";
    }

    // Blocked in the wait for a child, the test's thread runs no event loop.
    QProcess curl;
    curl.start(QStringLiteral("curl"), {"-sS", "--noproxy", "*", "--max-time", "10",
                                        QStringLiteral("http://127.0.0.1:%1/").arg(server.port())});
    ASSERT_TRUE(curl.waitForFinished(15000));
    EXPECT_EQ(curl.readAllStandardOutput(), "served") << curl.readAllStandardError().toStdString();

    const pid_t serving = servedBy;
    EXPECT_NE(serving, ::gettid());
    EXPECT_TRUE(started.contains(serving)) << "a thread the server started answered";
    const Cpus startCpus = testsupport::cpusOf(startingCpus());
    for (pid_t tid : started) {
        SCOPED_TRACE(threadName(::getpid(), tid).toStdString());
        EXPECT_EQ(policyOf(tid), SCHED_OTHER);
        EXPECT_EQ(cpusOfThread(tid), startCpus);
    }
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
