/*
 * Each connection call appends one QVariantMap to m_connectionRequests, keyed by its own
 * arguments: the Wi-Fi call records accessPointPath, ssid and password, the wired one identity and
 * password. reset() empties all four recorded members.
 */
#include "wificontrolstandin.h"

#include <QVariantMap>

void WifiControlStandIn::addAndActivateConnection(const QString& accessPointPath, const QString& ssid,
                                                  const QString& password)
{
    m_connectionRequests.append(QVariantMap{{QStringLiteral("accessPointPath"), accessPointPath},
                                            {QStringLiteral("ssid"), ssid},
                                            {QStringLiteral("password"), password}});
}

void WifiControlStandIn::addAndActivate8021WiredConnection(const QString& identity, const QString& password)
{
    m_connectionRequests.append(QVariantMap{{QStringLiteral("identity"), identity}, {QStringLiteral("password"), password}});
}

// Emits no signal.
void WifiControlStandIn::reset()
{
    m_accessPoints.clear();
    m_scanError.clear();
    m_scanRequests = 0;
    m_connectionRequests.clear();
}
