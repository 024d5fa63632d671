import QtQuick 2.12
import Kestrova 1.0

// The networks in range, one row per name in the order given, each with its signal icon.
// Up and Down move the selection, wrapping at both ends; the selected row's name, strength
// and access point are kept in ssid, signal_strength and acessPointPath. Where there is no
// WiFi to set up (no WiFi device, no NetworkManager) the page says why instead, with no
// list and no hints but the one to close.
WifiPanel {
    id: page

    property string ssid: ""
    property int signal_strength: -1
    property string acessPointPath: ""
    property bool initialized: false
    // Why the scan found nothing to list; empty when it could look.
    property string scanError: ""
    // The scan could not look: nothing on this page can be chosen.
    readonly property bool unavailable: initialized && scanError !== ""
    readonly property alias count: accessPoints.count
    readonly property alias currentIndex: list.currentIndex
    readonly property bool scanning: spinner.visible

    // The page wants a new scan; the answer comes back through showAccessPoints.
    signal scanRequested()

    function refresh() {
        spinner.visible = true
        accessPoints.clear()
        initialized = false
        scanRequested()
    }

    // Only the first answer after a refresh fills the list.
    function showAccessPoints(entries, error) {
        if (initialized)
            return
        initialized = true
        spinner.visible = false
        scanError = error || ""
        accessPoints.clear()
        for (var i = 0; i < entries.length; ++i)
            accessPoints.append({ ssid: entries[i].ssid, signal_strength: entries[i].signal_strength,
                                  access_point_path: entries[i].access_point_path })
        list.currentIndex = 0
        select(list.currentIndex)
    }

    function select(index) {
        if (accessPoints.count === 0 || index < 0)
            return
        var row = accessPoints.get(index)
        ssid = row.ssid
        signal_strength = row.signal_strength
        acessPointPath = row.access_point_path
    }

    function signalIcon(strength) {
        if (strength === -1)
            return ""
        if (strength > 80)
            return "qrc:/resources/wifi/wifi-signal-high.svg"
        if (strength > 50)
            return "qrc:/resources/wifi/wifi-signal-medium.svg"
        return "qrc:/resources/wifi/wifi-signal-low.svg"
    }

    title: "Configure WiFi"
    label: unavailable ? "" : "Networks"
    hints: unavailable
        ? [{ icons: ["qrc:/resources/wifi/cancel.svg", "qrc:/resources/wifi/return.svg"], text: "Close" }]
        : [
            { icons: ["qrc:/resources/wifi/cancel.svg"], text: "Cancel" },
            { icons: ["qrc:/resources/wifi/arrow_up.svg", "qrc:/resources/wifi/arrow_down.svg"], text: "Navigate" },
            { icons: ["qrc:/resources/wifi/return.svg"], text: "Select" }
        ]

    Keys.onUpPressed: list.decrementCurrentIndex()
    Keys.onDownPressed: list.incrementCurrentIndex()

    // One of the two shows; the column takes the height of the one shown.
    Column {
        width: parent.width

        Text {
            objectName: "unavailableText"
            width: parent.width
            visible: page.unavailable
            wrapMode: Text.Wrap
            text: page.scanError
            color: Style.whiteColor
            font.family: Style.fontFamily
            font.pixelSize: page.respCalc(18)
        }

        Rectangle {
            objectName: "networkList"
            width: parent.width
            height: page.respCalc(360)
            visible: !page.unavailable
            radius: page.respCalc(4)
            color: Style.darkBackgroundColor

            ListView {
                id: list
                anchors.fill: parent
                anchors.topMargin: page.respCalc(8)
                anchors.bottomMargin: page.respCalc(8)
                clip: true
                keyNavigationWraps: true
                highlightMoveDuration: 0
                model: ListModel { id: accessPoints }
                highlight: Rectangle {
                    width: list.width
                    height: page.respCalc(36)
                    color: Style.primaryColor
                }
                delegate: Item {
                    width: list.width
                    height: page.respCalc(36)

                    Text {
                        anchors.left: parent.left
                        anchors.leftMargin: page.respCalc(12)
                        anchors.right: icon.left
                        anchors.rightMargin: page.respCalc(12)
                        anchors.verticalCenter: parent.verticalCenter
                        height: page.respCalc(24)
                        verticalAlignment: Text.AlignVCenter
                        text: model.ssid
                        elide: Text.ElideMiddle
                        color: Style.whiteColor
                        font.family: Style.fontFamily
                        font.pixelSize: page.respCalc(15)
                    }

                    Image {
                        id: icon
                        anchors.right: parent.right
                        anchors.rightMargin: page.respCalc(18)
                        anchors.verticalCenter: parent.verticalCenter
                        width: page.respCalc(16)
                        height: page.respCalc(16)
                        sourceSize.width: width
                        sourceSize.height: height
                        source: page.signalIcon(model.signal_strength)
                        visible: source != ""
                    }
                }
                onCurrentIndexChanged: page.select(currentIndex)
            }

            WifiSpinner {
                id: spinner
                anchors.horizontalCenter: parent.horizontalCenter
                y: page.respCalc(134)
                width: page.respCalc(64)
                height: page.respCalc(64)
            }

            Text {
                objectName: "emptyListText"
                anchors.centerIn: parent
                width: parent.width - 2 * page.respCalc(24)
                visible: page.initialized && accessPoints.count === 0
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: "No WiFi networks found"
                color: Style.mutedColor
                font.family: Style.fontFamily
                font.pixelSize: page.respCalc(15)
            }
        }
    }
}
