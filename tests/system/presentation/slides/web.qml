import QtQuick 2.2
import Kestrova 1.0

// A page kept in the content folder: one flat colour behind a line of text.
Slide {
    builds: [
        Build {
            duration: 15
            layer: Layer {
                asset: Asset {
                    tag: "page"
                    kind: "web"
                    name: "Local page"
                    source: Qt.resolvedUrl("web/page.html")
                }
                PauseAnimation { duration: 15000 }
            }
        }
    ]
}
