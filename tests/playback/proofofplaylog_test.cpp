// Proof-of-play lines: what each says, which builds get one, how the files rotate, and
// that a file which cannot take them costs no line it could have kept and never a parse
// error.
#include "logcapture.h"
#include "testfiles.h"
#include "playback/proofofplaylog.h"
#include "playlist/kestrovametadata.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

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
    info.hasAsset = true;
    info.content = {QStringLiteral("7"), QStringLiteral("3f2a9c0e1b2d4f5617283940aabbccddeeff00112233445566778899aabbccdd")};
    return info;
}

QJsonObject object(const QByteArray& line)
{
    return QJsonDocument::fromJson(line).object();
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
    EXPECT_EQ(object.value("ended").toString(), "completed");
    EXPECT_EQ(object.value("content_version").toString(), "7");
    EXPECT_EQ(object.value("content_hash").toString(), "3f2a9c0e1b2d4f5617283940aabbccddeeff00112233445566778899aabbccdd");
    EXPECT_FALSE(object.contains("hostname"));
    EXPECT_FALSE(object.contains("screen_name"));
    EXPECT_EQ(object.size(), 12);

    const QJsonObject stopped = QJsonDocument::fromJson(
        ProofOfPlayLog::line(played(1), 20000, wallNow, {}, ProofOfPlayLog::Ended::Stopped)).object();
    EXPECT_EQ(stopped.value("ended").toString(), "stopped");
}

// The same record as journal fields, the source's edge app id hidden as in every log line.
TEST(ProofOfPlayLog, JournalFieldsCarryTheLinesValues)
{
    const qint64 wallNow = QDateTime(QDate(2026, 12, 12), QTime(10, 0), Qt::UTC).toMSecsSinceEpoch();
    PlayedBuildInfo info = played(1);
    info.source = QStringLiteral("http://127.0.0.1:8000/edge/81234567890123/index.html");
    const std::vector<std::string> fields = ProofOfPlayLog::journalFields(info, 20000, wallNow);
    const auto value = [&](const std::string& name) -> std::optional<std::string> {
        for (const std::string& field : fields) {
            if (field.rfind(name + "=", 0) == 0)
                return field.substr(name.size() + 1);
        }
        return std::nullopt;
    };
    const struct {
        const char* name;
        const char* expected;
    } cases[] = {
        {"PRIORITY", "6"},
        {"MESSAGE_ID", ProofOfPlayLog::kJournalMessageId},
        {"MESSAGE", "Played build 2 of slide \"lobby\" (video \"clip \"one\"\") for 4990 ms"},
        {"KESTROVA_SLIDE", "lobby"},
        {"KESTROVA_BUILD", "2"},
        {"KESTROVA_KIND", "video"},
        {"KESTROVA_ASSET", "clip \"one\""},
        {"KESTROVA_START", "2026-12-12T09:59:46.000Z"},
        {"KESTROVA_END", "2026-12-12T09:59:50.990Z"},
        {"KESTROVA_DURATION_MS", "4990"},
        {"KESTROVA_PLAY_COUNTER", "1"},
        {"KESTROVA_CONTENT_VERSION", "7"},
        {"KESTROVA_CONTENT_HASH", "3f2a9c0e1b2d4f5617283940aabbccddeeff00112233445566778899aabbccdd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(value(c.name), std::optional<std::string>(c.expected));
    }
    const std::string source = value("KESTROVA_SOURCE").value_or("");
    EXPECT_EQ(source.find("81234567890123"), std::string::npos) << source;
    EXPECT_EQ(source.rfind("http://127.0.0.1:8000/edge/tag-", 0), 0u) << source;
    // The start agrees with the line's.
    EXPECT_EQ(object(ProofOfPlayLog::line(info, 20000, wallNow)).value("start").toString().toStdString(),
              value("KESTROVA_START").value_or(""));
    EXPECT_EQ(std::string(ProofOfPlayLog::kJournalMessageId).size(), 32u);
}

TEST(ProofOfPlayLog, LinesNameTheDeviceAsTheLatestMetadataDoes)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("played.jsonl"));
    const struct {
        const char* name;
        QJsonObject metadata;
        QJsonValue hostname; // Undefined: not in the line
        QJsonValue screenName;
    } cases[] = {
        {"both", {{"hostname", "kiosk-7"}, {"screen_name", "Lobby left"}, {"location", "Hall"}}, "kiosk-7", "Lobby left"},
        {"hostname only", {{"hostname", "kiosk-8"}}, "kiosk-8", QJsonValue::Undefined},
        {"screen name only", {{"screen_name", "Lobby right"}}, QJsonValue::Undefined, "Lobby right"},
        {"neither", {{"location", "Hall"}}, QJsonValue::Undefined, QJsonValue::Undefined},
        {"no metadata", {}, QJsonValue::Undefined, QJsonValue::Undefined},
    };
    // One log for all: each reload's metadata replaces the one before for later lines.
    ProofOfPlayLog log(path);
    int counter = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.setMetadata(KestrovaMetadata(c.metadata, {}, Decrypter()));
        log.record(played(counter), 20000);
        log.waitUntilWritten();
        const auto written = lines(path);
        ASSERT_EQ(written.size(), counter + 1);
        const QJsonObject line = object(written.last());
        EXPECT_EQ(line.value("hostname"), c.hostname);
        EXPECT_EQ(line.value("screen_name"), c.screenName);
        EXPECT_EQ(line.value("slide").toString(), "lobby") << "the other fields stay";
        ++counter;
    }
}

// started() tells which build is on screen, stop() writes it as stopped at the stop's time;
// a build that left the screen is written as it ended, completed or failed on screen.
TEST(ProofOfPlayLog, StopWritesTheBuildOnScreenOnce)
{
    const struct {
        const char* name;
        bool recordedBeforeStop;
        bool hasAsset;
        std::vector<QString> ended; // of the lines written, in order
        int warnings;
        bool failedOnScreen = false;
    } cases[] = {
        {"on screen at the stop", false, true, {"stopped"}, 0},
        {"left the screen before the stop", true, true, {"completed"}, 0},
        {"failed on screen before the stop", true, true, {"failed"}, 0, true},
        {"nothing to show", false, false, {}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture capture;
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("played.jsonl"));
        PlayedBuildInfo onScreen = played(4);
        onScreen.finishedAt = 0;
        onScreen.hasAsset = c.hasAsset;
        ProofOfPlayLog log(path);
        log.setMetadata(KestrovaMetadata({{"hostname", "kiosk-7"}}, {}, Decrypter()));
        log.started(onScreen);
        if (c.recordedBeforeStop) {
            PlayedBuildInfo left = played(4);
            left.failed = c.failedOnScreen;
            log.record(left, 30000);
        }
        log.stop(30000, std::chrono::seconds(10));
        // What plays on after the stop has begun is not written.
        log.record(played(4), 31000);
        log.waitUntilWritten();

        const auto written = lines(path);
        ASSERT_EQ(written.size(), c.ended.size());
        for (size_t i = 0; i < c.ended.size(); ++i) {
            const QJsonObject line = object(written[int(i)]);
            EXPECT_EQ(line.value("ended").toString(), c.ended[i]);
            EXPECT_EQ(line.value("hostname").toString(), "kiosk-7");
            EXPECT_EQ(line.value("play_counter").toInt(), 4);
        }
        if (!c.recordedBeforeStop && c.hasAsset) {
            const QJsonObject line = object(written[0]);
            EXPECT_EQ(line.value("duration_ms").toInt(), 30000 - onScreen.startedAt) << "up to the stop";
            const qint64 end = QDateTime::fromString(line.value("end").toString(), Qt::ISODateWithMs).toMSecsSinceEpoch();
            EXPECT_LE(std::abs(QDateTime::currentMSecsSinceEpoch() - end), 5000) << "ends now";
        }
        const auto warnings = capture.messages(google::GLOG_WARNING);
        ASSERT_EQ(warnings.size(), size_t(c.warnings));
        if (c.warnings > 0) {
            EXPECT_EQ(warnings[0], "Build 2 of slide \"lobby\" had nothing to show; it gets no proof-of-play line");
        }
    }
}

TEST(ProofOfPlayLog, BuildWithNothingToShowIsLoggedNotWritten)
{
    LogCapture capture;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("played.jsonl"));
    ProofOfPlayLog log(path);
    PlayedBuildInfo empty = played(0);
    empty.hasAsset = false;
    empty.assetType = AssetType::Unknown;
    empty.slideName = QStringLiteral("foyer");
    empty.buildIndex = 3;
    log.record(empty, 20000);
    log.record(played(1), 20000);
    log.waitUntilWritten();

    const auto written = lines(path);
    ASSERT_EQ(written.size(), 1);
    EXPECT_EQ(counterOf(written[0]), 1) << "builds with an asset are written as before";
    EXPECT_EQ(capture.messages(google::GLOG_WARNING),
              std::vector<std::string>{"Build 3 of slide \"foyer\" had nothing to show; it gets no proof-of-play line"});
}

// A line cut short (by a crash in the middle of a write) is cut off at the next start and
// kept aside, never joined to the next line: every line of the file parses.
TEST(ProofOfPlayLog, CutsOffALineCutShortAndKeepsItAside)
{
    const QByteArray whole = ProofOfPlayLog::line(played(7), 80000, 0);
    const struct {
        const char* name;
        QByteArray before; // the file as the last run left it
        int wholeLines;
        QByteArray torn; // what goes aside, empty: nothing
    } cases[] = {
        {"a cut line after whole ones", whole + whole + "{\"start\":\"2026-", 2, "{\"start\":\"2026-"},
        {"only a cut line", "{\"sta", 0, "{\"sta"},
        {"a cut line longer than a read", whole + QByteArray(10000, 'x'), 1, QByteArray(10000, 'x')},
        {"whole lines only", whole, 1, {}},
        {"an empty file", {}, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture capture;
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("played.jsonl"));
        {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.before);
        }
        {
            ProofOfPlayLog log(path);
            log.record(played(0), 20000);
            log.waitUntilWritten();
        }
        const auto written = lines(path);
        ASSERT_EQ(written.size(), c.wholeLines + 1);
        for (const QByteArray& line : written)
            EXPECT_FALSE(object(line).isEmpty()) << "parses: " << line.left(80).toStdString();
        EXPECT_EQ(counterOf(written.last()), 0);
        QFile aside(path + QStringLiteral(".torn"));
        const auto warnings = capture.messages(google::GLOG_WARNING);
        if (c.torn.isEmpty()) {
            EXPECT_FALSE(aside.exists());
            EXPECT_TRUE(warnings.empty());
            continue;
        }
        ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
        EXPECT_EQ(aside.readAll(), c.torn + '\n');
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0], "The last line of proof-of-play file " + path.toStdString() + " was cut short ("
                                   + std::to_string(c.torn.size()) + " bytes); it was moved to " + path.toStdString()
                                   + ".torn");
    }
}

// A disk that fills up in the middle of a line: the part is cut off again, the warning says
// why in the system's words, and the lines follow whole once there is room.
TEST(ProofOfPlayLog, AFullDiskLeavesNoPartOfALine)
{
    LogCapture capture;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("played.jsonl"));
    const QByteArray first = ProofOfPlayLog::line(played(0), 20000, 0);
    ProofOfPlayLog log(path);
    log.record(played(0), 20000);
    log.waitUntilWritten();
    ASSERT_EQ(QFile(path).size(), first.size());

    // The file system takes one line and a half more (as RLIMIT_FSIZE lets a process
    // write up to the limit and then fails with EFBIG, SIGXFSZ ignored).
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit limited = saved;
    limited.rlim_cur = rlim_t(first.size() * 5 / 2);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    log.record(played(1), 20000);
    log.record(played(2), 20000);
    // The writer may take the two lines in one batch or in two (it may wake between the
    // records, and each batch is synced): wait for the attempt that meets the full disk.
    log.waitUntilWritten();
    for (int i = 0; i < 500 && capture.messages(google::GLOG_WARNING).empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        log.waitUntilWritten();
    }
    const auto whileFull = lines(path);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    ASSERT_EQ(whileFull.size(), 2);
    EXPECT_TRUE(QFile::exists(path));
    EXPECT_EQ(QFile(path).size() % first.size(), 0) << "whole lines only";
    const auto warnings = capture.messages(google::GLOG_WARNING);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "Unable to write proof-of-play lines to " + path.toStdString()
                               + ": File too large. Playback goes on; they are tried again.");

    log.waitUntilWritten(); // the retry, with room again
    const auto after = lines(path);
    ASSERT_EQ(after.size(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(counterOf(after[i]), i);
}

// At the size limit the file becomes FILE.1, FILE.1 becomes FILE.2 and so on; the one past
// the number kept goes.
TEST(ProofOfPlayLog, RotatesAtTheSizeLimitKeepingTheNewestFiles)
{
    const qint64 maxBytes = 1000; // three or four lines a file
    const int lineCount = 40;
    const struct {
        const char* name;
        std::optional<int> keep; // none: the default
        int kept;
    } cases[] = {
        {"one", 1, 1},
        {"three", 3, 3},
        {"the default", std::nullopt, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("played.jsonl"));
        const auto rotated = [&](int number) { return path + QLatin1Char('.') + QString::number(number); };
        {
            // Left by a run that kept more files: older than anything written now.
            QFile stale(rotated(c.kept + 1));
            ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
            stale.write("{\"play_counter\":-1}\n");
        }
        {
            auto log = c.keep ? std::make_unique<ProofOfPlayLog>(path, maxBytes, *c.keep)
                              : std::make_unique<ProofOfPlayLog>(path, maxBytes);
            for (int counter = 0; counter < lineCount; ++counter) {
                log->record(played(counter), 80000);
                log->waitUntilWritten();
            }
        }
        EXPECT_LE(QFile(path).size(), maxBytes);
        EXPECT_FALSE(QFile::exists(rotated(c.kept + 1)));
        // Oldest file first: the newest lines, in order, nothing lost between the files.
        QList<QByteArray> all;
        for (int number = c.kept; number >= 1; --number) {
            const auto file = lines(rotated(number));
            EXPECT_FALSE(file.isEmpty()) << "file ." << number;
            EXPECT_LE(QFile(rotated(number)).size(), maxBytes);
            all += file;
        }
        all += lines(path);
        ASSERT_LT(all.size(), lineCount) << "older lines were dropped";
        for (int i = 0; i < all.size(); ++i)
            EXPECT_EQ(counterOf(all[i]), lineCount - all.size() + i) << all[i].toStdString();
    }
}

// What a local user plants at the log's path or at its rotated names is never written
// through, never blocks, and is told once; the file the viewer creates is 0640.
TEST(ProofOfPlayLog, PlantedFilesAreRefusedNotFollowed)
{
    const struct {
        const char* name;
        const char* plant; // "link", "fifo" or "directory" at the path
        const char* reason;
    } cases[] = {
        {"a link to another file", "link", "it is a symbolic link, not a regular file"},
        {"a FIFO", "fifo", "it is a FIFO, not a regular file"},
        {"a directory", "directory", "Is a directory"},
    };
    // All at once, so that one retry interval covers every case.
    LogCapture capture;
    QTemporaryDir dir;
    const QString victim = dir.filePath(QStringLiteral("victim"));
    testsupport::writeFile(victim, "root's own\n");
    std::vector<std::unique_ptr<ProofOfPlayLog>> logs;
    for (const auto& c : cases) {
        const QString path = dir.filePath(QLatin1String(c.plant));
        const QByteArray name = QFile::encodeName(path);
        if (std::string(c.plant) == "link")
            ASSERT_EQ(::symlink(QFile::encodeName(victim).constData(), name.constData()), 0);
        else if (std::string(c.plant) == "fifo")
            ASSERT_EQ(::mkfifo(name.constData(), 0600), 0);
        else
            ASSERT_TRUE(QDir().mkdir(path));
        logs.push_back(std::make_unique<ProofOfPlayLog>(path));
        for (int counter = 0; counter < 3; ++counter)
            logs.back()->record(played(counter), 20000);
    }
    std::vector<std::thread> waits;
    for (const auto& log : logs) {
        waits.emplace_back([&log] {
            log->waitUntilWritten(); // the first attempt or a retry
            log->waitUntilWritten(); // at least one retry
        });
    }
    for (std::thread& wait : waits)
        wait.join();
    for (size_t i = 0; i < logs.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(logs[i]->waiting(), 3u) << "kept for when the path is a file again";
        const std::string path = dir.filePath(QLatin1String(c.plant)).toStdString();
        int warnings = 0;
        for (const std::string& warning : capture.messages(google::GLOG_WARNING)) {
            if (warning.find(path + ":") == std::string::npos)
                continue;
            ++warnings;
            EXPECT_EQ(warning, "Unable to write proof-of-play lines to " + path + ": " + c.reason
                                   + ". Playback goes on; they are tried again.");
        }
        EXPECT_EQ(warnings, 1) << "one, not one per retry";
    }
    logs.clear();
    QFile file(victim);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("root's own\n"));
}

// Rotation moves and removes names as they are, links included, and never writes through
// one; the files the viewer creates are 0640.
TEST(ProofOfPlayLog, RotationNeverFollowsALink)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("played.jsonl"));
    const QString victim = dir.filePath(QStringLiteral("victim"));
    testsupport::writeFile(victim, "root's own\n");
    for (const char* suffix : {".1", ".2", ".3"})
        ASSERT_TRUE(QFile::link(victim, path + QLatin1String(suffix)));
    {
        ProofOfPlayLog log(path, 1000, 2);
        for (int counter = 0; counter < 20; ++counter) {
            log.record(played(counter), 80000);
            log.waitUntilWritten();
        }
        EXPECT_EQ(log.waiting(), 0u);
    }
    QFile file(victim);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("root's own\n"));
    for (const char* suffix : {"", ".1", ".2"}) {
        struct stat info {};
        ASSERT_EQ(::lstat(QFile::encodeName(path + QLatin1String(suffix)).constData(), &info), 0) << suffix;
        EXPECT_TRUE(S_ISREG(info.st_mode)) << suffix;
        EXPECT_EQ(info.st_mode & 0777, 0640u) << suffix;
    }
    EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".3")));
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
