#include "privatesystembus.h"

namespace testsupport {

namespace {

// Opens up the stock policy: later rules of the same context win.
const char kAnythingGoes[] = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <policy context="default">
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
)";

} // namespace

PrivateSystemBus::PrivateSystemBus()
    : m_bus({QByteArray(kAnythingGoes)})
{
    if (m_bus.isRunning())
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_bus.address().toUtf8());
}

} // namespace testsupport
