// One sync run against a real HTTP server on 127.0.0.1 (contentserver.py) serving a folder
// published by the test, with faults injected per path.
#include "delivery/contentsigner.h"
#include "delivery/filedigest.h"
#include "delivery/manifest.h"
#include "delivery/syncrun.h"

#include "logcapture.h"
#include "syncfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <map>

namespace {

using synctest::Files;

using contentfiles::readFile;
using contentfiles::writeFile;

// A sizeable file whose every part differs, so that a resumed download put together
// wrongly shows.
QByteArray pattern(int size, char seed)
{
    // Byte i is (7i + seed) mod 251, a cycle of 251 bytes, so a part joined at an offset that is
    // not a multiple of 251 no longer matches. For seed 1 the file starts 1, 8, 15.
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + seed) % 251);
    return bytes;
}

// Runs the Python content server for one test and kills it when destroyed; the port is known only
// once the server prints its PORT line.
class ContentServer {
public:
    // Files of `folder` record the requests and hold the faults; `extra` are further arguments.
    ContentServer(const QString& root, const QString& folder, const QStringList& extra = {})
        : m_record(folder + QStringLiteral("/requests.jsonl"))
        , m_faults(folder + QStringLiteral("/faults.json"))
    {
        // The server's stderr is passed through to the test's, leaving stdout for the PORT line
        // read below.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral("/usr/bin/python3"),
                        QStringList{QStringLiteral(KESTROVA_CONTENT_SERVER), QStringLiteral("--root"), root,
                                    QStringLiteral("--record"), m_record, QStringLiteral("--faults"), m_faults} +
                            extra);
        // Each wait allows 10 seconds for more output; if the server exits or never prints PORT,
        // m_port stays 0.
        while (m_process.waitForReadyRead(10000)) {
            const QByteArray line = m_process.readLine().trimmed();
            if (line.startsWith("PORT ")) {
                m_port = line.mid(5).toInt();
                break;
            }
        }
    }
    ~ContentServer()
    {
        m_process.kill();
        // The wait reaps the killed process so it does not outlive the test.
        m_process.waitForFinished(5000);
    }
    int port() const { return m_port; }
    // Faults are keyed by request path; writing an empty object leaves none listed.
    void setFaults(const QJsonObject& faults) { writeFile(m_faults, QJsonDocument(faults).toJson()); }
    // The requests since the last call.
    std::vector<QJsonObject> takeRequests()
    {
        // Reads the JSON lines the server appended, then deletes the file so the next call sees
        // only later requests. If there is no file, no request has come since the last call.
        std::vector<QJsonObject> result;
        if (!QFile::exists(m_record))
            return result;
        for (const QByteArray& line : readFile(m_record).split('\n')) {
            if (!line.isEmpty())
                result.push_back(QJsonDocument::fromJson(line).object());
        }
        QFile::remove(m_record);
        return result;
    }

private:
    QProcess m_process;
    QString m_record;
    QString m_faults;
    int m_port = 0;
};

class SyncRunTest : public ::testing::Test {
protected:
    // The server serves dir/pub and keeps its request and fault files in dir itself.
    SyncRunTest()
        : server(dir.path() + QStringLiteral("/pub"), dir.path())
    {
        // The blob folder is made once the server is running, before any test publishes into it.
        QDir().mkpath(dir.path() + QStringLiteral("/pub/files"));
        writeFile(keyFile(), keys.publicPem);
        settings.url = QStringLiteral("http://127.0.0.1:%1/manifest.json").arg(server.port());
        settings.keyFile = keyFile();
        settings.contentPath = dir.path() + QStringLiteral("/device/content");
        settings.metricsFile = dir.path() + QStringLiteral("/device/sync.prom");
        // Tests run back to back, so a failed run's backoff must not skip the next one. The
        // 2-second timeout lets a 5-second stall fail quickly.
        settings.ignoreBackoff = true;
        settings.timeoutSeconds = 2;
        QDir().mkpath(dir.path() + QStringLiteral("/device"));
    }

    QString keyFile() const { return dir.path() + QStringLiteral("/publisher.pub"); }
    QString pub(const QString& path) const { return dir.path() + QStringLiteral("/pub/") + path; }
    QString store(const QString& path) const { return dir.path() + QStringLiteral("/device/sync/") + path; }
    QString content(const QString& path) const { return settings.contentPath + QLatin1Char('/') + path; }
    // Empty while the content path is not a symlink, as before the first switch.
    QString linkTarget() const { return QFileInfo(settings.contentPath).symLinkTarget(); }

    // Publishes the files as a version: blobs, manifest.json and manifest.sig. The
    // manifest's bytes.
    QByteArray publish(qint64 version, const Files& files, const QByteArray& signingKey = QByteArray())
    {
        // manifestOf lists each file by size and SHA-256 and writes its blob into pub/files, where
        // the server serves it as /files/<sha>.
        const QByteArray json = synctest::manifestOf(version, files, pub(QStringLiteral("files"))).toJson();
        publishRaw(json, signingKey);
        return json;
    }

    void publishRaw(const QByteArray& json, const QByteArray& signingKey = QByteArray())
    {
        QString error;
        // An empty signingKey means the test's own key; any other key gives a manifest that the
        // device must refuse.
        const auto signature = contentsigner::sign(signingKey.isEmpty() ? keys.privatePem : signingKey, json, &error);
        // ASSERT_TRUE in a void helper returns from it, so nothing is published when signing
        // fails.
        ASSERT_TRUE(signature) << error.toStdString();
        writeFile(pub(QStringLiteral("manifest.json")), json);
        // Same form as the publish tool writes: the base64 signature and a newline.
        writeFile(pub(QStringLiteral("manifest.sig")), signature->toBase64() + '\n');
    }

    // What one run left behind: its exit status, the WARNING and INFO lines it logged, and the
    // requests the server saw.
    struct Outcome {
        int status = -1;
        std::vector<std::string> warnings;
        std::vector<std::string> infos;
        std::vector<QJsonObject> requests;
        // The first WARNING, or empty if there is none; tests that expect one check the count
        // first.
        std::string warning() const { return warnings.empty() ? std::string() : warnings.front(); }
        bool info(const std::string& part) const
        {
            for (const auto& line : infos)
                if (line.find(part) != std::string::npos)
                    return true;
            return false;
        }
        // Requests to paths that start with the prefix.
        std::vector<QJsonObject> to(const QString& prefix) const
        {
            std::vector<QJsonObject> result;
            for (const auto& r : requests)
                if (r.value(QStringLiteral("path")).toString().startsWith(prefix))
                    result.push_back(r);
            return result;
        }
    };

    Outcome sync()
    {
        // The capture starts before the run, so every line the run logs is collected.
        testsupport::LogCapture log;
        Outcome outcome;
        outcome.status = SyncRun(settings).sync();
        outcome.warnings = log.messages(google::GLOG_WARNING);
        outcome.infos = log.messages(google::GLOG_INFO);
        // Taken after the run, so these are only the requests this run made.
        outcome.requests = server.takeRequests();
        return outcome;
    }

    SyncState state() const
    {
        QString warning;
        // The loader's warning is discarded; tests read only the state's fields.
        return SyncState::load(store(QStringLiteral("state.json")), &warning);
    }

    // Members are built in declaration order, so dir and keys exist before server, whose
    // constructor reads dir.path().
    QTemporaryDir dir;
    contentsigner::KeyPair keys = contentsigner::generate();
    ContentServer server;
    SyncSettings settings;
};

// Worked totals: a 14-byte playlist, two equal 100000-byte files sharing one blob, an empty file
// and a 1-byte .verify_ssl. That is 4 distinct blobs of 14 + 100000 + 0 + 1 = 100015 bytes.
const Files kFirst = {{QStringLiteral("playlist.json"), "{\"slides\": []}"},
                      {QStringLiteral("slides/a.txt"), pattern(100000, 1)},
                      {QStringLiteral("slides/copy.txt"), pattern(100000, 1)},
                      {QStringLiteral("assets/empty"), QByteArray()},
                      {QStringLiteral(".verify_ssl"), "1"}};

// The first version's files with another playlist.
Files withPlaylist(const QByteArray& playlist)
{
    Files files = kFirst;
    files[QStringLiteral("playlist.json")] = playlist;
    return files;
}

TEST_F(SyncRunTest, FirstSyncThenUpToDateByEtag)
{
    const QByteArray json = publish(1, kFirst);
    const Outcome first = sync();
    ASSERT_EQ(first.status, 0) << first.warning();
    EXPECT_TRUE(first.warnings.empty()) << first.warning();
    const QByteArray sha = sha256Hex(json);
    EXPECT_TRUE(first.info("Switched content to version 1 (" + sha.left(16).toStdString() +
                           "): 4 files of 100015 bytes downloaded in "))
        << (first.infos.empty() ? "" : first.infos.back());
    // The two equal files are one blob, and an empty one needs no request.
    EXPECT_EQ(first.to(QStringLiteral("/files/")).size(), 3u);
    // Only the first request, the manifest's, is checked for the sync's User-Agent.
    EXPECT_EQ(first.requests.front().value(QStringLiteral("userAgent")).toString(), QStringLiteral("kestrova-sync/2.9"));
    for (const auto& [path, bytes] : kFirst)
        EXPECT_EQ(readFile(content(path)), bytes) << path.toStdString();
    // The version file holds the version number, a space and the full SHA-256 of the manifest.
    EXPECT_EQ(readFile(content(QStringLiteral(".content_version"))), "1 " + sha + "\n");
    EXPECT_EQ(readFile(content(QStringLiteral(".manifest.json"))), json);
    // The content path is a symlink into versions/, named by the version and the first 16 hex
    // digits of the manifest's SHA-256.
    EXPECT_EQ(linkTarget(), store(QStringLiteral("versions/1-") + QString::fromLatin1(sha.left(16))));

    const Outcome second = sync();
    ASSERT_EQ(second.status, 0) << second.warning();
    EXPECT_TRUE(second.info("Content version 1 (" + sha.left(16).toStdString() + ") is up to date: 5 files verified"));
    // The manifest's ETag is its quoted SHA-256. Sent back as If-None-Match it gets a 304, so
    // neither the signature nor any blob is fetched again.
    ASSERT_EQ(second.requests.size(), 1u) << "no signature and no file fetched";
    EXPECT_EQ(second.requests[0].value(QStringLiteral("status")).toInt(), 304);
    EXPECT_EQ(second.requests[0].value(QStringLiteral("ifNoneMatch")).toString(),
              QStringLiteral("\"%1\"").arg(QString::fromLatin1(sha)));

    const QByteArray metrics = readFile(settings.metricsFile);
    EXPECT_TRUE(metrics.contains("kestrova_sync_content_info{version=\"1\",hash=\"" + sha + "\"} 1\n")) << metrics.constData();
    // 100015 is the first run's download; the second run added nothing.
    EXPECT_TRUE(metrics.contains("kestrova_sync_downloaded_bytes_total 100015\n")) << metrics.constData();
    EXPECT_TRUE(metrics.contains("kestrova_sync_failures_total{reason=\"http\"} 0\n"));
    const QString status = SyncRun(settings).status();
    EXPECT_TRUE(status.contains(QStringLiteral("current version: 1\n"))) << status.toStdString();
    EXPECT_TRUE(status.contains(QStringLiteral("current hash: ") + QString::fromLatin1(sha))) << status.toStdString();
}

TEST_F(SyncRunTest, ChangedFileIsTheOnlyOneFetchedAndOldVersionsGo)
{
    publish(1, kFirst);
    ASSERT_EQ(sync().status, 0);
    Files second = withPlaylist("{\"slides\": [1]}");
    publish(2, second);
    const Outcome run = sync();
    ASSERT_EQ(run.status, 0) << run.warning();
    // Only the new playlist's blob is fetched; the 100000-byte blobs already in the store are
    // reused.
    ASSERT_EQ(run.to(QStringLiteral("/files/")).size(), 1u);
    EXPECT_EQ(run.to(QStringLiteral("/files/"))[0].value(QStringLiteral("path")).toString(),
              QStringLiteral("/files/") + QString::fromLatin1(sha256Hex(second[QStringLiteral("playlist.json")])));
    // 15 is the length of the new playlist, {"slides": [1]}.
    EXPECT_TRUE(run.info(": 1 file of 15 bytes downloaded in "));
    EXPECT_EQ(readFile(content(QStringLiteral("playlist.json"))), QByteArray("{\"slides\": [1]}"));

    Files third = second;
    third[QStringLiteral("slides/a.txt")] = pattern(5000, 3);
    publish(3, third);
    ASSERT_EQ(sync().status, 0);
    // After version 3 is installed, version 1's folder is gone and only the folders for versions 2
    // and 3 remain.
    QStringList versions = QDir(store(QStringLiteral("versions"))).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(versions.size(), 2);
    EXPECT_TRUE(versions[0].startsWith(QStringLiteral("2-")) && versions[1].startsWith(QStringLiteral("3-")))
        << versions.join(QLatin1Char(' ')).toStdString();
    // A blob listed by no kept version is deleted; a blob still listed stays.
    EXPECT_FALSE(QFile::exists(store(QStringLiteral("files/") + QString::fromLatin1(sha256Hex(kFirst.at(QStringLiteral("playlist.json")))))))
        << "version 1's own blob is gone";
    EXPECT_TRUE(QFile::exists(store(QStringLiteral("files/") + QString::fromLatin1(sha256Hex(pattern(100000, 1))))))
        << "version 2 still lists it";
}

// Entries planted in the store under names the sync writes: a link is never followed and
// a FIFO never blocked on; the run fails with one WARNING naming the file.
TEST_F(SyncRunTest, PlantedEntriesInTheStoreAreRefused)
{
    const QByteArray big = pattern(300000, 6);
    const QString sha = QString::fromLatin1(sha256Hex(big));
    publish(1, {{QStringLiteral("video.bin"), big}});
    QTemporaryDir elsewhere;
    const QString outside = elsewhere.filePath(QStringLiteral("victim"));
    struct Case { const char* name; QString path; std::function<bool(const QString&)> plant; const char* says; };
    // Each case plants one entry at a path the sync opens itself: partial/<sha> for the download
    // of video.bin, or the store's lock.
    const Case cases[] = {
        {"a FIFO at the partial download", QStringLiteral("partial/") + sha,
         [](const QString& path) { return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0; },
         "not a regular file"},
        {"a link at the partial download", QStringLiteral("partial/") + sha,
         [&](const QString& path) { return QFile::link(outside, path); }, "partial/"},
        {"a link at the lock", QStringLiteral("lock"),
         [&](const QString& path) { return QFile::link(outside, path); }, "/lock"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The store and the content link are wiped, so each case starts with nothing but the
        // planted entry.
        QDir(store(QString())).removeRecursively();
        QFile::remove(settings.contentPath);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(store(c.path)).absolutePath()));
        // The planting must succeed, or the case would test nothing.
        ASSERT_TRUE(c.plant(store(c.path)));
        const Outcome run = sync();
        EXPECT_EQ(run.status, 1);
        ASSERT_EQ(run.warnings.size(), 1u);
        // "(disk)" is the failure reason in the warning; c.says is the text that names the entry
        // or its type.
        EXPECT_NE(run.warning().find("(disk)"), std::string::npos) << run.warning();
        EXPECT_NE(run.warning().find(c.says), std::string::npos) << run.warning();
        // victim was never created, so if it exists now, the sync wrote through the link.
        EXPECT_FALSE(QFileInfo::exists(outside)) << "the link was followed";
        // The run fails before switching, so no content link appears.
        EXPECT_FALSE(QFileInfo::exists(settings.contentPath));
    }
}

TEST_F(SyncRunTest, InterruptedDownloadResumes)
{
    const QByteArray big = pattern(300000, 5);
    const QString sha = QString::fromLatin1(sha256Hex(big));
    publish(1, {{QStringLiteral("video.bin"), big}});
    struct Case { const char* name; QJsonObject fault; const char* range; int fetches; };
    // Each case starts with the first 120000 bytes already in partial/. With ignoreRange the
    // server sends the whole file and one request still finishes it. refuseRange answers 416, and
    // rangeFrom 1000 sends bytes from another offset. In both of those the part is dropped and a
    // second request without a Range header fetches the whole file.
    const Case cases[] = {
        {"the rest is asked for", {}, "bytes=120000-", 1},
        {"a server that ignores the range sends all", {{QStringLiteral("ignoreRange"), true}}, "bytes=120000-", 1},
        {"a 416 drops the part and fetches the whole", {{QStringLiteral("refuseRange"), true}}, "bytes=120000-", 2},
        {"a part that does not continue the file is dropped", {{QStringLiteral("rangeFrom"), 1000}}, "bytes=120000-", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(store(QString())).removeRecursively();
        QFile::remove(settings.contentPath);
        // Only the blob's path carries the fault; the manifest and its signature come through
        // untouched.
        server.setFaults({{QStringLiteral("/files/") + sha, c.fault}});
        writeFile(store(QStringLiteral("partial/") + sha), big.left(120000));
        const Outcome run = sync();
        ASSERT_EQ(run.status, 0) << run.warning();
        const auto fetches = run.to(QStringLiteral("/files/"));
        ASSERT_EQ(int(fetches.size()), c.fetches);
        EXPECT_EQ(fetches[0].value(QStringLiteral("range")).toString(), QLatin1String(c.range));
        if (c.fetches == 2) {
            EXPECT_TRUE(fetches[1].value(QStringLiteral("range")).isNull());
        }
        EXPECT_EQ(readFile(content(QStringLiteral("video.bin"))), big);
        // A completed download leaves no partial file behind.
        EXPECT_FALSE(QFile::exists(store(QStringLiteral("partial/") + sha)));
    }
}

TEST_F(SyncRunTest, TruncatedTransferIsKeptAndResumedNextRun)
{
    const QByteArray big = pattern(300000, 9);
    const QString sha = QString::fromLatin1(sha256Hex(big));
    publish(1, {{QStringLiteral("video.bin"), big}});
    // The server stops after 100000 of the 300000 bytes.
    server.setFaults({{QStringLiteral("/files/") + sha, QJsonObject{{QStringLiteral("truncate"), 100000}}}});
    const Outcome cut = sync();
    EXPECT_EQ(cut.status, 1);
    ASSERT_EQ(cut.warnings.size(), 1u);
    EXPECT_NE(cut.warning().find("(truncated)"), std::string::npos) << cut.warning();
    // The 100000 bytes received are kept as the partial download.
    EXPECT_EQ(QFileInfo(store(QStringLiteral("partial/") + sha)).size(), 100000);

    server.setFaults({});
    const Outcome resumed = sync();
    ASSERT_EQ(resumed.status, 0) << resumed.warning();
    // The next run asks only for the rest, from byte 100000 on.
    EXPECT_EQ(resumed.to(QStringLiteral("/files/"))[0].value(QStringLiteral("range")).toString(),
              QStringLiteral("bytes=100000-"));
    EXPECT_EQ(readFile(content(QStringLiteral("video.bin"))), big);
}

TEST_F(SyncRunTest, EachFailureLeavesTheLinkWithOneWarning)
{
    publish(1, kFirst);
    ASSERT_EQ(sync().status, 0);
    const QString before = linkTarget();
    Files second = kFirst;
    second[QStringLiteral("slides/new.txt")] = pattern(50000, 4);
    const QByteArray json = publish(2, second);
    // The path of the one blob that version 2 adds, which most of the cases below fault.
    const QString blob = QStringLiteral("/files/") + QString::fromLatin1(sha256Hex(pattern(50000, 4)));
    const QByteArray otherKey = contentsigner::generate().privatePem;

    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* reason;
        std::string names; // what the line must name
    };
    const std::string manifestUrl = settings.url.toStdString();
    // Matched as a substring of the warning, so the URL's scheme need not be part of it.
    const std::string blobUrl = "127.0.0.1:" + std::to_string(server.port()) + blob.toStdString();
    // Each case breaks one thing and gives the reason and text its single warning must hold. The
    // faults are an error status on the manifest, signature or blob, and a blob cut short,
    // altered, 10 bytes long or stalled past the timeout. The rest are a foreign key, a malformed
    // manifest, a path used as both file and folder, a redirect loop, a closed port and too little
    // free space.
    const Case cases[] = {
        {"manifest missing", [&] { server.setFaults({{QStringLiteral("/manifest.json"), QJsonObject{{QStringLiteral("status"), 404}}}}); },
         "http", manifestUrl + " answered HTTP 404"},
        {"server error on a file", [&] { server.setFaults({{blob, QJsonObject{{QStringLiteral("status"), 500}}}}); },
         "http", "slides/new.txt"},
        {"signature missing", [&] { server.setFaults({{QStringLiteral("/manifest.sig"), QJsonObject{{QStringLiteral("status"), 404}}}}); },
         "http", "manifest.sig answered HTTP 404"},
        {"file cut short", [&] { server.setFaults({{blob, QJsonObject{{QStringLiteral("truncate"), 1000}}}}); },
         "truncated", blobUrl},
        {"file with wrong bytes", [&] { server.setFaults({{blob, QJsonObject{{QStringLiteral("corrupt"), true}}}}); },
         "hash", blobUrl},
        {"file longer than listed", [&] { server.setFaults({{blob, QJsonObject{{QStringLiteral("extra"), 10}}}}); },
         "hash", blobUrl},
        {"file stalls", [&] { server.setFaults({{blob, QJsonObject{{QStringLiteral("stall"), 5}}}}); },
         "network", blobUrl},
        {"signed by another key", [&] { publishRaw(json, otherKey); }, "signature", "manifest.sig"},
        {"malformed manifest", [&] { publishRaw("{\"format\": 1, \"version\": \"two\"}"); }, "manifest", manifestUrl},
        {"a file that is also a folder", [&] { publish(2, {{QStringLiteral("a"), "1"}, {QStringLiteral("a/b"), "2"}}); },
         "manifest", "manifest.json: \"a\" is listed as a file and as the folder of \"a/b\""},
        {"redirected in a loop", [&] { server.setFaults({{QStringLiteral("/manifest.json"), QJsonObject{{QStringLiteral("redirect"), QStringLiteral("/manifest.json")}}}}); },
         "http", manifestUrl + ": Maximum (5) redirects followed"},
        {"nobody listening", [&] { settings.url = QStringLiteral("http://127.0.0.1:1/manifest.json"); },
         "network", "http://127.0.0.1:1/manifest.json"},
        {"no space", [&] { qputenv("KESTROVA_SYNC_FREE_BYTES", "1000"); }, "space", "but 1000 are free"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing partial/ makes each case start its blob download from byte 0, not from what an
        // earlier case left.
        QDir(store(QStringLiteral("partial"))).removeRecursively();
        const QString url = settings.url;
        // value() gives 0 for a reason that has not failed yet.
        const qint64 failuresBefore = state().failuresByReason.value(QLatin1String(c.reason));
        c.arrange();
        const Outcome run = sync();
        // Everything the case changed is put back at once: no faults, version 2 signed by the
        // right key, the real URL and no free-space override. The next case and the final healed
        // run both start from there.
        server.setFaults({});
        publishRaw(json);
        settings.url = url;
        qunsetenv("KESTROVA_SYNC_FREE_BYTES");

        EXPECT_EQ(run.status, 1);
        ASSERT_EQ(run.warnings.size(), 1u);
        EXPECT_NE(run.warning().find(std::string("Content sync failed (") + c.reason + "): "), std::string::npos) << run.warning();
        EXPECT_NE(run.warning().find(c.names), std::string::npos) << run.warning();
        // The content link still points at version 1.
        EXPECT_EQ(linkTarget(), before);
        const qint64 failures = state().failuresByReason.value(QLatin1String(c.reason));
        // Each failed run adds one to its own reason's count, both in the state and in the metrics
        // file.
        EXPECT_EQ(failures, failuresBefore + 1);
        EXPECT_TRUE(readFile(settings.metricsFile)
                        .contains(QByteArray("kestrova_sync_failures_total{reason=\"") + c.reason + "\"} " +
                                  QByteArray::number(failures) + "\n"));
    }
    // Bytes from the cut, altered and overlong transfers never reached files/.
    EXPECT_FALSE(QFile::exists(store(QStringLiteral("files")) + blob)) << "no bad bytes became a blob";
    const Outcome healed = sync();
    // With the faults gone, the same version 2 installs and the failure streak resets to 0.
    EXPECT_EQ(healed.status, 0) << healed.warning();
    EXPECT_EQ(readFile(content(QStringLiteral("slides/new.txt"))), pattern(50000, 4));
    EXPECT_EQ(state().consecutiveFailures, 0);
}

TEST_F(SyncRunTest, FailureBacksOffUntilNow)
{
    server.setFaults({{QStringLiteral("/manifest.json"), QJsonObject{{QStringLiteral("status"), 500}}}});
    ASSERT_EQ(sync().status, 1);
    const SyncState failed = state();
    EXPECT_EQ(failed.consecutiveFailures, 1);
    // For a first failure the expected backoff is 30000 to 90000 ms; some time has passed since it
    // was set, hence the lower bound of 25000.
    const qint64 wait = QDateTime::currentDateTimeUtc().msecsTo(failed.nextAttempt);
    EXPECT_GT(wait, 25000);
    EXPECT_LE(wait, 90000);

    // With the backoff honoured, the run ends with status 0, logs that it is waiting and makes no
    // request.
    settings.ignoreBackoff = false;
    const Outcome waiting = sync();
    EXPECT_EQ(waiting.status, 0);
    EXPECT_TRUE(waiting.warnings.empty());
    EXPECT_TRUE(waiting.info("Backing off after 1 failed run"));
    EXPECT_TRUE(waiting.requests.empty());

    // A second run at the same time stops at the lock.
    settings.ignoreBackoff = true;
    // The lock file exists from the earlier runs; holding it with flock makes this process the
    // other run.
    const int fd = ::open(QFile::encodeName(store(QStringLiteral("lock"))).constData(), O_RDWR);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    const Outcome locked = sync();
    ::close(fd);
    // Finding the lock held is not a failure: status 0 and no request.
    EXPECT_EQ(locked.status, 0);
    EXPECT_TRUE(locked.info("Another kestrova-sync run holds"));
    EXPECT_TRUE(locked.requests.empty());
}

TEST_F(SyncRunTest, ReplayIsRefused)
{
    publish(1, kFirst);
    ASSERT_EQ(sync().status, 0);
    publish(2, withPlaylist("two"));
    ASSERT_EQ(sync().status, 0);
    const QString two = linkTarget();

    struct Case { const char* name; qint64 version; QByteArray playlist; const char* says; };
    // An older version is a replay, and so is version 2 again with other bytes, because the
    // accepted version 2 had different ones.
    const Case cases[] = {
        {"an older version", 1, "{\"slides\": []}", "offers version 1 ("},
        {"the same version with other files", 2, "other", "offers version 2 as "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        publish(c.version, withPlaylist(c.playlist));
        const Outcome run = sync();
        EXPECT_EQ(run.status, 1);
        ASSERT_EQ(run.warnings.size(), 1u);
        EXPECT_NE(run.warning().find("(replay)"), std::string::npos) << run.warning();
        EXPECT_NE(run.warning().find(c.says), std::string::npos) << run.warning();
        // The content stays at version 2.
        EXPECT_EQ(linkTarget(), two);
    }
}

TEST_F(SyncRunTest, RollbackHoldsTheManifestBackUntilANewerOne)
{
    publish(1, kFirst);
    ASSERT_EQ(sync().status, 0);
    const QString one = linkTarget();
    // With no older version kept, rollback fails with 1.
    EXPECT_EQ(SyncRun(settings).rollback(), 1) << "nothing older kept";

    publish(2, withPlaylist("two"));
    ASSERT_EQ(sync().status, 0);
    {
        testsupport::LogCapture log;
        // Version 1 is still kept, so rollback switches back to it and returns 0.
        EXPECT_EQ(SyncRun(settings).rollback(), 0);
        EXPECT_EQ(log.count(google::GLOG_INFO, "Rolled back content from version 2 to version 1; version 2's manifest "
                                               "is held back until a newer one is published"),
                  1);
    }
    EXPECT_EQ(linkTarget(), one);

    // The server still offers version 2, which is held back, so the run succeeds quietly and
    // leaves the link at version 1.
    const Outcome held = sync();
    EXPECT_EQ(held.status, 0);
    EXPECT_TRUE(held.warnings.empty()) << held.warning();
    EXPECT_TRUE(held.info("is held back after a rollback; the content stays at version 1"));
    EXPECT_EQ(linkTarget(), one);

    publish(3, withPlaylist("three"));
    // Version 3 is newer than the held-back manifest, so it is accepted.
    const Outcome newer = sync();
    ASSERT_EQ(newer.status, 0) << newer.warning();
    EXPECT_TRUE(newer.info("Switched content to version 3 ("));
    EXPECT_EQ(readFile(content(QStringLiteral("playlist.json"))), QByteArray("three"));
}

TEST_F(SyncRunTest, DamagedFileOnDiskIsFetchedAgain)
{
    publish(1, kFirst);
    ASSERT_EQ(sync().status, 0);
    struct Case { const char* name; QByteArray bytes; };
    // The first case keeps the file's size, so a size check alone cannot notice it; the second
    // case changes the size.
    const Case cases[] = {
        {"same size, other bytes, written in place after the version was built", pattern(100000, 2)},
        {"cut short (every run)", "short"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Written in place: the blob shares the bytes through the hard link.
        QFile file(content(QStringLiteral("slides/a.txt")));
        // Opened in place with Truncate rather than replaced, so the write goes into the inode the
        // blob shares.
        ASSERT_TRUE(file.open(QIODevice::ReadWrite | QIODevice::Truncate));
        file.write(c.bytes);
        file.close();
        const Outcome run = sync();
        EXPECT_EQ(run.status, 0) << run.warning();
        EXPECT_FALSE(run.info("is up to date"));
        // Only the damaged blob is fetched again.
        EXPECT_EQ(run.to(QStringLiteral("/files/")).size(), 1u);
        EXPECT_EQ(readFile(content(QStringLiteral("slides/a.txt"))), pattern(100000, 1));
        // copy.txt shared the damaged blob, so it is repaired as well.
        EXPECT_EQ(readFile(content(QStringLiteral("slides/copy.txt"))), pattern(100000, 1));
        // After the repair, the next run has nothing to do.
        EXPECT_TRUE(sync().info("is up to date"));
    }
}

// A certificate for 127.0.0.1 valid from `start` to `end` (YYYYMMDDHHMMSSZ), signed by
// its own key, as cert.pem and key.pem in `folder`.
bool makeCertificate(const QString& folder, const QString& start, const QString& end)
{
    // Runs openssl inside folder so relative names such as key.pem land there; a 60-second timeout
    // or a non-zero exit gives false.
    const auto run = [&](const QStringList& arguments) {
        QProcess openssl;
        openssl.setWorkingDirectory(folder);
        openssl.start(QStringLiteral("openssl"), arguments);
        return openssl.waitForFinished(60000) && openssl.exitCode() == 0;
    };
    // A minimal config for openssl ca, which accepts explicit -startdate and -enddate.
    // copy_extensions carries the request's subjectAltName IP into the certificate, and the policy
    // asks for nothing but a commonName.
    writeFile(folder + QStringLiteral("/ca.cnf"),
          QStringLiteral("[ca]\ndefault_ca = own\n[own]\ndatabase = %1/index.txt\nnew_certs_dir = %1\nserial = %1/serial\n"
                         "default_md = sha256\npolicy = any\ncopy_extensions = copy\n[any]\ncommonName = supplied\n")
              .arg(folder)
              .toUtf8());
    // openssl ca needs an index database and a serial file before it signs; the serial starts at
    // 01.
    writeFile(folder + QStringLiteral("/index.txt"), QByteArray());
    writeFile(folder + QStringLiteral("/serial"), "01\n");
    return run({"req", "-new", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-addext",
                "subjectAltName=IP:127.0.0.1", "-keyout", "key.pem", "-out", "request.csr"}) &&
           run({"ca", "-batch", "-selfsign", "-config", "ca.cnf", "-keyfile", "key.pem", "-startdate", start, "-enddate",
                end, "-in", "request.csr", "-out", "cert.pem"});
}

TEST_F(SyncRunTest, TlsWithAPinnedCertificate)
{
    publish(1, kFirst);
    // Validity starts a day back, so the certificate is already valid when the test uses it.
    const QString now = QDateTime::currentDateTimeUtc().addDays(-1).toString(QStringLiteral("yyyyMMddHHmmss'Z'"));
    const QString later = QDateTime::currentDateTimeUtc().addDays(2).toString(QStringLiteral("yyyyMMddHHmmss'Z'"));
    struct Case { const char* name; QString start; QString end; bool pinned; const char* reason; const char* says; };
    // Without caFile the system's CAs reject the self-signed certificate (tls). A certificate that
    // is not valid yet is reported as a clock problem. The pinned, current certificate succeeds.
    const Case cases[] = {
        {"not the pinned one: the system's CAs do not know it", now, later, false, "tls", "SSL certificate problem"},
        {"valid only from 2030 on: the clock is off", QStringLiteral("20300101000000Z"), QStringLiteral("20310101000000Z"),
         true, "clock", "the device's time is "},
        {"pinned and valid", now, later, true, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir tls;
        ASSERT_TRUE(makeCertificate(tls.path(), c.start, c.end));
        // A second server, over TLS with this certificate, serves the same published folder and
        // keeps its own records in the tls folder.
        ContentServer https(dir.path() + QStringLiteral("/pub"), tls.path(),
                            {QStringLiteral("--cert"), tls.filePath(QStringLiteral("cert.pem")), QStringLiteral("--key"),
                             tls.filePath(QStringLiteral("key.pem"))});
        settings.url = QStringLiteral("https://127.0.0.1:%1/manifest.json").arg(https.port());
        // An empty caFile leaves verification to the system's CAs.
        settings.caFile = c.pinned ? tls.filePath(QStringLiteral("cert.pem")) : QString();
        const Outcome run = sync();
        // A null reason marks the case that must succeed.
        if (!c.reason) {
            EXPECT_EQ(run.status, 0) << run.warning();
            EXPECT_EQ(readFile(content(QStringLiteral("playlist.json"))), kFirst.at(QStringLiteral("playlist.json")));
            continue;
        }
        EXPECT_EQ(run.status, 1);
        ASSERT_EQ(run.warnings.size(), 1u);
        EXPECT_NE(run.warning().find(std::string("Content sync failed (") + c.reason + "): " + settings.url.toStdString()),
                  std::string::npos)
            << run.warning();
        EXPECT_NE(run.warning().find(c.says), std::string::npos) << run.warning();
    }
}

TEST_F(SyncRunTest, FolderTheSyncDidNotMakeIsLeftAlone)
{
    publish(1, kFirst);
    // writeFile makes the content path a real folder rather than the link the sync manages.
    writeFile(content(QStringLiteral("playlist.json")), "hand made");
    const Outcome run = sync();
    EXPECT_EQ(run.status, 1);
    ASSERT_EQ(run.warnings.size(), 1u);
    EXPECT_NE(run.warning().find(settings.contentPath.toStdString() +
                                 " is a folder the sync did not make; move it away for the sync to manage it"),
              std::string::npos)
        << run.warning();
    // The run fails without touching the hand-made file.
    EXPECT_EQ(readFile(content(QStringLiteral("playlist.json"))), QByteArray("hand made"));
}

} // namespace
