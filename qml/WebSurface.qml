import QtQuick 2.2
import QtWebEngine 1.10
import Kestrova 1.0

// A web page as an asset. The page is loaded hidden and shown once it has loaded; a
// surface taken over by the next build keeps its page running.
MediaSurface {
    id: surface

    property bool cleanupSignaled: false
    // A load that does not end when told to stop still lets the surface go.
    readonly property int cleanupStopTimeout: 5000

    KestrovaWebView {
        id: webOutput
    }

    Timer {
        id: cleanupStopTimer
        interval: surface.cleanupStopTimeout
        onTriggered: {
            console.warn("Load did not stop within " + interval + " ms after a cleanup request, cleaning up")
            surface.finishCleanup()
        }
    }

    onAssetChanged: {
        if (!asset)
            return
        console.info("Web asset type: " + asset.kind)
        // Surfaces never change their page: a second asset only comes with a take-over.
        if (webOutput.url.toString() !== "about:blank")
            return
        Util.assert(asset.kind === "web" || asset.kind === "edge-app", "WebSurface given a " + asset.kind + " asset")
        prepareWeb()
    }

    onInTransitionChanged: webOutput.layer.enabled = inTransition
    onShouldShowAnimationsChanged: webOutput.layer.enabled = !shouldShowAnimations

    function prepareWeb() {
        setContent(webOutput)
        var url = asset.source
        if (webOutput.url.toString() !== url) {
            webOutput.visible = false
            webOutput.url = url
            state = "LOADING"
        } else if (!webOutput.visible) {
            render()
        } else {
            state = "READY"
        }
    }

    function render() {
        console.debug("Rendering " + asset.stringify())
        webOutput.lifecycleState = WebEngineView.LifecycleState.Active
        _render()
        console.info("Web asset is loaded; Showing it soon...")
        repaintTimer.interval = 100
        repaintTimer.restart()
    }

    function play() {
        _play()
        state = "STOPPED"
    }

    function doCleanup() {
        webOutput.visible = false
        webOutput.lifecycleState = WebEngineView.LifecycleState.Discarded
        console.info("Cleanup done for: '" + webOutput.url + "'")
        webOutput.url = "about:blank"
    }

    function finishCleanup() {
        cleanupStopTimer.stop()
        if (cleanupSignaled)
            return
        cleanupSignaled = true
        doCleanup()
        console.info("Cleanup done " + stringify())
        cleanupDone(surface)
    }

    function loadStoppedForCleanup(loadRequest) {
        if (cleanupSignaled)
            return
        if (loadRequest.status === WebEngineView.LoadStoppedStatus)
            console.info("Load stopped after a cleanup request, cleaning up")
        else
            console.warn("Load stopped with status: " + loadRequest.status + " after a cleanup request")
        finishCleanup()
    }

    // Called by the surface factory; a page still loading is stopped first.
    function initiateCleanup() {
        if (cleaningUp) {
            console.info("Already cleaning up " + stringify())
            return
        }
        cleaningUp = true
        if (!webOutput.loading) {
            finishCleanup()
            return
        }
        webOutput.loadingChanged.connect(loadStoppedForCleanup)
        console.info("Stopping the web asset for: '" + webOutput.url + "' which is loading: " + webOutput.loading)
        cleanupStopTimer.start()
        webOutput.stop()
    }
}
