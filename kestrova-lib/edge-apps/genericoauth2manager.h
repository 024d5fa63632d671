// OAuth2 client-credentials tokens for remote edge apps, from the token endpoint and with
// the client credentials the app's settings name.
#pragma once

#include "edge-apps/baseoauth2manager.h"

class GenericOauth2Manager : public BaseOAuth2Manager {
    Q_OBJECT
public:
    explicit GenericOauth2Manager(QObject* parent = nullptr, const TokenServices& services = {});

    // "oauth2_client_id", "oauth2_client_secret" and "oauth2_endpoint" present, whatever
    // their values.
    bool isConfigValid(const QMap<QString, QString>& settings) const override;
    void startOAuthFlow(const QString& appName, const QMap<QString, QString>& settings) override;
    void onReplyReceived(const QString& appName, const TokenAnswer& answer) override;
};
