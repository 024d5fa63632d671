import QtQuick 2.12
import QtTest 1.2

// The wizard's flow against a stand-in wifiControl that answers when the test says.
TestCase {
    id: testCase
    name: "WifiConfigurationWizard"
    width: 1920
    height: 1080
    when: windowShown
    // Shown, so that what the pages hide and show counts.
    visible: true

    readonly property var networks: [
        { ssid: "alpha", signal_strength: 90, access_point_path: "/ap/1" },
        { ssid: "Beta", signal_strength: 60, access_point_path: "/ap/2" }
    ]

    SignalSpy {
        id: finished
        signalName: "finished"
    }

    // A wizard as the window opens it, with the networks listed.
    function openWizard() {
        wifiControl.reset()
        wifiControl.accessPoints = networks
        var component = Qt.createComponent("qrc:/qml/WifiConfigurationWizard.qml")
        compare(component.status, Component.Ready, component.errorString())
        var wizard = createTemporaryObject(component, testCase, { z: 10 })
        finished.target = wizard
        finished.clear()
        wizard.forceActiveFocus()
        compare(wifiControl.scanRequests, 1, "a scan starts at once")
        verify(wizard.currentItem.scanning)
        wifiControl.scanFinished()
        compare(wizard.depth, 1)
        compare(wizard.currentItem.count, 2)
        return wizard
    }

    function type(text) {
        for (var i = 0; i < text.length; ++i)
            keyClick(text[i])
    }

    function field(wizard) {
        return findChild(wizard.currentItem, "passphraseField")
    }

    // Opens the passphrase page for the second network and sends a passphrase.
    function connect(wizard, passphrase) {
        keyClick(Qt.Key_Down)
        keyClick(Qt.Key_Return)
        compare(wizard.depth, 2)
        compare(wizard.currentItem, wizard.wifiConnectionPage)
        compare(wizard.currentItem.ssid, "Beta")
        verify(field(wizard).activeFocus)
        type(passphrase)
        keyClick(Qt.Key_Return)
    }

    function test_returnOpensThePassphrasePageAndConnects() {
        var wizard = openWizard()
        connect(wizard, "pass1234")
        compare(wifiControl.connectionRequests.length, 1)
        compare(wifiControl.connectionRequests[0].accessPointPath, "/ap/2")
        compare(wifiControl.connectionRequests[0].ssid, "Beta")
        compare(wifiControl.connectionRequests[0].password, "pass1234")
        verify(wizard.navigationDisabled)
        verify(!wizard.currentItem.isInputEnabled)
    }

    function test_whileConnectingEscapeAndReturnWait() {
        var wizard = openWizard()
        connect(wizard, "pass1234")
        keyClick(Qt.Key_Escape)
        keyClick(Qt.Key_Return)
        compare(wizard.depth, 2)
        compare(wifiControl.connectionRequests.length, 1)
        compare(finished.count, 0)
    }

    function test_aFailureShowsItsTextAndTheFieldTakesKeysAgain() {
        var wizard = openWizard()
        connect(wizard, "pass1234")
        wifiControl.connectionFailed("Wrong password")
        var page = wizard.currentItem
        compare(page.error, "Wrong password")
        verify(page.isInputEnabled)
        verify(!wizard.navigationDisabled)
        verify(field(wizard).activeFocus, "the passphrase field has the focus again")

        type("5")
        compare(page.error, "", "an edit clears the error")
        keyClick(Qt.Key_Return)
        compare(wizard.depth, 2)
        compare(wifiControl.connectionRequests.length, 2)
        compare(wifiControl.connectionRequests[1].password, "pass12345")
    }

    function test_returnNeverStacksASecondPage() {
        var wizard = openWizard()
        connect(wizard, "pass1234")
        wifiControl.connectionFailed("Unable to connect")
        // The focus away from the field: Return reaches the wizard itself.
        field(wizard).focus = false
        verify(!field(wizard).activeFocus)
        keyClick(Qt.Key_Return)
        compare(wizard.depth, 2)
        verify(field(wizard).activeFocus)
        compare(wifiControl.connectionRequests.length, 1)
    }

    function test_successClosesTheWizard() {
        var wizard = openWizard()
        connect(wizard, "pass1234")
        wifiControl.connectionSucceeded()
        compare(finished.count, 1)
        verify(!wizard.visible)
        compare(wizard.depth, 1)
        verify(!wizard.navigationDisabled)
    }

    function test_answersToNoAttemptOfTheWizardAreIgnored() {
        var wizard = openWizard()
        wifiControl.connectionSucceeded()
        wifiControl.connectionFailed("Unable to connect")
        compare(finished.count, 0)
        verify(wizard.visible)
    }

    function test_escapeOnThePassphrasePageGoesBackAndScansAgain() {
        var wizard = openWizard()
        keyClick(Qt.Key_Return)
        compare(wizard.depth, 2)
        keyClick(Qt.Key_Escape)
        compare(wizard.depth, 1)
        compare(wifiControl.scanRequests, 2)
        verify(wizard.currentItem.scanning)
        compare(wizard.currentItem.count, 0)
        compare(finished.count, 0)

        wifiControl.scanFinished()
        compare(wizard.currentItem.count, 2)
        keyClick(Qt.Key_Escape)
        compare(finished.count, 1)
        verify(!wizard.visible)
    }

    function test_anEmptyListStillOpensThePassphrasePage() {
        wifiControl.reset()
        wifiControl.scanError = "No valid WiFi device"
        var component = Qt.createComponent("qrc:/qml/WifiConfigurationWizard.qml")
        var wizard = createTemporaryObject(component, testCase)
        wizard.forceActiveFocus()
        wifiControl.scanFinished()
        compare(wizard.currentItem.count, 0)
        compare(findChild(wizard.currentItem, "emptyListText").text, "No valid WiFi device")
        keyClick(Qt.Key_Return)
        compare(wizard.depth, 2)
        keyClick(Qt.Key_Escape)
        compare(wizard.depth, 1)
    }
}
