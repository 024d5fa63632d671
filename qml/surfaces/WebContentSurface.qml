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

    // Hidden and discarded, the page lets its render process go and the view keeps no page
    // at all; any load now, even of an empty page, would start a render process only for
    // it to end with the surface.
    function doCleanup() {
        view.visible = false
        view.lifecycleState = WebEngineView.LifecycleState.Discarded
        console.log("Cleanup done for: '" + view.url + "'")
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
        // The load asked for before the view was set up has only now begun.
        if (loadRequest.status === WebEngineView.LoadStartedStatus) {
            view.stop()
            return
        }
        console.log("Load of " + view.url + " ended (status " + loadRequest.status + ") after a cleanup request, cleaning up")
        finishCleanup()
    }

    // Called by the surface factory; a page still loading is stopped first. A view not set
    // up yet (a clean-up in the same turn of the event loop as the asset) has no page to
    // discard and would begin its load later all the same: its load is awaited and stopped.
    function initiateCleanup() {
        if (cleaningUp) {
            console.log("Already cleaning up " + stringify())
            return
        }
        cleaningUp = true
        if (!view.loading && view.loadBegun) {
            finishCleanup()
            return
        }
        view.loadingChanged.connect(loadStoppedForCleanup)
        console.log("Stopping the web asset for: '" + view.url + "' which is loading: " + view.loading)
        cleanupStopTimer.start()
        view.stop()
    }
}
