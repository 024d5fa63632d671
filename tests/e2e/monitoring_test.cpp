// The viewer as a fleet's monitoring meets it: Debian's node_exporter reading the metrics
// file through its textfile collector, promtool judging the file, getStatus over a private
// system bus, and proof of play as journal entries on the test's own journal socket.
#include "journalcapture.h"
#include "polling.h"
#include "presentation.h"
#include "privatebus.h"
#include "viewerlog.h"
#include "viewerprocess.h"
#include "webtestserver.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;
using testsupport::ClientResult;
using testsupport::JournalCapture;
using testsupport::JournalEntry;
using testsupport::pollUntil;
using testsupport::Presentation;
using testsupport::PrivateBus;
using testsupport::ViewerProcess;
using testsupport::WebTestServer;

namespace {

// The MESSAGE_ID of proof-of-play journal entries.
const std::string playedMessageId = "7d3f0b6a9c2e4e51a8b4c6d1f2e9a073";
// The D-Bus policy from the source tree's packaging folder. KESTROVA_SOURCE_DIR must be defined
// when this file is compiled. Both bus tests hand it to viewerPolicy with user root and group
// nogroup.
const QString policyFile = QStringLiteral(KESTROVA_SOURCE_DIR "/packaging/dbus/com.kestrova.viewer.conf");
// Each startup wait gets this limit. The token test's poll gets it plus 30 s, because it also
// waits out two whole builds.
constexpr auto startTimeout = 60s;
// Logged on stderr once the viewer's bus service exists. It is awaited before the start line, so
// getStatus can later reach the service.
const QString registeredText = QStringLiteral("Dbus support is enabled: registered on the system bus");
const QString startedText = QStringLiteral("Viewer started. Playing content at ");

// A loopback port nobody listens on right now.
int freeLoopbackPort()
{
    // Binding to port 0 makes the kernel choose an unused loopback port, and getsockname reads
    // that port back. The socket is closed before returning, so nothing listens there afterwards.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Stays 0 when socket, bind or getsockname fails. If socket returns -1, bind fails on that
    // descriptor and 0 is returned.
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// node_exporter with nothing but its textfile collector, on a loopback port of its own.
class NodeExporter {
public:
    // The port is fixed before the process starts, so scrape() knows where to connect.
    explicit NodeExporter(const QString& textfileFolder)
        : m_port(freeLoopbackPort())
    {
        // Merges stdout and stderr, so output() gives both streams for a failure message.
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QStringLiteral("prometheus-node-exporter"),
                        {QStringLiteral("--web.listen-address=127.0.0.1:%1").arg(m_port),
                         QStringLiteral("--collector.disable-defaults"), QStringLiteral("--collector.textfile"),
                         QStringLiteral("--collector.textfile.directory=") + textfileFolder});
    }
    // Kills the exporter and waits up to 5 s, so it does not outlive the test that made it.
    ~NodeExporter()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }

    // Returns false if the program cannot be started within 10 s, for example when it is not
    // installed. The test turns that into its install hint.
    bool started() { return m_process.waitForStarted(10000); }
    // readAll consumes the text, so each call returns only what arrived since the previous call.
    QString output() { return QString::fromUtf8(m_process.readAll()); }

    // The text of /metrics; empty while it does not answer.
    QString scrape()
    {
        // With -f, curl exits non-zero on an HTTP error status. With -s, it prints nothing else.
        // --max-time bounds each attempt to 10 s.
        const ClientResult result = testsupport::runClient(
            QStringLiteral("curl"), {QStringLiteral("-sf"), QStringLiteral("--max-time"), QStringLiteral("10"),
                                     QStringLiteral("http://127.0.0.1:%1/metrics").arg(m_port)});
        // A refused connection, an HTTP error or a timeout gives an empty string. seriesValue
        // reads that as -1, so pollUntil keeps trying.
        return result.exitCode == 0 ? result.out : QString();
    }

private:
    int m_port;
    QProcess m_process;
};

// The value of one series line ("name{labels} value") of a scrape; -1 when it is absent.
double seriesValue(const QString& scrape, const QString& series)
{
    // The series is escaped, so its braces and quotes match literally. The line must match exactly
    // from start to end, labels in the order the exporter prints them. Example:
    // "kestrova_builds_played_total{kind=\"image\"} 12" gives 12.
    const QRegularExpression line(QStringLiteral("^") + QRegularExpression::escape(series) + QStringLiteral(" (\\S+)$"),
                                  QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = line.match(scrape);
    return match.hasMatch() ? match.captured(1).toDouble() : -1;
}

// The series carries a single label, so label order cannot affect the exact match in seriesValue.
const QString playedImages = QStringLiteral("kestrova_builds_played_total{kind=\"image\"}");

// Returns an empty string for an absent field. EXPECT_EQ then fails, showing the empty value,
// instead of the lookup throwing.
std::string field(const JournalEntry& entry, const std::string& name)
{
    const auto it = entry.find(name);
    return it == entry.end() ? std::string() : it->second;
}

class MonitoringTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An ASSERT in SetUp ends the test before its body runs.
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("KESTROVA_VIEWER")) << "the CTest registration sets it";
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "source tools/headless-env.sh before running";
        // The folder the exporter reads and the viewer writes kestrova.prom into. It is removed
        // when the fixture is destroyed.
        ASSERT_TRUE(metricsDir.isValid());
        // Colour builds of one second each, one after the other.
        content.slide(QStringLiteral("colours"), {{QStringLiteral("red.png"), 1}, {QStringLiteral("blue.png"), 1}});
        // Two one-second builds alternate, so the played count keeps rising while the test
        // watches.
        content.playlist({{QStringLiteral("colours"), 0}});
        // As the content sync leaves it in each version it delivers.
        content.write(QStringLiteral(".content_version"), QByteArray("5 ") + kContentHash + "\n");
    }
    // 64 hex characters. The test expects them verbatim in the metrics labels and in the status
    // answer.
    static constexpr const char* kContentHash = "0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0";

    Presentation content;
    QTemporaryDir metricsDir;
};

TEST_F(MonitoringTest, NodeExporterStatusCallAndJournalSeeWhatPlays)
{
    // Opened before the viewer starts, so entries from the first builds are captured.
    JournalCapture journal;
    ASSERT_TRUE(journal.isOpen()) << journal.error() << " (run the test under tests/with-private-journal.sh)";
    PrivateBus bus{{testsupport::viewerPolicy(policyFile, QStringLiteral("root"), QStringLiteral("nogroup"))}};
    ASSERT_TRUE(bus.isRunning()) << bus.errorString().toStdString();
    const QString metricsFile = QDir(metricsDir.path()).filePath(QStringLiteral("kestrova.prom"));

    ViewerProcess viewer;
    // logtostderr and GLOG_v=1 put the registration and start lines on stderr, where
    // waitForStandardError finds them. The bus address points the viewer at the private bus, not
    // the machine's.
    ASSERT_TRUE(viewer.start({QStringLiteral("--log-to-system-journal"), QStringLiteral("--metrics-file"), metricsFile,
                              content.path()},
                             {QStringLiteral("GLOG_logtostderr=1"), QStringLiteral("GLOG_v=1"),
                              QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS=") + bus.address()}))
        << viewer.errorString().toStdString();
    ASSERT_TRUE(viewer.waitForStandardError(registeredText, startTimeout)) << viewer.standardError().toStdString();
    ASSERT_TRUE(viewer.waitForStandardError(startedText, startTimeout)) << viewer.standardError().toStdString();

    // The textfile collector reads the folder on each scrape, so the exporter can start after the
    // viewer.
    NodeExporter exporter(metricsDir.path());
    ASSERT_TRUE(exporter.started()) << "prometheus-node-exporter (Debian's package) must be installed";
    QString first;
    // The viewer's log is read on meanwhile, so that a full pipe never holds it up.
    ASSERT_TRUE(pollUntil(
        [&] {
            viewer.standardError();
            first = exporter.scrape();
            // True only when curl succeeded and the series exists with a positive count.
            return seriesValue(first, playedImages) > 0;
        },
        40s, 500ms))
        << "no played builds in the scrape: " << first.toStdString() << exporter.output().toStdString();
    EXPECT_EQ(seriesValue(first, QStringLiteral("node_textfile_scrape_error")), 0) << first.toStdString();

    // The file is written again every 15 s: a later scrape counts more builds.
    const double playedAtFirst = seriesValue(first, playedImages);
    QString later;
    EXPECT_TRUE(pollUntil(
        [&] {
            viewer.standardError();
            later = exporter.scrape();
            return seriesValue(later, playedImages) > playedAtFirst;
        },
        40s, 1s))
        << "the played builds never rose above " << playedAtFirst << ": " << later.toStdString();
    EXPECT_EQ(seriesValue(later, QStringLiteral("node_textfile_scrape_error")), 0) << later.toStdString();
    EXPECT_EQ(seriesValue(later, QStringLiteral("kestrova_playable")), 1);
    // Above 10e6 bytes, that is over 10 MB resident.
    EXPECT_GT(seriesValue(later, QStringLiteral("kestrova_resident_memory_bytes")), 10e6);
    // More than 3, the count of standard input, output and error alone.
    EXPECT_GT(seriesValue(later, QStringLiteral("kestrova_open_fds")), 3);
    // node_exporter writes the labels in its own order.
    const QRegularExpression onScreen(QStringLiteral("^kestrova_on_screen_info\\{(.*)\\} 1$"),
                                      QRegularExpression::MultilineOption);
    // If no line matches, captured(1) is empty. Every label check below then fails, printing the
    // scrape.
    const QString labels = onScreen.match(later).captured(1);
    for (const QString& label : {QStringLiteral("slide=\"colours\""), QStringLiteral("kind=\"image\"")})
        EXPECT_TRUE(labels.split(QLatin1Char(',')).contains(label)) << label.toStdString() << " in " << later.toStdString();
    // The builds alternate each second, so either asset may be on screen. Anchoring at commas or
    // the ends keeps a label that merely ends in this text from counting.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("(^|,)asset=\"(red|blue)\\.png\"(,|$)")).match(labels).hasMatch())
        << labels.toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("(^|,)build=\"[01]\"(,|$)")).match(labels).hasMatch())
        << labels.toStdString();
    // The content version on screen.
    const QRegularExpression contentInfo(QStringLiteral("^kestrova_content_info\\{(.*)\\} 1$"),
                                         QRegularExpression::MultilineOption);
    // Splitting on commas works because no value in these labels contains one.
    const QStringList contentLabels = contentInfo.match(later).captured(1).split(QLatin1Char(','));
    EXPECT_TRUE(contentLabels.contains(QStringLiteral("version=\"5\""))) << later.toStdString();
    EXPECT_TRUE(contentLabels.contains(QStringLiteral("hash=\"%1\"").arg(QLatin1String(kContentHash))))
        << later.toStdString();
    // No temporary file stays behind.
    EXPECT_EQ(QDir(metricsDir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("kestrova.prom")});

    // promtool lints names, types and units as Prometheus' conventions ask.
    QProcess promtool;
    // promtool reads the metrics from standard input. Merged output puts its lint messages into
    // the failure text.
    promtool.setStandardInputFile(metricsFile);
    promtool.setProcessChannelMode(QProcess::MergedChannels);
    promtool.start(QStringLiteral("promtool"), {QStringLiteral("check"), QStringLiteral("metrics")});
    // waitForFinished also returns false when promtool cannot be started.
    ASSERT_TRUE(promtool.waitForFinished(30000)) << "promtool (Debian's prometheus package) must be installed";
    EXPECT_EQ(promtool.exitCode(), 0) << promtool.readAll().toStdString();

    // The status call names the build on screen.
    const ClientResult status = testsupport::gdbusCall(bus.address(), QStringLiteral("getStatus"));
    ASSERT_EQ(status.exitCode, 0) << status.err.toStdString();
    // The metric's key is matched only up to "<", so any value passes.
    for (const char* expected : {"'onScreen': <true>", "'slide': <'colours'>", "'kind': <'image'>", "'slides': <1>",
                                 "'kestrova_builds_played_total{kind=\"image\"}': <", "'contentVersion': <'5'>"}) {
        EXPECT_TRUE(status.out.contains(QLatin1String(expected))) << expected << " in " << status.out.toStdString();
    }
    EXPECT_TRUE(QRegularExpression(QStringLiteral("'asset': <'(red|blue)\\.png'>")).match(status.out).hasMatch())
        << status.out.toStdString();
    EXPECT_TRUE(status.out.contains(QStringLiteral("'contentHash': <'%1'>").arg(QLatin1String(kContentHash))))
        << status.out.toStdString();
    // since must be UTC ISO 8601 with milliseconds.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("'since': <'\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z'>"))
                    .match(status.out)
                    .hasMatch())
        << status.out.toStdString();

    // Each played build is a journal entry of its own that a shipper selects by MESSAGE_ID.
    const auto played = journal.waitFor(testsupport::fieldIs("MESSAGE_ID", playedMessageId), 10s);
    ASSERT_TRUE(played) << "no proof-of-play entry in the journal";
    EXPECT_EQ(field(*played, "KESTROVA_SLIDE"), "colours");
    EXPECT_EQ(field(*played, "KESTROVA_KIND"), "image");
    // Priority 6 is syslog's informational level.
    EXPECT_EQ(field(*played, "PRIORITY"), "6");
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^(red|blue)\\.png$"))
                    .match(QString::fromStdString(field(*played, "KESTROVA_SOURCE")))
                    .hasMatch());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$"))
                    .match(QString::fromStdString(field(*played, "KESTROVA_START")))
                    .hasMatch())
        << field(*played, "KESTROVA_START");
    // The "0" prefix turns a missing field into "0" instead of an exception from stoi. For
    // example, "0" + "1034" parses to 1034. The 900–3000 ms range surrounds the builds' one
    // second.
    const int duration = std::stoi("0" + field(*played, "KESTROVA_DURATION_MS"));
    EXPECT_GE(duration, 900);
    EXPECT_LE(duration, 3000);
}

// A page whose address carries a token in its query and fragment, once shown and once
// failing to load: the token is in no log line, journal entry, status answer or
// proof-of-play line; the log and the journal write "?…" for it, the file leaves it out.
TEST_F(MonitoringTest, TokensInPageAddressesStayOutOfLogsStatusAndFiles)
{
    JournalCapture journal;
    ASSERT_TRUE(journal.isOpen()) << journal.error() << " (run the test under tests/with-private-journal.sh)";
    PrivateBus bus{{testsupport::viewerPolicy(policyFile, QStringLiteral("root"), QStringLiteral("nogroup"))}};
    ASSERT_TRUE(bus.isRunning()) << bus.errorString().toStdString();
    WebTestServer server;
    ASSERT_TRUE(server.isRunning());
    const QString secret = QStringLiteral("SECRET123");
    const QString shown = server.url(QStringLiteral("/colour/00ff00"));
    // Nothing listens on this port, so loading the page fails. It becomes build 2, after red (0)
    // and shown (1).
    const QString refused = QStringLiteral("http://127.0.0.1:%1/board").arg(freeLoopbackPort());
    const QString query = QStringLiteral("?token=") + secret + QStringLiteral("#frag");
    // The first arg fills %1 with the seconds. arg(name, kind, source) fills %2, %3 and %4, and
    // the last arg fills %5 with milliseconds. Example: seconds 4 gives duration 4 and
    // PauseAnimation 4000.
    const auto build = [](const QString& name, const QString& kind, const QString& source, int seconds) {
        return QStringLiteral("        Build { duration: %1; layer: Layer { asset: Asset { tag: \"%2\"; kind: \"%3\"; "
                              "name: \"%2\"; source: \"%4\" }\n            PauseAnimation { duration: %5 } } }")
            .arg(seconds)
            .arg(name, kind, source)
            .arg(seconds * 1000)
            .toUtf8();
    };
    // Blue's 60 s keeps one build on screen while the checks run.
    content.document(QStringLiteral("pages"), build(QStringLiteral("red"), QStringLiteral("image"), QStringLiteral("red.png"), 3) + ",\n"
                                                  + build(QStringLiteral("shown"), QStringLiteral("web"), shown + query, 4) + ",\n"
                                                  + build(QStringLiteral("refused"), QStringLiteral("web"), refused + query, 4)
                                                  + ",\n" + build(QStringLiteral("blue"), QStringLiteral("image"),
                                                                  QStringLiteral("blue.png"), 60) + "\n");
    content.playlist({{QStringLiteral("pages"), 0}});
    const QString proofFile = QDir(metricsDir.path()).filePath(QStringLiteral("played.jsonl"));

    ViewerProcess viewer;
    ASSERT_TRUE(viewer.start({QStringLiteral("--log-to-system-journal"), QStringLiteral("--proof-of-play"), proofFile,
                              content.path()},
                             {QStringLiteral("GLOG_logtostderr=1"), QStringLiteral("GLOG_v=1"),
                              QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS=") + bus.address()}))
        << viewer.errorString().toStdString();
    // Until the shown page has left the screen and the refused one was skipped.
    ASSERT_TRUE(pollUntil(
        [&] {
            // The journal is read on each poll along with the log.
            journal.entries();
            // Two records mean red and the shown page have both left the screen. The skip line
            // means the refused page has been tried.
            return testsupport::proofOfPlay(proofFile).size() >= 2
                && viewer.standardError().contains(QStringLiteral("Skipping build 2 of slide"));
        },
        startTimeout + 30s, 250ms))
        << viewer.standardError().toStdString();
    const ClientResult status = testsupport::gdbusCall(bus.address(), QStringLiteral("getStatus"));
    ASSERT_EQ(status.exitCode, 0) << status.err.toStdString();
    EXPECT_FALSE(status.out.contains(secret)) << status.out.toStdString();
    // The refused page is the last problem the status reports. Its query and fragment become "?…".
    EXPECT_TRUE(status.out.contains(QStringLiteral("/board?\u2026"))) << "the skip is the last problem: "
                                                                     << status.out.toStdString();

    const QString log = viewer.standardError();
    EXPECT_FALSE(log.contains(secret)) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("#frag"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("/colour/00ff00?\u2026"))) << log.toStdString();

    // Checks every field of every captured entry. Each hit is a failure naming the field, and the
    // count must stay 0.
    int withSecret = 0;
    for (const JournalEntry& entry : journal.entries()) {
        for (const auto& [name, value] : entry) {
            if (QString::fromStdString(value).contains(secret)) {
                ++withSecret;
                ADD_FAILURE() << name << "=" << value;
            }
        }
    }
    EXPECT_EQ(withSecret, 0);
    // The proof-of-play entry for the shown page keeps the address with "?…" in place of the
    // token.
    const auto played = journal.waitFor(testsupport::fieldIs("KESTROVA_SOURCE", (shown + QStringLiteral("?\u2026")).toStdString()), 5s);
    EXPECT_TRUE(played) << "no proof-of-play entry of the shown page";

    QFile file(proofFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray lines = file.readAll();
    // Checks the raw bytes, so the secret in any field or key fails.
    EXPECT_FALSE(lines.contains(secret.toUtf8())) << lines.toStdString();
    const QList<QJsonObject> records = testsupport::proofOfPlay(proofFile);
    ASSERT_GE(records.size(), 2);
    // records[0] is red and records[1] the shown page. Its source is the bare address: the file
    // drops query and fragment rather than writing "?…".
    EXPECT_EQ(records[1].value(QStringLiteral("name")).toString(), QStringLiteral("shown"));
    EXPECT_EQ(records[1].value(QStringLiteral("source")).toString(), shown);
}

TEST_F(MonitoringTest, AnUnwritableMetricsFolderCostsOneWarningAndNoPlayback)
{
    // The "missing" subfolder is never created, so every write to this path fails.
    const QString metricsFile = QDir(metricsDir.path()).filePath(QStringLiteral("missing/kestrova.prom"));
    ViewerProcess viewer;
    // --stop-after 3 ends the viewer after three builds, so the test can wait for its exit.
    ASSERT_TRUE(viewer.start({QStringLiteral("--metrics-file"), metricsFile, QStringLiteral("--stop-after"),
                              QStringLiteral("3"), content.path()},
                             {QStringLiteral("GLOG_logtostderr=1")}))
        << viewer.errorString().toStdString();
    const ViewerProcess::Exit exit = viewer.waitForExit(90s);
    const QString err = viewer.standardError();
    ASSERT_TRUE(exit.finished) << err.toStdString();
    EXPECT_FALSE(exit.crashed);
    EXPECT_EQ(exit.code, 0) << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("Played 3 builds. Quitting."))) << err.toStdString();
    // Matches warning lines, which start with "W", naming the escaped path.
    const QRegularExpression warning(QStringLiteral("^W.*Unable to write metrics to ")
                                         + QRegularExpression::escape(metricsFile),
                                     QRegularExpression::MultilineOption);
    int warnings = 0;
    // Counts each warning line. Exactly one is expected for the whole run, and playback must still
    // reach its three builds.
    for (auto it = warning.globalMatch(err); it.hasNext(); it.next())
        ++warnings;
    EXPECT_EQ(warnings, 1) << err.toStdString();
}

} // namespace
