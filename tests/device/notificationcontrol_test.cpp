// The notification control: event names to types, types to card icons, message texts
// as cards show them, and handing messages to a view.
#include "device/notificationcontrol.h"

#include "guitestmain.h"
#include "logcapture.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QTest>
#include <QUrl>
#include <QVariant>

#include <memory>
#include <string>

using testsupport::LogCapture;

namespace {

using Type = NotificationControl::NotificationType;

// The icon expected for enum values outside the table, such as Type(42) and Type(-1); the four
// system rows of kTypes also use this path.
const QString kSystemIcon = QStringLiteral("qrc:/resources/system-icon.svg");

// One row of the table: the event name as a sender spells it, the enum value typeFromString must
// return for it, and the qrc path pathToNotificationIcon must give for that value.
struct TypeCase {
    const char* event;
    Type type;
    const char* icon;
};

// Ten rows, each checked for string to type, known-ness and type to icon; the four system rows
// share one icon, so the icon check cannot tell them apart.
const TypeCase kTypes[] = {
    {"usb", NotificationControl::Usb, "qrc:/resources/usb-icon.svg"},
    {"usb-error", NotificationControl::UsbError, "qrc:/resources/usb-error-icon.svg"},
    {"wifi", NotificationControl::Wifi, "qrc:/resources/wifi-icon.svg"},
    {"wifi-error", NotificationControl::WifiError, "qrc:/resources/wifi-error-icon.svg"},
    {"ethernet", NotificationControl::Ethernet, "qrc:/resources/ethernet-icon.svg"},
    {"ethernet-error", NotificationControl::EthernetError, "qrc:/resources/ethernet-error-icon.svg"},
    {"system", NotificationControl::System, "qrc:/resources/system-icon.svg"},
    {"system-error", NotificationControl::SystemError, "qrc:/resources/system-icon.svg"},
    {"system-upgrade", NotificationControl::SystemUpgrade, "qrc:/resources/system-icon.svg"},
    {"system-upgrade-error", NotificationControl::SystemUpgradeError, "qrc:/resources/system-icon.svg"},
};

TEST(NotificationControlTest, EveryEventHasItsTypeAndIcon)
{
    NotificationControl control;
    for (const TypeCase& c : kTypes) {
        // Tags any failure with the row's event name, so a bad row can be found among the ten.
        SCOPED_TRACE(c.event);
        EXPECT_EQ(NotificationControl::typeFromString(QString::fromLatin1(c.event)), c.type);
        // typeFromString also returns System for unknown names, so isKnownType is the only way to
        // tell a real "system" event from a fallback.
        EXPECT_TRUE(NotificationControl::isKnownType(QString::fromLatin1(c.event)));
        EXPECT_EQ(control.pathToNotificationIcon(c.type), QString::fromLatin1(c.icon));
        // The icon is compiled in and draws as a square, which the card scales.
        const QString resource = QString::fromLatin1(c.icon).mid(int(qstrlen("qrc")));
        // mid(3) drops the "qrc" scheme and keeps the ":/..." form that QImage opens from the
        // resource system, e.g. "qrc:/resources/usb-icon.svg" becomes ":/resources/usb-icon.svg".
        const QImage icon(resource);
        // A null image stops the test here, before the size check, and the failure names the
        // missing path.
        ASSERT_FALSE(icon.isNull()) << resource.toStdString();
        EXPECT_EQ(icon.size(), QSize(66, 66));
    }
}

TEST(NotificationControlTest, AnythingElseIsASystemNotification)
{
    NotificationControl control;
    // Matching is exact: case ("USB", "Wifi"), surrounding white space (" usb", "usb ",
    // "ethernet\n"), longer names sharing a known prefix, and the empty string all fall back to
    // System and count as unknown.
    for (const char* event : {"USB", "Wifi", "usb ", " usb", "", "usb-error-x", "system-upgrade-errors", "ethernet\n"}) {
        SCOPED_TRACE(event);
        EXPECT_EQ(NotificationControl::typeFromString(QString::fromLatin1(event)), NotificationControl::System);
        EXPECT_FALSE(NotificationControl::isKnownType(QString::fromLatin1(event)));
    }
    // The icon lookup has its own default: values cast from arbitrary ints, above or below the
    // enum's range, get the system icon.
    EXPECT_EQ(control.pathToNotificationIcon(Type(42)), kSystemIcon);
    EXPECT_EQ(control.pathToNotificationIcon(Type(-1)), kSystemIcon);
}

TEST(NotificationControlTest, CardTextIsOneLineOfSaneLength)
{
    // Read from the class, so every case follows the limit if it changes.
    const int max = NotificationControl::maxMessageLength;
    // U+2026 is one UTF-16 unit, so a cut text of max - 1 characters plus the ellipsis is exactly
    // max units long.
    const QString ellipsis(QChar(0x2026));
    const QString pile = QString::fromUtf8("\xF0\x9F\x93\xA6"); // one character, two UTF-16 units
    struct Case {
        const char* name;
        QString message;
        QString expected;
    };
    // White space of any kind collapses to one blank and is trimmed at both ends. Over the limit,
    // max - 1 units stay and the ellipsis follows. Two four-byte characters after max - 2 'c's
    // make max + 2 units; keeping max - 1 would split the first pair, so the whole pair goes and
    // the result is max - 1 units. "x…" rather than "x y" shows that the y lying past the limit in
    // the raw input is not pulled in by collapsing the blanks.
    const Case cases[] = {
        {"short", QStringLiteral("USB stick inserted"), QStringLiteral("USB stick inserted")},
        {"markup untouched", QStringLiteral("<b>bold</b> &amp;"), QStringLiteral("<b>bold</b> &amp;")},
        {"line breaks and runs of blanks", QStringLiteral("  one\n\ntwo\t three \r\n"), QStringLiteral("one two three")},
        {"only white space", QStringLiteral(" \n\t "), QString()},
        {"exactly the limit", QString(max, QLatin1Char('a')), QString(max, QLatin1Char('a'))},
        {"one over", QString(max + 1, QLatin1Char('a')), QString(max - 1, QLatin1Char('a')) + ellipsis},
        {"huge", QString(5'000'000, QLatin1Char('b')), QString(max - 1, QLatin1Char('b')) + ellipsis},
        {"a surrogate pair at the cut stays whole", QString(max - 2, QLatin1Char('c')) + pile + pile,
         QString(max - 2, QLatin1Char('c')) + ellipsis},
        {"blanks beyond what can show", QStringLiteral("x") + QString(5000, QLatin1Char(' ')) + QStringLiteral("y"),
         QStringLiteral("x") + ellipsis},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString text = NotificationControl::cardText(c.message);
        EXPECT_EQ(text, c.expected);
        // The length bound is checked for every case, apart from the exact text.
        EXPECT_LE(text.size(), max);
    }
}

// The view drops waiting cards in bursts; the log gets one line per burst with the count.
TEST(NotificationControlTest, DroppedCardsAreReportedOncePerBurst)
{
    NotificationControl control;
    LogCapture capture;
    // Re-reads the capture on each call, so every check sees the warnings logged so far.
    const auto warnings = [&] { return capture.messages(google::GLOG_WARNING); };
    // The expected report; the count is the sum of all cardsDropped calls in one burst.
    const auto line = [](int count) {
        return "Notification cards dropped: " + std::to_string(count)
            + " waiting, the oldest first (at most 32 wait for room on screen)";
    };
    // Two bursts: 3 + 5 = 8, then 3 + 10 = 13. The second total shows the count starts again from
    // zero after a report.
    for (int burst = 1; burst <= 2; ++burst) {
        SCOPED_TRACE(burst);
        control.cardsDropped(3);
        // qWait runs the event loop, so timers in the control can fire; 300 ms between calls still
        // counts as one burst.
        QTest::qWait(300);
        control.cardsDropped(5 * burst);
        control.cardsDropped(0);
        // 500 ms after the last call, the burst is still not reported, so a report only comes
        // after a longer quiet spell.
        QTest::qWait(500);
        EXPECT_EQ(warnings().size(), size_t(burst - 1)) << "reported while the burst goes on";
        // Up to three seconds for the single report of this burst.
        ASSERT_TRUE(QTest::qWaitFor([&] { return warnings().size() == size_t(burst); }, 3000));
        EXPECT_EQ(warnings().back(), line(3 + 5 * burst));
    }
    // A further 1.2 s of quiet brings no third line: each burst is reported once.
    QTest::qWait(1200);
    EXPECT_EQ(warnings().size(), 2u);
}

// A view that records what it is asked to show.
class NotificationControlViewTest : public ::testing::Test {
protected:
    // Builds a QML object from inline source. The component is a local, but the object it creates
    // is owned by the returned pointer. On a QML error the result is null and the expectation
    // carries the component's error text.
    std::unique_ptr<QObject> create(const QByteArray& qml)
    {
        QQmlComponent component(&engine);
        // Gives the inline source a URL, which QML uses as its base and in error messages.
        component.setData(qml, QUrl(QStringLiteral("qrc:/notificationcontrol_test/view.qml")));
        std::unique_ptr<QObject> object(component.create());
        EXPECT_NE(object, nullptr) << component.errorString().toStdString();
        return object;
    }

    // Each recorded entry is a two-element list of type and message.
    QVariantList calls(QObject* view) { return view->property("calls").toList(); }

    QQmlEngine engine;
    // Declared after the engine, so the control is destroyed before it.
    NotificationControl control;
};

TEST_F(NotificationControlViewTest, MessagesReachTheViewAsTypeNumberAndCardText)
{
    auto view = create("import QtQml 2.2\nQtObject {\n property var calls: []\n"
                       " function displayMessage(type, message) { calls.push([type, message]); calls = calls }\n}\n");
    ASSERT_NE(view, nullptr);
    // view() must return exactly the object that was set.
    control.setNotificationView(view.get());
    EXPECT_EQ(control.view(), view.get());

    // The newline in the message must reach the view as a blank, so cardText is applied on the way
    // to the view.
    control.displayNotification(NotificationControl::WifiError, QStringLiteral("No network\nin range"));
    control.displayNotification(NotificationControl::typeFromString(QStringLiteral("nonsense")), QStringLiteral("x"));
    // Read without running the event loop, so both calls must have reached the QML function
    // synchronously.
    const QVariantList received = calls(view.get());
    ASSERT_EQ(received.size(), 2);
    // The type arrives as the plain integer value of the enum.
    EXPECT_EQ(received[0].toList().value(0).toInt(), int(NotificationControl::WifiError));
    EXPECT_EQ(received[0].toList().value(1).toString(), QStringLiteral("No network in range"));
    // An unknown name sent through typeFromString reaches the view as System.
    EXPECT_EQ(received[1].toList().value(0).toInt(), int(NotificationControl::System));
}

TEST_F(NotificationControlViewTest, WithoutAUsableViewNothingHappens)
{
    // Before a view is set.
    control.displayNotification(NotificationControl::Usb, QStringLiteral("early"));

    // A view without displayMessage.
    auto plain = create("import QtQml 2.2\nQtObject {}\n");
    ASSERT_NE(plain, nullptr);
    // This object has no displayMessage, so the call below must be a quiet no-op.
    control.setNotificationView(plain.get());
    control.displayNotification(NotificationControl::Usb, QStringLiteral("nobody listens"));

    // A view that went away.
    auto gone = create("import QtQml 2.2\nQtObject { function displayMessage(type, message) {} }\n");
    ASSERT_NE(gone, nullptr);
    control.setNotificationView(gone.get());
    // Deleting the view is enough; the control is not told about it directly.
    gone.reset();
    // The control must notice the deletion itself: view() reads null afterwards, not a dangling
    // pointer.
    EXPECT_EQ(control.view(), nullptr);
    control.displayNotification(NotificationControl::Usb, QStringLiteral("after the view"));
}

} // namespace

int main(int argc, char** argv)
{
    return testsupport::runGuiTests(argc, argv);
}
