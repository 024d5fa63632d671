// The watchdogs' own thread: keep-alives to the service manager and the web engine
// watchdog, and a thread that ends with its owner.
#include "media/viewer.h"
#include "shell/watchdognotifier.h"
#include "shell/watchdogthread.h"

#include "logcapture.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMetaObject>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using testsupport::LogCapture;
using testsupport::Verbosity;

namespace {

constexpr int kTimeoutMs = 10000;

// A datagram socket owned by the test and announced as NOTIFY_SOCKET while it exists.
class NotifySocket {
public:
    NotifySocket()
    {
        m_path = m_dir.filePath(QStringLiteral("notify"));
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(m_path);
        if (m_fd < 0 || size_t(path.size()) >= sizeof(address.sun_path))
            return;
        std::copy(path.begin(), path.end(), address.sun_path);
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            ::close(m_fd);
            m_fd = -1;
            return;
        }
        ::setenv("NOTIFY_SOCKET", path.constData(), 1);
    }
    ~NotifySocket()
    {
        ::unsetenv("NOTIFY_SOCKET");
        if (m_fd >= 0)
            ::close(m_fd);
    }
    NotifySocket(const NotifySocket&) = delete;
    NotifySocket& operator=(const NotifySocket&) = delete;

    bool isOpen() const { return m_fd >= 0; }
    QString path() const { return m_path; }

    // The datagrams waiting now. sd_notify sends before it returns, so whatever was sent
    // is here already.
    std::vector<std::string> received()
    {
        std::vector<std::string> result;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(m_fd, buffer, sizeof(buffer), MSG_DONTWAIT);
            if (n < 0)
                break;
            result.emplace_back(buffer, size_t(n));
        }
        return result;
    }

private:
    QTemporaryDir m_dir;
    QString m_path;
    int m_fd = -1;
};

} // namespace

TEST(WatchdogNotifier, KeepAliveOnlyWhenEnabled)
{
    struct Case {
        const char* name;
        bool enabled;
        std::vector<std::string> datagrams;
        std::vector<std::string> log;
    };
    const Case cases[] = {
        {"enabled", true, {"WATCHDOG=1", "WATCHDOG=1"}, {"I:Sending keep-alive.", "I:Sending keep-alive."}},
        {"disabled", false, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NotifySocket socket;
        ASSERT_TRUE(socket.isOpen());
        Verbosity verbose(1);
        LogCapture capture;
        const WatchdogNotifier notifier(c.enabled);
        // Twice: the first keep-alive must not use up the socket's address.
        notifier.notify();
        notifier.notify();
        EXPECT_EQ(socket.received(), c.datagrams);
        EXPECT_EQ(capture.summary(), c.log);
        EXPECT_EQ(qgetenv("NOTIFY_SOCKET").toStdString(), socket.path().toStdString());
    }
}

TEST(WatchdogNotifier, StartUpGraceAsksForLongerTimeOnceAndGivesItBack)
{
    struct Case {
        const char* name;
        const char* watchdogUsec; // the service's time; nullptr: not watched
        bool asked;
        std::vector<std::string> datagrams;
    };
    const Case cases[] = {
        {"shorter than the grace", "30000000", true, {"WATCHDOG_USEC=120000000", "WATCHDOG_USEC=30000000"}},
        {"not watched", nullptr, false, {}},
        {"already longer", "300000000", false, {}},
        {"equal", "120000000", false, {}},
        {"not a number", "30s", false, {}},
        {"empty", "", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NotifySocket socket;
        ASSERT_TRUE(socket.isOpen());
        if (c.watchdogUsec)
            ::setenv("WATCHDOG_USEC", c.watchdogUsec, 1);
        else
            ::unsetenv("WATCHDOG_USEC");
        EXPECT_EQ(WatchdogNotifier::beginStartUpGrace(std::chrono::seconds(120)), c.asked);
        // The first frame gives the time back; every later frame says nothing.
        WatchdogNotifier::endStartUpGrace();
        WatchdogNotifier::endStartUpGrace();
        EXPECT_EQ(socket.received(), c.datagrams);
        ::unsetenv("WATCHDOG_USEC");
    }
}

TEST(WatchdogThread, KeepAlivesReachServiceManagerAndWebEngineWatchdog)
{
    const std::string watchdogLine = "WebEngineWatchdog notified";
    for (const bool enabled : {true, false}) {
        SCOPED_TRACE(enabled ? "notifier enabled" : "notifier disabled");
        const std::vector<std::string> expected =
            enabled ? std::vector<std::string>{"WATCHDOG=1"} : std::vector<std::string>{};
        NotifySocket socket;
        ASSERT_TRUE(socket.isOpen());
        QTemporaryDir dir;
        Verbosity verbose(1);
        LogCapture capture;

        WatchdogThread watchdogs{WatchdogNotifier(enabled)};
        EXPECT_EQ(socket.received(), expected) << "while constructing";
        // As the client wires them: QML calls the viewer, the viewer passes it on.
        Viewer viewer(dir.path());
        QObject::connect(&viewer, &Viewer::keepAlive, &watchdogs, &WatchdogThread::keepAlive);

        ASSERT_TRUE(QMetaObject::invokeMethod(&viewer, "notify"));
        EXPECT_EQ(socket.received(), expected) << "from notify()";
        // The watchdog takes the keep-alive on its own thread.
        EXPECT_TRUE(QTest::qWaitFor([&] { return capture.count(google::GLOG_INFO, watchdogLine) > 0; }, kTimeoutMs));
    }
}

// Threads of this process whose name is the given one (Qt names its threads after the
// thread object's class unless told otherwise).
int threadsNamed(const QByteArray& name)
{
    int count = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name)
            ++count;
    }
    return count;
}

TEST(WatchdogThread, DestructionStopsTheThread)
{
    QTemporaryDir dir;
    const int before = threadsNamed("QThread");
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        auto watchdogs = std::make_unique<WatchdogThread>(WatchdogNotifier(false));
        EXPECT_TRUE(QTest::qWaitFor([&] { return threadsNamed("QThread") == before + 1; }, 5000))
            << "the watchdog runs in a thread of its own";
        // Every other time a keep-alive is still queued for the watchdog when the thread goes.
        if (i % 2)
            watchdogs->keepAlive();
        watchdogs.reset();
        // The system thread may outlive QThread::wait() by a moment.
        EXPECT_TRUE(QTest::qWaitFor([&] { return threadsNamed("QThread") == before; }, 5000))
            << "the thread has ended with its owner";
    }
}

int main(int argc, char** argv)
{
    google::InitGoogleLogging(argv[0]);
    FLAGS_logtostderr = true;
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
