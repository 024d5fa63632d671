import QtQuick 2.2
import QtTest 1.2

// The notification view of the main window with the real notification control and card
// images: stacking, timing, transitions and how message texts are drawn.
TestCase {
    id: testCase
    name: "NotificationView"
    when: windowShown
    width: 1700
    height: 700

    property Component viewComponent: null
    property var view: null

    function initTestCase() {
        viewComponent = Qt.createComponent("qrc:///qml/NotificationView.qml")
        compare(viewComponent.status, Component.Ready, viewComponent.errorString())
    }

    function init() {
        // The cards of a 1920 x 1080 screen.
        view = createTemporaryObject(viewComponent, testCase, { shorterSide: 1080, height: 700 })
        verify(view)
    }

    // Delegates are made when the view next lays out.
    function card(index) {
        tryVerify(function() { return view.itemAtIndex(index) !== null }, 3000, "no card " + index)
        return view.itemAtIndex(index)
    }

    function cardText(index) {
        return card(index).label
    }

    // Where a card stands in the view, once it has slid in.
    function settledTop(index) {
        tryCompare(card(index), "x", 0, 3000)
        return card(index).mapToItem(view, 0, 0).y
    }

    // A card as displayMessage makes it, but staying for a minute: for the tests that
    // are not about its time.
    function show(type, message) {
        view.model.append({ "messageType": type, "message": message, "duration": 60000 })
    }

    function test_cardsStackFromTheTop() {
        compare(view.model.objectName, "listModel")
        show(6, "first")
        // A new card comes in from the right.
        var first = card(0)
        var seen = []
        var record = function() { seen.push(first.x) }
        first.xChanged.connect(record)
        tryCompare(first, "x", 0, 3000)
        first.xChanged.disconnect(record)
        verify(seen.some(function(x) { return x > 0 && x < view.width }), "went through " + seen)
        show(0, "second")
        show(3, "third")
        compare(view.count, 3)
        var types = [6, 0, 3]
        for (var i = 0; i < 3; ++i) {
            compare(settledTop(i), 50 + i * (78 + 20), "card " + i)
            compare(card(i).icon.source, Qt.resolvedUrl(notificationControl.pathToNotificationIcon(types[i])))
            compare(card(i).width, 800)
            compare(card(i).height, 78)
            compare(cardText(i).text, ["first", "second", "third"][i])
        }
    }

    function test_eachCardLeavesFiveSecondsAfterItCame() {
        var removals = []
        var last = 0
        // The model's count: the view's own is updated when it next lays out, so two
        // removals in one busy moment could show as one.
        var record = function() {
            if (view.model.count < last)
                removals.push({ time: Date.now(), first: view.model.count ? view.model.get(0).message : "" })
            last = view.model.count
        }
        var early = Date.now()
        view.displayMessage(2, "early")
        compare(view.model.get(0).messageType, 2)
        compare(view.model.get(0).message, "early")
        wait(1500)
        var late = Date.now()
        view.displayMessage(4, "late")
        last = view.model.count
        view.model.countChanged.connect(record)
        tryCompare(view.model, "count", 0, 15000)
        view.model.countChanged.disconnect(record)

        compare(removals.length, 2)
        compare(removals[0].first, "late", "the first in is the first out")
        verify(removals[0].time - early >= 5000, "first left after " + (removals[0].time - early) + " ms")
        verify(removals[1].time - late >= 5000, "second left after " + (removals[1].time - late) + " ms")
    }

    // More cards than the column shows: the ones below its edge are drawn only once the
    // first have gone, and still leave 5 s after they came, not 5 s after being drawn.
    function test_cardsBeyondTheColumnLeaveOnTime() {
        var sent = Date.now()
        for (var i = 0; i < 20; ++i)
            view.displayMessage(6, "card " + i)
        verify(view.itemAtIndex(19) === null, "the last card is drawn at once; the view is too tall for this test")
        var emptied = 0
        view.model.countChanged.connect(function() { if (view.model.count === 0 && !emptied) emptied = Date.now() })
        // Drawn late and kept another 5 s, the last would leave after about 10 s.
        tryCompare(view.model, "count", 0, 8500)
        verify(emptied - sent >= 5000, "all left after " + (emptied - sent) + " ms")
    }

    // A flood: the cards on screen stay, of those waiting below only the newest are kept.
    function test_atMostThirtyTwoCardsWait() {
        compare(notificationControl.maxWaitingCards, 32)
        for (var i = 0; i < 3; ++i)
            show(6, "shown " + i)
        card(2)
        for (i = 0; i < 100; ++i)
            view.displayMessage(6, "waiting " + i)
        compare(view.model.count, 3 + 32)
        for (i = 0; i < 3; ++i)
            compare(view.model.get(i).message, "shown " + i)
        compare(view.model.get(3).message, "waiting 68")
        compare(view.model.get(34).message, "waiting 99")
    }

    function test_cardsBelowMoveUp() {
        view.displayMessage(2, "leaving")
        show(4, "staying")
        tryCompare(view, "count", 1, 10000)
        compare(view.model.get(0).message, "staying")
        tryCompare(card(0), "y", 0, 3000)
        compare(card(0).mapToItem(view, 0, 0).y, 50)
    }

    function test_leavingCardsFadeOut() {
        view.displayMessage(6, "fading")
        var seen = []
        var leaving = card(0)
        leaving.opacityChanged.connect(function() { seen.push(leaving.opacity) })
        tryCompare(view, "count", 0, 10000)
        // The card goes from the model first, then from the screen.
        tryVerify(function() { return seen.length > 0 && seen[seen.length - 1] === 0 }, 3000, "still " + seen)
        verify(seen.some(function(opacity) { return opacity > 0 && opacity < 1 }), "went through " + seen)
    }

    function test_messagesAreDrawnAsPlainText_data() {
        return [
            { tag: "bold tags", message: "<b>x</b>" },
            { tag: "image tag", message: "<img src=\"image://nowhere/picture\">" },
            { tag: "entity", message: "&lt;x&gt;" },
        ]
    }

    function test_messagesAreDrawnAsPlainText(data) {
        show(0, "x")
        show(0, data.message)
        compare(cardText(1).text, data.message)
        // Every character of the markup takes its place on the card.
        verify(cardText(1).contentWidth > 4 * cardText(0).contentWidth,
               cardText(1).contentWidth + " against " + cardText(0).contentWidth)
    }

    // The longest message the control passes on, in words as a device program writes them.
    readonly property string longestMessage: "The USB stick in the front port could not be read. Remove it, "
        + "check that it holds a FAT32 or exFAT file system with the content folder at its top level, "
        + "then insert it again and wait for the new card."

    // The card is a share of the screen's shorter side, and so is its text: the longest
    // message shows whole, on three lines, on any screen.
    function test_theLongestMessageShowsWholeOnThreeLines_data() {
        return [
            { tag: "1080 high", shorterSide: 1080, width: 800, fontSize: 18 },
            { tag: "2160 high", shorterSide: 2160, width: 1600, fontSize: 36 },
            { tag: "768 high", shorterSide: 768, width: 569, fontSize: 13 },
        ]
    }

    function test_theLongestMessageShowsWholeOnThreeLines(data) {
        compare(longestMessage.length, 200)
        view.shorterSide = data.shorterSide
        compare(view.width, data.width)
        show(6, longestMessage)
        var text = cardText(0)
        compare(card(0).width, data.width)
        compare(text.font.pixelSize, data.fontSize)
        compare(text.lineCount, 3)
        verify(!text.truncated)
        verify(text.y >= 0 && text.y + text.height <= card(0).height, "text from " + text.y + " to "
               + (text.y + text.height) + " on a card " + card(0).height + " high")
        verify(text.x + text.contentWidth <= card(0).width)
    }

    // Beyond three lines the message ends in an ellipsis on the card; a word longer than a
    // line is broken rather than run off the card.
    function test_longerMessagesStayOnTheCard_data() {
        var words = ""
        for (var i = 0; i < 60; ++i)
            words += "word" + i + " "
        return [
            { tag: "words", message: words },
            { tag: "one long word", message: "x".repeat(400) },
        ]
    }

    function test_longerMessagesStayOnTheCard(data) {
        show(6, data.message)
        var text = cardText(0)
        compare(text.lineCount, 3)
        verify(text.truncated)
        verify(text.y >= 0 && text.y + text.height <= card(0).height, "text height " + text.height)
        verify(text.x + text.contentWidth <= card(0).width, "text width " + text.contentWidth)
    }

    function test_textHasAFontWithOrWithoutTheCardFace() {
        show(6, "Readable")
        var text = cardText(0)
        // The face asked for is there, or the text falls back to an installed one.
        verify(Qt.fontFamilies().indexOf(text.fontInfo.family) !== -1, "drawn with " + text.fontInfo.family)
        compare(text.font.pixelSize, 18)
        verify(text.contentWidth > 50)
        compare(String(text.color), "#354052")
    }
}
