import QtQuick 2.12
import QtQuick.Window 2.12
import Kestrova 1.0

// Notification cards stacked from the top: each comes in at the bottom of the stack and
// leaves on its own when its time is up, and the cards below move up.
ListView {
    id: view

    // The cards' own face where the device has it; otherwise a light sans-serif.
    readonly property bool hasCardFont: Qt.fontFamilies().indexOf("Montserrat-Light") !== -1

    // Cards are sized by the shorter side of the screen, so that they look the same on a
    // landscape and on a turned display. Sizes below are written for a shorter side of
    // 1080 and scaled: a card then takes 800 px, room for a message of 200 characters on
    // three lines at 18 px.
    property real shorterSide: Math.min(Screen.width, Screen.height)
    readonly property real sizeFactor: shorterSide / 1080
    readonly property int cardWidth: scaled(800)

    function scaled(size) {
        return Math.round(size * sizeFactor)
    }

    function displayMessage(messageType, message) {
        listModel.append({"messageType": messageType, "message": message, "duration": 5000, "added": Date.now()})
        dropOldestWaiting()
    }

    // Cards below the column's edge wait, undrawn, for the ones above to leave. Only the
    // newest of them are kept: a flood of notifications would otherwise pile up without
    // end and come up long after it was sent.
    function dropOldestWaiting() {
        var firstWaiting = 0
        while (firstWaiting < listModel.count && view.itemAtIndex(firstWaiting) !== null)
            ++firstWaiting
        var excess = listModel.count - firstWaiting - notificationControl.maxWaitingCards
        if (excess <= 0)
            return
        listModel.remove(firstWaiting, excess)
        notificationControl.cardsDropped(excess)
    }

    width: cardWidth
    orientation: ListView.Vertical
    verticalLayoutDirection: ListView.TopToBottom
    topMargin: scaled(50)
    spacing: scaled(20)
    interactive: false
    // Cards are made only once they come into the column, none ahead: one that leaves
    // while still being made would put a warning in the log.
    cacheBuffer: 0

    model: ListModel {
        id: listModel
        objectName: "listModel"
    }

    // A white card with the type's icon tile on the left and the message beside it; as tall
    // as the tile, or as the message where that takes three lines.
    delegate: Rectangle {
        id: card

        // The message keeps this much white around it; the tile sits as far from the edge.
        readonly property int padding: view.scaled(22)
        readonly property alias icon: icon
        readonly property alias label: label

        width: view.cardWidth
        height: Math.max(view.scaled(78), label.height + 2 * view.scaled(12))
        radius: view.scaled(12)
        color: "#FFFFFF"
        border.color: "#DDE1EC"
        border.width: 1

        // The drawing has room for a badge around its 56 px tile.
        Image {
            id: icon
            x: card.padding - view.scaled(5)
            anchors.verticalCenter: parent.verticalCenter
            width: view.scaled(66)
            height: width
            sourceSize.width: width
            sourceSize.height: height
            source: notificationControl.pathToNotificationIcon(messageType)
        }

        Text {
            id: label
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.leftMargin: view.scaled(100)
            anchors.rightMargin: card.padding
            anchors.verticalCenter: parent.verticalCenter
            font.family: view.hasCardFont ? "Montserrat-Light" : "sans-serif"
            font.weight: view.hasCardFont ? Font.Normal : Font.Light
            font.pixelSize: view.scaled(18)
            color: "#354052"
            wrapMode: Text.Wrap
            // Messages come from other programs: shown as they are, never as markup that
            // could restyle the card or make it load images.
            textFormat: Text.PlainText
            // What fits on the card; the control has cut the message at 200 characters.
            maximumLineCount: 3
            elide: Text.ElideRight
            text: message
        }

        // A card is drawn only when it comes into the column, which may be long after it
        // was added: it stays for what is left of its time. Kept within its duration, so
        // that a clock set back or forward cannot keep it up for good.
        Timer {
            interval: model.added ? Math.min(duration, Math.max(0, model.added + duration - Date.now())) : duration
            running: true
            // Timers go by the animation clock, which can run ahead of the wall clock while
            // the cards slide: one that fires early waits out the rest (unless the clock was
            // set back meanwhile).
            onTriggered: {
                var left = model.added ? model.added + duration - Date.now() : 0
                if (left > 0 && left <= duration) {
                    interval = left
                    start()
                } else if (index >= 0) {
                    listModel.remove(index)
                }
            }
        }
    }

    add: Transition {
        NumberAnimation { property: "x"; to: view.width; duration: 0; easing.type: Easing.OutQuad }
        NumberAnimation { property: "x"; to: 0; duration: 900; easing.type: Easing.OutQuad }
    }

    remove: Transition {
        NumberAnimation { property: "opacity"; to: 0; duration: 900; easing.type: Easing.OutQuad }
    }

    displaced: Transition {
        NumberAnimation { properties: "x,y"; duration: 900; easing.type: Easing.OutQuad }
    }
}
