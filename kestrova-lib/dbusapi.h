// What other programs on the device may ask of the viewer over the system bus (exported
// by the generated ViewerAdaptor): resolution, predicate evaluation, notifications,
// screenshots and uptime. Also usable as a plain object; bad input then gets only the log
// line that a bus caller gets with its error reply.
#pragma once

#include <QDBusContext>
#include <QObject>
#include <QString>

class NotificationControl;
class QQuickWindow;
class Timeline;
class Viewer;

class DBusAPI : public QObject, protected QDBusContext {
    Q_OBJECT
public:
    // Longest predicate definition taken; real ones are a few hundred characters, and the
    // largest program the predicate machine runs is far below this.
    static constexpr int maxPredicateLength = 128 * 1024;

    DBusAPI(const Viewer& viewer, QQuickWindow& window, NotificationControl& notificationControl,
            const Timeline& timeline, QObject* parent = nullptr);

    // Display rotation in degrees (0, 90, 180, 270); screenshots are turned back by it.
    void setRotation(int rotation);

public slots:
    QString getResolution();
    bool evaluatePredicate(const QString& predicate);
    void displayNotification(const QString& messageType, const QString& message);
    // Base64 of a half-size JPEG of the window, turned upright; a D-Bus error when no
    // picture can be taken.
    QString takeScreenshot();
    int getUptime();

private:
    // Logs the failure and, for a bus caller, replies with the error instead of a value.
    void fail(const QString& errorName, const QString& message);

    QQuickWindow& m_window;
    [[maybe_unused]] const Viewer& m_viewer;
    int m_rotation = 0;
    NotificationControl& m_notificationControl;
    const Timeline& m_timeline;
};
