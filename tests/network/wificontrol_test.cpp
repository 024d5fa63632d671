// WifiControl against NetworkManager as python3-dbusmock plays it, on a system bus of the
// test's own: scans, the listed networks, profiles as libnm judges them, and what stays of
// the stored profiles after attempts that work and attempts that fail.
#include "network/wificontrol.h"

#include "logcapture.h"
#include "networkmanagermock.h"
#include "privatesystembus.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using testsupport::LogCapture;
using testsupport::NetworkManagerMock;

namespace {

// ms; a scan times out after 6 s, and a busy machine makes the mock slow.
constexpr int kAnswerTimeout = 60000;

const QString kOldUuid = QStringLiteral("5b0c1a53-0c0d-4a55-9f3c-000000000001");
const QString kOtherUuid = QStringLiteral("5b0c1a53-0c0d-4a55-9f3c-000000000002");

// Runs the event loop until the condition holds; whether it did.
bool waitUntil(const std::function<bool()>& condition, int timeout = kAnswerTimeout)
{
    const QDeadlineTimer deadline(timeout);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(20);
    }
    return true;
}

bool logged(const LogCapture& log, const std::string& text)
{
    const auto lines = log.lines();
    return std::any_of(lines.begin(), lines.end(),
                       [&](const LogCapture::Line& line) { return line.message.find(text) != std::string::npos; });
}

struct Entry {
    QString ssid;
    QString path;
    int strength;
    bool operator==(const Entry& other) const
    {
        return ssid == other.ssid && path == other.path && strength == other.strength;
    }
};

std::ostream& operator<<(std::ostream& stream, const Entry& entry)
{
    return stream << entry.ssid.toStdString() << " " << entry.path.toStdString() << " " << entry.strength;
}

std::vector<Entry> entries(const WifiControl& control)
{
    std::vector<Entry> result;
    for (const QVariant& item : control.wifiAccessPoints()) {
        const QVariantMap map = item.toMap();
        EXPECT_EQ(map.keys(), (QStringList{"access_point_path", "signal_strength", "ssid"}));
        result.push_back({map.value("ssid").toString(), map.value("access_point_path").toString(),
                          map.value("signal_strength").toInt()});
    }
    return result;
}

enum class Connect { Wifi, Wired };

// Where there is nothing to set up, a scan ends at once with an empty list and the reason,
// and connecting fails with the text the user reads. Nothing of it is a fault: the log says
// why at INFO, with no warning.
void expectNothingToSetUp(const QString& scanError, Connect connect, const QString& failure)
{
    LogCapture log;
    WifiControl control;
    QSignalSpy finished(&control, &WifiControl::scanFinished);
    control.requestAccessPointsScan();
    ASSERT_TRUE(finished.wait(kAnswerTimeout));
    EXPECT_TRUE(control.wifiAccessPoints().isEmpty());
    EXPECT_EQ(control.scanError(), scanError);

    QSignalSpy failed(&control, &WifiControl::connectionFailed);
    if (connect == Connect::Wifi)
        control.addAndActivateConnection(QStringLiteral("/org/freedesktop/NetworkManager/AccessPoint/ap1"),
                                         QStringLiteral("Office"), QStringLiteral("secret123"));
    else
        control.addAndActivate8021WiredConnection(QStringLiteral("alice"), QStringLiteral("secret"));
    ASSERT_TRUE(failed.wait(kAnswerTimeout));
    EXPECT_EQ(failed.first().first().toString(), failure);

    const std::string reason = "No WiFi device to scan with: " + scanError.toStdString();
    const auto lines = log.lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const LogCapture::Line& line) {
        return line.severity == google::GLOG_INFO && line.message == reason;
    })) << reason;
    for (const LogCapture::Line& line : lines)
        EXPECT_LT(line.severity, google::GLOG_WARNING) << line.message;
}

class WifiControlTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(mock.isRunning()) << mock.errorString().toStdString(); }

    // Asks for a scan and waits until the device has been asked: by then WifiControl knows
    // the device's last-scan time at the request.
    bool requestScan(WifiControl& control)
    {
        const int before = mock.scanRequests(device);
        control.requestAccessPointsScan();
        return waitUntil([&] { return mock.scanRequests(device) > before; });
    }

    // A scan that the device reports done through its last-scan time.
    bool scan(WifiControl& control)
    {
        QSignalSpy finished(&control, &WifiControl::scanFinished);
        return requestScan(control) && mock.setLastScan(device, ++lastScan) && finished.wait(kAnswerTimeout)
            && finished.count() == 1;
    }

    // A WiFi device with one WPA2 network, and two stored profiles: one bound to the device,
    // which a new profile replaces once that works, and one for any device.
    QString wifiWithStoredProfiles()
    {
        device = mock.addWifiDevice(QStringLiteral("wlan0"));
        const QString accessPoint = mock.addAccessPoint(device, QStringLiteral("Office"), 80, NetworkManagerMock::kWpa2Psk);
        EXPECT_FALSE(mock.addWifiProfile(kOldUuid, QStringLiteral("Home"), QStringLiteral("wlan0")).isEmpty());
        EXPECT_FALSE(mock.addWifiProfile(kOtherUuid, QStringLiteral("Guest"), QString()).isEmpty());
        return accessPoint;
    }

    // The uuids stored once pending removals are done.
    bool profilesBecome(const QStringList& expected)
    {
        return waitUntil([&] {
            QStringList now = mock.profileUuids();
            now.sort();
            QStringList wanted = expected;
            wanted.sort();
            return now == wanted;
        });
    }

    void expectSentProfilesValid()
    {
        bool valid = false;
        const QStringList verdicts = mock.verifySentProfiles(&valid);
        EXPECT_TRUE(valid) << verdicts.join('\n').toStdString();
        EXPECT_FALSE(verdicts.isEmpty());
    }

    NetworkManagerMock mock;
    QString device;
    qint64 lastScan = 1000;
};

} // namespace

TEST_F(WifiControlTest, ListsOneAccessPointPerNetworkInDisplayOrder)
{
    device = mock.addWifiDevice(QStringLiteral("wlan0"));
    const QString a40 = mock.addAccessPoint(device, QStringLiteral("A"), 40);
    const QString a70 = mock.addAccessPoint(device, QStringLiteral("A"), 70);
    const QString b55 = mock.addAccessPoint(device, QStringLiteral("B"), 55);
    mock.addAccessPoint(device, QString(), 90);
    const QString alpha = mock.addAccessPoint(device, QStringLiteral("alpha"), 20);
    ASSERT_FALSE(alpha.isEmpty()) << mock.errorString().toStdString();

    WifiControl control;
    EXPECT_TRUE(control.wifiAccessPoints().isEmpty()) << "nothing before the first scan";
    ASSERT_TRUE(scan(control));
    EXPECT_EQ(entries(control), (std::vector<Entry>{{"A", a70, 70}, {"alpha", alpha, 20}, {"B", b55, 55}}));
    EXPECT_EQ(control.scanError(), QString());
}

TEST_F(WifiControlTest, EveryScanRequestGetsExactlyOneAnswer)
{
    device = mock.addWifiDevice(QStringLiteral("wlan0"));
    WifiControl control;
    LogCapture log;
    QSignalSpy finished(&control, &WifiControl::scanFinished);

    // Three in a row, each ended by the device's news.
    for (int i = 1; i <= 3; ++i) {
        ASSERT_TRUE(requestScan(control));
        ASSERT_TRUE(mock.setLastScan(device, ++lastScan));
        ASSERT_TRUE(waitUntil([&] { return finished.count() >= i; }));
    }
    // News with no scan waiting, then two requests at once: the first is answered when the
    // second arrives, the second by the device.
    ASSERT_TRUE(mock.setLastScan(device, ++lastScan));
    control.requestAccessPointsScan();
    ASSERT_TRUE(requestScan(control));
    ASSERT_TRUE(waitUntil([&] { return mock.scanRequests(device) == 5; }));
    ASSERT_TRUE(mock.setLastScan(device, ++lastScan));
    ASSERT_TRUE(waitUntil([&] { return finished.count() >= 5; }));
    // A last one as a marker: any extra answer to the earlier ones would come before it.
    ASSERT_TRUE(requestScan(control));
    ASSERT_TRUE(mock.setLastScan(device, ++lastScan));
    ASSERT_TRUE(waitUntil([&] { return finished.count() >= 6; }));
    EXPECT_EQ(finished.count(), 6);
    EXPECT_TRUE(logged(log, "WiFi access points scan finished"));
    EXPECT_FALSE(logged(log, "WiFi access points scan timed out"));
}

TEST_F(WifiControlTest, ScanWithoutNewsEndsAfterSixSecondsWithWhatIsKnown)
{
    device = mock.addWifiDevice(QStringLiteral("wlan0"));
    const QString ap = mock.addAccessPoint(device, QStringLiteral("Office"), 61);
    WifiControl control;
    LogCapture log;
    QSignalSpy finished(&control, &WifiControl::scanFinished);
    control.requestAccessPointsScan();
    ASSERT_TRUE(finished.wait(kAnswerTimeout));
    EXPECT_TRUE(logged(log, "WiFi access points scan timed out"));
    EXPECT_EQ(entries(control), (std::vector<Entry>{{"Office", ap, 61}}));

    // The poll timer is stopped: a later scan again answers once.
    ASSERT_TRUE(requestScan(control));
    ASSERT_TRUE(mock.setLastScan(device, ++lastScan));
    ASSERT_TRUE(waitUntil([&] { return finished.count() >= 2; }));
    EXPECT_EQ(finished.count(), 2);
}

TEST_F(WifiControlTest, WithoutAWifiDeviceScansEndAtOnceAndConnectingFails)
{
    mock.addEthernetDevice(QStringLiteral("eth0"));
    expectNothingToSetUp("No valid WiFi device", Connect::Wifi, "No valid WiFi device");
}

TEST_F(WifiControlTest, WithoutNetworkManagerTheWizardIsToldWhy)
{
    mock.stop();
    expectNothingToSetUp("Network setup is not available on this device", Connect::Wired, "No valid ethernet device");
}

TEST_F(WifiControlTest, ConnectingReplacesTheOldProfileOnlyOnceTheNewOneWorks)
{
    const QString accessPoint = wifiWithStoredProfiles();
    WifiControl control;
    // The attempt stays open until the test ends it: the old profile must still be there.
    ASSERT_TRUE(mock.setActivationOutcome(NetworkManagerMock::Activating));
    LogCapture log;
    QSignalSpy succeeded(&control, &WifiControl::connectionSucceeded);
    QSignalSpy failed(&control, &WifiControl::connectionFailed);
    control.addAndActivateConnection(accessPoint, QStringLiteral("Office"), QStringLiteral("correct horse"));
    ASSERT_TRUE(waitUntil([&] { return logged(log, "Connection state changed to: 1"); }));
    EXPECT_TRUE(mock.profileUuids().contains(kOldUuid));

    const QStringList active = mock.activeConnections();
    ASSERT_EQ(active.size(), 1);
    ASSERT_TRUE(mock.changeActivationState(active.first(), NetworkManagerMock::Activated, NetworkManagerMock::ReasonNone));
    ASSERT_TRUE(succeeded.wait(kAnswerTimeout));
    EXPECT_TRUE(failed.isEmpty());

    const auto requests = mock.activationRequests();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].device, device);
    EXPECT_EQ(requests[0].specificObject, accessPoint);
    const QString newUuid = requests[0].settings.value("connection").value("uuid").toString();
    EXPECT_EQ(requests[0].settings.value("connection").value("id").toString(), "Office");
    EXPECT_EQ(requests[0].settings.value("802-11-wireless").value("ssid").toByteArray(), "Office");
    EXPECT_EQ(requests[0].settings.value("802-11-wireless-security").value("key-mgmt").toString(), "wpa-psk");
    EXPECT_EQ(requests[0].settings.value("802-11-wireless-security").value("psk").toString(), "correct horse");
    // The profile bound to the device gives way; the one for any device stays.
    EXPECT_TRUE(profilesBecome({newUuid, kOtherUuid}));
    expectSentProfilesValid();
}

TEST_F(WifiControlTest, OpenNetworkGetsAProfileWithoutSecurity)
{
    device = mock.addWifiDevice(QStringLiteral("wlan0"));
    const QString accessPoint = mock.addAccessPoint(device, QStringLiteral("Lobby"), 70);
    WifiControl control;
    QSignalSpy succeeded(&control, &WifiControl::connectionSucceeded);
    control.addAndActivateConnection(accessPoint, QStringLiteral("Lobby"), QStringLiteral("ignored"));
    // Activated at once in the reply: success without waiting for any change.
    ASSERT_TRUE(succeeded.wait(kAnswerTimeout));
    const auto requests = mock.activationRequests();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_FALSE(requests[0].settings.contains("802-11-wireless-security"));
    EXPECT_FALSE(requests[0].settings.value("802-11-wireless").contains("security"));
    expectSentProfilesValid();
}

TEST_F(WifiControlTest, FailedAttemptKeepsTheWorkingProfileAndLeavesNothingBehind)
{
    const struct {
        const char* name;
        uint startState;      // the activation's state in the reply
        QString refusal;      // or NetworkManager refuses the profile
        int laterState;       // -1: none
        uint laterReason;
        QString shown;
    } cases[] = {
        {"no secrets later", NetworkManagerMock::Activating, {}, NetworkManagerMock::Deactivated,
         NetworkManagerMock::NoSecrets, "Wrong password"},
        {"login failed later", NetworkManagerMock::Activating, {}, NetworkManagerMock::Deactivated,
         NetworkManagerMock::LoginFailed, "Wrong password"},
        {"another reason later", NetworkManagerMock::Activating, {}, NetworkManagerMock::Deactivated,
         NetworkManagerMock::ReasonNone, "Unable to connect"},
        {"deactivated in the reply", NetworkManagerMock::Deactivated, {}, -1, 0, "Unable to connect"},
        {"refused", NetworkManagerMock::Activated, "802-11-wireless-security.psk: property is invalid", -1, 0,
         "Unable to connect"},
    };
    const QString accessPoint = wifiWithStoredProfiles();
    WifiControl control;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(mock.setActivationOutcome(c.startState, c.refusal));
        LogCapture log;
        QSignalSpy failed(&control, &WifiControl::connectionFailed);
        QSignalSpy succeeded(&control, &WifiControl::connectionSucceeded);
        control.addAndActivateConnection(accessPoint, QStringLiteral("Office"), QStringLiteral("not the password"));
        if (c.laterState >= 0) {
            ASSERT_TRUE(waitUntil([&] { return logged(log, "Connection state changed to: 1"); }));
            const QStringList active = mock.activeConnections();
            ASSERT_FALSE(active.isEmpty());
            ASSERT_TRUE(mock.changeActivationState(active.last(), uint(c.laterState), c.laterReason));
        }
        ASSERT_TRUE(failed.wait(kAnswerTimeout));
        EXPECT_EQ(failed.first().first().toString(), c.shown);
        EXPECT_TRUE(succeeded.isEmpty());
        if (!c.refusal.isEmpty()) {
            EXPECT_TRUE(logged(log, c.refusal.toStdString()));
        }
        // The new profile is removed by its uuid; the stored ones stay.
        EXPECT_TRUE(profilesBecome({kOldUuid, kOtherUuid})) << mock.profileUuids().join(' ').toStdString();
    }
    expectSentProfilesValid();
}

TEST_F(WifiControlTest, AttemptThatNeverEndsCountsAsFailed)
{
    const QString accessPoint = wifiWithStoredProfiles();
    ASSERT_TRUE(mock.setActivationOutcome(NetworkManagerMock::Activating));
    WifiControl control;
    control.setActivationTimeout(1500);
    LogCapture log;
    QSignalSpy failed(&control, &WifiControl::connectionFailed);
    control.addAndActivateConnection(accessPoint, QStringLiteral("Office"), QStringLiteral("correct horse"));
    ASSERT_TRUE(failed.wait(kAnswerTimeout));
    EXPECT_EQ(failed.first().first().toString(), "Unable to connect");
    EXPECT_TRUE(logged(log, "Connection attempt timed out"));
    EXPECT_TRUE(profilesBecome({kOldUuid, kOtherUuid}));
}

TEST_F(WifiControlTest, PassphraseThatCannotBeAKeyIsWrongWithoutAsking)
{
    const QString accessPoint = wifiWithStoredProfiles();
    WifiControl control;
    QSignalSpy failed(&control, &WifiControl::connectionFailed);
    control.addAndActivateConnection(accessPoint, QStringLiteral("Office"), QStringLiteral("short"));
    ASSERT_TRUE(failed.wait(kAnswerTimeout));
    EXPECT_EQ(failed.first().first().toString(), "Wrong password");
    EXPECT_TRUE(mock.activationRequests().isEmpty());
}

// The password goes only to a server the system's authorities vouch for, within the
// identity's domain where it names one; the identity itself stays out of the log unless
// it is verbose.
TEST_F(WifiControlTest, WiredPeapProfileThatLibnmAccepts)
{
    const QString wired = mock.addEthernetDevice(QStringLiteral("eth0"));
    const struct {
        const char* identity;
        const char* domain; // nullptr: no domain-suffix-match
    } cases[] = {
        {"alice", nullptr},
        {"bob.smith@Example.org", "example.org"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.identity);
        const QString identity = QString::fromUtf8(c.identity);
        WifiControl control;
        LogCapture log;
        testsupport::Verbosity quiet(0);
        QSignalSpy succeeded(&control, &WifiControl::connectionSucceeded);
        const int before = mock.activationRequests().size();
        control.addAndActivate8021WiredConnection(identity, QStringLiteral("s3cret"));
        ASSERT_TRUE(succeeded.wait(kAnswerTimeout));

        const auto requests = mock.activationRequests();
        ASSERT_EQ(requests.size(), before + 1);
        const auto& request = requests.back();
        EXPECT_EQ(request.device, wired);
        EXPECT_EQ(request.specificObject, "/");
        const QVariantMap security = request.settings.value("802-1x");
        EXPECT_EQ(security.value("eap").toStringList(), QStringList{"peap"});
        EXPECT_EQ(security.value("identity").toString(), identity);
        EXPECT_EQ(security.value("password").toString(), "s3cret");
        EXPECT_EQ(security.value("phase2-auth").toString(), "mschapv2");
        EXPECT_EQ(security.value("ca-cert").toByteArray(), QByteArray("file:///etc/ssl/certs/ca-certificates.crt") + '\0');
        EXPECT_EQ(security.contains("domain-suffix-match"), c.domain != nullptr);
        EXPECT_EQ(security.value("domain-suffix-match").toString(), QString::fromUtf8(c.domain));
        EXPECT_EQ(request.settings.value("connection").value("type").toString(), "802-3-ethernet");
        for (const LogCapture::Line& line : log.lines())
            EXPECT_EQ(line.message.find(c.identity), std::string::npos) << line.message;
        EXPECT_TRUE(logged(log, "the server's certificate is checked against /etc/ssl/certs/ca-certificates.crt"));
    }
    expectSentProfilesValid();
}

// A process whose system bus does not exist at all.
TEST(WithoutSystemBus, ConstructionIsQuietAndScansEndAtOnce)
{
    expectNothingToSetUp("Network setup is not available on this device", Connect::Wifi, "No valid WiFi device");
}

int main(int argc, char** argv)
{
    google::InitGoogleLogging(argv[0]);
    FLAGS_logtostderr = true;
    FLAGS_v = 1;
    ::testing::InitGoogleTest(&argc, argv);
    // The bus has to be there before this process first looks for one.
    std::unique_ptr<testsupport::PrivateSystemBus> bus;
    if (qEnvironmentVariableIsSet("KESTROVA_TEST_WITHOUT_SYSTEM_BUS")) {
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/kestrova-test-bus");
    } else {
        bus = std::make_unique<testsupport::PrivateSystemBus>();
        if (!bus->isRunning()) {
            std::fprintf(stderr, "private system bus: %s\n", qPrintable(bus->errorString()));
            return 1;
        }
    }
    QCoreApplication app(argc, argv);
    WifiControl::registerMetaTypes();
    return RUN_ALL_TESTS();
}
