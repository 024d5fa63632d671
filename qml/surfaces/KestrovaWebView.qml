import QtQuick 2.2
import QtWebEngine 1.10
import Kestrova 1.0

// The web engine view of web and edge-app surfaces. It reports load progress, failures,
// certificate decisions, console output and crashes of its render process to the surface
// document around it, whose root has the id `surface`.
WebEngineView {
    id: webOutput

    objectName: "webOutput"
    // The edge-app surface shows info messages too; every message is forwarded anyway.
    property int minLoggingLevel: WebEngineView.WarningMessageLevel
    // Edge apps that announce their own readiness clear it until they have.
    property bool readyToRender: true
    // Chromium reports a first step of progress as soon as a load starts, so a load that
    // never gets an answer stays there rather than at 0.
    readonly property int initialLoadProgress: 10
    // A load (and, for an edge app, its announcement that it is ready) ends within this
    // time or the surface fails.
    readonly property int loadLimitMillis: 20000
    // An edge app that asks to be waited for says it is ready within this time of its page
    // having loaded, or its build fails. A page held hidden gets no animation frames: an app
    // that waits for one before it says so never does.
    readonly property int readySignalLimitMillis: 10000
    // A render process that ended abnormally is restarted after this time, doubled at each
    // further end; the page is given up at the last end allowed.
    readonly property int firstReloadDelay: 1000
    readonly property int maxRenderProcessEnds: 3
    // Whether a load has begun: the view sets itself up a turn of the event loop after it
    // is made and only then loads the page it was given.
    property bool loadBegun: false
    // Abnormal ends of the page's render process since the surface's build began.
    property int renderProcessEnds: 0
    readonly property bool givenUp: renderProcessEnds >= maxRenderProcessEnds

    visible: false
    enabled: false
    anchors.centerIn: parent
    width: Util.isVerticalOrientation() ? parent.height : parent.width
    height: Util.isVerticalOrientation() ? parent.width : parent.height
    layer.sourceRect: Qt.rect(0, 0, width, height)
    url: 'about:blank'

    settings.allowRunningInsecureContent: true
    settings.autoLoadIconsForPage: false
    settings.dnsPrefetchEnabled: false
    settings.playbackRequiresUserGesture: false
    settings.pluginsEnabled: false
    settings.showScrollBars: false
    settings.webGLEnabled: true
    settings.localStorageEnabled: true
    // window.open gets no window: nothing on a signage screen could show or close it.
    settings.javascriptCanOpenWindows: false

    // What the page asked for and was refused (dialogs, menus, windows), by kind: each is
    // logged once for the page, however often it asks.
    property var refusedRequests: ({})
    // The asset's js_injection is not valid JSON; said once for the page.
    property bool injectionRefused: false

    // A surface being cleaned up has no load of its own any more: the stop its clean-up
    // asked for shows no page.
    function isCurrentLoad() {
        return surface.content === webOutput && surface.state === "LOADING" && !surface.cleaningUp
    }

    function checkLoad() {
        console.log("Load progress: " + loadProgress)
        if (!isCurrentLoad() || url.toString() === "about:blank" || loadProgress !== 100)
            return
        if (!readyToRender) {
            console.log("Page loaded. Waiting for readyToRender to be set.")
            // From here the app's own limit counts, not the load's.
            loadLimit.stop()
            if (!readySignalLimit.running)
                readySignalLimit.start()
            readyToRenderPoll.start()
            return
        }
        console.log("WebView " + url + " ready (surface.content: " + surface.content + ", surface.state: "
                     + surface.state + ")")
        if (isCurrentLoad())
            surface.render()
    }

    // Loads the surface's page. The load limit counts from here, not from the engine's
    // first word about the load: a load the engine never begins fails in time as well.
    function loadPage(target) {
        url = target
        loadLimit.restart()
    }

    // "[app] started" from line 12 becomes "[app:12] started".
    function tagWithLine(message, lineNumber) {
        return message.replace(/\[([^\]]+)\]/, function (match, group) { return "[" + group + ":" + lineNumber + "]" })
    }

    function refuse(kind) {
        if (refusedRequests[kind])
            return
        refusedRequests[kind] = true
        console.info("Page " + url + " asked for " + kind + "; pages on this screen get none")
    }

    // The script of the asset's js_injection, which holds it as a JSON string; "" when
    // there is none or it is not valid JSON.
    function injectedScript() {
        if (!surface.asset || surface.asset.js_injection === "")
            return ""
        try {
            var script = JSON.parse(surface.asset.js_injection)
            if (typeof script !== "string")
                throw new Error("it holds no string")
            return script
        } catch (error) {
            if (!injectionRefused) {
                injectionRefused = true
                console.warn("js_injection of " + surface.asset.stringify() + " is not valid JSON ("
                             + error.message + "); the page loads without it")
            }
            return ""
        }
    }

    // Gives up the page: no reload comes any more and the surface fails.
    function giveUp(reason) {
        delayedReload.stop()
        loadProgressCheck.stop()
        loadLimit.stop()
        readySignalLimit.stop()
        readyToRenderPoll.stop()
        console.warn(reason)
        surface.fail(reason)
    }

    Timer {
        id: delayedReload
        interval: webOutput.firstReloadDelay
        onTriggered: {
            if (!surface.cleaningUp)
                webOutput.reload()
        }
    }

    Timer {
        id: loadProgressCheck
        objectName: "loadProgressCheck"
        interval: 10000
        onTriggered: {
            if (webOutput.loadProgress <= webOutput.initialLoadProgress)
                webOutput.giveUp("Failed to load. Load progress is 0 and didn't change within 10 seconds")
            console.info("Load progress after 10 seconds: " + webOutput.loadProgress)
        }
    }

    // A page whose scripts never let its load end (a loop in an inline script holds the
    // progress at 70 %) fails here rather than keeping the build before on screen for the
    // whole time playback gives a build to load.
    Timer {
        id: loadLimit
        objectName: "loadLimit"
        interval: webOutput.loadLimitMillis
        onTriggered: {
            if (webOutput.isCurrentLoad())
                webOutput.giveUp("Failed to load " + webOutput.url + ": not shown within " + interval / 1000
                                 + " seconds (load progress " + webOutput.loadProgress + " %)")
        }
    }

    Timer {
        id: readySignalLimit
        objectName: "readySignalLimit"
        interval: webOutput.readySignalLimitMillis
        onTriggered: {
            if (webOutput.readyToRender || !webOutput.isCurrentLoad())
                return
            readyToRenderPoll.stop()
            surface.fail("did not signal ready within " + interval / 1000 + " s of loading", true, "ready_signal_missing")
        }
    }

    Timer {
        id: readyToRenderPoll
        interval: 250
        repeat: true
        onTriggered: {
            if (webOutput.readyToRender) {
                stop()
                readySignalLimit.stop()
                console.log("WebView " + webOutput.url + " ready (surface.content: " + surface.content
                             + ", surface.state: " + surface.state + ")")
                if (webOutput.isCurrentLoad())
                    surface.render()
            } else {
                console.log("Page is not ready to be shown")
            }
        }
    }

    onLoadingChanged: function (loadRequest) {
        loadBegun = true
        if (!isCurrentLoad())
            return
        if (loadRequest.status === WebEngineView.LoadStartedStatus) {
            loadProgressCheck.restart()
            if (!loadLimit.running)
                loadLimit.start()
        } else {
            loadProgressCheck.stop()
        }
        if (loadRequest.status === WebEngineView.LoadFailedStatus) {
            giveUp("Failed to load " + loadRequest.url + ": " + loadRequest.errorString + "(" + loadRequest.errorCode + ")")
            return
        }
        checkLoad()
    }

    onCertificateError: function (error) {
        if (webSettings.sslVerificationEnabled())
            error.rejectCertificate()
        else
            error.ignoreCertificateError()
    }

    // A crashed or killed render process: the page comes back after a pause that doubles
    // with every end, and the surface keeps its state. A page that keeps ending its render
    // process fails its build and gets no new one.
    onRenderProcessTerminated: function (terminationStatus, exitCode) {
        if (terminationStatus === WebEngineView.NormalTerminationStatus || surface.cleaningUp)
            return
        renderProcessEnds += 1
        webSurfaceLogger.renderProcessEnded(terminationStatus === WebEngineView.CrashedTerminationStatus ? "crashed"
                                            : terminationStatus === WebEngineView.KilledTerminationStatus ? "killed"
                                            : "abnormal")
        var ended = "Render process of " + url + " ended (status " + terminationStatus + ", code " + exitCode + ")"
        if (givenUp) {
            giveUp(ended + " " + renderProcessEnds + " times; the page is given up")
            return
        }
        delayedReload.interval = firstReloadDelay * Math.pow(2, renderProcessEnds - 1)
        console.warn(ended + "; reloading in " + delayedReload.interval + " ms")
        delayedReload.restart()
    }

    onJavaScriptConsoleMessage: function (level, message, lineNumber, sourceID) {
        webSurfaceLogger.logMessage(tagWithLine(message, lineNumber), lineNumber, level, url.toString())
    }

    onLoadProgressChanged: {
        if (url.toString() === "about:blank" || loadProgress < 100)
            return
        // The end of a load may be told before its progress reaches 100 %: the page is
        // then ready now, not when some limit fires.
        if (!loading)
            checkLoad()
        var script = injectedScript()
        if (script === "")
            return
        console.log("Running js_injection:\n" + script)
        runJavaScript(script, function (result) { console.log("Result of running jscript injection: " + result) })
    }

    // A page never waits on a prompt nobody can answer: only the location is given.
    onFeaturePermissionRequested: function (securityOrigin, feature) {
        if (feature === WebEngineView.Geolocation) {
            console.log("Location requested.")
            grantFeaturePermission(securityOrigin, feature, true)
        } else {
            grantFeaturePermission(securityOrigin, feature, false)
        }
    }

    // Nobody can answer a dialog or use a menu on a signage screen: every such request is
    // answered at once, without a dialog being made, so the page never waits on it.
    onJavaScriptDialogRequested: function (request) {
        request.accepted = true
        // A page asking to be kept when it is left goes all the same.
        if (request.type === JavaScriptDialogRequest.DialogTypeBeforeUnload)
            request.dialogAccept()
        else
            request.dialogReject()
        refuse("a JavaScript dialog")
    }
    onAuthenticationDialogRequested: function (request) {
        request.accepted = true
        request.dialogReject()
        refuse("credentials")
    }
    onColorDialogRequested: function (request) {
        request.accepted = true
        request.dialogReject()
        refuse("a colour dialog")
    }
    onFileDialogRequested: function (request) {
        request.accepted = true
        request.dialogReject()
        refuse("a file dialog")
    }
    onContextMenuRequested: function (request) {
        request.accepted = true
        refuse("a context menu")
    }
    onTooltipRequested: function (request) {
        request.accepted = true
    }
    // A window the page opens on a link or form target is not adopted by any view.
    onNewViewRequested: function (request) {
        refuse("a new window")
    }
}
