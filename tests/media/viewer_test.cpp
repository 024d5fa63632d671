// The viewer's QML-facing object: rotation from a watched file, the audio route file,
// asset paths, exit.
#include "base/contentfolder.h"
#include "media/rotationwatcher.h"
#include "media/viewer.h"

#include "logcapture.h"
#include "testfiles.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMetaObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using testsupport::LogCapture;
using testsupport::replaceFile;
using testsupport::writeFile;
using testsupport::Verbosity;

namespace {

// Upper bound for every wait on the file system watcher or a signal; the waits return false when
// it runs out, so a change that never arrives fails the test instead of hanging it.
constexpr int kTimeoutMs = 10000;


// Spins the event loop until the capture holds at least count INFO lines matching line, as
// LogCapture::count judges them; false once kTimeoutMs have passed.
bool waitForLine(const LogCapture& capture, const std::string& line, int count = 1)
{
    return QTest::qWaitFor([&] { return capture.count(google::GLOG_INFO, line) >= count; }, kTimeoutMs);
}

// What QML gets when it calls the viewer by name.
int audioOutputOf(Viewer& viewer)
{
    // -1 is left if the call fails, so a failed call can never pass as route 0 or 1.
    int value = -1;
    // Calling by name succeeds only if audioOutput is reachable through the meta-object, which is
    // what this checks.
    EXPECT_TRUE(QMetaObject::invokeMethod(&viewer, "audioOutput", Q_RETURN_ARG(int, value)));
    return value;
}

// Calls resolvePathToAsset by name with a QString argument, as QML would; the expectation fails if
// that method is not reachable that way.
QUrl resolvedPath(Viewer& viewer, const QString& relativeAssetPath)
{
    QUrl url;
    EXPECT_TRUE(QMetaObject::invokeMethod(&viewer, "resolvePathToAsset", Q_RETURN_ARG(QUrl, url),
                                          Q_ARG(QString, relativeAssetPath)));
    return url;
}

} // namespace

TEST(RotationWatcher, FileContentToAngle)
{
    struct Case {
        const char* name;
        std::optional<QByteArray> content; // nothing: no file
        int angle;
        std::vector<std::string> log;
    };
    // Only 1, 2 and 3 count as turns, each worth 90 degrees: "  3 \n" is trimmed to 3 and gives
    // 270. Other whole numbers such as 90, 4 or -1 give 0 but are still logged. Text that is not
    // exactly one number, an empty file and a missing file give 0 and log nothing.
    const Case cases[] = {
        {"one quarter turn with newline", QByteArray("1\n"), 90, {"I:Viewer rotation:1"}},
        {"two", QByteArray("2"), 180, {"I:Viewer rotation:2"}},
        {"three in white space", QByteArray("  3 \n"), 270, {"I:Viewer rotation:3"}},
        {"zero", QByteArray("0"), 0, {}},
        {"degrees are not turns", QByteArray("90"), 0, {"I:Viewer rotation:90"}},
        {"four", QByteArray("4"), 0, {"I:Viewer rotation:4"}},
        {"negative", QByteArray("-1"), 0, {"I:Viewer rotation:-1"}},
        {"garbage", QByteArray("left"), 0, {}},
        {"number with trailing text", QByteArray("1x"), 0, {}},
        {"two lines", QByteArray("1\n2\n"), 0, {}},
        {"empty", QByteArray(""), 0, {}},
        {"missing: optional, nothing logged", std::nullopt, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder for each case, so the missing-file case finds no file left over from an
        // earlier one.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral(".rotation"));
        if (c.content)
            writeFile(path, *c.content);
        RotationWatcher watcher(path, nullptr);
        // Started after the watcher is built, so only readRotationAngle's own lines are compared.
        LogCapture capture;
        EXPECT_EQ(watcher.readRotationAngle(), c.angle);
        EXPECT_EQ(capture.summary(), c.log);
    }
}

TEST(RotationWatcher, EmptyPathIsNotWatched)
{
    RotationWatcher watcher(QString(), nullptr);
    LogCapture capture;
    watcher.watch();
    // The expected warning text includes the full method signature, so renaming watch changes it.
    EXPECT_EQ(capture.summary(), std::vector<std::string>{"W:void RotationWatcher::watch() Path is empty"});
}

// One viewer through a series of changes to its rotation file, each checked once the
// change has come through the file system watcher.
TEST(Viewer, RotationFollowsTheFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral(".rotation"));
    writeFile(path, "1\n");

    // Verbosity 1 for the whole test, set before the viewer exists, so lines the viewer logs at
    // that level are captured.
    Verbosity verbose(1);
    LogCapture capture;
    Viewer viewer(dir.path());
    // Read as a property, as QML sees it: the file's 1 turn gives 90.
    EXPECT_EQ(viewer.property("rotation").toInt(), 90);
    // The constructor reads the file once.
    EXPECT_EQ(capture.count(google::GLOG_INFO, "Viewer rotation:1"), 1);

    QSignalSpy spy(&viewer, SIGNAL(rotationChanged()));
    // The string-based SIGNAL connection is only valid if rotationChanged exists as a signal.
    ASSERT_TRUE(spy.isValid());
    const std::string changedLine = "Rotation " + path.toStdString() + " changed!";

    enum Action { Rewrite, Replace, Remove };
    struct Step {
        const char* name;
        Action action;
        QByteArray content;
        int angle;
        bool changed; // rotationChanged expected
        std::vector<std::string> warnings;
    };
    // The file is optional: its absence is no warning.
    const std::vector<std::string> missing = {};
    // Each angle depends on the step before it. "2" followed by "2\n" stays at 180, so no signal
    // is expected. A removed file reads as 0, so removing it while at 0 also emits nothing.
    const Step steps[] = {
        {"rewritten to two", Rewrite, "2", 180, true, {}},
        {"rewritten with the same value", Rewrite, "2\n", 180, false, {}},
        {"rewritten to zero", Rewrite, "0", 0, true, {}},
        {"rewritten to three", Rewrite, "3", 270, true, {}},
        {"removed", Remove, {}, 0, true, missing},
        {"created again", Rewrite, "2", 180, true, {}},
        {"replaced", Replace, "1", 90, true, {}},
        {"rewritten after the replacement", Rewrite, "3\n", 270, true, {}},
        {"replaced with the same value", Replace, "3", 270, false, {}},
        {"replaced by zero", Replace, "0", 0, true, {}},
        {"removed while at zero", Remove, {}, 0, false, missing},
        {"created again after that", Rewrite, "1", 90, true, {}},
    };
    // All steps run on the same viewer, so a step that loses the watch on the file breaks every
    // later step.
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        // Both are reset so that counts and warnings belong to this step alone.
        capture.clear();
        spy.clear();
        switch (step.action) {
        case Rewrite:
            writeFile(path, step.content);
            break;
        case Replace:
            replaceFile(path, step.content);
            break;
        case Remove:
            ASSERT_TRUE(QFile::remove(path));
            break;
        }
        // Without a new angle only the watcher's own line shows that the change came in.
        if (step.changed)
            ASSERT_TRUE(spy.wait(kTimeoutMs));
        else
            ASSERT_TRUE(waitForLine(capture, changedLine));
        // Exactly one signal for a new angle, none for an unchanged one.
        EXPECT_EQ(spy.count(), step.changed ? 1 : 0);
        EXPECT_EQ(viewer.property("rotation").toInt(), step.angle);
        // No warnings in any step, not even for the removals.
        EXPECT_EQ(capture.messages(google::GLOG_WARNING), step.warnings);
    }
}

TEST(Viewer, RotationFileCreatedAfterStart)
{
    QTemporaryDir dir;
    LogCapture capture;
    Viewer viewer(dir.path());
    EXPECT_EQ(viewer.rotation(), 0);
    // With no rotation file at start, nothing is logged at all.
    EXPECT_EQ(capture.summary(), std::vector<std::string>{});

    QSignalSpy spy(&viewer, SIGNAL(rotationChanged()));
    // The file appears only now, so the viewer must notice a file it was not yet watching.
    writeFile(dir.filePath(QStringLiteral(".rotation")), "3\n");
    ASSERT_TRUE(spy.wait(kTimeoutMs));
    EXPECT_EQ(viewer.rotation(), 270);

    // From now on the file itself is watched.
    spy.clear();
    writeFile(dir.filePath(QStringLiteral(".rotation")), "1\n");
    ASSERT_TRUE(spy.wait(kTimeoutMs));
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(viewer.rotation(), 90);
}

TEST(Viewer, AudioOutputFromTheContentFolder)
{
    struct Step {
        std::optional<QByteArray> content; // nothing: no file
        int output;
        std::vector<std::string> log;
    };
    // The route number in the message is 1 for hdmi and 0 for anything else.
    const auto fromFile = [](int value) {
        return std::vector<std::string>{"I:Audio output value set from the config file: " + std::to_string(value)};
    };
    // Without the optional file the route stays, told only at verbosity 1; a blank file is
    // a mistake worth a warning.
    const auto keeps = [](int value) {
        return std::vector<std::string>{"I:No audio output setting <dir>/.audio_output: audio output stays "
                                        + std::to_string(value)};
    };
    const auto blank = [](int value) {
        return std::vector<std::string>{"W:Audio output setting <dir>/.audio_output is blank: audio output stays "
                                        + std::to_string(value)};
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // Matching is exact after trimming: "HDMI" is route 0. Without the file the last route stays:
    // 1 from the start, or 0 after "analog". A blank file also keeps the route, but with a
    // warning.
    const Case cases[] = {
        {"hdmi", {{QByteArray("hdmi"), AudioOutputs::HDMI, fromFile(1)}}},
        {"hdmi in white space", {{QByteArray("  hdmi \n"), AudioOutputs::HDMI, fromFile(1)}}},
        {"upper case is another route", {{QByteArray("HDMI"), 0, fromFile(0)}}},
        {"analog, then the file goes",
         {{QByteArray("analog"), 0, fromFile(0)}, {std::nullopt, 0, keeps(0)}}},
        {"no file from the start", {{std::nullopt, AudioOutputs::HDMI, keeps(1)}}},
        {"blank file", {{QByteArray(" \n"), AudioOutputs::HDMI, blank(1)}}},
        {"read again on every call",
         {{QByteArray("analog"), 0, fromFile(0)}, {QByteArray("hdmi\n"), AudioOutputs::HDMI, fromFile(1)}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        // The rotation file holds 0, a value the rotation test shows logs nothing.
        writeFile(dir.filePath(QStringLiteral(".rotation")), "0");
        // Needed for the "No audio output setting" line, which only shows at verbosity 1.
        Verbosity verbose(1);
        Viewer viewer(dir.path());
        const QString path = dir.filePath(QStringLiteral(".audio_output"));
        for (const auto& step : c.steps) {
            if (step.content)
                writeFile(path, *step.content);
            else
                QFile::remove(path);
            // Started after the file change, so it holds only the lines of this read.
            LogCapture capture;
            EXPECT_EQ(audioOutputOf(viewer), step.output);
            std::vector<std::string> log = capture.summary();
            // The temporary folder's path differs on each run, so it is replaced with <dir> before
            // the lines are compared.
            for (std::string& line : log) {
                const std::string folder = dir.path().toStdString();
                if (const auto at = line.find(folder); at != std::string::npos)
                    line.replace(at, folder.size(), "<dir>");
            }
            EXPECT_EQ(log, step.log);
        }
    }
}

TEST(ContentFolder, SettingsAreTrimmedAndMissingIsNull)
{
    QTemporaryDir dir;
    writeFile(dir.filePath(QStringLiteral("padded")), "\t value one \n\n");
    writeFile(dir.filePath(QStringLiteral("blank")), "  \n");
    // Tabs, spaces and trailing blank lines are trimmed, while the space inside the value stays.
    EXPECT_EQ(ContentFolder(dir.path()).readSetting(QStringLiteral("padded")).toStdString(), "value one");
    // A blank file gives an empty string but not a null one; the null string is kept for a missing
    // file, which is how blank and missing are told apart.
    EXPECT_TRUE(ContentFolder(dir.path()).readSetting(QStringLiteral("blank")).isEmpty());
    EXPECT_TRUE(ContentFolder(dir.path()).readSetting(QStringLiteral("missing")).isNull());
}

// A setting file that is not a regular file (a FIFO, a link, a device) or larger than a
// setting can be is never read: it counts as missing, with one WARNING an hour that names
// it, and nothing blocks.
TEST(ContentFolder, SettingsThatAreNoRegularFilesAreRefusedWithoutBlocking)
{
    QTemporaryDir dir;
    writeFile(dir.filePath(QStringLiteral("real")), "2\n");
    // A FIFO at .rotation, so both readSetting and the rotation watcher meet it. Opening a FIFO
    // for reading blocks until a writer appears, and no writer ever comes here.
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath(QStringLiteral(".rotation"))).constData(), 0600), 0);
    // A link to /dev/zero, whose content never ends.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), dir.filePath(QStringLiteral(".audio_output"))));
    // The link points at a regular file and is still refused: a link counts as not regular
    // whatever its target is.
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("real")), dir.filePath(QStringLiteral(".verify_ssl"))));
    // The reasons below expect 4097 and 4096, so kMaxSettingBytes is 4096 here.
    writeFile(dir.filePath(QStringLiteral("large")), QByteArray(ContentFolder::kMaxSettingBytes + 1, '1'));
    const struct {
        const char* name;
        const char* reason;
    } cases[] = {
        {".rotation", "it is a FIFO, not a regular file"},
        {".audio_output", "it is a symbolic link, not a regular file"},
        {".verify_ssl", "it is a symbolic link, not a regular file"},
        {"large", "it is 4097 bytes, more than the 4096 allowed"},
    };
    const ContentFolder folder(dir.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture capture;
        // Three reads but one warning per file: the repeats fall within the hour.
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(folder.readSetting(QLatin1String(c.name)).isNull());
        EXPECT_EQ(capture.summary(), std::vector<std::string>{"W:Setting file " + dir.filePath(c.name).toStdString()
                                                              + " is not read (" + c.reason
                                                              + "); it counts as missing"});
    }
    // The rotation watcher and the viewer's settings read the same way.
    LogCapture capture;
    // The FIFO is warned about already, so the watcher reads 0 without another warning.
    EXPECT_EQ(RotationWatcher(dir.filePath(QStringLiteral(".rotation")), nullptr).readRotationAngle(), 0);
    EXPECT_EQ(Viewer(dir.path()).rotation(), 0);
    EXPECT_TRUE(capture.messages(google::GLOG_WARNING).empty()) << "told once an hour";
}

TEST(Viewer, AssetPathsResolveAgainstTheSlidesFolder)
{
    // Resolving works on strings alone; /data/content does not have to exist.
    Viewer viewer(QStringLiteral("/data/content"));
    EXPECT_EQ(resolvedPath(viewer, QStringLiteral("media/clip.mp4")).toString().toStdString(),
              "file:///data/content/slides/media/clip.mp4");

    struct Case {
        const char* name;
        QString relative;
        std::string file; // the local file the URL names
    };
    // Paths are taken relative to <content>/slides. "../x" leaves slides, an absolute path is
    // kept, and "#" and "?" stay part of the file name rather than becoming a URL fragment or
    // query.
    const Case cases[] = {
        {"plain name", "logo.png", "/data/content/slides/logo.png"},
        {"nested", "a/b/c/page.html", "/data/content/slides/a/b/c/page.html"},
        {"parent folder", "../x", "/data/content/x"},
        {"absolute stays", "/srv/media/y.webm", "/srv/media/y.webm"},
        {"characters special in URLs", "odd #1?.png", "/data/content/slides/odd #1?.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QUrl url = resolvedPath(viewer, c.relative);
        EXPECT_TRUE(url.isLocalFile()) << url.toString().toStdString();
        // cleanPath removes the ".." segments the URL may keep, so "../x" compares as
        // /data/content/x.
        EXPECT_EQ(QDir::cleanPath(url.toLocalFile()).toStdString(), c.file);
    }

    // Once playing, from the folder the playlist on screen was read from, wherever the
    // content path's link leads meanwhile; before a playlist was read, the content path.
    QString playing;
    // The callable is asked on every resolve. While it returns an empty string, the content path
    // is used.
    viewer.setPlayingFolder([&playing] { return playing; });
    EXPECT_EQ(resolvedPath(viewer, QStringLiteral("logo.png")).toLocalFile(), "/data/content/slides/logo.png");
    // Any non-empty folder takes the content path's place, with slides appended under it.
    playing = QStringLiteral("/data/sync/versions/7-3f2a9c0e1b2d4f56");
    EXPECT_EQ(resolvedPath(viewer, QStringLiteral("logo.png")).toLocalFile(),
              "/data/sync/versions/7-3f2a9c0e1b2d4f56/slides/logo.png");
}

TEST(ViewerDeathTest, ExitEndsTheProcessWithTheCode)
{
    // The rotation watcher may run a thread; the child must not inherit it half-way
    // through a fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QTemporaryDir dir;
    Viewer viewer(dir.path());
    // exit, called by name with 3, must end the process with code 3; "" accepts any stderr output.
    EXPECT_EXIT(QMetaObject::invokeMethod(&viewer, "exit", Q_ARG(int, 3)), ::testing::ExitedWithCode(3), "");
}

int main(int argc, char** argv)
{
    // Logging has to be set up before any test logs. With logtostderr, lines go to stderr and not
    // to log files.
    google::InitGoogleLogging(argv[0]);
    FLAGS_logtostderr = true;
    ::testing::InitGoogleTest(&argc, argv);
    // Provides the event loop that QSignalSpy::wait, qWaitFor and the file system watcher need. It
    // is created after InitGoogleTest, which has already taken its own flags out of argc and argv.
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
