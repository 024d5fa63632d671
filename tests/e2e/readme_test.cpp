// The README's content snippets as an operator uses them: every block marked
// "readme-snippet: PATH" is copied into a content folder under that path, the folder is
// checked with kestrova-check and played by the viewer. The README cannot drift from the
// code without this failing.
#include "privatebus.h"
#include "viewerlog.h"
#include "viewerprocess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <map>

using namespace std::chrono_literals;
using testsupport::ViewerProcess;
using testsupport::proofOfPlay;

namespace {

// Path in the content folder -> text, in README order.
std::map<QString, QByteArray> readmeSnippets()
{
    // KESTROVA_SOURCE_DIR is joined to the literal at compile time; if the README cannot be opened
    // the map comes back empty and the test's count assertions fail.
    QFile readme(QStringLiteral(KESTROVA_SOURCE_DIR "/README.md"));
    if (!readme.open(QIODevice::ReadOnly))
        return {};
    const QString text = QString::fromUtf8(readme.readAll());
    // Group 1 is the path after the marker; group 2 is the block body after an optional lowercase
    // language tag. The lazy .*? with DotMatchesEverythingOption stops at the first closing fence,
    // so "<!-- readme-snippet: playlist.json -->\n```json\n{...}\n```" yields "playlist.json" and
    // "{...}" rather than running on to a later block.
    static const QRegularExpression snippet(
        QStringLiteral("<!-- readme-snippet: (\\S+) -->\\n```[a-z]*\\n(.*?)\\n```"),
        QRegularExpression::DotMatchesEverythingOption);
    std::map<QString, QByteArray> snippets;
    for (auto matches = snippet.globalMatch(text); matches.hasNext();) {
        const auto match = matches.next();
        // The newline before the closing fence lies outside the capture and is added back. The map
        // is keyed by path, so a path shown twice keeps its last block.
        snippets[match.captured(1)] = match.captured(2).toUtf8() + '\n';
    }
    return snippets;
}

bool write(const QString& path, const QByteArray& bytes)
{
    // Parent folders are made first so that nested paths such as slides/welcome.qml can be
    // written; a failure here shows up as a failed open.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // A short write counts as a failure, as does a failed open.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The pictures the slides name, made up: a README cannot ship them.
void makePicturesTheSlidesName(const QString& content, const std::map<QString, QByteArray>& snippets)
{
    // Only double-quoted source values ending in .jpg or .png are matched; other asset kinds get
    // no made-up file.
    static const QRegularExpression source(QStringLiteral("source: \"([^\"]+\\.(?:jpg|png))\""));
    for (const auto& [path, text] : snippets) {
        for (auto matches = source.globalMatch(QString::fromUtf8(text)); matches.hasNext();) {
            // Sources are taken as relative to the slides/ folder of the content.
            const QString picture = QDir(content).filePath(QStringLiteral("slides/") + matches.next().captured(1));
            QDir().mkpath(QFileInfo(picture).absolutePath());
            // ImageMagick's convert draws a 1920x1080 gradient. Its exit status is not checked, so
            // a picture that is not made surfaces as an error in the check report below.
            QProcess::execute(QStringLiteral("convert"), {QStringLiteral("-size"), QStringLiteral("1920x1080"),
                                                          QStringLiteral("gradient:#1b998b-#0f4c5c"), picture});
        }
    }
}

} // namespace

TEST(Readme, ContentSnippetsCheckAndPlay)
{
    // Both executables are located only through these variables.
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("KESTROVA_VIEWER")) << "the CTest registration sets it";
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("KESTROVA_CHECK")) << "the CTest registration sets it";
    const auto snippets = readmeSnippets();
    ASSERT_TRUE(snippets.count(QStringLiteral("playlist.json"))) << "the README shows a playlist";
    ASSERT_TRUE(snippets.count(QStringLiteral("slides/welcome.qml"))) << "the README shows a whole slide";

    // The folder and everything written into it are removed when this object is destroyed.
    QTemporaryDir content;
    for (const auto& [path, text] : snippets)
        ASSERT_TRUE(write(content.filePath(path), text)) << path.toStdString();
    // Pictures are made after the snippets are written, so every path the slides name exists
    // before the check runs.
    makePicturesTheSlidesName(content.path(), snippets);

    QProcess check;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // With DISPLAY removed, the checker must do its work without a display server.
    environment.remove(QStringLiteral("DISPLAY"));
    check.setProcessEnvironment(environment);
    check.start(qEnvironmentVariable("KESTROVA_CHECK"), {content.path()});
    // The checker gets 120 s; its stdout and stderr are then read together into one report.
    ASSERT_TRUE(check.waitForFinished(120000));
    const QString report = QString::fromUtf8(check.readAllStandardOutput() + check.readAllStandardError());
    EXPECT_EQ(check.exitCode(), 0) << report.toStdString();
    // Beyond a zero exit, the report must carry this exact summary, with no warnings either.
    EXPECT_TRUE(report.contains(QStringLiteral("0 error(s), 0 warning(s): plays"))) << report.toStdString();

    // Both builds of the slide play, each for its time, on a device with its system bus: a
    // healthy device, whose log has no warning.
    testsupport::PrivateBus bus{{testsupport::viewerPolicy(
        QStringLiteral(KESTROVA_SOURCE_DIR "/packaging/dbus/com.kestrova.viewer.conf"), QStringLiteral("root"),
        QStringLiteral("nogroup"))}};
    ASSERT_TRUE(bus.isRunning()) << bus.errorString().toStdString();
    const QString proof = content.filePath(QStringLiteral("proof.jsonl"));
    ViewerProcess viewer;
    ASSERT_TRUE(viewer.start({QStringLiteral("--proof-of-play"), proof, content.path()},
                             {QStringLiteral("GLOG_logtostderr=1"), QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS=") + bus.address()}))
        << viewer.errorString().toStdString();
    // Polls every 200 ms until the proof file holds two entries or 90 s have passed; the assertion
    // below tells the two apart.
    const auto end = std::chrono::steady_clock::now() + 90s;
    while (proofOfPlay(proof).size() < 2 && std::chrono::steady_clock::now() < end) {
        viewer.standardError();
        QThread::msleep(200);
    }
    const QList<QJsonObject> played = proofOfPlay(proof);
    ASSERT_GE(played.size(), 2) << viewer.standardError().toStdString();
    EXPECT_EQ(played[0].value(QStringLiteral("name")).toString(), QStringLiteral("Lobby photo"));
    // Each duration may be within 1000 ms either way: 10000 for the first build, 8000 for the
    // second.
    EXPECT_NEAR(played[0].value(QStringLiteral("duration_ms")).toInt(), 10000, 1000);
    EXPECT_EQ(played[1].value(QStringLiteral("name")).toString(), QStringLiteral("Lobby photo, greeting"));
    EXPECT_NEAR(played[1].value(QStringLiteral("duration_ms")).toInt(), 8000, 1000);
    // With MultilineOption, ^ matches at the start of any line, so any stderr line opening with E
    // or W, eight digits and a space (a leveled error or warning line) fails the test.
    EXPECT_FALSE(viewer.standardError().contains(QRegularExpression(QStringLiteral("^[EW]\\d{8} "), QRegularExpression::MultilineOption)))
        << viewer.standardError().toStdString();
}
