// On-screen notifications: maps device event names to card images and hands messages to
// the notification view of the main window.
#pragma once

#include "base/burstcounter.h"

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>

class NotificationControl : public QObject {
    Q_OBJECT
    Q_PROPERTY(int maxWaitingCards READ maxWaitingCardsValue CONSTANT)
public:
    enum NotificationType {
        Usb = 0,
        UsbError = 1,
        Wifi = 2,
        WifiError = 3,
        Ethernet = 4,
        EthernetError = 5,
        System = 6,
        SystemError = 7,
        SystemUpgrade = 8,
        SystemUpgradeError = 9,
    };
    Q_ENUM(NotificationType)

    // Longest message a card shows; longer ones are cut and end in an ellipsis.
    static constexpr int maxMessageLength = 200;
    // Longest type name taken. The known ones are a few characters; a longer text is a
    // caller filling the bus, refused as an overlong message is.
    static constexpr int maxTypeLength = 64;
    // Cards that wait for room in the column: beyond these the view drops the oldest
    // waiting ones, so that a flood of notifications keeps memory and the screen bounded.
    static constexpr int maxWaitingCards = 32;

    explicit NotificationControl(QObject* parent = nullptr);

    // Shows a card through the view's displayMessage(). Does nothing visible before a
    // view is set.
    Q_INVOKABLE void displayNotification(NotificationType type, const QString& message);
    // The icon a card of the type shows; the system icon for a value that is not a type.
    Q_INVOKABLE QString pathToNotificationIcon(NotificationType type) const;
    // The view dropped waiting cards; one WARNING per burst says how many.
    Q_INVOKABLE void cardsDropped(int count);

    // Exact, case-sensitive event names ("usb", "wifi-error", ...); anything else is System.
    static NotificationType typeFromString(const QString& event);
    // Whether the text names a type; typeFromString answers System for any other.
    static bool isKnownType(const QString& event);
    // A message as a card shows it: white space runs (line breaks included) become one
    // blank, and the text is cut to maxMessageLength characters.
    static QString cardText(const QString& message);

    void setNotificationView(QObject* view);
    QObject* view() const { return m_view; }

private:
    static int maxWaitingCardsValue() { return maxWaitingCards; }

    QPointer<QObject> m_view;
    QMap<NotificationType, QString> m_icons;
    BurstCounter m_dropped;
};
