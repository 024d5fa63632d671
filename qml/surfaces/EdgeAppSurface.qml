import QtQuick 2.15
import QtWebEngine 1.10
import Kestrova 1.0

// An edge app as an asset. The edge server serves it (a remote app only gets its headers
// and token there); once the server says so the app is loaded hidden, and shown when it
// has loaded, or when it has said it is ready if it asks to be waited for.
WebContentSurface {
    id: surface

    // The app name this surface served, so that it stops serving exactly that, once.
    property string servedApp: ""
    // From this surface's serve until the server answers it. The server speaks per app
    // name: only while waiting does an answer concern this surface, so another surface
    // serving the same app never reloads, hides or fails this one.
    property bool awaitingServer: false

    minLoggingLevel: WebEngineView.InfoMessageLevel
    renderDelay: surface.repaintDelayMillis

    onAssetChanged: {
        if (!asset)
            return
        // Taken over together with its loaded app: prepared already.
        if (webOutput.url.toString() !== "about:blank")
            return
        Util.assert(asset.kind === "edge-app", "EdgeAppSurface given a " + asset.kind + " asset")
        prepareEdgeApp()
    }

    Component.onDestruction: {
        if (servedApp !== "")
            edgeServer.stopServingApp(servedApp)
    }

    function getEdgeAppId() {
        return edgeServer.appId(asset.source)
    }

    function getUrl() {
        if (!edgeServer.isLocalApp(asset.entrypoint))
            return asset.entrypoint
        return "http://127.0.0.1:" + edgeServer.port() + "/edge/" + getEdgeAppId() + "/" + asset.entrypoint
    }

    function prepareEdgeApp() {
        // Taken over while its serve is still under way: it is served once already.
        if (servedApp !== "")
            return
        if (asset.entrypoint === "")
            asset.entrypoint = "index.html"
        if (!edgeServer.ensureEdgeAppAssetsExist(Util._.values(asset.file_tree))) {
            console.warn("All edge app assets need to be downloaded to be able to play edge app.")
            fail("the app's files are not all in the content folder")
            return
        }
        state = "LOADING"
        servedApp = asset.source
        // The answer may come before serveApp returns.
        awaitingServer = true
        edgeServer.serveApp(asset.source, asset.entrypoint, asset.ready_signal, asset.file_tree, asset.settings)
    }

    function isOwnAnswer(appName) {
        return awaitingServer && !!asset && appName === asset.source && !cleaningUp
    }

    Connections {
        target: edgeServer

        function onEdgeAppReady(appName, readyToRender) {
            if (!surface.isOwnAnswer(appName))
                return
            surface.awaitingServer = false
            if (!readyToRender)
                console.log("Edge app will require readyToRender notification to be shown on screen.")
            console.log("Edge app: " + appName + " ready for loading")
            webOutput.readyToRender = readyToRender
            surface.setContent(webOutput)
            var url = surface.getUrl()
            webSettings.installRequestInterceptor(surface, surface.asset.entrypoint,
                                                  edgeServer.getAppHttpHeaders(appName), false)
            webOutput.visible = false
            webOutput.loadPage(url)
            surface.state = "LOADING"
            webOutput.checkLoad()
        }

        // Sent by the app's page through kestrova.signalReadyForRendering().
        function onEdgeAppReadyForRender(appName) {
            if (!surface.asset || appName !== surface.asset.source || surface.cleaningUp)
                return
            webOutput.readyToRender = true
        }

        function onEdgeAppFailed(appName) {
            if (!surface.isOwnAnswer(appName))
                return
            surface.awaitingServer = false
            console.warn("Edge App initialization failed. Skipping the build.")
            surface.fail("the edge app could not be set up")
        }
    }
}
