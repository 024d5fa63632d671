import QtQuick 2.12
import QtQuick.Controls 2.12

// The WiFi set-up over the presentation, driven by the keyboard alone: Up and Down pick a
// network, Return asks for its passphrase and connects, Escape goes back or closes. Without
// WiFi to set up the list page says why, and Return closes as Escape does. The one
// document that talks to wifiControl; its pages ask for what they need by signals.
StackView {
    id: wizard

    // Done: the window may destroy the wizard.
    signal finished()

    property var wifiConnectionPage: null
    // A connection attempt runs: Escape and Return wait for its answer.
    property bool navigationDisabled: false

    function hide() {
        visible = false
        enabled = false
        focus = false
    }

    function backToList() {
        pop(null, StackView.Immediate)
        wifiConnectionPage = null
    }

    function select() {
        if (navigationDisabled)
            return
        // The passphrase page is open already: Return belongs to its field, never to a second page.
        if (currentItem !== mainView) {
            wifiConnectionPage.setProperFocus()
            return
        }
        if (mainView.unavailable) {
            hide()
            return
        }
        // Still scanning, or nothing in range: no network to ask a passphrase for.
        if (mainView.count === 0)
            return
        wifiConnectionPage = push("qrc:/qml/WifiConnectionPage.qml", { ssid: mainView.ssid }, StackView.Immediate)
        wifiConnectionPage.setProperFocus()
        wifiConnectionPage.passwordReady.connect(onPasswordReady)
    }

    function onPasswordReady(ssid, password) {
        console.debug("Ready to connect")
        wifiConnectionPage.error = ""
        wifiConnectionPage.isInputEnabled = false
        navigationDisabled = true
        wifiControl.addAndActivateConnection(mainView.acessPointPath, ssid, password)
    }

    anchors.fill: parent
    clip: true
    focus: true
    initialItem: mainView
    Keys.forwardTo: currentItem ? [currentItem] : []

    Keys.onEscapePressed: {
        event.accepted = true
        if (navigationDisabled)
            return
        if (currentItem === mainView) {
            if (visible)
                hide()
        } else {
            mainView.refresh()
            backToList()
        }
    }
    Keys.onReturnPressed: {
        event.accepted = true
        select()
    }
    Keys.onEnterPressed: {
        event.accepted = true
        select()
    }

    onVisibleChanged: {
        if (visible) {
            mainView.refresh()
            backToList()
            forceActiveFocus()
        } else {
            finished()
        }
    }

    Component.onCompleted: mainView.refresh()

    WifiListPage {
        id: mainView
        onScanRequested: wifiControl.requestAccessPointsScan()
    }

    Connections {
        target: wifiControl

        function onScanFinished() {
            mainView.showAccessPoints(wifiControl.wifiAccessPoints(), wifiControl.scanError)
        }

        // Answers count only while an attempt of this wizard runs.
        function onConnectionFailed(errorText) {
            if (!wizard.navigationDisabled)
                return
            console.debug("Connection failed")
            wizard.navigationDisabled = false
            wizard.wifiConnectionPage.error = errorText
            wizard.wifiConnectionPage.isInputEnabled = true
            wizard.wifiConnectionPage.setProperFocus()
        }

        function onConnectionSucceeded() {
            if (!wizard.navigationDisabled)
                return
            wizard.navigationDisabled = false
            wizard.wifiConnectionPage.error = ""
            wizard.wifiConnectionPage.isInputEnabled = true
            // Closing hands the focus back to the window; the wizard is destroyed then.
            wizard.backToList()
            wizard.hide()
        }
    }
}
