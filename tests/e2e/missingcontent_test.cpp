// A content folder that is not there yet: the viewer says so by name, keeps the idle
// image, and plays once a sync brings the folder.
#include "presentation.h"
#include "screen.h"
#include "viewerprocess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>

using namespace std::chrono_literals;
using testsupport::Presentation;
using testsupport::ViewerProcess;

TEST(MissingContent, NamedInTheLogThenPlayedOnceItAppears)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("KESTROVA_VIEWER")) << "the CTest registration sets it";
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "source tools/headless-env.sh before running";
    QTemporaryDir parent;
    QTemporaryDir shots;
    const QString content = parent.filePath(QStringLiteral("content"));

    // Made beside it, then moved into place at once, as a sync that renames its folder.
    Presentation presentation;
    presentation.slide(QStringLiteral("red"), {{QStringLiteral("red.png"), 5}});
    presentation.playlist({{QStringLiteral("red"), 0}});

    ViewerProcess viewer;
    ASSERT_TRUE(viewer.start({content}, {QStringLiteral("GLOG_logtostderr=1")})) << viewer.errorString().toStdString();
    const QString missing = QStringLiteral("Content folder %1 does not exist").arg(content);
    ASSERT_TRUE(viewer.waitForStandardError(missing, 60s)) << viewer.standardError().toStdString();
    const QString shot = shots.filePath(QStringLiteral("s.png"));
    EXPECT_EQ(testsupport::centreColour(testsupport::grabScreen(shot)), 0x000000u) << "the idle image";

    ASSERT_TRUE(QDir().rename(presentation.path(), content));
    QElapsedTimer sinceItCame;
    sinceItCame.start();
    const auto red = [](const QImage& image) { return testsupport::centreColour(image) == 0xFF0000u; };
    EXPECT_TRUE(red(testsupport::waitForScreen(shot, red, 10s))) << viewer.standardError().toStdString();
    // Goal: 2 s from the folder's arrival; the screen captures themselves take part of it.
    std::printf("the folder's content on screen %lld ms after it came\n", static_cast<long long>(sinceItCame.elapsed()));
    EXPECT_LT(sinceItCame.elapsed(), 4000);
    const QString err = viewer.standardError();
    EXPECT_EQ(err.count(missing), 1) << err.toStdString();
    // Renamed back so that the presentation's own folder is cleaned up.
    QDir().rename(content, presentation.path());
}
