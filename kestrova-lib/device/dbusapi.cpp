/*
 * Answers the viewer's bus calls. Overlong predicates, notifications and type names are refused
 * through fail(), which logs and sends an error reply only to a bus caller. Bus screenshots are
 * batched. A call that finds no capture pending claims a slot in a one-second window and schedules
 * capture() on the event loop. Later calls join m_waiting until answerWaiting() replies to all of
 * them with the one picture from the single-thread encoder. In-process callers grab and encode at
 * once.
 */
#include "device/dbusapi.h"

#include "base/logging.h"
#include "base/logtext.h"
#include "device/notificationcontrol.h"
#include "playlist/playlist.h"
#include "playlist/predicatedatetime.h"
#include "playlist/slidepredicate.h"
#include "playback/timeline.h"

#include <QBuffer>
#include <QDBusError>
#include <QImage>
#include <QQuickWindow>
#include <QTimer>
#include <QTransform>

#include <utility>

namespace {

const QString kInvalidArgs = QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs");
const QString kFailed = QStringLiteral("org.freedesktop.DBus.Error.Failed");
const QString kLimitsExceeded = QStringLiteral("org.freedesktop.DBus.Error.LimitsExceeded");

} // namespace

DBusAPI::DBusAPI(const Viewer& viewer, QQuickWindow& window, NotificationControl& notificationControl,
                 const Timeline& timeline, QObject* parent)
    : QObject(parent)
    , m_window(window)
    , m_viewer(viewer)
    , m_notificationControl(notificationControl)
    , m_timeline(timeline)
    , m_refused([](int count) {
        LOG(WARNING) << "Screenshot calls refused over the bus: " << count << " (at most " << maxScreenshotsPerSecond
                     << " captures a second, " << maxScreenshotCallers << " callers on one)";
    })
    , m_unknownTypes([this](int count) {
        LOG(WARNING) << "Notifications of an unknown type shown as system: " << count << " (the last of type \""
                     << m_lastUnknownType << "\")";
    })
{
    // elapsed() in takeCaptureSlot means something only once the clock runs.
    m_clock.start();
    // One encoding at a time: a second worker would only compete with playback for the CPU.
    m_encoder.setMaxThreadCount(1);
}

void DBusAPI::setRotation(int rotation)
{
    m_rotation = rotation;
}

QString DBusAPI::getResolution()
{
    const QRect geometry = m_window.geometry();
    return QStringLiteral("%1x%2").arg(geometry.width()).arg(geometry.height());
}

bool DBusAPI::evaluatePredicate(const QString& predicate)
{
    // Measured before SlidePredicate is built, so an overlong text is never parsed; a bus caller
    // gets the error reply in place of the false.
    if (predicate.size() > maxPredicateLength) {
        fail(kInvalidArgs, QStringLiteral("Predicate definition too long: %1 characters, at most %2")
                               .arg(predicate.size())
                               .arg(maxPredicateLength));
        return false;
    }
    return Playlist::evaluatePredicate(SlidePredicate(predicate), PredicateDateTime());
}

void DBusAPI::displayNotification(const QString& messageType, const QString& message)
{
    if (message.size() > maxNotificationLength) {
        fail(kInvalidArgs, QStringLiteral("Notification message too long: %1 characters, at most %2")
                               .arg(message.size())
                               .arg(maxNotificationLength));
        return;
    }
    const QString text = NotificationControl::cardText(message);
    // cardText collapses white space first, so a message of only blanks and line breaks counts as
    // empty.
    if (text.isEmpty()) {
        fail(kInvalidArgs, QStringLiteral("Notification message is empty"));
        return;
    }
    if (messageType.size() > NotificationControl::maxTypeLength) {
        fail(kInvalidArgs, QStringLiteral("Notification type too long: %1 characters, at most %2")
                               .arg(messageType.size())
                               .arg(NotificationControl::maxTypeLength));
        return;
    }
    // The type is the caller's text: on one line in the log, and a caller that sends
    // unknown ones in a loop costs a line per burst.
    const QString type = escapedForLog(messageType);
    // An unknown type is not refused: it is shown as System, and logged once per burst.
    if (!NotificationControl::isKnownType(messageType)) {
        m_lastUnknownType = type;
        m_unknownTypes.add();
    }
    VLOG(1) << "Notification " << type << ": " << text;
    // The message goes on unshortened; NotificationControl applies cardText to it again.
    m_notificationControl.displayNotification(NotificationControl::typeFromString(messageType), message);
}

QString DBusAPI::takeScreenshot()
{
    // An in-process caller gets its answer on this thread, grabbed and encoded before returning,
    // with no rate limit.
    if (!calledFromDBus()) {
        const Screenshot screenshot = encode(m_window.grabWindow(), m_rotation);
        if (!screenshot.error.isEmpty())
            fail(kFailed, screenshot.error);
        return screenshot.base64;
    }
    if (m_capturing) {
        // A pending capture answers this call too, as long as fewer than maxScreenshotCallers
        // already wait for it.
        if (m_waiting.size() >= maxScreenshotCallers) {
            refuseScreenshot(QStringLiteral("Too many screenshot calls: at most %1 wait for one capture")
                                 .arg(maxScreenshotCallers));
            return QString();
        }
    } else {
        if (!takeCaptureSlot()) {
            refuseScreenshot(QStringLiteral("Too many screenshot calls: at most %1 captures a second")
                                 .arg(maxScreenshotsPerSecond));
            return QString();
        }
        m_capturing = true;
        // Calls already queued behind this one join the capture before it is taken.
        QTimer::singleShot(0, this, &DBusAPI::capture);
    }
    // The empty string returned below is not sent: the reply goes out from answerWaiting through
    // the stored connection and message.
    setDelayedReply(true);
    m_waiting.append({connection(), message()});
    return QString();
}

bool DBusAPI::takeCaptureSlot()
{
    const qint64 now = m_clock.elapsed();
    // A sliding one-second window. With a limit of 2, captures at 0 and 400 ms fill it and a call
    // at 900 ms is refused. At 1000 ms the first one ages out and the call is taken.
    while (!m_captureTimes.isEmpty() && now - m_captureTimes.first() >= 1000)
        m_captureTimes.removeFirst();
    if (m_captureTimes.size() >= maxScreenshotsPerSecond)
        return false;
    m_captureTimes.append(now);
    return true;
}

void DBusAPI::refuseScreenshot(const QString& reason)
{
    sendErrorReply(kLimitsExceeded, reason);
    m_refused.add();
}

void DBusAPI::capture()
{
    // The grab has to be on this thread, with the scene graph; everything after it is not.
    const QImage window = m_window.grabWindow();
    // Read now, so a setRotation during the encoding does not change this capture.
    const int rotation = m_rotation;
    m_encoder.start([this, window, rotation] {
        const Screenshot screenshot = encode(window, rotation);
        // The worker never touches m_waiting: answerWaiting is queued to this object's thread.
        QMetaObject::invokeMethod(this, [this, screenshot] { answerWaiting(screenshot); }, Qt::QueuedConnection);
    });
}

void DBusAPI::answerWaiting(const Screenshot& screenshot)
{
    // The list is emptied and the capture ended before the replies go out, so the next call starts
    // a new capture that takes its own rate slot.
    const QVector<WaitingCall> waiting = std::exchange(m_waiting, {});
    m_capturing = false;
    if (!screenshot.error.isEmpty())
        LOG(WARNING) << "D-Bus call failed: " << screenshot.error;
    for (const WaitingCall& call : waiting) {
        call.connection.send(screenshot.error.isEmpty() ? call.message.createReply(screenshot.base64)
                                                        : call.message.createErrorReply(kFailed, screenshot.error));
    }
}

DBusAPI::Screenshot DBusAPI::encode(const QImage& window, int rotation)
{
    // Half size each way: a 1920x1080 capture becomes 960x540. A window one pixel wide, or a
    // failed grab, gives 0 and the error.
    const int width = window.width() / 2;
    const int height = window.height() / 2;
    if (width <= 0 || height <= 0)
        return {QString(), QStringLiteral("Screenshot failed: the window could not be captured")};
    QImage picture = window.scaled(width, height, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    // The surfaces turn their content by the rotation so that it stands upright on the
    // turned display; turning the capture back shows what the audience sees.
    if (rotation != 0)
        picture = picture.transformed(QTransform().rotate(-rotation), Qt::SmoothTransformation);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    if (!buffer.open(QIODevice::WriteOnly) || !picture.save(&buffer, "JPG"))
        return {QString(), QStringLiteral("Screenshot failed: the picture could not be encoded as JPEG")};
    // Base64 is ASCII only, so the Latin-1 conversion loses nothing.
    return {QString::fromLatin1(jpeg.toBase64()), QString()};
}

int DBusAPI::getUptime()
{
    // Integer division truncates: a timestamp of 2999 gives 2.
    return int(m_timeline.timestamp() / 1000);
}

void DBusAPI::setStatusSource(std::function<QVariantMap()> source)
{
    m_statusSource = std::move(source);
}

QVariantMap DBusAPI::getStatus()
{
    return m_statusSource ? m_statusSource() : QVariantMap();
}

void DBusAPI::fail(const QString& errorName, const QString& message)
{
    LOG(WARNING) << "D-Bus call failed: " << message;
    // An in-process call has no message to reply to, so it gets only the log line.
    if (calledFromDBus())
        sendErrorReply(errorName, message);
}
