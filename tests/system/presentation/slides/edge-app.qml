import QtQuick 2.2
import Kestrova 1.0

// An edge app served by the viewer on 127.0.0.1: one flat colour, shown once loaded.
Slide {
    builds: [
        Build {
            duration: 15
            layer: Layer {
                asset: Asset {
                    tag: "vm-app"
                    kind: "edge-app"
                    name: "VM edge app"
                    source: "vm-app"
                    entrypoint: "index.html"
                    ready_signal: false
                    file_tree: { "index.html": "vm-app/index.html" }
                    settings: { "title": "Edge app in the booted device" }
                }
                PauseAnimation { duration: 15000 }
            }
        }
    ]
}
