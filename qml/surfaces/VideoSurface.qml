import QtQuick 2.15
import com.kestrova.player 1.0
import org.freedesktop.gstreamer.GLVideoItem 1.0
import Kestrova 1.0

// Video through the GStreamer player. The player prerolls by itself once it has a file
// and an output; the surface waits until the player has its first frame or is fully
// buffered, or two seconds at most.
MediaSurface {
    id: surface

    property bool isBuffered: false
    property int loadingTime: 0
    property double loadingSince: 0
    readonly property int maxLoadingTime: 2000

    repaintTimer.interval: 50

    Player {
        id: player
        objectName: "player"
        // Told at once, not at the loading timer's next tick.
        onBufferingProgressChanged: {
            if (loadingTimer.running)
                surface.buffered()
        }
        onError: {
            player.cleanup()
            // Failing is final: the loading timer must not show the surface after all.
            loadingTimer.stop()
            var refusal = player.refusal()
            surface.fail(refusal !== "" ? refusal : "the video could not be played")
        }
    }

    GstGLVideoItem {
        id: videoOutput
        objectName: "videoOutput"
        visible: true
        anchors.centerIn: parent
        width: Util.isVerticalOrientation() ? parent.height : parent.width
        height: Util.isVerticalOrientation() ? parent.width : parent.height
    }

    Timer {
        id: loadingTimer
        objectName: "loadingTimer"
        interval: 200
        repeat: true
        onTriggered: {
            surface.loadingTime += interval
            if (player.bufferingProgress() === 100) {
                surface.buffered()
            } else if (surface.loadingTime >= surface.maxLoadingTime) {
                console.warn("Video buffering timed out")
                surface.isBuffered = true
                surface.render()
                stop()
            }
        }
    }

    onAssetChanged: {
        if (!asset)
            return
        Util.assert(asset.kind === "video", "VideoSurface given a " + asset.kind + " asset")
        // Taken over by the next build's layer: the video keeps playing untouched.
        if (player.uri.toString() !== "")
            return
        setContent(videoOutput)
        player.audioOutput = Viewer.audioOutput()
        player.uri = Viewer.resolvePathToAsset(asset.source)
        player.output = videoOutput
        if (player.bufferingProgress() === 100) {
            isBuffered = true
            render()
        } else {
            state = "LOADING"
            loadingSince = Date.now()
            loadingTimer.restart()
        }
    }

    function buffered() {
        loadingTimer.stop()
        console.log("Video " + asset.source + " is buffered after " + (Date.now() - loadingSince)
                    + " ms. Preparing to play.")
        isBuffered = true
        render()
    }

    function render() {
        if (state === "FAILED")
            return
        console.debug("Rendering " + asset.stringify())
        _render()
        repaintTimer.restart()
    }

    function playMedia() {
        player.play()
        _play()
    }

    function stopMedia() {
        player.pause()
    }

    function rewindMedia() {
        player.rewind()
    }
}
