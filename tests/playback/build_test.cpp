// The playback handles on real QML objects: builds, layers and assets of the Kestrova
// module and the viewer's BuildSurface.qml, created by a real engine from small documents.
#include "guitestmain.h"
#include "playback/build.h"
#include "playback/timeline.h"

#include "logcapture.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

using testsupport::LogCapture;

namespace {

// The documents' "playlist": the predicates that hold.
class PredicateTable : public QObject {
    Q_OBJECT
public:
    // The predicates currently true; tests insert into it to change what a build's playability
    // check sees.
    QSet<QString> holding;
    // Invokable so that QML and the Build handle can call it through the "playlist" context
    // property; it answers by set membership only.
    Q_INVOKABLE bool evaluatePredicate(const QString& predicate) const { return holding.contains(predicate); }
};

// Has predicate "4" and a root layer with a complete video asset; assetOf reaches this asset when
// tests change its kind.
const char kBuildWithAsset[] = R"(
import QtQuick 2.2
import Kestrova 1.0
Build {
    predicate: "4"
    layer: Layer {
        asset: Asset { tag: "clip"; kind: "video"; name: "Harbour clip"; source: "file:///content/harbour.mp4" }
    }
}
)";

// The asset sits only on a layer nested under the root layer, so the root layer's own asset is
// unset.
const char kBuildWithoutAsset[] = R"(
import QtQuick 2.2
import Kestrova 1.0
Build { layer: Layer { Layer { asset: Asset { kind: "video" } } } }
)";

const char kBuildWithoutLayer[] = R"(
import QtQuick 2.2
import Kestrova 1.0
Build {}
)";

// Layers with nothing to show: no asset on the root layer nor on the one below it.
const char kBuildWithoutAnyAsset[] = R"(
import QtQuick 2.2
import Kestrova 1.0
Build { layer: Layer { Layer {} } }
)";

// Starts hidden, so setVisible(true) shows a visible change.
const char kIdleImage[] = R"(
import QtQuick 2.2
Image { visible: false }
)";

// Goes through operator<< so the test checks the streamed name of each AssetType.
std::string text(AssetType type)
{
    std::ostringstream stream;
    stream << type;
    return stream.str();
}

class HandlesTest : public ::testing::Test {
protected:
    // The engine also looks in the resources for imports such as Kestrova 1.0. The documents and
    // BuildSurface reach the two test objects under the names "playlist" and "timeline".
    HandlesTest()
    {
        engine.addImportPath(QStringLiteral("qrc:///"));
        engine.rootContext()->setContextProperty(QStringLiteral("playlist"), &predicates);
        engine.rootContext()->setContextProperty(QStringLiteral("timeline"), &timeline);
    }

    QObject* create(const char* document)
    {
        QQmlComponent component(&engine);
        // The resource URL only names the inline text for the engine and its error messages.
        component.setData(document, QUrl(QStringLiteral("qrc:/build_test/inline.qml")));
        return keep(component.create(), component);
    }

    QObject* createBuildSurface()
    {
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qml/BuildSurface.qml")));
        return keep(component.create(), component);
    }

    // Follows build.layer.asset with no checks, so it is only called on documents that have both
    // links.
    static QObject* assetOf(QObject* build)
    {
        return build->property("layer").value<QObject*>()->property("asset").value<QObject*>();
    }

    // Declared before the engine, so they are destroyed after it and outlive the context
    // properties that point to them.
    PredicateTable predicates;
    Timeline timeline;
    QQmlEngine engine;

private:
    // A failed creation is reported with the component's errors but does not stop the test; the
    // null pointer is stored and returned.
    QObject* keep(QObject* object, const QQmlComponent& component)
    {
        EXPECT_NE(object, nullptr) << component.errorString().toStdString();
        objects.emplace_back(object);
        return object;
    }

    // Owns every created object. Being declared last, it deletes them before the engine is
    // destroyed.
    std::vector<std::unique_ptr<QObject>> objects;
};

TEST(AssetTypeTest, KindTextsAndNames)
{
    struct Case {
        const char* kind;
        AssetType type;
        const char* name;
    };
    // Kinds match exactly and in lower case, so "Video" and "flash" become Unknown just as the
    // empty kind does.
    const Case cases[] = {
        {"animated-image", AssetType::AnimatedImage, "AnimatedImage"},
        {"image", AssetType::Image, "Image"},
        {"video", AssetType::Video, "Video"},
        {"web", AssetType::Web, "Web"},
        {"screenshot", AssetType::Screenshot, "Screenshot"},
        {"audio", AssetType::Audio, "Audio"},
        {"edge-app", AssetType::EdgeApp, "EdgeApp"},
        {"intro", AssetType::Intro, "Intro"},
        {"flash", AssetType::Unknown, "Unknown"},
        {"Video", AssetType::Unknown, "Unknown"},
        {"", AssetType::Unknown, "Unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        EXPECT_EQ(assetTypeFromKind(QString::fromLatin1(c.kind)), c.type);
        EXPECT_EQ(text(c.type), c.name);
    }
    // Values outside the enumerators, above or below, still stream as "Unknown".
    EXPECT_EQ(text(static_cast<AssetType>(9)), "Unknown");
    EXPECT_EQ(text(static_cast<AssetType>(-1)), "Unknown");
}

// The handle reads the kind again on every call, so changing the asset's property after
// constructing Build changes assetType without a new handle.
TEST_F(HandlesTest, AssetTypeFollowsTheRootAssetKind)
{
    QObject* object = create(kBuildWithAsset);
    const Build build(object, 0);
    for (const char* kind : {"animated-image", "image", "video", "web", "screenshot", "audio", "edge-app", "intro",
                             "flash"}) {
        SCOPED_TRACE(kind);
        assetOf(object)->setProperty("kind", QString::fromLatin1(kind));
        EXPECT_EQ(build.assetType(), assetTypeFromKind(QString::fromLatin1(kind)));
    }
}

TEST_F(HandlesTest, AssetNameAndSource)
{
    const Build build(create(kBuildWithAsset), 0);
    LogCapture capture;
    EXPECT_EQ(build.assetName(), QStringLiteral("Harbour clip"));
    EXPECT_EQ(build.buildSource(), QStringLiteral("file:///content/harbour.mp4"));
    EXPECT_TRUE(capture.lines().empty());
}

// hasAsset also searches sublayers, writes no log line, and is false for a null handle or a build
// without a layer.
TEST_F(HandlesTest, HasAssetLooksAtEveryLayer)
{
    const struct {
        const char* name;
        QObject* object;
        bool hasAsset;
    } cases[] = {
        {"asset on the root layer", create(kBuildWithAsset), true},
        {"asset on a sublayer only", create(kBuildWithoutAsset), true},
        {"no asset on any layer", create(kBuildWithoutAnyAsset), false},
        {"build without layer", create(kBuildWithoutLayer), false},
        {"empty handle", nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture capture;
        EXPECT_EQ(Build(c.object, 0).hasAsset(), c.hasAsset);
        EXPECT_TRUE(capture.lines().empty());
    }
}

// A missing build or layer is a fault; a root layer that draws without an asset is content
// (text, shapes), told only at verbosity 1.
TEST_F(HandlesTest, MissingLinksAreErrorsButALayerWithoutAssetIsNot)
{
    struct Case {
        const char* name;
        QObject* object;
        std::string missing; // what the texts end with
        google::LogSeverity severity;
    };
    const Case cases[] = {
        {"empty handle", nullptr, "No build to get ", google::GLOG_ERROR},
        {"build without layer", create(kBuildWithoutLayer), "Build has no layer to get ", google::GLOG_ERROR},
        {"layer without asset", create(kBuildWithoutAsset), "Layer has no asset to get ", google::GLOG_INFO},
    };
    // Verbosity 1 lets the INFO message for a layer without an asset appear at all.
    testsupport::Verbosity verbose(1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Build build(c.object, 3);
        LogCapture capture;
        EXPECT_EQ(build.assetType(), AssetType::Unknown);
        EXPECT_EQ(build.assetName(), QString());
        EXPECT_EQ(build.buildSource(), QString());
        // Three calls give three lines in order; assetName's message reads the same as
        // assetType's, and buildSource's names the source.
        const std::vector<std::string> expected = {
            c.missing + "asset type from",
            c.missing + "asset type from",
            c.missing + "source from",
        };
        EXPECT_EQ(capture.messages(c.severity), expected);
        // Comparing the total line count rules out extra messages at any other severity.
        EXPECT_EQ(capture.lines().size(), expected.size());
    }
}

TEST_F(HandlesTest, DurationUntilPreload)
{
    QObject* object = create(kBuildWithAsset);
    const Build build(object, 0);
    struct Case {
        const char* kind;
        qint64 at20s;
    };
    // At 20000 ms, video preloads 15 s before its end (20000 - 15000 = 5000). Web, audio, edge
    // apps and unknown kinds preload 5 s before it (15000), and still images preload at once (0).
    const Case cases[] = {
        {"image", 0},         {"animated-image", 0}, {"screenshot", 0},     {"intro", 0},
        {"web", 15000},       {"audio", 15000},      {"edge-app", 15000},   {"flash", 15000},
        {"video", 5000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        assetOf(object)->setProperty("kind", QString::fromLatin1(c.kind));
        // At 4999 ms every kind gives 0: 4999 - 5000 falls below zero and is clamped, as is the
        // video case.
        EXPECT_EQ(build.durationUntilPreload(4999), 0);
        EXPECT_EQ(build.durationUntilPreload(20000), c.at20s);
    }
    EXPECT_EQ(Build().durationUntilPreload(20000), 0);
    EXPECT_EQ(Build().durationUntilPreload(4999), 0);
}

TEST_F(HandlesTest, RootLayerWithoutAssetPreloadsFiveSecondsBeforeTheEnd)
{
    // A root layer without an asset is treated like the 5-second kinds, 20000 - 5000 = 15000, and
    // logs no error.
    const Build build(create(kBuildWithoutAsset), 1);
    LogCapture capture;
    EXPECT_EQ(build.durationUntilPreload(20000), 15000);
    EXPECT_EQ(capture.messages(google::GLOG_ERROR), std::vector<std::string>{});
}

TEST_F(HandlesTest, UniqueName)
{
    // The format is "Build: 0x", sixteen hex digits of the object's address, a space and the build
    // index; an empty handle shows a zero address and -1.
    EXPECT_EQ(Build().getUniqueName(), QStringLiteral("Build: 0x0000000000000000 -1"));
    QObject* first = create(kBuildWithAsset);
    QObject* second = create(kBuildWithAsset);
    const QString name = Build(first, 12).getUniqueName();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Build: 0x[0-9a-f]{16} 12$")).match(name).hasMatch())
        << name.toStdString();
    // "Build: 0x" is nine characters, so mid(9, 16) yields exactly the address digits, which must
    // equal the first object's address.
    EXPECT_EQ(name.mid(9, 16).toULongLong(nullptr, 16), reinterpret_cast<quintptr>(first));
    EXPECT_NE(Build(second, 12).getUniqueName(), name);
}

TEST_F(HandlesTest, IsPlayableAsksThePlaylist)
{
    const Build build(create(kBuildWithAsset), 0);
    // With the predicate table still empty, "4" does not hold; the build without a layer and the
    // empty handle stay unplayable whatever the table holds.
    EXPECT_FALSE(build.isPlayable());
    predicates.holding.insert(QStringLiteral("4"));
    EXPECT_TRUE(build.isPlayable());
    EXPECT_FALSE(Build(create(kBuildWithoutLayer), 0).isPlayable()) << "predicate NULL";
    EXPECT_FALSE(Build().isPlayable());
}

TEST(BuildSurfaceTest, TextForms)
{
    struct Case {
        const char* text;
        BuildSurface::LoadStatus status;
        std::vector<std::string> log;
    };
    // Only the four exact "NN Name" texts parse. Anything else, even a valid number with another
    // name, gives Null and an INFO line quoting the text.
    const Case statuses[] = {
        {"00 Null", BuildSurface::Null, {}},
        {"01 Loading", BuildSurface::Loading, {}},
        {"02 Error", BuildSurface::Error, {}},
        {"03 Ready", BuildSurface::Ready, {}},
        // The layers' own texts are a different set.
        {"01 Ready", BuildSurface::Null, {"I:Unknown status: 01 Ready"}},
        {"", BuildSurface::Null, {"I:Unknown status: "}},
    };
    for (const auto& c : statuses) {
        SCOPED_TRACE(c.text);
        LogCapture capture;
        EXPECT_EQ(BuildSurface::loadStatusFromString(QString::fromLatin1(c.text)), c.status);
        EXPECT_EQ(capture.summary(), c.log);
    }

    struct StateCase {
        const char* text;
        BuildSurface::State state;
        std::vector<std::string> log;
    };
    const StateCase states[] = {
        {"PLAYING", BuildSurface::Playing, {}},
        {"STOPPED", BuildSurface::Stopped, {}},
        {"playing", BuildSurface::Stopped, {"I:Unknown state: playing"}},
    };
    for (const auto& c : states) {
        SCOPED_TRACE(c.text);
        LogCapture capture;
        EXPECT_EQ(BuildSurface::stateFromString(QString::fromLatin1(c.text)), c.state);
        EXPECT_EQ(capture.summary(), c.log);
    }
}

TEST_F(HandlesTest, BuildSurfaceState)
{
    // Created from the real BuildSurface.qml, whose initial state reads as Stopped; the handle
    // reads the item's state on each call.
    QObject* item = createBuildSurface();
    const BuildSurface surface(item);
    EXPECT_EQ(surface.state(), BuildSurface::Stopped);
    item->setProperty("state", QStringLiteral("PLAYING"));
    EXPECT_EQ(surface.state(), BuildSurface::Playing);

    item->setProperty("state", QStringLiteral("PAUSED"));
    LogCapture capture;
    EXPECT_EQ(surface.state(), BuildSurface::Stopped);
    EXPECT_EQ(capture.summary(), std::vector<std::string>{"I:Unknown state: PAUSED"});
}

TEST_F(HandlesTest, BuildSurfaceRemainingDuration)
{
    QObject* item = createBuildSurface();
    QObject* build = create(kBuildWithAsset);
    item->setProperty("build", QVariant::fromValue(build));
    const BuildSurface surface(item);

    // Duration is in seconds as a double, while startedAt is a timeline timestamp in milliseconds;
    // remaining time counts only while the surface is PLAYING.
    build->setProperty("duration", 60.0);
    item->setProperty("startedAt", double(timeline.timestamp()));
    EXPECT_EQ(surface.remainingDuration(), 0) << "not playing";

    item->setProperty("state", QStringLiteral("PLAYING"));
    const qint64 remaining = surface.remainingDuration();
    EXPECT_GT(remaining, 0);
    EXPECT_LE(remaining, 60000);

    // Overrun: the surface says -50 s or so, the handle 0.
    item->setProperty("startedAt", double(timeline.timestamp() - 110000));
    // Started 110 s ago with 60 s to play gives 60000 - 110000 = -50000 ms, which the handle
    // clamps to 0.
    EXPECT_EQ(surface.remainingDuration(), 0);

    EXPECT_EQ(BuildSurface().remainingDuration(), 0);
}

TEST_F(HandlesTest, BuildSurfaceStopAndDeactivate)
{
    QObject* item = createBuildSurface();
    QObject* build = create(kBuildWithAsset);
    item->setProperty("build", QVariant::fromValue(build));
    QObject* layer = build->property("layer").value<QObject*>();
    const BuildSurface surface(item);

    item->setProperty("state", QStringLiteral("PLAYING"));
    surface.stop();
    EXPECT_EQ(surface.state(), BuildSurface::Stopped);

    item->setProperty("state", QStringLiteral("PLAYING"));
    // Besides stopping, deactivate sets the build's layers back to "00 Null".
    surface.deactivate();
    EXPECT_EQ(surface.state(), BuildSurface::Stopped);
    EXPECT_EQ(layer->property("status").toString(), QStringLiteral("00 Null")) << "layers deactivated";

    LogCapture capture;
    const BuildSurface empty;
    // On an empty handle each call writes one warning, in call order, and changes nothing else.
    empty.deactivate();
    empty.stop();
    EXPECT_EQ(empty.state(), BuildSurface::Stopped);
    const std::vector<std::string> expected = {"W:Trying to deactivate empty BuildSurface",
                                               "W:Trying to stop empty BuildSurface"};
    EXPECT_EQ(capture.summary(), expected);
}

TEST_F(HandlesTest, IdleImageVisibility)
{
    QObject* image = create(kIdleImage);
    const IdleImage idle(image);
    idle.setVisible(true);
    EXPECT_TRUE(image->property("visible").toBool());
    idle.setVisible(false);
    EXPECT_FALSE(image->property("visible").toBool());

    LogCapture capture;
    // An empty IdleImage logs at ERROR rather than WARNING, unlike the empty BuildSurface calls.
    IdleImage().setVisible(true);
    EXPECT_EQ(capture.summary(), std::vector<std::string>{"E:Trying to change the visibility of empty IdleImage"});
}

} // namespace

int main(int argc, char** argv)
{
    // The QML tests need the GUI application that runGuiTests sets up before running them.
    return testsupport::runGuiTests(argc, argv);
}

#include "build_test.moc"
