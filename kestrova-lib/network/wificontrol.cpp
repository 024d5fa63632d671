/*
 * WifiControl is the GUI-side object. On first use it creates one WifiControlWorker, moves it to a
 * shared NetworkManager thread and forwards each request to it as a queued call; results come back
 * as signals. To scan, the worker asks the wifi device for a scan, then waits, by signal or by
 * polling up to a time limit, for the device's lastScan stamp to move on. To connect, it builds a
 * profile, adds and activates it through NetworkManager, and follows the active connection's state
 * until activated, deactivated or timed out. Only one attempt is tracked at a time. A failed or
 * abandoned attempt's profile is deleted, and a successful wifi attempt deletes the profile it
 * replaces.
 */
#include "network/wificontrol.h"

#include "base/logging.h"
#include "network/wifidecisions.h"

#include <NetworkManagerQt/ActiveConnection>
#include <NetworkManagerQt/ConnectionSettings>
#include <NetworkManagerQt/GenericTypes>
#include <NetworkManagerQt/Manager>
#include <NetworkManagerQt/Security8021xSetting>
#include <NetworkManagerQt/Settings>
#include <NetworkManagerQt/WiredDevice>
#include <NetworkManagerQt/WirelessDevice>
#include <NetworkManagerQt/WirelessSecuritySetting>
#include <NetworkManagerQt/WirelessSetting>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDebug>
#include <QElapsedTimer>
#include <QLocale>
#include <QSet>
#include <QThread>
#include <QTimer>

#include <pthread.h>
#include <sched.h>

#include <utility>

namespace {

// Polls every 100 ms and gives up after 6000 ms, i.e. after about 60 polls, reporting whatever
// access points are known then.
constexpr int kScanPollInterval = 100;
constexpr int kScanTimeout = 6000;
// Longer than NetworkManager's own association, authentication and DHCP time-outs
// together: only an activation that NetworkManager itself never ends runs into it.
constexpr int kDefaultActivationTimeout = 120000;

const QString kService = QStringLiteral("org.freedesktop.NetworkManager");
const QString kSettingsPath = QStringLiteral("/org/freedesktop/NetworkManager/Settings");
const QString kSettingsInterface = QStringLiteral("org.freedesktop.NetworkManager.Settings");
const QString kConnectionInterface = QStringLiteral("org.freedesktop.NetworkManager.Settings.Connection");

// Created once by networkManagerThread and never deleted; stopNetworkManagerThread is registered
// only after it exists, so it never sees null.
QThread* g_networkManagerThread = nullptr;

void stopNetworkManagerThread()
{
    // wait() blocks until the event loop has ended, so no bus work runs after the post routine
    // returns.
    g_networkManagerThread->quit();
    g_networkManagerThread->wait();
}

// NetworkManagerQt keeps one cache per process, kept current from bus signals on the thread
// that first used it. All of its use therefore happens on this one thread, which lives as
// long as the application. An orderly end of the application stops it; the usual quick
// exit() leaves it idle.
QThread* networkManagerThread()
{
    if (!g_networkManagerThread) {
        g_networkManagerThread = new QThread;
        g_networkManagerThread->setObjectName(QStringLiteral("NetworkManager"));
        // Bus work is never urgent: it does not keep the real-time priority it would
        // inherit from the GUI thread.
        QObject::connect(
            g_networkManagerThread, &QThread::started, g_networkManagerThread,
            [] {
                // A zeroed sched_param has priority 0, the only value SCHED_OTHER accepts.
                sched_param param{};
                pthread_setschedparam(pthread_self(), SCHED_OTHER, &param);
            },
            Qt::DirectConnection);
        g_networkManagerThread->start();
        // Runs when the QCoreApplication is destroyed, which is the orderly end mentioned above.
        qAddPostRoutine(stopNetworkManagerThread);
    }
    return g_networkManagerThread;
}

// Turns the Latin-1 text constants of wifidecisions into QString for the signals.
QString text(const char* userText)
{
    return QString::fromLatin1(userText);
}

} // namespace

// The NetworkManagerQt side of WifiControl, on the NetworkManager thread.
class WifiControlWorker : public QObject {
    Q_OBJECT
public:
    WifiControlWorker();

    void requestAccessPointsScan();
    void addAndActivateConnection(const QString& accessPointPath, const QString& ssid, const QString& password,
                                  int activationTimeout);
    void addAndActivate8021WiredConnection(const QString& identity, const QString& password, int activationTimeout);

signals:
    void scanFinished(const QVariantList& accessPoints, const QString& error);
    void connectionFailed(const QString& errorText);
    void connectionSucceeded();

private:
    // The connection attempt under way: its profile, and the interface on which it
    // replaces another profile once it is active (empty for none).
    struct Attempt {
        // Empty while no attempt is running; abandonAttempt and removeConnection test for that.
        QString uuid;
        QString replacesOnInterface;
    };

    NetworkManager::WirelessDevice::Ptr findWifiDevice() const;
    NetworkManager::WiredDevice::Ptr findWiredDevice() const;
    QString whyNoWifiDevice() const;
    QVariantList accessPointEntries(const NetworkManager::WirelessDevice::Ptr& device) const;
    void pollScan();
    void finishScan();

    void activate(const NetworkManager::ConnectionSettings& settings, const QString& devicePath,
                  const QString& specificObject, const QString& replacesOnInterface, int activationTimeout);
    void handleActivateConnectionFinished(QDBusPendingCallWatcher* watcher);
    bool handleConnectionState(NetworkManager::ActiveConnection::State state);
    void stateChangedReason(NetworkManager::ActiveConnection::State state,
                            NetworkManager::ActiveConnection::Reason reason);
    void succeed();
    void fail(const QString& errorText);
    void abandonAttempt();
    Attempt endAttempt();

    void removeOtherWifiConnections(const QString& interfaceName, const QString& newUuid);
    void removeConnection(const QString& uuid);
    void deleteConnection(const QString& path, const QString& uuid);

    QTimer m_pollTimer;
    QElapsedTimer m_scanClock;
    // The device's lastScan at the moment of the request, compared with the current stamp on each
    // poll.
    QDateTime m_lastScanAtRequest;
    NetworkManager::WirelessDevice::Ptr m_scanDevice; // null while no scan is awaited
    // Cut in finishScan, so a later lastScanChanged from the same device cannot end a newer scan.
    QMetaObject::Connection m_lastScanConnection;

    Attempt m_attempt;
    // Held so its state signals keep arriving; stateChangedReason ignores any sender that is not
    // this one.
    NetworkManager::ActiveConnection::Ptr m_activeConnection;
    // Single shot, stopped by endAttempt, so success or failure cancels a pending time-out.
    QTimer m_activationTimer;
};

WifiControlWorker::WifiControlWorker()
    : m_pollTimer(this)
    , m_activationTimer(this)
{
    m_pollTimer.setInterval(kScanPollInterval);
    connect(&m_pollTimer, &QTimer::timeout, this, &WifiControlWorker::pollScan);
    m_activationTimer.setSingleShot(true);
    // A time-out ends the attempt like any failure, so its profile is removed too.
    connect(&m_activationTimer, &QTimer::timeout, this, [this] {
        LOG(WARNING) << "Connection attempt timed out";
        fail(text(wifidecisions::kUnableToConnect));
    });
}

NetworkManager::WirelessDevice::Ptr WifiControlWorker::findWifiDevice() const
{
    // The first wifi device NetworkManager lists is used; any further wifi interface is never
    // scanned.
    for (const auto& device : NetworkManager::networkInterfaces())
        if (device->type() == NetworkManager::Device::Wifi)
            return device.objectCast<NetworkManager::WirelessDevice>();
    return {};
}

NetworkManager::WiredDevice::Ptr WifiControlWorker::findWiredDevice() const
{
    for (const auto& device : NetworkManager::networkInterfaces())
        if (device->type() == NetworkManager::Device::Ethernet)
            return device.objectCast<NetworkManager::WiredDevice>();
    return {};
}

QString WifiControlWorker::whyNoWifiDevice() const
{
    QDBusConnection bus = QDBusConnection::systemBus();
    // Tells a missing NetworkManager service apart from a system without wifi hardware, so the
    // reason shown fits the case.
    if (!bus.isConnected() || !bus.interface() || !bus.interface()->isServiceRegistered(kService))
        return text(wifidecisions::kNetworkSetupUnavailable);
    return text(wifidecisions::kNoWifiDevice);
}

void WifiControlWorker::requestAccessPointsScan()
{
    // Every request gets its own answer: one still waiting ends with what is known now.
    if (m_scanDevice)
        finishScan();
    const auto device = findWifiDevice();
    if (!device) {
        // Normal on a device wired to its network: the wizard says so and closes.
        const QString reason = whyNoWifiDevice();
        LOG(INFO) << "No WiFi device to scan with: " << reason;
        emit scanFinished({}, reason);
        return;
    }
    m_scanDevice = device;
    // Taken before the request: the scan counts as done once scanCompleted sees the device's stamp
    // differ from this.
    m_lastScanAtRequest = device->lastScan();
    qDebug() << "Last scan time" << m_lastScanAtRequest;
    // The signal path and the polling path both lead to finishScan; the first to arrive stops the
    // timer and cuts this connection, so each scan ends once.
    m_lastScanConnection = connect(device.data(), &NetworkManager::WirelessDevice::lastScanChanged, this, [this] {
        VLOG(1) << "WiFi access points scan finished";
        finishScan();
    });
    m_scanClock.start();
    m_pollTimer.start();
    // Not awaited: a refused scan shows as one that times out.
    device->requestScan();
}

void WifiControlWorker::pollScan()
{
    // Time since the request, not polls counted: a busy device polls late.
    const qint64 elapsed = m_scanClock.elapsed();
    if (wifidecisions::scanCompleted(m_lastScanAtRequest, m_scanDevice->lastScan())) {
        VLOG(1) << "WiFi access points scan finished";
        finishScan();
        return;
    }
    qDebug() << "WiFi access points scan waiting for" << elapsed << "ms";
    // A late poll, e.g. at 6400 ms, still ends the scan, and finishScan reports the access points
    // the device lists at that moment.
    if (elapsed >= kScanTimeout) {
        VLOG(1) << "WiFi access points scan timed out";
        finishScan();
    }
}

void WifiControlWorker::finishScan()
{
    m_pollTimer.stop();
    disconnect(m_lastScanConnection);
    // Clearing m_scanDevice records that no scan is awaited; requestAccessPointsScan tests it.
    const auto device = std::exchange(m_scanDevice, {});
    emit scanFinished(accessPointEntries(device), QString());
}

QVariantList WifiControlWorker::accessPointEntries(const NetworkManager::WirelessDevice::Ptr& device) const
{
    QVector<wifidecisions::AccessPoint> found;
    QSet<QString> names;
    for (const QString& path : device->accessPoints()) {
        const auto accessPoint = device->findAccessPoint(path);
        // Access points with an empty SSID, or no longer found by path, are left out.
        if (!accessPoint || accessPoint->ssid().isEmpty())
            continue;
        const wifidecisions::AccessPoint entry{path, accessPoint->ssid(), accessPoint->signalStrength()};
        VLOG(1) << "SSID:" << entry.ssid << " signal_strength: " << entry.strength;
        // The names set only feeds this log line; which duplicate stays is decided by
        // oneAccessPointPerSsid.
        if (names.contains(entry.ssid))
            VLOG(1) << "Found access point with identical SSID. Choosing one with the strongest signal";
        names.insert(entry.ssid);
        found.append(entry);
    }
    QVariantList entries;
    // Duplicates go first, then the list is ordered for display with the system locale; each entry
    // becomes a map with keys access_point_path, ssid and signal_strength.
    const auto listed = wifidecisions::sortedForDisplay(wifidecisions::oneAccessPointPerSsid(found), QLocale::system());
    for (const auto& accessPoint : listed)
        entries.append(QVariantMap{{QStringLiteral("access_point_path"), accessPoint.path},
                                   {QStringLiteral("ssid"), accessPoint.ssid},
                                   {QStringLiteral("signal_strength"), accessPoint.strength}});
    return entries;
}

void WifiControlWorker::addAndActivateConnection(const QString& accessPointPath, const QString& ssid,
                                                 const QString& password, int activationTimeout)
{
    // Any previous attempt still running is dropped first and its profile removed, so at most one
    // attempt is tracked.
    abandonAttempt();
    const auto device = findWifiDevice();
    if (!device) {
        emit connectionFailed(text(wifidecisions::kNoWifiDevice));
        return;
    }
    // The path came from an earlier scan, and the device may have lost that access point since.
    const auto accessPoint = device->findAccessPoint(accessPointPath);
    if (!accessPoint) {
        LOG(WARNING) << "The access point " << accessPointPath << " of " << ssid << " is gone";
        emit connectionFailed(text(wifidecisions::kUnableToConnect));
        return;
    }
    const auto keyManagement =
        wifidecisions::keyManagementFor(device->wirelessCapabilities(), accessPoint->mode(), accessPoint->capabilities(),
                                        accessPoint->wpaFlags(), accessPoint->rsnFlags());
    // Unsupported covers networks whose needs, judged from device and access point capabilities,
    // this passphrase profile cannot meet.
    if (keyManagement == wifidecisions::KeyManagement::Unsupported) {
        LOG(WARNING) << "The network " << ssid
                     << " needs credentials other than a passphrase, or security this device lacks";
        emit connectionFailed(text(wifidecisions::kUnableToConnect));
        return;
    }
    // Checked before anything reaches NetworkManager, so a passphrase of the wrong form fails at
    // once with the wrong-password text.
    if (!wifidecisions::passphraseFits(keyManagement, password)) {
        LOG(INFO) << "The passphrase for " << ssid << " cannot be a key of this network";
        emit connectionFailed(text(wifidecisions::kWrongPassword));
        return;
    }

    NetworkManager::ConnectionSettings settings(NetworkManager::ConnectionSettings::Wireless);
    settings.setAutoconnect(true);
    settings.setId(ssid);
    // A fresh uuid per attempt tells this attempt's replies from older ones and is the key for
    // later removal.
    settings.setUuid(NetworkManager::ConnectionSettings::createNewUuid());
    const auto wireless = settings.setting(NetworkManager::Setting::Wireless).staticCast<NetworkManager::WirelessSetting>();
    wireless->setInitialized(true);
    // The access point's own name, byte for byte; the ssid argument only names the profile.
    wireless->setSsid(accessPoint->rawSsid());
    // Open networks get no security setting at all.
    if (keyManagement != wifidecisions::KeyManagement::Open) {
        const auto security = settings.setting(NetworkManager::Setting::WirelessSecurity)
                                  .staticCast<NetworkManager::WirelessSecuritySetting>();
        security->setInitialized(true);
        security->setKeyMgmt(wifidecisions::keyMgmtSetting(keyManagement));
        if (keyManagement == wifidecisions::KeyManagement::Wep) {
            security->setWepKey0(password);
            security->setWepKeyType(wifidecisions::wepKeyType(password));
        } else {
            security->setPsk(password);
        }
        wireless->setSecurity(QStringLiteral("802-11-wireless-security"));
    }
    // The interface name marks where a success may replace another profile.
    activate(settings, device->uni(), accessPointPath, device->interfaceName(), activationTimeout);
}

void WifiControlWorker::addAndActivate8021WiredConnection(const QString& identity, const QString& password,
                                                          int activationTimeout)
{
    abandonAttempt();
    const auto device = findWiredDevice();
    if (!device) {
        emit connectionFailed(text(wifidecisions::kNoEthernetDevice));
        return;
    }
    NetworkManager::ConnectionSettings settings(NetworkManager::ConnectionSettings::Wired);
    settings.setAutoconnect(true);
    settings.setId(QStringLiteral("Wired 802.1X"));
    settings.setUuid(NetworkManager::ConnectionSettings::createNewUuid());
    const auto security =
        settings.setting(NetworkManager::Setting::Security8021x).staticCast<NetworkManager::Security8021xSetting>();
    security->setInitialized(true);
    // Only PEAP is configured, with MSCHAPv2 inside.
    security->setEapMethods({NetworkManager::Security8021xSetting::EapMethodPeap});
    security->setIdentity(identity);
    security->setPassword(password);
    // PEAP carries an inner authentication; MSCHAPv2 is the one PEAP servers offer.
    security->setPhase2AuthMethod(NetworkManager::Security8021xSetting::AuthMethodMschapv2);
    // The password goes only to a server whose certificate a known authority signed, and,
    // where the identity names its domain, whose name lies in that domain.
    const wifidecisions::ServerCheck check = wifidecisions::serverCheckFor(identity);
    security->setCaCertificate(check.caCertificate);
    security->setDomainSuffixMatch(check.domainSuffixMatch);
    // The identity names a person: only at verbose level.
    VLOG(1) << "802.1X (PEAP) identity: " << identity;
    LOG(INFO) << "Wired 802.1X (PEAP) profile: the server's certificate is checked against "
              << wifidecisions::kSystemCaBundle
              << (check.domainSuffixMatch.isEmpty() ? ", any server name is taken (the identity names no domain)"
                                                    : ", and its name against the identity's domain");
    // "/" names no specific object; the empty interface name means a wired success removes no
    // other profile.
    activate(settings, device->uni(), QStringLiteral("/"), QString(), activationTimeout);
}

void WifiControlWorker::activate(const NetworkManager::ConnectionSettings& settings, const QString& devicePath,
                                 const QString& specificObject, const QString& replacesOnInterface,
                                 int activationTimeout)
{
    // Set before the D-Bus call so the reply can be matched by uuid; the timer covers the whole
    // attempt, from the call to an activated state.
    m_attempt = {settings.uuid(), replacesOnInterface};
    m_activationTimer.start(activationTimeout);
    auto* watcher = new QDBusPendingCallWatcher(
        NetworkManager::addAndActivateConnection(settings.toMap(), devicePath, specificObject), this);
    // The watcher carries its own uuid, since a newer attempt may replace m_attempt before this
    // reply arrives.
    watcher->setProperty("activeUuid", settings.uuid());
    connect(watcher, &QDBusPendingCallWatcher::finished, this, &WifiControlWorker::handleActivateConnectionFinished);
}

void WifiControlWorker::handleActivateConnectionFinished(QDBusPendingCallWatcher* watcher)
{
    // deleteLater only, so the watcher stays usable for the rest of this handler.
    watcher->deleteLater();
    const QString uuid = watcher->property("activeUuid").toString();
    const QDBusPendingReply<QDBusObjectPath, QDBusObjectPath> reply = *watcher;
    // E.g. attempt A is replaced by B before NetworkManager answers A. A's reply carries A's uuid,
    // which differs from m_attempt's, so A's profile is deleted if it was added and nothing is
    // signalled.
    if (uuid != m_attempt.uuid) {
        // The attempt was given up before NetworkManager answered: it leaves nothing behind.
        if (!reply.isError())
            removeConnection(uuid);
        return;
    }
    if (reply.isError()) {
        LOG(ERROR) << reply.error().message();
        fail(text(wifidecisions::kUnableToConnect));
        return;
    }
    // The reply holds the new profile's path first and the active connection's path second.
    const QString connectionPath = reply.argumentAt<0>().path();
    if (!NetworkManager::findConnection(connectionPath)) {
        LOG(WARNING) << "The new connection " << connectionPath << " is not among the stored ones";
        fail(text(wifidecisions::kUnableToConnect));
        return;
    }
    LOG(INFO) << "Added connection " << connectionPath << " (" << uuid << ")";
    const NetworkManager::ActiveConnection::Ptr active(
        new NetworkManager::ActiveConnection(reply.argumentAt<1>().path()));
    if (!active->isValid()) {
        fail(text(wifidecisions::kUnableToConnect));
        return;
    }
    // Stored before the state check, because succeed and fail reset it through endAttempt; when
    // the state is already final, nothing stays connected.
    m_activeConnection = active;
    // No signal can come between reading the state and connecting: both happen in this
    // thread's event handling.
    if (handleConnectionState(active->state()))
        connect(active.data(), &NetworkManager::ActiveConnection::stateChangedReason, this,
                &WifiControlWorker::stateChangedReason);
}

// Returns true only for transitional states, telling the caller to keep listening; final states
// end the attempt here, and Unknown counts as failure.
bool WifiControlWorker::handleConnectionState(NetworkManager::ActiveConnection::State state)
{
    LOG(INFO) << "Connection state changed to: " << int(state);
    switch (state) {
    case NetworkManager::ActiveConnection::Unknown:
    case NetworkManager::ActiveConnection::Deactivated:
        fail(text(wifidecisions::kUnableToConnect));
        return false;
    case NetworkManager::ActiveConnection::Activated:
        succeed();
        return false;
    case NetworkManager::ActiveConnection::Activating:
    case NetworkManager::ActiveConnection::Deactivating:
        break;
    }
    return true;
}

void WifiControlWorker::stateChangedReason(NetworkManager::ActiveConnection::State state,
                                           NetworkManager::ActiveConnection::Reason reason)
{
    // Only the active connection of the current attempt may end it.
    if (sender() != m_activeConnection.data())
        return;
    LOG(INFO) << "State changed to: " << int(state) << ". Reason: " << int(reason);
    switch (state) {
    case NetworkManager::ActiveConnection::Unknown:
    case NetworkManager::ActiveConnection::Deactivated:
        LOG(INFO) << "Connection failed";
        // Here NetworkManager gives a reason, so the text follows it, unlike the generic text used
        // when the state was already final.
        fail(wifidecisions::failureText(reason));
        break;
    case NetworkManager::ActiveConnection::Activated:
        LOG(INFO) << "Connection succeeded";
        succeed();
        break;
    case NetworkManager::ActiveConnection::Activating:
    case NetworkManager::ActiveConnection::Deactivating:
        break;
    }
}

void WifiControlWorker::succeed()
{
    // endAttempt runs first, so the timer is stopped and state signals are cut before the old
    // profile is touched.
    const Attempt attempt = endAttempt();
    // Only now may the profile that worked so far give way.
    if (!attempt.replacesOnInterface.isEmpty())
        removeOtherWifiConnections(attempt.replacesOnInterface, attempt.uuid);
    emit connectionSucceeded();
}

void WifiControlWorker::fail(const QString& errorText)
{
    const Attempt attempt = endAttempt();
    // The failed profile is deleted; with an empty uuid removeConnection does nothing.
    removeConnection(attempt.uuid);
    emit connectionFailed(errorText);
}

void WifiControlWorker::abandonAttempt()
{
    // When an attempt is still running, its profile is removed and no failure is signalled for it.
    if (m_attempt.uuid.isEmpty())
        return;
    LOG(WARNING) << "A new connection attempt replaces the one still running";
    removeConnection(endAttempt().uuid);
}

WifiControlWorker::Attempt WifiControlWorker::endAttempt()
{
    m_activationTimer.stop();
    // Cuts every connection from the active connection to this worker.
    if (m_activeConnection)
        disconnect(m_activeConnection.data(), nullptr, this, nullptr);
    m_activeConnection.reset();
    // Returns the attempt and leaves m_attempt empty, which is how the worker knows none is
    // running.
    return std::exchange(m_attempt, {});
}

void WifiControlWorker::removeOtherWifiConnections(const QString& interfaceName, const QString& newUuid)
{
    QVector<wifidecisions::StoredProfile> profiles;
    for (const auto& connection : NetworkManager::listConnections()) {
        const auto settings = connection->settings();
        profiles.append({connection->path(), settings->uuid(), settings->interfaceName()});
    }
    // Every stored profile is passed with its path, uuid and interface name; profileReplacedBy
    // picks the one to delete, and an empty path means none.
    const auto replaced = wifidecisions::profileReplacedBy(profiles, interfaceName, newUuid);
    if (!replaced.path.isEmpty())
        deleteConnection(replaced.path, replaced.uuid);
}

void WifiControlWorker::removeConnection(const QString& uuid)
{
    if (uuid.isEmpty())
        return;
    // The profile is looked up by uuid when this runs, so one that is already gone only logs at
    // verbose level.
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kSettingsPath, kSettingsInterface,
                                                       QStringLiteral("GetConnectionByUuid"));
    call << uuid;
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::systemBus().asyncCall(call), this);
    // uuid is captured by value because the lambda runs after removeConnection has returned.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, uuid](QDBusPendingCallWatcher* watcher) {
        watcher->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *watcher;
        if (reply.isError()) {
            VLOG(1) << "No connection " << uuid << " to remove: " << reply.error().message();
            return;
        }
        deleteConnection(reply.value().path(), uuid);
    });
}

void WifiControlWorker::deleteConnection(const QString& path, const QString& uuid)
{
    // Calls Delete on the profile's own object path; a failure is only logged.
    const QDBusMessage call =
        QDBusMessage::createMethodCall(kService, path, kConnectionInterface, QStringLiteral("Delete"));
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::systemBus().asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [uuid](QDBusPendingCallWatcher* watcher) {
        watcher->deleteLater();
        if (watcher->isError())
            LOG(WARNING) << "Failed to remove connection " << uuid << ": " << watcher->error().message();
        else
            LOG(INFO) << "Removed connection " << uuid;
    });
}

WifiControl::WifiControl(QObject* parent)
    : QObject(parent)
    , m_activationTimeout(kDefaultActivationTimeout)
{
}

WifiControl::~WifiControl()
{
    // deleteLater lets the worker's own thread delete it, rather than this thread deleting an
    // object that lives on another.
    if (m_worker)
        m_worker->deleteLater();
}

void WifiControl::registerMetaTypes()
{
    // Registered so that values of these types can cross D-Bus and queued connections.
    qRegisterMetaType<NMVariantMapMap>("NMVariantMapMap");
    qDBusRegisterMetaType<NMVariantMapMap>();
    qRegisterMetaType<QDBusObjectPath>("QDBusObjectPath");
}

WifiControlWorker* WifiControl::worker()
{
    // Created on the first request with no parent, since a QObject with a parent cannot be moved
    // to another thread.
    if (!m_worker) {
        m_worker = new WifiControlWorker;
        m_worker->moveToThread(networkManagerThread());
        // The list and the error are stored before scanFinished, so a slot can read
        // wifiAccessPoints at once; an error arrives with an empty list.
        connect(m_worker, &WifiControlWorker::scanFinished, this,
                [this](const QVariantList& accessPoints, const QString& error) {
                    m_accessPoints = accessPoints;
                    m_scanError = error;
                    emit scanFinished();
                });
        connect(m_worker, &WifiControlWorker::connectionFailed, this, &WifiControl::connectionFailed);
        connect(m_worker, &WifiControlWorker::connectionSucceeded, this, &WifiControl::connectionSucceeded);
    }
    return m_worker;
}

void WifiControl::requestAccessPointsScan()
{
    WifiControlWorker* target = worker();
    // Queued onto the worker's thread, the only one on which NetworkManagerQt is used.
    QMetaObject::invokeMethod(target, [target] { target->requestAccessPointsScan(); }, Qt::QueuedConnection);
}

QVariantList WifiControl::wifiAccessPoints() const
{
    return m_accessPoints;
}

void WifiControl::addAndActivateConnection(const QString& accessPointPath, const QString& ssid,
                                           const QString& password)
{
    WifiControlWorker* target = worker();
    // Copied now, so a later setActivationTimeout affects only later requests.
    const int timeout = m_activationTimeout;
    QMetaObject::invokeMethod(
        target, [=] { target->addAndActivateConnection(accessPointPath, ssid, password, timeout); },
        Qt::QueuedConnection);
}

void WifiControl::addAndActivate8021WiredConnection(const QString& identity, const QString& password)
{
    WifiControlWorker* target = worker();
    const int timeout = m_activationTimeout;
    QMetaObject::invokeMethod(
        target, [=] { target->addAndActivate8021WiredConnection(identity, password, timeout); },
        Qt::QueuedConnection);
}

void WifiControl::setActivationTimeout(int msecs)
{
    // Taken as milliseconds by the activation timer of the next request; there is no range check.
    m_activationTimeout = msecs;
}

#include "wificontrol.moc"
