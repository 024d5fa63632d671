/*
 * Tests ContentStore and SyncState against real folders under one QTemporaryDir. Each test builds
 * versions from a manifest and its SHA-256, then moves the content link between them with
 * switchTo. The checks cover several things. Version files must be hard links of their blobs. The
 * link must never be missing while it changes. A reader of the old folder must keep its files.
 * Damage must be found by size, time or hash. A rebuild must replace a current folder. collect
 * must keep only the current and previous versions and their blobs. The last test round-trips
 * SyncState through a JSON file and checks that a corrupt file loads as fresh state.
 */
#include "delivery/contentstore.h"
#include "delivery/filedigest.h"
#include "delivery/syncstate.h"

#include "syncfiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <thread>

namespace {

using contentfiles::readFile;
using contentfiles::writeFile;

class ContentStoreTest : public ::testing::Test {
protected:
    // dir.path() is used in the initializer, which works only because dir is declared before store
    // and so is constructed first. prepare must succeed before any build or switch; a failure is
    // recorded but does not stop the test.
    ContentStoreTest()
        : store(dir.path() + QStringLiteral("/sync"), dir.path() + QStringLiteral("/content"))
    {
        QString error;
        EXPECT_TRUE(store.prepare(&error)) << error.toStdString();
    }

    // A version of these files with their blobs in files/; its folder's name.
    QString addVersion(qint64 version, const synctest::Files& files)
    {
        const Manifest manifest = synctest::manifestOf(version, files, store.storeDir() + QStringLiteral("/files"));
        const QByteArray json = manifest.toJson();
        // The hash is taken over the exact JSON bytes passed to build. The folder name comes from
        // the version number and this hash, so the same files at the same version always give the
        // same name.
        const QByteArray sha = sha256Hex(json);
        QString error;
        EXPECT_TRUE(store.build(manifest, json, sha, &error)) << error.toStdString();
        return ContentStore::versionName(version, sha);
    }

    bool switchTo(const QString& name)
    {
        QString error;
        // Returns the result so callers can ASSERT on it, while the store's error text is attached
        // to the failure.
        const bool ok = store.switchTo(name, &error);
        EXPECT_TRUE(ok) << error.toStdString();
        return ok;
    }

    // Goes through the content link, so reads see whichever version folder is current.
    QString content(const QString& path) const { return dir.path() + QStringLiteral("/content/") + path; }

    QTemporaryDir dir;
    ContentStore store;
};

TEST_F(ContentStoreTest, VersionFolderHoldsLinksOfBlobsAndItsVersion)
{
    // a.txt and b.txt hold the same bytes, so they must share a single blob.
    const QString name = addVersion(7, {{"playlist.json", "{}"}, {"slides/a.txt", "same"}, {"slides/b.txt", "same"}});
    ASSERT_TRUE(switchTo(name));

    EXPECT_EQ(readFile(content(QStringLiteral("slides/b.txt"))), QByteArray("same"));
    struct stat a {}, blob {};
    ASSERT_EQ(::stat(QFile::encodeName(content(QStringLiteral("slides/a.txt"))).constData(), &a), 0);
    ASSERT_EQ(::stat(QFile::encodeName(store.blobPath(sha256Hex("same"))).constData(), &blob), 0);
    // The same inode shows the version file is a hard link of the blob, not a copy. The count of 3
    // is the blob's own name plus slides/a.txt and slides/b.txt.
    EXPECT_EQ(a.st_ino, blob.st_ino);
    EXPECT_EQ(a.st_nlink, 3u) << "one blob, two paths";

    const auto current = store.current();
    ASSERT_TRUE(current);
    EXPECT_EQ(current->name, name);
    EXPECT_EQ(current->version, 7);
    // The marker file is the version, a space, the manifest hash and a newline, for example "7 "
    // followed by 64 hex characters.
    EXPECT_EQ(readFile(content(QStringLiteral(".content_version"))),
              QByteArray("7 ") + current->manifestSha + "\n");
    QString error;
    // The store keeps the manifest bytes per version. Their hash matching manifestSha shows they
    // are exactly the bytes that were built.
    const auto kept = store.manifestBytes(name, &error);
    ASSERT_TRUE(kept);
    EXPECT_EQ(sha256Hex(*kept), current->manifestSha);
}

TEST_F(ContentStoreTest, ReaderOfTheOldFolderKeepsItsFilesAcrossASwitch)
{
    const QString one = addVersion(1, {{"playlist.json", "one"}});
    const QString two = addVersion(2, {{"playlist.json", "two!"}});
    ASSERT_TRUE(switchTo(one));
    // Opened through the link while version one is current, so the descriptor stays bound to that
    // folder's file.
    const int fd = ::open(QFile::encodeName(content(QStringLiteral("playlist.json"))).constData(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // canonicalFilePath resolves the link now, giving the version-one folder itself, so it can
    // still be read by path after the switch.
    const QString resolved = QFileInfo(content(QString())).canonicalFilePath();

    ASSERT_TRUE(switchTo(two));
    // Naming version one as the previous version keeps its folder through collection.
    store.collect(2, one);

    char buffer[16] = {};
    // The open descriptor still reads the 3 bytes "one", even though the link now leads to "two!".
    EXPECT_EQ(::pread(fd, buffer, sizeof buffer, 0), 3);
    EXPECT_EQ(QByteArray(buffer), QByteArray("one"));
    ::close(fd);
    EXPECT_EQ(readFile(resolved + QStringLiteral("/playlist.json")), QByteArray("one")) << "the folder left stays whole";
    EXPECT_EQ(readFile(content(QStringLiteral("playlist.json"))), QByteArray("two!"));
}

TEST_F(ContentStoreTest, LinkIsNeverMissingDuringSwitches)
{
    // Two one-file versions to flip between.
    const QString names[] = {addVersion(1, {{"a", "1"}}), addVersion(2, {{"a", "2"}})};
    ASSERT_TRUE(switchTo(names[0]));
    const QByteArray link = QFile::encodeName(dir.path() + QStringLiteral("/content"));
    std::atomic<bool> done{false};
    std::atomic<int> reads{0}, misses{0};
    // Spins on readlink until told to stop. Any call that fails or returns nothing counts as a
    // miss, so switchTo must never leave the link absent, even briefly.
    std::thread reader([&] {
        char target[4096];
        while (!done) {
            if (::readlink(link.constData(), target, sizeof target) <= 0)
                ++misses;
            ++reads;
        }
    });
    for (int i = 0; i < 200; ++i) {
        // With i from 0 to 199, (i + 1) % 2 starts at names[1] and ends at names[0] when i is 199,
        // which the last check relies on. A failed switch stops the loop, since switchTo already
        // recorded the failure.
        if (!switchTo(names[(i + 1) % 2]))
            break;
    }
    done = true;
    reader.join();
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(misses.load(), 0);
    EXPECT_EQ(store.current()->name, names[0]);
}

TEST_F(ContentStoreTest, EmptyFolderGivesWayAndAFullOneIsRefused)
{
    const QString name = addVersion(1, {{"a", "1"}});
    // An empty real folder stands where the link goes. The store may replace it, as the next lines
    // check.
    ASSERT_TRUE(QDir().mkpath(content(QString())));
    ASSERT_TRUE(switchTo(name));
    EXPECT_TRUE(QFileInfo(dir.path() + QStringLiteral("/content")).isSymLink());

    // This removes the link. The folder then made holds a file, so the store must refuse the
    // switch, name the path and leave the file alone.
    QFile::remove(dir.path() + QStringLiteral("/content"));
    writeFile(content(QStringLiteral("playlist.json")), "mine");
    QString error;
    EXPECT_FALSE(store.switchTo(name, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("is a folder the sync did not make; move it away"))) << error.toStdString();
    EXPECT_TRUE(error.contains(dir.path() + QStringLiteral("/content"))) << error.toStdString();
    EXPECT_EQ(readFile(content(QStringLiteral("playlist.json"))), QByteArray("mine"));
}

TEST_F(ContentStoreTest, DamagedFilesBySizeAlwaysAndByHashOnFullCheck)
{
    // Four files, each damaged in a different way below.
    const QString name = addVersion(1, {{"a", "aaaa"}, {"b", "bbbb"}, {"c", "cccc"}, {"d", "dddd"}});
    ASSERT_TRUE(switchTo(name));
    QString error;
    const auto manifest = Manifest::parse(*store.manifestBytes(name, &error), &error);
    ASSERT_TRUE(manifest);
    // A full check of an untouched version reports nothing.
    EXPECT_TRUE(store.damagedFiles(name, *manifest, true).isEmpty());

    writeFile(content(QStringLiteral("a")), "aaaaa"); // longer
    writeFile(content(QStringLiteral("b")), "bbbX");  // same size, its time as old as the build's: rot
    // The access time is left as it is (UTIME_OMIT), and the modification time is set to a fixed
    // past time. b's change can then be found only by hashing.
    const struct timespec long_ago[2] = {{0, UTIME_OMIT}, {946684800, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(content(QStringLiteral("b"))).constData(), long_ago, 0), 0);
    QFile::remove(content(QStringLiteral("c")));
    writeFile(content(QStringLiteral("d")), "dddX");  // same size, written after the build
    // The quick check finds a (size), c (missing) and d (newer time), but not b. The full check
    // also hashes and finds b too.
    EXPECT_EQ(store.damagedFiles(name, *manifest, false), QStringList({"a", "c", "d"}));
    EXPECT_EQ(store.damagedFiles(name, *manifest, true), QStringList({"a", "b", "c", "d"}));
}

TEST_F(ContentStoreTest, RebuildOfTheCurrentVersionReplacesItsFolder)
{
    const QString name = addVersion(1, {{"a", "good"}});
    ASSERT_TRUE(switchTo(name));
    // A file replaced under the version folder; the blob is still good.
    QFile::remove(content(QStringLiteral("a")));
    // Removing first breaks the hard link, so the blob keeps "good" while the version file reads
    // "evil".
    writeFile(content(QStringLiteral("a")), "evil");
    EXPECT_EQ(addVersion(1, {{"a", "good"}}), name);
    EXPECT_EQ(readFile(content(QStringLiteral("a"))), QByteArray("good"));
    // Hidden entries are listed too, so a leftover temporary folder from the rebuild would fail
    // this check.
    EXPECT_EQ(QDir(dir.path() + QStringLiteral("/sync/versions")).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList({name}));
}

TEST_F(ContentStoreTest, CollectKeepsCurrentAndPreviousAndTheirBlobsOnly)
{
    const QString v1 = addVersion(1, {{"a", "only in one"}, {"s", "shared"}});
    const QString v2 = addVersion(2, {{"a", "only in two"}, {"s", "shared"}});
    const QString v3 = addVersion(3, {{"a", "only in three"}, {"s", "shared"}});
    // One partial belongs to a blob that now exists, and one is stale under a made-up hash;
    // collect must remove both.
    writeFile(store.partialPath(sha256Hex("only in three")), "only");
    writeFile(store.partialPath(QByteArray(64, 'f')), "stale");
    ASSERT_TRUE(switchTo(v2));
    // v3 becomes current with v2 before it, and v1 is not kept.
    ASSERT_TRUE(switchTo(v3));

    // Keeping v2 and v3 drops v1's folder and its only-in-one blob. The shared blob is kept once.
    store.collect(2, v2);
    QStringList kept;
    for (const auto& v : store.versions())
        kept.append(v.name);
    kept.sort();
    EXPECT_EQ(kept, QStringList({v2, v3}));
    QStringList expectedBlobs = {QString::fromLatin1(sha256Hex("only in two")), QString::fromLatin1(sha256Hex("only in three")),
                                 QString::fromLatin1(sha256Hex("shared"))};
    expectedBlobs.sort();
    EXPECT_EQ(store.blobs(), expectedBlobs);
    EXPECT_EQ(store.partials(), QStringList());
    EXPECT_EQ(readFile(content(QStringLiteral("a"))), QByteArray("only in three"));
    (void)v1;
}

TEST(SyncState, RoundTripAndCorruptFileStartsAfresh)
{
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/state.json");
    QString warning;
    // A missing file gives default state with highestVersion 0 and no warning.
    EXPECT_EQ(SyncState::load(path, &warning).highestVersion, 0);
    EXPECT_TRUE(warning.isEmpty()) << "no file yet is no fault";

    SyncState state;
    state.etag = "\"abc\"";
    state.lastSuccess = QDateTime::fromString(QStringLiteral("2026-12-14T19:00:00Z"), Qt::ISODate);
    state.consecutiveFailures = 3;
    state.failuresByReason[QStringLiteral("http")] = 2;
    // This value is past the 32-bit range, so the round trip checks that the byte total is stored
    // at 64 bits.
    state.downloadedBytesTotal = 5000000000ll;
    state.highestVersion = 9;
    state.highestSha = QByteArray(64, 'a');
    state.heldBackSha = QByteArray(64, 'b');
    QString error;
    ASSERT_TRUE(state.save(path, &error)) << error.toStdString();
    const SyncState back = SyncState::load(path, &warning);
    EXPECT_TRUE(warning.isEmpty());
    EXPECT_EQ(back.etag, state.etag);
    EXPECT_EQ(back.lastSuccess, state.lastSuccess);
    EXPECT_EQ(back.consecutiveFailures, 3);
    EXPECT_EQ(back.failuresByReason, state.failuresByReason);
    EXPECT_EQ(back.downloadedBytesTotal, 5000000000ll);
    EXPECT_EQ(back.highestVersion, 9);
    EXPECT_EQ(back.highestSha, state.highestSha);
    EXPECT_EQ(back.heldBackSha, state.heldBackSha);
    // nextAttempt was never set, so it must come back invalid rather than as some default time.
    EXPECT_FALSE(back.nextAttempt.isValid());

    // The inputs are truncated JSON, an array instead of an object, and binary bytes including a
    // NUL. Each must load as fresh state with a warning naming the file.
    for (const QByteArray& bad : {QByteArray("{\"etag\": "), QByteArray("[1]"), QByteArray("\0\1", 2)}) {
        writeFile(path, bad);
        // Cleared each time so a warning left from the previous input cannot satisfy the check.
        warning.clear();
        EXPECT_EQ(SyncState::load(path, &warning).highestVersion, 0);
        EXPECT_TRUE(warning.contains(path)) << warning.toStdString();
    }
}

} // namespace
