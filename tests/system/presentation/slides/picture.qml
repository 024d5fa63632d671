import QtQuick 2.2
import Kestrova 1.0

// A PNG the size of the VM's output (1280x800) in four colours that a 16-bit surface
// cannot hold; tests/system/kiosk_vm.py makes it and reads its colours back off the screen.
Slide {
    builds: [
        Build {
            duration: 10
            layer: Layer {
                asset: Asset { tag: "bands"; kind: "image"; name: "Colour bands"; source: "bands.png" }
                PauseAnimation { duration: 10000 }
            }
        }
    ]
}
