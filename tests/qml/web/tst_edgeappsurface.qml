import QtQuick 2.15
import QtTest 1.2
import Kestrova 1.0

// Edge-app surfaces made by the real surface factory, as a layer makes them, with the real
// edge app server and web settings: local apps written into the content's assets folder,
// remote apps and OAuth2 token endpoints on the test web servers of 127.0.0.1 and
// 127.0.0.2.
TestCase {
    id: testCase
    name: "EdgeAppSurface"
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
        verify(edgeServer.port() > 0, "edge app server")
        verify(testServer.port > 0 && otherHostServer.port > 0, "test web servers")
        // One page for every local app: the runtime script, then a colour from the settings.
        verify(testContent.writeFile("assets/page-0001",
            "<!doctype html><html><head><script src=\"kestrova.js?version=1\"></script></head>"
            + "<body style=\"margin:0\"><script>document.body.style.background = kestrova.settings.colour"
            + "</script></body></html>"))
    }

    function cleanup() {
        var surfaces = made
        made = []
        for (var i = 0; i < surfaces.length; ++i)
            destroySurface(surfaces[i])
        testServer.clearRequests()
        otherHostServer.clearRequests()
    }

    function destroySurface(surface) {
        var index = made.indexOf(surface)
        if (index >= 0)
            made.splice(index, 1)
        realSurfaceFactory.destroySurface(surface)
        tryVerify(function() { return surface.objectName === undefined }, 10000, "surface not deleted")
    }

    function edgeAsset(values) {
        var all = { tag: values.source, kind: "edge-app" }
        for (var key in values)
            all[key] = values[key]
        return createTemporaryObject(assetComponent, testCase, all)
    }

    // As a layer makes an edge-app surface: the profile first, then the asset.
    function makeSurface(values) {
        var surface = realSurfaceFactory.createSurface("edge-app", stage)
        verify(surface, "no edge-app surface")
        made.push(surface)
        surface.parentLayer = createTemporaryObject(listeningLayer, testCase)
        surface.width = stage.width
        surface.height = stage.height
        webSettings.setupWebSettings(surface)
        surface.asset = edgeAsset(values)
        return surface
    }

    function localApp(source, colour, more) {
        var values = { source: source, entrypoint: "index.html", file_tree: { "index.html": "page-0001" },
                       settings: { colour: colour } }
        for (var key in more)
            values[key] = more[key]
        return values
    }

    function remoteApp(source, tokenPath) {
        var page = testServer.url("/embed?src=" + testServer.url("/pixel.png") + "&src="
                                  + otherHostServer.url("/pixel.png"))
        return { source: source, entrypoint: page,
                 settings: { oauth2_client_id: "board", oauth2_client_secret: "s3cret+x",
                             oauth2_endpoint: testServer.url(tokenPath) } }
    }

    function view(surface) {
        return surface.webOutput
    }

    function shows(surface, colour) {
        var pixel = grabImage(surface).pixel(160, 90)
        return Math.abs(pixel.r * 255 - parseInt(colour.substr(1, 2), 16)) < 8
            && Math.abs(pixel.g * 255 - parseInt(colour.substr(3, 2), 16)) < 8
            && Math.abs(pixel.b * 255 - parseInt(colour.substr(5, 2), 16)) < 8
    }

    function tokenRequests() {
        return testServer.requests().filter(function (r) { return r.path.indexOf("/token") === 0 })
    }

    function test_localAppShowsAtOnce() {
        var surface = makeSurface(localApp("clock", "#20a040", { entrypoint: "" }))
        compare(surface.asset.entrypoint, "index.html", "an empty entry point opens index.html")
        tryCompare(surface, "state", "READY", 20000)
        compare(surface.parentLayer.states, ["LOADING", "RENDERING", "READY"])
        compare(view(surface).url.toString(),
                "http://127.0.0.1:" + edgeServer.port() + "/edge/" + edgeServer.appId("clock") + "/index.html")
        verify(view(surface).visible)
        tryVerify(function () { return shows(surface, "#20a040") }, 5000, "the app's green on screen")
    }

    // The setting asks the viewer to wait for the app; ready_signal lets it show at once.
    function test_readyNotification_data() {
        return [
            { tag: "setting 1 waits", settings: { colour: "#2040c0", kestrova_render_notification: "1" },
              readySignal: false, waits: true },
            { tag: "setting 1 with ready_signal", settings: { colour: "#2040c0", kestrova_render_notification: "1" },
              readySignal: true, waits: false },
            { tag: "setting 0", settings: { colour: "#2040c0", kestrova_render_notification: "0" },
              readySignal: false, waits: false },
        ]
    }

    function test_readyNotification(data) {
        var surface = makeSurface(localApp("notifying", "", { settings: data.settings, ready_signal: data.readySignal }))
        if (!data.waits) {
            tryCompare(surface, "state", "READY", 20000)
            return
        }
        tryCompare(view(surface), "loadProgress", 100, 20000)
        wait(1000)
        compare(surface.state, "LOADING")
        verify(!view(surface).visible, "hidden until the app is ready")
        verify(!shows(surface, "#2040c0"))

        var readyPosts = createTemporaryObject(spyComponent, testCase,
                                               { target: edgeServer, signalName: "edgeAppReadyForRender" })
        view(surface).runJavaScript("kestrova.signalReadyForRendering()")
        tryCompare(readyPosts, "count", 1, 5000)
        tryCompare(surface, "state", "READY", 5000)
        tryVerify(function () { return shows(surface, "#2040c0") }, 5000, "the app's blue on screen")
    }

    // An app that asks to be waited for and never says it is ready fails 10 s after its
    // page loaded, as an error of the content, with the reason for the line that skips its
    // build.
    function test_appNeverReadyFails() {
        var surface = makeSurface(localApp("silent", "#2040c0", { settings: { colour: "#2040c0",
                                                                              kestrova_render_notification: "1" } }))
        tryCompare(view(surface), "loadProgress", 100, 20000)
        wait(8000)
        compare(surface.state, "LOADING")
        tryCompare(surface, "state", "FAILED", 5000)
        compare(surface.failureReason, "did not signal ready within 10 s of loading")
        verify(surface.failureIsContentError)
        compare(surface.failureCause, "ready_signal_missing")
    }

    // The token goes as "Authorization" on every request to the app's host, and only there.
    function test_remoteAppWithOAuth2Token() {
        var values = remoteApp("board", "/token")
        var surface = makeSurface(values)
        tryCompare(surface, "state", "READY", 20000)
        compare(view(surface).url.toString(), values.entrypoint)
        tryVerify(function () { return otherHostServer.headersFor("/pixel.png").length > 0
                                       && testServer.headersFor("/pixel.png").length > 0 }, 10000)
        compare(tokenRequests().length, 1)
        compare(testServer.headersFor("/embed")[0]["Authorization"], "Bearer test-token")
        compare(testServer.headersFor("/pixel.png")[0]["Authorization"], "Bearer test-token")
        compare(otherHostServer.headersFor("/pixel.png")[0]["Authorization"], undefined)
    }

    function test_tokenFailureFailsTheSurface() {
        var surface = makeSurface(remoteApp("refused-board", "/refused"))
        tryCompare(surface, "state", "FAILED", 20000)
        compare(view(surface).url.toString(), "about:blank")
        compare(testServer.headersFor("/embed").length, 0)
    }

    // A second surface of the app on screen (the next build preparing) neither reloads nor
    // hides the first; both use the one served entry.
    function test_secondServeLeavesTheShownSurfaceAlone() {
        var first = makeSurface(localApp("shared", "#c04020"))
        tryCompare(first, "state", "READY", 20000)
        var url = view(first).url
        var loads = createTemporaryObject(spyComponent, testCase, { target: view(first), signalName: "loadingChanged" })
        var second = makeSurface(localApp("shared", "#c04020"))
        tryCompare(second, "state", "READY", 20000)
        compare(loads.count, 0)
        compare(first.state, "READY")
        compare(view(first).url, url)
        verify(view(first).visible)
        compare(view(second).url, url)

        // Each stops serving once: the entry goes with the last surface.
        destroySurface(second)
        compare(edgeServer.appId("shared"), url.toString().split("/")[4])
        destroySurface(first)
        compare(edgeServer.appId("shared"), "")
    }

    // The token flow of another surface of the same app fails: only that surface fails.
    function test_otherSurfacesTokenFailureLeavesTheShownSurfaceAlone() {
        var first = makeSurface(remoteApp("remote-shared", "/token"))
        tryCompare(first, "state", "READY", 20000)
        var loads = createTemporaryObject(spyComponent, testCase, { target: view(first), signalName: "loadingChanged" })
        var second = makeSurface(remoteApp("remote-shared", "/refused"))
        tryCompare(second, "state", "FAILED", 20000)
        wait(200)
        compare(first.state, "READY")
        verify(view(first).visible)
        compare(loads.count, 0)
    }

    // A take-over while the token is still on its way does not serve the app again, and a
    // take-over of the loaded app does not either; the surface stops serving once.
    function test_preparedTwiceServesOnce() {
        var values = remoteApp("slow-board", "/token?ms=1500")
        var surface = makeSurface(values)
        compare(surface.state, "LOADING")
        compare(view(surface).url.toString(), "about:blank")
        surface.asset = edgeAsset(values)
        tryCompare(surface, "state", "READY", 20000)
        surface.asset = edgeAsset(values)
        compare(surface.state, "READY")
        wait(200)
        compare(tokenRequests().length, 1)
        verify(edgeServer.appId("slow-board") !== "")
        destroySurface(surface)
        compare(edgeServer.appId("slow-board"), "")
    }
}
