import QtQuick 2.2
import QtWebEngine 1.10
import Kestrova 1.0

// Base of the surfaces that show a web view (web pages and edge apps): the page is shown
// once it has loaded, keeps running when played, and a cleanup waits for a running load
// to stop before the surface goes.
MediaSurface {
    id: surface

    property alias webOutput: view
    property int minLoggingLevel: WebEngineView.WarningMessageLevel
    // Time the shown page gets to paint before the surface counts as ready.
    property int renderDelay: 100
    property bool cleanupSignaled: false
    // A load that does not end when told to stop still lets the surface go.
    readonly property int cleanupStopTimeout: 5000

    KestrovaWebView {
        id: view
        minLoggingLevel: surface.minLoggingLevel
    }

    Timer {
        id: cleanupStopTimer
        interval: surface.cleanupStopTimeout
        onTriggered: {
            console.warn("Load of " + view.url + " did not stop within " + interval + " ms after a cleanup request, cleaning up")
            surface.finishCleanup()
        }
    }

    // A build that takes the surface over keeps its page, which gets the full count of
    // render process ends again.
    onAssetChanged: {
        if (asset && view.url.toString() !== "about:blank")
            view.renderProcessEnds = 0
    }

    onInTransitionChanged: view.layer.enabled = inTransition
    onShouldShowAnimationsChanged: view.layer.enabled = !shouldShowAnimations

    // Called by the web view once the page has loaded and may be shown.
    function render() {
        console.debug("Rendering " + asset.stringify())
        view.lifecycleState = WebEngineView.LifecycleState.Active
        _render()
        console.log("Web asset is loaded; Showing it soon...")
        repaintTimer.interval = renderDelay
        repaintTimer.restart()
    }

    // The page stays on screen and running; the surface has no playing time of its own.
    function play() {
        _play()
        state = "STOPPED"
    }

    function doCleanup() {
        view.visible = false
        view.lifecycleState = WebEngineView.LifecycleState.Discarded
        console.log("Cleanup done for: '" + view.url + "'")
        // An empty page would need a render process, which a page given up must not get.
        if (!view.givenUp)
            view.url = "about:blank"
    }

    function finishCleanup() {
        cleanupStopTimer.stop()
        if (cleanupSignaled)
            return
        cleanupSignaled = true
        doCleanup()
        console.log("Cleanup done " + stringify())
        cleanupDone(surface)
    }

    function loadStoppedForCleanup(loadRequest) {
        if (cleanupSignaled)
            return
        if (loadRequest.status === WebEngineView.LoadStoppedStatus)
            console.log("Load stopped after a cleanup request, cleaning up")
        else
            console.warn("Load stopped with status: " + loadRequest.status + " after a cleanup request")
        finishCleanup()
    }

    // Called by the surface factory; a page still loading is stopped first.
    function initiateCleanup() {
        if (cleaningUp) {
            console.log("Already cleaning up " + stringify())
            return
        }
        cleaningUp = true
        if (!view.loading) {
            finishCleanup()
            return
        }
        view.loadingChanged.connect(loadStoppedForCleanup)
        console.log("Stopping the web asset for: '" + view.url + "' which is loading: " + view.loading)
        cleanupStopTimer.start()
        view.stop()
    }
}
