// A content sync switches versions by replacing the link the content path is: the viewer
// takes the new version up within a second or two, lets the build on screen play its time
// out, drops a build it prepared from the old version, and never shows black between them.
#include "presentation.h"
#include "screen.h"
#include "viewerprocess.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include <unistd.h>

using namespace std::chrono_literals;
using testsupport::Presentation;
using testsupport::ViewerProcess;

namespace {

const QRgb kRed = 0xFF0000;
const QRgb kGreen = 0x00FF00;
const QRgb kBlue = 0x0000FF;

// Points `link` at `target` the way the sync does: a new link renamed over the old one.
bool switchLink(const QString& link, const QString& target)
{
    const QByteArray fresh = QFile::encodeName(link + ".new");
    ::unlink(fresh.constData());
    return ::symlink(QFile::encodeName(target).constData(), fresh.constData()) == 0
        && ::rename(fresh.constData(), QFile::encodeName(link).constData()) == 0;
}

QList<QJsonObject> proofOfPlay(const QString& path)
{
    QFile file(path);
    QList<QJsonObject> lines;
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (!line.isEmpty())
            lines << QJsonDocument::fromJson(line).object();
    }
    return lines;
}

} // namespace

TEST(ContentSwitchTest, NewVersionFollowsTheBuildOnScreenWithoutAGapOrAnOldBuild)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("KESTROVA_VIEWER")) << "the CTest registration sets it";
    // Version 1: red, then green; version 2: blue. Pictures are prepared at once, so when the
    // switch comes the green build is already waiting on the second surface.
    Presentation one;
    one.image(QStringLiteral("green.png"), QStringLiteral("lime"));
    one.slide(QStringLiteral("first"), {{QStringLiteral("red.png"), 8}, {QStringLiteral("green.png"), 8}});
    one.playlist({{QStringLiteral("first"), 0}});
    one.write(QStringLiteral(".content_version"), "1 1111111111111111aaaa\n");
    Presentation two;
    two.slide(QStringLiteral("second"), {{QStringLiteral("blue.png"), 4}});
    two.playlist({{QStringLiteral("second"), 0}});
    two.write(QStringLiteral(".content_version"), "2 2222222222222222bbbb\n");

    QTemporaryDir device;
    const QString content = device.filePath(QStringLiteral("content"));
    ASSERT_TRUE(switchLink(content, one.path()));
    const QString played = device.filePath(QStringLiteral("played.jsonl"));
    QTemporaryDir shots;
    const QString shot = shots.filePath(QStringLiteral("s.png"));

    ViewerProcess viewer;
    ASSERT_TRUE(viewer.start({QStringLiteral("--proof-of-play"), played, content},
                             {QStringLiteral("GLOG_logtostderr=1"), QStringLiteral("GLOG_v=1")}));
    const auto centre = [&](QRgb colour) {
        return [colour](const QImage& image) { return testsupport::centreColour(image) == colour; };
    };
    ASSERT_TRUE(centre(kRed)(testsupport::waitForScreen(shot, centre(kRed), 60s))) << viewer.standardError().toStdString();
    const auto redSince = std::chrono::steady_clock::now();
    // The green build is ready on the second surface, waiting for red's time to run out.
    ASSERT_TRUE(viewer.waitForStandardError(QStringLiteral("Remaining duration: "), 10s, 2)) << viewer.standardError().toStdString();
    ASSERT_TRUE(switchLink(content, two.path()));
    EXPECT_TRUE(viewer.waitForStandardError(QStringLiteral("now leads to ") + QDir(two.path()).canonicalPath(), 5s))
        << viewer.standardError().toStdString();
    EXPECT_TRUE(viewer.waitForStandardError(QStringLiteral("Content was switched; the build on screen plays its time out."), 5s));

    // Red stays for its eight seconds, then blue; never green, never anything else.
    QStringList seen;
    bool blue = false;
    while (!blue && std::chrono::steady_clock::now() < redSince + 30s) {
        const QRgb colour = testsupport::centreColour(testsupport::grabScreen(shot));
        if (seen.isEmpty() || seen.last() != QString::number(colour, 16))
            seen << QString::number(colour, 16);
        blue = colour == kBlue;
        if (blue) {
            EXPECT_GE(std::chrono::steady_clock::now() - redSince, 7s) << "the red build was cut short";
        }
    }
    EXPECT_TRUE(blue) << viewer.standardError().toStdString();
    EXPECT_EQ(seen, (QStringList{QString::number(kRed, 16), QString::number(kBlue, 16)})) << seen.join(' ').toStdString();
    EXPECT_FALSE(seen.contains(QString::number(kGreen, 16)));
    EXPECT_TRUE(viewer.standardError().contains(QStringLiteral("prepared from content version 1 (1111111111111111)")))
        << viewer.standardError().toStdString();

    // Each line says which version its build came from.
    viewer.stop();
    const QList<QJsonObject> lines = proofOfPlay(played);
    ASSERT_GE(lines.size(), 2) << viewer.standardError().toStdString();
    EXPECT_EQ(lines[0].value("name").toString(), "red.png");
    EXPECT_EQ(lines[0].value("content_version").toString(), "1");
    EXPECT_EQ(lines[0].value("content_hash").toString(), "1111111111111111aaaa");
    EXPECT_EQ(lines[1].value("name").toString(), "blue.png");
    EXPECT_EQ(lines[1].value("content_version").toString(), "2");
}

// A version folder removed once the link has moved on (the sync keeps a few and removes
// older ones) does not disturb what plays: the viewer reads the folder the link leads to.
TEST(ContentSwitchTest, OldVersionRemovedAfterTheSwitchLeavesPlaybackAlone)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("KESTROVA_VIEWER")) << "the CTest registration sets it";
    auto one = std::make_unique<Presentation>();
    one->slide(QStringLiteral("first"), {{QStringLiteral("red.png"), 2}});
    one->playlist({{QStringLiteral("first"), 0}});
    Presentation two;
    two.slide(QStringLiteral("second"), {{QStringLiteral("blue.png"), 2}});
    two.playlist({{QStringLiteral("second"), 0}});
    QTemporaryDir device;
    const QString content = device.filePath(QStringLiteral("content"));
    ASSERT_TRUE(switchLink(content, one->path()));
    QTemporaryDir shots;
    const QString shot = shots.filePath(QStringLiteral("s.png"));

    ViewerProcess viewer;
    ASSERT_TRUE(viewer.start({content}, {QStringLiteral("GLOG_logtostderr=1")}));
    const auto shows = [](QRgb colour) {
        return [colour](const QImage& image) { return testsupport::centreColour(image) == colour; };
    };
    ASSERT_TRUE(shows(kRed)(testsupport::waitForScreen(shot, shows(kRed), 60s))) << viewer.standardError().toStdString();
    ASSERT_TRUE(switchLink(content, two.path()));
    ASSERT_TRUE(shows(kBlue)(testsupport::waitForScreen(shot, shows(kBlue), 15s))) << viewer.standardError().toStdString();
    one.reset();
    // Blue builds go on playing for a while, no warning about the removed folder.
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(testsupport::centreColour(testsupport::grabScreen(shot)), kBlue);
        std::this_thread::sleep_for(500ms);
    }
    EXPECT_FALSE(viewer.waitForExit(0ms).finished);
    EXPECT_FALSE(viewer.standardError().contains(QStringLiteral("Playlist is invalid"))) << viewer.standardError().toStdString();
}
