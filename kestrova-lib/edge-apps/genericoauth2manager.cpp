#include "genericoauth2manager.h"

#include "logging.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <glog/logging.h>

namespace {
const QString kClientId = QStringLiteral("oauth2_client_id");
const QString kClientSecret = QStringLiteral("oauth2_client_secret");
const QString kEndpoint = QStringLiteral("oauth2_endpoint");
const QString kScope = QStringLiteral("oauth2_scope");
const QString kAudience = QStringLiteral("oauth2_audience");
} // namespace

GenericOauth2Manager::GenericOauth2Manager(QObject* parent, const TokenServices& services)
    : BaseOAuth2Manager(parent, services)
{
}

bool GenericOauth2Manager::isConfigValid(const QMap<QString, QString>& settings) const
{
    return settings.contains(kClientId) && settings.contains(kClientSecret) && settings.contains(kEndpoint);
}

void GenericOauth2Manager::startOAuthFlow(const QString& appName, const QMap<QString, QString>& settings)
{
    QList<QPair<QString, QString>> fields{
        {QStringLiteral("client_id"), settings.value(kClientId)},
        {QStringLiteral("client_secret"), settings.value(kClientSecret)},
        {QStringLiteral("grant_type"), QStringLiteral("client_credentials")},
    };
    if (settings.contains(kScope))
        fields.append({QStringLiteral("scope"), settings.value(kScope)});
    if (settings.contains(kAudience))
        fields.append({QStringLiteral("audience"), settings.value(kAudience)});

    QNetworkRequest request(QUrl(settings.value(kEndpoint), QUrl::TolerantMode));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    QNetworkReply* reply =
        tokenrequest::post(tokenrequest::networkOf(this, m_network), request, tokenrequest::formBody(fields),
                           appName, m_services.timeout);
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onReplyReceived(reply); });
}

void GenericOauth2Manager::onReplyReceived(QNetworkReply* reply)
{
    const QString appName = reply->property("appName").toString();
    reply->deleteLater();
    if (const auto token = tokenrequest::tokenFromReply(reply, QStringLiteral("access_token"))) {
        emit oauthSuccess(appName, *token);
        return;
    }
    LOG(ERROR) << "OAuth request failed: " << tokenrequest::failureReason(reply);
    emit oauthFailed(appName);
}
