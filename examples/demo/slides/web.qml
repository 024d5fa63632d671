import QtQuick 2.2
import Kestrova 1.0

// Web pages as assets. The first is a page kept in the content folder (a clock, no
// network needed); the second is served by the demo's small web server on 127.0.0.1:8765
// (tools/demo.sh starts it) and lists the headers its request carried: the asset's own
// header and, with include_metadata, the device metadata of playlist.json.
Slide {
    builds: [
        Build {
            duration: 10
            layer: Layer {
                asset: Asset {
                    tag: "clock"
                    kind: "web"
                    name: "Clock page"
                    source: Qt.resolvedUrl("web/clock.html")
                }
                PauseAnimation { duration: 10000 }
            }
        },
        Build {
            duration: 10
            layer: Layer {
                asset: Asset {
                    tag: "headers"
                    kind: "web"
                    name: "Headers page"
                    source: "http://127.0.0.1:8765/headers"
                    headers: { "X-Demo-Screen": "lobby-left" }
                    include_metadata: true
                }
                PauseAnimation { duration: 10000 }
            }
        }
    ]
}
