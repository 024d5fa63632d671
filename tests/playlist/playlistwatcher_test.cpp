// The playlist file under a real file system watcher: written in place, replaced, removed,
// created again, with other files coming and going next to it.
#include "playlist/playlistwatcher.h"

#include "logcapture.h"
#include "testfiles.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileSystemWatcher>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <unistd.h>
#include <string>
#include <vector>

using testsupport::LogCapture;
using testsupport::replaceFile;
using testsupport::writeFile;
using testsupport::Verbosity;

namespace {

constexpr int kTimeoutMs = 10000;


// One watcher through a series of changes. Each change must come through as exactly one
// notification (or none), and the next change shows that the watcher followed: the file
// once it is there, the folder while it is missing.
TEST(PlaylistWatcher, FollowsThePlaylistFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("playlist.json"));
    const std::vector<std::string> changedLine = {"I:Playlist " + path.toStdString() + " changed!"};

    Verbosity verbose(1);
    PlaylistWatcher watcher;
    watcher.watchFile(path);
    QSignalSpy spy(&watcher, &PlaylistWatcher::playlistFileChanged);
    ASSERT_TRUE(spy.isValid());

    // Changes that must not notify show up here, so the test knows they have been seen.
    QFileSystemWatcher observer({dir.path()});
    QSignalSpy observed(&observer, &QFileSystemWatcher::directoryChanged);

    enum Action { Write, Replace, Remove, WriteOther, RemoveOther };
    struct Step {
        const char* name;
        Action action;
        int notifications;
        std::vector<std::string> log;
    };
    const Step steps[] = {
        {"another file appears while the playlist is missing", WriteOther, 0, {}},
        {"the playlist appears", Write, 1, {}},
        {"written in place", Write, 1, changedLine},
        {"written in place again", Write, 1, changedLine},
        {"replaced", Replace, 1, changedLine},
        {"the new file written in place", Write, 1, changedLine},
        {"removed", Remove, 1, changedLine},
        {"another file goes while the playlist is missing", RemoveOther, 0, {}},
        {"another file appears again", WriteOther, 0, {}},
        {"created again", Write, 1, {}},
        {"replaced after it came back", Replace, 1, changedLine},
        {"written in place at the end", Write, 1, changedLine},
    };
    const QString other = dir.filePath(QStringLiteral("other.json"));
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        spy.clear();
        observed.clear();
        LogCapture capture;
        switch (step.action) {
        case Write:
            writeFile(path, "{}");
            break;
        case Replace:
            replaceFile(path, "{}");
            break;
        case Remove:
            ASSERT_TRUE(QFile::remove(path));
            break;
        case WriteOther:
            writeFile(other, "{}");
            break;
        case RemoveOther:
            ASSERT_TRUE(QFile::remove(other));
            break;
        }
        if (step.notifications > 0)
            ASSERT_TRUE(spy.wait(kTimeoutMs));
        else
            ASSERT_TRUE(observed.wait(kTimeoutMs));
        QCoreApplication::processEvents();
        EXPECT_EQ(spy.count(), step.notifications);
        EXPECT_EQ(capture.summary(), step.log);
    }
}

// A content folder that does not exist yet: nothing to watch, so it is looked for. It may
// come with its playlist already in it (a sync renaming its folder into place) or empty,
// and it may go again.
TEST(PlaylistWatcher, AFolderThatComesLater)
{
    QTemporaryDir parent;
    ASSERT_TRUE(parent.isValid());
    const QString content = parent.filePath(QStringLiteral("content"));
    const QString path = content + QStringLiteral("/playlist.json");
    PlaylistWatcher watcher;
    watcher.watchFile(path);
    QSignalSpy spy(&watcher, &PlaylistWatcher::playlistFileChanged);

    const auto onlyOne = [&spy] {
        // Any second notification would come within the poll's second.
        QTest::qWait(1500);
        return spy.count() == 1;
    };

    // Made elsewhere and moved into place with the file in it.
    const QString staging = parent.filePath(QStringLiteral("staging"));
    ASSERT_TRUE(QDir().mkpath(staging));
    writeFile(staging + QStringLiteral("/playlist.json"), "{}");
    ASSERT_TRUE(QDir().rename(staging, content));
    ASSERT_TRUE(spy.wait(kTimeoutMs)) << "the folder came with its playlist";
    EXPECT_TRUE(onlyOne());

    // Gone again, then back empty, then the file is written.
    spy.clear();
    ASSERT_TRUE(QDir(content).removeRecursively());
    ASSERT_TRUE(spy.wait(kTimeoutMs)) << "the playlist went with its folder";
    EXPECT_TRUE(onlyOne());
    spy.clear();
    ASSERT_TRUE(QDir().mkpath(content));
    QTest::qWait(1500);
    EXPECT_EQ(spy.count(), 0) << "an empty folder is nothing to read";
    writeFile(path, "{}");
    ASSERT_TRUE(spy.wait(kTimeoutMs)) << "the playlist written into the new folder";
    EXPECT_TRUE(onlyOne());

    // Moved aside whole, as a sync may move an old version: the file itself hears nothing.
    spy.clear();
    ASSERT_TRUE(QDir().rename(content, parent.filePath(QStringLiteral("aside"))));
    ASSERT_TRUE(spy.wait(kTimeoutMs)) << "the playlist went with its folder, moved aside";
    EXPECT_TRUE(onlyOne());
}

TEST(PlaylistWatcher, WatchingTheSameFileTwiceChangesNothing)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("playlist.json"));
    writeFile(path, "{}");
    PlaylistWatcher watcher;
    QSignalSpy spy(&watcher, &PlaylistWatcher::playlistFileChanged);
    LogCapture capture;
    watcher.watchFile(path);
    watcher.watchFile(path);
    EXPECT_TRUE(capture.summary().empty());

    writeFile(path, "{ }");
    ASSERT_TRUE(spy.wait(kTimeoutMs));
    QCoreApplication::processEvents();
    EXPECT_EQ(spy.count(), 1);
}

TEST(PlaylistWatcher, EmptyPathIsRefused)
{
    PlaylistWatcher watcher;
    LogCapture capture;
    watcher.watchFile(QString());
    EXPECT_EQ(capture.summary(),
              std::vector<std::string>{"W:void PlaylistWatcher::watchFile(const QString&) Path is empty"});
}

} // namespace

int main(int argc, char** argv)
{
    google::InitGoogleLogging(argv[0]);
    FLAGS_logtostderr = true;
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}

// A sync switches versions by renaming a new link over the content path: the watcher
// notices though the file it watched never changed, then follows the new version's file
// and no longer the old one's.
TEST(PlaylistWatcher, FollowsTheContentLinkToAnotherFolder)
{
    QTemporaryDir device;
    ASSERT_TRUE(device.isValid());
    const QString one = device.filePath(QStringLiteral("one"));
    const QString two = device.filePath(QStringLiteral("two"));
    ASSERT_TRUE(QDir().mkpath(one) && QDir().mkpath(two));
    writeFile(one + QStringLiteral("/playlist.json"), "{}");
    writeFile(two + QStringLiteral("/playlist.json"), "{}");
    const QString content = device.filePath(QStringLiteral("content"));
    const auto pointAt = [&content](const QString& target) {
        const QByteArray fresh = QFile::encodeName(content + QStringLiteral(".new"));
        return ::symlink(QFile::encodeName(target).constData(), fresh.constData()) == 0
            && ::rename(fresh.constData(), QFile::encodeName(content).constData()) == 0;
    };
    ASSERT_TRUE(pointAt(one));

    PlaylistWatcher watcher;
    watcher.watchFile(content + QStringLiteral("/playlist.json"));
    QSignalSpy spy(&watcher, &PlaylistWatcher::playlistFileChanged);
    QFileSystemWatcher observer({device.path(), one, two});
    QSignalSpy observed(&observer, &QFileSystemWatcher::directoryChanged);
    QSignalSpy observedFiles(&observer, &QFileSystemWatcher::fileChanged);
    observer.addPath(one + QStringLiteral("/playlist.json"));

    enum Action { Switch, WriteNew, WriteOld, WriteBeside };
    const struct {
        const char* name;
        Action action;
        int notifications;
    } steps[] = {
        {"the link is switched", Switch, 1},
        {"the new version's playlist is written", WriteNew, 1},
        {"the old version's playlist is written", WriteOld, 0},
        {"another file appears beside the link", WriteBeside, 0},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        spy.clear();
        observed.clear();
        observedFiles.clear();
        switch (step.action) {
        case Switch:
            ASSERT_TRUE(pointAt(two));
            break;
        case WriteNew:
            writeFile(two + QStringLiteral("/playlist.json"), "{\"x\": 1}");
            break;
        case WriteOld:
            writeFile(one + QStringLiteral("/playlist.json"), "{\"x\": 2}");
            ASSERT_TRUE(observedFiles.wait(kTimeoutMs));
            break;
        case WriteBeside:
            writeFile(device.filePath(QStringLiteral("played.jsonl")), "{}");
            ASSERT_TRUE(observed.wait(kTimeoutMs));
            break;
        }
        if (step.notifications > 0)
            ASSERT_TRUE(spy.wait(kTimeoutMs));
        QTest::qWait(300);
        EXPECT_EQ(spy.count(), step.notifications);
    }
}
