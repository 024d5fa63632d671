import QtQuick 2.12
import QtTest 1.2
import Kestrova 1.0

TestCase {
    id: testCase
    name: "WifiConnectionPage"
    width: 1920
    height: 1080
    when: windowShown
    // Shown, so that what the pages hide and show counts.
    visible: true

    SignalSpy {
        id: passwordReady
        signalName: "passwordReady"
    }

    function createPage() {
        var component = Qt.createComponent("qrc:/qml/WifiConnectionPage.qml")
        compare(component.status, Component.Ready, component.errorString())
        var page = createTemporaryObject(component, testCase, { width: 1920, height: 1080, ssid: "Office" })
        passwordReady.target = page
        passwordReady.clear()
        page.setProperFocus()
        return page
    }

    function type(text) {
        for (var i = 0; i < text.length; ++i)
            keyClick(text[i])
    }

    function test_returnHandsThePassphraseUp_data() {
        return [ { tag: "Return", key: Qt.Key_Return }, { tag: "keypad Enter", key: Qt.Key_Enter } ]
    }

    function test_returnHandsThePassphraseUp(data) {
        var page = createPage()
        var field = findChild(page, "passphraseField")
        verify(field.activeFocus)
        compare(field.echoMode, TextInput.Password)
        type("pass123")
        keyClick(data.key)
        compare(passwordReady.count, 1)
        compare(passwordReady.signalArguments[0][0], "Office")
        compare(passwordReady.signalArguments[0][1], "pass123")
    }

    function test_whileConnectingTheFieldTakesNothing() {
        var page = createPage()
        var field = findChild(page, "passphraseField")
        var spinner = findChild(page, "connectingSpinner")
        verify(!spinner.visible)
        type("ab")
        page.isInputEnabled = false
        verify(!field.enabled)
        verify(spinner.visible)
        type("cd")
        keyClick(Qt.Key_Return)
        compare(field.text, "ab")
        compare(passwordReady.count, 0)

        page.isInputEnabled = true
        verify(!spinner.visible)
        page.setProperFocus()
        keyClick(Qt.Key_Return)
        compare(passwordReady.count, 1)
    }

    function test_anErrorShowsUntilTheNextEdit() {
        var page = createPage()
        var field = findChild(page, "passphraseField")
        var error = findChild(page, "errorText")
        verify(!error.visible)
        verify(Qt.colorEqual(field.background.border.color, Style.primaryColor))

        page.error = "Wrong password"
        verify(error.visible)
        compare(error.text, "Wrong password")
        verify(Qt.colorEqual(field.background.border.color, Style.dangerColor))

        type("x")
        compare(page.error, "")
        verify(!error.visible)
    }
}
