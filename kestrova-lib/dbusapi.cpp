/*
 * Answers the viewer's bus requests by reading the window, the timeline and the notification
 * control passed in at construction. Each slot checks its input first and reports a bad request
 * through fail, which always logs it. fail sends an error reply only when the call came over the
 * bus. The value a failed slot returns is then ignored by the bus, and a direct caller gets false
 * or an empty string. Rotation is set separately and is used only to turn screenshots upright.
 */
#include "dbusapi.h"

#include "logging.h"
#include "notificationcontrol.h"
#include "playlist.h"
#include "predicatedatetime.h"
#include "slidepredicate.h"
#include "timeline.h"

#include <QBuffer>
#include <QDBusError>
#include <QImage>
#include <QQuickWindow>
#include <QTransform>

namespace {

const QString kInvalidArgs = QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs");
const QString kFailed = QStringLiteral("org.freedesktop.DBus.Error.Failed");

} // namespace

DBusAPI::DBusAPI(const Viewer& viewer, QQuickWindow& window, NotificationControl& notificationControl,
                 const Timeline& timeline, QObject* parent)
    : QObject(parent)
    , m_window(window)
    , m_viewer(viewer)
    , m_notificationControl(notificationControl)
    , m_timeline(timeline)
{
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
    // The size is counted in UTF-16 code units. An overlong predicate is refused before any
    // parsing.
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
    const QString text = NotificationControl::cardText(message);
    // cardText is used only to decide whether the message is empty. The notification control is
    // handed the original message.
    if (text.isEmpty()) {
        fail(kInvalidArgs, QStringLiteral("Notification message is empty"));
        return;
    }
    // The type is the caller's text: kept short and on one line in the log.
    const QString type = messageType.left(64).simplified();
    // The check uses the full type, not the shortened one that is logged.
    if (!NotificationControl::isKnownType(messageType))
        LOG(WARNING) << "Unknown notification type shown as system: " << type;
    VLOG(1) << "Notification " << type << ": " << text;
    m_notificationControl.displayNotification(NotificationControl::typeFromString(messageType), message);
}

QString DBusAPI::takeScreenshot()
{
    const QImage window = m_window.grabWindow();
    // Half the window size in each direction. A window 1 pixel wide or high, or an empty grab,
    // gives 0 and ends in the error below.
    const int width = window.width() / 2;
    const int height = window.height() / 2;
    if (width <= 0 || height <= 0) {
        fail(kFailed, QStringLiteral("Screenshot failed: the window could not be captured"));
        return QString();
    }
    QImage picture = window.scaled(width, height, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    // The surfaces turn their content by the rotation so that it stands upright on the
    // turned display; turning the capture back shows what the audience sees.
    if (m_rotation != 0)
        picture = picture.transformed(QTransform().rotate(-m_rotation), Qt::SmoothTransformation);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    if (!buffer.open(QIODevice::WriteOnly) || !picture.save(&buffer, "JPG")) {
        fail(kFailed, QStringLiteral("Screenshot failed: the picture could not be encoded as JPEG"));
        return QString();
    }
    // Base64 output is pure ASCII, so reading it as Latin-1 loses nothing.
    return QString::fromLatin1(jpeg.toBase64());
}

int DBusAPI::getUptime()
{
    // The timeline's timestamp divided by 1000, truncated to a whole number and returned as an
    // int.
    return int(m_timeline.timestamp() / 1000);
}

void DBusAPI::fail(const QString& errorName, const QString& message)
{
    LOG(WARNING) << "D-Bus call failed: " << message;
    // False when a slot is called directly on the object, so only the log line above remains.
    if (calledFromDBus())
        sendErrorReply(errorName, message);
}
