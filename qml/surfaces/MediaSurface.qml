import QtQuick 2.2
import Kestrova 1.0

// Base of every surface: the item that puts one asset on screen. Its `state` is the
// contract with the owning layer:
//   "STOPPED"    initial; also where image-like surfaces go when told to play
//   "LOADING"    content is being loaded
//   "RENDERING"  content made visible, being painted for the first time
//   "READY"      painted, may be revealed
//   "PLAYING"    told to play
//   "FAILED"     content could not be loaded
Item {
    id: surface

    objectName: "MediaSurface"
    antialiasing: false
    state: "STOPPED"

    property var parentLayer: null
    // Setting it starts the preparation in the concrete surface.
    property Asset asset: null
    property var content: null
    // True while the owning layer's animations run (web surfaces change how they paint).
    property bool inTransition: false
    // Set by a layer that plays without animations.
    property bool shouldShowAnimations: false
    property bool cleaningUp: false
    // Why the surface failed, for the line that skips its build. An error of the content
    // itself (an app that never said it was ready) is logged as an error, any other
    // failure as a warning.
    property string failureReason: ""
    property bool failureIsContentError: false
    // The kind of failure for the viewer's metrics: "asset_failed" unless fail() says otherwise.
    property string failureCause: ""

    readonly property int repaintDelayMillis: 16
    // Pictures are decoded for the size they are shown at, with this much room for a zoom.
    readonly property real decodeHeadroom: 1.25
    // Time given to the first paint before the surface counts as ready.
    property Timer repaintTimer: Timer {
        interval: surface.repaintDelayMillis
        repeat: false
        onTriggered: {
            if (surface.state === "RENDERING")
                surface.state = "READY"
        }
    }

    signal cleanupDone(Item target)

    transform: Rotation {
        origin.x: surface.width / 2
        origin.y: surface.height / 2
        angle: surface.asset && surface.asset.kind === "screenshot" ? 0 : Viewer.rotation
    }

    onStateChanged: {
        if (parentLayer)
            parentLayer.childSurfaceStatusChanged(surface)
    }

    // The size the picture of `item` (an Image) is decoded at: what fits the item (or the
    // screen, until the layer has sized the surface) with the headroom, keeping the
    // picture's aspect. A 4K picture decoded at its own size would take four times the
    // memory of the screen, and the same again as a texture. Invalid (the file's own size)
    // when the picture's size is unknown.
    function decodeSize(item) {
        var vertical = Util.isVerticalOrientation()
        var width = item.width > 0 ? item.width : (vertical ? Util.surfaceHeight : Util.surfaceWidth)
        var height = item.height > 0 ? item.height : (vertical ? Util.surfaceWidth : Util.surfaceHeight)
        if (!(width > 0 && height > 0) || item.source.toString() === "")
            return Qt.size(-1, -1)
        var box = Qt.size(Math.ceil(width * decodeHeadroom), Math.ceil(height * decodeHeadroom))
        var size = Viewer.pictureDecodeSize(item.source, box)
        return size.width > 0 ? size : Qt.size(-1, -1)
    }

    // Fails the surface when the picture at `url` is too large to decode (its header says
    // so; nothing is decoded): true when it did.
    function refusePicture(url, animated) {
        var refusal = Viewer.pictureRefusal(url, animated)
        if (refusal !== "")
            fail(refusal)
        return refusal !== ""
    }

    function setContent(newContent) {
        if (content && content !== newContent)
            content.visible = false
        content = newContent
    }

    // Content has to be visible to paint; the layer and the main window decide whether
    // the surface itself is seen.
    function _render() {
        state = "RENDERING"
        content.visible = true
    }

    // Fails the surface; the build it belongs to is skipped with `reason` in the log.
    function fail(reason, contentError, cause) {
        failureReason = reason
        failureIsContentError = !!contentError
        failureCause = cause || "asset_failed"
        state = "FAILED"
    }

    function _play() {
        console.log("Playing " + asset.stringify())
        state = "PLAYING"
    }

    function play() {
        _play()
    }

    function stringify() {
        var helper = Util.basicVisualStringify(surface).add("state", state)
        if (content) {
            helper.add("content.x", content.x).unless(0)
                  .add("content.y", content.y).unless(0)
                  .add("content.z", content.z).unless(0)
                  .add("content.opacity", content.opacity).unless(1)
                  .add("content.visible", content.visible).unless(true)
        }
        return helper.toString()
    }

    // Called by the surface factory before the surface is deleted. Surfaces that must
    // stop something first (web pages) override it and signal later.
    function initiateCleanup() {
        if (cleaningUp) {
            console.log("Already cleaning up " + stringify())
            return
        }
        cleaningUp = true
        console.log("Cleanup done" + stringify())
        cleanupDone(surface)
    }

    function debugDump() {
        return Util.debugDumpVisual(surface)
    }
}
