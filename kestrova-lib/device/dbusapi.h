// What other programs on the device may ask of the viewer over the system bus (exported
// by the generated ViewerAdaptor): resolution, predicate evaluation, notifications,
// screenshots, uptime and the viewer's status. Also usable as a plain object; bad input then gets only the log
// line that a bus caller gets with its error reply.
#pragma once

#include "base/burstcounter.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QVariantMap>
#include <QVector>

#include <functional>

class NotificationControl;
class QImage;
class QQuickWindow;
class Timeline;
class Viewer;

class DBusAPI : public QObject, protected QDBusContext {
    Q_OBJECT
public:
    // Longest predicate definition taken; real ones are a few hundred characters, and the
    // largest program the predicate machine runs is far below this.
    static constexpr int maxPredicateLength = 128 * 1024;
    // Longest notification message taken. A card shows 200 characters; a message far
    // beyond that is a caller filling the bus, refused like an empty one.
    static constexpr int maxNotificationLength = 64 * 1024;
    // Window captures taken for bus callers: at most this many in any second. Calls that
    // come while a capture is pending or being encoded share its answer, up to
    // maxScreenshotCallers of them; other calls are refused at once.
    static constexpr int maxScreenshotsPerSecond = 2;
    static constexpr int maxScreenshotCallers = 32;

    DBusAPI(const Viewer& viewer, QQuickWindow& window, NotificationControl& notificationControl,
            const Timeline& timeline, QObject* parent = nullptr);

    // Display rotation in degrees (0, 90, 180, 270); screenshots are turned back by it.
    void setRotation(int rotation);
    // What getStatus answers; without one it answers an empty dictionary.
    void setStatusSource(std::function<QVariantMap()> source);

public slots:
    QString getResolution();
    bool evaluatePredicate(const QString& predicate);
    void displayNotification(const QString& messageType, const QString& message);
    // Base64 of a half-size JPEG of the window, turned upright; a D-Bus error when no
    // picture can be taken. A bus caller is answered later: the GUI thread only grabs the
    // window, a worker thread scales and encodes it. In-process callers wait for it.
    QString takeScreenshot();
    int getUptime();
    // The build on screen, the playlist, the last problem logged and the viewer's counters.
    QVariantMap getStatus();

private:
    struct Screenshot {
        QString base64;
        QString error; // empty when base64 holds the picture
    };
    struct WaitingCall {
        QDBusConnection connection;
        QDBusMessage message;
    };

    // Logs the failure and, for a bus caller, replies with the error instead of a value.
    void fail(const QString& errorName, const QString& message);
    // Whether another capture fits in the last second; counts it when it does.
    bool takeCaptureSlot();
    void refuseScreenshot(const QString& reason);
    // Grabs the window for the waiting calls and hands the picture to the encoder.
    void capture();
    void answerWaiting(const Screenshot& screenshot);
    // Any thread.
    static Screenshot encode(const QImage& window, int rotation);

    QQuickWindow& m_window;
    [[maybe_unused]] const Viewer& m_viewer;
    int m_rotation = 0;
    NotificationControl& m_notificationControl;
    const Timeline& m_timeline;
    std::function<QVariantMap()> m_statusSource;

    bool m_capturing = false; // a capture is pending or being encoded
    QVector<WaitingCall> m_waiting;
    QElapsedTimer m_clock;
    QVector<qint64> m_captureTimes; // m_clock times of the captures of the last second
    BurstCounter m_refused;
    // Notifications of a type not known, told once per burst with the last such type.
    BurstCounter m_unknownTypes;
    QString m_lastUnknownType;
    // Last, so that it is the first to go: it waits for an encoding still running.
    QThreadPool m_encoder;
};
