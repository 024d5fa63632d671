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

    function isCurrentLoad() {
        return surface.content === webOutput && surface.state === "LOADING"
    }

    function checkLoad() {
        console.info("Load progress: " + loadProgress)
        if (!isCurrentLoad() || url.toString() === "about:blank" || loadProgress !== 100)
            return
        if (!readyToRender) {
            console.info("Page loaded. Waiting for readyToRender to be set.")
            readyToRenderPoll.start()
            return
        }
        console.info("WebView " + url + " ready (surface.content: " + surface.content + ", surface.state: "
                     + surface.state + ")")
        if (isCurrentLoad())
            surface.render()
    }

    // "[app] started" from line 12 becomes "[app:12] started".
    function tagWithLine(message, lineNumber) {
        return message.replace(/\[([^\]]+)\]/, function (match, group) { return "[" + group + ":" + lineNumber + "]" })
    }

    Timer {
        id: delayedReload
        interval: 100
        onTriggered: webOutput.reload()
    }

    Timer {
        id: loadProgressCheck
        objectName: "loadProgressCheck"
        interval: 10000
        onTriggered: {
            if (webOutput.loadProgress <= webOutput.initialLoadProgress) {
                console.warn("Failed to load. Load progress is 0 and didn't change within 10 seconds")
                surface.state = "FAILED"
            }
            console.info("Load progress after 10 seconds: " + webOutput.loadProgress)
        }
    }

    Timer {
        id: readyToRenderPoll
        interval: 250
        repeat: true
        onTriggered: {
            if (webOutput.readyToRender) {
                stop()
                console.info("WebView " + webOutput.url + " ready (surface.content: " + surface.content
                             + ", surface.state: " + surface.state + ")")
                if (webOutput.isCurrentLoad())
                    surface.render()
            } else {
                console.log("Page is not ready to be shown")
            }
        }
    }

    onLoadingChanged: function (loadRequest) {
        if (!isCurrentLoad())
            return
        if (loadRequest.status === WebEngineView.LoadStartedStatus)
            loadProgressCheck.restart()
        else
            loadProgressCheck.stop()
        if (loadRequest.status === WebEngineView.LoadFailedStatus) {
            console.warn("Failed to load " + loadRequest.url + ": " + loadRequest.errorString + "("
                         + loadRequest.errorCode + ")")
            surface.state = "FAILED"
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

    // A crashed or killed render process: the page comes back 100 ms later and the
    // surface keeps its state.
    onRenderProcessTerminated: function (terminationStatus, exitCode) {
        if (terminationStatus !== WebEngineView.NormalTerminationStatus)
            delayedReload.restart()
    }

    onJavaScriptConsoleMessage: function (level, message, lineNumber, sourceID) {
        webSurfaceLogger.logMessage(tagWithLine(message, lineNumber), lineNumber, level)
    }

    onLoadProgressChanged: {
        if (url.toString() === "about:blank" || loadProgress < 100)
            return
        if (!surface.asset || surface.asset.js_injection === "")
            return
        var script = JSON.parse(surface.asset.js_injection)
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
}
