// Power BI embed tokens for local edge apps: an Azure AD access token by the
// client-credentials grant, then an embed token from the Power BI REST service.
#pragma once

#include "edge-apps/tokennetwork.h"
#include "edge-apps/tokenrequest.h"

#include <QMap>
#include <QObject>
#include <QString>
#include <QUrl>

// The report or dashboard an app embeds.
struct PowerBiData {
    QString groupId;      // workspace
    QString resourceType; // singular, as in the URLs: "report", "dashboard"
    QString resourceId;
};

class PowerBiAuthManager : public QObject {
    Q_OBJECT
public:
    explicit PowerBiAuthManager(QObject* parent = nullptr, const TokenServices& services = {});

    // The seven required settings present, whatever their values ("azure_ad_resource" is
    // not required).
    bool isConfigValid(const QMap<QString, QString>& settings) const;
    // Starts one flow; it ends with exactly one of success or failed.
    void startAuthFlow(const QString& appName, const QMap<QString, QString>& settings);
    void onAzureTokenReceived(const QString& appName, const TokenAnswer& answer, const PowerBiData& data);
    void getPowerBiEmbedToken(const QString& appName, const QString& azureToken, const PowerBiData& data);
    void onPowerBiTokenReceived(const QString& appName, const TokenAnswer& answer, const PowerBiData& data);

    // The address that embeds the item: <web>/<type>Embed?<type>Id=<id>&groupId=<group>.
    QString embedUrl(const PowerBiData& data) const;

signals:
    void success(QString appName, QString embedToken, QString embedUrl);
    void failed(QString appName);

private:
    // Why the flow of appName may not start: an address that would carry credentials in
    // clear (empty when all may be used).
    QString refusal(const QString& appName, const QUrl& azureUrl) const;

    TokenNetwork* m_network; // a child; its thread starts with the first request
    TokenServices m_services;
};
