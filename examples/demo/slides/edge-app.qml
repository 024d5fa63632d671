import QtQuick 2.2
import Kestrova 1.0

// An edge app: the clock in assets/clock, served by the viewer itself on 127.0.0.1. Its
// page reads the device metadata and the settings below from kestrova.js. With
// "kestrova_render_notification" the viewer keeps the app hidden until the page calls
// kestrova.signalReadyForRendering() after its first frame; ready_signal true would show
// it as soon as it has loaded instead.
Slide {
    builds: [
        Build {
            duration: 10
            layer: Layer {
                asset: Asset {
                    tag: "clock-app"
                    kind: "edge-app"
                    name: "Clock app"
                    source: "clock"
                    entrypoint: "index.html"
                    ready_signal: false
                    file_tree: {
                        "index.html": "clock/index.html",
                        "clock.css": "clock/clock.css",
                        "clock.js": "clock/clock.js"
                    }
                    settings: {
                        "title": "Kestrova edge app",
                        "accent_color": "#e0a020",
                        "show_seconds": "1",
                        "kestrova_render_notification": "1"
                    }
                }
                PauseAnimation { duration: 10000 }
            }
        }
    ]
}
