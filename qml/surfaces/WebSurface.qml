import QtQuick 2.2
import Kestrova 1.0

// A web page as an asset. The page is loaded hidden and shown once it has loaded; a
// surface taken over by the next build keeps its page running.
WebContentSurface {
    id: surface

    onAssetChanged: {
        if (!asset)
            return
        console.log("Web asset type: " + asset.kind)
        // Surfaces never change their page: a second asset only comes with a take-over.
        if (webOutput.url.toString() !== "about:blank")
            return
        Util.assert(asset.kind === "web" || asset.kind === "edge-app", "WebSurface given a " + asset.kind + " asset")
        prepareWeb()
    }

    function prepareWeb() {
        setContent(webOutput)
        // A page of the content folder comes through the content scheme, which opens its
        // files itself: the web engine never opens a file:// path.
        var url = webSettings.pageUrl(asset.source)
        if (webOutput.url.toString() !== url) {
            webOutput.visible = false
            webOutput.loadPage(url)
            state = "LOADING"
        } else if (!webOutput.visible) {
            render()
        } else {
            state = "READY"
        }
    }
}
