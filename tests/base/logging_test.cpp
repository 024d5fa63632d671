// Routing of log output: leveled log messages into the journal (received on a socket of
// our own), framework messages into the leveled log, and texts in log lines.
#include "journalcapture.h"
#include "logcapture.h"
#include "base/logging.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using testsupport::fieldIs;
using testsupport::JournalCapture;
using testsupport::JournalEntry;
using testsupport::LogCapture;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::EndsWith;
using ::testing::Pair;

namespace {

// The journal thread sends the entries soon after they are logged; this only bounds a failure.
constexpr std::chrono::seconds journalTimeout(5);

std::string receivedMessages(JournalCapture& journal)
{
    std::string out = "received MESSAGEs:";
    for (const JournalEntry& entry : journal.entries()) {
        const auto it = entry.find("MESSAGE");
        out += "\n  " + (it == entry.end() ? std::string("<none>") : it->second);
    }
    return out;
}

// Each test gets a fresh capture and a fresh sink; the sink is registered with glog only inside a
// test, around the statements whose output that test checks.
class SystemdLogSinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An ASSERT failing in SetUp stops the test before its body runs, so no test waits on a
        // capture that could not be opened.
        ASSERT_TRUE(journal.isOpen()) << journal.error()
                                      << " (run the test under tests/with-private-journal.sh)";
    }

    // Members are built in declaration order and destroyed in reverse, so the capture exists
    // before the sink is constructed and outlives it.
    JournalCapture journal;
    SystemdLogSink sink;
};

// Three LOG statements at three severities must each give exactly one journal entry. PRIORITY is
// the syslog number (INFO 6, WARNING 4, ERROR 3). FILE and LINE carry the LOG site in this file,
// while CODE_FUNC and CODE_FILE name the sink's send in logging.cpp.
TEST_F(SystemdLogSinkTest, LeveledLogMessagesBecomeOneEntryEach)
{
    // The sink is removed right after the three statements; left registered, glog would keep a
    // pointer to a fixture member that is destroyed at the end of the test.
    google::AddLogSink(&sink);
    // Each line number is taken on the line of its LOG statement.
    const int infoLine = __LINE__; LOG(INFO) << "sink: info number " << 1;
    const int warningLine = __LINE__; LOG(WARNING) << "sink: warning";
    const int errorLine = __LINE__; LOG(ERROR) << "sink: error";
    google::RemoveLogSink(&sink);

    // Priorities are kept as strings because every journal field compares as text.
    const struct {
        const char* message;
        const char* priority;
        int line;
    } cases[] = {
        {"sink: info number 1", "6", infoLine},
        {"sink: warning", "4", warningLine},
        {"sink: error", "3", errorLine},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // waitFor blocks until an entry matches or the timeout passes; an empty result means
        // nothing matching arrived in time.
        const auto entry = journal.waitFor(fieldIs("MESSAGE", c.message), journalTimeout);
        if (!entry) {
            ADD_FAILURE() << "no entry with this MESSAGE; " << receivedMessages(journal);
            // continue rather than ASSERT, so one missing entry still lets the other cases report.
            continue;
        }
        EXPECT_THAT(*entry, AllOf(Contains(Pair("PRIORITY", c.priority)),
                                  Contains(Pair("FILE", "logging_test.cpp")),
                                  Contains(Pair("LINE", std::to_string(c.line))),
                                  Contains(Pair("CODE_FUNC", "send")),
                                  Contains(Pair("CODE_FILE", EndsWith("logging.cpp")))));
        // Counting every entry received, not just the first match, catches a message sent twice.
        const auto& all = journal.entries();
        EXPECT_EQ(std::count_if(all.begin(), all.end(), fieldIs("MESSAGE", c.message)), 1);
    }
}

// Calls send directly to reach cases LOG cannot make. FATAL maps to priority 2, and it does not
// stop the process because no LOG(FATAL) runs. Severities above FATAL or below zero both map to 7.
// The message is exactly `length` bytes of text: "kept|dropped" with length 4 gives "kept". A
// newline stays inside one MESSAGE, and a null base file name gives an empty FILE.
TEST_F(SystemdLogSinkTest, SendMapsSeverityAndTakesExactlyTheGivenText)
{
    const struct {
        const char* name;
        google::LogSeverity severity;
        const char* baseFile;
        int line; // also tells the entries apart
        std::string text;
        size_t length;
        const char* priority;
        std::string message;
        const char* file;
    } cases[] = {
        {"fatal", google::GLOG_FATAL, "a.cpp", 9001, "fatal", 5, "2", "fatal", "a.cpp"},
        {"severity above fatal", google::GLOG_FATAL + 1, "a.cpp", 9002, "above", 5, "7", "above", "a.cpp"},
        {"negative severity", -1, "a.cpp", 9003, "negative", 8, "7", "negative", "a.cpp"},
        {"length shorter than the text", google::GLOG_INFO, "b.cpp", 9004, "kept|dropped", 4, "6", "kept", "b.cpp"},
        {"newline in the text", google::GLOG_WARNING, "c.cpp", 9005, "first\nsecond", 12, "4", "first\nsecond",
         "c.cpp"},
        {"no base file name", google::GLOG_ERROR, nullptr, 9006, "nameless", 8, "3", "nameless", ""},
    };
    // One default time serves every case because no field here depends on it. Every case passes
    // the same full path "/src/dir/a.cpp", yet FILE follows baseFile, so FILE comes from the base
    // name argument.
    const google::LogMessageTime time;
    for (const auto& c : cases)
        sink.send(c.severity, "/src/dir/a.cpp", c.baseFile, c.line, time, c.text.data(), c.length);

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case is found by its unique LINE (9001 to 9006), not by MESSAGE.
        const auto entry = journal.waitFor(fieldIs("LINE", std::to_string(c.line)), journalTimeout);
        if (!entry) {
            ADD_FAILURE() << "no entry with this LINE; " << receivedMessages(journal);
            continue;
        }
        EXPECT_THAT(*entry, AllOf(Contains(Pair("PRIORITY", c.priority)), Contains(Pair("MESSAGE", c.message)),
                                  Contains(Pair("FILE", c.file)), Contains(Pair("CODE_FUNC", "send"))));
    }
}

// journalPriority turns a framework message type into a syslog number. A value outside the enum,
// such as 42, gets 7, the same as debug.
TEST(JournalPriorityTest, FrameworkMessageTypes)
{
    const struct {
        const char* name;
        QtMsgType type;
        int priority;
    } cases[] = {
        {"debug", QtDebugMsg, 7},
        {"warning", QtWarningMsg, 4},
        {"critical", QtCriticalMsg, 3},
        {"fatal", QtFatalMsg, 2},
        {"info", QtInfoMsg, 6},
        {"unknown", static_cast<QtMsgType>(42), 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(journalPriority(c.type), c.priority);
    }
}

// log gathers the glog lines of each test. TearDown puts FLAGS_v back, so a case that sets
// verbosity does not change it for later tests.
class LoggingOutputTest : public ::testing::Test {
protected:
    void TearDown() override { FLAGS_v = savedVerbosity; }

    LogCapture log;
    // This is read when the fixture is constructed, before the test body changes FLAGS_v.
    const int savedVerbosity = FLAGS_v;
};

// Debug messages are dropped at verbosity 0 and logged as INFO at verbosity 1. Critical and fatal
// both arrive as ERROR; glog's FATAL would stop the process. An unknown type logs nothing, even at
// verbosity 1. Each logged line's file is logging.cpp.
TEST_F(LoggingOutputTest, MessageTypesMapToSeverities)
{
    const struct {
        const char* name;
        QtMsgType type;
        int verbosity;
        std::optional<google::LogSeverity> severity; // none: nothing is logged
    } cases[] = {
        {"debug at verbosity 0", QtDebugMsg, 0, std::nullopt},
        {"debug at verbosity 1", QtDebugMsg, 1, google::GLOG_INFO},
        {"warning", QtWarningMsg, 0, google::GLOG_WARNING},
        {"critical", QtCriticalMsg, 0, google::GLOG_ERROR},
        {"fatal", QtFatalMsg, 0, google::GLOG_ERROR},
        {"info", QtInfoMsg, 0, google::GLOG_INFO},
        {"unknown type", static_cast<QtMsgType>(42), 1, std::nullopt},
    };
    // The origin in the context must not show up as the log site.
    const QMessageLogContext context("qml/origin.qml", 42, "originFunction", "default");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for every case, so lines holds only this case's output.
        log.clear();
        FLAGS_v = c.verbosity;
        // %1 becomes the case name. The expected message is that same text as UTF-8 bytes, which
        // shows the QString is written out as UTF-8.
        loggingOutput(c.type, context, QString::fromUtf8("grüße, %1").arg(QLatin1String(c.name)));
        const auto lines = log.lines();
        if (!c.severity) {
            EXPECT_TRUE(lines.empty());
            continue;
        }
        // ASSERT here: without exactly one line, lines[0] below would be out of range.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].severity, *c.severity);
        EXPECT_EQ(lines[0].file, "logging.cpp");
        EXPECT_EQ(lines[0].message, std::string("gr\xc3\xbc\xc3\x9f" "e, ") + c.name);
    }
}

// loggingOutput is installed as the framework's message handler only around one qWarning, and the
// previous handler is restored right after. The printf-style arguments are already formatted when
// the handler gets them: "%d" with 7 gives "framework warning 7".
TEST_F(LoggingOutputTest, InstalledAsHandlerTakesFrameworkWarnings)
{
    const QtMessageHandler previous = qInstallMessageHandler(loggingOutput);
    qWarning("framework warning %d", 7);
    qInstallMessageHandler(previous);

    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].severity, google::GLOG_WARNING);
    EXPECT_EQ(lines[0].file, "logging.cpp");
    EXPECT_EQ(lines[0].message, "framework warning 7");
}

// A warning that every Wayland session gives, or every start on software GL, is no fault; the same text at another level,
// or a longer text around it, keeps its level.
TEST_F(LoggingOutputTest, RoutineFrameworkWarningsAreInfo)
{
    // One text, sent three ways. As a warning it drops to INFO (journal 6). As critical it keeps
    // ERROR (3). With " for window 2" appended it keeps WARNING (4), so only the whole text
    // matches, not a part of it.
    const QString activation = QStringLiteral("Wayland does not support QWindow::requestActivate()");
    const struct {
        const char* name;
        QtMsgType type;
        QString message;
        google::LogSeverity severity;
        int journalPriority;
    } cases[] = {
        {"Wayland activation", QtWarningMsg, activation, google::GLOG_INFO, 6},
        {"the same as critical", QtCriticalMsg, activation, google::GLOG_ERROR, 3},
        {"within a longer text", QtWarningMsg, activation + QStringLiteral(" for window 2"), google::GLOG_WARNING, 4},
        {"another warning", QtWarningMsg, QStringLiteral("QML Image: Cannot open: a.png"), google::GLOG_WARNING, 4},
        {"the window's format on software GL", QtWarningMsg,
         QStringLiteral("Warning: Setting a new default format with a different version or profile after the "
                        "global shared context is created may cause issues with context sharing."),
         google::GLOG_INFO, 6},
    };
    // Every case shares this context, so the outcome depends only on the type and the text.
    const QMessageLogContext context("qwaylandwindow.cpp", 1, "requestActivate", "qt.qpa.wayland");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        loggingOutput(c.type, context, c.message);
        const auto lines = log.lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].severity, c.severity);
        // loggedType gives the type after any downgrade. Passed through journalPriority, it yields
        // 6 for the routine texts and the unchanged level's number for the others.
        EXPECT_EQ(journalPriority(loggedType(c.type, c.message)), c.journalPriority);
    }
}

// Writing a QString to a std::ostream gives its UTF-8 bytes up to the first NUL; a null QString
// writes nothing.
TEST(LogTextTest, TextIsUtf8UpToTheFirstNul)
{
    const struct {
        const char* name;
        QString text;
        std::string written;
    } cases[] = {
        {"ASCII", QStringLiteral("plain"), "plain"},
        {"non-ASCII", QString::fromUtf8("grüße"), "gr\xc3\xbc\xc3\x9f" "e"},
        {"NUL inside", QString::fromUtf8("ab\0cd", 5), "ab"},
        {"empty", QString(), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ostringstream out;
        // The '|' after the text shows nothing more was written: had the NUL or "cd" gone out,
        // they would stand before the '|' and the comparison would fail.
        out << c.text << '|';
        EXPECT_EQ(out.str(), c.written + '|');
    }
}

// A QStringList is written as its elements with no separator. A NUL cuts only its own element:
// "ab\0x" gives "ab", and "ü" still follows.
TEST(LogTextTest, ListIsItsElementsOneAfterAnother)
{
    const struct {
        const char* name;
        QStringList texts;
        std::string written;
    } cases[] = {
        {"two elements", {QStringLiteral("eins"), QStringLiteral("zwei")}, "einszwei"},
        {"empty list", {}, ""},
        {"NUL ends only its own element", {QString::fromUtf8("ab\0x", 4), QString::fromUtf8("ü")}, "ab\xc3\xbc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ostringstream out;
        // Each element is written the same way a single QString is, so the per-element UTF-8 and
        // NUL rules of the previous test hold here too.
        out << c.texts << '|';
        EXPECT_EQ(out.str(), c.written + '|');
    }
}

} // namespace

// glog is initialised before any test logs. Tests defined below main still run, because gtest
// registers them during static initialization, before main starts.
int main(int argc, char** argv)
{
    google::InitGoogleLogging(argv[0]);
    // Log lines go next to the test output rather than into files under /tmp.
    FLAGS_logtostderr = true;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

// edgeAppIdTag returns 8 characters, the same for the same id, and a different tag for the two ids
// shown. withEdgeAppIdsHidden replaces the segment after "/edge/" or "/edge/ready/" with "tag-"
// plus that tag, and does this for each app in a line. A segment such as index.html, or a number
// outside an /edge/ path, stays as it is.
TEST(EdgeAppIdTest, IdsInEdgePathsAreReplacedByAStableTag)
{
    const QString id = QStringLiteral("15731906232816436891");
    const QString other = QStringLiteral("42");
    const QString tag = edgeAppIdTag(id);
    ASSERT_EQ(tag.size(), 8);
    EXPECT_EQ(edgeAppIdTag(id), tag) << "one id, one tag within a run";
    EXPECT_NE(edgeAppIdTag(other), tag);

    const struct {
        const char* name;
        QString text;
        QString hidden;
    } cases[] = {
        {"page URL", QStringLiteral("WebView http://127.0.0.1:4000/edge/%1/index.html ready").arg(id),
         QStringLiteral("WebView http://127.0.0.1:4000/edge/tag-%1/index.html ready").arg(tag)},
        {"ready route", QStringLiteral("POST /edge/ready/%1").arg(id),
         QStringLiteral("POST /edge/ready/tag-%1").arg(tag)},
        {"two apps in one line", QStringLiteral("/edge/%1/a /edge/%2/b").arg(id, other),
         QStringLiteral("/edge/tag-%1/a /edge/tag-%2/b").arg(tag, edgeAppIdTag(other))},
        {"no id after the prefix", QStringLiteral("/edge/index.html"), QStringLiteral("/edge/index.html")},
        {"no edge path", QStringLiteral("plain %1").arg(id), QStringLiteral("plain %1").arg(id)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(withEdgeAppIdsHidden(c.text), c.hidden);
    }
}

// A page's address may carry a token: its query and fragment become "?…" wherever the
// text is logged, and the proof-of-play file leaves them out.
TEST(UrlQueryTest, QueriesAndFragmentsOfUrlsAreHidden)
{
    // Query and fragment together become this one "?…". The hidden part ends before a space, a
    // closing quote, or the ':' in "#top: refused". A '?' or '#' outside a URL, and a data: URL,
    // stay unchanged.
    const QString ellipsis = QStringLiteral("?\u2026");
    const struct {
        const char* name;
        QString text;
        QString hidden; // as withEdgeAppIdsHidden writes it
    } cases[] = {
        {"query and fragment", QStringLiteral("Failed to load https://example.com/board?token=SECRET123#top: refused"),
         QStringLiteral("Failed to load https://example.com/board") + ellipsis + QStringLiteral(": refused")},
        {"fragment alone", QStringLiteral("WebView http://h/p#frag ready"),
         QStringLiteral("WebView http://h/p") + ellipsis + QStringLiteral(" ready")},
        {"quoted", QStringLiteral("source \"http://h/p?a=1\"; build"),
         QStringLiteral("source \"http://h/p") + ellipsis + QStringLiteral("\"; build")},
        {"two in one line", QStringLiteral("http://a/?x=1 then ws://b:81/s?y=2"),
         QStringLiteral("http://a/") + ellipsis + QStringLiteral(" then ws://b:81/s") + ellipsis},
        {"local page", QStringLiteral("file:///content/page.html?id=7"), QStringLiteral("file:///content/page.html") + ellipsis},
        {"no query", QStringLiteral("http://h/p ready?"), QStringLiteral("http://h/p ready?")},
        {"no URL", QStringLiteral("Ready? #1"), QStringLiteral("Ready? #1")},
        {"data URL", QStringLiteral("data:text/html,<p>?</p>"), QStringLiteral("data:text/html,<p>?</p>")},
        {"edge app", QStringLiteral("http://127.0.0.1:4000/edge/987654321/index.html?key=v"),
         QStringLiteral("http://127.0.0.1:4000/edge/tag-%1/index.html").arg(edgeAppIdTag(QStringLiteral("987654321")))
             + ellipsis},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(withEdgeAppIdsHidden(c.text), c.hidden);
    }
    // With an empty replacement, the query and fragment vanish with no marker, and a relative path
    // with no query comes back unchanged.
    EXPECT_EQ(withUrlQueriesReplaced(QStringLiteral("https://example.com/board?token=SECRET123#top"), QString()),
              QStringLiteral("https://example.com/board"));
    EXPECT_EQ(withUrlQueriesReplaced(QStringLiteral("clips/one.mp4"), QString()), QStringLiteral("clips/one.mp4"));

    // remember hides the query in the message it keeps, the same way the log lines do.
    LastProblemSink sink;
    sink.remember(google::GLOG_WARNING, QStringLiteral("Failed to load http://h/p?token=SECRET123"));
    EXPECT_EQ(sink.last().message, QStringLiteral("Failed to load http://h/p") + ellipsis);
}

// At verbosity 3 even debug messages are logged, so each of the four types yields one line. None
// of those lines may contain the id.
TEST_F(LoggingOutputTest, FrameworkMessagesNeverCarryAnEdgeAppId)
{
    FLAGS_v = 3;
    const QMessageLogContext context("qml/KestrovaWebView.qml", 1, "f", "default");
    for (QtMsgType type : {QtDebugMsg, QtInfoMsg, QtWarningMsg, QtCriticalMsg}) {
        log.clear();
        loggingOutput(type, context, QStringLiteral("Failed to load http://127.0.0.1:1/edge/987654321/app.html"));
        const auto lines = log.lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].message.find("987654321"), std::string::npos) << lines[0].message;
    }
}

// The status call's last problem: the latest WARNING or worse line, from the leveled log
// or told directly (framework messages in journal mode), cut at 1 KiB; INFO lines leave it.
TEST(LastProblemSinkTest, KeepsTheLatestWarningOrError)
{
    // A fresh sink has an empty severity, meaning no problem has been kept yet.
    LastProblemSink sink;
    EXPECT_TRUE(sink.last().severity.isEmpty());
    google::AddLogSink(&sink);
    LOG(WARNING) << "slide \"lobby\" is late";
    // The INFO line comes after the WARNING and must not replace it.
    LOG(INFO) << "all is well";
    EXPECT_EQ(sink.last().severity, "WARNING");
    EXPECT_EQ(sink.last().message, "slide \"lobby\" is late");
    // The ERROR's wall-clock time, in milliseconds since the epoch, must fall between this reading
    // and the one taken after the LOG.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    LOG(ERROR) << "picture.png could not be loaded";
    google::RemoveLogSink(&sink);
    EXPECT_EQ(sink.last().severity, "ERROR");
    EXPECT_EQ(sink.last().message, "picture.png could not be loaded");
    EXPECT_GE(sink.last().wallMs, before);
    EXPECT_LE(sink.last().wallMs, QDateTime::currentMSecsSinceEpoch());

    // remember with INFO is ignored, just as an INFO line from glog is.
    sink.remember(google::GLOG_INFO, QStringLiteral("ignored"));
    EXPECT_EQ(sink.last().message, "picture.png could not be loaded");
    // 3000 ASCII 'x' characters are as many bytes, so the kept size equals kMaxMessageBytes
    // exactly and no character is cut in half.
    sink.remember(google::GLOG_WARNING, QString(3000, QLatin1Char('x')));
    EXPECT_EQ(sink.last().severity, "WARNING");
    EXPECT_EQ(sink.last().message.size(), LastProblemSink::kMaxMessageBytes);
}

// A slide's Timer that throws every millisecond: its location writes a window's worth of
// lines and the rest are counted, told in one line each time; other locations, debug
// messages and messages without a location are not held back, and the next window writes again.
TEST(RepeatedMessageLimitTest, OneLocationWritesAWindowsWorthAndCountsTheRest)
{
    // The limit reads time through this lambda. now is captured by reference, so advancing it at
    // the end moves the limit into a new window without sleeping.
    auto now = std::chrono::steady_clock::time_point();
    RepeatedMessageLimit limit([&now] { return now; });
    // timer and otherLine differ only in their line number, so a location is a file and a line.
    const QMessageLogContext timer("file:///content/slides/ticker.qml", 12, nullptr, "qml");
    const QMessageLogContext otherLine("file:///content/slides/ticker.qml", 40, nullptr, "qml");
    // A default context has no file; the 100 takes below show it is never held back.
    const QMessageLogContext nowhere;
    int written = 0;
    for (int i = 0; i < 1000; ++i)
        written += limit.take(QtWarningMsg, timer) ? 1 : 0;
    EXPECT_EQ(written, RepeatedMessageLimit::kLinesPerWindow);
    // After the 1000 warnings, one critical from the same location is also refused.
    EXPECT_FALSE(limit.take(QtCriticalMsg, timer)) << "one budget for every type of the location";
    EXPECT_TRUE(limit.take(QtWarningMsg, otherLine));
    EXPECT_TRUE(limit.take(QtDebugMsg, timer));
    EXPECT_TRUE(limit.take(QtFatalMsg, timer));
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(limit.take(QtWarningMsg, nowhere));

    // The capture starts only now, so it sees what reportDropped writes and none of the earlier
    // takes.
    LogCapture log;
    limit.reportDropped();
    limit.reportDropped(); // nothing dropped since
    // 1000 warnings plus one critical, less the window's written lines, is 981 dropped; the second
    // call wrote nothing more.
    EXPECT_EQ(log.summary(),
              std::vector<std::string>{"W:981 repeated messages from file:///content/slides/ticker.qml:12 dropped"});

    // A full window later, the same location writes again.
    now += RepeatedMessageLimit::kWindow;
    EXPECT_TRUE(limit.take(QtWarningMsg, timer));
}

// Locations that come and go for months are forgotten once they dropped nothing; while
// every remembered one holds a count, a new one is written rather than remembered.
TEST(RepeatedMessageLimitTest, RemembersABoundedNumberOfLocations)
{
    // This uses the real clock; the whole loop runs within one window.
    RepeatedMessageLimit limit;
    std::vector<QByteArray> files;
    // Each file sends kLinesPerWindow + 1 warnings, so each would drop exactly one if it were
    // remembered.
    for (int i = 0; i < 3 * RepeatedMessageLimit::kLocationsKept; ++i)
        files.push_back("file:///content/slides/s" + QByteArray::number(i) + ".qml");
    for (const QByteArray& file : files) {
        const QMessageLogContext context(file.constData(), 1, nullptr, "qml");
        for (int i = 0; i <= RepeatedMessageLimit::kLinesPerWindow; ++i)
            limit.take(QtWarningMsg, context);
    }
    LogCapture log;
    limit.reportDropped();
    // Only remembered locations have a count to report: kLocationsKept lines, though all 3 ×
    // kLocationsKept files overflowed.
    EXPECT_EQ(int(log.lines().size()), RepeatedMessageLimit::kLocationsKept);
    const QMessageLogContext last(files.back().constData(), 1, nullptr, "qml");
    // The last file was never remembered, so its warning is written.
    EXPECT_TRUE(limit.take(QtWarningMsg, last)) << "the full table takes no newcomer";
}
