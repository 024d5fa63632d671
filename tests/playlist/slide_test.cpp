// Slide documents from a fixture content folder, compiled by a real QML engine, and the
// native handle that hands out their builds.
#include "guitestmain.h"
#include "playlist/playlist.h"
#include "playlist/slide.h"
#include "playlist/slidecompiler.h"

#include "logcapture.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QPointer>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlListReference>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <memory>
#include <set>
#include <string>
#include <vector>

using testsupport::LogCapture;

namespace {

// Upper bound for `compileAt`'s wait on the compiler's answer: 10000 ms, after which the wait
// gives up and the expectation on `answered` fails.
constexpr int kTimeoutMs = 10000;

// `KESTROVA_FIXTURES_DIR` is a string literal macro joined to the suffix at compile time. The
// documents themselves sit in this folder's "slides" subfolder, as the first test's cases show.
const QString kContentPath = QStringLiteral(KESTROVA_FIXTURES_DIR "/slides/content");

// Stands in for the playlist as the documents' "playlist": answers from a set of the
// predicates that hold.
class PredicateTable : public QObject {
    Q_OBJECT
public:
    // Exact predicate texts that answer true. Each test sets it before compiling so the builds'
    // predicates see it; any other text, including "NULL", answers false.
    std::set<QString> holding;
    // Invokable so QML can reach it through the "playlist" context property. The match is exact:
    // with holding = {"3"}, "3" gives true and "7" gives false.
    Q_INVOKABLE bool evaluatePredicate(const QString& predicate) const { return holding.count(predicate) > 0; }
};

// What one compiler run produced: names and items in the order `slideLoaded` fired, the count of
// `failedToLoadSlide` signals, and the captured log lines.
struct Compilation {
    std::vector<QString> loadedNames;
    // Owns each loaded root item, so it is deleted with the `Compilation` unless `compile`
    // releases it.
    std::vector<std::unique_ptr<QObject>> items;
    int failures = 0;
    std::vector<std::string> log;
};

class SlideTest : public ::testing::Test {
protected:
    SlideTest()
    {
        // Lets the documents' imports also be resolved from the resource root.
        engine.addImportPath(QStringLiteral("qrc:///"));
        // Must be set before any document compiles, since the documents find "playlist" in the
        // root context.
        engine.rootContext()->setContextProperty(QStringLiteral("playlist"), &predicates);
    }

    Compilation compileAt(const QString& contentPath, const QString& name)
    {
        Compilation result;
        // Opened before the compiler exists so every line written during load and the wait is
        // caught.
        LogCapture capture;
        SlideCompiler compiler(engine);
        QObject::connect(&compiler, &SlideCompiler::slideLoaded, [&](const QString& slideName, QObject* item) {
            result.loadedNames.push_back(slideName);
            // The `unique_ptr` takes ownership of the item the signal hands over.
            result.items.emplace_back(item);
        });
        QObject::connect(&compiler, &SlideCompiler::failedToLoadSlide, [&] { ++result.failures; });
        compiler.load(contentPath, name);
        // `qWaitFor` spins the event loop, so a compilation that answers later through queued work
        // still arrives. It returns false after `kTimeoutMs` without either answer.
        const bool answered =
            QTest::qWaitFor([&] { return !result.loadedNames.empty() || result.failures > 0; }, kTimeoutMs);
        EXPECT_TRUE(answered) << "no answer for " << name.toStdString();
        // Whatever else is already queued would come now.
        QCoreApplication::processEvents();
        // Taken after `processEvents` so lines from late work are included.
        result.log = capture.summary();
        return result;
    }

    // The root object of a slide document that must compile.
    QObject* compile(const QString& name)
    {
        Compilation result = compileAt(kContentPath, name);
        // Anything but exactly one loaded item, including a failure, is a test failure and yields
        // nullptr. Callers then stop at their `ASSERT_NE` on `slide.item()`.
        if (result.items.size() != 1) {
            ADD_FAILURE() << name.toStdString() << " did not compile";
            return nullptr;
        }
        // Ownership passes to the caller; the tests hand the item to `Slide::setQmlItem`, and
        // `ItemIsDeletedThroughTheEventLoop` shows it is deleted later through deferred delete.
        return result.items.front().release();
    }

    // Reads entry `position` of the root item's QML list property "builds" directly. This lets
    // tests compare what `Slide` hands out with the document's own order.
    static QObject* buildAt(Slide& slide, int position)
    {
        QQmlListReference builds(slide.item(), "builds");
        return builds.at(position);
    }

    // Declared before `engine`, so it is destroyed after it and the "playlist" context property
    // never points at a destroyed object while the engine lives.
    PredicateTable predicates;
    QQmlEngine engine;
};

TEST_F(SlideTest, CompilesFromTheSlidesFolderOfTheContent)
{
    // Verbosity 1 for this test, under which the info lines "Slide … is loaded" are among the
    // captured lines.
    testsupport::Verbosity verbose(1);
    struct Case {
        const char* name;
        QString contentPath;
        QString slide;
        bool loads;
        std::string logStart; // the one log line: all of it, or its start when logMentions is set
        std::string logMentions;
    };
    // Documents are looked up as `<contentPath>/slides/<name>.qml`. Passing `kContentPath` +
    // "/slides" therefore looks for slides/slides/news.qml and fails, while a trailing slash still
    // finds the file.
    const Case cases[] = {
        {"good slide", kContentPath, "news", true, "I:Slide news is loaded", ""},
        {"content path with a trailing slash", kContentPath + "/", "pair", true, "I:Slide pair is loaded", ""},
        {"missing file", kContentPath, "absent", false, "W:Skipping slide absent: its document ", "/slides/absent.qml is not there"},
        {"only the slides folder counts", kContentPath + "/slides", "news", false, "W:Skipping slide news: its document ",
         "/slides/slides/news.qml is not there"},
        {"syntax error", kContentPath, "broken", false, "W:Skipping slide broken: its document does not compile: ",
         "broken.qml"},
        {"creation fails", kContentPath, "uncreatable", false,
         "W:Skipping slide uncreatable: its root object could not be made: ", "uncreatable.qml"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Compilation result = compileAt(c.contentPath, c.slide);
        // The sum catches both no answer at all and a loaded signal plus a failure.
        EXPECT_EQ(result.loadedNames.size() + size_t(result.failures), 1u) << "exactly one answer";
        ASSERT_EQ(result.log.size(), 1u);
        if (c.logMentions.empty()) {
            EXPECT_EQ(result.log[0], c.logStart);
        } else {
            // The engine's errors follow.
            EXPECT_EQ(result.log[0].substr(0, c.logStart.size()), c.logStart);
            // The mention is searched only after the fixed start, because the engine's error text
            // with the path comes after it.
            EXPECT_NE(result.log[0].find(c.logMentions, c.logStart.size()), std::string::npos) << result.log[0];
        }
        if (!c.loads) {
            EXPECT_EQ(result.failures, 1);
            continue;
        }
        ASSERT_EQ(result.loadedNames.size(), 1u);
        EXPECT_EQ(result.loadedNames[0], c.slide);
        ASSERT_NE(result.items[0], nullptr);
        // Built from `kContentPath`, not `c.contentPath`, so the trailing-slash case must resolve
        // to the very same file URL.
        const QUrl expected = QUrl::fromLocalFile(QDir(kContentPath).filePath("slides/" + c.slide + ".qml"));
        EXPECT_EQ(qmlContext(result.items[0].get())->baseUrl(), expected);
    }
}

// Build i of the three in "news" takes its predicate from the index list in turn. {4} gives 4,4,4;
// {1,2} gives 1,2,1; an empty list leaves the document's own "NULL" on every build.
TEST_F(SlideTest, PredicateIndexesRepeatOverTheBuilds)
{
    struct Case {
        const char* name;
        std::vector<int> indexes;
        std::vector<QString> predicates;
    };
    const Case cases[] = {
        {"one index for all", {4}, {"4", "4", "4"}},
        {"two indexes alternate", {1, 2}, {"1", "2", "1"}},
        {"none keeps the document's", {}, {"NULL", "NULL", "NULL"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Slide slide(QStringLiteral("news"), c.indexes);
        // No item yet, so not loaded.
        EXPECT_FALSE(slide.isLoaded());
        slide.setQmlItem(compile(QStringLiteral("news")));
        ASSERT_NE(slide.item(), nullptr);
        EXPECT_TRUE(slide.isLoaded());
        // Nothing handed out yet, so the count is all three builds of "news".
        EXPECT_EQ(slide.remainingBuildCount(), 3);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(buildAt(slide, i)->property("predicate").toString(), c.predicates[i]) << "build " << i;
    }
}

// Builds come out in order, the ones whose predicate does not hold passed over, each
// carrying its handle; after the last one there is none until a restart.
TEST_F(SlideTest, HandsOutPlayableBuildsInOrder)
{
    // Only "3" holds, so builds under 7, or under the document's "NULL" when no indexes are given,
    // are passed over.
    predicates.holding = {"3"};
    struct Case {
        const char* name;
        std::vector<int> indexes;
        std::vector<int> handedOut; // build positions
    };
    const Case cases[] = {
        {"only the middle one plays", {7, 3, 7}, {1}},
        {"all play", {3}, {0, 1, 2}},
        {"the first two play", {3, 3, 7}, {0, 1}},
        {"none plays", {7}, {}},
        {"no indexes, nothing plays", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Slide slide(QStringLiteral("news"), c.indexes);
        slide.setQmlItem(compile(QStringLiteral("news")));
        ASSERT_NE(slide.item(), nullptr);
        // Playable exactly when at least one build's predicate holds.
        EXPECT_EQ(slide.isPlayable(), !c.handedOut.empty());
        // The second pass checks that `restart` rewinds to the first build and the same builds
        // come out again.
        for (int pass = 0; pass < 2; ++pass) {
            SCOPED_TRACE(pass == 0 ? "first pass" : "after restart");
            for (int position : c.handedOut) {
                QObject* build = slide.advanceToAndGetNextBuild();
                ASSERT_EQ(build, buildAt(slide, position)) << "build " << position;
                // Read back as `Slide*` through the meta type registered in `main`.
                EXPECT_EQ(build->property("parentSlide").value<Slide*>(), &slide);
            }
            EXPECT_EQ(slide.advanceToAndGetNextBuild(), nullptr);
            // Past the end there is no wrap-around: repeated calls keep answering nullptr.
            EXPECT_EQ(slide.advanceToAndGetNextBuild(), nullptr) << "passed-over builds stay passed over";
            slide.restart();
        }
    }
}

TEST_F(SlideTest, NotLoadedIsNotPlayable)
{
    predicates.holding = {"3"};
    Slide slide(QStringLiteral("news"), {3});
    // Set directly with no item at all. In this state nothing is handed out and no build counts as
    // in use.
    slide.loadState = 1;
    EXPECT_FALSE(slide.isPlayable());
    EXPECT_EQ(slide.advanceToAndGetNextBuild(), nullptr);
    EXPECT_TRUE(slide.noBuildsInUse());
}

// Documents whose root is not a slide: calls fail or answer nonsense, and nothing plays.
TEST_F(SlideTest, DocumentsThatAreNotSlidesHandOutNothing)
{
    // "plain" has none of the slide functions, so it reports not playable and zero builds. "odd"
    // claims to be playable with one build, but that build is a number, so nothing is handed out.
    struct Case {
        const char* name;
        const char* document;
        bool playable; // what the document itself claims
        int builds;
    };
    const Case cases[] = {
        {"no functions at all", "plain", false, 0},
        {"a number where a build belongs", "odd", true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Slide slide(QString::fromLatin1(c.document), {3});
        slide.setQmlItem(compile(QString::fromLatin1(c.document)));
        ASSERT_NE(slide.item(), nullptr);
        EXPECT_EQ(slide.isPlayable(), c.playable);
        EXPECT_EQ(slide.remainingBuildCount(), c.builds);
        EXPECT_EQ(slide.advanceToAndGetNextBuild(), nullptr);
        EXPECT_TRUE(slide.noBuildsInUse());
    }
}

TEST_F(SlideTest, DebugNamesCarryTheSlidePosition)
{
    Slide slide(QStringLiteral("news"), {});
    slide.setQmlItem(compile(QStringLiteral("news")));
    ASSERT_NE(slide.item(), nullptr);
    // 3 is the slide position. The item becomes "Slide news" and build i becomes "Build 3:i", e.g.
    // "Build 3:0" for the first.
    slide.setDebugNames(3);
    EXPECT_EQ(slide.item()->property("debugName").toString(), QStringLiteral("Slide news"));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(buildAt(slide, i)->property("debugName").toString(), QStringLiteral("Build 3:%1").arg(i));
}

TEST_F(SlideTest, ReleasingBuilds)
{
    // "pair" has two builds, both under index 4, which holds, so both are handed out in turn.
    predicates.holding = {"4"};
    Slide slide(QStringLiteral("pair"), {4});
    slide.setQmlItem(compile(QStringLiteral("pair")));
    ASSERT_NE(slide.item(), nullptr);
    ASSERT_EQ(slide.remainingBuildCount(), 2);
    EXPECT_TRUE(slide.noBuildsInUse()) << "nothing handed out yet";

    QObject* first = slide.advanceToAndGetNextBuild();
    QObject* second = slide.advanceToAndGetNextBuild();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_FALSE(slide.noBuildsInUse());

    LogCapture capture;
    slide.markBuildNotUsed(first);
    EXPECT_TRUE(capture.summary().empty());
    EXPECT_EQ(slide.remainingBuildCount(), 1);
    EXPECT_FALSE(slide.noBuildsInUse()) << "the second build is still in use";

    // Releasing the same build again only warns; the count stays at 1.
    slide.markBuildNotUsed(first);
    EXPECT_EQ(capture.summary(), std::vector<std::string>{"W:Build is not used already."});
    EXPECT_EQ(slide.remainingBuildCount(), 1) << "a second release of one build does not count";
    EXPECT_FALSE(slide.noBuildsInUse());

    // Cleared so the next summary holds only lines from releasing the second build.
    capture.clear();
    slide.markBuildNotUsed(second);
    EXPECT_TRUE(capture.summary().empty());
    EXPECT_EQ(slide.remainingBuildCount(), 0);
    EXPECT_TRUE(slide.noBuildsInUse());
}

// A slide some of whose builds were passed over is free to go once the ones handed out
// are back, though those passed over were never released.
TEST_F(SlideTest, SlideWithPassedOverBuildsIsFreeOnceHandedOutBuildsAreBack)
{
    predicates.holding = {"3"};
    // With {7, 3, 7} only build 1 is handed out; builds 0 and 2 are passed over.
    Slide slide(QStringLiteral("news"), {7, 3, 7});
    slide.setQmlItem(compile(QStringLiteral("news")));
    ASSERT_NE(slide.item(), nullptr);

    QObject* build = slide.advanceToAndGetNextBuild();
    ASSERT_NE(build, nullptr);
    ASSERT_EQ(slide.advanceToAndGetNextBuild(), nullptr);
    EXPECT_FALSE(slide.noBuildsInUse());

    slide.markBuildNotUsed(build);
    // The passed-over builds still count as remaining: three builds minus one released leaves 2,
    // yet none is in use.
    EXPECT_EQ(slide.remainingBuildCount(), 2);
    EXPECT_TRUE(slide.noBuildsInUse());
}

// The item outlives the handle until the event loop deletes it; a build still out then
// no longer names the handle.
TEST_F(SlideTest, ItemIsDeletedThroughTheEventLoop)
{
    predicates.holding = {"3"};
    // `QPointer` becomes null when its object is deleted, which lets the test see when the item
    // and the build go.
    QPointer<QObject> item;
    QPointer<QObject> build;
    {
        Slide slide(QStringLiteral("news"), {3});
        slide.setQmlItem(compile(QStringLiteral("news")));
        item = slide.item();
        ASSERT_FALSE(item.isNull());
        build = slide.advanceToAndGetNextBuild();
        ASSERT_FALSE(build.isNull());
    }
    ASSERT_FALSE(item.isNull());
    ASSERT_FALSE(build.isNull());
    // Once the `Slide` is destroyed, the build no longer carries a `parentSlide` value.
    EXPECT_FALSE(build->property("parentSlide").isValid());
    // Only here are deferred deletions run, and that is what deletes the item together with its
    // build.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(item.isNull());
    EXPECT_TRUE(build.isNull());
}

// A build released a second time after its slide was freed (its item is deleted only
// later, through the event loop) must not reach the freed slide through "parentSlide".
TEST_F(SlideTest, BuildReleasedAgainAfterItsSlideIsFreed)
{
    predicates.holding = {"3"};
    QTemporaryDir emptyContent;
    // A playlist on an empty temporary folder, used only for `markBuildNotUsedAnymore`.
    Playlist playlist(emptyContent.path(), engine);
    QPointer<QObject> build;
    {
        Slide slide(QStringLiteral("news"), {3});
        slide.setQmlItem(compile(QStringLiteral("news")));
        build = slide.advanceToAndGetNextBuild();
        ASSERT_FALSE(build.isNull());
        // The first release happens while the slide still lives, leaving no build in use.
        playlist.markBuildNotUsedAnymore(build);
        EXPECT_TRUE(slide.noBuildsInUse());
    }
    ASSERT_FALSE(build.isNull());
    LogCapture log;
    // The slide is gone but the build still exists, so the playlist finds no parent slide and logs
    // the warning.
    playlist.markBuildNotUsedAnymore(build);
    EXPECT_EQ(log.summary(), std::vector<std::string>{"W:Parent slide can't be nullptr."});
    // Runs the item's deferred deletion before the playlist and engine leave scope.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

int main(int argc, char** argv)
{
    // Registers `Slide`'s meta type before any test, which the `value<Slide*>()` reads of
    // "parentSlide" depend on.
    return testsupport::runGuiTests(argc, argv, [] { Slide::registerMetaType(); });
}

#include "slide_test.moc"
