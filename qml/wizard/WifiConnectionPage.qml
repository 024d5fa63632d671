import QtQuick 2.12
import QtQuick.Controls 2.12
import Kestrova 1.0

// The passphrase for one network. Return in the field hands it upward with passwordReady;
// the wizard connects and shows the answer in error. Any edit clears the error.
WifiPanel {
    id: page

    property string ssid: ""
    property string error: ""
    property bool isInputEnabled: true

    signal passwordReady(string ssid, string password)

    function setProperFocus() {
        field.forceActiveFocus()
    }

    title: ssid
    label: "Passphrase"
    hints: [
        { icons: ["qrc:/resources/wifi/cancel.svg"], text: "Back" },
        { icons: ["qrc:/resources/wifi/return.svg"], text: "Next" }
    ]

    Column {
        width: parent.width

        TextField {
            id: field
            objectName: "passphraseField"
            width: parent.width
            height: page.respCalc(38)
            enabled: page.isInputEnabled
            echoMode: TextInput.Password
            placeholderText: "Enter your passphrase here"
            placeholderTextColor: Style.placeholderColor
            color: Style.whiteColor
            font.family: Style.fontFamily
            font.pixelSize: page.respCalc(14)
            leftPadding: page.respCalc(16)
            rightPadding: page.respCalc(16)
            topPadding: page.respCalc(11)
            bottomPadding: page.respCalc(11)
            background: Rectangle {
                color: Style.darkBackgroundColor
                radius: page.respCalc(4)
                border.width: field.enabled ? Math.max(1, page.respCalc(1)) : 0
                border.color: page.error !== "" ? Style.dangerColor : Style.primaryColor
                opacity: field.enabled ? 1 : 0.4
            }
            onAccepted: page.passwordReady(page.ssid, text)
            onTextEdited: page.error = ""

            WifiSpinner {
                objectName: "connectingSpinner"
                anchors.right: parent.right
                anchors.rightMargin: page.respCalc(11)
                anchors.verticalCenter: parent.verticalCenter
                width: page.respCalc(18)
                height: page.respCalc(18)
                visible: !page.isInputEnabled
            }
        }

        Text {
            objectName: "errorText"
            width: parent.width
            topPadding: page.respCalc(8)
            visible: page.error !== ""
            text: page.error
            wrapMode: Text.Wrap
            color: Style.dangerColor
            font.family: Style.fontFamily
            font.pixelSize: page.respCalc(16)
        }
    }
}
