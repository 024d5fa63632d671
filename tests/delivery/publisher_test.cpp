// The publisher on real folders: blobs by SHA-256, one blob for equal files, a re-publish
// that uploads only what changed, the version rule, and what is refused by name.
#include "delivery/contentsigner.h"
#include "delivery/filedigest.h"
#include "delivery/manifest.h"
#include "delivery/publisher.h"

#include "contentfiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ctime>

#include <functional>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using contentfiles::readFile;
using contentfiles::writeFile;

// Counts hidden and system entries, so dot-files and any leftover temporary file show up, sorted
// by name.
QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

class PublisherTest : public ::testing::Test {
protected:
    // Each test starts with a new key pair and a content folder of five files: two identical
    // logos, a zero-byte dot-file, and an empty folder that adds no entry.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_keys = contentsigner::generate();
        writeFile(keyFile(), m_keys.privatePem);
        writeFile(folder("playlist.json"), "{\"slides\": []}");
        writeFile(folder("slides/welcome.qml"), "Item {}");
        writeFile(folder("assets/logo.png"), "same bytes");
        writeFile(folder("assets/copy of logo.png"), "same bytes");
        writeFile(folder(".verify_ssl"), QByteArray());
        QDir().mkpath(folder("empty folder"));
    }

    QString keyFile() const { return m_dir.filePath(QStringLiteral("key")); }
    QString folder(const char* relative = nullptr) const
    {
        const QString root = m_dir.filePath(QStringLiteral("content"));
        return relative ? root + QLatin1Char('/') + QLatin1String(relative) : root;
    }
    QString out(const char* relative = nullptr) const
    {
        const QString root = m_dir.filePath(QStringLiteral("out"));
        return relative ? root + QLatin1Char('/') + QLatin1String(relative) : root;
    }

    // A version of 0 lets the publisher choose; the tests show 1 first, then one more than the
    // last. Without an error pointer, the reason is dropped.
    std::optional<PublishSummary> publish(qint64 version = 0, QString* error = nullptr)
    {
        PublishRequest request;
        request.folder = folder();
        request.out = out();
        request.keyFile = keyFile();
        request.version = version;
        QString reason;
        const auto summary = publisher::publish(request, error ? error : &reason);
        return summary;
    }

    // The published manifest, its signature checked.
    Manifest published() const
    {
        const QByteArray bytes = readFile(out("manifest.json"));
        const QByteArray sig = readFile(out("manifest.sig"));
        EXPECT_TRUE(sig.endsWith('\n'));
        EXPECT_EQ(sig.count('\n'), 1);
        QString error;
        EXPECT_TRUE(contentsigner::verify(m_keys.publicPem, bytes, QByteArray::fromBase64(sig.trimmed()), &error))
            << error.toStdString();
        const auto manifest = Manifest::parse(bytes, &error);
        EXPECT_TRUE(manifest) << error.toStdString();
        EXPECT_EQ(manifest ? manifest->toJson() : QByteArray(), bytes);
        return manifest.value_or(Manifest());
    }

    QTemporaryDir m_dir;
    contentsigner::KeyPair m_keys;
};

TEST_F(PublisherTest, PublishesEveryFileOnceByItsDigest)
{
    const auto summary = publish();
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->version, 1);
    EXPECT_EQ(summary->files, 5);
    // 14 bytes for the playlist, 7 for welcome.qml, 10 for each logo and 0 for .verify_ssl.
    // newFiles is 4 and newBytes counts the shared logo blob once.
    EXPECT_EQ(summary->bytes, 14 + 7 + 10 + 10);
    EXPECT_EQ(summary->newFiles, 4);
    EXPECT_EQ(summary->newBytes, 14 + 7 + 10);

    const Manifest manifest = published();
    EXPECT_EQ(manifest.version, 1);
    QStringList paths;
    for (const ManifestFile& file : manifest.files) {
        paths << file.path;
        SCOPED_TRACE(file.path.toStdString());
        const QString blob = out("files/") + QString::fromLatin1(file.sha256);
        EXPECT_EQ(readFile(blob), readFile(folder() + QLatin1Char('/') + file.path));
        EXPECT_EQ(sha256Hex(readFile(blob)), file.sha256);
        EXPECT_EQ(QFileInfo(blob).size(), file.size);
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(blob).constData(), &info), 0);
        // Blobs are written with mode 0644.
        EXPECT_EQ(info.st_mode & 0777, 0644u);
    }
    // Paths sort bytewise, so '.' comes before 'a' and "copy of logo.png" before "logo.png".
    EXPECT_EQ(paths, QStringList({".verify_ssl", "assets/copy of logo.png", "assets/logo.png", "playlist.json",
                                  "slides/welcome.qml"}));
    EXPECT_EQ(manifest.files[1].sha256, manifest.files[2].sha256);
    // Four blobs for five files, because the two logos share one.
    EXPECT_EQ(entriesOf(out("files")).size(), 4);
    // Nothing but the three names is left behind (no temporary file).
    EXPECT_EQ(entriesOf(out()), QStringList({"files", "manifest.json", "manifest.sig"}));
    // created must be within a minute of now.
    EXPECT_LE(qAbs(manifest.created.secsTo(QDateTime::currentDateTimeUtc())), 60);
}

TEST_F(PublisherTest, RepublishingWritesOnlyTheChangedFile)
{
    ASSERT_TRUE(publish());
    const QStringList before = entriesOf(out("files"));
    struct stat kept {};
    ASSERT_EQ(::stat(QFile::encodeName(out("files/") + before.first()).constData(), &kept), 0);

    writeFile(folder("slides/welcome.qml"), "Item { id: changed }");
    const auto summary = publish();
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->version, 2);
    EXPECT_EQ(summary->newFiles, 1);
    // 20 is the length of "Item { id: changed }".
    EXPECT_EQ(summary->newBytes, 20);
    const QStringList after = entriesOf(out("files"));
    EXPECT_EQ(after.size(), before.size() + 1);
    for (const QString& name : before)
        EXPECT_TRUE(after.contains(name)) << name.toStdString();
    // An existing blob is not written again.
    struct stat again {};
    ASSERT_EQ(::stat(QFile::encodeName(out("files/") + before.first()).constData(), &again), 0);
    EXPECT_EQ(again.st_ino, kept.st_ino);
    // An unchanged inode and nanosecond modification time show the blob was left untouched.
    EXPECT_EQ(again.st_mtim.tv_nsec, kept.st_mtim.tv_nsec);

    const Manifest manifest = published();
    EXPECT_EQ(manifest.version, 2);
    EXPECT_EQ(manifest.files.back().sha256, sha256Hex("Item { id: changed }"));

    // A blob of the wrong size (an upload cut short) is written again.
    const QString broken = out("files/") + QString::fromLatin1(manifest.files.back().sha256);
    // Cutting the blob to 3 bytes makes its size disagree with the manifest, so the next publish
    // writes it again.
    ASSERT_TRUE(QFile::resize(broken, 3));
    const auto repaired = publish();
    ASSERT_TRUE(repaired);
    EXPECT_EQ(repaired->newFiles, 1);
    EXPECT_EQ(readFile(broken), "Item { id: changed }");
}

// Web servers tag a file by its size and its time in whole seconds: publications made
// within one second must still differ in time, or devices would be told nothing changed.
TEST_F(PublisherTest, EachManifestIsASecondNewerThanTheLast)
{
    const auto manifestTime = [this] {
        struct stat info {};
        EXPECT_EQ(::stat(QFile::encodeName(out("manifest.json")).constData(), &info), 0);
        return info.st_mtime;
    };
    ASSERT_TRUE(publish());
    std::time_t last = manifestTime();
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(publish());
        const std::time_t now = manifestTime();
        // Strictly greater, even when the publications fall within the same second.
        EXPECT_GT(now, last);
        last = now;
    }
}

TEST_F(PublisherTest, VersionRule)
{
    QString error;
    ASSERT_TRUE(publish(5));
    EXPECT_EQ(published().version, 5);
    const QByteArray five = readFile(out("manifest.json"));
    // Versions equal to or below 5 are all refused, and manifest.json keeps its bytes.
    for (const qint64 version : {qint64(5), qint64(4), qint64(1)}) {
        SCOPED_TRACE(version);
        EXPECT_FALSE(publish(version, &error));
        EXPECT_TRUE(error.startsWith(out("manifest.json"))) << error.toStdString();
        EXPECT_TRUE(error.contains(QLatin1String("not greater"))) << error.toStdString();
        EXPECT_EQ(readFile(out("manifest.json")), five);
    }
    // With no version given, it follows the last one (6); an explicit 100 may jump ahead.
    ASSERT_TRUE(publish());
    EXPECT_EQ(published().version, 6);
    ASSERT_TRUE(publish(100));
    EXPECT_EQ(published().version, 100);

    // A manifest in OUT that cannot be read leaves the version unknown: refused.
    writeFile(out("manifest.json"), "{\"format\": 1, \"version\": ");
    // With the old manifest unreadable, neither a chosen version nor an explicit 200 is accepted.
    EXPECT_FALSE(publish(0, &error));
    EXPECT_TRUE(error.startsWith(out("manifest.json"))) << error.toStdString();
    EXPECT_FALSE(publish(200, &error));
}

TEST_F(PublisherTest, RefusesWhatCannotBePublishedByName)
{
    ASSERT_TRUE(publish());
    const QByteArray good = readFile(out("manifest.json"));
    const QByteArray goodSignature = readFile(out("manifest.sig"));

    // Each case makes one entry at `relative` (raw bytes), and removes `made` afterwards.
    struct Case {
        const char* name;
        QByteArray relative;
        std::function<void(const QByteArray& path)> make;
        // What to remove afterwards, which for the deep FIFO is the whole folder tree made for it.
        QByteArray made;
        const char* reasonHolds;
    };
    const QByteArray logo = QFile::encodeName(folder("assets/logo.png"));
    const QByteArray slides = QFile::encodeName(folder("slides"));
    const auto fifo = [](const QByteArray& path) { ::mkfifo(path.constData(), 0600); };
    const auto regular = [](const QByteArray& path) { writeFile(QFile::decodeName(path), "x"); };
    const Case cases[] = {
        {"link to a file", "assets/link.png", [&](const QByteArray& path) { ::symlink(logo, path); }, "assets/link.png",
         "symbolic link"},
        {"link to a folder", "more", [&](const QByteArray& path) { ::symlink(slides, path); }, "more", "symbolic link"},
        {"dangling link", "slides/gone.qml", [](const QByteArray& path) { ::symlink("/nonexistent", path); },
         "slides/gone.qml", "symbolic link"},
        {"FIFO deep down", "assets/deep/er/fifo",
         [&](const QByteArray& path) {
             QDir().mkpath(QFileInfo(QFile::decodeName(path)).absolutePath());
             fifo(path);
         },
         "assets/deep", "FIFO"},
        {"socket", "sock",
         [](const QByteArray& path) {
             const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address {};
             address.sun_family = AF_UNIX;
             // The path is copied into the address, cut to fit sun_path. Closing the socket leaves
             // its file in the folder for the publisher to meet.
             qstrncpy(address.sun_path, path.constData(), sizeof address.sun_path);
             ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path.constData();
             ::close(fd);
         },
         "sock", "socket"},
        {"reserved name", ".content_version", regular, ".content_version", "reserved"},
        {"name not UTF-8", "assets/\xff.png", [](const QByteArray& path) { ::close(::creat(path, 0644)); },
         "assets/\xff.png", "UTF-8"},
        {"control character in a name", "slides/a\x01.qml", regular, "slides/a\x01.qml", "control character"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray root = QFile::encodeName(folder()) + '/';
        c.make(root + c.relative);
        QString error;
        EXPECT_FALSE(publish(0, &error));
        // The error must begin with the full offending path and ": ".
        EXPECT_TRUE(error.startsWith(QFile::decodeName(root + c.relative) + QLatin1String(": "))) << error.toStdString();
        EXPECT_TRUE(error.contains(QLatin1String(c.reasonHolds))) << error.toStdString();
        // A refused publish leaves the earlier manifest and signature unchanged.
        EXPECT_EQ(readFile(out("manifest.json")), good);
        EXPECT_EQ(readFile(out("manifest.sig")), goodSignature);
        struct stat info {};
        const QByteArray made = root + c.made;
        // lstat does not follow links, so the link to a folder is unlinked rather than taken for
        // the folder it points to.
        if (::lstat(made.constData(), &info) == 0 && S_ISDIR(info.st_mode))
            EXPECT_TRUE(QDir(QFile::decodeName(made)).removeRecursively());
        else
            EXPECT_EQ(::unlink(made.constData()), 0);
    }
    // Publishing works again, so each case removed everything it made.
    ASSERT_TRUE(publish());
}

TEST_F(PublisherTest, RefusesABadKeyOrOutInsideTheFolderBeforeWriting)
{
    // A public key in place of the private one must be refused before OUT is created.
    writeFile(keyFile(), m_keys.publicPem);
    QString error;
    EXPECT_FALSE(publish(0, &error));
    EXPECT_TRUE(error.startsWith(keyFile() + QLatin1String(": "))) << error.toStdString();
    EXPECT_FALSE(QFileInfo::exists(out()));
    ::unlink(QFile::encodeName(keyFile()).constData());
    EXPECT_FALSE(publish(0, &error));
    EXPECT_TRUE(error.startsWith(keyFile() + QLatin1String(": "))) << error.toStdString();
    writeFile(keyFile(), m_keys.privatePem);

    PublishRequest request;
    request.folder = folder();
    // An OUT inside the content folder is refused, and none of its folders are made.
    request.out = folder("public/site");
    request.keyFile = keyFile();
    EXPECT_FALSE(publisher::publish(request, &error));
    EXPECT_TRUE(error.contains(QLatin1String("inside the folder"))) << error.toStdString();
    EXPECT_FALSE(QFileInfo::exists(folder("public")));
}

} // namespace
