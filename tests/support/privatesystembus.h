// A dbus-daemon of the test's own standing in for the system bus, on which anyone may own
// any name and call anything. Tests start it before their first bus use: it points
// DBUS_SYSTEM_BUS_ADDRESS at itself, for this process and the programs it starts.
#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace testsupport {

class PrivateSystemBus {
public:
    PrivateSystemBus();
    // Stops the daemon.
    ~PrivateSystemBus();
    PrivateSystemBus(const PrivateSystemBus&) = delete;
    PrivateSystemBus& operator=(const PrivateSystemBus&) = delete;

    bool isRunning() const { return !m_address.isEmpty(); }
    QString address() const { return m_address; }
    QString errorString() const { return m_error; }

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
    QString m_error;
};

} // namespace testsupport
