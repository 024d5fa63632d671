/*
 * Turns facts NetworkManager reports into set-up choices without touching the bus: which scanned
 * access points to list and in what order, how a new WiFi profile is secured and whether the typed
 * passphrase can work, which WEP key type to declare, what a failed activation tells the user, how
 * an 802.1X profile checks its server, and which stored profile a new one displaces. Each function
 * takes values and returns values; the only state is the constant texts and two regular
 * expressions built once.
 */
#include "network/wifidecisions.h"

#include <NetworkManagerQt/Utils>

#include <QCollator>
#include <QRegularExpression>

#include <algorithm>

namespace wifidecisions {

const char* const kUnableToConnect = "Unable to connect";
const char* const kWrongPassword = "Wrong password";
const char* const kNoWifiDevice = "No valid WiFi device";
const char* const kNoEthernetDevice = "No valid ethernet device";
const char* const kNetworkSetupUnavailable = "Network setup is not available on this device";
const char* const kSystemCaBundle = "/etc/ssl/certs/ca-certificates.crt";

ServerCheck serverCheckFor(const QString& identity)
{
    ServerCheck check;
    check.caCertificate = QByteArray("file://") + kSystemCaBundle + '\0';
    const QString trimmed = identity.trimmed();
    const int at = trimmed.lastIndexOf(QLatin1Char('@'));
    if (at < 0)
        return check;
    // Only a host name: anything else would never match a server and lock the device out.
    static const QRegularExpression hostName(
        QStringLiteral("^[a-z0-9]([a-z0-9-]*[a-z0-9])?(\\.[a-z0-9]([a-z0-9-]*[a-z0-9])?)*$"));
    const QString domain = trimmed.mid(at + 1).toLower();
    if (hostName.match(domain).hasMatch())
        check.domainSuffixMatch = domain;
    return check;
}

QVector<AccessPoint> oneAccessPointPerSsid(const QVector<AccessPoint>& accessPoints)
{
    QVector<AccessPoint> result;
    for (const AccessPoint& accessPoint : accessPoints) {
        if (accessPoint.ssid.isEmpty())
            continue;
        // Linear search of what is kept so far, so a name's entry keeps the position where that
        // name was first met.
        const auto same = std::find_if(result.begin(), result.end(),
                                       [&](const AccessPoint& known) { return known.ssid == accessPoint.ssid; });
        if (same == result.end())
            result.append(accessPoint);
        else if (accessPoint.strength > same->strength)
            *same = accessPoint;
    }
    return result;
}

QVector<AccessPoint> sortedForDisplay(QVector<AccessPoint> accessPoints, const QLocale& locale)
{
    // Without a language the C locale would sort by code point; US English collation gives
    // people's order, and numeric mode compares digit runs as numbers.
    QCollator collator(locale.language() == QLocale::C ? QLocale(QLocale::English, QLocale::UnitedStates) : locale);
    collator.setNumericMode(true);
    // Stable, so names the collator finds equal keep the order they came in.
    std::stable_sort(accessPoints.begin(), accessPoints.end(), [&](const AccessPoint& a, const AccessPoint& b) {
        return collator.compare(a.ssid, b.ssid) < 0;
    });
    return accessPoints;
}

bool scanCompleted(const QDateTime& lastScanAtRequest, const QDateTime& lastScanNow)
{
    if (!lastScanNow.isValid())
        return false;
    // With an invalid time at request, any valid time now counts as a finished scan; otherwise it
    // must be strictly later, as an equal time is the same old scan.
    return !lastScanAtRequest.isValid() || lastScanNow > lastScanAtRequest;
}

KeyManagement keyManagementFor(NetworkManager::WirelessDevice::Capabilities deviceCapabilities,
                               NetworkManager::AccessPoint::OperationMode mode,
                               NetworkManager::AccessPoint::Capabilities capabilities,
                               NetworkManager::AccessPoint::WpaFlags wpaFlags,
                               NetworkManager::AccessPoint::WpaFlags rsnFlags)
{
    const auto security = NetworkManager::findBestWirelessSecurity(
        deviceCapabilities, true, mode == NetworkManager::AccessPoint::Adhoc, capabilities, wpaFlags, rsnFlags);
    switch (security) {
    case NetworkManager::NoneSecurity:
        return KeyManagement::Open;
    case NetworkManager::StaticWep:
        // The library falls back to WEP for any private access point whose WPA the device
        // cannot speak; only one that offers no WPA at all is a WEP network.
        return wpaFlags || rsnFlags ? KeyManagement::Unsupported : KeyManagement::Wep;
    case NetworkManager::WpaPsk:
    case NetworkManager::Wpa2Psk:
        return KeyManagement::WpaPsk;
    case NetworkManager::SAE:
        return KeyManagement::Sae;
    default:
        // Enterprise, LEAP and dynamic WEP need a user name and more; unknown means the
        // device cannot speak what the access point asks for.
        return KeyManagement::Unsupported;
    }
}

NetworkManager::WirelessSecuritySetting::KeyMgmt keyMgmtSetting(KeyManagement keyManagement)
{
    switch (keyManagement) {
    case KeyManagement::Wep:
        return NetworkManager::WirelessSecuritySetting::Wep;
    case KeyManagement::WpaPsk:
        return NetworkManager::WirelessSecuritySetting::WpaPsk;
    case KeyManagement::Sae:
        return NetworkManager::WirelessSecuritySetting::SAE;
    case KeyManagement::Open:
    case KeyManagement::Unsupported:
        break;
    }
    // Reached for Open and Unsupported, and for any value outside the enumerators.
    return NetworkManager::WirelessSecuritySetting::Unknown;
}

namespace {
bool isHex(const QString& text)
{
    static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]+$"));
    return hex.match(text).hasMatch();
}
} // namespace

bool passphraseFits(KeyManagement keyManagement, const QString& passphrase)
{
    switch (keyManagement) {
    case KeyManagement::Open:
        return true;
    case KeyManagement::Wep:
        // Lengths are QString sizes, counted in UTF-16 units, not bytes.
        return !passphrase.isEmpty() && passphrase.size() <= 64;
    case KeyManagement::WpaPsk:
    case KeyManagement::Sae:
        // Exactly 64 characters must all be hex digits; 8 to 63 may be anything, so "abcdefg" (7)
        // fails.
        if (passphrase.size() == 64)
            return isHex(passphrase);
        return passphrase.size() >= 8 && passphrase.size() <= 63;
    case KeyManagement::Unsupported:
        break;
    }
    return false;
}

NetworkManager::WirelessSecuritySetting::WepKeyType wepKeyType(const QString& passphrase)
{
    const int length = passphrase.size();
    // A length of 10 or 26 that is not all hex digits, such as ten letters beyond F, falls through
    // to Passphrase.
    if (length == 5 || length == 13 || ((length == 10 || length == 26) && isHex(passphrase)))
        return NetworkManager::WirelessSecuritySetting::Hex;
    return NetworkManager::WirelessSecuritySetting::Passphrase;
}

QString failureText(NetworkManager::ActiveConnection::Reason reason)
{
    // Only these two reasons point at the credentials; every other reason, timeouts included, gets
    // the general text.
    if (reason == NetworkManager::ActiveConnection::NoSecrets || reason == NetworkManager::ActiveConnection::LoginFailed)
        return QString::fromLatin1(kWrongPassword);
    return QString::fromLatin1(kUnableToConnect);
}

StoredProfile profileReplacedBy(const QVector<StoredProfile>& profiles, const QString& interfaceName,
                                const QString& newUuid)
{
    // Without an interface name nothing is replaced; otherwise the empty names of unbound profiles
    // could never match, and the first bound profile in list order is chosen.
    if (interfaceName.isEmpty())
        return {};
    for (const StoredProfile& profile : profiles)
        if (profile.interfaceName == interfaceName && profile.uuid != newUuid)
            return profile;
    return {};
}

} // namespace wifidecisions
