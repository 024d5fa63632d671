// The client's decisions that run on a clock or on /proc: the daily restart and the
// uptime that gates the resolution check.
#include "shell/kestrovaclient.h"

#include "logcapture.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

using testsupport::LogCapture;

// Due only when the run time strictly exceeds 24 hours and the local hour is 4 or 5: exactly 24
// hours at 04:00 is not due, one millisecond more is.
TEST(KestrovaClient, DailyRestartNeedsADayOfRunningAndTheEarlyMorning)
{
    // 60 × 60 × 1000, so ranFor is in milliseconds.
    constexpr qint64 hour = 3600000;
    const struct {
        const char* name;
        qint64 ranFor;
        int localHour;
        bool due;
    } cases[] = {
        {"23 hours at 04:30", 23 * hour, 4, false},
        {"exactly 24 hours at 04:00", 24 * hour, 4, false},
        {"just over 24 hours at 04:00", 24 * hour + 1, 4, true},
        {"over 24 hours at 05:59", 30 * hour, 5, true},
        {"over 24 hours at 06:00", 30 * hour, 6, false},
        {"over 24 hours at 03:59", 30 * hour, 3, false},
        {"a week at midnight", 168 * hour, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(KestrovaClient::isDailyRestartDue(c.ranFor, c.localHour), c.due);
    }
}

// readUptime keeps the whole seconds of the first number (180.99 gives 180) and returns -1 with an
// error line for a missing file or an empty or unparsable one.
TEST(KestrovaClient, UptimeFromProc)
{
    QTemporaryDir dir;
    const struct {
        const char* name;
        const char* content; // null: no file
        qint64 uptime;
        std::vector<std::string> log;
    } cases[] = {
        {"early after boot", "120.45 230.12\n", 120, {}},
        {"whole seconds are truncated", "180.99 1.00\n", 180, {}},
        {"later", "181.00 1.00\n", 181, {}},
        {"missing file", nullptr, -1, {"E:Failed to open /proc/uptime"}},
        {"garbage", "up since Monday\n", -1, {"E:Failed to parse uptime from /proc/uptime"}},
        {"empty file", "", -1, {"E:Failed to parse uptime from /proc/uptime"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One file per case, named after it; the missing-file case never creates its own.
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        if (c.content) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            // The QFile closes at the end of this block, so the bytes are on disk before
            // readUptime opens the path.
            file.write(c.content);
        }
        LogCapture log;
        EXPECT_EQ(KestrovaClient::readUptime(path), c.uptime);
        EXPECT_EQ(log.summary(), c.log);
    }
    // The real uptime varies, so only its being non-negative is checked.
    EXPECT_GE(KestrovaClient::readUptime(), 0) << "the real /proc/uptime reads";
}
