// A dbus-daemon of the test's own standing in for the system bus, on which anyone may own
// any name and call anything. Tests start it before their first bus use: it points
// DBUS_SYSTEM_BUS_ADDRESS at itself, for this process and the programs it starts.
#pragma once

#include "privatebus.h"

#include <QString>

namespace testsupport {

class PrivateSystemBus {
public:
    PrivateSystemBus();

    bool isRunning() const { return m_bus.isRunning(); }
    QString address() const { return m_bus.address(); }
    QString errorString() const { return m_bus.errorString(); }

private:
    PrivateBus m_bus;
};

} // namespace testsupport
