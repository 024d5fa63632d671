import QtQuick 2.12

// The shared loader: one full turn a second for as long as it is shown.
Image {
    source: "qrc:/resources/loader.svg"
    sourceSize.width: width
    sourceSize.height: height

    RotationAnimator on rotation {
        from: 0
        to: 360
        duration: 1000
        loops: Animation.Infinite
        running: visible
    }
}
