import QtQuick 2.12
import Kestrova 1.0

// A page of the WiFi wizard: a panel in the middle of the window with a title row, a label,
// the page's own content and a row of key hints. Sizes are written for 1920 x 1080 and
// scaled to the window by respCalc.
FocusScope {
    id: page

    property string title
    property string label
    // Key hints under the content: a list of { icons: [...], text: "..." }.
    property var hints: []
    default property alias content: body.data

    // The mean of the horizontal and the vertical scale against the base resolution.
    function respCalc(val) {
        return ((width * val / Style.baseWidth) + (height * val / Style.baseHeight)) / 2
    }

    Rectangle {
        id: panel
        objectName: "panel"
        anchors.centerIn: parent
        width: page.height > page.width ? page.width - 2 * page.respCalc(40) : page.respCalc(630)
        height: column.height + 2 * page.respCalc(40)
        radius: page.respCalc(4)
        color: Style.lightBackgroundColor

        Column {
            id: column
            x: page.respCalc(40)
            y: page.respCalc(40)
            width: panel.width - 2 * page.respCalc(40)

            Row {
                spacing: page.respCalc(11)

                Image {
                    anchors.verticalCenter: parent.verticalCenter
                    width: page.respCalc(21)
                    height: page.respCalc(17)
                    sourceSize.width: width
                    sourceSize.height: height
                    source: "qrc:/resources/wifi/wifi.svg"
                }

                Text {
                    width: column.width - page.respCalc(21) - page.respCalc(11)
                    text: page.title
                    elide: Text.ElideMiddle
                    color: Style.whiteColor
                    font.family: Style.fontFamily
                    font.pixelSize: page.respCalc(24)
                }
            }

            Item { width: 1; height: page.respCalc(24) }

            Text {
                text: page.label
                color: Style.mutedColor
                font.family: Style.fontFamily
                font.pixelSize: page.respCalc(12)
            }

            Item { width: 1; height: page.respCalc(8) }

            Item {
                id: body
                width: parent.width
                height: childrenRect.height
            }

            Item { width: 1; height: page.respCalc(24) }

            Row {
                spacing: page.respCalc(32)

                Repeater {
                    model: page.hints

                    Row {
                        spacing: page.respCalc(8)

                        Row {
                            spacing: page.respCalc(4)

                            Repeater {
                                model: modelData.icons

                                Image {
                                    width: page.respCalc(24)
                                    height: page.respCalc(23)
                                    sourceSize.width: width
                                    sourceSize.height: height
                                    source: modelData
                                }
                            }
                        }

                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: modelData.text
                            color: Style.mutedColor
                            font.family: Style.fontFamily
                            font.pixelSize: page.respCalc(15)
                        }
                    }
                }
            }
        }
    }
}
