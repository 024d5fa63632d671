import QtQuick 2.12
import QtTest 1.2

TestCase {
    id: testCase
    name: "WifiListPage"
    width: 1920
    height: 1080
    when: windowShown
    // Shown, so that what the pages hide and show counts.
    visible: true

    readonly property var networks: [
        { ssid: "alpha", signal_strength: 90, access_point_path: "/ap/1" },
        { ssid: "Beta", signal_strength: 60, access_point_path: "/ap/2" },
        { ssid: "Charlie", signal_strength: 20, access_point_path: "/ap/3" }
    ]

    SignalSpy {
        id: scanRequested
        signalName: "scanRequested"
    }

    function createPage(width, height) {
        var component = Qt.createComponent("qrc:/qml/WifiListPage.qml")
        compare(component.status, Component.Ready, component.errorString())
        var page = createTemporaryObject(component, testCase, { width: width || 1920, height: height || 1080 })
        scanRequested.target = page
        scanRequested.clear()
        return page
    }

    function test_onlyTheFirstAnswerAfterARefreshFillsTheList() {
        var page = createPage()
        page.refresh()
        compare(scanRequested.count, 1)
        verify(page.scanning)
        verify(!page.initialized)

        page.showAccessPoints(networks, "")
        verify(!page.scanning)
        verify(page.initialized)
        compare(page.count, 3)
        compare(page.currentIndex, 0)
        compare([page.ssid, page.signal_strength, page.acessPointPath], ["alpha", 90, "/ap/1"])

        // A second answer, from the poll or another request, changes nothing.
        page.showAccessPoints([networks[2]], "")
        compare(page.count, 3)
        compare(page.ssid, "alpha")

        // A refresh empties the list until its own answer.
        page.refresh()
        compare(scanRequested.count, 2)
        compare(page.count, 0)
        verify(page.scanning)
        page.showAccessPoints([networks[2]], "")
        compare(page.count, 1)
        compare([page.ssid, page.acessPointPath], ["Charlie", "/ap/3"])
    }

    function test_upAndDownMoveTheSelectionAndWrap() {
        var page = createPage()
        page.refresh()
        page.showAccessPoints(networks, "")
        page.forceActiveFocus()
        var steps = [[Qt.Key_Down, "Beta"], [Qt.Key_Down, "Charlie"], [Qt.Key_Down, "alpha"],
                     [Qt.Key_Up, "Charlie"], [Qt.Key_Up, "Beta"]]
        for (var i = 0; i < steps.length; ++i) {
            keyClick(steps[i][0])
            compare(page.ssid, steps[i][1], "step " + i)
        }
        compare([page.signal_strength, page.acessPointPath], [60, "/ap/2"])
    }

    function test_signalIcon_data() {
        return [
            { tag: "no strength", strength: -1, icon: "" },
            { tag: "100", strength: 100, icon: "qrc:/resources/wifi/wifi-signal-high.svg" },
            { tag: "81", strength: 81, icon: "qrc:/resources/wifi/wifi-signal-high.svg" },
            { tag: "80", strength: 80, icon: "qrc:/resources/wifi/wifi-signal-medium.svg" },
            { tag: "51", strength: 51, icon: "qrc:/resources/wifi/wifi-signal-medium.svg" },
            { tag: "50", strength: 50, icon: "qrc:/resources/wifi/wifi-signal-low.svg" },
            { tag: "0", strength: 0, icon: "qrc:/resources/wifi/wifi-signal-low.svg" }
        ]
    }

    function test_signalIcon(data) {
        compare(createPage().signalIcon(data.strength), data.icon)
    }

    // Nothing in range: the list says so, and the page still scans and selects. No WiFi to
    // set up: the page has no list, says why, and offers only to close.
    function test_anEmptyListSaysWhy_data() {
        return [
            { tag: "nothing in range", error: "", listed: "No WiFi networks found", hints: ["Cancel", "Navigate", "Select"] },
            { tag: "no WiFi device", error: "No valid WiFi device", listed: "", hints: ["Close"] },
            { tag: "no NetworkManager", error: "Network setup is not available on this device", listed: "",
              hints: ["Close"] },
        ]
    }

    function test_anEmptyListSaysWhy(data) {
        var page = createPage()
        var empty = findChild(page, "emptyListText")
        var unavailable = findChild(page, "unavailableText")
        page.refresh()
        verify(!empty.visible, "not while scanning")
        verify(!unavailable.visible, "not while scanning")
        page.showAccessPoints([], data.error)
        compare(page.unavailable, data.error !== "")
        compare(empty.visible && findChild(page, "networkList").visible, data.listed !== "")
        if (data.listed !== "")
            compare(empty.text, data.listed)
        compare(unavailable.visible, data.error !== "")
        compare(unavailable.text, data.error)
        compare(page.hints.map(function(hint) { return hint.text }), data.hints)
        compare(page.label, data.error !== "" ? "" : "Networks")

        // A later scan that can look brings the list back.
        page.refresh()
        page.showAccessPoints(networks, "")
        verify(!empty.visible)
        verify(!unavailable.visible)
        verify(findChild(page, "networkList").visible)
        compare(page.hints.length, 3)
    }

    function test_sizesFollowTheWindow_data() {
        var portraitScale = (1080 / 1920 + 1920 / 1080) / 2
        return [
            { tag: "1920 x 1080 keeps the written sizes", width: 1920, height: 1080, scale: 1, panelWidth: 630 },
            { tag: "3840 x 2160 doubles them", width: 3840, height: 2160, scale: 2, panelWidth: 1260 },
            { tag: "portrait: the window less the margins", width: 1080, height: 1920, scale: portraitScale,
              panelWidth: 1080 - 2 * 40 * portraitScale }
        ]
    }

    function test_sizesFollowTheWindow(data) {
        var page = createPage(data.width, data.height)
        fuzzyCompare(page.respCalc(40), 40 * data.scale, 0.001)
        fuzzyCompare(findChild(page, "panel").width, data.panelWidth, 0.001)
    }
}
