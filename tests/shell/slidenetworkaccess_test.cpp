// The QML engine's network access as slides meet it, on a real content folder: files of
// the folder are read (links that stay inside followed), and nothing else is: not a file
// outside, not one reached through ".." or a link, not a FIFO (which must not block), not
// a write, not the edge apps' server under any host name. Other URLs go on as asked.
#include "logcapture.h"
#include "shell/slidenetworkaccess.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

using testsupport::LogCapture;

namespace {

// The edge apps' port given to every SlideNetworkAccess here; the edge URLs below are built with
// the same number.
constexpr int kEdgePort = 41234;

// ASSERT_TRUE returns from this helper only; the failure is still recorded, so SetUp goes on and
// the test fails.
void write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

class SlideNetworkAccessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString slides = content.filePath(QStringLiteral("slides"));
        ASSERT_TRUE(QDir().mkpath(slides + QStringLiteral("/media")));
        write(slides + QStringLiteral("/data.json"), "{\"inside\": true}");
        write(outside.filePath(QStringLiteral("secret.txt")), "outside");
        // A relative target resolves next to the link, in slides, so this link stays inside the
        // folder.
        ASSERT_EQ(::symlink("data.json", QFile::encodeName(slides + QStringLiteral("/alias.json")).constData()), 0);
        // An absolute target in the other temporary folder: the link sits inside, but the file it
        // reaches does not.
        ASSERT_EQ(::symlink(QFile::encodeName(outside.filePath(QStringLiteral("secret.txt"))).constData(),
                            QFile::encodeName(slides + QStringLiteral("/out.txt")).constData()), 0);
        // Opening a FIFO to read waits for a writer, and none is ever opened here. The case below
        // expects a refusal within ask()'s wait.
        ASSERT_EQ(::mkfifo(QFile::encodeName(slides + QStringLiteral("/pipe")).constData(), 0600), 0);
    }

    // What one request came back with. A reply without an HTTP status leaves 0, since toInt() of
    // an unset attribute is 0.
    struct Answer {
        QNetworkReply::NetworkError error = QNetworkReply::UnknownNetworkError;
        int status = 0;
        QByteArray body;
    };

    // Sends one request and waits for it. PUT carries the body "written"; every other operation is
    // a GET.
    Answer ask(QNetworkAccessManager::Operation operation, const QUrl& url)
    {
        QNetworkRequest request(url);
        QNetworkReply* reply = operation == QNetworkAccessManager::PutOperation
            ? access.put(request, QByteArray("written"))
            : access.get(request);
        // A reply can be finished already; waiting only on an unfinished one keeps a finished
        // reply from costing the full five seconds.
        if (!reply->isFinished()) {
            QSignalSpy finished(reply, &QNetworkReply::finished);
            finished.wait(5000);
        }
        Answer answer{reply->error(), reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                      reply->readAll()};
        delete reply;
        return answer;
    }

    // Joins the text without cleaning it, so ".." parts stay in the URL as written.
    QUrl slideFile(const QString& relative) const
    {
        return QUrl::fromLocalFile(content.filePath(QStringLiteral("slides/")) + relative);
    }

    // Declared before access, so both folders exist when access is built from content.path().
    QTemporaryDir content;
    QTemporaryDir outside;
    // Its root is content, while the slides lie under content/slides. The budget of 100 is more
    // than the first test's refusals, so none of its warnings is cut.
    SlideNetworkAccess access{content.path(), kEdgePort, std::make_shared<LogBudget>(100)};
};

TEST_F(SlideNetworkAccessTest, ReadsTheContentFolderAndRefusesEverythingElse)
{
    const auto get = QNetworkAccessManager::GetOperation;
    const auto put = QNetworkAccessManager::PutOperation;
    struct Case {
        const char* name;
        QNetworkAccessManager::Operation operation;
        QUrl url;
        QByteArray body; // empty: refused
    };
    // An empty body marks a refusal. Both temporary folders sit in the same temp folder, so
    // slides/media/../../../<outside name>/secret.txt climbs from media to slides, to content, to
    // the temp folder, and lands on outside/secret.txt. The data URL's %20s decode to spaces,
    // giving "on its way".
    const Case cases[] = {
        {"a file of the folder", get, slideFile(QStringLiteral("data.json")), "{\"inside\": true}"},
        {"a link that stays inside", get, slideFile(QStringLiteral("alias.json")), "{\"inside\": true}"},
        {"a file outside", get, QUrl::fromLocalFile(outside.filePath(QStringLiteral("secret.txt"))), {}},
        {"out through ..", get, QUrl(slideFile(QStringLiteral("media/../../../")).toString()
                                     + QFileInfo(outside.path()).fileName() + QStringLiteral("/secret.txt")), {}},
        {"out through a link", get, slideFile(QStringLiteral("out.txt")), {}},
        {"a FIFO", get, slideFile(QStringLiteral("pipe")), {}},
        {"a folder", get, slideFile(QStringLiteral("media")), {}},
        {"a missing file", get, slideFile(QStringLiteral("missing.json")), {}},
        {"the process's environment", get, QUrl(QStringLiteral("file:///proc/self/environ")), {}},
        {"a file on another host", get, QUrl(QStringLiteral("file://elsewhere") + content.path()
                                             + QStringLiteral("/slides/data.json")), {}},
        {"a write inside", put, slideFile(QStringLiteral("written.txt")), {}},
        {"the edge apps' server", get, QUrl(QStringLiteral("http://127.0.0.1:%1/edge/1234/kestrova.js").arg(kEdgePort)), {}},
        {"the edge apps' server as localhost", get, QUrl(QStringLiteral("http://localhost:%1/edge/1234/").arg(kEdgePort)), {}},
        {"the edge apps' server as 0.0.0.0", get, QUrl(QStringLiteral("http://0.0.0.0:%1/edge/1234/").arg(kEdgePort)), {}},
        {"a data URL goes on", get, QUrl(QStringLiteral("data:text/plain,on%20its%20way")), "on its way"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Answer answer = ask(c.operation, c.url);
        // A refusal must carry an error and no bytes, so nothing of a refused file comes through
        // in a partly read body.
        if (c.body.isEmpty()) {
            EXPECT_NE(answer.error, QNetworkReply::NoError);
            EXPECT_TRUE(answer.body.isEmpty()) << answer.body.toStdString();
        } else {
            EXPECT_EQ(answer.error, QNetworkReply::NoError);
            EXPECT_EQ(answer.body, c.body);
        }
    }
    // The refused PUT must also leave no file behind.
    EXPECT_FALSE(QFile::exists(content.filePath(QStringLiteral("slides/written.txt"))));
    // Slides test a file read's status, as they did when the engine read files itself.
    EXPECT_EQ(ask(get, slideFile(QStringLiteral("data.json"))).status, 200);
}

TEST_F(SlideNetworkAccessTest, RefusalsAreWarningsNamingTheUrlWithinABudget)
{
    LogCapture log;
    // A fresh instance with a budget of 3; the fixture's access takes no part in this test.
    SlideNetworkAccess looping(content.path(), kEdgePort, std::make_shared<LogBudget>(3));
    // Fifty refusals of the same URL, each one waited for; only three warnings may appear.
    for (int i = 0; i < 50; ++i) {
        QNetworkReply* reply = looping.get(QNetworkRequest(QUrl(QStringLiteral("file:///etc/shadow"))));
        QSignalSpy finished(reply, &QNetworkReply::finished);
        finished.wait(5000);
        delete reply;
    }
    int warnings = 0;
    for (const auto& line : log.lines()) {
        // Other severities are not counted; each warning that is counted must name the refused
        // URL.
        if (line.severity != google::GLOG_WARNING)
            continue;
        ++warnings;
        EXPECT_NE(line.message.find("Refused file:///etc/shadow to a slide: "), std::string::npos) << line.message;
    }
    EXPECT_EQ(warnings, 3) << "a slide that retries in a loop must not fill the log";
}

// One instance on an empty folder and one edge request, whose long numeric id must not reach the
// log.
TEST(SlideNetworkAccessLog, EdgeAppIdsStayOutOfTheWarning)
{
    LogCapture log;
    QTemporaryDir content;
    SlideNetworkAccess access(content.path(), kEdgePort, std::make_shared<LogBudget>(3));
    QNetworkReply* reply = access.get(
        QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/edge/98765432101234/kestrova.js?version=1").arg(kEdgePort))));
    QSignalSpy finished(reply, &QNetworkReply::finished);
    finished.wait(5000);
    delete reply;
    // One refusal gives exactly one log line; it must leave out the id and contain "/edge/tag-"
    // instead.
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines().front().message.find("98765432101234"), std::string::npos) << log.lines().front().message;
    EXPECT_NE(log.lines().front().message.find("/edge/tag-"), std::string::npos) << log.lines().front().message;
}

} // namespace

int main(int argc, char** argv)
{
    google::InitGoogleLogging(argv[0]);
    ::testing::InitGoogleTest(&argc, argv);
    // Made after InitGoogleTest has taken its own flags out of argc and argv; it lasts through
    // every test's replies and signal waits.
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
