/*
 * Turns device event names into notification types by a linear search of one fixed table, and
 * types into icon paths. Messages become calls on a QML view. The view is held by a QPointer, so
 * messages sent after the view is gone are dropped. cardText shapes text the same way for the bus
 * checks and for the card itself, and counts of dropped cards are summed by a burst counter.
 */
#include "device/notificationcontrol.h"

#include "base/viewermetrics.h"

#include "base/logging.h"
#include "base/qmlfunctions.h"

#include <QVariant>

namespace {

const QString kSystemIcon = QStringLiteral("qrc:/resources/system-icon.svg");

struct TypeName {
    NotificationControl::NotificationType type;
    const char* event;
};

const TypeName kTypeNames[] = {
    {NotificationControl::Usb, "usb"},
    {NotificationControl::UsbError, "usb-error"},
    {NotificationControl::Wifi, "wifi"},
    {NotificationControl::WifiError, "wifi-error"},
    {NotificationControl::Ethernet, "ethernet"},
    {NotificationControl::EthernetError, "ethernet-error"},
    {NotificationControl::System, "system"},
    {NotificationControl::SystemError, "system-error"},
    {NotificationControl::SystemUpgrade, "system-upgrade"},
    {NotificationControl::SystemUpgradeError, "system-upgrade-error"},
};

const TypeName* findType(const QString& event)
{
    for (const TypeName& name : kTypeNames) {
        // Exact and case-sensitive: "USB" or "usb " is not found.
        if (event == QLatin1String(name.event))
            return &name;
    }
    return nullptr;
}

} // namespace

NotificationControl::NotificationControl(QObject* parent)
    : QObject(parent)
    , m_dropped([](int count) {
        LOG(WARNING) << "Notification cards dropped: " << count << " waiting, the oldest first (at most "
                     << maxWaitingCards << " wait for room on screen)";
    })
{
    m_icons = {
        {Usb, QStringLiteral("qrc:/resources/usb-icon.svg")},
        {UsbError, QStringLiteral("qrc:/resources/usb-error-icon.svg")},
        {Wifi, QStringLiteral("qrc:/resources/wifi-icon.svg")},
        {WifiError, QStringLiteral("qrc:/resources/wifi-error-icon.svg")},
        {Ethernet, QStringLiteral("qrc:/resources/ethernet-icon.svg")},
        {EthernetError, QStringLiteral("qrc:/resources/ethernet-error-icon.svg")},
        {System, kSystemIcon},
        {SystemError, kSystemIcon},
        {SystemUpgrade, kSystemIcon},
        {SystemUpgradeError, kSystemIcon},
    };
}

void NotificationControl::displayNotification(NotificationType type, const QString& message)
{
    // The QPointer is null once the view is destroyed; the message is then dropped without being
    // counted.
    if (!m_view)
        return;
    viewermetrics::notificationsShown().add();
    // Queued when called from another thread; the view lives on the GUI thread.
    qmlfunctions::call(m_view, qmlfunctions::notificationView::displayMessage, Qt::AutoConnection, int(type),
                       cardText(message));
}

QString NotificationControl::pathToNotificationIcon(NotificationType type) const
{
    // The default covers any integer cast to the enum that is not a key.
    return m_icons.value(type, kSystemIcon);
}

NotificationControl::NotificationType NotificationControl::typeFromString(const QString& event)
{
    const TypeName* name = findType(event);
    return name ? name->type : System;
}

bool NotificationControl::isKnownType(const QString& event)
{
    return findType(event) != nullptr;
}

QString NotificationControl::cardText(const QString& message)
{
    // Only the first few hundred characters can show; the rest is never looked at, so a
    // huge message costs no more than a short one.
    const int lookAt = 4 * maxMessageLength;
    // With the limit of 200, at most 800 characters are looked at.
    QString text = message.left(lookAt).simplified();
    // Returned as it is only when nothing was left unread and the simplified text fits, for
    // example a 150-character message.
    if (message.size() <= lookAt && text.size() <= maxMessageLength)
        return text;
    // Cut to leave room for the ellipsis, so 1000 characters become 199 plus the ellipsis, 200 in
    // all. A 900-character message whose first 800 simplify to 100 keeps those 100 and still gets
    // the ellipsis, marking the unread rest.
    int cut = qMin(text.size(), maxMessageLength - 1);
    // Never split a surrogate pair.
    if (cut > 0 && text.at(cut - 1).isHighSurrogate())
        --cut;
    // When the last kept character is a high surrogate it goes too, and the card then has 198
    // characters and the ellipsis.
    text.truncate(cut);
    return text + QChar(0x2026);
}

void NotificationControl::cardsDropped(int count)
{
    m_dropped.add(count);
}

void NotificationControl::setNotificationView(QObject* view)
{
    m_view = view;
}
