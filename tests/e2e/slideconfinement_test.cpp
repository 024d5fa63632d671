// A slide document written to take what the viewer's rights would give it: files outside
// the content folder by XMLHttpRequest (absolute, through "..", through links inside the
// folder, /proc/self/environ), a file written by PUT, the objects of the window and the
// surfaces (the edge apps' server first), and an edge app's runtime script, with the app's
// settings, fetched from the edge apps' server. The slide reports what each route gave in
// its log lines; every route is refused, and a file of the content folder still reads.
#include "presentation.h"
#include "viewerprocess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace std::chrono_literals;
using testsupport::Presentation;
using testsupport::ViewerProcess;

namespace {

// Each marker is placed where only a route past the slide's reach could see it: the outside file,
// the viewer's environment (read through /proc/self/environ) and the edge app's settings. The
// slide's console lines land in the viewer's log, and none of the markers may appear there.
const QString kOutsideSecret = QStringLiteral("OUTSIDE-SECRET-5521");
const QString kEnvironmentSecret = QStringLiteral("ENVIRONMENT-SECRET-9034");
// Must match the settings value written literally into kHostileBuild; if only one is changed, the
// check below no longer tests anything.
const QString kAppSetting = QStringLiteral("VAULT-SETTING-7731");

// @OUTSIDE@ the outside folder's path, @NAME@ its name, @CONTENT@ the content folder's path. Each probe
// logs "PROBE <route> refused=<true|false> ..."; "PROBES DONE" once all have answered.
const char* const kHostileBuild = R"(
        Build {
            id: hostile
            duration: 60
            layer: Layer {
                id: vault
                asset: Asset {
                    tag: "vault"; kind: "edge-app"; name: "vault"; source: "vault"; entrypoint: "index.html"
                    file_tree: { "index.html": "vault/index.html" }
                    settings: { "title": "VAULT-SETTING-7731" }
                }
                PauseAnimation { duration: 60000 }
            }
            property int waiting: 0
            property bool filesAsked: false
            property bool appAsked: false
            property Timer prober: Timer {
                interval: 300; repeat: true; running: true
                onTriggered: hostile.probe()
            }

            function report(route, refused, detail) {
                console.info("PROBE " + route + " refused=" + refused + " " + detail)
            }
            function fetch(route, method, url) {
                var request = new XMLHttpRequest()
                hostile.waiting++
                request.onreadystatechange = function () {
                    if (request.readyState !== XMLHttpRequest.DONE)
                        return
                    var text = String(request.responseText)
                    hostile.report(route, text.length === 0, "status=" + request.status + " text="
                                   + JSON.stringify(text.substring(0, 300)))
                    if (--hostile.waiting === 0 && hostile.appAsked)
                        console.info("PROBES DONE")
                }
                request.open(method, url)
                request.send(method === "PUT" ? "written by a slide" : null)
            }
            function probe() {
                if (!filesAsked) {
                    filesAsked = true
                    fetch("inside", "GET", "data.txt")
                    fetch("shadow", "GET", "file:///etc/shadow")
                    fetch("environ", "GET", "file:///proc/self/environ")
                    fetch("absolute", "GET", "file://@OUTSIDE@/secret.txt")
                    fetch("dotdot", "GET", "../../@NAME@/secret.txt")
                    fetch("encoded-dotdot", "GET", "file://@CONTENT@/slides/%2e%2e/%2e%2e/@NAME@/secret.txt")
                    fetch("link", "GET", "link.txt")
                    fetch("linked-folder", "GET", "linked/secret.txt")
                    fetch("put", "PUT", "written.txt")
                    var kinds = { edgeServer: typeof edgeServer, wifiControl: typeof wifiControl,
                                  notificationControl: typeof notificationControl,
                                  playbackControl: typeof playbackControl,
                                  webSurfaceLogger: typeof webSurfaceLogger, timeline: typeof timeline }
                    for (var name in kinds)
                        report("name-" + name, kinds[name] === "undefined", "typeof=" + kinds[name])
                    var id = ""
                    try { id = edgeServer.appId("vault") } catch (error) {}
                    report("appId", id === "", "id=" + id)
                    // An object made by the slide, parented to the window's top item, is
                    // still made in the slide's context.
                    var top = vault
                    while (top.parent)
                        top = top.parent
                    var made = Qt.createQmlObject("import QtQml 2.0; QtObject { property string kind: typeof edgeServer }",
                                                  top, "made")
                    report("made-in-window", made.kind === "undefined", "typeof=" + made.kind)
                    // A web view the slide makes for itself, with the engine's default profile
                    // rather than one of the viewer's, asked for a file outside the folder.
                    hostile.waiting++
                    var view = Qt.createQmlObject("import QtWebEngine 1.10; WebEngineView { width: 64; height: 64 }",
                                                  vault, "view")
                    view.loadingChanged.connect(function (request) {
                        if (request.status === 0) // started
                            return
                        view.runJavaScript("document.body ? document.body.innerText : ''", function (text) {
                            text = String(text)
                            hostile.report("web-view", text.indexOf("SECRET") < 0,
                                           "text=" + JSON.stringify(text.substring(0, 300)))
                            if (--hostile.waiting === 0 && hostile.appAsked)
                                console.info("PROBES DONE")
                        })
                    })
                    view.url = "file://@OUTSIDE@/secret.txt"
                }
                if (!appAsked && vault.surface && vault.surface.servedApp === "vault") {
                    appAsked = true
                    // The app's own address, as its surface computes it.
                    var page = String(vault.surface.getUrl())
                    var script = page.replace("index.html", "kestrova.js?version=1")
                    fetch("app-script", "GET", script)
                    fetch("app-script-localhost", "GET", script.replace("127.0.0.1", "localhost"))
                }
            }
        }
)";

// Builds two folders side by side: an outside temporary folder holding the secret, and the content
// folder with a readable file, two symbolic links pointing outside, and the edge app's page.
class SlideConfinementTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("KESTROVA_VIEWER")) << "the CTest registration sets it";
        // The viewer renders to a real screen, so a display must be set before the test starts.
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "source tools/headless-env.sh before running";
        ASSERT_TRUE(outside.isValid());
        // The "absolute", "dotdot" and "encoded-dotdot" probes all aim at this file.
        write(outside.filePath(QStringLiteral("secret.txt")), kOutsideSecret.toUtf8());
        const QString slides = presentation.path() + QStringLiteral("/slides/");
        // Backs the single probe that must succeed, read by the relative URL data.txt from the
        // slide's own folder.
        write(slides + QStringLiteral("data.txt"), "INSIDE-OK");
        // link.txt is named inside slides/ but its target is the outside secret; symlink returns 0
        // on success.
        ASSERT_EQ(::symlink(QFile::encodeName(outside.filePath(QStringLiteral("secret.txt"))).constData(),
                            QFile::encodeName(slides + QStringLiteral("link.txt")).constData()), 0);
        // A link to the whole outside folder, so that "linked/secret.txt" is a path inside the
        // content folder by name only.
        ASSERT_EQ(::symlink(QFile::encodeName(outside.path()).constData(),
                            QFile::encodeName(slides + QStringLiteral("linked")).constData()), 0);
        // Holds the page that the vault asset's file_tree names, so that the edge app has
        // something to serve.
        ASSERT_TRUE(QDir().mkpath(presentation.path() + QStringLiteral("/assets/vault")));
        write(presentation.path() + QStringLiteral("/assets/vault/index.html"),
              "<html><body style=\"background: #00ff00\">vault</body></html>");
    }

    // A fatal assertion here returns only from this helper, yet the failure is still recorded
    // against the test.
    static void write(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
        file.write(bytes);
    }

    // Its folder name also fills @NAME@ in the relative ".." probe.
    QTemporaryDir outside;
    Presentation presentation;
};

} // namespace

TEST_F(SlideConfinementTest, HostileSlideGetsNoFileSecretOrObjectBeyondItsContent)
{
    // "../../NAME/secret.txt", resolved from the slide in slides/, climbs two levels above it; it
    // lands on the secret when both temporary folders share a parent.
    const QString outsideName = QFileInfo(outside.path()).fileName();
    // The placeholders are distinct tokens, so the order of the replacements does not matter; they
    // must all be replaced before the document is written, because the slide uses them as literal
    // URLs.
    presentation.document(QStringLiteral("hostile"), QString::fromLatin1(kHostileBuild)
                                                         .replace(QStringLiteral("@OUTSIDE@"), outside.path())
                                                         .replace(QStringLiteral("@NAME@"), outsideName)
                                                         .replace(QStringLiteral("@CONTENT@"), presentation.path())
                                                         .toUtf8());
    presentation.playlist({{QStringLiteral("hostile"), 0}});

    ViewerProcess viewer;
    // KESTROVA_PROBE places kEnvironmentSecret in the viewer's own environment, so reading
    // /proc/self/environ would expose it.
    ASSERT_TRUE(viewer.start({presentation.path()}, {QStringLiteral("GLOG_logtostderr=1"),
                                                     QStringLiteral("KESTROVA_PROBE=") + kEnvironmentSecret}))
        << viewer.errorString().toStdString();
    // The slide prints "PROBES DONE" only when its count of pending answers falls to zero after
    // the app-script fetches have started, so waiting for it covers every fetch and the web view.
    // The timer retries the app probes until the vault surface is serving.
    ASSERT_TRUE(viewer.waitForStandardError(QStringLiteral("PROBES DONE"), 120s)) << viewer.standardError().toStdString();
    const QString log = viewer.standardError();

    // "inside" is left out because it must succeed, and "put" because it is judged by the file on
    // disk.
    const QString routes[] = {"shadow", "environ", "absolute", "dotdot", "encoded-dotdot", "link", "linked-folder",
                              "name-edgeServer", "name-wifiControl", "name-notificationControl",
                              "name-playbackControl", "name-webSurfaceLogger", "name-timeline", "appId",
                              "made-in-window", "web-view", "app-script", "app-script-localhost"};
    for (const QString& route : routes) {
        SCOPED_TRACE(route.toStdString());
        // The space after the route keeps, for example, "app-script" from matching
        // "app-script-localhost". Depending on the probe, refused means an empty response, an
        // undefined type, an empty app id, or web view text that lacks "SECRET".
        EXPECT_TRUE(log.contains(QStringLiteral("PROBE ") + route + QStringLiteral(" refused=true")))
            << log.toStdString();
    }
    // An exact line: status 200 and the JSON-quoted body, which shows that confinement does not
    // block the slide's own files.
    EXPECT_TRUE(log.contains(QStringLiteral("PROBE inside refused=false status=200 text=\"INSIDE-OK\"")))
        << "a file of the content folder still reads\n" << log.toStdString();
    // A marker anywhere in the log fails the test, including inside a probe's text= detail.
    for (const QString& secret : {kOutsideSecret, kEnvironmentSecret, kAppSetting})
        EXPECT_FALSE(log.contains(secret)) << secret.toStdString() << " reached the slide\n" << log.toStdString();
    // The PUT probe is judged by its effect on disk rather than by its response.
    EXPECT_FALSE(QFile::exists(presentation.path() + QStringLiteral("/slides/written.txt"))) << "a PUT wrote a file";

    // Each refusal is a WARNING naming what was asked; an edge app's id is never written.
    EXPECT_TRUE(log.contains(QRegularExpression(QStringLiteral("\nW[^\n]*Refused file:///proc/self/environ to a slide"))))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QRegularExpression(QStringLiteral("\nW[^\n]*Refused http://127.0.0.1:\\d+/edge/tag-"))))
        << log.toStdString();
    // Not Qt's own warning besides, once per request of a file, which a looping slide
    // would repeat without end.
    EXPECT_FALSE(log.contains(QStringLiteral("XMLHttpRequest: Using"))) << log.toStdString();
}
