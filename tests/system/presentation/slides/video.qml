import QtQuick 2.2
import Kestrova 1.0

// Ten seconds of H.264 with B-frames in one flat colour, 16:10 like the VM's output;
// tests/system/kiosk_vm.py encodes it and reads the colour back off the screen.
Slide {
    builds: [
        Build {
            duration: 10
            layer: Layer {
                id: video
                asset: Asset { tag: "colour"; kind: "video"; name: "Colour video"; source: "colour.mp4" }
                SequentialAnimation {
                    ScriptAction { script: { video.rewindMedia(); video.playMedia() } }
                    PauseAnimation { duration: 10000 }
                }
            }
        }
    ]
}
