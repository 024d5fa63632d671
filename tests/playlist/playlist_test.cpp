// The playlist's search machine driven through the real QML engine: slide documents from
// content folders written by the test, predicates compiled by the schedule tool's compiler.
#include "playlist/playlist.h"
#include "playlist/playliststate.h"

#include "devicekey.h"
#include "logcapture.h"
#include "predicatecompiler.h"
#include "predicateparser.h"

#include <gtest/gtest.h>

#include <QAbstractState>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlContext>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

using testsupport::DeviceKey;
using testsupport::LogCapture;
using testsupport::Verbosity;

namespace {

QString compileDefinition(const QString& expression)
{
    predicate::PredicateParser parser(expression);
    const auto expr = parser.parse();
    if (!expr)
        return {};
    predicate::PredicateCompiler compiler;
    const auto body = compiler.compile(*expr);
    return body ? predicate::PredicateCompiler::definition(predicate::PredicateCompiler::container(*body)) : QString();
}

// Registry entry 0 always holds, entry 1 never does.
const QStringList kRegistry = {compileDefinition("always"), compileDefinition("never")};
constexpr int kAlways = 0;
constexpr int kNever = 1;

// Counts slide documents alive in the engine.
class SlideCounter : public QObject {
    Q_OBJECT
    Q_PROPERTY(int live MEMBER live)
public:
    int live = 0;
};

// A slide document whose builds carry the given kind, one Build per entry.
QByteArray slideDocument(const QString& kind, int builds)
{
    QByteArray text = "import QtQuick 2.2\nimport Kestrova 1.0\nSlide {\n"
                      "    Component.onCompleted: slideCounter.live += 1\n"
                      "    Component.onDestruction: slideCounter.live -= 1\n"
                      "    builds: [\n";
    for (int i = 0; i < builds; ++i)
        text += "        Build { kind: \"" + kind.toUtf8() + "\" }" + (i + 1 < builds ? ",\n" : "\n");
    text += "    ]\n}\n";
    return text;
}

struct SlideSpec {
    QString name;
    QList<int> predicates;
};

class Content {
public:
    Content() { QDir(m_dir.path()).mkpath(QStringLiteral("slides")); }
    QString path() const { return m_dir.path(); }

    void writePlaylist(const QList<SlideSpec>& slides, const QStringList& registry = kRegistry,
                       const QJsonObject& secrets = {})
    {
        QJsonArray list;
        for (const SlideSpec& slide : slides) {
            QJsonArray indexes;
            for (const int index : slide.predicates)
                indexes.append(index);
            list.append(QJsonObject{{"name", slide.name}, {"predicates", indexes}});
        }
        write(QStringLiteral("playlist.json"),
              QJsonDocument(QJsonObject{{"predicates", QJsonArray::fromStringList(registry)},
                                        {"slides", list},
                                        {"metadata", QJsonObject{{"hostname", "test"}}},
                                        {"cipher_data", QJsonObject{{"secrets", secrets}}}})
                  .toJson());
    }
    void writeSlide(const QString& name, const QByteArray& document) { write("slides/" + name + ".qml", document); }
    void writePlaylistText(const QByteArray& text) { write(QStringLiteral("playlist.json"), text); }

private:
    void write(const QString& relative, const QByteArray& bytes)
    {
        QFile file(m_dir.filePath(relative));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    QTemporaryDir m_dir;
};

// A playlist on its own engine, asked for builds the way playback asks.
class Harness {
public:
    explicit Harness(const QString& contentPath, const Decrypter& decrypter = Decrypter())
    {
        engine.addImportPath(QStringLiteral("qrc:///"));
        engine.rootContext()->setContextProperty(QStringLiteral("slideCounter"), &counter);
        playlist = std::make_unique<Playlist>(contentPath, engine, decrypter);
        engine.rootContext()->setContextProperty(QStringLiteral("playlist"), playlist.get());
        ready = std::make_unique<QSignalSpy>(playlist.get(), &Playlist::nextPlayableBuildIsReady);
        none = std::make_unique<QSignalSpy>(playlist.get(), &Playlist::noPlayableBuilds);
        updated = std::make_unique<QSignalSpy>(playlist.get(), &Playlist::updated);
    }
    ~Harness()
    {
        playlist.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Requests the next build and waits for the answer: "<kind> <debugName>", or "none".
    // The build is released at once, as playback does once it has left the screen.
    QString next()
    {
        const int builds = ready->count();
        const int answers = builds + none->count();
        playlist->prepareNextPlayableBuild();
        if (!QTest::qWaitFor([&] { return ready->count() + none->count() > answers; }, 30000))
            return QStringLiteral("no answer");
        if (ready->count() + none->count() > answers + 1)
            return QStringLiteral("two answers");
        if (ready->count() == builds)
            return QStringLiteral("none");
        QObject* build = ready->last().at(0).value<QObject*>();
        const QString answer = build->property("kind").toString() + " " + build->property("debugName").toString();
        playlist->markBuildNotUsedAnymore(build);
        return answer;
    }

    QQmlEngine engine;
    SlideCounter counter;
    std::unique_ptr<Playlist> playlist;
    std::unique_ptr<QSignalSpy> ready;
    std::unique_ptr<QSignalSpy> none;
    std::unique_ptr<QSignalSpy> updated;
};

std::vector<std::string> stateEntries(const LogCapture& log)
{
    std::vector<std::string> result;
    for (const auto& line : log.lines()) {
        const std::string& m = line.message;
        // READY logs only some of its entries (it polls five times a second).
        if (m.rfind("[Playlist] Entered ", 0) == 0 && m != "[Playlist] Entered READY state.")
            result.push_back(m.substr(19, m.size() - 19));
        else if (m == "Finished")
            result.push_back(m);
    }
    return result;
}

std::vector<std::string> messagesStartingWith(const LogCapture& log, const std::string& prefix)
{
    std::vector<std::string> result;
    for (const auto& line : log.lines())
        if (line.message.rfind(prefix, 0) == 0)
            result.push_back(line.message.substr(prefix.size()));
    return result;
}

} // namespace

TEST(PlaylistMachine, EmptyPlaylistRunsOneSearchToNoPlayableBuilds)
{
    Content content;
    content.writePlaylist({});
    Harness harness(content.path());
    Verbosity verbose(2);
    LogCapture log;
    EXPECT_EQ(harness.next(), "none");
    QTest::qWait(600);
    EXPECT_EQ(harness.none->count(), 1);
    EXPECT_EQ(harness.ready->count(), 0);
    const std::vector<std::string> expected = {
        "FIND_NEXT_PLAYABLE_BUILD state.", "LOAD_NEXT_SLIDE state.", "CHECK_IF_SLIDE_IS_PLAYABLE state.",
        "NO_PLAYABLE_BUILDS state.", "FINISHED state", "Finished"};
    auto entries = stateEntries(log);
    ASSERT_GE(entries.size(), expected.size());
    entries.resize(expected.size());
    EXPECT_EQ(entries, expected);
    // Back in READY: the next request gets its own single answer.
    EXPECT_EQ(harness.next(), "none");
    EXPECT_EQ(harness.none->count(), 2);
}

TEST(PlaylistMachine, HandsOutPlayableBuildsAndSkipsUnplayableSlides)
{
    Content content;
    content.writePlaylist({{"a", {kAlways}}, {"b", {kNever}}});
    content.writeSlide("a", slideDocument("A", 2));
    content.writeSlide("b", slideDocument("B", 1));
    Harness harness(content.path());
    Verbosity verbose(2);
    LogCapture log;
    EXPECT_EQ(harness.next(), "A Build 0:0");
    EXPECT_EQ(harness.next(), "A Build 0:1");
    // A is exhausted; B, whose only predicate is false, is passed over without being
    // compiled; A is compiled again.
    EXPECT_EQ(harness.next(), "A Build 0:0");
    EXPECT_EQ(harness.none->count(), 0);
    EXPECT_EQ(messagesStartingWith(log, "[Playlist] Loaded slide: "), (std::vector<std::string>{"a 0 ", "a 0 "}));
    EXPECT_EQ(messagesStartingWith(log, "[Playlist] Advanced to slide: "), (std::vector<std::string>{"a", "a"}));
    EXPECT_TRUE(log.messages(google::GLOG_WARNING).empty());
    EXPECT_FALSE(messagesStartingWith(log, "[Playlist] Playable build is ready. Emitting the result").empty());
    EXPECT_FALSE(messagesStartingWith(log, "[Playlist] Entered FIND_NEXT_PLAYABLE_BUILD state.").empty());
}

TEST(PlaylistMachine, NothingPlayableEndsAfterOneFullCycle)
{
    Content content;
    content.writePlaylist({{"a", {kNever}}, {"b", {kNever}}});
    content.writeSlide("a", slideDocument("A", 1));
    content.writeSlide("b", slideDocument("B", 2));
    Harness harness(content.path());
    Verbosity verbose(1);
    LogCapture log;
    EXPECT_EQ(harness.next(), "none");
    EXPECT_TRUE(messagesStartingWith(log, "[Playlist] Loaded slide: ").empty()) << "nothing compiled";
    EXPECT_EQ(harness.next(), "none") << "the mark was cleared; the next search cycles again";
    EXPECT_EQ(harness.counter.live, 0);
    EXPECT_TRUE(log.messages(google::GLOG_WARNING).empty());
}

// Seasonal campaigns pile up: of many slides one may play. The others are passed over
// without a document, an object or a log line, a stretch at a time: the event loop runs
// between stretches, so frames go on while the search does. Documents that are missing
// fail at once, and the search takes its breaks between them too; each is a WARNING once
// an hour. Stretches here are one slide long; on a device they last a few milliseconds.
TEST(PlaylistMachine, ALargePlaylistIsSearchedInStretchesBetweenWhichTheEventLoopRuns)
{
    constexpr int kSlides = 60;
    const struct {
        const char* name;
        int playable;      // index of the slide with a document that may play; -1: none
        bool othersMayPlay; // the others' documents are missing
        const char* answer;
    } cases[] = {
        {"one near the end", kSlides - 2, false, "A Build 58:0"},
        {"none", -1, false, "none"},
        {"one, the others scheduled and missing", kSlides - 2, true, "A Build 58:0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Content content;
        QList<SlideSpec> slides;
        for (int i = 0; i < kSlides; ++i)
            slides.append({QStringLiteral("s%1").arg(i), {i == c.playable || c.othersMayPlay ? kAlways : kNever}});
        content.writePlaylist(slides);
        // Only the playable slide has a document.
        if (c.playable >= 0)
            content.writeSlide(slides[c.playable].name, slideDocument("A", 1));
        Harness harness(content.path());
        harness.playlist->setSearchStretch(std::chrono::nanoseconds(0));
        auto* search = harness.playlist->findChild<QAbstractState*>(QStringLiteral("LOAD_NEXT_SLIDE"));
        ASSERT_NE(search, nullptr);
        // Each entry into the search posts a call: it runs while the search is still on only
        // when the search let the event loop run.
        int turnsDuringSearch = 0;
        int stretches = 0;
        QObject::connect(search, &QAbstractState::entered, [&] {
            ++stretches;
            QMetaObject::invokeMethod(search, [&] { turnsDuringSearch += search->active() ? 1 : 0; },
                                      Qt::QueuedConnection);
        });
        LogCapture log;
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            turnsDuringSearch = stretches = 0;
            EXPECT_EQ(harness.next(), c.answer);
            EXPECT_GE(stretches, kSlides - 2);
            EXPECT_GE(turnsDuringSearch, kSlides - 3) << "the search held the event loop between stretches";
        }
        EXPECT_LE(harness.counter.live, 1) << "one slide document at most";
        const size_t warnings = log.messages(google::GLOG_WARNING).size();
        EXPECT_EQ(warnings, c.othersMayPlay ? size_t(kSlides - 1) : 0U) << "one per missing document in two rounds";
        EXPECT_TRUE(log.messages(google::GLOG_ERROR).empty());
        EXPECT_LE(log.lines().size() - warnings, 40U) << "passed-over slides log nothing at the default level";
    }
}

// What a slide's index list tells without its document: a slide may play unless it lists
// indexes and all of them are false. Without indexes its builds keep the predicates the
// document gives them.
TEST(Playlist, SlideMayPlayByItsIndexList)
{
    std::vector<SlidePredicate> registry;
    for (const QString& definition : kRegistry)
        registry.emplace_back(definition);
    const struct {
        const char* name;
        std::vector<int> indexes;
        bool mayPlay;
    } cases[] = {
        {"no indexes", {}, true},
        {"one true", {kAlways}, true},
        {"one false", {kNever}, false},
        {"false then true", {kNever, kAlways}, true},
        {"all false", {kNever, kNever}, false},
        {"outside the registry", {7}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Playlist::slideMayPlay(registry, SlideInfo{QStringLiteral("s"), c.indexes}, PredicateDateTime()),
                  c.mayPlay);
    }
}

// Asked while nothing plays: true as soon as one slide may, with no slide compiled.
TEST(PlaylistMachine, AnySlideMayPlayNowFollowsThePlaylistWithoutCompiling)
{
    Content content;
    content.writePlaylist({{"a", {kNever}}, {"b", {kNever}}});
    content.writeSlide("a", slideDocument("A", 1));
    content.writeSlide("b", slideDocument("B", 1));
    Harness harness(content.path());
    EXPECT_FALSE(harness.playlist->anySlideMayPlayNow());
    // A predicate that held false for one slide is not taken as the answer for another
    // slide's other predicates, and a slide without predicates may always play.
    content.writePlaylist({{"a", {kNever}}, {"b", {kNever, kAlways}}});
    harness.playlist->update();
    EXPECT_TRUE(harness.playlist->anySlideMayPlayNow());
    content.writePlaylist({{"a", {kNever}}, {"b", {}}});
    harness.playlist->update();
    EXPECT_TRUE(harness.playlist->anySlideMayPlayNow());
    content.writePlaylist({{"a", {kNever}}, {"b", {kAlways}}});
    harness.playlist->update();
    EXPECT_TRUE(harness.playlist->anySlideMayPlayNow());
    QTest::qWait(300);
    EXPECT_EQ(harness.counter.live, 0);
    EXPECT_EQ(harness.next(), "B Build 1:0");
}

TEST(PlaylistMachine, MissingSlideFileCountsAsNotPlayable)
{
    Content content;
    content.writePlaylist({{"ghost", {kAlways}}});
    Harness harness(content.path());
    LogCapture log;
    EXPECT_EQ(harness.next(), "none");
    EXPECT_FALSE(messagesStartingWith(log, "Skipping slide ghost: its document ").empty());
}

TEST(PlaylistMachine, TwoQuickRequestsGetOneAnswer)
{
    Content content;
    content.writePlaylist({{"a", {kAlways}}});
    content.writeSlide("a", slideDocument("A", 3));
    Harness harness(content.path());
    harness.playlist->prepareNextPlayableBuild();
    harness.playlist->prepareNextPlayableBuild();
    ASSERT_TRUE(harness.ready->wait(30000));
    QTest::qWait(1000);
    EXPECT_EQ(harness.ready->count(), 1);
    EXPECT_EQ(harness.none->count(), 0);
}

TEST(PlaylistMachine, ReloadWhileASlideCompilesDropsItsResult)
{
    Content content;
    content.writePlaylist({{"a", {kAlways}}});
    content.writeSlide("a", slideDocument("A", 1));
    content.writeSlide("c", slideDocument("C", 1));
    Harness harness(content.path());
    auto* load = harness.playlist->findChild<QState*>(QStringLiteral("LOAD_NEXT_SLIDE"));
    ASSERT_NE(load, nullptr);
    bool reloaded = false;
    // Right after compilation of the first slide has started, the file changes.
    QObject::connect(load, &QState::entered, harness.playlist.get(), [&] {
        if (reloaded)
            return;
        reloaded = true;
        content.writePlaylist({{"c", {kAlways}}});
        harness.playlist->update();
    });
    LogCapture log;
    EXPECT_EQ(harness.next(), "C Build 0:0");
    EXPECT_TRUE(reloaded);
    EXPECT_FALSE(messagesStartingWith(log, "Current slide changed while it was compiling").empty());
    EXPECT_GE(harness.updated->count(), 1);
}

// A bad index, and what a sync writing the file in place leaves for a moment: the last
// good playlist stays, with its search.
TEST(PlaylistMachine, InvalidReloadIsIgnoredAndTheSearchGoesOn)
{
    const struct {
        const char* name;
        QByteArray file; // empty: a playlist with an index outside the registry
    } cases[] = {
        {"index outside the registry", {}},
        {"empty file", "\n"},
        {"cut short", "{\"predicates\": [\"\"], \"slides\": [{\"name\": \"b\", \"predicates\": [0"},
        {"not JSON", "predicates: none"},
        {"root is no object", "[{\"predicates\": []}]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Content content;
        content.writePlaylist({{"a", {kAlways}}});
        content.writeSlide("a", slideDocument("A", 2));
        content.writeSlide("b", slideDocument("B", 1));
        Harness harness(content.path());
        EXPECT_EQ(harness.next(), "A Build 0:0");
        LogCapture log;
        if (c.file.isEmpty())
            content.writePlaylist({{"a", {kAlways, 7}}});
        else
            content.writePlaylistText(c.file);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return !messagesStartingWith(log, "[Playlist] Playlist is invalid. Ignoring it.").empty(); }, 30000));
        EXPECT_EQ(harness.updated->count(), 0);
        EXPECT_EQ(harness.playlist->slides().size(), 1u);
        EXPECT_EQ(harness.playlist->kestrovaMetadata().hostname(), "test");
        EXPECT_EQ(harness.next(), "A Build 0:1");
    }
}

TEST(PlaylistMachine, WatchedFileChangesReloadAndRemovalEmpties)
{
    Content content;
    content.writePlaylist({{"a", {kAlways}}});
    content.writeSlide("a", slideDocument("A", 1));
    content.writeSlide("b", slideDocument("B", 1));
    Harness harness(content.path());
    QSignalSpy metadata(harness.playlist.get(), &Playlist::metadataChanged);
    EXPECT_EQ(harness.next(), "A Build 0:0");

    content.writePlaylist({{"b", {kAlways}}});
    ASSERT_TRUE(QTest::qWaitFor([&] { return harness.updated->count() >= 1; }, 30000));
    EXPECT_EQ(metadata.count(), harness.updated->count());
    EXPECT_EQ(harness.playlist->kestrovaMetadata().hostname(), "test");
    EXPECT_EQ(harness.next(), "B Build 0:0");
    EXPECT_EQ(metadata.last().at(0).value<KestrovaMetadata>().hostname(), "test");

    const int before = harness.updated->count();
    ASSERT_TRUE(QFile::remove(QDir(content.path()).filePath("playlist.json")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return harness.updated->count() > before; }, 30000));
    EXPECT_TRUE(harness.playlist->slides().empty());
    EXPECT_TRUE(harness.playlist->kestrovaMetadata().isEmpty());
    EXPECT_EQ(harness.next(), "none");
}

// Slides of which some builds are never handed out must still be freed once their
// handed-out builds are released, or every pass through the playlist keeps one more.
TEST(PlaylistMachine, ManyPassesKeepMemoryBounded)
{
    Content content;
    content.writePlaylist({{"a", {kAlways, kNever, kNever}}, {"b", {kNever, kAlways}}});
    content.writeSlide("a", slideDocument("A", 3));
    content.writeSlide("b", slideDocument("B", 2));
    Harness harness(content.path());
    for (int pass = 0; pass < 15; ++pass) {
        SCOPED_TRACE(pass);
        ASSERT_EQ(harness.next(), "A Build 0:0");
        ASSERT_EQ(harness.next(), "B Build 1:1");
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_LE(harness.playlist->getDeleteQueue().size(), 2u);
        EXPECT_LE(harness.counter.live, 3);
    }
}

TEST(Playlist, HasOneIdenticalBuild)
{
    const struct {
        const char* name;
        QList<SlideSpec> slides;
        bool expected;
    } cases[] = {
        {"two of the same", {{"x", {}}, {"x", {}}}, true},
        {"one", {{"x", {}}}, false},
        {"two different", {{"x", {}}, {"y", {}}}, false},
        {"three of the same", {{"x", {}}, {"x", {}}, {"x", {}}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Content content;
        content.writePlaylist(c.slides);
        Harness harness(content.path());
        EXPECT_EQ(harness.playlist->hasOneIdenticalBuild(), c.expected);
    }
}

TEST(Playlist, LoadingLogsAndDiagnostics)
{
    Content content;
    LogCapture log;
    content.writePlaylist({{"intro", {0, 1}}, {"news", {}}});
    Harness harness(content.path());
    EXPECT_EQ(messagesStartingWith(log, "[Playlist] Playlist has "), std::vector<std::string>{"2 slides and 2 predicates."});

    log.clear();
    Verbosity verbose(1);
    harness.playlist->dumpPlaylistToLogs();
    EXPECT_EQ(log.summary(), (std::vector<std::string>{"I:intro predicates=[0 1 ]", "I:news predicates=[]"}));

    log.clear();
    QObject orphan;
    harness.playlist->markBuildNotUsedAnymore(nullptr);
    harness.playlist->markBuildNotUsedAnymore(&orphan);
    EXPECT_EQ(log.summary(), std::vector<std::string>{"W:Parent slide can't be nullptr."});
}

TEST(Playlist, InvalidFileAtStartUpGivesAnEmptyPlaylistButKeepsTheMetadata)
{
    Content content;
    content.writePlaylist({{"a", {5}}});
    LogCapture log;
    Harness harness(content.path());
    EXPECT_TRUE(harness.playlist->slides().empty());
    EXPECT_TRUE(harness.playlist->predicates().empty());
    EXPECT_EQ(harness.playlist->kestrovaMetadata().hostname(), "test");
    EXPECT_EQ(log.messages(google::GLOG_WARNING),
              std::vector<std::string>{"Slide a is invalid due to an out of bounds predicate index: 5"});
}

// Secrets are decrypted off the GUI thread: the event loop turns meanwhile, the failures
// are counted in one WARNING, and the playlist is taken up with its secrets, its first
// build not before.
TEST(PlaylistMachine, SecretsAreDecryptedWhileTheEventLoopTurns)
{
    const DeviceKey key;
    QJsonObject menu{{"token", key.encrypt("menu-token")}};
    for (int i = 0; i < 300; ++i)
        menu.insert(QStringLiteral("broken%1").arg(i), QStringLiteral("bm90IGZvciB0aGlzIGtleQ=="));
    Content content;
    content.writePlaylist({{"a", {kAlways}}}, kRegistry, QJsonObject{{"menu", menu}});
    content.writeSlide("a", slideDocument("A", 1));
    content.writeSlide("b", slideDocument("B", 1));

    LogCapture log;
    QElapsedTimer sinceStart;
    sinceStart.start();
    Harness harness(content.path(), Decrypter(key.keyPath()));
    QSignalSpy metadata(harness.playlist.get(), &Playlist::metadataChanged);
    // Playback asks at once; the answer waits for the secrets.
    harness.playlist->prepareNextPlayableBuild();
    int turns = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { ++turns; });
    tick.start(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return metadata.count() > 0; }, 60000));
    tick.stop();
    EXPECT_GT(turns, 0) << "the event loop turned while the secrets were decrypted";
    EXPECT_EQ(harness.ready->count() + harness.none->count(), 0) << "no build before the secrets";
    const auto withSecrets = metadata.last().at(0).value<KestrovaMetadata>();
    EXPECT_EQ(withSecrets.appSecrets("menu").value("token"), "menu-token");
    EXPECT_EQ(harness.playlist->kestrovaMetadata().appSecrets("menu").value("token"), "menu-token");
    EXPECT_EQ(harness.playlist->slides().size(), 1u);
    ASSERT_TRUE(QTest::qWaitFor([&] { return harness.ready->count() > 0; }, 30000));
    QObject* build = harness.ready->last().at(0).value<QObject*>();
    EXPECT_EQ(build->property("kind").toString(), "A");
    harness.playlist->markBuildNotUsedAnymore(build);
    const auto warnings = log.messages(google::GLOG_WARNING);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].rfind("300 of 301 secrets of the playlist cannot be decrypted and stay empty, of menu (300); "
                                "the first: Can't decrypt data: ",
                                0),
              0u)
        << warnings[0];

    // A reload brings its lists and its secrets together; the old playlist plays until then.
    QJsonObject news{{"token", key.encrypt("news-token")}};
    content.writePlaylist({{"b", {kAlways}}}, kRegistry, QJsonObject{{"news", news}});
    ASSERT_TRUE(QTest::qWaitFor([&] { return harness.updated->count() > 0; }, 30000));
    EXPECT_EQ(metadata.last().at(0).value<KestrovaMetadata>().appSecrets("news").value("token"), "news-token");
    EXPECT_FALSE(harness.playlist->kestrovaMetadata().secrets().contains("menu"));
    EXPECT_EQ(harness.next(), "B Build 0:0");
}

// A playlist.json that is not a regular file, or too large, is not read: one WARNING names
// it and why, and a reload that meets it keeps the last good playlist.
TEST(PlaylistMachine, PlaylistFilesThatAreNotRegularFilesAreRefused)
{
    const struct {
        const char* name;
        std::function<void(const QString& path)> plant;
        const char* reason;
    } cases[] = {
        {"a FIFO", [](const QString& path) { ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0); },
         "it is a FIFO, not a regular file"},
        {"a link to /dev/zero",
         [](const QString& path) { ASSERT_EQ(::symlink("/dev/zero", QFile::encodeName(path).constData()), 0); },
         "it is a symbolic link, not a regular file"},
        {"larger than 64 MiB",
         [](const QString& path) {
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             ASSERT_TRUE(file.resize(64 * 1024 * 1024 + 1));
         },
         "it is 67108865 bytes, more than the 67108864 allowed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Content content;
        content.writePlaylist({{"a", {kAlways}}});
        content.writeSlide("a", slideDocument("A", 2));
        const QString path = QDir(content.path()).filePath(QStringLiteral("playlist.json"));
        const std::string expected = "[Playlist] Playlist file " + path.toStdString() + " is not read: " + c.reason;
        {
            // At start: an empty playlist.
            const QString other = content.path() + QStringLiteral("/start");
            QDir().mkpath(other);
            LogCapture log;
            c.plant(other + QStringLiteral("/playlist.json"));
            Harness harness(other);
            EXPECT_TRUE(harness.playlist->slides().empty());
            EXPECT_EQ(harness.next(), "none");
            EXPECT_EQ(log.messages(google::GLOG_WARNING),
                      std::vector<std::string>{"[Playlist] Playlist file " + other.toStdString()
                                               + "/playlist.json is not read: " + c.reason});
        }
        Harness harness(content.path());
        EXPECT_EQ(harness.next(), "A Build 0:0");
        LogCapture log;
        ASSERT_TRUE(QFile::remove(path));
        c.plant(path);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const auto warnings = log.messages(google::GLOG_WARNING);
                return std::find(warnings.begin(), warnings.end(), expected) != warnings.end();
            },
            30000));
        EXPECT_EQ(harness.next(), "A Build 0:1") << "the last good playlist plays on";
        for (const std::string& warning : log.messages(google::GLOG_WARNING))
            EXPECT_EQ(warning, expected);
        EXPECT_EQ(harness.playlist->kestrovaMetadata().hostname(), "test");
    }
}

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

#include "playlist_test.moc"
