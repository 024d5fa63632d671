// Proof-of-play lines: what each says, and that a file which cannot take them costs no
// line it could have kept and never a parse error.
#include "logcapture.h"
#include "playback/proofofplaylog.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using testsupport::LogCapture;

namespace {

PlayedBuildInfo played(int counter)
{
    PlayedBuildInfo info;
    info.startedAt = 1000 + counter * 5000;
    info.finishedAt = info.startedAt + 4990;
    info.assetType = AssetType::Video;
    info.assetName = QStringLiteral("clip \"one\"");
    info.source = QStringLiteral("clips/one.mp4");
    info.slideName = QStringLiteral("lobby");
    info.buildIndex = 2;
    info.playCounter = counter;
    return info;
}

QList<QByteArray> lines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<QByteArray> result = file.readAll().split('\n');
    if (!result.isEmpty() && result.last().isEmpty())
        result.removeLast();
    return result;
}

int counterOf(const QByteArray& line)
{
    return QJsonDocument::fromJson(line).object().value(QStringLiteral("play_counter")).toInt(-1);
}

TEST(ProofOfPlayLog, LineSaysWhatPlayedAndWhenByTheWallClock)
{
    // The timeline is at 20 s now, the wall clock at 2026-12-12T10:00:00Z.
    const qint64 wallNow = QDateTime(QDate(2026, 12, 12), QTime(10, 0), Qt::UTC).toMSecsSinceEpoch();
    const QByteArray line = ProofOfPlayLog::line(played(1), 20000, wallNow);
    ASSERT_TRUE(line.endsWith('\n'));
    EXPECT_EQ(line.count('\n'), 1);
    const QJsonObject object = QJsonDocument::fromJson(line).object();
    EXPECT_EQ(object.value("start").toString(), "2026-12-12T09:59:46.000Z");
    EXPECT_EQ(object.value("end").toString(), "2026-12-12T09:59:50.990Z");
    EXPECT_EQ(object.value("duration_ms").toInt(), 4990);
    EXPECT_EQ(object.value("slide").toString(), "lobby");
    EXPECT_EQ(object.value("build").toInt(), 2);
    EXPECT_EQ(object.value("kind").toString(), "video");
    EXPECT_EQ(object.value("name").toString(), "clip \"one\"");
    EXPECT_EQ(object.value("source").toString(), "clips/one.mp4");
    EXPECT_EQ(object.value("play_counter").toInt(), 1);
}

TEST(ProofOfPlayLog, RotatesAtTheSizeLimitAndEndsACutLine)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("played.jsonl"));
    {
        // What a write cut short by a full disk leaves behind.
        QFile cut(path);
        ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
        cut.write("{\"start\":\"2026-");
    }
    {
        ProofOfPlayLog log(path, 1000);
        log.record(played(0), 20000);
        log.waitUntilWritten();
        const auto first = lines(path);
        ASSERT_EQ(first.size(), 2);
        EXPECT_EQ(counterOf(first[1]), 0) << "a line of its own after the cut one";
        for (int counter = 1; counter < 12; ++counter) {
            log.record(played(counter), 80000);
            log.waitUntilWritten();
        }
    }
    const auto current = lines(path);
    const auto previous = lines(path + QStringLiteral(".1"));
    ASSERT_FALSE(current.isEmpty());
    ASSERT_FALSE(previous.isEmpty());
    EXPECT_LE(QFile(path).size(), 1000);
    // The newest lines, in order, with nothing lost between the two files.
    const auto all = previous + current;
    for (int i = 0; i < all.size(); ++i)
        EXPECT_EQ(counterOf(all[i]), 12 - all.size() + i) << all[i].toStdString();
}

TEST(ProofOfPlayLog, UnwritableTargetWarnsOnceAndKeepsTheLinesForLater)
{
    LogCapture capture;
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("later"));
    const QString path = folder + QStringLiteral("/played.jsonl");
    ProofOfPlayLog log(path);
    log.record(played(0), 20000);
    log.record(played(1), 20000);
    log.waitUntilWritten();
    ASSERT_TRUE(QDir().mkpath(folder));
    log.record(played(2), 20000);
    log.waitUntilWritten();

    const auto written = lines(path);
    ASSERT_EQ(written.size(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(counterOf(written[i]), i);
    const auto warnings = capture.messages(google::GLOG_WARNING);
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_NE(warnings[0].find("Unable to write proof-of-play lines to " + path.toStdString()), std::string::npos);
    EXPECT_NE(warnings[1].find("written to " + path.toStdString() + " again"), std::string::npos);
}

TEST(ProofOfPlayLog, FullDiskNeverHoldsUpTheCaller)
{
    LogCapture capture;
    ProofOfPlayLog log(QStringLiteral("/dev/full"));
    for (int counter = 0; counter < ProofOfPlayLog::kMaxPendingLines + 5; ++counter)
        log.record(played(counter), 20000);
    log.waitUntilWritten();
    const auto warnings = capture.messages(google::GLOG_WARNING);
    ASSERT_GE(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("Unable to write proof-of-play lines to /dev/full"), std::string::npos);
    EXPECT_LE(warnings.size(), 2u) << "one for the failure, one for dropping";
}

} // namespace
