// python3-dbusmock's NetworkManager template as a child of the test, on the bus in
// DBUS_SYSTEM_BUS_ADDRESS (see PrivateSystemBus), with the additions of
// tests/fixtures/networkmanager/activation.py: profiles are stored as sent and activations
// end as the test says. Calls go over this process's system bus connection, so a
// NetworkManagerQt cache in the same process has seen every change before a call returns.
#pragma once

#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QVector>

namespace testsupport {

class NetworkManagerMock {
public:
    // NetworkManager's numbers the tests use.
    enum ActivationState : uint { Activating = 1, Activated = 2, Deactivated = 4 };
    enum ActivationReason : uint { ReasonNone = 1, NoSecrets = 9, LoginFailed = 10 };
    // WPA and RSN flags of a WPA2 personal access point: PSK with CCMP.
    static constexpr uint kWpa2Psk = 0x100 | 0x08 | 0x80;

    struct ActivationRequest {
        QMap<QString, QVariantMap> settings; // the profile as sent
        QString device;
        QString specificObject;
    };

    // Starts the mock and waits until it answers.
    NetworkManagerMock();
    ~NetworkManagerMock();
    NetworkManagerMock(const NetworkManagerMock&) = delete;
    NetworkManagerMock& operator=(const NetworkManagerMock&) = delete;

    bool isRunning() const { return m_running; }
    // Why the mock did not start, or why the last call failed.
    QString errorString() const { return m_error; }

    // Ends the mock and waits until its name has left the bus.
    void stop();
    // Stops and continues the mock process: a NetworkManager that takes calls and never
    // answers them.
    bool pause();
    bool resume();

    // Object paths of what was added; empty on failure.
    QString addWifiDevice(const QString& interfaceName);
    QString addEthernetDevice(const QString& interfaceName);
    QString addAccessPoint(const QString& device, const QString& ssid, int strength, uint security = 0);
    // A stored WiFi profile that does not connect by itself; its path.
    QString addWifiProfile(const QString& uuid, const QString& ssid, const QString& interfaceName);

    bool setLastScan(const QString& device, qint64 msecs);
    // The state of the activations to come, or the D-Bus error they are refused with.
    bool setActivationOutcome(uint state, const QString& error = {});
    bool changeActivationState(const QString& activeConnection, uint state, uint reason);

    // How often the device was asked to scan.
    int scanRequests(const QString& device);
    QStringList activeConnections();
    QStringList profileUuids();
    QVector<ActivationRequest> activationRequests();

    // libnm's verdict on every profile sent for activation: "ok <uuid>" or
    // "invalid <uuid>: <why>" lines. allValid is false when any was invalid or the check
    // itself failed (its error output is then in the list).
    QStringList verifySentProfiles(bool* allValid);

private:
    // The arguments of each recorded call of the method on the object.
    QVector<QVariantList> recordedCalls(const QString& path, const QString& method);

    QProcess m_process;
    bool m_running = false;
    int m_accessPoints = 0;
    QString m_error;
};

} // namespace testsupport
