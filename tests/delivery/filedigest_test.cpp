// Digests of files read in chunks, and what is refused without being read.
#include "delivery/filedigest.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

TEST(FileDigestTest, DigestsFilesAndRefusesWhatIsNotOne)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Larger than one read, so chunks are joined.
    QByteArray big(3 * 1024 * 1024 + 17, '\0');
    for (int i = 0; i < big.size(); ++i)
        big[i] = char(i * 31);
    const struct {
        const char* name;
        QByteArray bytes;
    } files[] = {{"empty", QByteArray()}, {"abc", "abc"}, {"big", big}};
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        QFile file(dir.filePath(QLatin1String(f.name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(f.bytes);
        file.close();
        QString error;
        const auto digest = digestFile(file.fileName(), &error);
        ASSERT_TRUE(digest) << error.toStdString();
        EXPECT_EQ(digest->size, f.bytes.size());
        EXPECT_EQ(digest->sha256, sha256Hex(f.bytes));
    }
    // Fixed expected hex digests check sha256Hex itself, apart from digestFile.
    EXPECT_EQ(sha256Hex(QByteArray()), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    // QFile::link makes a symbolic link, which digestFile must refuse rather than follow.
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("abc")), dir.filePath(QStringLiteral("link"))));
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("fifo"))).constData(), 0600), 0);
    const struct {
        const char* name;
        const char* reasonHolds;
    } refused[] = {{"link", "symbolic link"}, {"fifo", "FIFO"}, {"missing", "No such file"}, {".", "directory"}};
    for (const auto& r : refused) {
        SCOPED_TRACE(r.name);
        QString error;
        EXPECT_FALSE(digestFile(dir.filePath(QLatin1String(r.name)), &error));
        EXPECT_TRUE(error.contains(QLatin1String(r.reasonHolds))) << error.toStdString();
    }
}

} // namespace
