// The D-Bus API object on a real window under the test's X display: as a plain object,
// and registered on a private bus, where bad calls must come back as error replies.
#include "device/dbusapi.h"
#include "device/notificationcontrol.h"
#include "playback/timeline.h"
#include "media/viewer.h"
#include "vieweradaptor.h"

#include "guitestmain.h"
#include "logcapture.h"
#include "predicatetesting.h"
#include "privatebus.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QImage>
#include <QImageReader>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

using testsupport::LogCapture;

namespace {

// These are the colours of the four quarters as the two-column grid lays them out: red top left,
// green top right, blue bottom left and white bottom right.
const QColor kRed(255, 0, 0), kGreen(0, 255, 0), kBlue(0, 0, 255), kWhite(255, 255, 255);

bool near(const QColor& a, const QColor& b)
{
    // Each channel may differ by up to 47 to absorb JPEG compression error. For example, (230, 20,
    // 10) counts as near red, but (200, 0, 0) does not.
    return qAbs(a.red() - b.red()) < 48 && qAbs(a.green() - b.green()) < 48 && qAbs(a.blue() - b.blue()) < 48;
}

// The picture a takeScreenshot answer carries; null when it is not a JPEG.
QImage decodeJpeg(const QString& base64)
{
    // With AbortOnBase64DecodingErrors, invalid base64 yields empty bytes, so the reader fails and
    // returns a null image instead of decoding a partial picture.
    QByteArray bytes = QByteArray::fromBase64(base64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    QBuffer buffer(&bytes);
    // The format is fixed to JPEG, so an answer in any other image format also comes back null.
    QImageReader reader(&buffer, "jpeg");
    return reader.read();
}

class DBusAPITest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Viewer is built on this directory's path, so the fixture stops here if it could not be
        // created.
        ASSERT_TRUE(content.isValid());
        viewer = std::make_unique<Viewer>(content.path());
        // A window like the viewer's: a surface turned by the rotation about its centre,
        // whose content takes the swapped size, showing four coloured quarters.
        QQmlComponent component(&engine);
        // The rotation origin (320, 180) is the centre of the 640x360 window. At 90 or 270 degrees
        // the inner item becomes 360x640, so once turned it covers the window again.
        component.setData(R"(
            import QtQuick 2.2
            import QtQuick.Window 2.2
            Window {
                property int turn: 0
                width: 640; height: 360; visible: true; color: "black"
                Item {
                    anchors.fill: parent
                    transform: Rotation { origin.x: 320; origin.y: 180; angle: turn }
                    Item {
                        readonly property bool vertical: turn === 90 || turn === 270
                        anchors.centerIn: parent
                        width: vertical ? parent.height : parent.width
                        height: vertical ? parent.width : parent.height
                        Grid {
                            columns: 2
                            Repeater {
                                model: ["#ff0000", "#00ff00", "#0000ff", "#ffffff"]
                                Rectangle { width: parent.parent.width / 2; height: parent.parent.height / 2; color: modelData }
                            }
                        }
                    }
                }
            })",
                          QUrl(QStringLiteral("qrc:/dbusapi_test/window.qml")));
        // The created object is owned by the fixture. A root that is not a QQuickWindow casts to
        // null, which the next assertion reports together with the component's errors.
        window.reset(qobject_cast<QQuickWindow*>(component.create()));
        ASSERT_NE(window, nullptr) << component.errorString().toStdString();
        // Waiting for exposure ensures a frame has been drawn before any test grabs the window.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        // DBusAPI holds the viewer, window, notification control and timeline it is given. It is
        // declared last among the fields, so it is destroyed before any of them.
        api = std::make_unique<DBusAPI>(*viewer, *window, notifications, timeline);
    }

    // The window drawn with its surface turned.
    void turnSurface(int rotation)
    {
        window->setProperty("turn", rotation);
        // The spy is created before update() so the swap that update triggers cannot be missed.
        // The wait confirms that the turned surface has actually been drawn.
        QSignalSpy swapped(window.get(), &QQuickWindow::frameSwapped);
        window->update();
        ASSERT_TRUE(swapped.wait(5000));
    }

    QTemporaryDir content;
    std::unique_ptr<Viewer> viewer;
    QQmlEngine engine;
    // The window is declared after the engine, so it is destroyed before the engine that created
    // it.
    std::unique_ptr<QQuickWindow> window;
    NotificationControl notifications;
    Timeline timeline;
    std::unique_ptr<DBusAPI> api;
};

TEST_F(DBusAPITest, ResolutionIsTheWindowsWhateverTheRotation)
{
    // The window is 640x360, and setRotation does not change the answer; it stays the window's
    // size.
    EXPECT_EQ(api->getResolution(), "640x360");
    api->setRotation(90);
    EXPECT_EQ(api->getResolution(), "640x360");
}

TEST_F(DBusAPITest, ScreenshotIsAHalfSizeJpegTurnedUpright)
{
    struct Case {
        int rotation;
        QSize size;
    };
    // Half of 640x360 is 320x180. At 90 and 270 degrees the upright picture takes the swapped
    // size, 180x320.
    const Case cases[] = {{0, {320, 180}}, {90, {180, 320}}, {180, {320, 180}}, {270, {180, 320}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rotation);
        // The surface is turned first and the API is then told the same rotation, so the capture
        // is turned back by exactly the amount the surface was turned.
        turnSurface(c.rotation);
        api->setRotation(c.rotation);
        const QImage picture = decodeJpeg(api->takeScreenshot());
        ASSERT_FALSE(picture.isNull());
        ASSERT_EQ(picture.size(), c.size);
        // The quarters stand as the content drew them, not as the turned surface shows them.
        const int w = picture.width(), h = picture.height();
        // The points sampled are the centres of the four quarters, for example (80, 45) and (240,
        // 135) in a 320x180 picture.
        EXPECT_TRUE(near(picture.pixelColor(w / 4, h / 4), kRed)) << picture.pixelColor(w / 4, h / 4).name().toStdString();
        EXPECT_TRUE(near(picture.pixelColor(3 * w / 4, h / 4), kGreen));
        EXPECT_TRUE(near(picture.pixelColor(w / 4, 3 * h / 4), kBlue));
        EXPECT_TRUE(near(picture.pixelColor(3 * w / 4, 3 * h / 4), kWhite));
    }
}

TEST_F(DBusAPITest, UptimeIsWholeSecondsOfTheTimeline)
{
    // A new Timeline is used so that uptime counts from this test and not from the fixture's
    // setup.
    Timeline fresh;
    DBusAPI started(*viewer, *window, notifications, fresh);
    EXPECT_EQ(started.getUptime(), 0);
    // Waiting 1100 ms, a little over a second, ensures the whole-second count has reached at least
    // 1.
    QTest::qWait(1100);
    const int uptime = started.getUptime();
    EXPECT_GE(uptime, 1);
    // Uptime is the timeline's milliseconds divided by 1000 and truncated, so 1105 ms reads as 1.
    EXPECT_EQ(uptime, int(fresh.timestamp() / 1000));
}

TEST_F(DBusAPITest, PredicatesAreDefinitionTextsWithTheirConstantFallbacks)
{
    // The first four bytes must exist before byte 3 is overwritten; the result is base64-encoded
    // again for the "unsupported pcode" case.
    QByteArray unsupported = QByteArray::fromBase64(predicatetesting::definition(QStringLiteral("always")).toLatin1());
    ASSERT_GT(unsupported.size(), 4);
    unsupported[3] = 2; // a pcode version the machine does not run
    struct Case {
        const char* name;
        QString definition;
        bool expected;
    };
    // Empty and label-only definitions count as holding. Text that does not decode, an unsupported
    // pcode version and over-long text count as not holding. Garbage of exactly maxPredicateLength
    // characters is still false, while one character more is rejected for its length.
    const Case cases[] = {
        {"holds now", predicatetesting::definition(QStringLiteral("always"), QStringLiteral("all day")), true},
        {"does not hold", predicatetesting::definition(QStringLiteral("never")), false},
        {"holds on one of the days", predicatetesting::definition(QStringLiteral("weekday in mon..sun")), true},
        {"empty", QString(), true},
        {"label only", QStringLiteral(" #label"), true},
        {"two labels", QStringLiteral("AAAA #one #two"), true},
        {"unsupported pcode", QString::fromLatin1(unsupported.toBase64()), false},
        {"garbage", QStringLiteral("not base64 at all: {}[]()!"), false},
        {"long garbage", QString(DBusAPI::maxPredicateLength, QLatin1Char('Q')), false},
        {"too long", QString(DBusAPI::maxPredicateLength + 1, QLatin1Char('Q')), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(api->evaluatePredicate(c.definition), c.expected);
    }
}

TEST_F(DBusAPITest, NotificationsGoToTheViewAndBadOnesAreTurnedAway)
{
    QQmlComponent component(&engine);
    component.setData("import QtQml 2.2\nQtObject {\n property var calls: []\n"
                      " function displayMessage(type, message) { calls.push([type, message]); calls = calls }\n}\n",
                      QUrl(QStringLiteral("qrc:/dbusapi_test/view.qml")));
    std::unique_ptr<QObject> view(component.create());
    ASSERT_NE(view, nullptr) << component.errorString().toStdString();
    notifications.setNotificationView(view.get());

    // The capture starts before the calls so that every warning they cause is collected.
    LogCapture capture;
    // Of these eight calls, only the first three reach the view. "usb" maps to Usb, while
    // "usb-stick" and the type with a newline are unknown and shown as System. The rest are
    // rejected for the length of the type, an empty or whitespace-only message, or a message over
    // 65536 characters.
    api->displayNotification(QStringLiteral("usb"), QStringLiteral("Stick inserted"));
    api->displayNotification(QStringLiteral("usb-stick"), QStringLiteral("Stick inserted"));
    api->displayNotification(QStringLiteral("usb\nE1212 forged line"), QStringLiteral("Stick inserted"));
    api->displayNotification(QString(NotificationControl::maxTypeLength + 1, QLatin1Char('t')),
                             QStringLiteral("Stick inserted"));
    api->displayNotification(QStringLiteral("usb\n") + QString(1024 * 1024, QLatin1Char('x')),
                             QStringLiteral("Stick inserted"));
    api->displayNotification(QStringLiteral("usb"), QString());
    api->displayNotification(QStringLiteral("usb"), QStringLiteral(" \n "));
    api->displayNotification(QStringLiteral("usb"), QString(1024 * 1024, QLatin1Char('m')));
    const QVariantList calls = view->property("calls").toList();
    ASSERT_EQ(calls.size(), 3);
    EXPECT_EQ(calls[0].toList().value(0).toInt(), int(NotificationControl::Usb));
    EXPECT_EQ(calls[1].toList().value(0).toInt(), int(NotificationControl::System));
    EXPECT_EQ(calls[2].toList().value(0).toInt(), int(NotificationControl::System));
    // A type is bounded like a message, and unknown ones cost one line per burst in which a
    // caller's type never spans lines of the log.
    ASSERT_TRUE(QTest::qWaitFor([&] { return capture.messages(google::GLOG_WARNING).size() >= 6; }, 5000));
    EXPECT_EQ(capture.messages(google::GLOG_WARNING),
              (std::vector<std::string>{"D-Bus call failed: Notification type too long: 65 characters, at most 64",
                                        "D-Bus call failed: Notification type too long: 1048580 characters, at most 64",
                                        "D-Bus call failed: Notification message is empty",
                                        "D-Bus call failed: Notification message is empty",
                                        "D-Bus call failed: Notification message too long: 1048576 characters, "
                                        "at most 65536",
                                        "Notifications of an unknown type shown as system: 2 (the last of type "
                                        "\"usb\\x0aE1212 forged line\")"}));
}

// The same object registered on a bus: answers and error replies as a bus caller gets them.
class DBusAPIOnBusTest : public DBusAPITest {
protected:
    void SetUp() override
    {
        DBusAPITest::SetUp();
        // The base SetUp may have stopped on a failed assertion, in which case there is no window
        // or api to register.
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(bus.isRunning()) << bus.errorString().toStdString();
        // The adaptor takes api as its parent, so it is destroyed together with it; it exposes
        // api's methods through ExportAdaptors.
        new ViewerAdaptor(api.get());
        QDBusConnection server = QDBusConnection::connectToBus(bus.address(), QStringLiteral("server"));
        ASSERT_TRUE(server.registerObject(QStringLiteral("/com/kestrova/viewer"), api.get(), QDBusConnection::ExportAdaptors));
        ASSERT_TRUE(server.registerService(QStringLiteral("com.kestrova.viewer"))) << server.lastError().message().toStdString();
    }

    void TearDown() override
    {
        // The named connections are dropped so that the next test's connectToBus under the same
        // names opens connections to that test's own bus.
        QDBusConnection::disconnectFromBus(QStringLiteral("server"));
        QDBusConnection::disconnectFromBus(QStringLiteral("client"));
    }

    // A call from another connection, answered by this thread's event loop.
    QDBusMessage call(const QString& method, const QVariantList& arguments = {})
    {
        QDBusConnection client = QDBusConnection::connectToBus(bus.address(), QStringLiteral("client"));
        QDBusMessage message = QDBusMessage::createMethodCall(QStringLiteral("com.kestrova.viewer"),
                                                              QStringLiteral("/com/kestrova/viewer"),
                                                              QStringLiteral("com.kestrova.viewer"), method);
        message.setArguments(arguments);
        // The call is asynchronous and the spy's wait spins this thread's event loop, which also
        // serves the server connection registered in SetUp.
        QDBusPendingCallWatcher watcher(client.asyncCall(message));
        QSignalSpy finished(&watcher, &QDBusPendingCallWatcher::finished);
        // The reply may already be in before the spy exists, so isFinished is checked first;
        // otherwise the wait lasts up to 20 seconds.
        EXPECT_TRUE(watcher.isFinished() || finished.wait(20000)) << method.toStdString();
        return watcher.reply();
    }

    // Calls sent all at once from one connection, then their replies, in sending order.
    std::vector<QDBusMessage> callTogether(const QString& method, int count)
    {
        QDBusConnection client = QDBusConnection::connectToBus(bus.address(), QStringLiteral("client"));
        const QDBusMessage message = QDBusMessage::createMethodCall(QStringLiteral("com.kestrova.viewer"),
                                                                    QStringLiteral("/com/kestrova/viewer"),
                                                                    QStringLiteral("com.kestrova.viewer"), method);
        std::vector<QDBusPendingCall> pending;
        // All calls are queued before any reply is awaited, so the server receives them together
        // and not one at a time.
        for (int i = 0; i < count; ++i)
            pending.push_back(client.asyncCall(message));
        std::vector<QDBusMessage> replies;
        // Replies are collected in sending order. A call that finished while an earlier one was
        // awaited is caught by the isFinished check.
        for (QDBusPendingCall& call : pending) {
            QDBusPendingCallWatcher watcher(call);
            QSignalSpy finished(&watcher, &QDBusPendingCallWatcher::finished);
            EXPECT_TRUE(watcher.isFinished() || finished.wait(20000)) << method.toStdString();
            replies.push_back(watcher.reply());
        }
        return replies;
    }

    // The private bus runs with the viewer's packaged policy file, so calls pass the same access
    // rules they would meet on the device.
    testsupport::PrivateBus bus{{testsupport::viewerPolicy(QStringLiteral(KESTROVA_SOURCE_DIR "/packaging/dbus/com.kestrova.viewer.conf"),
                                                           QStringLiteral("root"), QStringLiteral("root"))}};
};

TEST_F(DBusAPIOnBusTest, AnswersComeBackAsReplies)
{
    const QDBusMessage resolution = call(QStringLiteral("getResolution"));
    ASSERT_EQ(resolution.type(), QDBusMessage::ReplyMessage) << resolution.errorMessage().toStdString();
    EXPECT_EQ(resolution.arguments().value(0).toString(), "640x360");

    const QDBusMessage screenshot = call(QStringLiteral("takeScreenshot"));
    ASSERT_EQ(screenshot.type(), QDBusMessage::ReplyMessage) << screenshot.errorMessage().toStdString();
    // Over the bus the screenshot is still the half-size 320x180 JPEG of the unturned 640x360
    // window.
    EXPECT_EQ(decodeJpeg(screenshot.arguments().value(0).toString()).size(), QSize(320, 180));
}

TEST_F(DBusAPIOnBusTest, FailuresComeBackAsErrors)
{
    struct Case {
        const char* name;
        QString method;
        QVariantList arguments;
        QString error;
        QString message;
    };
    // Rejected input comes back as InvalidArgs, and its message is the same text that the plain
    // object logs after "D-Bus call failed: ".
    const Case cases[] = {
        {"empty notification", QStringLiteral("displayNotification"), {QStringLiteral("usb"), QString()},
         QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"), QStringLiteral("Notification message is empty")},
        {"huge notification", QStringLiteral("displayNotification"), {QStringLiteral("usb"), QString(1024 * 1024, QLatin1Char('m'))},
         QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
         QStringLiteral("Notification message too long: 1048576 characters, at most 65536")},
        {"huge predicate", QStringLiteral("evaluatePredicate"), {QString(DBusAPI::maxPredicateLength + 1, QLatin1Char('Q'))},
         QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
         QStringLiteral("Predicate definition too long: %1 characters, at most %2")
             .arg(DBusAPI::maxPredicateLength + 1)
             .arg(DBusAPI::maxPredicateLength)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QDBusMessage reply = call(c.method, c.arguments);
        EXPECT_EQ(reply.type(), QDBusMessage::ErrorMessage);
        EXPECT_EQ(reply.errorName(), c.error);
        EXPECT_EQ(reply.errorMessage(), c.message);
    }
}

// Screenshot calls that come together share one capture; beyond what a capture may serve
// they are refused at once, and the refusals make one log line.
TEST_F(DBusAPIOnBusTest, ScreenshotCallsThatComeTogetherShareACapture)
{
    // Within the 128 calls the system bus lets one caller have pending.
    const int calls = 100;
    LogCapture capture;
    const std::vector<QDBusMessage> replies = callTogether(QStringLiteral("takeScreenshot"), calls);
    QSet<QString> pictures;
    int answered = 0, refused = 0;
    for (const QDBusMessage& reply : replies) {
        if (reply.type() == QDBusMessage::ReplyMessage) {
            ++answered;
            pictures.insert(reply.arguments().value(0).toString());
        } else {
            ++refused;
            EXPECT_EQ(reply.errorName(), "org.freedesktop.DBus.Error.LimitsExceeded") << reply.errorMessage().toStdString();
        }
    }
    // Every call is accounted for, and each picture is served to at most maxScreenshotCallers
    // calls. There are no more distinct pictures than captures allowed in a second.
    EXPECT_GE(answered, 1);
    EXPECT_LE(pictures.size(), DBusAPI::maxScreenshotsPerSecond);
    EXPECT_LE(answered, pictures.size() * DBusAPI::maxScreenshotCallers);
    EXPECT_EQ(answered + refused, calls);
    for (const QString& picture : pictures)
        EXPECT_EQ(decodeJpeg(picture).size(), QSize(320, 180));

    const auto refusals = [&] { return capture.messages(google::GLOG_WARNING); };
    ASSERT_TRUE(QTest::qWaitFor([&] { return !refusals().empty(); }, 5000));
    // After the first refusal line, the extra 1.5 seconds gives any further line time to appear.
    // Exactly one line must then report the total count of refusals.
    QTest::qWait(1500);
    EXPECT_EQ(refusals(), std::vector<std::string>{"Screenshot calls refused over the bus: " + std::to_string(refused)
                                                   + " (at most 2 captures a second, 32 callers on one)"});
}

// Calls one after another: two captures in any second, the third call refused.
TEST_F(DBusAPIOnBusTest, AtMostTwoCapturesASecond)
{
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // The second round starts 1100 ms later, after the one-second window has passed, which
        // shows that the allowance of captures comes back.
        if (round > 0)
            QTest::qWait(1100);
        for (int i = 0; i < DBusAPI::maxScreenshotsPerSecond; ++i) {
            const QDBusMessage reply = call(QStringLiteral("takeScreenshot"));
            ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
            EXPECT_EQ(decodeJpeg(reply.arguments().value(0).toString()).size(), QSize(320, 180));
        }
        // The call after the allowed captures is refused with LimitsExceeded.
        const QDBusMessage refused = call(QStringLiteral("takeScreenshot"));
        EXPECT_EQ(refused.type(), QDBusMessage::ErrorMessage);
        EXPECT_EQ(refused.errorName(), "org.freedesktop.DBus.Error.LimitsExceeded");
        EXPECT_EQ(refused.errorMessage(), "Too many screenshot calls: at most 2 captures a second");
    }
}

TEST_F(DBusAPIOnBusTest, AScreenshotThatCannotBeTakenIsAnError)
{
    // Qt captures even hidden windows; one of a single pixel has no half-size picture.
    window->resize(1, 1);
    QSignalSpy swapped(window.get(), &QQuickWindow::frameSwapped);
    ASSERT_TRUE(swapped.wait(5000));
    // This confirms that the grab really is 1x1, so halving it leaves no pixels.
    ASSERT_EQ(window->grabWindow().size(), QSize(1, 1));
    LogCapture capture;
    const QDBusMessage reply = call(QStringLiteral("takeScreenshot"));
    EXPECT_EQ(reply.type(), QDBusMessage::ErrorMessage);
    EXPECT_EQ(reply.errorName(), "org.freedesktop.DBus.Error.Failed");
    EXPECT_EQ(reply.errorMessage(), "Screenshot failed: the window could not be captured");
    // The failure is logged once as a warning, under the same "D-Bus call failed: " prefix that
    // rejected input uses.
    EXPECT_EQ(capture.messages(google::GLOG_WARNING),
              std::vector<std::string>{"D-Bus call failed: Screenshot failed: the window could not be captured"});
}

} // namespace

int main(int argc, char** argv)
{
    // The run is handed to runGuiTests, because these tests build windows and bus connections that
    // need its set-up.
    return testsupport::runGuiTests(argc, argv);
}
