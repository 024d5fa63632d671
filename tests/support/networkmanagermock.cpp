/*
 * Runs python-dbusmock's NetworkManager template as a child process and drives it over this
 * process's system bus connection. The constructor starts the process, waits for the
 * NetworkManager name to appear, then loads activation.py through the mock's AddTemplate;
 * m_running is set only when all three steps succeed. Setup methods call the mock interface and
 * return an object path from the reply through firstString. Queries read properties, stored
 * settings or the mock's recorded method calls. Each failing call writes its D-Bus error into
 * m_error, and later successful calls do not clear it.
 */
#include "networkmanagermock.h"

#include "polling.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>

#include <signal.h>

namespace testsupport {

namespace {

// The name the mock takes on the bus; serviceOwned and waitForService watch it to learn when the
// mock is up or gone.
const QString kService = QStringLiteral("org.freedesktop.NetworkManager");
const QString kMockInterface = QStringLiteral("org.freedesktop.DBus.Mock");
// The object on which the mock interface's setup methods, such as AddTemplate and AddWiFiDevice,
// are called.
const QString kMainObject = QStringLiteral("/org/freedesktop");
const QString kManagerObject = QStringLiteral("/org/freedesktop/NetworkManager");
const QString kSettingsObject = QStringLiteral("/org/freedesktop/NetworkManager/Settings");

using Profile = QMap<QString, QVariantMap>;

// If there is no bus interface to ask, the name counts as not owned.
bool serviceOwned()
{
    const auto* bus = QDBusConnection::systemBus().interface();
    return bus && bus->isServiceRegistered(kService);
}

// Polls every 20 ms for up to 15 s until ownership matches owned: true while starting, false while
// shutting down.
bool waitForService(bool owned)
{
    return pollUntil([owned] { return serviceOwned() == owned; }, std::chrono::seconds(15),
                     std::chrono::milliseconds(20));
}

} // namespace

// Each early return leaves m_running false with the reason in m_error, while the process may still
// run; the destructor's stop() ends it.
NetworkManagerMock::NetworkManagerMock()
{
    // Registers the a{sa{sv}} profile type, so QVariant::fromValue(profile) can be sent and
    // qdbus_cast<Profile> can read GetSettings replies and recorded calls.
    qDBusRegisterMetaType<Profile>();
    // The mock's error output reaches the test log, and its standard output is thrown away instead
    // of collecting in an unread buffer.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.setStandardOutputFile(QProcess::nullDevice());
    // Debian's python3 with its dbusmock, not whatever python3 comes first on PATH.
    m_process.start(QStringLiteral("/usr/bin/python3"),
                    {QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--system"), QStringLiteral("--template"),
                     QStringLiteral("networkmanager"), QStringLiteral("-p"), QStringLiteral(R"({"Version": "1.42.4"})")});
    if (!m_process.waitForStarted(10000)) {
        m_error = QStringLiteral("dbusmock did not start: ") + m_process.errorString();
        return;
    }
    if (!waitForService(true)) {
        m_error = QStringLiteral("dbusmock did not take the NetworkManager name");
        return;
    }
    // Adds activation.py's methods to the running mock; the second argument is an empty parameter
    // map.
    QDBusMessage load = QDBusMessage::createMethodCall(kService, kMainObject, kMockInterface, QStringLiteral("AddTemplate"));
    load << QStringLiteral(KESTROVA_NM_MOCK_DIR "/activation.py") << QVariantMap();
    // Blocks for up to 15 s, and an unanswered call also comes back as an error message.
    const QDBusMessage reply = QDBusConnection::systemBus().call(load, QDBus::Block, 15000);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        m_error = QStringLiteral("loading activation.py: ") + reply.errorMessage();
        return;
    }
    m_running = true;
}

NetworkManagerMock::~NetworkManagerMock()
{
    stop();
}

void NetworkManagerMock::stop()
{
    // Returns at once if the process never started or has already ended, so the destructor's
    // stop() after an explicit one does nothing.
    if (m_process.state() == QProcess::NotRunning)
        return;
    // A SIGSTOPped process leaves SIGTERM pending until it is continued, so it is continued first.
    resume();
    m_process.terminate();
    // Sends SIGKILL if SIGTERM has not ended the process within 5 s; the second wait reaps the
    // killed process.
    if (!m_process.waitForFinished(5000))
        m_process.kill();
    m_process.waitForFinished(5000);
    // Returns only once the name has left the bus, or after 15 s.
    waitForService(false);
    m_running = false;
}

bool NetworkManagerMock::pause()
{
    // Sends SIGSTOP to the child's pid and returns false if the process is not running or kill
    // fails. While paused, calls to the mock block until their 15 s timeout.
    return m_process.state() == QProcess::Running && ::kill(pid_t(m_process.processId()), SIGSTOP) == 0;
}

bool NetworkManagerMock::resume()
{
    return m_process.state() == QProcess::Running && ::kill(pid_t(m_process.processId()), SIGCONT) == 0;
}

namespace {

// Sends one blocking call to the NetworkManager name and waits up to 15 s. On an error reply it
// stores "Method: message" in *error, and it still returns the reply so callers can check its
// type.
QDBusMessage call(QString* error, const QString& path, const QString& interface, const QString& method,
                  const QVariantList& arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(kService, path, interface, method);
    message.setArguments(arguments);
    const QDBusMessage reply = QDBusConnection::systemBus().call(message, QDBus::Block, 15000);
    if (reply.type() == QDBusMessage::ErrorMessage)
        *error = method + ": " + reply.errorMessage();
    return reply;
}

// Reads the first reply argument as text: an object path gives its path, and other values give
// their string form. Error or empty replies give an empty string, which the add methods pass on as
// failure.
QString firstString(const QDBusMessage& reply)
{
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    const QVariant value = reply.arguments().first();
    return value.userType() == qMetaTypeId<QDBusObjectPath>() ? value.value<QDBusObjectPath>().path() : value.toString();
}

} // namespace

// interfaceName fills both the device name argument and the interface name argument.
QString NetworkManagerMock::addWifiDevice(const QString& interfaceName)
{
    return firstString(call(&m_error, kMainObject, kMockInterface, QStringLiteral("AddWiFiDevice"),
                            {interfaceName, interfaceName, 30}));
}

QString NetworkManagerMock::addEthernetDevice(const QString& interfaceName)
{
    return firstString(call(&m_error, kMainObject, kMockInterface, QStringLiteral("AddEthernetDevice"),
                            {interfaceName, interfaceName, 30}));
}

QString NetworkManagerMock::addAccessPoint(const QString& device, const QString& ssid, int strength, uint security)
{
    // The counter gives each access point its own name and hardware address. The third call sends
    // ap3 and 02:00:00:00:00:03, and the seventeenth sends ap17 and 02:00:00:00:00:11.
    ++m_accessPoints;
    const QString name = QStringLiteral("ap%1").arg(m_accessPoints);
    const QString hardwareAddress = QStringLiteral("02:00:00:00:00:%1").arg(m_accessPoints, 2, 16, QLatin1Char('0'));
    // strength is narrowed to a byte, so for example 300 is sent as 44.
    return firstString(call(&m_error, kMainObject, kMockInterface, QStringLiteral("AddAccessPoint"),
                            {device, name, ssid, hardwareAddress, uint(2), uint(2412), uint(54000),
                             QVariant::fromValue(uchar(strength)), security}));
}

QString NetworkManagerMock::addWifiProfile(const QString& uuid, const QString& ssid, const QString& interfaceName)
{
    // The SSID appears twice: as the connection id string, and as UTF-8 bytes, the ay form that
    // the 802-11-wireless ssid setting takes.
    const Profile profile{
        {QStringLiteral("connection"),
         {{QStringLiteral("id"), ssid},
          {QStringLiteral("uuid"), uuid},
          {QStringLiteral("type"), QStringLiteral("802-11-wireless")},
          {QStringLiteral("interface-name"), interfaceName},
          {QStringLiteral("autoconnect"), false}}},
        {QStringLiteral("802-11-wireless"), {{QStringLiteral("ssid"), ssid.toUtf8()}}},
    };
    return firstString(call(&m_error, kSettingsObject, QStringLiteral("org.freedesktop.NetworkManager.Settings"),
                            QStringLiteral("AddConnection"), {QVariant::fromValue(profile)}));
}

// device is sent as an object path, so it must be a path returned by addWifiDevice; msecs is sent
// as a 64-bit integer.
bool NetworkManagerMock::setLastScan(const QString& device, qint64 msecs)
{
    return call(&m_error, kMainObject, kMockInterface, QStringLiteral("SetLastScan"),
                {QVariant::fromValue(QDBusObjectPath(device)), msecs})
               .type()
        == QDBusMessage::ReplyMessage;
}

bool NetworkManagerMock::setActivationOutcome(uint state, const QString& error)
{
    return call(&m_error, kMainObject, kMockInterface, QStringLiteral("SetActivationOutcome"), {state, error}).type()
        == QDBusMessage::ReplyMessage;
}

// activeConnection is a path taken from activeConnections(), for example moved to Deactivated with
// reason LoginFailed.
bool NetworkManagerMock::changeActivationState(const QString& activeConnection, uint state, uint reason)
{
    return call(&m_error, kMainObject, kMockInterface, QStringLiteral("ChangeActivationState"),
                {QVariant::fromValue(QDBusObjectPath(activeConnection)), state, reason})
               .type()
        == QDBusMessage::ReplyMessage;
}

int NetworkManagerMock::scanRequests(const QString& device)
{
    return recordedCalls(device, QStringLiteral("RequestScan")).size();
}

QStringList NetworkManagerMock::activeConnections()
{
    // The Properties.Get reply wraps the path list in a variant, which is unwrapped before the
    // cast.
    const QDBusMessage reply = call(&m_error, kManagerObject, QStringLiteral("org.freedesktop.DBus.Properties"),
                                    QStringLiteral("Get"),
                                    {QStringLiteral("org.freedesktop.NetworkManager"), QStringLiteral("ActiveConnections")});
    QStringList paths;
    if (reply.type() != QDBusMessage::ReplyMessage)
        return paths;
    const auto value = qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().first().value<QDBusVariant>().variant());
    for (const QDBusObjectPath& path : value)
        paths << path.path();
    return paths;
}

QStringList NetworkManagerMock::profileUuids()
{
    const QDBusMessage list = call(&m_error, kSettingsObject, QStringLiteral("org.freedesktop.NetworkManager.Settings"),
                                   QStringLiteral("ListConnections"), {});
    QStringList uuids;
    if (list.type() != QDBusMessage::ReplyMessage)
        return uuids;
    // Makes one GetSettings call per listed connection. A failed call is skipped, so the list can
    // be shorter than ListConnections' list, and m_error then holds the last failure.
    for (const QDBusObjectPath& path : qdbus_cast<QList<QDBusObjectPath>>(list.arguments().first())) {
        const QDBusMessage settings = call(&m_error, path.path(), QStringLiteral("org.freedesktop.NetworkManager.Settings.Connection"),
                                           QStringLiteral("GetSettings"), {});
        // A profile without a connection uuid adds an empty string.
        if (settings.type() == QDBusMessage::ReplyMessage)
            uuids << qdbus_cast<Profile>(settings.arguments().first())
                         .value(QStringLiteral("connection"))
                         .value(QStringLiteral("uuid"))
                         .toString();
    }
    return uuids;
}

QVector<QVariantList> NetworkManagerMock::recordedCalls(const QString& path, const QString& method)
{
    // GetMethodCalls is asked on the object at path, so only calls made on that object are
    // returned.
    const QDBusMessage reply = call(&m_error, path, kMockInterface, QStringLiteral("GetMethodCalls"), {method});
    QVector<QVariantList> calls;
    if (reply.type() != QDBusMessage::ReplyMessage)
        return calls;
    // a(tav): the time and the arguments of each call
    const QDBusArgument list = reply.arguments().first().value<QDBusArgument>();
    // The reply is demarshalled by hand: an outer array of time-and-arguments structures.
    list.beginArray();
    while (!list.atEnd()) {
        qulonglong time = 0;
        QVariantList arguments;
        list.beginStructure();
        list >> time >> arguments;
        list.endStructure();
        // Arguments declared as variants arrive wrapped in QDBusVariant; unwrapping them lets
        // callers use value<>() and qdbus_cast directly.
        for (QVariant& argument : arguments)
            if (argument.userType() == qMetaTypeId<QDBusVariant>())
                argument = argument.value<QDBusVariant>().variant();
        calls.append(arguments);
    }
    list.endArray();
    return calls;
}

QVector<NetworkManagerMock::ActivationRequest> NetworkManagerMock::activationRequests()
{
    QVector<ActivationRequest> requests;
    for (const QVariantList& arguments : recordedCalls(kManagerObject, QStringLiteral("AddAndActivateConnection"))) {
        // AddAndActivateConnection carries the settings, the device path and the specific object
        // path; recorded calls with a different argument count are dropped.
        if (arguments.size() == 3)
            requests.append({qdbus_cast<Profile>(arguments[0]), arguments[1].value<QDBusObjectPath>().path(),
                             arguments[2].value<QDBusObjectPath>().path()});
    }
    return requests;
}

QStringList NetworkManagerMock::verifySentProfiles(bool* allValid)
{
    QProcess check;
    check.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(KESTROVA_NM_MOCK_DIR "/verify-profiles.py")});
    // Waits up to 60 s; a script still running by then counts as a failure, and only what it
    // printed so far is kept.
    const bool finished = check.waitForFinished(60000);
    QStringList lines = QString::fromUtf8(check.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    *allValid = finished && check.exitStatus() == QProcess::NormalExit && check.exitCode() == 0;
    // A timeout, an abnormal end or a nonzero exit code appends the script's whole error output as
    // one last entry.
    if (!*allValid)
        lines << QString::fromUtf8(check.readAllStandardError());
    return lines;
}

} // namespace testsupport
