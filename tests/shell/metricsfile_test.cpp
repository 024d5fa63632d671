// The metrics file as node_exporter's textfile collector reads it: always whole (a reader
// racing the writer never sees half a file), no temporary file it would pick up, and a
// folder that cannot be written costs one WARNING until it can be written again.
#include "logcapture.h"
#include "testfiles.h"
#include "base/metrics.h"
#include "shell/metricsfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using testsupport::LogCapture;

namespace {

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(MetricsFile, WritesTheRegistryAndLeavesNoTemporaryFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("kestrova.prom"));
    int samples = 0;
    metrics::Counter& counter = metrics::Registry::instance().counter("test_file_writes_total", "Writes.");
    MetricsFile file(path, [&] {
        ++samples;
        counter.add();
    });
    ASSERT_TRUE(file.write());
    ASSERT_TRUE(file.write());
    EXPECT_EQ(samples, 2) << "sampled before each writing";
    EXPECT_EQ(readAll(path), metrics::Registry::instance().render());
    EXPECT_TRUE(readAll(path).contains("\ntest_file_writes_total 2\n"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("kestrova.prom")});
    EXPECT_EQ(QFileInfo(path).permissions() & 0x7077, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup)
        << "0640: node_exporter reads it through the folder's group";
}

// What a local user plants at names beside the file (the temporary name of earlier
// versions, a link at the file itself) is never written through, and a FIFO never blocks.
TEST(MetricsFile, PlantedNamesAreNeverWrittenThrough)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("kestrova.prom"));
    const QString victim = dir.filePath(QStringLiteral("victim"));
    testsupport::writeFile(victim, "root's own\n");
    QFile file(victim);
    ASSERT_TRUE(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    const QString oldTemporary = dir.filePath(QStringLiteral(".kestrova.prom.tmp"));
    ASSERT_TRUE(QFile::link(victim, oldTemporary));
    ASSERT_TRUE(QFile::link(victim, path));

    MetricsFile metrics(path, {});
    ASSERT_TRUE(metrics.write());
    EXPECT_EQ(readAll(victim), QByteArray("root's own\n"));
    EXPECT_EQ(QFileInfo(victim).permissions() & 0x7077, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    EXPECT_FALSE(QFileInfo(path).isSymLink()) << "the link is replaced, not followed";
    EXPECT_EQ(readAll(path), metrics::Registry::instance().render());
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).size(), 3)
        << "no temporary file left beside the planted ones";
}

// A reader that opens the file while it is being replaced, over and over, finds the whole
// text every time.
TEST(MetricsFile, AReaderNeverFindsHalfAFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("kestrova.prom"));
    // A text of some 200 KiB, far beyond one write call's worth, ending in a known line.
    for (int i = 0; i < 3000; ++i)
        metrics::Registry::instance().gauge("test_file_size_padding", "Padding.", {{"n", QString::number(i)}});
    metrics::Registry::instance().gauge("test_file_zz_last", "The last family.").set(1);
    MetricsFile file(path, {});
    ASSERT_TRUE(file.write());
    const int expectedSize = readAll(path).size();
    ASSERT_GT(expectedSize, 100000);

    std::atomic<bool> writing{true};
    std::atomic<int> reads{0};
    std::atomic<int> partial{0};
    std::thread reader([&] {
        while (writing) {
            const QByteArray text = readAll(path);
            ++reads;
            if (text.size() != expectedSize || !text.endsWith("test_file_zz_last 1\n"))
                ++partial;
        }
    });
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(file.write());
    writing = false;
    reader.join();
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(partial.load(), 0) << "of " << reads.load() << " reads";
}

TEST(MetricsFile, AFolderThatCannotBeWrittenWarnsOnceUntilItCanAgain)
{
    QTemporaryDir dir;
    // Tests run as root, whom permissions do not stop: a folder that is not there yet.
    const QString folder = dir.filePath(QStringLiteral("node-exporter"));
    const QString path = folder + QStringLiteral("/kestrova.prom");
    MetricsFile file(path, {});
    LogCapture log;
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(file.write());
    const auto warnings = log.messages(google::GLOG_WARNING);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].rfind("Unable to write metrics to " + path.toStdString() + ": ", 0), 0u) << warnings[0];

    ASSERT_TRUE(QDir().mkpath(folder));
    EXPECT_TRUE(file.write());
    EXPECT_TRUE(file.write());
    EXPECT_EQ(log.count(google::GLOG_INFO, "Metrics are written to " + path.toStdString() + " again"), 1);
    EXPECT_TRUE(QFile::exists(path));

    // Failing again is told again, once.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    EXPECT_FALSE(file.write());
    EXPECT_FALSE(file.write());
    EXPECT_EQ(log.messages(google::GLOG_WARNING).size(), 2u);
}

} // namespace
