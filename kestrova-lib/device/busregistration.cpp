/*
 * Keeps an object and a service name registered on the system bus. start() registers on Qt's
 * shared connection and starts the timer. From then on check() runs every second and does nothing
 * while the connection is up. After a loss it opens a named private connection and registers again
 * once that connects. m_ownConnection tells check() and the destructor that the current connection
 * is the private one, which they must close by name.
 */
#include "device/busregistration.h"

#include "base/logging.h"

#include <QDBusError>

namespace {

const QString kConnectionName = QStringLiteral("kestrova-viewer-system-bus");

} // namespace

BusRegistration::BusRegistration(QObject* object, const QString& path, const QString& service, QObject* parent)
    : QObject(parent)
    , m_object(object)
    , m_path(path)
    , m_service(service)
    , m_connection(QDBusConnection::systemBus())
{
    m_checkTimer.setInterval(checkIntervalMs);
    connect(&m_checkTimer, &QTimer::timeout, this, &BusRegistration::check);
}

BusRegistration::~BusRegistration()
{
    // Qt's shared system bus connection is not this object's to close; only the named one is.
    if (m_ownConnection)
        QDBusConnection::disconnectFromBus(kConnectionName);
}

bool BusRegistration::start()
{
    // Started whatever the registration gives, so a bus lost later is still picked up.
    m_checkTimer.start();
    if (!registerOnBus())
        return false;
    VLOG(1) << "Dbus support is enabled: registered on the system bus";
    return true;
}

bool BusRegistration::registerOnBus()
{
    m_registered = m_connection.registerObject(m_path, m_object, QDBusConnection::ExportAdaptors)
        && m_connection.registerService(m_service);
    if (m_registered)
        return true;
    // A name held by another connection is refused without an error.
    QString reason = m_connection.lastError().message();
    if (reason.isEmpty())
        reason = QStringLiteral("the name %1 is taken").arg(m_service);
    LOG(WARNING) << "Failed to register on the system bus: " << reason;
    return false;
}

// A connection that is up but was refused the name is left as it is: only a lost bus is
// worth trying again.
void BusRegistration::check()
{
    if (m_connection.isConnected())
        return;
    if (m_registered) {
        LOG(WARNING) << "System bus connection lost; registering " << m_service << " again when the bus is back";
        m_registered = false;
    }
    // Closed by name first: connectToBus hands back an existing connection of the same name, which
    // would be the dead one.
    if (m_ownConnection)
        QDBusConnection::disconnectFromBus(kConnectionName);
    m_connection = QDBusConnection::connectToBus(QDBusConnection::SystemBus, kConnectionName);
    m_ownConnection = true;
    if (!m_connection.isConnected())
        return;
    if (registerOnBus())
        LOG(INFO) << "System bus is back: registered " << m_service << " on it again";
}
