// kestrova-check on content folders, each broken in one way: its exit status and what it
// says, with file and line.
#include "checktool.h"

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

using checktool::Files;

namespace {

const QByteArray kAlways = "TlMAASAEIQAAFgABAA== #always";

QByteArray playlist(const QByteArray& slides, const QByteArray& predicates = "\"" + kAlways + "\"")
{
    return "{\n    \"predicates\": [\n        " + predicates + "\n    ],\n    \"slides\": [\n        " + slides + "\n    ]\n}\n";
}

// Builds joined by commas; QML lists take no comma after the last element.
QByteArray slide(const QByteArray& builds)
{
    const QByteArray list = builds.endsWith(",\n") ? builds.chopped(2) + "\n" : builds;
    return "import QtQuick 2.2\nimport Kestrova 1.0\n\nSlide {\n    builds: [\n" + list + "    ]\n}\n";
}

// A build showing one asset for a second, six lines long. In a slide, the first build
// stands on line 6 and its asset on line 8; the next build's asset on line 14.
QByteArray build(const QByteArray& asset, const QByteArray& more = "PauseAnimation { duration: 1000 }")
{
    return "        Build {\n            layer: Layer {\n                asset: Asset { " + asset
        + " }\n                " + more + "\n            }\n        },\n";
}

QByteArray png()
{
    QImage image(64, 36, QImage::Format_RGB32);
    image.fill(QColor("#1b998b"));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A picture slide that plays as it is; each case changes a few files.
Files cleanFolder()
{
    return {
        {"playlist.json", playlist("{ \"name\": \"pictures\", \"predicates\": [0] }")},
        {"slides/pictures.qml", slide(build("tag: \"p\"; kind: \"image\"; source: \"media/p.png\""))},
        {"slides/media/p.png", png()},
    };
}

bool makeVideo(const QString& path, int width, int height, int rate)
{
    const QString pipeline = QStringLiteral("videotestsrc num-buffers=4 ! video/x-raw,format=I420,width=%1,height=%2,framerate=%3/1 "
                                            "! x264enc speed-preset=ultrafast ! mp4mux ! filesink location=%4")
                                 .arg(width)
                                 .arg(height)
                                 .arg(rate)
                                 .arg(path);
    return QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("gst-launch-1.0 -q ") + pipeline}) == 0;
}

class ContentCheck : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(qgetenv("KESTROVA_CHECK").isEmpty());
        ASSERT_TRUE(m_dir.isValid());
    }

    QString folder(const Files& changes)
    {
        const QString root = m_dir.path() + QStringLiteral("/c%1").arg(m_count++);
        checktool::write(root, cleanFolder());
        checktool::write(root, changes);
        return root;
    }

    QTemporaryDir m_dir;
    int m_count = 0;
};

} // namespace

TEST_F(ContentCheck, CleanFolderPlays)
{
    const checktool::Outcome outcome = checktool::run({folder({})});
    EXPECT_EQ(outcome.exitCode, 0) << outcome.out.toStdString();
    EXPECT_EQ(outcome.out.toStdString(), "0 error(s), 0 warning(s): plays\n");
}

TEST_F(ContentCheck, BrokenFoldersNameFileAndLine)
{
    struct Case {
        const char* name;
        Files changes;
        int exitCode;
        const char* expected; // a regular expression one output line must match
    };
    const QByteArray twoSlides = "{ \"name\": \"pictures\", \"predicates\": [0] },\n        { \"name\": \"gone\", \"predicates\": [0] }";
    const Case cases[] = {
        {"JSON without a comma", {{"playlist.json", playlist("{ \"name\": \"pictures\", \"predicates\": [0] } { \"name\": \"b\" }")}}, 2,
         "^playlist\\.json:6: error: not valid JSON \\(.*\\); the viewer refuses the file$"},
        {"no predicate registry", {{"playlist.json", "{ \"slides\": [] }"}}, 2,
         "^playlist\\.json: error: Playlist is missing a predicate registry"},
        {"index out of range", {{"playlist.json", playlist("{ \"name\": \"pictures\", \"predicates\": [0, 3] }")}}, 2,
         "^playlist\\.json:6: error: Slide pictures is invalid due to an out of bounds predicate index: 3$"},
        {"pcode the VM refuses", {{"playlist.json", playlist("{ \"name\": \"pictures\", \"predicates\": [1] }",
                                                             "\"" + kAlways + "\",\n        \"TlMAAiABCQAAAA== #v2\"")}},
         2, "^playlist\\.json:4: error: predicate 1: Predicate pcode invalid or unsupported\\. Treating as always false: "},
        {"program that faults when it runs",
         {{"playlist.json", playlist("{ \"name\": \"pictures\", \"predicates\": [1] }",
                                     "\"" + kAlways + "\",\n        \"TlMAASADGQAAAv8A #faulty\"")}}, // a branch out of the code
         2, "^playlist\\.json:4: error: predicate 1: Failed to evaluate SlidePredicate \\(faulty\\)$"},
        {"missing slide", {{"playlist.json", playlist(twoSlides)}}, 2,
         "^playlist\\.json:7: error: slide 'gone': slides/gone\\.qml does not exist$"},
        {"slide with a QML error",
         {{"slides/pictures.qml", slide(build("kind: \"image\"; sorce: \"media/p.png\""))}}, 2,
         "^slides/pictures\\.qml:8: error: Cannot assign to non-existent property \"sorce\"$"},
        {"missing picture", {{"slides/media/p.png", QByteArray()}}, 2,
         "^slides/pictures\\.qml:8: error: 'media/p\\.png' does not exist$"},
        {"picture that does not decode", {{"slides/media/p.png", "\x89PNG\r\n\x1a\n but then nothing"}}, 2,
         "^slides/pictures\\.qml:8: error: 'media/p\\.png' does not decode: "},
        {"undecodable video",
         {{"slides/pictures.qml", slide(build("tag: \"v\"; kind: \"video\"; source: \"media/v.mp4\""))},
          {"slides/media/v.mp4", QByteArray(4096, 'x')}},
         2, "^slides/pictures\\.qml:8: error: 'media/v\\.mp4' does not decode: "},
        {"traversal in an edge app's file tree",
         {{"slides/pictures.qml",
           slide(build("kind: \"edge-app\"; source: \"menu\"; file_tree: { \"index.html\": \"menu/index.html\", "
                       "\"secret\": \"../playlist.json\" }"))},
          {"assets/menu/index.html", "<html></html>"}},
         2, "^slides/pictures\\.qml:8: error: file tree entry 'secret' -> '\\.\\./playlist\\.json' resolves outside the assets folder$"},
        {"edge app entry point missing from its tree",
         {{"slides/pictures.qml", slide(build("kind: \"edge-app\"; source: \"menu\"; file_tree: { \"main.html\": \"m.html\" }"))},
          {"assets/m.html", "<html></html>"}},
         2, "^slides/pictures\\.qml:8: error: entry point 'index\\.html' is not in the file tree of edge app 'menu'$"},
        {"malformed web URL", {{"slides/pictures.qml", slide(build("kind: \"web\"; source: \"https://exa mple.org/\""))}}, 2,
         "^slides/pictures\\.qml:8: error: URL 'https://exa mple\\.org/': "},
        {"relative web URL", {{"slides/pictures.qml", slide(build("kind: \"web\"; source: \"page.html\""))}}, 2,
         "^slides/pictures\\.qml:8: error: URL 'page\\.html': not an absolute URL"},
        {"untagged takeover",
         {{"slides/pictures.qml", slide(build("kind: \"image\"; source: \"media/p.png\"") + build("kind: \"image\"; source: \"media/p.png\""))}},
         1,
         "^slides/pictures\\.qml:14: warning: untagged image asset 'media/p\\.png' follows the same asset in the build before "
         "\\(slides/pictures\\.qml:8\\): it loads again instead of continuing; give both the same tag$"},
        {"one tag for two assets",
         {{"slides/pictures.qml", slide(build("tag: \"p\"; kind: \"image\"; source: \"media/p.png\"")
                                        + build("tag: \"p\"; kind: \"image\"; source: \"media/q.png\""))},
          {"slides/media/q.png", png()}},
         1,
         "^slides/pictures\\.qml:14: warning: tag 'p' stands for image 'media/p\\.png' in the build before "
         "\\(slides/pictures\\.qml:8\\): another asset, so nothing is taken over; give this one a tag of its own$"},
        {"build without animations",
         {{"slides/pictures.qml", slide(build("tag: \"p\"; kind: \"image\"; source: \"media/p.png\"", "z: 1"))}}, 1,
         "^slides/pictures\\.qml:6: warning: build 0 has no animations: it ends as soon as it is shown, whatever its duration$"},
        {"slide without indexes", {{"playlist.json", playlist("{ \"name\": \"pictures\" }")}}, 1,
         "^slides/pictures\\.qml:6: warning: build 0 of slide 'pictures' has no predicate .*: it never plays$"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const checktool::Outcome outcome = checktool::run({folder(c.changes)});
        EXPECT_EQ(outcome.exitCode, c.exitCode) << outcome.out.toStdString();
        const QRegularExpression expected(QString::fromUtf8(c.expected), QRegularExpression::MultilineOption);
        EXPECT_TRUE(expected.match(outcome.out).hasMatch()) << "expected " << c.expected << "\nin\n" << outcome.out.toStdString();
    }
}

TEST_F(ContentCheck, SymbolicLinkOutOfTheAssetsFolderIsTraversal)
{
    const QString root = folder({{"slides/pictures.qml",
                                  slide(build("kind: \"edge-app\"; source: \"menu\"; file_tree: { \"index.html\": \"up/playlist.json\" }"))}});
    QDir(root).mkpath(QStringLiteral("assets"));
    ASSERT_TRUE(QFile::link(root, root + QStringLiteral("/assets/up")));
    const checktool::Outcome outcome = checktool::run({root});
    EXPECT_EQ(outcome.exitCode, 2);
    EXPECT_TRUE(outcome.out.contains("file tree entry 'index.html' -> 'up/playlist.json' resolves outside the assets folder"))
        << outcome.out.toStdString();
}

TEST_F(ContentCheck, VideoAboveWhatTheDevicePlaysWellWarns)
{
    const QString root = folder({{"slides/pictures.qml",
                                  slide(build("tag: \"big\"; kind: \"video\"; source: \"media/big.mp4\"")
                                        + build("tag: \"fast\"; kind: \"video\"; source: \"media/fast.mp4\"")
                                        + build("tag: \"fine\"; kind: \"video\"; source: \"media/fine.mp4\""))}});
    ASSERT_TRUE(makeVideo(root + QStringLiteral("/slides/media/big.mp4"), 2560, 1440, 30));
    ASSERT_TRUE(makeVideo(root + QStringLiteral("/slides/media/fast.mp4"), 1280, 720, 60));
    ASSERT_TRUE(makeVideo(root + QStringLiteral("/slides/media/fine.mp4"), 1080, 1920, 30)); // portrait Full HD

    const checktool::Outcome outcome = checktool::run({root});
    EXPECT_EQ(outcome.exitCode, 1) << outcome.out.toStdString();
    EXPECT_TRUE(QRegularExpression("^slides/pictures\\.qml:8: warning: 'media/big\\.mp4' \\(H\\.264.*\\): 2560x1440 is above "
                                   "1920x1080, more than the device plays smoothly$",
                                   QRegularExpression::MultilineOption)
                    .match(outcome.out)
                    .hasMatch())
        << outcome.out.toStdString();
    EXPECT_TRUE(outcome.out.contains("slides/pictures.qml:14: warning: 'media/fast.mp4'")) << outcome.out.toStdString();
    EXPECT_TRUE(outcome.out.contains("60.00 frames a second is above 30")) << outcome.out.toStdString();
    EXPECT_FALSE(outcome.out.contains("fine.mp4")) << outcome.out.toStdString();

    // The same findings for machines, with what discovery saw.
    const checktool::Outcome json = checktool::run({QStringLiteral("--json"), root});
    EXPECT_EQ(json.exitCode, 1);
    const QJsonObject report = QJsonDocument::fromJson(json.out.toUtf8()).object();
    EXPECT_EQ(report.value("exitCode").toInt(), 1);
    const QJsonArray problems = report.value("problems").toArray();
    ASSERT_EQ(problems.size(), 2) << json.out.toStdString();
    EXPECT_EQ(problems.at(0).toObject().value("file").toString(), "slides/pictures.qml");
    EXPECT_EQ(problems.at(0).toObject().value("line").toInt(), 8);
    EXPECT_EQ(problems.at(0).toObject().value("severity").toString(), "warning");
    bool sawFine = false;
    for (const QJsonValue& asset : report.value("assets").toArray()) {
        const QJsonObject a = asset.toObject();
        if (a.value("source").toString() != "media/fine.mp4")
            continue;
        sawFine = true;
        EXPECT_EQ(a.value("width").toInt(), 1080);
        EXPECT_EQ(a.value("height").toInt(), 1920);
        EXPECT_TRUE(a.value("videoCodec").toString().startsWith("H.264")) << a.value("videoCodec").toString().toStdString();
        EXPECT_GT(a.value("durationMs").toDouble(), 0);
    }
    EXPECT_TRUE(sawFine);
}

TEST_F(ContentCheck, DemoPresentationChecksClean)
{
    // The demo's media are made by its own script, into a copy of the demo.
    const QString demo = m_dir.path() + QStringLiteral("/demo");
    ASSERT_EQ(QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-r"), QStringLiteral(KESTROVA_DEMO_DIR), demo}), 0);
    QProcess make;
    make.start(QStringLiteral("bash"), {demo + QStringLiteral("/make-media.sh")});
    ASSERT_TRUE(make.waitForFinished(240000));
    ASSERT_EQ(make.exitCode(), 0) << make.readAllStandardError().toStdString();

    const checktool::Outcome outcome = checktool::run({demo});
    EXPECT_EQ(outcome.exitCode, 0) << outcome.out.toStdString();
    EXPECT_EQ(outcome.out.toStdString(), "0 error(s), 0 warning(s): plays\n");
}

TEST_F(ContentCheck, CommandLineMistakes)
{
    const QString root = folder({});
    struct Case {
        QStringList arguments;
        const char* error;
    };
    const Case cases[] = {
        {{}, "error: give exactly one content folder"},
        {{root + QStringLiteral("/playlist.json")}, "is not a folder"},
        {{QStringLiteral("--svg"), QStringLiteral("x.svg"), root}, "error: --svg goes with --schedule"},
        {{QStringLiteral("--schedule"), QStringLiteral("--from"), QStringLiteral("2026-02-30"), root},
         "error: --from '2026-02-30' is not a date like 2026-12-14"},
        {{QStringLiteral("--schedule"), QStringLiteral("--days"), QStringLiteral("0"), root}, "error: --days '0' is not a number of days"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const checktool::Outcome outcome = checktool::run(c.arguments);
        EXPECT_EQ(outcome.exitCode, 2);
        EXPECT_TRUE(outcome.err.contains(QString::fromUtf8(c.error))) << outcome.err.toStdString();
        EXPECT_EQ(outcome.out.toStdString(), "");
    }
}
