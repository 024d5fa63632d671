// Web content set-up without pages on screen: the TLS setting from ".verify_ssl", the user
// agent, the cache location, headers that are never sent, which requests carry an asset's
// headers, what happens to profiles once their views are gone, and where page console
// messages go (the leveled log, or the journal on a socket of the test's own).
#include "journalcapture.h"
#include "logcapture.h"
#include "web/contentschemehandler.h"
#include "web/requestinterceptor.h"
#include "web/websettings.h"
#include "web/websurfacelogger.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWebEngineProfile>
#include <QTemporaryDir>
#include <QTest>
#include <QtWebEngine>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include <sys/stat.h>

using testsupport::fieldIs;
using testsupport::JournalCapture;
using testsupport::LogCapture;
using testsupport::Verbosity;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::Pair;

namespace {

// True only when the file opened and every byte was written. Truncate replaces earlier content, so
// a later case never sees leftovers of a longer one.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

} // namespace

TEST(WebSettings, VerifySslSetting)
{
    // Values match regardless of case and surrounding whitespace: true and yes turn checks on,
    // while false, no and 0 turn them off. Expected log lines are written as the level letter, a
    // colon, then the text.
    struct Case {
        const char* name;
        const char* file; // null: no file
        bool verify;
        std::vector<std::string> log;
    };
    // Read in this order on one object: a missing file keeps the value before.
    const Case cases[] = {
        {"no file at first", nullptr, true,
         {"W:Unable to get ssl verification value from the config file", "W:VerifySsl will use the current value: 1"}},
        {"False", "False\n", false, {"I:Ssl verification value set from the config file: 0"}},
        {"file removed keeps off", nullptr, false,
         {"W:Unable to get ssl verification value from the config file", "W:VerifySsl will use the current value: 0"}},
        {"True between blank lines", "\n True \n\n", true, {"I:Ssl verification value set from the config file: 1"}},
        {"no", "no", false, {"I:Ssl verification value set from the config file: 0"}},
        {"lower-case true", "true", true, {"I:Ssl verification value set from the config file: 1"}},
        {"0", "0", false, {"I:Ssl verification value set from the config file: 0"}},
        {"YES", "YES", true, {"I:Ssl verification value set from the config file: 1"}},
        {"FALSE", "FALSE", false, {"I:Ssl verification value set from the config file: 0"}},
        // A typo never turns the checks off.
        {"typo", "Flase", true,
         {"W:Unrecognised value in .verify_ssl; certificates are verified",
          "I:Ssl verification value set from the config file: 1"}},
    };
    // One settings object serves every case, because each case depends on the value the case
    // before it left behind.
    QTemporaryDir content;
    WebSettings settings(content.path(), KestrovaMetadata());
    Verbosity verbose(1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // .verify_ssl sits directly in the content folder given to the constructor.
        const QString path = QDir(content.path()).filePath(QStringLiteral(".verify_ssl"));
        if (c.file)
            ASSERT_TRUE(writeFile(path, c.file));
        else
            QFile::remove(path);
        // A new capture for each case, so each summary holds only the lines of that one call.
        LogCapture log;
        // The file is read again on every call, not once at construction, which is what lets the
        // removal cases see the earlier value.
        EXPECT_EQ(settings.sslVerificationEnabled(), c.verify);
        EXPECT_EQ(log.summary(), c.log);
    }
}

TEST(WebSettings, UserAgentNamesTheViewer)
{
    const struct {
        const char* given;
        const char* expected;
    } cases[] = {
        {"Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) QtWebEngine/5.15.13 "
         "Chrome/87.0.4280.144 Safari/537.36",
         "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) kestrova-viewer Safari/537.36"},
        {"Mozilla/5.0 Chrome/87.0 Safari/537.36", "Mozilla/5.0 Chrome/87.0 Safari/537.36"},
    };
    // The QtWebEngine and Chrome tokens become a single kestrova-viewer token. A string without a
    // QtWebEngine token comes back unchanged, even if it has a Chrome token.
    for (const auto& c : cases)
        EXPECT_EQ(WebSettings::toKestrovaUserAgent(QString::fromLatin1(c.given)).toStdString(), c.expected);
}

TEST(WebSettings, CacheUnderSnapCommon)
{
    QTemporaryDir snap;
    // SNAP_COMMON is set before construction, so the cache goes to web-cache under it and that
    // folder is created.
    qputenv("SNAP_COMMON", QFile::encodeName(snap.path()));
    WebSettings settings(QStringLiteral("/nonexistent"), KestrovaMetadata());
    EXPECT_EQ(settings.cacheLocation(), snap.path() + QStringLiteral("/web-cache"));
    EXPECT_TRUE(QDir(snap.filePath(QStringLiteral("web-cache"))).exists());
    // cacheLocation reads the environment on each call, so unsetting the variable changes its
    // result.
    qunsetenv("SNAP_COMMON");
    EXPECT_NE(settings.cacheLocation(), snap.path() + QStringLiteral("/web-cache"));
    // 536870912 bytes is 512 * 1024 * 1024, that is 512 MiB.
    EXPECT_EQ(settings.maxCacheSize(), 536870912);
}

// Only the asset's own host gets its headers, and never in clear text (http, ws) when the
// asset is https; the three standard headers go to every host.
TEST(RequestInterceptor, WhichRequestsCarryTheAssetHeaders)
{
    // The host must match exactly, while a different port still counts as the same asset, and a
    // subdomain does not. A plain http target also sends its headers over https and ws. A relative
    // target such as index.html matches no host.
    const struct {
        const char* target;
        const char* request;
        bool carries;
    } cases[] = {
        {"https://signage.example/board", "https://signage.example/api/data", true},
        {"http://signage.example/", "http://signage.example:8080/x", true},
        {"http://signage.example/", "https://signage.example/x", true},
        {"https://signage.example/", "http://signage.example/x", false},
        {"https://signage.example/", "ws://signage.example/live", false},
        {"https://signage.example/", "wss://signage.example/live", true},
        {"http://signage.example/", "ws://signage.example/live", true},
        {"https://signage.example/", "https://cdn.signage.example/x", false},
        {"https://signage.example/", "https://other.example/x", false},
        {"index.html", "http://127.0.0.1:8000/index.html", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.target) + " -> " + c.request);
        EXPECT_EQ(RequestInterceptor::carriesAssetHeaders(QUrl(QString::fromLatin1(c.target)),
                                                          QUrl(QString::fromLatin1(c.request))),
                  c.carries);
    }
    // Header names are compared case-sensitively: User-Agent counts as a header for every host,
    // user-agent does not.
    EXPECT_TRUE(RequestInterceptor::isForEveryHost("User-Agent"));
    EXPECT_TRUE(RequestInterceptor::isForEveryHost("Accept-Encoding"));
    EXPECT_FALSE(RequestInterceptor::isForEveryHost("user-agent"));
}

// The engine opens no file:// URL itself: a page kept in the content folder loads the
// files there through the content scheme, whose files only its own pages load.
TEST(RequestInterceptor, WhichFilesAPageMayLoad)
{
    const QString page = QStringLiteral("kestrova-content://content/slides/page.html");
    const struct {
        const char* name;
        QString firstParty;
        QString request;
        bool allowed;
    } cases[] = {
        {"the page itself", page, page, true},
        {"a picture beside it", page, QStringLiteral("kestrova-content://content/slides/picture.svg"), true},
        {"first request, no first party yet", QString(), page, true},
        {"a file:// URL, even of the content folder", page, QStringLiteral("file:///content/slides/picture.svg"),
         false},
        {"/etc/passwd", page, QStringLiteral("file:///etc/passwd"), false},
        {"the content folder from a network page", QStringLiteral("http://127.0.0.1:8000/"), page, false},
        {"the content folder from a file:// page", QStringLiteral("file:///content/slides/page.html"), page, false},
        {"/etc/passwd from a network page", QStringLiteral("https://signage.example/"),
         QStringLiteral("file:///etc/passwd"), false},
        {"the network from a local page", page, QStringLiteral("http://127.0.0.1:8000/x.png"), true},
        {"the network from a network page", QStringLiteral("https://signage.example/"),
         QStringLiteral("https://cdn.example/x.png"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RequestInterceptor::mayLoad(QUrl(c.firstParty), QUrl(c.request)), c.allowed);
    }
}

// Which URLs name a file of the content folder, and who may be served one.
TEST(ContentSchemeHandler, UrlsOfTheContentFolder)
{
    QTemporaryDir top;
    ASSERT_TRUE(top.isValid());
    const QString content = top.filePath(QStringLiteral("content"));
    ASSERT_TRUE(QDir().mkpath(content));
    // A symlink called 'linked' pointing at the content folder, for the case where the folder is
    // given through a link.
    ASSERT_TRUE(QFile::link(content, top.filePath(QStringLiteral("linked"))));
    const auto file = [&top](const QString& path) { return QStringLiteral("file://") + top.path() + path; };
    // A content-scheme URL keeps the path relative to the folder under host 'content', resolves
    // '..', and keeps the query and fragment. The folder itself, a sibling whose name only begins
    // with 'content', anything that leaves the folder, and non-file URLs all give an empty URL.
    const struct {
        const char* name;
        QString url;
        const char* expected; // "" for none
    } cases[] = {
        {"a page", file("/content/slides/page.html"), "kestrova-content://content/slides/page.html"},
        {"query and fragment kept", file("/content/page.html?report=http%3A%2F%2Fx&n=1#top"),
         "kestrova-content://content/page.html?report=http%3A%2F%2Fx&n=1#top"},
        {"a name to be encoded", file("/content/a%20b%23.html"), "kestrova-content://content/a%20b%23.html"},
        {"up and back in", file("/content/slides/../page.html"), "kestrova-content://content/page.html"},
        {"the folder itself", file("/content"), ""},
        {"beside the folder", file("/content-beside/page.html"), ""},
        {"up and out", file("/content/../secret.html"), ""},
        {"/etc/passwd", QStringLiteral("file:///etc/passwd"), ""},
        {"a network page", QStringLiteral("http://127.0.0.1:8000/page.html"), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Compared fully encoded, so the %20 and %23 of the file name must stay escaped.
        EXPECT_EQ(ContentSchemeHandler::toSchemeUrl(content, QUrl(c.url)).toString(QUrl::FullyEncoded).toStdString(),
                  c.expected);
    }
    // An empty content folder maps no file at all.
    EXPECT_TRUE(ContentSchemeHandler::toSchemeUrl(QString(), QUrl(file("/content/page.html"))).isEmpty());
    // A content folder given by a link, a page by the path it leads to.
    EXPECT_EQ(ContentSchemeHandler::toSchemeUrl(top.filePath(QStringLiteral("linked")), QUrl(file("/content/page.html"))),
              QUrl(QStringLiteral("kestrova-content://content/page.html")));
    // relativePath decodes percent escapes, and returns an empty string for any host other than
    // content.
    EXPECT_EQ(ContentSchemeHandler::relativePath(QUrl(QStringLiteral("kestrova-content://content/a%20b/c.html"))),
              QStringLiteral("a b/c.html"));
    EXPECT_EQ(ContentSchemeHandler::relativePath(QUrl(QStringLiteral("kestrova-content://other/c.html"))), QString());

    const struct {
        const char* initiator;
        bool served;
    } initiators[] = {
        {"", true},
        {"kestrova-content://content", true},
        {"http://127.0.0.1:8000", false},
        {"https://signage.example", false},
        {"file://", false},
        {"null", false},
    };
    for (const auto& c : initiators) {
        SCOPED_TRACE(c.initiator);
        EXPECT_EQ(ContentSchemeHandler::mayServe(QUrl(QString::fromLatin1(c.initiator))), c.served);
    }
}

// What the content scheme opens: regular files inside the content folder, also through
// links that stay inside; nothing outside, by ".." or a link, and never a FIFO, a device or
// a folder, without blocking.
TEST(ContentSchemeHandler, WhichFilesAreOpened)
{
    QTemporaryDir top;
    ASSERT_TRUE(top.isValid());
    const QString content = top.filePath(QStringLiteral("content"));
    ASSERT_TRUE(QDir().mkpath(content + QStringLiteral("/slides/folder")));
    ASSERT_TRUE(writeFile(content + QStringLiteral("/slides/page.html"), "inside"));
    ASSERT_TRUE(writeFile(top.filePath(QStringLiteral("outside.txt")), "outside"));
    // Relative link targets resolve against the link's own folder, slides. From there '../slides'
    // comes back in, while '../../outside.txt' leaves the content folder.
    ASSERT_TRUE(QFile::link(QStringLiteral("page.html"), content + QStringLiteral("/slides/same.html")));
    ASSERT_TRUE(QFile::link(QStringLiteral("../slides/page.html"), content + QStringLiteral("/slides/up-in.html")));
    ASSERT_TRUE(QFile::link(top.filePath(QStringLiteral("outside.txt")), content + QStringLiteral("/slides/abs.txt")));
    ASSERT_TRUE(QFile::link(QStringLiteral("../../outside.txt"), content + QStringLiteral("/slides/rel-out.txt")));
    ASSERT_TRUE(QFile::link(top.path(), content + QStringLiteral("/slides/top")));
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), content + QStringLiteral("/slides/zero")));
    // A named pipe with mode 0600. Nothing ever opens it for writing, so a blocking open for
    // reading would never return.
    ASSERT_EQ(::mkfifo(QFile::encodeName(content + QStringLiteral("/slides/fifo.html")).constData(), 0600), 0);
    const struct {
        const char* name;
        const char* path; // below the content folder
        const char* read; // null: refused
    } cases[] = {
        {"a file", "slides/page.html", "inside"},
        {"a link beside it", "slides/same.html", "inside"},
        {"a link up and back in", "slides/up-in.html", "inside"},
        {"up and back in", "slides/folder/../page.html", "inside"},
        {"up and out", "slides/../../outside.txt", nullptr},
        {"an absolute link out", "slides/abs.txt", nullptr},
        {"a relative link out", "slides/rel-out.txt", nullptr},
        {"a folder link out", "slides/top/outside.txt", nullptr},
        {"a link to a device", "slides/zero", nullptr},
        {"a FIFO", "slides/fifo.html", nullptr},
        {"a folder", "slides/folder", nullptr},
        {"a missing file", "slides/missing.html", nullptr},
        {"no name", "", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case path becomes the URL path after a leading '/'; the no-name case gives just '/'.
        QUrl url(QStringLiteral("kestrova-content://content/"));
        url.setPath(QLatin1Char('/') + QLatin1String(c.path));
        QString error;
        // Returns a file descriptor, or -1 with a message placed in error.
        const int fd = ContentSchemeHandler::open(content, url, &error);
        if (!c.read) {
            EXPECT_EQ(fd, -1);
            EXPECT_FALSE(error.isEmpty());
            continue;
        }
        ASSERT_GE(fd, 0) << error.toStdString();
        QFile file;
        // AutoCloseHandle hands the descriptor to QFile, which closes it when file goes out of
        // scope at the end of each iteration.
        ASSERT_TRUE(file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle));
        EXPECT_EQ(file.readAll().toStdString(), c.read);
    }
}

class WebProfiles : public ::testing::Test {
protected:
    // An item as a web surface looks to the settings: a web view named "webOutput" inside.
    std::unique_ptr<QQuickItem> webSurface()
    {
        // Compiled with the fixture's engine and no base URL.
        QQmlComponent component(&m_engine);
        component.setData("import QtQuick 2.2\nimport QtWebEngine 1.10\n"
                          "Item { WebEngineView { objectName: \"webOutput\" } }\n",
                          QUrl());
        // create() returns an object the caller owns. The unique_ptr deletes it when the test
        // resets it or returns.
        auto item = std::unique_ptr<QQuickItem>(qobject_cast<QQuickItem*>(component.create()));
        EXPECT_NE(item, nullptr) << component.errorString().toStdString();
        return item;
    }
    static QQuickWebEngineProfile* profileOf(QQuickItem* surface)
    {
        // Finds the view by objectName and reads its profile property.
        return surface->findChild<QObject*>(QStringLiteral("webOutput"))
            ->property("profile")
            .value<QQuickWebEngineProfile*>();
    }

    QQmlEngine m_engine;
    QTemporaryDir m_content;
};

// A web build every few seconds for months: each surface's profile and interceptor go
// with its view.
TEST_F(WebProfiles, ProfilesAndInterceptorsGoWithTheirViews)
{
    // One settings object lives through three rounds, so a profile or interceptor that was not
    // freed would break the counts of a later round.
    WebSettings settings(m_content.path(), KestrovaMetadata());
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        auto first = webSurface();
        auto second = webSurface();
        settings.setupWebSettings(first.get());
        settings.setupWebSettings(second.get());
        // The two surfaces get separate profiles, both still counted as live.
        EXPECT_EQ(settings.liveProfileCount(), 2);
        // QPointer becomes null once the profile is deleted, which is how its release is checked
        // below.
        QPointer<QQuickWebEngineProfile> profile = profileOf(first.get());
        ASSERT_FALSE(profile.isNull());
        EXPECT_NE(profile.data(), profileOf(second.get()));
        // A disk-backed profile named kestrova, storing its data in the cache location.
        EXPECT_FALSE(profile->isOffTheRecord());
        EXPECT_EQ(profile->storageName(), QStringLiteral("kestrova"));
        EXPECT_EQ(profile->persistentStoragePath(), settings.cacheLocation());

        // A second interceptor replaces the first, which is freed.
        settings.installRequestInterceptor(first.get(), QStringLiteral("https://a.example/"),
                                           {{QStringLiteral("X-One"), 1}}, false);
        // Watches an interceptor that is a child of settings. After it is replaced and deferred
        // deletions run, it must be gone.
        QPointer<RequestInterceptor> replaced = settings.findChild<RequestInterceptor*>();
        settings.installRequestInterceptor(first.get(), QStringLiteral("https://a.example/"),
                                           {{QStringLiteral("X-Two"), 2}}, false);
        // Runs pending deleteLater calls now; until this call they would wait for an event loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(replaced.isNull());
        // One for each profile: the second surface has the one that keeps files from pages.
        EXPECT_EQ(settings.findChildren<RequestInterceptor*>().size(), 2);

        first.reset();
        second.reset();
        // The live count drops as soon as the views are deleted. The profile object itself is
        // checked only after deferred deletions have run.
        EXPECT_EQ(settings.liveProfileCount(), 0);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(profile.isNull()) << "the profile outlives its view";
        // No interceptor of either profile stays behind once its view is gone.
        EXPECT_TRUE(settings.findChildren<RequestInterceptor*>().isEmpty());
    }
}

// Names or values that could split a request (CR, LF, NUL) are never handed to the engine.
TEST_F(WebProfiles, HeadersThatCouldSplitARequestAreDropped)
{
    WebSettings settings(m_content.path(), KestrovaMetadata());
    auto surface = webSurface();
    settings.setupWebSettings(surface.get());
    // A bad header drops only itself: next to a good one, one interceptor is installed with one
    // warning. With only bad headers, or none at all, no interceptor is installed, and an empty
    // map logs no warning.
    const struct {
        const char* name;
        QVariantMap headers;
        int interceptors;
        int warnings;
    } cases[] = {
        {"CR LF in a value", {{QStringLiteral("X-Evil"), QByteArray("a\r\nX-Injected: 1")}}, 0, 1},
        {"LF in a name", {{QStringLiteral("X-Ev\nil"), QByteArray("a")}}, 0, 1},
        {"NUL in a value", {{QStringLiteral("X-Nul"), QByteArray("a\0b", 3)}}, 0, 1},
        {"good next to bad", {{QStringLiteral("X-Good"), 1}, {QStringLiteral("X-Bad"), QByteArray("\r")}}, 1, 1},
        {"nothing given", {}, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Deletes the interceptors of the previous case and the one setupWebSettings installed, so
        // the count reflects only this call.
        qDeleteAll(settings.findChildren<RequestInterceptor*>());
        LogCapture log;
        settings.installRequestInterceptor(surface.get(), QStringLiteral("https://a.example/"), c.headers, false);
        EXPECT_EQ(settings.findChildren<RequestInterceptor*>().size(), c.interceptors);
        EXPECT_EQ(log.messages(google::GLOG_WARNING).size(), size_t(c.warnings));
    }
}

TEST(WebSurfaceLogger, ProgramLogLevels)
{
    // Console levels 0, 1 and 2 go to the leveled log as info, warning and warning. Level 3 writes
    // nothing.
    const struct {
        int level;
        std::vector<std::string> log;
    } cases[] = {
        {0, {"I:[JSLOG] [app:12] started"}},
        {1, {"W:[JSLOG] [app:12] started"}},
        {2, {"W:[JSLOG] [app:12] started"}},
        {3, {}},
    };
    WebSurfaceLogger logger(ProgramLog);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        LogCapture log;
        // The line number 12 is passed separately from the text; the text is logged with a [JSLOG]
        // prefix.
        logger.logMessage(QStringLiteral("[app:12] started"), 12, c.level);
        EXPECT_EQ(log.summary(), c.log);
    }
}

// In journal mode every level is written, as an entry of its own naming the page.
TEST(WebSurfaceLogger, JournalEntries)
{
    JournalCapture journal;
    // JournalCapture listens on a socket of its own. Outside the wrapper script it fails to open,
    // and the test stops here.
    ASSERT_TRUE(journal.isOpen()) << journal.error() << " (run the test under tests/with-private-journal.sh)";
    WebSurfaceLogger logger(SystemJournal);
    LogCapture log;
    const struct {
        int level;
        const char* priority;
    } cases[] = {{0, "6"}, {1, "4"}, {2, "3"}, {3, "6"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        const std::string message = "console message of level " + std::to_string(c.level);
        logger.logMessage(QString::fromStdString(message), 40, c.level);
        // Waits up to five seconds for the entry whose MESSAGE matches, since journal entries
        // arrive separately from the call.
        const auto entry = journal.waitFor(fieldIs("MESSAGE", message), std::chrono::seconds(5));
        ASSERT_TRUE(entry);
        // FILE and LINE name the page and the line passed in. CODE_FUNC and CODE_LINE are expected
        // to be the fixed strings shown.
        EXPECT_THAT(*entry, AllOf(Contains(Pair("PRIORITY", c.priority)), Contains(Pair("FILE", "kestrova-webpage")),
                                  Contains(Pair("LINE", "40")), Contains(Pair("CODE_FUNC", "logMessage")),
                                  Contains(Pair("CODE_LINE", "52"))));
    }
    // In journal mode nothing reaches the leveled log.
    EXPECT_TRUE(log.summary().empty()) << "nothing in the leveled log";
}

int main(int argc, char** argv)
{
    google::InitGoogleLogging(argv[0]);
    // glog writes to stderr instead of to log files.
    FLAGS_logtostderr = true;
    ::testing::InitGoogleTest(&argc, argv);
    // Uses the offscreen platform unless the caller chose one, so the tests need no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt requires custom URL schemes to be registered, and QtWebEngine to be initialised, before
    // the application object is created; this order must stay.
    ContentSchemeHandler::registerScheme();
    QtWebEngine::initialize();
    QGuiApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
