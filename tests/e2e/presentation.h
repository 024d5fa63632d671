// A content folder written by an end-to-end test: slide documents, a playlist whose
// predicate 0 always holds and 1 never does, and pictures, videos and sounds made with the
// command-line tools.
#pragma once

#include "predicatecompiler.h"
#include "predicateparser.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace testsupport {

inline QString compileDefinition(const QString& expression)
{
    predicate::PredicateParser parser(expression);
    const auto expr = parser.parse();
    predicate::PredicateCompiler compiler;
    const auto body = compiler.compile(*expr);
    return predicate::PredicateCompiler::definition(predicate::PredicateCompiler::container(*body));
}

struct BuildSpec {
    QString image;   // file under slides/
    double duration; // seconds
    QString kind = QStringLiteral("image");
};

// A content folder: predicate 0 always holds, 1 never does.
class Presentation {
public:
    Presentation()
    {
        QDir(m_dir.path()).mkpath(QStringLiteral("slides"));
        image(QStringLiteral("red.png"), QStringLiteral("red"));
        image(QStringLiteral("blue.png"), QStringLiteral("blue"));
    }
    QString path() const { return m_dir.path(); }

    void image(const QString& name, const QString& colour)
    {
        QProcess::execute(QStringLiteral("convert"), {QStringLiteral("-size"), QStringLiteral("1920x1080"),
                                                      QStringLiteral("xc:") + colour, slidesPath(name)});
    }
    // A moving ball on a flat background, 30 frames a second, H.264 in MP4.
    void video(const QString& name, int seconds, int width = 640, int height = 360)
    {
        QProcess::execute(QStringLiteral("sh"),
                          {QStringLiteral("-c"),
                           QStringLiteral("gst-launch-1.0 -q videotestsrc num-buffers=%1 pattern=ball "
                                          "background-color=0xff2060a0 ! "
                                          "video/x-raw,width=%3,height=%4,framerate=30/1,format=I420 ! "
                                          "x264enc speed-preset=ultrafast ! mp4mux ! filesink location='%2'")
                               .arg(seconds * 30)
                               .arg(slidesPath(name))
                               .arg(width)
                               .arg(height)});
    }
    // A slide whose only build never finishes loading: its layer stays loading for good.
    void endlessSlide(const QString& name)
    {
        write(QStringLiteral("slides/") + name + ".qml",
              "import QtQuick 2.2\nimport Kestrova 1.0\nSlide {\n    builds: [\n"
              "        Build { duration: 5; layer: Layer {\n"
              "            function _prepare(previousBuild) { status = kLoading }\n"
              "            function checkStatus() {}\n"
              "            PauseAnimation { duration: 5000 } } }\n"
              "    ]\n}\n");
    }

    // A slide whose only build shows the picture and has its surface fail `failAfterMs`
    // after the build got ready, as a page does whose render process keeps ending.
    void failingSlide(const QString& name, const QString& image, int seconds, int failAfterMs)
    {
        document(name, QStringLiteral("        Build { duration: %1; layer: Layer { id: failing; asset: Asset { "
                                      "tag: \"%2\"; kind: \"image\"; name: \"%2\"; source: \"%2\" }\n"
                                      "            PauseAnimation { duration: %3 } }\n"
                                      "            property Timer failure: Timer { interval: %4; "
                                      "running: failing.status === failing.kReady && !!failing.surface; "
                                      "onTriggered: failing.surface.state = \"FAILED\" } }\n")
                           .arg(seconds)
                           .arg(image)
                           .arg(seconds * 1000)
                           .arg(failAfterMs)
                           .toUtf8());
    }

    void slide(const QString& name, const QList<BuildSpec>& builds)
    {
        QByteArray text;
        for (int i = 0; i < builds.size(); ++i) {
            // A build plays as long as its layers animate: a pause holds it for its duration.
            // A video is started by its build.
            const bool video = builds[i].kind == QLatin1String("video");
            text += QStringLiteral("        Build { duration: %1; layer: Layer { id: layer%5; asset: Asset { "
                                   "tag: \"%2\"; kind: \"%6\"; name: \"%2\"; source: \"%2\" }\n"
                                   "            SequentialAnimation { %7PauseAnimation { duration: %3 } } } }%4\n")
                        .arg(builds[i].duration)
                        .arg(builds[i].image)
                        .arg(int(builds[i].duration * 1000))
                        .arg(i + 1 < builds.size() ? "," : "")
                        .arg(i)
                        .arg(builds[i].kind)
                        .arg(video ? QStringLiteral("ScriptAction { script: layer%1.playMedia() } ").arg(i) : QString())
                        .toUtf8();
        }
        document(name, text);
    }

    // A slide document around the given builds (QML text of Build objects, comma separated);
    // `imports` are more import lines.
    void document(const QString& name, const QByteArray& builds, const QByteArray& imports = QByteArray())
    {
        write(QStringLiteral("slides/") + name + ".qml",
              "import QtQuick 2.2\nimport Kestrova 1.0\n" + imports + "Slide {\n    builds: [\n" + builds
                  + "    ]\n}\n");
    }

    void playlist(const QList<QPair<QString, int>>& slides) { write(QStringLiteral("playlist.json"), playlistText(slides)); }

    QByteArray playlistText(const QList<QPair<QString, int>>& slides) const
    {
        QJsonArray list;
        for (const auto& slide : slides)
            list.append(QJsonObject{{"name", slide.first}, {"predicates", QJsonArray{slide.second}}});
        QJsonArray registry{compileDefinition("always"), compileDefinition("never")};
        for (const QString& expression : m_extraPredicates)
            registry.append(compileDefinition(expression));
        QJsonObject root{{"predicates", registry}, {"slides", list}};
        if (!m_metadata.isEmpty())
            root.insert(QStringLiteral("metadata"), m_metadata);
        return QJsonDocument(root).toJson();
    }

    // Rewrites playlist.json in place the way a content sync does: truncated first, then
    // written in two halves with a pause between them.
    void rewritePlaylistInPlace(const QByteArray& text, std::chrono::milliseconds pause)
    {
        QFile file(m_dir.filePath(QStringLiteral("playlist.json")));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return;
        file.flush();
        std::this_thread::sleep_for(pause / 2);
        file.write(text.left(text.size() / 2));
        file.flush();
        std::this_thread::sleep_for(pause);
        file.write(text.mid(text.size() / 2));
        file.close();
    }

    // Device metadata for the next playlist written.
    void setMetadata(const QJsonObject& metadata) { m_metadata = metadata; }

    // Adds a registry entry after "always" and "never"; returns its index.
    int addPredicate(const QString& expression)
    {
        m_extraPredicates << expression;
        return 1 + m_extraPredicates.size();
    }

    // A file of the content folder, `relative` to it, written whole at once.
    void write(const QString& relative, const QByteArray& bytes)
    {
        const QString target = m_dir.filePath(relative);
        QFile file(target + ".new");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        ASSERT_TRUE(::rename(QFile::encodeName(target + ".new").constData(), QFile::encodeName(target).constData()) == 0);
    }

private:
    QString slidesPath(const QString& name) const { return m_dir.filePath(QStringLiteral("slides/") + name); }
    QTemporaryDir m_dir;
    QStringList m_extraPredicates;
    QJsonObject m_metadata;
};

} // namespace testsupport
