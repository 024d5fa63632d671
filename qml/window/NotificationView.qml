import QtQuick 2.0
import Kestrova 1.0

// Notification cards stacked from the top: each comes in at the bottom of the stack and
// leaves on its own when its time is up, and the cards below move up.
ListView {
    id: view

    // The cards' own face where the device has it; otherwise a light sans-serif.
    readonly property bool hasCardFont: Qt.fontFamilies().indexOf("Montserrat-Light") !== -1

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

    orientation: ListView.Vertical
    verticalLayoutDirection: ListView.TopToBottom
    topMargin: 50
    spacing: 20
    interactive: false
    // Cards are made only once they come into the column, none ahead: one that leaves
    // while still being made would put a warning in the log.
    cacheBuffer: 0

    model: ListModel {
        id: listModel
        objectName: "listModel"
    }

    delegate: Image {
        source: notificationControl.pathToNotificationBox(messageType)

        Text {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.leftMargin: 100
            anchors.verticalCenter: parent.verticalCenter
            font.family: view.hasCardFont ? "Montserrat-Light" : "sans-serif"
            font.weight: view.hasCardFont ? Font.Normal : Font.Light
            font.pointSize: 22
            color: "#354052"
            wrapMode: Text.WordWrap
            // Messages come from other programs: shown as they are, never as markup that
            // could restyle the card or make it load images.
            textFormat: Text.PlainText
            // What fits on the card.
            maximumLineCount: 2
            elide: Text.ElideRight
            text: message
        }

        // A card is drawn only when it comes into the column, which may be long after it
        // was added: it stays for what is left of its time. Kept within its duration, so
        // that a clock set back or forward cannot keep it up for good.
        Timer {
            interval: model.added ? Math.min(duration, Math.max(0, model.added + duration - Date.now())) : duration
            running: true
            onTriggered: {
                if (index >= 0)
                    listModel.remove(index)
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
