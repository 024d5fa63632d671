// The decisions of network set-up that need no network: which access points the wizard
// lists and in what order, how a new WiFi profile is secured, which stored profile a new
// one replaces and what the user is told when a connection fails. WifiControl asks
// NetworkManager for the facts and acts on the answers.
#pragma once

#include <NetworkManagerQt/AccessPoint>
#include <NetworkManagerQt/ActiveConnection>
#include <NetworkManagerQt/WirelessDevice>
#include <NetworkManagerQt/WirelessSecuritySetting>

#include <QByteArray>
#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QVector>

namespace wifidecisions {

// Texts shown to the user.
extern const char* const kUnableToConnect;
extern const char* const kWrongPassword;
extern const char* const kNoWifiDevice;
extern const char* const kNoEthernetDevice;
extern const char* const kNetworkSetupUnavailable;

struct AccessPoint {
    QString path; // D-Bus object path
    QString ssid;
    int strength = 0; // percent
};

// One entry per network name, at the place its name was first met, carrying the strongest
// access point of that name (the first met among equals). Hidden networks (no name) are
// left out.
QVector<AccessPoint> oneAccessPointPerSsid(const QVector<AccessPoint>& accessPoints);

// Ordered by name for people: "alpha" before "Beta", "Net 2" before "Net 10". The C
// locale, common for services, would otherwise give code-point order.
QVector<AccessPoint> sortedForDisplay(QVector<AccessPoint> accessPoints, const QLocale& locale);

// Whether the device's last-scan time shows a scan newer than the one known at the request
// (an invalid time means "never scanned").
bool scanCompleted(const QDateTime& lastScanAtRequest, const QDateTime& lastScanNow);

// How a profile for an access point is secured.
enum class KeyManagement {
    Open,       // no security setting
    Wep,        // static WEP key or passphrase
    WpaPsk,     // WPA or WPA2 personal
    Sae,        // WPA3 personal
    Unsupported // needs credentials other than one passphrase, or nothing the device supports
};

// From the best security the device and the access point have in common.
KeyManagement keyManagementFor(NetworkManager::WirelessDevice::Capabilities deviceCapabilities,
                               NetworkManager::AccessPoint::OperationMode mode,
                               NetworkManager::AccessPoint::Capabilities capabilities,
                               NetworkManager::AccessPoint::WpaFlags wpaFlags,
                               NetworkManager::AccessPoint::WpaFlags rsnFlags);

// The key management a secured profile names; Unknown for an open or unsupported one.
NetworkManager::WirelessSecuritySetting::KeyMgmt keyMgmtSetting(KeyManagement keyManagement);

// Whether the passphrase can be a key of that kind at all: WPA takes 8 to 63 characters
// or 64 hexadecimal digits, WEP 1 to 64 characters. Open networks take anything.
bool passphraseFits(KeyManagement keyManagement, const QString& passphrase);

// A WEP key of 5 or 13 characters or 10 or 26 hexadecimal digits is the key itself;
// anything else is a passphrase hashed into one.
NetworkManager::WirelessSecuritySetting::WepKeyType wepKeyType(const QString& passphrase);

// What the user reads when an activation ends without a connection.
QString failureText(NetworkManager::ActiveConnection::Reason reason);

// The certificates of the authorities an 802.1X server's certificate must come from: the
// system's bundle.
extern const char* const kSystemCaBundle;

// How a wired 802.1X (PEAP) profile makes sure it talks to the organisation's server
// before it hands over the password.
struct ServerCheck {
    QByteArray caCertificate;  // NetworkManager's "ca-cert": file:// URI of kSystemCaBundle with a trailing NUL
    QString domainSuffixMatch; // the identity's domain ("user@example.org": "example.org"); empty without one
};

ServerCheck serverCheckFor(const QString& identity);

struct StoredProfile {
    QString path;
    QString uuid;
    QString interfaceName; // empty when the profile may run on any device
};

// The stored profile that gives way once a new WiFi profile has been activated: the first
// one bound to the WiFi interface by name, never the new one. Null path when none.
StoredProfile profileReplacedBy(const QVector<StoredProfile>& profiles, const QString& interfaceName,
                                const QString& newUuid);

} // namespace wifidecisions
