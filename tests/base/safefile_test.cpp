// What a planted link, a FIFO, a device or an outside-pointing path does to the viewer's
// file reads and writes: each is refused with its reason, nothing blocks, and what the
// viewer writes lands whole in a file of its own at 0640.
#include "base/safefile.h"

#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

QByteArray readBack(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

mode_t modeOf(const QString& path)
{
    struct stat info {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0);
    return info.st_mode;
}

class SafeFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        root = m_dir.path();
        ASSERT_TRUE(QDir(root).mkpath(QStringLiteral("content/slides")));
        content = root + QStringLiteral("/content");
        testsupport::writeFile(content + QStringLiteral("/slides/page.html"), "<p>inside</p>");
        testsupport::writeFile(root + QStringLiteral("/secret"), "outside");
        ASSERT_EQ(::mkfifo(QFile::encodeName(content + QStringLiteral("/fifo")).constData(), 0600), 0);
        link(QStringLiteral("slides/page.html"), content + QStringLiteral("/inside-link"));
        link(root + QStringLiteral("/secret"), content + QStringLiteral("/absolute-link"));
        link(QStringLiteral("../secret"), content + QStringLiteral("/relative-out-link"));
        link(QStringLiteral("/dev/zero"), content + QStringLiteral("/zero-link"));
        link(QStringLiteral(".."), content + QStringLiteral("/up"));
    }

    static void link(const QString& target, const QString& at)
    {
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(at).constData()), 0);
    }

    QTemporaryDir m_dir;
    QString root;
    QString content;
};

TEST_F(SafeFileTest, ReadsOnlyRegularFilesWithinTheirBound)
{
    struct Case {
        const char* name;
        QString path;
        qint64 bound;
        bool read;
        const char* reason;
    };
    const Case cases[] = {
        {"a regular file", content + "/slides/page.html", 1024, true, ""},
        {"exactly at the bound", content + "/slides/page.html", 13, true, ""},
        {"over the bound", content + "/slides/page.html", 12, false, "more than the 12 allowed"},
        {"a FIFO, without blocking", content + "/fifo", 1024, false, "a FIFO"},
        {"a link to a device", content + "/zero-link", 1 << 30, false, "symbolic link"},
        {"the device itself", "/dev/zero", 1 << 30, false, "a character device"},
        {"a directory", content, 1024, false, "a directory"},
        {"a missing file", content + "/missing", 1024, false, "No such file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        const auto data = safefile::readRegular(c.path, c.bound, &error);
        EXPECT_EQ(data.has_value(), c.read);
        if (c.read)
            EXPECT_EQ(*data, QByteArray("<p>inside</p>"));
        else
            EXPECT_TRUE(error.contains(QLatin1String(c.reason))) << error.toStdString();
    }
}

TEST_F(SafeFileTest, OpensBeneathTheFolderOnly)
{
    // Without openat2 (older kernels, qemu-user) the walk follows no link and no "..", even
    // one that would stay inside.
    open_how how {};
    how.flags = O_RDONLY | O_CLOEXEC;
    const long probe = ::syscall(SYS_openat2, AT_FDCWD, ".", &how, sizeof how);
    const bool openat2 = probe >= 0;
    if (probe >= 0)
        ::close(int(probe));
    struct Case {
        const char* name;
        QString relative;
        bool opens;
    };
    const Case cases[] = {
        {"a file in a subfolder", "slides/page.html", true},
        {"a link that stays inside", "inside-link", openat2},
        {"dot segments that stay inside", "slides/../slides/./page.html", openat2},
        {"an absolute link out", "absolute-link", false},
        {"a relative link out", "relative-out-link", false},
        {"a link to a device", "zero-link", false},
        {"dot-dot past the root", "../secret", false},
        {"a link to the parent, then down", "up/secret", false},
        {"an absolute path", root + "/secret", false},
        {"a FIFO, without blocking", "fifo", false},
        {"the folder itself", ".", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        qint64 size = -1;
        const int fd = safefile::openBeneath(content, c.relative, &size, &error);
        EXPECT_EQ(fd >= 0, c.opens) << error.toStdString();
        if (fd >= 0) {
            char buffer[64] = {};
            EXPECT_EQ(::read(fd, buffer, sizeof buffer), 13);
            EXPECT_EQ(size, 13);
            ::close(fd);
        } else {
            EXPECT_FALSE(error.isEmpty());
        }
    }
}

TEST_F(SafeFileTest, AppendsOnlyToARegularFileOfItsOwn)
{
    const QString log = root + QStringLiteral("/play.log");
    QString error;
    int fd = safefile::openForAppend(log, &error);
    ASSERT_GE(fd, 0) << error.toStdString();
    ASSERT_TRUE(safefile::writeAll(fd, "one\n", -1, &error));
    ::close(fd);
    EXPECT_EQ(modeOf(log) & 0777, safefile::kCreatedMode & ~0u);
    fd = safefile::openForAppend(log, &error);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(safefile::writeAll(fd, "two\n", -1, &error));
    ::close(fd);
    EXPECT_EQ(readBack(log), QByteArray("one\ntwo\n"));

    // A link planted at the path is refused, and what it points to is left as it was.
    const QString planted = root + QStringLiteral("/planted.log");
    link(root + QStringLiteral("/secret"), planted);
    EXPECT_LT(safefile::openForAppend(planted, &error), 0);
    EXPECT_TRUE(error.contains(QLatin1String("symbolic link"))) << error.toStdString();
    EXPECT_EQ(readBack(root + QStringLiteral("/secret")), QByteArray("outside"));
    // A FIFO is refused at once rather than blocking until a reader comes.
    EXPECT_LT(safefile::openForAppend(content + QStringLiteral("/fifo"), &error), 0);
    EXPECT_TRUE(error.contains(QLatin1String("a FIFO"))) << error.toStdString();
}

TEST_F(SafeFileTest, ReplacesAFileWholeWithoutTouchingPlantedNames)
{
    const QString metrics = root + QStringLiteral("/metrics.prom");
    // What an attacker plants where a predictable temporary name would be.
    link(root + QStringLiteral("/secret"), root + QStringLiteral("/.metrics.prom.tmp"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(root + QStringLiteral("/.metrics.prom.XXXXXX")).constData(), 0600), 0);

    QString error;
    ASSERT_TRUE(safefile::replace(metrics, "first\n", safefile::kCreatedMode, false, &error)) << error.toStdString();
    ASSERT_TRUE(safefile::replace(metrics, "second\n", safefile::kCreatedMode, true, &error)) << error.toStdString();
    EXPECT_EQ(readBack(metrics), QByteArray("second\n"));
    EXPECT_EQ(modeOf(metrics) & 0777, safefile::kCreatedMode & ~0u);
    EXPECT_EQ(readBack(root + QStringLiteral("/secret")), QByteArray("outside"));

    // A link at the target itself is replaced, not written through.
    const QString linked = root + QStringLiteral("/linked.prom");
    link(root + QStringLiteral("/secret"), linked);
    ASSERT_TRUE(safefile::replace(linked, "metrics\n", safefile::kCreatedMode, false, &error));
    EXPECT_TRUE(S_ISREG(modeOf(linked)));
    EXPECT_EQ(readBack(root + QStringLiteral("/secret")), QByteArray("outside"));

    // No temporary files are left behind.
    QStringList left = QDir(root).entryList({QStringLiteral(".metrics.prom.*"), QStringLiteral(".linked.prom.*")},
                                                  QDir::AllEntries | QDir::Hidden | QDir::System);
    left.sort();
    EXPECT_EQ(left, QStringList({QStringLiteral(".metrics.prom.XXXXXX"), QStringLiteral(".metrics.prom.tmp")}))
        << left.join(QLatin1Char(' ')).toStdString();
}

TEST_F(SafeFileTest, AFailedWriteLeavesNoPartOfTheRecord)
{
    // /dev/full takes nothing: the write fails as on a full disk, with the errno's words.
    int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    QString error;
    EXPECT_FALSE(safefile::writeAll(fd, "a line\n", 0, &error));
    EXPECT_TRUE(error.contains(QLatin1String("No space left"))) << error.toStdString();
    ::close(fd);

    // A file limit takes part of a record and then refuses the rest, as a disk that fills
    // up during the write does: the part is cut off again.
    const QString log = root + QStringLiteral("/limited.log");
    testsupport::writeFile(log, "one\n");
    fd = safefile::openForAppend(log, &error);
    ASSERT_GE(fd, 0);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit limited = saved;
    limited.rlim_cur = 10;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    const bool written = safefile::writeAll(fd, "a record longer than the limit\n", 4, &error);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    ::close(fd);
    EXPECT_FALSE(written);
    EXPECT_TRUE(error.contains(QLatin1String("too large"))) << error.toStdString();
    EXPECT_EQ(readBack(log), QByteArray("one\n"));
}

} // namespace
