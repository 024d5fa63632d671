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

    // A wizard whose scan found nothing: no network in range, or no WiFi to set up at all.
    function openOnNothing(scanError) {
        wifiControl.reset()
        wifiControl.scanError = scanError
        var component = Qt.createComponent("qrc:/qml/WifiConfigurationWizard.qml")
        var wizard = createTemporaryObject(component, testCase)
        finished.target = wizard
        finished.clear()
        wizard.forceActiveFocus()
        return wizard
    }

    // Without a WiFi device there is nothing to choose: one page says why, and Escape or
    // Return closes it; no passphrase page opens.
    function test_withoutWifiTheOnlyWayIsOut_data() {
        return [
            { tag: "no device, Return", error: "No valid WiFi device", key: Qt.Key_Return },
            { tag: "no device, Enter", error: "No valid WiFi device", key: Qt.Key_Enter },
            { tag: "no NetworkManager, Escape", error: "Network setup is not available on this device", key: Qt.Key_Escape },
        ]
    }

    function test_withoutWifiTheOnlyWayIsOut(data) {
        var wizard = openOnNothing(data.error)
        wifiControl.scanFinished()
        var page = wizard.currentItem
        verify(page.unavailable)
        compare(findChild(page, "unavailableText").text, data.error)
        verify(findChild(page, "unavailableText").visible)
        verify(!findChild(page, "networkList").visible)
        compare(page.hints.length, 1)
        compare(page.hints[0].text, "Close")
        keyClick(Qt.Key_Down)
        keyClick(data.key)
        compare(wizard.depth, 1)
        compare(finished.count, 1)
        verify(!wizard.visible)
        compare(wifiControl.connectionRequests.length, 0)
    }

    // While the scan runs, or when it found no network in range, Return has nothing to open.
    function test_returnWithNoNetworkListedStays() {
        var wizard = openOnNothing("")
        verify(wizard.currentItem.scanning)
        keyClick(Qt.Key_Return)
        compare(wizard.depth, 1)
        wifiControl.scanFinished()
        verify(!wizard.currentItem.unavailable)
        compare(wizard.currentItem.count, 0)
        keyClick(Qt.Key_Return)
        compare(wizard.depth, 1)
        compare(finished.count, 0)
        verify(wizard.visible)
        keyClick(Qt.Key_Escape)
        compare(finished.count, 1)
    }
}
