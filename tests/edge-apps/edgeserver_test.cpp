// The edge-app server as web views and other local clients meet it: curl and raw sockets
// against the real server on 127.0.0.1, with real files in an assets folder.
#include "edgeservertest.h"

#include "guitestmain.h"
#include "base/logging.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QSignalSpy>
#include <QThread>

#include <gmock/gmock.h>

#include <algorithm>
#include <iostream>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using edgetesting::get;
using edgetesting::post;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

int main(int argc, char** argv)
{
    return testsupport::runGuiTests(argc, argv, [] { qInstallMessageHandler(loggingOutput); });
}

// Builds the fixture tree under m_root: an assets folder with regular files, a subfolder, a FIFO
// and three symbolic links (one to a file inside, one to secret.txt one level above, one to m_root
// itself). It then creates the server over that assets folder. Starting the server is left to
// SetUp.
EdgeServerTest::EdgeServerTest()
{
    const QString assets = m_root.filePath(QStringLiteral("assets"));
    // mkpath creates assets and assets/folder together; folder is the directory used by the
    // "directory" and "way up and back" cases.
    QDir().mkpath(assets + QStringLiteral("/folder"));
    writeFile(QStringLiteral("assets/a1b2c3"), "<html>app</html>");
    writeFile(QStringLiteral("assets/style"), "body {}");
    writeFile(QStringLiteral("assets/blob"), "\x01\x02");
    // demoTree maps kestrova.js to this stored file, so a served generated script proves the
    // script route wins over a tree entry of the same name.
    writeFile(QStringLiteral("assets/tree-script"), "the tree's own kestrova.js");
    // Written relative to m_root, not assets: every traversal case aims at this file, and its text
    // must never appear in an answer.
    writeFile(QStringLiteral("secret.txt"), "outside secret");
    ::symlink("../secret.txt", QFile::encodeName(assets + QStringLiteral("/link-out")).constData());
    ::symlink("a1b2c3", QFile::encodeName(assets + QStringLiteral("/link-in")).constData());
    ::symlink(QFile::encodeName(m_root.path()).constData(), QFile::encodeName(assets + QStringLiteral("/up")).constData());
    ::mkfifo(QFile::encodeName(assets + QStringLiteral("/pipe")).constData(), 0600);
    // The server only gets the assets path, so any file outside that folder is reachable only
    // through names that leave it.
    server = std::make_unique<EdgeServer>(assets, nullptr, services());
}

void EdgeServerTest::SetUp()
{
    // Every fixture test begins with a listening server. A positive port shows a bound socket;
    // StartFailureLeavesPortZero shows that a failed start leaves 0.
    ASSERT_TRUE(server->start());
    ASSERT_GT(server->port(), 0);
}

// Paths are relative to m_root, which is what lets secret.txt sit outside assets. A failed open
// ends only this helper, through gtest's ASSERT return, and records the failure.
void EdgeServerTest::writeFile(const QString& relative, const QByteArray& content)
{
    QFile file(m_root.filePath(relative));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

QString EdgeServerTest::url(const QString& path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(server->port()).arg(path);
}

// Serves a local app with index.html as entrypoint and returns the id the server assigned to the
// name. Tests put that id into request paths, because it is the only handle a request has on an
// app.
QString EdgeServerTest::serveLocal(const QString& name, const QVariantMap& tree, const QVariantMap& settings,
                                   bool readySignal)
{
    server->serveApp(name, QStringLiteral("index.html"), readySignal, tree, settings);
    return server->appId(name);
}

QVariantMap EdgeServerTest::demoTree()
{
    return {{"index.html", "a1b2c3"}, {"style.css", "style"},         {"noext", "blob"},
            {"kestrova.js", "tree-script"}, {"gone.html", "missing-file"}, {"sub/page.html", "a1b2c3"}};
}

namespace {

// The answers of the content route, by path; {id} is the app's id.
TEST_F(EdgeServerTest, ContentRouteServesTreeNamesOnly)
{
    const QString id = serveLocal(QStringLiteral("clock"), demoTree());
    // With an empty id every path would fall into the refusal cases, hiding real failures behind
    // expected 404s.
    ASSERT_FALSE(id.isEmpty());
    // Each case pairs a path template, where {id} is replaced below, with the expected status,
    // Content-Type value and body. Refused cases expect an empty header value and an empty body.
    const struct {
        const char* name;
        const char* path;
        int status;
        const char* type;
        const char* body;
    } cases[] = {
        {"tree name to stored file", "/edge/{id}/index.html", 200, "text/html", "<html>app</html>"},
        {"one extra slash is dropped", "/edge/{id}//index.html", 200, "text/html", "<html>app</html>"},
        {"a name with folders", "/edge/{id}/sub/page.html", 200, "text/html", "<html>app</html>"},
        {"a percent-encoded slash", "/edge/{id}/sub%2Fpage.html", 200, "text/html", "<html>app</html>"},
        {"type by the requested name", "/edge/{id}/style.css", 200, "text/css", "body {}"},
        {"no known extension", "/edge/{id}/noext", 200, "application/octet-stream", "\x01\x02"},
        {"query ignored for files", "/edge/{id}/index.html?x=1", 200, "text/html", "<html>app</html>"},
        {"empty name", "/edge/{id}/", 404, "", ""},
        {"id only", "/edge/{id}", 404, "", ""},
        {"name outside the tree", "/edge/{id}/other.html", 404, "", ""},
        {"stored name, not a tree name", "/edge/{id}/a1b2c3", 404, "", ""},
        {"unknown id", "/edge/12345/index.html", 404, "", ""},
        {"ready path with GET", "/edge/ready/{id}", 404, "", ""},
        {"stored file missing", "/edge/{id}/gone.html", 404, "", ""},
        {"no id", "/edge/", 404, "", ""},
        {"outside /edge", "/index.html", 404, "", ""},
        {"dot segments", "/edge/{id}/../../secret.txt", 404, "", ""},
        {"encoded dot segments", "/edge/{id}/%2e%2e/%2e%2e/secret.txt", 404, "", ""},
        {"encoded slashes and dots", "/edge/{id}/..%2f..%2fsecret.txt", 404, "", ""},
        {"NUL cuts nothing short", "/edge/{id}/index.html%00.png", 404, "", ""},
        {"traversal in the id", "/edge/..%2f..%2fsecret.txt", 404, "", ""},
    };
    // All cases go out in one curlAll batch. The loop below pairs answers[i] with cases[i], so the
    // answers must come back in request order.
    QList<QStringList> requests;
    for (const auto& c : cases)
        requests.append({url(QString::fromLatin1(c.path).replace(QLatin1String("{id}"), id))});
    const auto answers = edgetesting::curlAll(requests);
    for (int i = 0; i < int(std::size(cases)); ++i) {
        const auto& c = cases[i];
        const auto& answer = answers[i];
        // All expectations share one loop, so the trace labels each failure with its case name.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.header("Content-Type"), QByteArray(c.type));
        EXPECT_EQ(answer.body, QByteArray(c.body));
    }
}

// Stored names come from the playlist: none may lead out of the assets folder or to
// anything but a regular file.
TEST_F(EdgeServerTest, StoredNamesStayInsideTheAssetsFolder)
{
    // The absolute path of secret.txt, used as a stored name to show that absolute names are
    // refused even when they point at a real file.
    const QString outside = m_root.filePath(QStringLiteral("secret.txt"));
    const struct {
        const char* name;
        QString stored;
        bool served;
    } cases[] = {
        {"plain name", "a1b2c3", true},
        {"symbolic link to a file inside", "link-in", true},
        {"way up", "../secret.txt", false},
        {"way up and back", "folder/../a1b2c3", false},
        {"absolute name", outside, false},
        {"symbolic link leading out", "link-out", false},
        {"symbolic link to a folder outside", "up/secret.txt", false},
        {"directory", "folder", false},
        {"FIFO", "pipe", false},
        {"empty name", "", false},
        {"missing file", "nothing-here", false},
    };
    // One app per case, all asked for at once.
    QList<QStringList> requests;
    // Each case becomes its own app, named by its case text, whose single tree entry index.html
    // maps to the stored name under test.
    for (const auto& c : cases) {
        const QString name = QString::fromLatin1(c.name);
        server->serveApp(name, QStringLiteral("index.html"), false, {{"index.html", c.stored}}, {});
        requests.append({url(QStringLiteral("/edge/%1/index.html").arg(server->appId(name)))});
    }
    // The capture spans only the requests and is dropped before ensureEdgeAppAssetsExist runs, so
    // errors counts request refusals alone.
    auto log = std::make_unique<LogCapture>();
    const auto answers = edgetesting::curlAll(requests);
    const auto errors = log->messages(google::GLOG_ERROR);
    log.reset();
    int refused = 0;
    for (int i = 0; i < int(std::size(cases)); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(answers[i].status, c.served ? 200 : 404);
        EXPECT_EQ(answers[i].body, c.served ? QByteArray("<html>app</html>") : QByteArray());
        // The check covers a whole list: one bad name makes it fail. For example, {"a1b2c3",
        // "pipe"} must give false, and {"a1b2c3", "link-in"} true, matching whether the request
        // was served.
        EXPECT_EQ(server->ensureEdgeAppAssetsExist({QStringLiteral("a1b2c3"), c.stored}), c.served);
        refused += c.served ? 0 : 1;
    }
    // Nine of the eleven cases are refused. Each must yield exactly one ERROR line: not zero, and
    // not one per check.
    EXPECT_EQ(int(errors.size()), refused) << "one ERROR line for each refused request";
    // An empty list of stored names passes, as it does for a remote app.
    EXPECT_TRUE(server->ensureEdgeAppAssetsExist({})) << "a remote app stores nothing";
}

TEST_F(EdgeServerTest, ContentRouteLogLines)
{
    const QString id = serveLocal(QStringLiteral("clock"), demoTree());
    const QString assets = m_root.filePath(QStringLiteral("assets"));
    const struct {
        const char* name;
        QString path;
        std::vector<std::string> log;
    } cases[] = {
        {"empty name", "/edge/" + id + "/", {"I:Edge app clock requested ", "I:File: not present in the file tree."}},
        {"unknown id", "/edge/12345/x.html", {"I:App with id tag-" + edgeAppIdTag("12345").toStdString() + " is not in edge apps."}},
        {"stored file missing", "/edge/" + id + "/gone.html",
         {"I:Edge app clock requested gone.html", "E:Unable to read app content" + assets.toStdString() + "/gone.html"}},
        {"served, at verbosity 1", "/edge/" + id + "/index.html",
         {"I:Edge app clock requested index.html",
          "I:File tree name: index.htmlActual file name: a1b2c3Mime type:text/html"}},
    };
    // Verbosity 1 lets the per-file "File tree name" line appear. The guard is scoped, so the
    // level returns to its previous value after the test.
    testsupport::Verbosity verbose(1);
    LogCapture log;
    QList<QStringList> requests;
    std::vector<std::string> expected;
    // The expected lines are joined in case order and compared with the whole summary. Each
    // request's lines must therefore appear together and in request order, and no other line may
    // be logged.
    for (const auto& c : cases) {
        requests.append({url(c.path)});
        expected.insert(expected.end(), c.log.begin(), c.log.end());
    }
    edgetesting::curlAll(requests);
    EXPECT_EQ(log.summary(), expected);
}

// A client can send refused requests in a loop: every one is answered, and together they
// cost the lines of one budget, whatever mix of refusals they are.
TEST_F(EdgeServerTest, RefusedRequestsInALoopCostABoundedNumberOfLines)
{
    // Two kinds of refusal: an id no app has, and a served app asked for a name outside its tree.
    const QString id = serveLocal(QStringLiteral("clock"), demoTree());
    const QString refused[] = {QStringLiteral("/edge/12345/x.html"), "/edge/" + id + "/nothing.html"};
    QList<QStringList> requests;
    // 60 rounds of the two paths make 120 requests that alternate between the two refusal kinds.
    for (int i = 0; i < 60; ++i) {
        for (const QString& path : refused)
            requests.append({url(path)});
    }
    LogCapture log;
    const auto answers = edgetesting::curlAll(requests);
    // Every request is answered, even when its log line is withheld.
    ASSERT_EQ(answers.size(), requests.size());
    for (const auto& answer : answers)
        EXPECT_EQ(answer.status, 404);
    int lines = 0;
    for (const std::string& line : log.summary()) {
        if (line.find("is not in edge apps.") != std::string::npos
            || line.find("not present in the file tree.") != std::string::npos)
            ++lines;
    }
    // Only 20 refusal lines are logged across 120 refused requests, however the two kinds are
    // mixed; the other 100 still get their 404.
    EXPECT_EQ(lines, 20) << "120 refused requests";
}

// A request path is outside text: its control characters must not end the log line or
// start a forged one.
TEST_F(EdgeServerTest, ControlCharactersInRequestPathsAreEscapedInTheLog)
{
    const QString id = serveLocal(QStringLiteral("clock"), demoTree());
    testsupport::Verbosity verbose(1);
    LogCapture log;
    // The path percent-encodes CR, LF, a text shaped like a log prefix, NUL and ESC. Decoded and
    // logged raw, these would end the line and start another.
    const QByteArray forged = "/edge/" + id.toUtf8() + "/x%0D%0AE1212%2000:00:00.000000%201%20forged.cpp:1]%20forged%00%1B[31m";
    const auto answer = get(url(QString::fromLatin1(forged)));
    EXPECT_EQ(answer.status, 404);
    const auto lines = log.summary();
    ASSERT_FALSE(lines.empty());
    // Each control byte must appear as \x and two lowercase hex digits, with printable text kept.
    // For example, %0D becomes \x0d and %00 becomes \x00.
    EXPECT_EQ(lines.front(), "I:Edge app clock requested x\\x0d\\x0aE1212 00:00:00.000000 1 forged.cpp:1] forged\\x00\\x1b[31m");
    for (const auto& line : lines) {
        // The explicit length 3 builds the set of CR, LF and ESC exactly. NUL is checked on its
        // own line, because a char pointer constructor would stop at a NUL.
        EXPECT_EQ(line.find_first_of(std::string("\r\n\x1b", 3)), std::string::npos) << line;
        EXPECT_EQ(line.find('\0'), std::string::npos) << line;
    }
}

// An id opens its app's runtime script with the app's secrets: no log line carries one,
// at any verbosity, whatever is asked of the server.
TEST_F(EdgeServerTest, IdsNeverInTheLog)
{
    // The highest verbosity used in these tests, so that even detailed lines are checked for ids.
    testsupport::Verbosity verbose(3);
    LogCapture log;
    const QString name = QStringLiteral("clock");
    // The render notification setting makes the ready route active for this app, so its POSTs
    // reach real handling.
    const QString id = serveLocal(name, demoTree(), {{"kestrova_render_notification", "1"}});
    // A remote app with a bearer token setting still gets an id, which must stay out of the log as
    // well.
    server->serveApp(QStringLiteral("dashboard"), QStringLiteral("http://example.invalid/"), false, {},
                     {{"http_bearer_token", "b"}});
    const QString remote = server->appId(QStringLiteral("dashboard"));
    // An id that no app holds; unknown ids must not be echoed either.
    const QString unknown = QStringLiteral("98765432109876543");
    QList<QStringList> requests;
    // GET paths cover served files, nested names, both script versions, a missing file, names
    // outside the tree, an empty name, a bare id, the ready path by GET, the remote app and the
    // unknown id.
    for (const QString& path : {id + "/index.html", id + "/sub/page.html", id + "/kestrova.js?version=1",
                                id + "/kestrova.js?version=2", id + "/gone.html", id + "/other.html", id + "/", id,
                                "ready/" + id, remote + "/index.html", remote + "/kestrova.js?version=1",
                                unknown + "/index.html", unknown + "/kestrova.js?version=1"})
        requests.append({url("/edge/" + path)});
    // POSTs cover a valid ready call, an unknown id, an extra segment, and POST on the content
    // route.
    for (const QString& path : {"ready/" + id, "ready/" + unknown, "ready/" + id + "/x", id + "/index.html"})
        requests.append({QStringLiteral("-X"), QStringLiteral("POST"), url("/edge/" + path)});
    const auto answers = edgetesting::curlAll(requests);
    // Answers 0 and 2 (index.html and sub/page.html) must be 200. This proves the app was live, so
    // a log without ids is not just a log of failures.
    EXPECT_EQ(answers.value(0).status, 200);
    EXPECT_EQ(answers.value(2).status, 200);
    const QByteArray index = "/edge/" + id.toUtf8() + "/index.html";
    // Raw malformed requests that carry a real id in the path: an unknown version, a header line
    // without a colon, and an oversize header.
    for (const QByteArray& malformed :
         {"GET " + index + " HTTP/7.0\r\nHost: x\r\n\r\n", "GET " + index + " HTTP/1.1\r\nBad header\r\n\r\n",
          "GET " + index + " HTTP/1.1\r\nHost: x\r\nX-Big: " + QByteArray(64 * 1024, 'a') + "\r\n\r\n"})
        edgetesting::rawExchange(server->port(), malformed);
    // Served afresh under a new id, which the old script still posts to.
    server->stopServingApp(name);
    // The entry was removed by the single stop, so serving again draws a new id. The old id is
    // then posted to the ready route, where no app has it.
    const QString again = serveLocal(name, demoTree());
    edgetesting::curlAll({{url("/edge/" + again + "/index.html")}, {"-X", "POST", url("/edge/ready/" + id)}});
    server->stopServingApp(name);

    const auto lines = log.summary();
    // These lines show that logging did happen and names the app by its name instead of its id.
    EXPECT_THAT(lines, Contains("I:Edge app clock requested index.html"));
    EXPECT_THAT(lines, Contains("I:Ready signal posted for app clock"));
    for (const QString& secret : {id, remote, unknown, again}) {
        // An empty id would make find return 0 on every line, so the loop would fail without a
        // clear cause.
        ASSERT_FALSE(secret.isEmpty());
        for (const auto& line : lines)
            EXPECT_EQ(line.find(secret.toStdString()), std::string::npos) << line;
    }
}

TEST_F(EdgeServerTest, RuntimeScriptOnlyInVersionOne)
{
    const QString id = serveLocal(QStringLiteral("clock"), demoTree());
    const struct {
        const char* name;
        const char* query;
        int status;
        const char* warning; // null: none
    } cases[] = {
        {"version 1", "?version=1", 200, nullptr},
        {"version 2", "?version=2", 404, "Invalid or missing version requested for kestrova.js: 2"},
        {"not a number", "?version=abc", 404, "Invalid or missing version requested for kestrova.js: 0"},
        {"no query", "", 404, "Invalid or missing version requested for kestrova.js: 0"},
        {"other items only", "?v=1", 404, "Invalid or missing version requested for kestrova.js: 0"},
    };
    LogCapture log;
    QList<QStringList> requests;
    for (const auto& c : cases)
        requests.append({url("/edge/" + id + "/kestrova.js" + c.query)});
    const auto answers = edgetesting::curlAll(requests);
    const auto lines = log.summary();
    // Each of the five requests logs the handling line once before its version is checked, so
    // refused versions count too.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "I:Handling kestrova.js request for app: clock"),
              long(std::size(cases)));
    for (int i = 0; i < int(std::size(cases)); ++i) {
        const auto& c = cases[i];
        const auto& answer = answers[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(answer.status, c.status);
        if (c.warning) {
            // Non-numeric and missing versions are logged as 0, so "abc", no query and "v=1" all
            // share one message.
            EXPECT_THAT(log.summary(), Contains(std::string("W:") + c.warning));
        }
        if (c.status != 200)
            continue;
        // The script wins over a tree entry of the same name.
        EXPECT_TRUE(answer.body.startsWith("var kestrova = { metadata: {")) << answer.body.toStdString();
        EXPECT_EQ(answer.header("Cache-Control"), "no-store, no-cache, must-revalidate, max-age=0");
        EXPECT_EQ(answer.header("Pragma"), "no-cache");
        EXPECT_EQ(answer.header("Expires"), "0");
        EXPECT_EQ(answer.header("Content-Type"), "text/javascript; charset=utf-8");
        const auto names = answer.headerNames();
        EXPECT_LT(names.indexOf("Cache-Control"), names.indexOf("Pragma"));
        EXPECT_LT(names.indexOf("Pragma"), names.indexOf("Expires"));
        EXPECT_THAT(answer.body.toStdString(),
                    HasSubstr(QStringLiteral("'http://127.0.0.1:%1/edge/ready/%2'").arg(server->port()).arg(id).toStdString()));
    }
}

TEST_F(EdgeServerTest, ReadyRoute)
{
    const QString id = serveLocal(QStringLiteral("clock"), demoTree(), {{"kestrova_render_notification", "1"}});
    // readyToRender starts false, so the later true can only come from the POST.
    ASSERT_FALSE(server->apps().value(QStringLiteral("clock")).readyToRender);
    QSignalSpy readyForRender(server.get(), &EdgeServer::edgeAppReadyForRender);
    // The surfaces that wait for the notice live on the GUI thread.
    QThread* noticedOn = nullptr;
    // DirectConnection runs the lambda on whatever thread emits, so noticedOn records the emitting
    // thread itself.
    QObject::connect(server.get(), &EdgeServer::edgeAppReadyForRender, server.get(),
                     [&noticedOn] { noticedOn = QThread::currentThread(); }, Qt::DirectConnection);

    LogCapture log;
    EXPECT_EQ(post(url("/edge/ready/" + id)).status, 200);
    EXPECT_EQ(log.summary(), (std::vector<std::string>{"I:Ready signal posted for app clock"}));
    // The signal may already have been delivered when post returns. If not, wait runs the event
    // loop for up to 5 s.
    ASSERT_TRUE(readyForRender.count() == 1 || readyForRender.wait(5000));
    ASSERT_EQ(readyForRender.count(), 1);
    EXPECT_EQ(noticedOn, QCoreApplication::instance()->thread());
    EXPECT_EQ(readyForRender.first().first().toString(), QStringLiteral("clock"));
    EXPECT_TRUE(server->apps().value(QStringLiteral("clock")).readyToRender);

    log.clear();
    // An id no app has gives 404, and the log line names it only through edgeAppIdTag.
    EXPECT_EQ(post(url(QStringLiteral("/edge/ready/999"))).status, 404);
    EXPECT_EQ(log.summary(), (std::vector<std::string>{"I:Ready signal posted for app id tag-"
                                                        + edgeAppIdTag("999").toStdString() + ", which no served app has"}));

    // Wrong shapes and methods on both routes; each must give 404 and none may emit the ready
    // signal.
    const struct {
        const char* name;
        QStringList arguments;
    } refused[] = {
        {"a segment after the id", {"-X", "POST", url("/edge/ready/" + id + "/x")}},
        {"no id", {"-X", "POST", url(QStringLiteral("/edge/ready/"))}},
        {"POST on the content route", {"-X", "POST", url("/edge/" + id + "/index.html")}},
        {"PUT", {"-X", "PUT", url("/edge/" + id + "/index.html")}},
        {"DELETE", {"-X", "DELETE", url("/edge/ready/" + id)}},
        {"HEAD", {"-I", url("/edge/" + id + "/index.html")}},
    };
    QList<QStringList> requests;
    for (const auto& c : refused)
        requests.append(c.arguments);
    const auto answers = edgetesting::curlAll(requests);
    for (int i = 0; i < int(std::size(refused)); ++i)
        EXPECT_EQ(answers[i].status, 404) << refused[i].name;
    // The count is still 1, so no refused request triggered a second notice.
    EXPECT_EQ(readyForRender.count(), 1);
}

// Malformed requests get libmicrohttpd's answers and leave the server serving.
TEST_F(EdgeServerTest, MalformedRequestsAndKeepAlive)
{
    const QString id = serveLocal(QStringLiteral("clock"), demoTree());
    const QByteArray index = "/edge/" + id.toUtf8() + "/index.html";
    const struct {
        const char* name;
        QByteArray request;
        const char* status; // null: closed at once; the unread rest may reset the connection before the answer arrives
    } cases[] = {
        {"header line without colon", "GET " + index + " HTTP/1.1\r\nHost: x\r\nBad header\r\n\r\n", "HTTP/1.1 400"},
        {"no Host", "GET " + index + " HTTP/1.1\r\n\r\n", "HTTP/1.1 400"},
        {"unknown version", "GET " + index + " HTTP/7.0\r\nHost: x\r\n\r\n", "HTTP/1.1 505"},
        {"body too large", "POST /edge/ready/" + id.toUtf8() + " HTTP/1.1\r\nHost: x\r\nContent-Length: 100000000\r\n\r\n",
         "HTTP/1.1 413"},
        {"header too large", "GET " + index + " HTTP/1.1\r\nHost: x\r\nX-Big: " + QByteArray(64 * 1024, 'a') + "\r\n\r\n",
         nullptr},
    };
    // Each case uses its own raw connection, and the answer is checked by the start of its status
    // line.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray answer = edgetesting::rawExchange(server->port(), c.request);
        if (c.status) {
            EXPECT_TRUE(answer.startsWith(c.status)) << answer.left(200).toStdString();
        } else {
            // For the oversize header the connection may be reset before any answer arrives, so
            // the only check is that nothing was served.
            EXPECT_FALSE(answer.contains("200 OK")) << answer.left(200).toStdString();
        }
    }
    // Two requests on one connection are both answered: the server keeps it alive.
    const QByteArray twice = edgetesting::rawExchange(
        server->port(), "GET " + index + " HTTP/1.1\r\nHost: x\r\n\r\nGET " + index
                            + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    // Both requests are answered on one connection. The second asks for Connection: close, so the
    // exchange ends after it.
    EXPECT_EQ(twice.count("HTTP/1.1 200 OK"), 2) << twice.toStdString();
    EXPECT_EQ(twice.count("<html>app</html>"), 2);
}

// The GUI thread blocked: files, the runtime script and the ready answer still come, and
// the ready notice waits for the GUI thread.
TEST_F(EdgeServerTest, AnswersWhileTheGuiThreadIsBlocked)
{
    const QString id = serveLocal(QStringLiteral("clock"), demoTree(), {{"kestrova_render_notification", "1"}});
    QSignalSpy readyForRender(server.get(), &EdgeServer::edgeAppReadyForRender);
    QStringList arguments;
    for (const QStringList& request : QList<QStringList>{{url("/edge/" + id + "/index.html")},
                                                         {url("/edge/" + id + "/kestrova.js?version=1")},
                                                         {"-X", "POST", url("/edge/ready/" + id)}})
        arguments << "-s" << "-o" << "/dev/null" << "-w" << "%{http_code}\n" << request << "--next";
    // Drops the trailing --next, which would otherwise start an empty extra request.
    arguments.removeLast();
    QProcess curl;
    curl.start(QStringLiteral("curl"), arguments);
    // Waiting for the child blocks this thread without running its event loop.
    ASSERT_TRUE(curl.waitForFinished(15000));
    // Three 200s arrived while this thread was blocked, so the server answers without this
    // thread's event loop.
    EXPECT_EQ(curl.readAllStandardOutput(), "200\n200\n200\n");
    // The POST was answered, but its notice is queued for the GUI thread, which has not yet run
    // events.
    EXPECT_EQ(readyForRender.count(), 0) << "handed to the GUI thread, not emitted on the server's";
    // wait spins the event loop, which delivers the queued notice and sets readyToRender.
    EXPECT_TRUE(readyForRender.wait(5000));
    EXPECT_TRUE(server->apps().value(QStringLiteral("clock")).readyToRender);
}

// Apps served, served again and stopped, and metadata replaced, while a client keeps asking:
// an app served throughout is always answered in full, one that changes its tree answers
// 200 or 404 but never anything else.
TEST_F(EdgeServerTest, RequestsDuringServeStopAndMetadataChanges)
{
    const QString steady = serveLocal(QStringLiteral("clock"), demoTree());
    const QVariantMap withIndex{{"index.html", "a1b2c3"}};
    const QVariantMap withoutIndex{{"style.css", "style"}};
    const QString changing = serveLocal(QStringLiteral("changing"), withIndex);
    // 150 rounds of three requests give 450 output lines.
    constexpr int kRounds = 150;
    QStringList arguments;
    for (int i = 0; i < kRounds; ++i) {
        for (const QString& path : {"/edge/" + steady + "/index.html", "/edge/" + steady + "/kestrova.js?version=1",
                                    "/edge/" + changing + "/index.html"})
            arguments << "-s" << "-o" << "/dev/null" << "-w" << "%{http_code} %{size_download}\n" << url(path) << "--next";
    }
    arguments.removeLast();
    QProcess curl;
    curl.start(QStringLiteral("curl"), arguments);
    ASSERT_TRUE(curl.waitForStarted());
    int changes = 0;
    // The server is changed over and over until curl finishes all its requests.
    while (curl.state() != QProcess::NotRunning) {
        // Served twice at most, so the ids stay; the tree and the metadata change each time.
        server->serveApp(QStringLiteral("changing"), QStringLiteral("index.html"), false,
                         changes % 2 ? withIndex : withoutIndex, {});
        server->stopServingApp(QStringLiteral("changing"));
        // clock goes through the same count change, while other is created and removed fresh each
        // round.
        server->serveApp(QStringLiteral("clock"), QStringLiteral("index.html"), false, demoTree(), {});
        server->serveApp(QStringLiteral("other"), QStringLiteral("index.html"), false, demoTree(), {});
        // The metadata is replaced with a new hostname each round while scripts are being
        // generated.
        server->updateMetadata(KestrovaMetadata(QJsonObject{{"hostname", QStringLiteral("host-%1").arg(changes)}}, {},
                                                Decrypter()));
        server->stopServingApp(QStringLiteral("other"));
        server->stopServingApp(QStringLiteral("clock"));
        ++changes;
        // processEvents runs queued work such as notices. waitForFinished(1) gives curl 1 ms and
        // refreshes its state for the loop test.
        QCoreApplication::processEvents();
        curl.waitForFinished(1);
    }
    const QList<QByteArray> lines = curl.readAllStandardOutput().trimmed().split('\n');
    ASSERT_EQ(lines.size(), 3 * kRounds);
    int changingFound = 0;
    for (int i = 0; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines[i].split(' ');
        SCOPED_TRACE(i);
        // i % 3 picks the request's place in its round: steady file, steady script, then the
        // changing app's file.
        switch (i % 3) {
        case 0:
            EXPECT_EQ(lines[i], "200 16") << "the steady app's file, in full";
            break;
        case 1:
            EXPECT_EQ(fields.value(0), "200") << "the steady app's script";
            break;
        default:
            // The changing app gives either the full file or a 404 with no body, never a partial
            // file or any other status.
            EXPECT_TRUE(lines[i] == "200 16" || lines[i] == "404 0") << lines[i].toStdString();
            changingFound += lines[i] == "200 16";
        }
    }
    std::cout << changes << " changes during " << lines.size() << " requests; the changing app's file found "
              << changingFound << " times\n";
    // More than 10 rounds of changes must have overlapped the requests for the test to mean
    // anything.
    EXPECT_GT(changes, 10);
}

TEST_F(EdgeServerTest, ServeAndStopCounting)
{
    const QString name = QStringLiteral("clock");
    const QString first = serveLocal(name, demoTree());
    // The second serve returns the same id and raises serveCount to 2.
    EXPECT_EQ(serveLocal(name, demoTree()), first) << "a second serve shares the entry and its id";
    EXPECT_EQ(server->apps().value(name).serveCount, 2);

    // The first stop only lowers the count: the id is unchanged and the file is still served.
    server->stopServingApp(name);
    EXPECT_EQ(server->appId(name), first);
    EXPECT_EQ(get(url("/edge/" + first + "/index.html")).status, 200);
    LogCapture log;
    // The second stop removes the entry and logs "no longer served". The third, on an absent name,
    // logs "not served" and changes nothing.
    server->stopServingApp(name);
    EXPECT_TRUE(server->apps().isEmpty());
    EXPECT_EQ(server->appId(name), QString());
    server->stopServingApp(name);
    EXPECT_EQ(log.summary(), (std::vector<std::string>{"I:App clock is no longer served", "I:App clock is not served"}));

    const QString second = serveLocal(name, demoTree());
    // The old id gives 404 afterwards, because it belonged to the removed entry.
    EXPECT_NE(second, first) << "a fresh entry draws a new id";
    const auto answers = edgetesting::curlAll({{url("/edge/" + first + "/index.html")}, {url("/edge/" + second + "/index.html")}});
    EXPECT_EQ(answers[0].status, 404);
    EXPECT_EQ(answers[1].status, 200);
    bool isNumber = false;
    // The id must parse as an unsigned 64-bit decimal without a leading zero. For example, "0123"
    // fails, and so does an empty string.
    second.toULongLong(&isNumber);
    EXPECT_TRUE(isNumber && !second.startsWith(QLatin1Char('0'))) << second.toStdString();
}

TEST_F(EdgeServerTest, RemoteAppsHaveAnIdButNoFiles)
{
    QSignalSpy ready(server.get(), &EdgeServer::edgeAppReady);
    server->serveApp(QStringLiteral("dashboard"), QStringLiteral("https://example.invalid/app"), false,
                     {{"index.html", "a1b2c3"}}, {});
    // With no token flow, edgeAppReady is emitted inside serveApp with the name and true.
    ASSERT_EQ(ready.count(), 1) << "no token flow: ready before serveApp returns";
    EXPECT_EQ(ready.first(), (QVariantList{QStringLiteral("dashboard"), true}));
    const QString id = server->appId(QStringLiteral("dashboard"));
    ASSERT_FALSE(id.isEmpty());
    // The tree passed in is not kept for a remote app, so its content route has nothing to serve.
    EXPECT_TRUE(server->apps().value(QStringLiteral("dashboard")).fileTree.isEmpty());
    const auto answers = edgetesting::curlAll({{url("/edge/" + id + "/index.html")}, {url("/edge/" + id + "/kestrova.js?version=1")}});
    EXPECT_EQ(answers[0].status, 404);
    EXPECT_EQ(answers[1].status, 200);

    const struct {
        const char* entrypoint;
        bool local;
    } entrypoints[] = {
        {"index.html", true}, {"", true}, {"http://example.invalid/", false},
        {"https://example.invalid/", false}, {"HTTPS://example.invalid/", true}, {"ftp://example.invalid/", true},
    };
    for (const auto& e : entrypoints)
        EXPECT_EQ(server->isLocalApp(QString::fromLatin1(e.entrypoint)), e.local) << e.entrypoint;
}

// Nothing of this process listens beyond the loopback address.
TEST_F(EdgeServerTest, ListensOnLoopbackOnly)
{
    // Every listening socket of this process must be on a loopback address.
    const auto sockets = edgetesting::listeners(::getpid());
    bool found = false;
    for (const auto& socket : sockets) {
        EXPECT_TRUE(socket.loopback) << (socket.ipv6 ? "tcp6 " : "tcp ") << socket.address.toStdString() << ":"
                                     << socket.port;
        // The server must appear among them on an IPv4 socket with its own port.
        found = found || (socket.port == server->port() && !socket.ipv6);
    }
    EXPECT_TRUE(found) << "the server's port " << server->port() << " is among the listening sockets";
    // No connection to IPv6 loopback on the same port, so curl reports status 0 and gets no HTTP
    // answer.
    EXPECT_EQ(edgetesting::curl({QStringLiteral("--connect-timeout"), QStringLiteral("2"),
                                 QStringLiteral("http://[::1]:%1/").arg(server->port())})
                  .status,
              0);
}

// With no descriptors left the server cannot listen: start() says so and the port is 0.
TEST(EdgeServer, StartFailureLeavesPortZero)
{
    // A separate server outside the fixture, so the fixture's SetUp start cannot interfere with
    // this one.
    EdgeServer server(QStringLiteral("/nonexistent/assets"));
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit lowered = saved;
    // The soft limit is lowered to 256 so that using up every descriptor takes at most a few
    // hundred dups.
    lowered.rlim_cur = 256;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    std::vector<int> taken;
    // dup(0) fills the descriptor table until it fails, leaving nothing for the server's socket.
    for (int fd; (fd = ::dup(0)) >= 0;)
        taken.push_back(fd);
    LogCapture log;
    const bool started = server.start();
    // The descriptors are released and the limit restored right after start(), before the
    // expectations or anything else needs a descriptor.
    for (int fd : taken)
        ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_FALSE(started);
    EXPECT_EQ(server.port(), 0);
    // A failed start still logs its port, 0, followed by an error line.
    EXPECT_THAT(log.summary(), Contains("I:Edge app server port: 0"));
    EXPECT_THAT(log.summary(), Contains("E:Failed to start edge app server."));
}

} // namespace
