// The interface of the OAuth2 token managers the edge server asks for remote apps'
// access tokens.
#pragma once

#include "edge-apps/tokennetwork.h"
#include "edge-apps/tokenrequest.h"

#include <QMap>
#include <QObject>
#include <QString>

class BaseOAuth2Manager : public QObject {
    Q_OBJECT
public:
    explicit BaseOAuth2Manager(QObject* parent = nullptr, const TokenServices& services = {});

    // Whether the app's merged settings suit this manager.
    virtual bool isConfigValid(const QMap<QString, QString>& settings) const = 0;
    // Starts one flow; it ends with exactly one of oauthSuccess or oauthFailed.
    virtual void startOAuthFlow(const QString& appName, const QMap<QString, QString>& settings) = 0;
    // The end of the token request of appName's flow.
    virtual void onReplyReceived(const QString& appName, const TokenAnswer& answer) = 0;

signals:
    void oauthSuccess(QString appName, QString token);
    void oauthFailed(QString appName);

protected:
    TokenNetwork* m_network; // a child; its thread starts with the first request
    TokenServices m_services;
};
