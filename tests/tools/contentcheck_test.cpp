// kestrova-check on content folders, each broken in one way: its exit status and what it
// says, with file and line.
#include "checktool.h"
#include "predicatetesting.h"

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

using checktool::Files;

namespace {

// Predicate 0 of every playlist unless a test passes a list of its own; the tests use this text
// only as an opaque entry and never look inside it.
const QByteArray kAlways = "TlMAASAEIQAAFgABAA== #always";

QByteArray playlist(const QByteArray& slides, const QByteArray& predicates = "\"" + kAlways + "\"")
{
    return "{\n    \"predicates\": [\n        " + predicates + "\n    ],\n    \"slides\": [\n        " + slides + "\n    ]\n}\n";
}

// Builds joined by commas; QML lists take no comma after the last element.
QByteArray slide(const QByteArray& builds)
{
    // Each build ends with ",\n", so the last build's comma is dropped while its newline is kept.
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
    // A real picture that decodes: 64x36, one colour, encoded to PNG in memory.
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
    // Playlist, slide and picture: the three files each case starts from before its changes are
    // written on top.
    return {
        {"playlist.json", playlist("{ \"name\": \"pictures\", \"predicates\": [0] }")},
        {"slides/pictures.qml", slide(build("tag: \"p\"; kind: \"image\"; source: \"media/p.png\""))},
        {"slides/media/p.png", png()},
    };
}

bool makeVideo(const QString& path, int width, int height, int rate)
{
    // Four frames keep encoding short; only the size and rate in the caps matter to the checker's
    // findings.
    const QString pipeline = QStringLiteral("videotestsrc num-buffers=4 ! video/x-raw,format=I420,width=%1,height=%2,framerate=%3/1 "
                                            "! x264enc speed-preset=ultrafast ! mp4mux ! filesink location=%4")
                                 .arg(width)
                                 .arg(height)
                                 .arg(rate)
                                 .arg(path);
    // The pipeline goes through sh -c as one string; execute() returns a negative value when sh
    // cannot start or crashes, so anything but exit code 0 reads as failure.
    return QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("gst-launch-1.0 -q ") + pipeline}) == 0;
}

class ContentCheck : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The same variable checktool::run passes to toolprocess::run to find the checker; without
        // it no case could run.
        ASSERT_FALSE(qgetenv("KESTROVA_CHECK").isEmpty());
        ASSERT_TRUE(m_dir.isValid());
    }

    QString folder(const Files& changes)
    {
        // A new subfolder per call (c0, c1, …), so cases in one test never see each other's files.
        const QString root = m_dir.path() + QStringLiteral("/c%1").arg(m_count++);
        checktool::write(root, cleanFolder());
        // Written after the clean files, so a change replaces the file of the same path and a null
        // value deletes it.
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
    // The whole output is compared, so any extra line, even a warning, fails the test.
    EXPECT_EQ(outcome.out.toStdString(), "0 error(s), 0 warning(s): plays\n");
}

TEST_F(ContentCheck, BrokenFoldersNameFileAndLine)
{
    // Exit code 2 marks cases with an error and 1 those with only warnings.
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
        // Inside the layer, not bound to it: the layer keeps no asset and the screen stays black.
        {"asset written as a child of its layer",
         {{"slides/pictures.qml",
           slide("        Build {\n            layer: Layer {\n                Asset { tag: \"p\"; kind: \"image\"; source: \"media/p.png\" }\n"
                 "                PauseAnimation { duration: 1000 }\n            }\n        },\n")}},
         2,
         "^slides/pictures\\.qml:8: error: build 0 of slide 'pictures': the asset is not bound to its layer, which shows "
         "nothing; write asset: Asset \\{ \u2026 \\}$"},
        {"layer without an asset",
         {{"slides/pictures.qml",
           slide(build("tag: \"p\"; kind: \"image\"; source: \"media/p.png\"")
                 + "        Build {\n            layer: Layer {\n                PauseAnimation { duration: 1000 }\n            }\n        },\n")}},
         2, "^slides/pictures\\.qml:13: error: build 1 of slide 'pictures': a layer has no asset and nothing else to show$"},
        {"empty layer above a picture",
         {{"slides/pictures.qml",
           slide(build("tag: \"p\"; kind: \"image\"; source: \"media/p.png\"",
                       "Layer { z: 1 }\n                PauseAnimation { duration: 1000 }"))}},
         2, "^slides/pictures\\.qml:9: error: build 0 of slide 'pictures': a layer has no asset and nothing else to show$"},
    };
    // Every case gets a fresh folder from folder(), so one case's broken file never reaches the
    // next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const checktool::Outcome outcome = checktool::run({folder(c.changes)});
        EXPECT_EQ(outcome.exitCode, c.exitCode) << outcome.out.toStdString();
        // MultilineOption lets ^ and $ match at each line of the output, so one matching line
        // anywhere passes.
        const QRegularExpression expected(QString::fromUtf8(c.expected), QRegularExpression::MultilineOption);
        EXPECT_TRUE(expected.match(outcome.out).hasMatch()) << "expected " << c.expected << "\nin\n" << outcome.out.toStdString();
    }
}

TEST_F(ContentCheck, SymbolicLinkOutOfTheAssetsFolderIsTraversal)
{
    // The file tree's entry point goes through assets/up, which the next lines make a link to the
    // folder's own root.
    const QString root = folder({{"slides/pictures.qml",
                                  slide(build("kind: \"edge-app\"; source: \"menu\"; file_tree: { \"index.html\": \"up/playlist.json\" }"))}});
    QDir(root).mkpath(QStringLiteral("assets"));
    // The link points at the content root itself, so up/playlist.json names a real file that lies
    // outside the assets folder; the path's text has no "..".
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
    // Each video goes past one limit: big by size, fast by frame rate, and fine by neither; its
    // height of 1920 must not warn, since it is a portrait picture.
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
    // Two problems, big's first, as its asset comes first in the slide.
    ASSERT_EQ(problems.size(), 2) << json.out.toStdString();
    EXPECT_EQ(problems.at(0).toObject().value("file").toString(), "slides/pictures.qml");
    EXPECT_EQ(problems.at(0).toObject().value("line").toInt(), 8);
    EXPECT_EQ(problems.at(0).toObject().value("severity").toString(), "warning");
    bool sawFine = false;
    // The assets list also holds assets without findings, which is how fine's probed size, codec
    // and duration are checked.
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

TEST_F(ContentCheck, LayersThatShowSomethingWithoutAnAssetPass)
{
    // A layer holding others, or items of its own (a caption), shows them.
    const QByteArray captioned = "        Build {\n            layer: Layer {\n                Layer { asset: Asset { tag: \"p\"; kind: \"image\"; "
                                 "source: \"media/p.png\" } }\n                Layer { Text { text: \"caption\" } }\n"
                                 "                PauseAnimation { duration: 1000 }\n            }\n        },\n";
    // An asset-less layer that holds layers or items of its own must pass with the clean report,
    // unlike the empty-layer cases above.
    const checktool::Outcome outcome = checktool::run({folder({{"slides/pictures.qml", slide(captioned)}})});
    EXPECT_EQ(outcome.exitCode, 0) << outcome.out.toStdString();
    EXPECT_EQ(outcome.out.toStdString(), "0 error(s), 0 warning(s): plays\n");
}

TEST_F(ContentCheck, EdgeAppThatIsWaitedForMustSignal)
{
    struct Case {
        const char* name;
        QByteArray asset; // more properties of the edge-app asset
        Files files;
        bool warns;
    };
    // The setting is a string "1"; the last case gives the number 1 and expects no warning.
    const QByteArray waits = "settings: { \"kestrova_render_notification\": \"1\" }";
    const QByteArray page = "<html><script src=\"kestrova.js?version=1\"></script><script src=\"app.js\"></script></html>";
    const Files silentApp = {{"assets/menu/index.html", page}, {"assets/menu/app.js", "document.title = kestrova.settings.title;\n"}};
    // `warns` marks the cases where no script file calls the function; a mention in a text file,
    // as in the fourth case, does not count.
    const Case cases[] = {
        {"asks and never signals", waits, silentApp, true},
        {"asks and its script signals", waits,
         {{"assets/menu/index.html", page}, {"assets/menu/app.js", "requestAnimationFrame(() => kestrova.signalReadyForRendering());\n"}},
         false},
        {"asks and its page signals", waits,
         {{"assets/menu/index.html", "<html><script>kestrova.signalReadyForRendering()</script></html>"},
          {"assets/menu/app.js", "\n"}},
         false},
        {"only a file that is no script mentions the call", waits,
         {{"assets/menu/index.html", page}, {"assets/menu/app.js", "\n"}, {"assets/menu/notes.txt", "call signalReadyForRendering()"}},
         true},
        {"ready_signal shows it once loaded", waits + "; ready_signal: true", silentApp, false},
        {"does not ask", "settings: { \"kestrova_render_notification\": \"0\" }", silentApp, false},
        {"a number is not the setting the server reads", "settings: { \"kestrova_render_notification\": 1 }", silentApp, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Files files = c.files;
        // The file tree always names all three files, so each must exist even when a case leaves
        // one out.
        files["slides/pictures.qml"] = slide(build("tag: \"menu\"; kind: \"edge-app\"; source: \"menu\"; file_tree: { \"index.html\": "
                                                   "\"menu/index.html\", \"app.js\": \"menu/app.js\", \"notes.txt\": \"menu/notes.txt\" }; "
                                                   + c.asset));
        // A case's own notes.txt is kept; otherwise a placeholder with no mention of the call is
        // written.
        files["assets/menu/notes.txt"] = c.files.count("assets/menu/notes.txt") ? c.files.at("assets/menu/notes.txt") : "notes";
        const checktool::Outcome outcome = checktool::run({folder(files)});
        EXPECT_EQ(outcome.exitCode, c.warns ? 1 : 0) << outcome.out.toStdString();
        const QString warning = "slides/pictures.qml:8: warning: build 0 of slide 'pictures': edge app 'menu' asks to be waited for "
                                "(kestrova_render_notification \"1\") but none of its files calls signalReadyForRendering(): the "
                                "build waits and fails every time\n";
        EXPECT_EQ(outcome.out.contains(warning), c.warns) << outcome.out.toStdString();
    }
}

namespace {

// Slides named in `slides` ("name": [indexes]), each showing the clean folder's picture.
Files scheduledFolder(const QStringList& expressions, const std::vector<std::pair<QByteArray, QByteArray>>& slides)
{
    // Each expression becomes one quoted predicate entry; its index in the list is its position in
    // `expressions`.
    QByteArrayList predicates;
    for (const QString& expression : expressions)
        predicates << "\"" + predicatetesting::definition(expression, expression).toUtf8() + "\"";
    QByteArrayList entries;
    Files files;
    for (const auto& [name, indexes] : slides) {
        // The indexes go between the brackets as given, so "1" gives [1] and "0, 3" gives [0, 3].
        entries << "{ \"name\": \"" + name + "\", \"predicates\": [" + indexes + "] }";
        files["slides/" + QString::fromUtf8(name) + ".qml"] = slide(build("tag: \"p\"; kind: \"image\"; source: \"media/p.png\""));
    }
    // Every slide is the clean folder's picture slide; only names and predicate indexes differ.
    files["playlist.json"] = playlist(entries.join(",\n        "), predicates.join(",\n        "));
    return files;
}

// The whole report: this one warning line, or nothing to say when it is null.
void expectOnly(const checktool::Outcome& outcome, const char* warning)
{
    // Exit code 1 with a warning expected, 0 without; the output is compared whole, so the warning
    // must be the only finding.
    EXPECT_EQ(outcome.exitCode, warning ? 1 : 0) << outcome.out.toStdString();
    const QString expected = warning ? QString::fromUtf8(warning) + QStringLiteral("\n0 error(s), 1 warning(s): plays, with warnings\n")
                                     : QStringLiteral("0 error(s), 0 warning(s): plays\n");
    EXPECT_EQ(outcome.out.toStdString(), expected.toStdString());
}

} // namespace

TEST_F(ContentCheck, PredicateThatNeverHoldsInTheComingYear)
{
    struct Case {
        const char* name;
        QString expression; // predicate 1, used by slides a and b; predicate 0 is always
        const char* zone;
        const char* warning; // the whole line, or null for none
    };
    // A warning lists the predicate's index, its text, the window length and every slide that uses
    // it.
    const Case cases[] = {
        {"a month gone by", "date in 2025-01-01..2025-01-31", "UTC",
         "playlist.json:4: warning: predicate 1 'date in 2025-01-01..2025-01-31' holds at no minute of the 366 days from "
         "2026-12-13: the builds of slide(s) 'a', 'b' that use it never play"},
        {"a day past the year", "date in 2027-12-14", "UTC",
         "playlist.json:4: warning: predicate 1 'date in 2027-12-14' holds at no minute of the 366 days from "
         "2026-12-13: the builds of slide(s) 'a', 'b' that use it never play"},
        {"the last day of the year", "date in 2027-12-13 and time in 23:59..24:00", "UTC", nullptr},
        // The hour Berlin's clock skips in spring never comes on the device.
        {"only in the hour the clock skips", "date in 2027-03-28 and time in 02:10..02:20", "Europe/Berlin",
         "playlist.json:4: warning: predicate 1 'date in 2027-03-28 and time in 02:10..02:20' holds at no minute of the "
         "366 days from 2026-12-13: the builds of slide(s) 'a', 'b' that use it never play"},
        {"that hour where the clock does not change", "date in 2027-03-28 and time in 02:10..02:20", "UTC", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Slide base on predicate 0 keeps the playlist playing at all times; a and b share
        // predicate 1, so its warning names both.
        const QString root = folder(scheduledFolder({"always", c.expression}, {{"base", "0"}, {"a", "1"}, {"b", "1"}}));
        // --from fixes the window's start, so the result does not depend on the day the test runs;
        // the zone reaches the checker as TZ.
        const checktool::Outcome outcome = checktool::run({QStringLiteral("--from"), QStringLiteral("2026-12-13"), root},
                                                          QString::fromUtf8(c.zone));
        expectOnly(outcome, c.warning);
    }
}

TEST_F(ContentCheck, DarkTimesAreListedDayByDay)
{
    struct Case {
        const char* name;
        QStringList expressions; // one slide each
        const char* zone;
        const char* from;
        int days;
        const char* warning; // the whole line, or null for none
    };
    const QString office = QStringLiteral("weekday in mon..fri and time in 09:00..17:00");
    // In the first case the window starts on a Sunday and covers two days: Sunday is dark all day,
    // Monday outside 09:00–17:00.
    const Case cases[] = {
        {"office hours from a Sunday", {office}, "UTC", "2026-12-13", 2,
         "playlist.json: warning: dark: Sun 00:00\u201324:00; Mon 00:00\u201309:00, 17:00\u201324:00 (no slide may play "
         "then; 2 day(s) from 2026-12-13)"},
        {"a minute between two slides", {"time in 00:00..12:00", "time in 12:01..00:00"}, "UTC", "2026-12-13", 2,
         "playlist.json: warning: dark: Sun 12:00\u201312:01; Mon 12:00\u201312:01 (no slide may play then; 2 day(s) from 2026-12-13)"},
        {"a second slide fills the nights and weekends", {office, "weekday in {sat, sun} or time in 17:00..09:00"}, "UTC",
         "2026-12-13", 7, nullptr},
        // Sunday has 23 hours in Berlin; dark all of them is dark all day.
        {"the day the clock goes forward", {office}, "Europe/Berlin", "2026-03-28", 3,
         "playlist.json: warning: dark: Sat 00:00\u201324:00; Sun 00:00\u201324:00; Mon 00:00\u201309:00, 17:00\u201324:00 "
         "(no slide may play then; 3 day(s) from 2026-03-28)"},
        {"slides around the lost hour", {"time in 00:00..02:00", "time in 03:00..00:00"}, "Europe/Berlin", "2026-03-28", 3,
         "playlist.json: warning: dark: Sat 02:00\u201303:00; Mon 02:00\u201303:00 (no slide may play then; 3 day(s) from 2026-03-28)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<QByteArray, QByteArray>> slides;
        // Slide s<i> uses predicate i, so each expression is played by exactly one slide.
        for (int i = 0; i < c.expressions.size(); ++i)
            slides.emplace_back("s" + QByteArray::number(i), QByteArray::number(i));
        const QString root = folder(scheduledFolder(c.expressions, slides));
        // --days sets the window's length, which the warning repeats as "N day(s)".
        const checktool::Outcome outcome =
            checktool::run({QStringLiteral("--from"), QString::fromUtf8(c.from), QStringLiteral("--days"), QString::number(c.days), root},
                           QString::fromUtf8(c.zone));
        expectOnly(outcome, c.warning);
    }
}

TEST_F(ContentCheck, DemoPresentationWarnsOnlyOfItsSkippedSlide)
{
    // The demo's media are made by its own script, into a copy of the demo.
    const QString demo = m_dir.path() + QStringLiteral("/demo");
    // The demo is copied so the media its script makes go into the test's temporary folder, not
    // the source tree.
    ASSERT_EQ(QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-r"), QStringLiteral(KESTROVA_DEMO_DIR), demo}), 0);
    QProcess make;
    make.start(QStringLiteral("bash"), {demo + QStringLiteral("/make-media.sh")});
    // The media script gets up to 240 s before the test gives up.
    ASSERT_TRUE(make.waitForFinished(240000));
    ASSERT_EQ(make.exitCode(), 0) << make.readAllStandardError().toStdString();

    // Its "never" predicate is there to show skipping.
    const checktool::Outcome outcome = checktool::run({QStringLiteral("--from"), QStringLiteral("2026-12-13"), demo});
    EXPECT_EQ(outcome.exitCode, 1) << outcome.out.toStdString();
    // The whole report must be this one warning about the slide named 'scheduled-off' and the
    // summary line.
    EXPECT_EQ(outcome.out.toStdString(),
              "playlist.json:4: warning: predicate 1 'never (shows skipping)' holds at no minute of the 366 days from 2026-12-13: "
              "the builds of slide(s) 'scheduled-off' that use it never play\n"
              "0 error(s), 1 warning(s): plays, with warnings\n");
}

TEST_F(ContentCheck, CommandLineMistakes)
{
    // A valid folder, so every error comes from the arguments alone.
    const QString root = folder({});
    struct Case {
        QStringList arguments;
        const char* error;
    };
    // The --from case gives a day its month does not have, and the last case rejects zero days as
    // not a number of days.
    const Case cases[] = {
        {{}, "error: give exactly one content folder"},
        {{root + QStringLiteral("/playlist.json")}, "is not a folder"},
        {{QStringLiteral("--svg"), QStringLiteral("x.svg"), root}, "error: --svg goes with --schedule"},
        {{QStringLiteral("--days"), QStringLiteral("x"), root}, "error: --days 'x' is not a number of days"},
        {{QStringLiteral("--schedule"), QStringLiteral("--from"), QStringLiteral("2026-02-30"), root},
         "error: --from '2026-02-30' is not a date like 2026-12-14"},
        {{QStringLiteral("--schedule"), QStringLiteral("--days"), QStringLiteral("0"), root}, "error: --days '0' is not a number of days"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const checktool::Outcome outcome = checktool::run(c.arguments);
        // Every usage mistake exits with 2, puts its message on stderr and leaves stdout empty.
        EXPECT_EQ(outcome.exitCode, 2);
        EXPECT_TRUE(outcome.err.contains(QString::fromUtf8(c.error))) << outcome.err.toStdString();
        EXPECT_EQ(outcome.out.toStdString(), "");
    }
}
