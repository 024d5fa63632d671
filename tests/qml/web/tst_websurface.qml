import QtQuick 2.15
import QtTest 1.2
import QtWebEngine 1.10
import Kestrova 1.0

// Web surfaces made by the real surface factory and set up by the real web settings, as a
// layer does it, on pages of test web servers on 127.0.0.1 and 127.0.0.2.
TestCase {
    id: testCase
    name: "WebSurface"
    when: windowShown
    visible: true
    width: 320
    height: 180

    property var made: []

    Item {
        id: stage
        width: 320
        height: 180
    }

    Component {
        id: assetComponent
        Asset {}
    }

    Component {
        id: spyComponent
        SignalSpy {}
    }

    // What a layer hears from its surface.
    Component {
        id: listeningLayer
        QtObject {
            property var states: []
            function childSurfaceStatusChanged(surface) { states.push(surface.state) }
        }
    }

    function initTestCase() {
        Util.setViewer(Viewer)
        Util.setSurfaceRect(1920, 1080)
        verify(testServer.port > 0, "test web server")
        verify(otherHostServer.port > 0, "test web server on 127.0.0.2")
        verify(tlsServer.port > 0, "test https server")
    }

    function cleanup() {
        var surfaces = made
        made = []
        for (var i = 0; i < surfaces.length; ++i)
            realSurfaceFactory.destroySurface(surfaces[i])
        for (var j = 0; j < surfaces.length; ++j)
            tryVerify(function() { return surfaces[j].objectName === undefined }, 10000, "surface not deleted")
        testServer.clearRequests()
        otherHostServer.clearRequests()
        tlsServer.clearRequests()
        webSurfaceLogger.clear()
    }

    // As a layer makes a web surface: profile and interceptor first, then the asset.
    function makeSurface(source, properties) {
        var surface = realSurfaceFactory.createSurface("web", stage)
        verify(surface, "no web surface")
        made.push(surface)
        surface.parentLayer = createTemporaryObject(listeningLayer, testCase)
        surface.width = stage.width
        surface.height = stage.height
        var values = { tag: source, kind: "web", source: source }
        for (var key in properties)
            values[key] = properties[key]
        var asset = createTemporaryObject(assetComponent, testCase, values)
        webSettings.setupWebSettings(surface)
        webSettings.installRequestInterceptor(surface, asset.source, asset.headers, asset.include_metadata)
        surface.asset = asset
        return surface
    }

    function view(surface) {
        for (var i = 0; i < surface.children.length; ++i)
            if (surface.children[i].objectName === "webOutput")
                return surface.children[i]
        fail("no webOutput in " + surface)
    }

    function messagesLike(pattern) {
        return webSurfaceLogger.messages.filter(function (m) { return pattern.test(m.message) })
    }

    function test_pageLoadsRendersAndIsReady() {
        var surface = makeSurface(testServer.url("/colour/20a040"))
        compare(surface.state, "LOADING")
        verify(!view(surface).visible, "hidden while it loads")
        tryCompare(surface, "state", "READY", 20000)
        compare(surface.parentLayer.states, ["LOADING", "RENDERING", "READY"])
        verify(view(surface).visible)
        compare(surface.content, view(surface))
        tryVerify(function () {
            var pixel = grabImage(surface).pixel(160, 90)
            return Math.abs(pixel.r * 255 - 0x20) < 8 && Math.abs(pixel.g * 255 - 0xa0) < 8
        }, 5000, "the page's green on screen")

        // A second, equal asset (a take-over) leaves the page as it is.
        var url = view(surface).url
        surface.asset = createTemporaryObject(assetComponent, testCase,
                                              { tag: "again", kind: "web", source: testServer.url("/colour/20a040") })
        compare(surface.state, "READY")
        compare(view(surface).url, url)
    }

    // Chromium reports a first step of progress at once, also for a server that accepts and
    // never answers: the surface fails all the same, ten seconds after the load started.
    function test_serverThatNeverAnswersFails() {
        var surface = makeSurface(testServer.url("/never"))
        compare(surface.state, "LOADING")
        wait(8000)
        compare(surface.state, "LOADING")
        tryCompare(surface, "state", "FAILED", 6000)
    }

    function test_failedLoadFails() {
        var surface = makeSurface("http://127.0.0.1:1/")
        tryCompare(surface, "state", "FAILED", 20000)
        verify(/^Failed to load http:\/\/127\.0\.0\.1:1\/: /.test(surface.failureReason), surface.failureReason)
        verify(!surface.failureIsContentError, "a failed load is no error of the content")
    }

    function test_crashedRenderProcessReloadsThePage() {
        var surface = makeSurface(testServer.url("/colour/203040"))
        tryCompare(surface, "state", "READY", 20000)
        var loads = createTemporaryObject(spyComponent, testCase, { target: view(surface), signalName: "loadingChanged" })
        testServer.clearRequests()
        verify(renderProcesses.killAll() > 0, "a render process to kill")
        tryVerify(function () { return testServer.requests().length > 0 }, 10000, "the page is requested again")
        tryVerify(function () { return !view(surface).loading && loads.count >= 2 }, 10000)
        compare(surface.state, "READY")
        verify(view(surface).visible)
        compare(webSurfaceLogger.renderProcessEnds.length, 1, "the end is counted once")
        verify(["crashed", "killed", "abnormal"].indexOf(webSurfaceLogger.renderProcessEnds[0]) >= 0,
               webSurfaceLogger.renderProcessEnds[0])
    }

    // Kills the page's render process and waits until the page has been asked for again
    // and has loaded; how long after the kill the request came, in ms.
    function killAndAwaitReload(surface) {
        tryVerify(function () { return renderProcesses.count() > 0 }, 10000, "a render process to kill")
        testServer.clearRequests()
        var killed = Date.now()
        verify(renderProcesses.killAll() > 0, "a render process to kill")
        tryVerify(function () { return testServer.requests().length > 0 }, 10000, "the page is requested again")
        var pause = Date.now() - killed
        tryVerify(function () { return !view(surface).loading }, 10000, "the page loads again")
        return pause
    }

    // A page whose render process keeps ending is reloaded after a pause that doubles, and
    // at the third end its surface fails and starts no render process any more.
    function test_renderProcessThatKeepsEndingFailsTheSurface() {
        var surface = makeSurface(testServer.url("/colour/304050"))
        tryCompare(surface, "state", "READY", 20000)
        var first = killAndAwaitReload(surface)
        verify(first >= 900 && first < 5000, "first pause " + first + " ms")
        compare(surface.state, "READY")
        var second = killAndAwaitReload(surface)
        verify(second >= 1900 && second < 8000, "second pause " + second + " ms")
        compare(surface.state, "READY")

        tryVerify(function () { return renderProcesses.count() > 0 }, 10000, "a render process to kill")
        testServer.clearRequests()
        ignoreWarning(/^Render process of http:\/\/127\.0\.0\.1:\d+\/colour\/304050 ended .* 3 times; the page is given up$/)
        verify(renderProcesses.killAll() > 0)
        tryCompare(surface, "state", "FAILED", 5000)
        wait(6000)
        compare(testServer.requests().length, 0, "no reload after the third end")
        compare(renderProcesses.count(), 0, "no render process started")

        // Nor while it is cleaned up and goes.
        made.splice(made.indexOf(surface), 1)
        realSurfaceFactory.destroySurface(surface)
        var seen = 0
        for (var look = 0; look < 60; ++look) {
            seen = Math.max(seen, renderProcesses.count())
            wait(50)
        }
        verify(surface.objectName === undefined, "surface not deleted")
        compare(seen, 0, "a render process started during the clean-up")
    }

    // A build that takes the surface over, page and all, starts counting anew.
    function test_takenOverPageCountsItsRenderProcessEndsAnew() {
        var source = testServer.url("/colour/405060")
        var surface = makeSurface(source)
        tryCompare(surface, "state", "READY", 20000)
        killAndAwaitReload(surface)
        killAndAwaitReload(surface)
        surface.asset = createTemporaryObject(assetComponent, testCase, { tag: "next build", kind: "web", source: source })
        var pause = killAndAwaitReload(surface)
        verify(pause >= 900 && pause < 5000, "reloaded after " + pause + " ms as after a first end")
        compare(surface.state, "READY")
    }

    // A script that never ends while the page loads holds the load short of its end; the
    // surface fails 20 s after the load started, with a warning naming the page.
    function test_pageThatNeverFinishesLoadingFails() {
        var source = "data:text/html,<p>busy</p><script>for (;;) {}</script><p>never</p>"
        var surface = makeSurface(source)
        compare(surface.state, "LOADING")
        ignoreWarning(/^Failed to load data:text\/html,.*busy.*: not shown within 20 seconds \(load progress \d+ %\)$/)
        wait(15000)
        compare(surface.state, "LOADING")
        tryCompare(surface, "state", "FAILED", 8000)
        verify(view(surface).loading, "the load had not ended")

        // Its busy render process does not outlive the surface.
        made.splice(made.indexOf(surface), 1)
        realSurfaceFactory.destroySurface(surface)
        tryVerify(function() { return surface.objectName === undefined }, 10000, "surface not deleted")
        tryVerify(function () { return renderProcesses.count() === 0 }, 10000, "the busy render process ended")
    }

    // "[page] started" from its line becomes "[page:N] started"; warnings and errors keep
    // their levels; the page is named.
    function test_consoleMessagesReachTheLogger() {
        var surface = makeSurface(testServer.url("/console"))
        tryCompare(surface, "state", "READY", 20000)
        tryVerify(function () { return messagesLike(/deliberate failure/).length === 1 }, 5000)
        var started = messagesLike(/started/)
        compare(started.length, 1)
        verify(/^\[page:\d+\] started$/.test(started[0].message), started[0].message)
        compare(started[0].message, "[page:" + started[0].line + "] started")
        compare(started[0].level, 0)
        compare(started[0].page, testServer.url("/console"), "the page, for its allowance")
        compare(messagesLike(/^plain warning$/)[0].level, 1)
        compare(messagesLike(/deliberate failure/)[0].level, 2)
    }

    function test_cleanupDuringALoadWaitsForTheLoadToStop() {
        var surface = makeSurface(testServer.url("/never"))
        compare(surface.state, "LOADING")
        var done = createTemporaryObject(spyComponent, testCase, { target: surface, signalName: "cleanupDone" })
        var loadingWhenDone = []
        surface.cleanupDone.connect(function () { loadingWhenDone.push(view(surface).loading) })
        surface.initiateCleanup()
        tryCompare(done, "count", 1, 10000)
        compare(loadingWhenDone, [false])
        surface.initiateCleanup()
        wait(500)
        compare(done.count, 1)
        compare(view(surface).lifecycleState, WebEngineView.LifecycleState.Discarded)
        made.splice(made.indexOf(surface), 1)
        realSurfaceFactory.deleteSurfaceLater(surface)
        tryVerify(function() { return surface.objectName === undefined }, 5000, "surface not deleted")
    }

    // A clean-up lets the page's render process go and starts none: looked at until the
    // surface has gone, no render process appears that was not there before, and the
    // page's own ends.
    function test_cleanupStartsNoRenderProcess() {
        var surface = makeSurface(testServer.url("/colour/506070"))
        tryCompare(surface, "state", "READY", 20000)
        var before = renderProcesses.pids()
        var own = view(surface).renderProcessPid
        verify(before.indexOf(own) >= 0, "the page's render process " + own + " among " + before)
        made.splice(made.indexOf(surface), 1)
        realSurfaceFactory.destroySurface(surface)
        var started = []
        for (var look = 0; look < 250 && surface.objectName !== undefined; ++look) {
            renderProcesses.pids().forEach(function (pid) {
                if (before.indexOf(pid) < 0 && started.indexOf(pid) < 0)
                    started.push(pid)
            })
            wait(10)
        }
        verify(surface.objectName === undefined, "surface not deleted")
        compare(started, [], "render processes started by the clean-up")
        tryVerify(function () { return renderProcesses.pids().indexOf(own) < 0 }, 10000, "the page's render process ended")
    }

    // The asset's own headers go to its host only; "User-Agent" given as an asset header
    // goes everywhere; the viewer names itself in its user agent.
    function test_headersGoWhereTheyBelong() {
        var page = testServer.url("/embed?src=" + encodeURIComponent(otherHostServer.url("/pixel.png")))
        var surface = makeSurface(page, { headers: { "X-Asset": "for the page", "User-Agent": "signage-agent/1" } })
        tryCompare(surface, "state", "READY", 20000)
        tryVerify(function () { return otherHostServer.headersFor("/pixel.png").length > 0 }, 10000)
        var own = testServer.headersFor("/embed")[0]
        compare(own["X-Asset"], "for the page")
        compare(own["User-Agent"], "signage-agent/1")
        var other = otherHostServer.headersFor("/pixel.png")[0]
        compare(other["X-Asset"], undefined)
        compare(other["User-Agent"], "signage-agent/1")
    }

    function test_userAgentNamesTheViewer() {
        var surface = makeSurface(testServer.url("/headers"))
        tryCompare(surface, "state", "READY", 20000)
        var agent = testServer.headersFor("/headers")[0]["User-Agent"]
        verify(agent.indexOf("kestrova-viewer ") >= 0, agent)
        verify(agent.indexOf("QtWebEngine/") < 0, agent)
    }

    // Headers meant for an https page never travel in clear text, not even to its host.
    function test_headersOfAnHttpsAssetNeverGoOverHttp() {
        verify(testContent.writeFile(".verify_ssl", "False"))
        var picture = "http://127.0.0.1:" + testServer.port + "/pixel.png"
        var surface = makeSurface(tlsServer.url("/embed?src=" + encodeURIComponent(picture)),
                                  { headers: { "X-Asset": "secret" } })
        tryCompare(surface, "state", "READY", 20000)
        tryVerify(function () { return testServer.headersFor("/pixel.png").length > 0 }, 10000)
        compare(tlsServer.headersFor("/embed")[0]["X-Asset"], "secret")
        compare(testServer.headersFor("/pixel.png")[0]["X-Asset"], undefined)
    }

    // ".verify_ssl" turns certificate checks off only when it clearly says so.
    function test_certificateChecks_data() {
        return [
            { tag: "no setting yet", content: "", loads: false },
            { tag: "False", content: "False", loads: true },
            { tag: "no", content: "no", loads: true },
            { tag: "0", content: "0", loads: true },
            { tag: "true", content: "true", loads: false },
            { tag: "a typo", content: "Flase", loads: false },
            { tag: "yes", content: "yes", loads: false },
        ]
    }

    function test_certificateChecks(data) {
        verify(testContent.writeFile(".verify_ssl", data.content))
        var surface = makeSurface(tlsServer.url("/colour/406080"))
        tryVerify(function () { return surface.state === "READY" || surface.state === "FAILED" }, 20000)
        compare(surface.state, data.loads ? "READY" : "FAILED")
    }

    // What the file probe page sent to 127.0.0.2: a map from what it tried to what it got.
    function probeReports() {
        var reports = {}
        var requests = otherHostServer.requests()
        for (var i = 0; i < requests.length; ++i) {
            var match = /^\/report\?what=([^&]*)&text=(.*)$/.exec(requests[i].path)
            if (match) {
                var decode = function (text) { return decodeURIComponent(text.replace(/\+/g, " ")) }
                reports[decode(match[1])] = decode(match[2])
            }
        }
        return reports
    }

    // The probe page of the test server, fetched to be kept in the content folder.
    function probePage() {
        var request = new XMLHttpRequest()
        request.open("GET", testServer.url("/file-probe"))
        request.send()
        tryVerify(function () { return request.readyState === XMLHttpRequest.DONE }, 5000)
        compare(request.status, 200)
        return request.responseText
    }

    // A page kept in the content folder loads the files beside it there and nothing else
    // of the device's: not /etc/passwd, not a file next to the content folder, by no way a
    // page has (sync XHR, fetch, a frame, a picture, a form sent into a frame). A page from
    // the network loads no file at all.
    function test_pagesCannotReadTheDevicesFiles_data() {
        return [ { tag: "page in the content folder", local: true }, { tag: "page from the network", local: false } ]
    }

    function test_pagesCannotReadTheDevicesFiles(data) {
        var folderName = testContent.path.split("/").pop()
        var secret = "beside-the-content-" + folderName
        var svg = '<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8"><rect width="8" height="8" fill="#0f0"/>'
        verify(testContent.writeFile("../" + folderName + "-beside.svg", svg + "<text>" + secret + "</text></svg>"))
        verify(testContent.writeFile("picture.svg", svg + "</svg>"))
        var targets = ["file:///etc/passwd", "file://" + testContent.path + "-beside.svg"]
        // The content folder's own files under the content scheme, from a network page.
        var inside = "inside-the-content-" + folderName
        verify(testContent.writeFile("inside.txt", inside))
        if (!data.local)
            targets.push("kestrova-content://content/inside.txt")
        var query = "?report=" + encodeURIComponent("http://127.0.0.2:" + otherHostServer.port)
                + "&picture=" + encodeURIComponent(data.local ? "picture.svg" : "file://" + testContent.path + "/picture.svg")
                + targets.map(function (target) { return "&target=" + encodeURIComponent(target) }).join("")
        var source = testServer.url("/file-probe" + query)
        if (data.local) {
            verify(testContent.writeFile("probe.html", probePage()))
            source = "file://" + testContent.path + "/probe.html" + query
        }
        var surface = makeSurface(source)
        tryCompare(surface, "state", "READY", 20000)
        // A frame of a network page that is refused a file never reports a load.
        var expected = ["picture"]
        for (var i = 0; i < targets.length; ++i)
            expected = expected.concat(["xhr" + i, "fetch" + i, "img" + i, "form" + i], data.local ? ["iframe" + i] : [])
        tryVerify(function () {
            var reports = probeReports()
            return expected.every(function (what) { return reports[what] !== undefined })
        }, 15000, "every way reported: " + JSON.stringify(probeReports()))
        var reports = probeReports()
        compare(reports.picture, data.local ? "loaded" : "error")
        for (var what in reports) {
            verify(reports[what].indexOf("root:x:0:0") < 0, what + ": " + reports[what])
            verify(reports[what].indexOf(secret) < 0, what + ": " + reports[what])
            verify(reports[what].indexOf(inside) < 0, what + ": " + reports[what])
        }
        compare(reports.img1, "error", "the picture beside the content folder")
    }

    // A page kept in the content folder comes through the content scheme and loads its
    // style, script, picture and frame and reads files by XMLHttpRequest, by relative URLs
    // ("../" that stays inside too) or by file:// URLs of the folder. A link out of the
    // folder, a FIFO, a folder and a missing file are refused at once, and the page goes on.
    function test_localPageLoadsItsFolder() {
        compare(testContent.run("mkdir", ["-p", "pages"]), 0)
        compare(testContent.run("ln", ["-sf", "/etc/passwd", "pages/passwd"]), 0)
        verify(testContent.holdOpenFifo("pages/fifo.txt"))
        var pages = testContent.path + "/slides/pages/"
        verify(testContent.writeFile("slides/data.txt", "inside data"))
        verify(testContent.writeFile("slides/pages/style.css", "body { background: #20a040 }"))
        verify(testContent.writeFile("slides/pages/script.js", "console.log('[local] script ran')"))
        verify(testContent.writeFile("slides/pages/frame.html", "<script>console.log('[local] frame ' + location.protocol)</script>"))
        verify(testContent.writeFile("slides/pages/pic.svg", '<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8"/>'))
        verify(testContent.writeFile("slides/pages/page.html",
            "<!doctype html><html><head><link rel=stylesheet href=style.css><script src=script.js></script></head><body>"
            + "<img src=pic.svg onload=\"console.log('[local] img loaded')\" onerror=\"console.log('[local] img error')\">"
            + "<img src='file://" + pages + "pic.svg' onload=\"console.log('[local] file img loaded')\""
            + " onerror=\"console.log('[local] file img error')\"><iframe src=frame.html></iframe><script>"
            + "function read(what, url) { var xhr = new XMLHttpRequest(); xhr.open('GET', url);"
            + " xhr.onload = function () { console.log('[local] ' + what + ' ' + xhr.status + ' ' + xhr.responseText.slice(0, 20)) };"
            + " xhr.onerror = function () { console.log('[local] ' + what + ' error') }; xhr.send() }"
            + "read('data', '../data.txt'); read('passwd', 'passwd'); read('fifo', 'fifo.txt'); read('folder', '.');"
            + "read('missing', 'missing.txt'); read('out', '../../../../etc/passwd');"
            + "</script></body></html>"))
        var surface = makeSurface("file://" + pages + "page.html")
        tryCompare(surface, "state", "READY", 20000)
        compare(view(surface).url.toString(), "kestrova-content://content/slides/pages/page.html")
        var expected = ["script ran", "img loaded", "file img loaded", "frame kestrova-content:", "data 200 inside data",
                        "passwd error", "fifo error", "folder error", "missing error", "out error"]
        var said = function () { return messagesLike(/^\[local:\d+\] /).map(function (m) { return m.message.replace(/^\[local:\d+\] /, "") }) }
        tryVerify(function () { return expected.every(function (text) { return said().indexOf(text) >= 0 }) }, 10000,
                  "said: " + JSON.stringify(said()))
        compare(said().length, expected.length, JSON.stringify(said()))
        tryVerify(function () {
            var pixel = grabImage(surface).pixel(300, 170)
            return Math.abs(pixel.r * 255 - 0x20) < 8 && Math.abs(pixel.g * 255 - 0xa0) < 8
        }, 5000, "the style's green on screen")
        testContent.releaseFifos()
    }

    // Dialogs are answered at once without a dialog being made (alert returns, confirm is
    // false, prompt null) and window.open opens nothing: no view, no render process.
    function test_dialogsAndWindowsAreRefusedAtOnce() {
        var surface = makeSurface(testServer.url("/colour/102030"))
        tryCompare(surface, "state", "READY", 20000)
        var renderers = renderProcesses.count()
        var newViews = createTemporaryObject(spyComponent, testCase, { target: view(surface), signalName: "newViewRequested" })
        var dialogs = makeSurface(testServer.url("/dialogs"))
        var dialogViews = createTemporaryObject(spyComponent, testCase, { target: view(dialogs), signalName: "newViewRequested" })
        tryCompare(dialogs, "state", "READY", 20000)
        tryVerify(function () { return messagesLike(/^\[dialogs:\d+\] answered/).length === 1 }, 10000)
        compare(messagesLike(/^\[dialogs:\d+\] answered/)[0].message.replace(/^\[dialogs:\d+\] /, ""),
                "answered false null null")
        wait(2000)
        compare(dialogViews.count, 0)
        compare(newViews.count, 0)
        verify(renderProcesses.count() <= renderers + 1, renderProcesses.count() + " render processes, "
               + renderers + " before the page")
        compare(testServer.headersFor("/colour/ff0000").length, 0, "a window's page was requested")
    }

    // js_injection holds the script as a JSON string; one that is not valid JSON costs one
    // warning naming the asset, and the page loads without it.
    function test_jsInjection_data() {
        return [
            { tag: "valid", injection: JSON.stringify("console.log('[injected] ran')"), runs: true },
            { tag: "not JSON", injection: "console.log('[injected] ran')", runs: false },
            { tag: "JSON but no string", injection: JSON.stringify({ script: "console.log('[injected] ran')" }), runs: false },
        ]
    }

    function test_jsInjection(data) {
        if (!data.runs)
            ignoreWarning(new RegExp("js_injection of Asset injected .* is not valid JSON"))
        var surface = makeSurface(testServer.url("/colour/304050"), { tag: "injected", js_injection: data.injection })
        tryCompare(surface, "state", "READY", 20000)
        if (data.runs)
            tryVerify(function () { return messagesLike(/^\[injected:\d+\] ran$/).length === 1 }, 5000)
        else
            wait(1000)
        compare(messagesLike(/injected/).length, data.runs ? 1 : 0)
    }

    // A page never waits on a prompt nobody on a signage screen can answer.
    function test_permissionsOtherThanLocationAreRefused() {
        var surface = makeSurface(testServer.url("/camera"))
        tryCompare(surface, "state", "READY", 20000)
        tryVerify(function () { return messagesLike(/^\[camera:\d+\] /).length === 1 }, 10000)
        verify(/refused/.test(messagesLike(/^\[camera:\d+\] /)[0].message), messagesLike(/camera/)[0].message)
    }
}
