// The assembled viewer as a user meets it: a full-screen window with the idle image,
// keep-alive pings, rotation from the content folder, the placement of its GUI and render
// threads, and the restart when the firmware reports another resolution shortly after boot.
#include "notifysocket.h"
#include "screen.h"
#include "viewerprocess.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>


using namespace std::chrono_literals;
using testsupport::NotifySocket;
using testsupport::ViewerProcess;

namespace {

// How long each viewer may take to log its start line.
constexpr auto startTimeout = 60s;
// The line that marks a viewer as started; the first test expects the content path right after it.
const QString startedText = QStringLiteral("Viewer started. Playing content at ");
// Sends glog output to stderr, where ViewerProcess collects it.
const QStringList logToStderr = {QStringLiteral("GLOG_logtostderr=1")};

bool writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

QString readFile(const QString& path)
{
    QFile file(path);
    // An unreadable file, such as that of a thread that has ended, gives an empty string.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Scheduling and placement of one thread, from /proc.
struct ThreadPlacement {
    QString name;
    // -1 until parsed from stat, so a failed parse never looks like a real policy of 0.
    int policy = -1;
    int rtPriority = -1;
    // The kernel's list form of allowed CPUs, e.g. "1" for CPU 1 alone.
    QString cpus;
};

std::optional<ThreadPlacement> threadPlacement(qint64 pid, const QString& tid)
{
    const QString dir = QStringLiteral("/proc/%1/task/%2/").arg(pid).arg(tid);
    const QString stat = readFile(dir + "stat");
    // The thread name in stat is in parentheses and may itself hold spaces or ')', so the fields
    // are counted from the last ')'.
    const int close = stat.lastIndexOf(QLatin1Char(')'));
    if (close < 0)
        return std::nullopt;
    // Skipping ") " makes fields[0] stat field 3, so index i is field i + 3: 37 is field 40 and 38
    // is field 41.
    const QStringList fields = stat.mid(close + 2).split(QLatin1Char(' '));
    // Index 38 needs at least 39 fields; a short or empty stat (the thread is gone) gives nullopt.
    if (fields.size() < 39)
        return std::nullopt;
    ThreadPlacement placement;
    placement.name = readFile(dir + "comm").trimmed();
    placement.rtPriority = fields.at(37).toInt(); // field 40 of stat
    placement.policy = fields.at(38).toInt();     // field 41
    // The status line is a key, a tab, then the value; section(1) takes the value.
    for (const QString& line : readFile(dir + "status").split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1String("Cpus_allowed_list:")))
            placement.cpus = line.section(QLatin1Char('\t'), 1).trimmed();
    return placement;
}

// /proc/uptime replaced by a file of ours for as long as this exists. The test runs in a
// private mount namespace, so the host never sees the bind mount.
class FakeUptime {
public:
    // The file is written and then bind-mounted over /proc/uptime; if either step fails,
    // isMounted() reports false and nothing is undone later.
    explicit FakeUptime(const QByteArray& content)
    {
        // m_dir is declared first, so it is created before this body runs.
        m_path = m_dir.filePath(QStringLiteral("uptime"));
        m_mounted = writeFile(m_path, content)
            && QProcess::execute(QStringLiteral("mount"), {QStringLiteral("--bind"), m_path, QStringLiteral("/proc/uptime")}) == 0;
    }
    ~FakeUptime()
    {
        // Unmounts only what was mounted. Members are destroyed after this body, so the file under
        // the mount outlives the mount.
        if (m_mounted)
            QProcess::execute(QStringLiteral("umount"), {QStringLiteral("/proc/uptime")});
    }
    bool isMounted() const { return m_mounted; }

private:
    QTemporaryDir m_dir;
    QString m_path;
    bool m_mounted = false;
};

class ClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed ASSERT in SetUp skips the test body.
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("KESTROVA_VIEWER")) << "the CTest registration sets it";
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "source tools/headless-env.sh before running";
        // Each test gets its own empty temporary directory as the content folder.
        ASSERT_TRUE(content.isValid());
    }

    // PATH with our stand-in for the firmware tool first.
    QString pathWithFakeTvservice() const
    {
        // The macro joins the literal at compile time. The ':' then the inherited PATH leaves
        // every other tool where the viewer would find it.
        return QStringLiteral(KESTROVA_SOURCE_DIR "/tests/fixtures/tvservice:") + qEnvironmentVariable("PATH");
    }

    QTemporaryDir content;
};

} // namespace

TEST_F(ClientTest, FullScreenWindowWithTheIdleImage)
{
    ViewerProcess viewer;
    ASSERT_TRUE(viewer.start({content.path()}, logToStderr)) << viewer.errorString().toStdString();
    ASSERT_TRUE(viewer.waitForStandardError(startedText + content.path(), startTimeout))
        << viewer.standardError().toStdString();
    // The log must name this resolution at start-up.
    EXPECT_TRUE(viewer.standardError().contains(QStringLiteral("Player resolution: 1920x1080")));

    // The bare X root is a grey weave; the window must cover all of it, black.
    QTemporaryDir shots;
    // Waits up to ten seconds for the top-left and bottom-right pixels to turn black, i.e. until
    // the window covers both corners.
    const QImage shot = testsupport::waitForScreen(
        shots.filePath(QStringLiteral("screen.png")),
        [](const QImage& shot) { return shot.pixel(0, 0) == qRgb(0, 0, 0) && shot.pixel(1919, 1079) == qRgb(0, 0, 0); },
        10s);
    ASSERT_FALSE(shot.isNull()) << "no screenshot";
    ASSERT_EQ(shot.size(), QSize(1920, 1080));
    // A stride of 7 samples 275 × 155 = 42,625 pixels over the whole screen; any one of them not
    // black fails.
    int notBlack = 0;
    for (int y = 0; y < shot.height(); y += 7)
        for (int x = 0; x < shot.width(); x += 7)
            notBlack += shot.pixel(x, y) != qRgb(0, 0, 0);
    EXPECT_EQ(notBlack, 0);
    // Any mention of KestrovaBlack in the log fails this check.
    EXPECT_FALSE(viewer.standardError().contains(QStringLiteral("KestrovaBlack"))) << "the idle image loads";

    // It keeps running until stopped.
    EXPECT_FALSE(viewer.waitForExit(2s).finished);
}

TEST_F(ClientTest, RotationFromTheContentFolder)
{
    // Written before start, so the first rotation the viewer reads is 1.
    ASSERT_TRUE(writeFile(content.filePath(QStringLiteral(".rotation")), "1\n"));
    ViewerProcess viewer;
    // QML's console.log is a debug message: visible from verbosity 1.
    ASSERT_TRUE(viewer.start({content.path()}, logToStderr + QStringList{QStringLiteral("GLOG_v=1")}))
        << viewer.errorString().toStdString();
    ASSERT_TRUE(viewer.waitForStandardError(startedText, startTimeout)) << viewer.standardError().toStdString();
    // The "] " anchors the text to the end of glog's line header.
    EXPECT_TRUE(viewer.standardError().contains(QStringLiteral("] Viewer rotation:1\n")))
        << viewer.standardError().toStdString();

    // A change while running reaches QML, which logs the window size once more.
    const QString resolution = QStringLiteral("Viewer resolution: 1920x1080");
    // Counts the lines logged so far, so only a later one can satisfy the wait below.
    const int logged = viewer.standardError().count(resolution);
    ASSERT_GE(logged, 1) << "start-up logs it";
    ASSERT_TRUE(writeFile(content.filePath(QStringLiteral(".rotation")), "2\n"));
    // The third argument waits for occurrence number logged + 1, which only a line logged after
    // the new rotation can supply.
    EXPECT_TRUE(viewer.waitForStandardError(resolution, 30s, logged + 1)) << viewer.standardError().toStdString();
}

TEST_F(ClientTest, KeepAlivePingsOnlyWithTheWatchdogOption)
{
    const struct {
        const char* name;
        QStringList options;
        bool pings;
    } cases[] = {
        {"with -w", {QStringLiteral("-w")}, true},
        {"without -w", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new socket for each case, so datagrams from one viewer never count for the other.
        NotifySocket notify;
        ASSERT_TRUE(notify.isBound());
        ViewerProcess viewer;
        // NOTIFY_SOCKET points the viewer at the test's socket instead of a service manager.
        ASSERT_TRUE(viewer.start(c.options + QStringList{content.path()},
                                 logToStderr + QStringList{QStringLiteral("NOTIFY_SOCKET=") + notify.path(),
                                                           QStringLiteral("GLOG_v=1")}))
            << viewer.errorString().toStdString();
        ASSERT_TRUE(viewer.waitForStandardError(startedText, startTimeout)) << viewer.standardError().toStdString();
        // Listens for 3.5 s after the start line.
        const QStringList datagrams = notify.receiveFor(3500ms);
        if (c.pings) {
            // One during start-up, then one a second from the QML timer.
            EXPECT_GE(datagrams.size(), 3) << datagrams.join(' ').toStdString();
            // Every datagram must be exactly WATCHDOG=1, so any other notification sent in the
            // window fails this case.
            for (const QString& datagram : datagrams)
                EXPECT_EQ(datagram, "WATCHDOG=1");
        } else {
            // Without the option, nothing at all may arrive in the window.
            EXPECT_TRUE(datagrams.isEmpty()) << datagrams.join(' ').toStdString();
        }
        // The web engine watchdog is told either way.
        EXPECT_TRUE(viewer.standardError().contains(QStringLiteral("WebEngineWatchdog notified")))
            << viewer.standardError().toStdString();
    }
}

TEST_F(ClientTest, GuiAndRenderThreadsRunOnCpuOneAtRealtimePriority)
{
    ViewerProcess viewer;
    ASSERT_TRUE(viewer.start({content.path()}, logToStderr + QStringList{QStringLiteral("GLOG_v=1")}))
        << viewer.errorString().toStdString();
    // Waits for the Render lines, which may come later than the GUI thread's.
    ASSERT_TRUE(viewer.waitForStandardError(QStringLiteral("Set CPU affinity for Render to 2"), startTimeout))
        << viewer.standardError().toStdString();
    // The GUI thread's name is too long for the system, so it keeps its own.
    EXPECT_TRUE(viewer.standardError().contains(QStringLiteral("Set CPU affinity for kestrova-client app to 2")));
    EXPECT_TRUE(viewer.standardError().contains(QStringLiteral("Set realtime priority 49 for kestrova-client app")));
    ASSERT_TRUE(viewer.waitForStandardError(QStringLiteral("Set realtime priority 49 for Render"), startTimeout));

    // The main thread's task id equals the process id.
    const auto gui = threadPlacement(viewer.pid(), QString::number(viewer.pid()));
    ASSERT_TRUE(gui.has_value());
    EXPECT_EQ(gui->policy, 1) << "SCHED_FIFO";
    EXPECT_EQ(gui->rtPriority, 49);
    // The kernel's allowed list must be CPU 1 alone.
    EXPECT_EQ(gui->cpus, "1");

    std::optional<ThreadPlacement> render;
    // Scans every task; threads that end during the scan give nullopt and are skipped. If more
    // than one thread is named Render, the last one found is kept.
    for (const QString& tid : QDir(QStringLiteral("/proc/%1/task").arg(viewer.pid())).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const auto placement = threadPlacement(viewer.pid(), tid);
        if (placement && placement->name == "Render")
            render = placement;
    }
    ASSERT_TRUE(render.has_value()) << "no thread named Render";
    EXPECT_EQ(render->policy, 1);
    EXPECT_EQ(render->rtPriority, 49);
    EXPECT_EQ(render->cpus, "1");
}

TEST_F(ClientTest, FrameTimingAtVerbosityTwo)
{
    ViewerProcess viewer;
    ASSERT_TRUE(viewer.start({content.path()}, logToStderr + QStringList{QStringLiteral("GLOG_v=2")}))
        << viewer.errorString().toStdString();
    // Frame timing is logged only at verbosity 2; the first report names one frame.
    EXPECT_TRUE(viewer.waitForStandardError(QStringLiteral("] rendered 1 frames in "), startTimeout))
        << viewer.standardError().toStdString();
}

TEST_F(ClientTest, ResolutionCheckShortlyAfterBoot)
{
    struct Case {
        const char* name;
        QByteArray uptime;
        QString tvservice; // what the firmware tool reports
        QString uptimeLine;
        QString outcome;   // log text that settles the case
        bool exits;
    };
    // The first field of uptime is logged as whole seconds: 120.48 gives 120 and 181.20 gives 181.
    // A text that does not parse is logged as -1 and the check is skipped. A tvservice report of
    // 1280x720 against the viewer's 1920x1080 ends in a restart; a matching one leaves the viewer
    // running.
    const Case cases[] = {
        {"mismatch restarts", "120.48 230.11\n", QStringLiteral("state 0x12000a [HDMI CEA (4) RGB lim 16:9], 1280x720 @ 60.00Hz, progressive"),
         QStringLiteral("Uptime is 120 seconds. Starting resolution checker"),
         QStringLiteral("Resolution reported by tvservice: (1280, 720) does not match viewer resolution: (1920, 1080). Restarting."),
         true},
        {"match keeps running", "12.00 20.00\n", QStringLiteral("state 0x12000a [HDMI CEA (16) RGB lim 16:9], 1920x1080 @ 60.00Hz, progressive"),
         QStringLiteral("Uptime is 12 seconds. Starting resolution checker"),
         QStringLiteral("Resolution reported by tvservice: 1920x1080."), false},
        {"too long after boot", "181.20 20.00\n", QString(), QStringLiteral("Uptime is 181 seconds. Skipping resolution checker"),
         QString(), false},
        {"unreadable uptime", "not a number\n", QString(), QStringLiteral("Uptime is -1 seconds. Skipping resolution checker"),
         QStringLiteral("Failed to parse uptime from /proc/uptime"), false},
    };
    // Each viewer gets its own uptime in turn, then all wait for their checks together.
    QTemporaryDir outputs;
    // Keeps every viewer running until the second loop has checked it.
    std::vector<std::unique_ptr<ViewerProcess>> viewers;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeUptime uptime(c.uptime);
        ASSERT_TRUE(uptime.isMounted());
        const QString report = outputs.filePath(QString::fromLatin1(c.name));
        // Empty for the cases that skip the check.
        ASSERT_TRUE(writeFile(report, c.tvservice.toLatin1()));
        auto viewer = std::make_unique<ViewerProcess>();
        viewer->environment().insert(QStringLiteral("PATH"), pathWithFakeTvservice());
        ASSERT_TRUE(viewer->start({content.path()}, logToStderr + QStringList{QStringLiteral("FAKE_TVSERVICE_OUTPUT=") + report}))
            << viewer->errorString().toStdString();
        ASSERT_TRUE(viewer->waitForStandardError(startedText, startTimeout)) << viewer->standardError().toStdString();
        EXPECT_TRUE(viewer->standardError().contains(c.uptimeLine)) << viewer->standardError().toStdString();
        viewers.push_back(std::move(viewer));
    }
    // The viewers run side by side, so their waits of up to 90 s overlap instead of adding up.
    for (size_t i = 0; i < viewers.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        ViewerProcess& viewer = *viewers[i];
        // The case too long after boot has no outcome line to wait for.
        if (!c.outcome.isEmpty()) {
            EXPECT_TRUE(viewer.waitForStandardError(c.outcome, 90s)) << viewer.standardError().toStdString();
        }
        if (c.exits) {
            const auto exit = viewer.waitForExit(30s);
            EXPECT_TRUE(exit.finished);
            EXPECT_FALSE(exit.crashed);
            // A restart ends the process with code 255, not with a crash.
            EXPECT_EQ(exit.code, 255);
        } else {
            // Two seconds later the viewer must still be running, and it must never have logged a
            // restart.
            EXPECT_FALSE(viewer.waitForExit(2s).finished) << viewer.standardError().toStdString();
            EXPECT_FALSE(viewer.standardError().contains(QStringLiteral("Restarting.")));
        }
    }
}
