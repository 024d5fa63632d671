// The report of a missing content folder or playlist file: at once, again every interval
// while it lasts, silent once everything is there.
#include "playlist/missingcontentreport.h"

#include "logcapture.h"
#include "testfiles.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;
using testsupport::LogCapture;

TEST(MissingContentReport, RepeatsWhileMissingAndStopsOnceThere)
{
    QTemporaryDir parent;
    const QString content = parent.filePath(QStringLiteral("content"));
    const std::string noFolder = "[Playlist] Content folder " + content.toStdString()
        + " does not exist; nothing plays until it is there";
    const std::string noPlaylist = "[Playlist] Content folder " + content.toStdString()
        + " holds no playlist.json; nothing plays until it is there";

    LogCapture capture;
    MissingContentReport report(content, 100ms);
    EXPECT_TRUE(report.check());
    EXPECT_EQ(capture.count(google::GLOG_ERROR, noFolder), 1) << "at once";
    // A second look while it lasts does not add a line of its own.
    EXPECT_TRUE(report.check());
    EXPECT_EQ(capture.count(google::GLOG_ERROR, noFolder), 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return capture.count(google::GLOG_ERROR, noFolder) >= 3; }, 5000))
        << "again every interval";

    ASSERT_TRUE(QDir().mkpath(content));
    EXPECT_TRUE(QTest::qWaitFor([&] { return capture.count(google::GLOG_ERROR, noPlaylist) >= 1; }, 5000))
        << "the folder came without its playlist";

    testsupport::writeFile(QDir(content).filePath(QStringLiteral("playlist.json")), "{}");
    EXPECT_FALSE(report.check());
    capture.clear();
    QTest::qWait(350);
    EXPECT_TRUE(capture.messages(google::GLOG_ERROR).empty()) << "silent once everything is there";
}

int main(int argc, char** argv)
{
    google::InitGoogleLogging(argv[0]);
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
