// The viewer's object and service name on the system bus, kept there across restarts of the
// bus daemon. Qt's system bus connection stays dead once the daemon is gone, so a lost
// connection is replaced by a new one of our own, on which object and name are registered
// again as soon as the bus answers.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QTimer>

class BusRegistration : public QObject {
    Q_OBJECT
public:
    // How often a lost connection is looked for and, once lost, tried again.
    static constexpr int checkIntervalMs = 1000;

    BusRegistration(QObject* object, const QString& path, const QString& service, QObject* parent = nullptr);
    ~BusRegistration() override;

    // Registers on the system bus and from then on watches the connection. Whether the
    // first registration worked, with its log line either way.
    bool start();

private:
    // Registers object and name on the current connection; a WARNING with the bus's reason
    // when either fails.
    bool registerOnBus();
    void check();

    QObject* m_object;
    QString m_path;
    QString m_service;
    QDBusConnection m_connection;
    bool m_ownConnection = false; // false while it is Qt's shared system bus connection
    bool m_registered = false;
    QTimer m_checkTimer;
};
