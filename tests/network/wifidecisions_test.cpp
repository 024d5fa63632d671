// The network set-up's decisions, one table each: which access points are listed and in
// what order, how a profile is secured, what the user reads after a failure, which profile
// gives way to a new one.
#include "network/wifidecisions.h"

#include <gtest/gtest.h>

#include <QStringList>

using namespace wifidecisions;
using Ap = NetworkManager::AccessPoint;
using NetworkManager::WirelessDevice;

namespace {

// Formats each access point as "ssid path strength" so one string checks the name, the entry kept
// and its strength together; the table's {"/ap/2", "A", 70} becomes "A /ap/2 70", which shows each
// literal is written as path, name, strength.
QStringList describe(const QVector<wifidecisions::AccessPoint>& accessPoints)
{
    QStringList result;
    for (const auto& accessPoint : accessPoints)
        result << QStringLiteral("%1 %2 %3").arg(accessPoint.ssid, accessPoint.path).arg(accessPoint.strength);
    return result;
}

// Keeps only the names, because every access point in the ordering test shares one path and one
// strength, so the order alone is what differs.
QStringList names(const QVector<wifidecisions::AccessPoint>& accessPoints)
{
    QStringList result;
    for (const auto& accessPoint : accessPoints)
        result << accessPoint.ssid;
    return result;
}

} // namespace

// oneAccessPointPerSsid keeps one entry per exact name. In the first case A is met at /ap/1 with
// 40 and again at /ap/2 with 70. The stronger /ap/2 is kept but stays in A's first position, so A
// still comes before B. An equal or weaker later entry never replaces the one kept, and entries
// with an empty name are dropped.
TEST(WifiDecisions, OneAccessPointPerNetworkName)
{
    const struct {
        const char* name;
        QVector<wifidecisions::AccessPoint> found;
        QStringList listed;
    } cases[] = {
        {"the strongest of a name, at the place the name was first met",
         {{"/ap/1", "A", 40}, {"/ap/2", "A", 70}, {"/ap/3", "B", 55}},
         {"A /ap/2 70", "B /ap/3 55"}},
        {"the first of equals stays", {{"/ap/1", "A", 50}, {"/ap/2", "A", 50}}, {"A /ap/1 50"}},
        {"a weaker one later does not replace", {{"/ap/1", "A", 80}, {"/ap/2", "A", 30}}, {"A /ap/1 80"}},
        {"hidden networks are left out", {{"/ap/1", "", 90}, {"/ap/2", "C", 10}, {"/ap/3", "", 20}}, {"C /ap/2 10"}},
        {"names compare exactly", {{"/ap/1", "cafe", 10}, {"/ap/2", "Cafe", 20}}, {"cafe /ap/1 10", "Cafe /ap/2 20"}},
        {"nothing found", {}, {}},
    };
    // SCOPED_TRACE puts the case's name on any failure inside the loop, so one table row can be
    // found among many.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe(oneAccessPointPerSsid(c.found)), c.listed);
    }
}

// Every entry has the same path and strength 50, so only sortedForDisplay's comparison decides the
// order, and it must come out the same in the C, US English and German locales.
TEST(WifiDecisions, DisplayOrderIsForPeopleInEveryLocale)
{
    QVector<wifidecisions::AccessPoint> found;
    for (const char* name : {"b", "A", "Zed", "a", "\u00e9clair", "eclair", "Net 10", "Net 2"})
        found.append({QStringLiteral("/ap"), QString::fromUtf8(name), 50});
    // The expected order ignores case but puts lower case first among equals ("a" before "A"). It
    // puts the plain letter before the accented one ("eclair" before the accented form) and
    // compares digit runs by value, so "Net 2" comes before "Net 10".
    const QStringList expected = {"a", "A", "b", "eclair", QString::fromUtf8("\u00e9clair"), "Net 2", "Net 10", "Zed"};
    // Services often run in the C locale, whose own order would put "Zed" before "a".
    for (const QLocale& locale : {QLocale::c(), QLocale(QLocale::English, QLocale::UnitedStates), QLocale(QLocale::German, QLocale::Germany)}) {
        SCOPED_TRACE(locale.name().toStdString());
        EXPECT_EQ(names(sortedForDisplay(found, locale)), expected);
    }
}

// scanCompleted takes the time recorded when the scan was requested and the time seen now. It
// reports true only when now is valid and either nothing was recorded before or now is strictly
// later. The same time, an earlier time or a time that became invalid all count as not done.
TEST(WifiDecisions, ScanCompletion)
{
    // A fixed instant keeps the cases independent of the clock; addMSecs(1) is the smallest step
    // that counts as newer.
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(1700000000000);
    const struct {
        const char* name;
        QDateTime atRequest;
        QDateTime now;
        bool completed;
    } cases[] = {
        {"never scanned, still nothing", {}, {}, false},
        {"first scan ever", {}, t, true},
        {"unchanged", t, t, false},
        {"a newer scan", t, t.addMSecs(1), true},
        {"an older time", t, t.addSecs(-1), false},
        {"the time went away", t, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(scanCompleted(c.atRequest, c.now), c.completed);
    }
}

TEST(WifiDecisions, KeyManagementFromWhatTheAccessPointOffers)
{
    // Setting all sixteen low bits gives a device that claims every capability, so only the access
    // point's flags decide those cases.
    const WirelessDevice::Capabilities everything = WirelessDevice::Capabilities(QFlag(0xFFFF));
    // This set has the WEP, TKIP, CCMP and WPA bits but no RSN bit, so an access point that offers
    // PSK only through RSN must come out Unsupported.
    const WirelessDevice::Capabilities withoutRsn = WirelessDevice::Capabilities(
        QFlag(WirelessDevice::Wep40 | WirelessDevice::Wep104 | WirelessDevice::Tkip | WirelessDevice::Ccmp | WirelessDevice::Wpa));
    // Pair and group ciphers are set together, as an access point advertises both.
    const Ap::WpaFlags ccmp = Ap::PairCcmp | Ap::GroupCcmp;
    const Ap::WpaFlags tkip = Ap::PairTkip | Ap::GroupTkip;
    const struct {
        const char* name;
        WirelessDevice::Capabilities device;
        Ap::OperationMode mode;
        Ap::Capabilities capabilities;
        Ap::WpaFlags wpa;
        Ap::WpaFlags rsn;
        KeyManagement expected;
    } cases[] = {
        {"open", everything, Ap::Infra, Ap::None, {}, {}, KeyManagement::Open},
        {"open ad-hoc", everything, Ap::Adhoc, Ap::None, {}, {}, KeyManagement::Open},
        {"WEP", everything, Ap::Infra, Ap::Privacy, {}, {}, KeyManagement::Wep},
        {"WPA personal", everything, Ap::Infra, Ap::Privacy, tkip | Ap::KeyMgmtPsk, {},
         KeyManagement::WpaPsk},
        {"WPA2 personal", everything, Ap::Infra, Ap::Privacy, {}, ccmp | Ap::KeyMgmtPsk,
         KeyManagement::WpaPsk},
        {"WPA/WPA2 mixed", everything, Ap::Infra, Ap::Privacy, tkip | Ap::KeyMgmtPsk,
         ccmp | Ap::KeyMgmtPsk, KeyManagement::WpaPsk},
        {"WPA3 personal", everything, Ap::Infra, Ap::Privacy, {}, ccmp | Ap::KeyMgmtSAE,
         KeyManagement::Sae},
        {"WPA2 enterprise", everything, Ap::Infra, Ap::Privacy, {}, ccmp | Ap::KeyMgmt8021x,
         KeyManagement::Unsupported},
        {"WPA2 on a device without RSN", withoutRsn,
         Ap::Infra, Ap::Privacy, {}, ccmp | Ap::KeyMgmtPsk, KeyManagement::Unsupported},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Compared as int, so a failing case prints plain numbers for both sides. Privacy with no
        // WPA or RSN flags means WEP; PSK in either set means WpaPsk; SAE means Sae; 802.1X means
        // Unsupported.
        EXPECT_EQ(int(keyManagementFor(c.device, c.mode, c.capabilities, c.wpa, c.rsn)), int(c.expected));
    }
}

// passphraseFits: WPA and WPA3 take 8 to 63 characters, or exactly 64 hexadecimal digits. WEP
// takes 1 to 64 characters. Open takes anything, even nothing, and Unsupported takes nothing.
TEST(WifiDecisions, PassphrasesThatCanBeKeys)
{
    // 64 'a' characters are all hexadecimal digits, and appending one more 'a' makes the
    // 65-character cases.
    const QString hex64(64, QLatin1Char('a'));
    const struct {
        const char* name;
        KeyManagement keyManagement;
        QString passphrase;
        bool fits;
    } cases[] = {
        {"WPA: 7 characters", KeyManagement::WpaPsk, "1234567", false},
        {"WPA: 8 characters", KeyManagement::WpaPsk, "12345678", true},
        {"WPA: 63 characters", KeyManagement::WpaPsk, QString(63, QLatin1Char('x')), true},
        {"WPA: 64 hexadecimal digits", KeyManagement::WpaPsk, hex64, true},
        {"WPA: 64 other characters", KeyManagement::WpaPsk, QString(64, QLatin1Char('x')), false},
        {"WPA: 65 characters", KeyManagement::WpaPsk, hex64 + "a", false},
        {"WPA3 follows WPA", KeyManagement::Sae, "short", false},
        {"WPA3: 8 characters", KeyManagement::Sae, "12345678", true},
        {"WEP: empty", KeyManagement::Wep, "", false},
        {"WEP: a passphrase", KeyManagement::Wep, "abc", true},
        {"WEP: 65 characters", KeyManagement::Wep, hex64 + "a", false},
        {"open: anything, even nothing", KeyManagement::Open, "", true},
        {"unsupported: nothing fits", KeyManagement::Unsupported, "12345678", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(passphraseFits(c.keyManagement, c.passphrase), c.fits);
    }
}

// Keys of 5 or 13 characters and 10 or 26 hexadecimal digits are all typed Hex. "012345678g" has
// ten characters but one is not a hexadecimal digit, so it counts as a passphrase, as does any
// other length.
TEST(WifiDecisions, WepKeyOrPassphrase)
{
    using Setting = NetworkManager::WirelessSecuritySetting;
    const struct {
        QString passphrase;
        Setting::WepKeyType type;
    } cases[] = {
        {"abcde", Setting::Hex},                     // 40-bit ASCII key
        {"abcdefghijklm", Setting::Hex},             // 104-bit ASCII key
        {"0123456789", Setting::Hex},                // 40-bit hex key
        {"0123456789abcdef0123456789", Setting::Hex}, // 104-bit hex key
        {"012345678g", Setting::Passphrase},
        {"my wep words", Setting::Passphrase},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.passphrase.toStdString());
        EXPECT_EQ(wepKeyType(c.passphrase), c.type);
    }
}

TEST(WifiDecisions, FailureTexts)
{
    using Active = NetworkManager::ActiveConnection;
    const struct {
        Active::Reason reason;
        const char* text;
    } cases[] = {
        {Active::NoSecrets, "Wrong password"},     {Active::LoginFailed, "Wrong password"},
        {Active::UknownReason, "Unable to connect"}, {Active::None, "Unable to connect"},
        {Active::DeviceDisconnected, "Unable to connect"}, {Active::ConnectTimeout, "Unable to connect"},
        {Active::ConnectionRemoved, "Unable to connect"},
    };
    for (const auto& c : cases) {
        // Reasons are traced as numbers, because the enum has no text form here.
        SCOPED_TRACE(int(c.reason));
        EXPECT_EQ(failureText(c.reason), c.text);
    }
}

// serverCheckFor always names the system CA bundle. The domain suffix is taken from after the last
// '@', trimmed and lowercased, and only when it is a clean dotted name. Empty labels, a trailing
// dot, a leading hyphen, a space or a slash leave it empty, and so does an identity with no '@'.
TEST(WifiDecisions, PeapServerIsCheckedAgainstTheSystemAuthoritiesAndTheIdentitysDomain)
{
    const struct {
        const char* identity;
        const char* domain;
    } cases[] = {
        {"alice", ""},
        {"alice@example.org", "example.org"},
        {"Alice@Corp.Example.ORG", "corp.example.org"},
        {" alice@example.org ", "example.org"},
        {"a@b@example.org", "example.org"},
        {"alice@radius-1.example", "radius-1.example"},
        {"EXAMPLE\\alice", ""},
        {"alice@", ""},
        {"@", ""},
        {"", ""},
        {"alice@exa mple.org", ""},
        {"alice@example..org", ""},
        {"alice@.example.org", ""},
        {"alice@example.org.", ""},
        {"alice@-example.org", ""},
        {"alice@example.org/x", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.identity);
        const ServerCheck check = serverCheckFor(QString::fromUtf8(c.identity));
        // The certificate path is compared with a NUL byte at its end, so the returned bytes must
        // carry that terminator.
        EXPECT_EQ(check.caCertificate, QByteArray("file:///etc/ssl/certs/ca-certificates.crt") + '\0');
        EXPECT_EQ(check.domainSuffixMatch, QString::fromUtf8(c.domain));
    }
}

TEST(WifiDecisions, ProfileReplacedByANewOne)
{
    // Each profile is written as path, name and interface name; an empty interface name means the
    // profile is bound to no device.
    const QVector<StoredProfile> profiles = {
        {"/p/1", "any-device", ""},
        {"/p/2", "cable", "eth0"},
        {"/p/3", "first-wifi", "wlan0"},
        {"/p/4", "second-wifi", "wlan0"},
        {"/p/5", "new", "wlan0"},
    };
    const struct {
        const char* name;
        QVector<StoredProfile> profiles;
        QString interfaceName;
        QString replaced;
    } cases[] = {
        {"the first bound to the interface", profiles, "wlan0", "/p/3"},
        {"never the new one", {profiles[4], profiles[2]}, "wlan0", "/p/3"},
        {"only the new one there", {profiles[0], profiles[4]}, "wlan0", ""},
        {"profiles for any device stay", {profiles[0]}, "wlan0", ""},
        {"a device without a name matches nothing", profiles, "", ""},
        {"no profiles", {}, "wlan0", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // profileReplacedBy returns the first profile in list order that is bound to the interface
        // and is not the one named "new". An empty path means none applies, as with no profiles,
        // only the new one, or an interface with no name.
        EXPECT_EQ(profileReplacedBy(c.profiles, c.interfaceName, "new").path, c.replaced);
    }
}
