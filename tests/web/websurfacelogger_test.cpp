// What reaches the log of a page's console: text that cannot end a log line or forge the
// next, at most 1 KiB of it, and no more from a page than a burst of lines and a steady
// trickle, the rest dropped and counted. The journal is on the wrapper's socket.
#include "guitestmain.h"
#include "journalcapture.h"
#include "logcapture.h"
#include "base/logging.h"
#include "web/websurfacelogger.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

using testsupport::JournalCapture;
using testsupport::LogCapture;

namespace {

const QString kPage = QStringLiteral("file:///content/slides/flood.html");
const QString kOtherPage = QStringLiteral("http://127.0.0.1:8000/also-flood.html");

int count(const std::vector<std::string>& lines, const std::string& prefix)
{
    return int(std::count_if(lines.begin(), lines.end(),
                             [&prefix](const std::string& line) { return line.rfind(prefix, 0) == 0; }));
}

} // namespace

TEST(WebSurfaceLogger, MessagesCannotEndALineAndAreCut)
{
    const QString longAscii(2000, QLatin1Char('a'));
    const QString longWide(1000, QChar(0x00e9)); // two UTF-8 bytes each
    const struct {
        const char* name;
        QString message;
        QString logged;
    } cases[] = {
        {"plain", QStringLiteral("[app:3] started"), QStringLiteral("[app:3] started")},
        {"forged next line", QStringLiteral("ok\nI1231 00:00:00.000 1 main.cpp:1] forged"),
         QStringLiteral("ok\\x0aI1231 00:00:00.000 1 main.cpp:1] forged")},
        {"carriage return", QStringLiteral("a\rb"), QStringLiteral("a\\x0db")},
        {"terminal escape", QStringLiteral("\x1b[2J cleared"), QStringLiteral("\\x1b[2J cleared")},
        {"backslash", QStringLiteral("C:\\x0a"), QStringLiteral("C:\\\\x0a")},
        {"line separator", QString(QChar(0x2028)), QStringLiteral("\\u2028")},
        {"exactly 1 KiB", QString(1024, QLatin1Char('b')), QString(1024, QLatin1Char('b'))},
        {"too long", longAscii, QString(1021, QLatin1Char('a')) + QStringLiteral("...")},
        {"too long, two bytes a character", longWide, QString(510, QChar(0x00e9)) + QStringLiteral("...")},
        {"escapes past the limit", QString(600, QLatin1Char('\n')),
         QStringLiteral("\\x0a").repeated(255) + QStringLiteral("\\...")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString logged = WebSurfaceLogger::messageForLog(c.message);
        EXPECT_EQ(logged, c.logged);
        EXPECT_LE(logged.toUtf8().size(), WebSurfaceLogger::kMaxMessageBytes);
    }
}

// An edge app's id stays out of the log even when the page logs its own address.
TEST(WebSurfaceLogger, AppIdsStayHidden)
{
    const QString logged = WebSurfaceLogger::messageForLog(QStringLiteral("at http://127.0.0.1:9/edge/9021077712/x.js\n"));
    EXPECT_FALSE(logged.contains(QStringLiteral("9021077712"))) << logged.toStdString();
    EXPECT_TRUE(logged.endsWith(QStringLiteral("\\x0a"))) << logged.toStdString();
}

// A page that logs in a loop gets a burst into the log, then its lines are counted; one
// line every few seconds at most says how many were dropped. Another page has an allowance
// of its own.
TEST(WebSurfaceLogger, FloodIsDroppedAndCountedForEachPage)
{
    WebSurfaceLogger logger(ProgramLog);
    LogCapture log;
    QElapsedTimer sinceFlood;
    sinceFlood.start();
    for (int i = 0; i < 1000; ++i)
        logger.logMessage(QStringLiteral("flood %1").arg(i), 1, 0, kPage);
    for (int i = 0; i < 30; ++i)
        logger.logMessage(QStringLiteral("other %1").arg(i), 1, 1, kOtherPage);
    const auto before = log.summary();
    EXPECT_EQ(count(before, "I:[JSLOG] flood "), WebSurfaceLogger::kBurstLines);
    EXPECT_EQ(count(before, "W:[JSLOG] other "), WebSurfaceLogger::kBurstLines);
    EXPECT_EQ(before.size(), size_t(2 * WebSurfaceLogger::kBurstLines)) << "nothing said yet of the dropped ones";

    QTest::qWait(WebSurfaceLogger::kDropReportMsecs + 500);
    const auto lines = log.messages(google::GLOG_WARNING);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "980 console messages of " + kPage.toStdString() + " dropped"), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "10 console messages of " + kOtherPage.toStdString() + " dropped"), 1);
    EXPECT_EQ(log.summary().size(), size_t(2 * WebSurfaceLogger::kBurstLines + 2));

    // Quiet again, nothing more is said; the allowance comes back a line at a time.
    QTest::qWait(1200);
    EXPECT_EQ(log.summary().size(), size_t(2 * WebSurfaceLogger::kBurstLines + 2));
    log.clear();
    const qint64 refilled = sinceFlood.elapsed() / WebSurfaceLogger::kRefillMsecs;
    for (int i = 0; i < WebSurfaceLogger::kBurstLines; ++i)
        logger.logMessage(QStringLiteral("later %1").arg(i), 1, 0, kPage);
    const int later = count(log.summary(), "I:[JSLOG] later ");
    EXPECT_GE(later, refilled - 1);
    EXPECT_LE(later, refilled + 1);
    EXPECT_LT(later, WebSurfaceLogger::kBurstLines);
}

// The journal gets the same text and the same allowance.
TEST(WebSurfaceLogger, JournalHasTheSameLimits)
{
    JournalCapture journal;
    ASSERT_TRUE(journal.isOpen()) << journal.error() << " (run the test under tests/with-private-journal.sh)";
    WebSurfaceLogger logger(SystemJournal);
    for (int i = 0; i < 100; ++i)
        logger.logMessage(QStringLiteral("journal flood %1\nforged").arg(i), 7, 2, kPage);
    const auto last = journal.waitFor(testsupport::fieldIs("MESSAGE", "journal flood 19\\x0aforged"), std::chrono::seconds(5));
    ASSERT_TRUE(last);
    QTest::qWait(300);
    int floods = 0;
    for (const auto& entry : journal.entries()) {
        const auto message = entry.find("MESSAGE");
        if (message != entry.end() && message->second.rfind("journal flood ", 0) == 0)
            ++floods;
    }
    EXPECT_EQ(floods, WebSurfaceLogger::kBurstLines);
}

int main(int argc, char** argv)
{
    return testsupport::runGuiTests(argc, argv);
}
